#include "zqv-core/async/runtime.hpp"

#include <boost/asio/detached.hpp>

#include "zqv-core/base/log.hpp"

namespace zqv::async {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : keep_running_(asio::make_work_guard(io_)),
      blocking_(options.blocking_threads == 0 ? 1 : options.blocking_threads) {
  std::size_t count = options.service_threads == 0 ? 1 : options.service_threads;
  services_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) services_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  stop();
  blocking_.stop();
  blocking_.join();
}

void Runtime::drain() {
  keep_running_.reset();
  join_services();
}

void Runtime::stop() {
  io_.stop();
  join_services();
}

void Runtime::join_services() {
  for (auto& thread : services_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
}

void spawn(Executor executor, Task<void> task, std::string name) {
  asio::co_spawn(std::move(executor), std::move(task), [name = std::move(name)](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log::write("[async] ", "task {} ended by an exception: {}", name, e.what());
    } catch (...) {
      log::write("[async] ", "task {} ended by an unknown exception", name);
    }
  });
}

}  // namespace zqv::async
