#pragma once
// Runs several tasks at once on the caller's executor and gives their
// results in the order of the list, once all have ended. A task that throws
// gives `fallback`.

#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zqv-core/async/asio.hpp"

namespace zqv::mail {

template <class T>
async::Task<std::vector<T>> all_together(std::vector<async::Task<T>> tasks, T fallback) {
  std::vector<T> out;
  if (tasks.empty()) co_return out;
  auto executor = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(executor, std::move(tasks.front()), boost::asio::deferred));
  std::vector<Op> ops;
  ops.reserve(tasks.size());
  for (auto& t : tasks) ops.push_back(boost::asio::co_spawn(executor, std::move(t), boost::asio::deferred));
  auto [order, errors, results] =
      co_await boost::asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  out.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) out.push_back(errors[i] ? fallback : std::move(results[i]));
  co_return out;
}

}  // namespace zqv::mail
