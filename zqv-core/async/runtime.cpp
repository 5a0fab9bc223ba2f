#include "zqv-core/async/runtime.hpp"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "zqv-core/base/log.hpp"

namespace zqv::async {

namespace {

// A handler that throws would otherwise end the service thread and, with it,
// the process (std::thread has nowhere to send it). It is logged and the loop
// goes on with the next handler.
void run_service_loop(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      log_task_failure({"[async] ", "a completion handler"}, std::current_exception());
    }
  }
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

// The concurrency hint tells asio that one thread runs the loop, so it can
// skip locking it would otherwise need.
Runtime::Runtime(Options options)
    : io_(1),
      keep_running_(asio::make_work_guard(io_)),
      blocking_(options.blocking_threads == 0 ? 1 : options.blocking_threads),
      service_([this] { run_service_loop(io_); }) {}

Runtime::~Runtime() {
  stop();
  blocking_.stop();
  blocking_.join();
}

void Runtime::drain() {
  keep_running_.reset();
  join_service();
}

void Runtime::stop() {
  io_.stop();
  join_service();
}

void Runtime::join_service() {
  if (service_.joinable() && service_.get_id() != std::this_thread::get_id()) service_.join();
}

bool is_cancellation(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void log_task_failure(const TaskLabel& label, const std::exception_ptr& error) {
  if (!error || is_cancellation(error)) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::write(label.prefix, "{} ended by an exception: {}", label.name, e.what());
  } catch (...) {
    log::write(label.prefix, "{} ended by an unknown exception", label.name);
  }
}

void spawn(Executor executor, Task<void> task, TaskLabel label) {
  asio::co_spawn(std::move(executor), std::move(task),
                 [label = std::move(label)](std::exception_ptr error) { log_task_failure(label, error); });
}

void spawn(Executor executor, Task<void> task, TaskLabel label, asio::cancellation_slot slot) {
  asio::co_spawn(std::move(executor), std::move(task),
                 asio::bind_cancellation_slot(
                     slot, [label = std::move(label)](std::exception_ptr error) { log_task_failure(label, error); }));
}

}  // namespace zqv::async
