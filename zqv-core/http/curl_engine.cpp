/*
 * Places transfers on curl loops, one per io_context, and carries commands to them. submit() finds
 * the context under the caller's executor, gets or opens its loop and hands the plan over;
 * cancel(), rest() and wake() reach the same loop through the link kept in the exchange. Results
 * come back through the Exchange, the head by set_head() and the body by its queue. A command may
 * be run with a null loop, so each one checks for it.
 */
#include "zqv-core/http/detail/curl_engine.hpp"

#include <curl/curl.h>

#include <array>
#include <utility>

#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>

#include "zqv-core/http/detail/curl_loop.hpp"
#include "zqv-core/http/errors.hpp"

namespace zqv::http::detail {
namespace {

namespace asio = boost::asio;

// A client's loops can run on several threads, so the share takes a lock per
// kind of shared data.
struct CookieShare {
  CURLSH* share = nullptr;
  // Indexed by curl's kind of data; CURL_LOCK_DATA_LAST lies past the real kinds, so each has a
  // slot.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~CookieShare() {
    // Done in the destructor's body, while `locks` still exists, because curl may call the lock
    // functions during cleanup.
    if (share) curl_share_cleanup(share);
  }
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // The access kind is ignored: shared readers lock each other out too, which is stricter than
  // curl asks for.
  static_cast<CookieShare*>(user)->locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) { static_cast<CookieShare*>(user)->locks[data].unlock(); }

// The io_context under the executors our coroutines run on: a context's
// own (plain or counting as work) or a strand over one.
asio::io_context* io_context_of(const asio::any_io_executor& executor) {
  using Plain = asio::io_context::executor_type;
  using Tracked = decltype(asio::prefer(std::declval<Plain>(), asio::execution::outstanding_work.tracked));
  // target() matches the exact type only, so each executor type is tried in turn. A strand over a
  // type-erased executor is unwrapped by recursion; other kinds give null, which submit() turns
  // into an error.
  if (const auto* plain = executor.target<Plain>()) return &plain->context();
  if (const auto* tracked = executor.target<Tracked>()) return &tracked->context();
  if (const auto* strand = executor.target<asio::strand<Plain>>()) return &strand->get_inner_executor().context();
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>())
    return io_context_of(strand->get_inner_executor());
  return nullptr;
}

}  // namespace

void Exchange::set_head(Result<Head> head) {
  {
    std::lock_guard lock(mutex_);
    // The first outcome stands, so a failure reported after the head has come doesn't replace it.
    if (head_) return;
    head_ = std::move(head);
  }
  head_bell_.ring();
}

boost::asio::awaitable<Result<Head>> Exchange::head() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Moves the content out but leaves `head_` set, so a late set_head() is still ignored. The
      // head is therefore to be awaited once per exchange.
      if (head_) co_return std::move(*head_);
    }
    if (!co_await head_bell_.wait()) co_return fail(make_error(messages::cancelled));
  }
}

