#pragma once
// Waiting on background work from a task, up to a time limit, without
// ending the work: it runs as a task of its own and goes on after the limit,
// holding `keep`, since a server's stop or a test request must not be cut
// off halfway.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"

namespace zqv::runtime {

template <class T>
async::Task<std::optional<T>> finish_within(async::Executor executor, async::Task<T> work,
                                            std::chrono::steady_clock::duration limit, std::shared_ptr<const void> keep,
                                            async::TaskLabel label) {
  auto [sender, receiver] = async::make_oneshot<T>();
  auto run = [](async::Task<T> work, async::OneshotSender<T> sender, std::shared_ptr<const void>) -> async::Task<void> {
    std::move(sender).send(co_await std::move(work));
  };
  async::spawn(executor, run(std::move(work), std::move(sender), std::move(keep)), std::move(label));
  auto receive = [](async::OneshotReceiver<T>& from) -> async::Task<Result<T>> { co_return co_await from.receive(); };
  std::optional<Result<T>> done = co_await async::with_timeout(receive(receiver), limit);
  // A task that failed (and was logged) never sends: that counts as no answer.
  if (!done || !*done) co_return std::nullopt;
  co_return std::move(**done);
}

}  // namespace zqv::runtime