std::shared_ptr<void> make_cookie_share() {
  auto owner = std::make_shared<CookieShare>();
  owner->share = curl_share_init();
  if (!owner->share) return nullptr;
  curl_share_setopt(owner->share, CURLSHOPT_LOCKFUNC, &lock_share);
  curl_share_setopt(owner->share, CURLSHOPT_UNLOCKFUNC, &unlock_share);
  curl_share_setopt(owner->share, CURLSHOPT_USERDATA, static_cast<void*>(owner.get()));
  curl_share_setopt(owner->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  CURLSH* share = owner->share;
  // The result points at the CURLSH handle but owns the whole CookieShare, so the locks live as
  // long as anyone holds the handle. `share` is read beforehand because `owner` is moved from
  // here.
  return std::shared_ptr<void>(std::move(owner), share);
}

CurlEngine::~CurlEngine() { shutdown(); }

Result<std::shared_ptr<LoopLink>> CurlEngine::loop_on(asio::io_context& io) {
  // Held while a loop is opened too, so two callers on the same context can't each open one.
  std::lock_guard lock(mutex_);
  // A null link without an error means the engine was shut down; submit() reports that as
  // cancelled.
  if (stopped_) return std::shared_ptr<LoopLink>();
  // A context torn down ends its loops; a new one may sit at the same address.
  std::erase_if(links_, [](const std::shared_ptr<LoopLink>& link) { return !link->alive(); });
  for (const auto& link : links_)
    if (link->context() == &io) return link;
  ZQV_TRY(auto link, open_loop(io));
  links_.push_back(link);
  return link;
}

void CurlEngine::submit(const asio::any_io_executor& executor, const std::shared_ptr<Exchange>& exchange,
                        TransferPlan plan) {
  asio::io_context* io = io_context_of(executor);
  if (!io) {
    // Failures go out as the head, so the coroutine waiting in head() gets them like any other
    // outcome. The link stays null, and a later cancel() has nothing to do.
    exchange->set_head(
        fail(make_error(messages::invalid_request, "requests are made from an io_context's coroutines")));
    return;
  }
  auto link = loop_on(*io);
  if (!link) {
    exchange->set_head(fail(make_error(messages::transfer, link.error().message())));
    return;
  }
  if (!*link) {
    exchange->set_head(fail(make_error(messages::cancelled, std::string(kShutDown))));
    return;
  }
  exchange->link = *link;

  // Room in the body queue or new upload bytes let a paused transfer go on.
  // These run on whichever thread made the room, sometimes inside curl's own
  // callbacks, so the loop hears of them by a post.
  auto resume = [weak_exchange = std::weak_ptr<Exchange>(exchange), weak_link = std::weak_ptr<LoopLink>(*link)] {
    auto ex = weak_exchange.lock();
    auto to_loop = weak_link.lock();
    if (!ex || !to_loop) return;
    // The posted call owns the exchange, which keeps the raw pointer valid until the loop runs it.
    to_loop->post([ex](CurlLoop* loop) {
      if (loop) resume_transfer(*loop, ex.get());
    });
  };
  // The queue keeps this callback and is itself part of the exchange, so an owning pointer in it
  // would keep the exchange alive in a cycle. Hence the weak pointers.
  exchange->body.on_space(resume);
  if (plan.upload) plan.upload->on_data(resume);

  (*link)->run([exchange, plan = std::move(plan)](CurlLoop* loop) mutable {
    if (loop) add_transfer(*loop, exchange, std::move(plan));
    else exchange->set_head(fail(make_error(messages::cancelled, std::string(kShutDown))));
  });
}

void CurlEngine::cancel(const std::shared_ptr<Exchange>& exchange) {
  if (!exchange->link) return;
  exchange->link->run([exchange](CurlLoop* loop) {
    if (loop) cancel_transfer(*loop, exchange.get());
  });
}

void CurlEngine::rest(const std::shared_ptr<Exchange>& exchange) {
  if (!exchange->link) return;
  exchange->link->run([exchange](CurlLoop* loop) {
    if (loop) rest_transfer(*loop, exchange.get());
  });
}

void CurlEngine::wake(const std::shared_ptr<Exchange>& exchange) {
  if (!exchange->link) return;
  exchange->link->run([exchange](CurlLoop* loop) {
    if (loop) wake_transfer(*loop, exchange.get());
  });
}

void CurlEngine::shutdown() {
  std::vector<std::shared_ptr<LoopLink>> links;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Emptied in the same locked step that sets `stopped_`, so loop_on() can't add a link that
    // would miss the closing. The loops are then closed without the lock, as what that sets off
    // may call into this engine.
    links.swap(links_);
  }
  for (const auto& link : links)
    link->run([](CurlLoop* loop) {
      if (loop) close_loop(*loop);
    });
}

}  // namespace zqv::http::detail
