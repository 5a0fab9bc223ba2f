#include "zqv-core/http/detail/curl_loop.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "zqv-core/http/detail/curl_transfer.hpp"
#include "zqv-core/http/errors.hpp"

namespace zqv::http::detail {
namespace {

namespace asio = boost::asio;
using Clock = TransferClock;
using boost::system::error_code;

// Enough for the transfers a loop runs side by side in a busy role; more
// finishing at once are cleaned up.
constexpr std::size_t kSpareHandles = 8;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The loops living on one io_context. Torn down with the context, before the
// handlers still queued there are dropped.
class LoopService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LoopService(asio::execution_context& context) : service(context) {}

  void keep(std::shared_ptr<CurlLoop> loop) { loops_.push_back(std::move(loop)); }

  void drop(const CurlLoop* loop) {
    auto found = std::find_if(loops_.begin(), loops_.end(), [&](const auto& kept) { return kept.get() == loop; });
    if (found == loops_.end()) return;
    std::shared_ptr<CurlLoop> last = std::move(*found);
    loops_.erase(found);
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<CurlLoop>> loops;
    loops.swap(loops_);
  }

  std::vector<std::shared_ptr<CurlLoop>> loops_;
};

class CurlLoop : public std::enable_shared_from_this<CurlLoop> {
 public:
  CurlLoop(asio::io_context& io, LoopService& service)
      : io_(io), service_(service), curl_timer_(io), idle_timer_(io), link_(std::make_shared<LoopLink>(io)) {}

  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  ~CurlLoop() {
    {
      std::lock_guard lock(link_->mutex_);
      link_->loop_ = nullptr;
    }
    while (!active_.empty()) finish(*active_.begin()->second, make_error(messages::cancelled, std::string(kShutDown)));
    retired_.clear();
    for (CURL* easy : spare_handles_) curl_easy_cleanup(easy);
    // Closes the pooled connections, which may still report their sockets.
    if (multi_) curl_multi_cleanup(multi_);
    for (auto& [fd, watch] : watches_) forget(*watch);
    watches_.clear();
  }

  Result<void> start() {
    init_curl_once();
    multi_ = curl_multi_init();
    if (!multi_) return fail("couldn't create the transfer engine");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlLoop::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlLoop::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this));
    std::lock_guard lock(link_->mutex_);
    link_->loop_ = this;
    return ok();
  }

  const std::shared_ptr<LoopLink>& link() const { return link_; }
  LoopService& service() { return service_; }
  bool driving() const { return driving_; }

  void add(std::shared_ptr<Exchange> exchange, TransferPlan plan) {
    auto t = std::make_unique<Transfer>();
    t->exchange = std::move(exchange);
    t->plan = std::move(plan);
    t->loop = this;
    t->loop_turn = &turn_;
    t->easy = take_handle();
    if (auto prepared = prepare(*t); !prepared) {
      t->deliver_failure(make_error(messages::transfer, prepared.error().message()));
      return;
    }
    // The loop opens and closes the connections' sockets, so that it knows
    // which ones curl will tell it of closing (see `watch`).
    curl_easy_setopt(t->easy, CURLOPT_OPENSOCKETFUNCTION, &CurlLoop::on_open_socket);
    curl_easy_setopt(t->easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(t.get()));
    curl_easy_setopt(t->easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlLoop::on_close_socket);
    curl_easy_setopt(t->easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
    // curl asks to be driven "at once" when a handle joins; that is done
    // here rather than by a round through the loop.
    drive_follows_ = true;
    const CURLMcode added = curl_multi_add_handle(multi_, t->easy);
    drive_follows_ = false;
    if (added != CURLM_OK) {
      t->deliver_failure(make_error(messages::transfer, "couldn't start the transfer"));
      return;
    }
    const Exchange* key = t->exchange.get();
    active_.emplace(key, std::move(t));
    drive(CURL_SOCKET_TIMEOUT, 0);
  }

  void cancel(const Exchange* exchange) {
    if (auto it = active_.find(exchange); it != active_.end()) finish(*it->second, make_error(messages::cancelled));
  }

  // The transfer reads nothing more until woken: what its peer sends
  // meanwhile waits in the system's buffers, wakes nobody, and is read in
  // one go. Its sockets leave the reactor while it rests: a socket that
  // stays registered wakes the loop at each piece that arrives.
  void rest(const Exchange* exchange) {
    auto it = active_.find(exchange);
    if (it == active_.end() || it->second->resting) return;
    Transfer& t = *it->second;
    t.resting = true;
    ++turn_;
    driving_ = true;
    resting_ = true;
    // Both ways: a transfer paused one way only is driven again at once,
    // which reads nothing but costs a round.
    curl_easy_pause(t.easy, CURLPAUSE_ALL);
    resting_ = false;
    driving_ = false;
    after_curl();
  }

  // A resting transfer reads, now, what came while it rested.
  void wake(const Exchange* exchange) {
    auto it = active_.find(exchange);
    if (it == active_.end() || !it->second->resting) return;
    Transfer& t = *it->second;
    t.resting = false;
    t.last_activity = Clock::now();
    ++turn_;
    driving_ = true;
    drive_follows_ = true;
    // Paused to wait for room, the transfer goes on once there is some.
    curl_easy_pause(t.easy, t.paused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
    drive_follows_ = false;
    driving_ = false;
    // curl asked to be driven at once: its read of the socket is done
    // here, before the reader looks at the body again.
    drive(CURL_SOCKET_TIMEOUT, 0);
  }

  void resume(const Exchange* exchange) {
    auto it = active_.find(exchange);
    if (it == active_.end()) return;
    Transfer& t = *it->second;
    t.paused = false;
    t.wants_resume = false;
    t.last_activity = Clock::now();
    ++turn_;
    driving_ = true;
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
    driving_ = false;
    after_curl();
  }

 private:
  // One socket curl asked us to watch. Waits in flight keep it alive; once
  // the watch is dropped they see `removed` and stop. A connection's socket
  // that curl lets go of between transfers stays registered, wanting
  // nothing, until curl closes it.
  struct Watch {
    Watch(asio::io_context& io, curl_socket_t socket) : descriptor(io), fd(socket) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT
    bool reading = false;
    bool writing = false;
    bool removed = false;
    bool registered = true;  // with the reactor; not while its transfer rests
  };

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    static_cast<CurlLoop*>(user)->watch(fd, what);
    return 0;
  }

  // Sockets of connections are opened and closed here: curl tells of every
  // close, so their watches can outlive a transfer (see `watch`).
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    Transfer& t = *static_cast<Transfer*>(user);
    CurlLoop& loop = *t.loop;
    const curl_socket_t fd = open_socket(t, *address, loop.io_);
    if (fd == CURL_SOCKET_BAD) return fd;
    // A number handed out again was closed: no watch of the old socket may
    // stand for the new one.
    loop.drop_watch(fd);
    loop.closed_by_notice_.insert(fd);
    return fd;
  }

  static int on_close_socket(void* user, curl_socket_t fd) {
    static_cast<CurlLoop*>(user)->close_socket(fd);
    return 0;
  }

  void close_socket(curl_socket_t fd) {
    closed_by_notice_.erase(fd);
    drop_watch(fd);
    ::close(fd);
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    static_cast<CurlLoop*>(user)->set_curl_timer(timeout_ms);
    return 0;
  }

  void watch(curl_socket_t fd, int what) {
    auto found = watches_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (found == watches_.end()) return;
      // A kept-alive connection's socket stays registered for the next
      // transfer on it: registering it again each time would cost the
      // system three calls a request. Other sockets (the resolver's) may
      // close unannounced, so they go at once.
      if (resting_ && closed_by_notice_.contains(fd)) unregister(*found->second);
      else if (closed_by_notice_.contains(fd)) park(*found->second);
      else drop_watch(fd);
      return;
    }
    std::shared_ptr<Watch> w;
    if (found != watches_.end()) {
      w = found->second;
      if (!w->registered) {
        error_code ec;
        w->descriptor.assign(fd, ec);
        if (ec) {
          drop_watch(fd);
          return;
        }
        w->registered = true;
      }
    } else {
      w = std::make_shared<Watch>(io_, fd);
      error_code ec;
      w->descriptor.assign(fd, ec);
      // Unwatchable (the system refused it): the transfer ends by its time
      // limits, as a silent peer's would.
      if (ec) return;
      watches_.emplace(fd, w);
    }
    w->wanted = what;
    arm(w);
  }

  void drop_watch(curl_socket_t fd) {
    auto found = watches_.find(fd);
    if (found == watches_.end()) return;
    std::shared_ptr<Watch> gone = std::move(found->second);
    watches_.erase(found);
    forget(*gone);
  }

  // Wanting nothing: the waits in flight end as aborted (so none holds the
  // context's work up) and are not armed again until curl asks.
  static void park(Watch& w) {
    w.wanted = 0;
    boost::system::error_code ignored;
    w.descriptor.cancel(ignored);
  }

  // Wanting nothing, and out of the reactor until curl asks again: the waits
  // in flight end as aborted.
  static void unregister(Watch& w) {
    w.wanted = 0;
    w.registered = false;
    if (w.descriptor.is_open()) w.descriptor.release();
  }

  // The socket stays curl's: it closes it after telling us.
  static void forget(Watch& w) {
    w.removed = true;
    if (w.descriptor.is_open()) w.descriptor.release();
  }

  void arm(const std::shared_ptr<Watch>& w) {
    using Wait = asio::posix::descriptor_base;
    if (w->wanted & CURL_POLL_IN) await_ready(w, Wait::wait_read, &Watch::reading, CURL_CSELECT_IN);
    if (w->wanted & CURL_POLL_OUT) await_ready(w, Wait::wait_write, &Watch::writing, CURL_CSELECT_OUT);
  }

  // One wait at a time per direction; `pending` is the watch's flag for it.
  void await_ready(const std::shared_ptr<Watch>& w, asio::posix::descriptor_base::wait_type type, bool Watch::*pending,
                   int event) {
    if ((*w).*pending) return;
    (*w).*pending = true;
    w->descriptor.async_wait(type, [self = weak_from_this(), w, pending, event](error_code ec) {
      (*w).*pending = false;
      if (auto loop = self.lock(); loop && !w->removed) loop->ready(w, event, ec);
    });
  }

  void ready(const std::shared_ptr<Watch>& w, int event, error_code ec) {
    // A wait that `park` aborted drives nothing; curl may have asked for the
    // socket again meanwhile, so the watch is armed for what it wants now.
    if (ec != asio::error::operation_aborted && w->wanted != 0) drive(w->fd, event | (ec ? CURL_CSELECT_ERR : 0));
    if (!w->removed) arm(w);
  }

  // curl moves its deadline often, mostly later. One wait stays armed for
  // the earliest deadline asked for and, when it fires early, waits again
  // for the current one: re-arming on every move would cancel a wait (one
  // more round through the loop) each time.
  void set_curl_timer(long timeout_ms) {
    if (timeout_ms < 0) {
      curl_due_.reset();
      // A wait left armed would hold the context's work count up.
      if (curl_timer_armed_) curl_timer_.cancel();
      curl_timer_armed_ = false;
      return;
    }
    if (timeout_ms == 0) {
      curl_due_.reset();
      if (drive_follows_ || kick_posted_) return;
      // "As soon as possible": a post is cheaper than a timer at zero.
      kick_posted_ = true;
      asio::post(io_, [self = weak_from_this()] {
        if (auto loop = self.lock()) {
          loop->kick_posted_ = false;
          loop->drive(CURL_SOCKET_TIMEOUT, 0);
        }
      });
      return;
    }
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(timeout_ms);
    curl_due_ = due;
    if (curl_timer_armed_ && curl_timer_.expiry() <= due) return;
    arm_curl_timer(due);
  }

  void arm_curl_timer(Clock::time_point due) {
    curl_timer_armed_ = true;
    curl_timer_.expires_at(due);
    curl_timer_.async_wait([self = weak_from_this()](error_code ec) {
      if (ec) return;  // re-armed earlier, or cancelled
      if (auto loop = self.lock()) loop->curl_timer_fired();
    });
  }

  void curl_timer_fired() {
    curl_timer_armed_ = false;
    if (!curl_due_) return;
    if (*curl_due_ > Clock::now()) {
      arm_curl_timer(*curl_due_);
      return;
    }
    curl_due_.reset();
    drive(CURL_SOCKET_TIMEOUT, 0);
  }

  void drive(curl_socket_t fd, int events) {
    int running = 0;
    ++turn_;
    driving_ = true;
    curl_multi_socket_action(multi_, fd, events, &running);
    driving_ = false;
    after_curl();
  }

  void after_curl() {
    collect_finished();
    resume_yielded();
    schedule_idle_check();
  }

  // Transfers that paused to let their reader take the first bytes go on
  // after the reader's turn: the reader was woken before this post.
  void resume_yielded() {
    for (auto& [key, t] : active_) {
      if (!t->wants_resume) continue;
      t->wants_resume = false;
      asio::post(io_, [self = weak_from_this(), exchange = t->exchange] {
        if (auto loop = self.lock()) loop->resume(exchange.get());
      });
    }
  }

  // Ends a transfer: an error goes to its reader, none means the body ended.
  void finish(Transfer& t, std::optional<Error> error) {
    if (error) {
      t.deliver_failure(std::move(*error));
    } else if (!t.head_sent) {
      t.deliver_failure(make_error(messages::transfer, "the server sent no response"));
    } else {
      t.exchange->body.finish();
    }
    curl_multi_remove_handle(multi_, t.easy);
    if (auto upload = std::move(t.plan.upload)) upload->end_transfer();
    retire(std::move(active_.extract(t.exchange.get()).mapped()));
  }

  // A finished transfer's handle is reset and kept for the next one, and the
  // rest let go, after the reader's turn: the reader was woken before this
  // post, and its next request should not wait on the last one's cleanup.
  void retire(std::unique_ptr<Transfer> t) {
    retired_.push_back(std::move(t));
    if (retire_posted_) return;
    retire_posted_ = true;
    asio::post(io_, [self = weak_from_this()] {
      if (auto loop = self.lock()) loop->let_go_of_retired();
    });
  }

  void let_go_of_retired() {
    retire_posted_ = false;
    for (auto& t : retired_) {
      // A handle stays joined to its cookie store through a reset, and the
      // store may go (with its client) before the loop does.
      if (spare_handles_.size() == kSpareHandles || t->plan.cookie_share) continue;
      curl_easy_reset(t->easy);
      spare_handles_.push_back(std::exchange(t->easy, nullptr));
    }
    retired_.clear();
  }

  // A handle from an earlier transfer saves curl setting up a new one.
  CURL* take_handle() {
    if (spare_handles_.empty()) return curl_easy_init();
    CURL* easy = spare_handles_.back();
    spare_handles_.pop_back();
    return easy;
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* user = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
      auto& t = *static_cast<Transfer*>(user);
      CURLcode rc = message->data.result;
      finish(t, rc == CURLE_OK ? std::nullopt : std::optional<Error>(describe_failure(t, rc)));
    }
  }

  // Idle limits: one timer for the earliest moment a transfer may have gone
  // quiet too long. Activity only moves those moments later, so the timer
  // is re-armed only for an earlier one and otherwise checks again when it
  // fires.
  void schedule_idle_check() {
    auto earliest = Clock::time_point::max();
    for (const auto& [key, t] : active_)
      if (t->plan.idle_timeout.count() > 0 && !t->paused)
        earliest = std::min(earliest, t->last_activity + t->plan.idle_timeout);
    if (earliest == Clock::time_point::max()) {
      if (idle_armed_) idle_timer_.cancel();
      idle_armed_ = false;
      return;
    }
    if (idle_armed_ && idle_deadline_ <= earliest) return;
    idle_armed_ = true;
    idle_deadline_ = earliest;
    idle_timer_.expires_at(earliest);
    idle_timer_.async_wait([self = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto loop = self.lock()) {
        loop->idle_armed_ = false;
        loop->expire_idle(Clock::now());
        loop->schedule_idle_check();
      }
    });
  }

  void expire_idle(Clock::time_point now) {
    std::vector<Transfer*> expired;
    for (auto& [key, t] : active_)
      if (t->plan.idle_timeout.count() > 0 && !t->paused && now - t->last_activity >= t->plan.idle_timeout)
        expired.push_back(t.get());
    for (Transfer* t : expired) finish(*t, make_error(messages::idle_timeout));
  }

  asio::io_context& io_;
  LoopService& service_;
  CURLM* multi_ = nullptr;
  asio::steady_timer curl_timer_;
  bool curl_timer_armed_ = false;
  std::optional<Clock::time_point> curl_due_;  // curl's deadline, if it has one
  bool kick_posted_ = false;
  // Inside a call after which the loop drives curl itself (adding a handle,
  // waking a transfer): curl's wish to be driven at once needs no post.
  bool drive_follows_ = false;
  bool resting_ = false;  // inside the pause of a transfer that rests
  asio::steady_timer idle_timer_;
  bool idle_armed_ = false;
  Clock::time_point idle_deadline_;
  bool driving_ = false;    // inside a curl call: nothing may re-enter the multi handle
  std::uint64_t turn_ = 0;  // one more for every call into curl that may read
  std::unordered_map<const Exchange*, std::unique_ptr<Transfer>> active_;
  std::vector<std::unique_ptr<Transfer>> retired_;  // finished, let go of after the readers' turn
  bool retire_posted_ = false;
  std::vector<CURL*> spare_handles_;  // reset, for the next transfers
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_set<curl_socket_t> closed_by_notice_;  // opened here: curl closes them through `on_close_socket`
  std::shared_ptr<LoopLink> link_;
};

bool LoopLink::alive() const {
  std::lock_guard lock(mutex_);
  return loop_ != nullptr;
}

// The context is touched only while the loop is known alive, under the
// lock: a context being torn down shuts its loops down first, and that
// waits for the lock, so the context outlives the post.
void LoopLink::post(std::function<void(CurlLoop*)> work) {
  std::unique_lock lock(mutex_);
  if (!loop_) {
    lock.unlock();
    work(nullptr);
    return;
  }
  asio::post(*io_, [link = shared_from_this(), work = std::move(work)] {
    CurlLoop* loop = nullptr;
    {
      std::lock_guard lock(link->mutex_);
      loop = link->loop_;
    }
    work(loop);
  });
}

void LoopLink::run(std::function<void(CurlLoop*)> work) {
  CurlLoop* here = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (loop_ && io_->get_executor().running_in_this_thread() && !loop_->driving()) here = loop_;
  }
  // Only this thread ends a loop, so it stays while `work` runs.
  if (here) work(here);
  else post(std::move(work));
}

Result<std::shared_ptr<LoopLink>> open_loop(asio::io_context& io) {
  auto& service = asio::use_service<LoopService>(io);
  auto loop = std::make_shared<CurlLoop>(io, service);
  ZQV_CHECK(loop->start());
  service.keep(loop);
  return loop->link();
}

void close_loop(CurlLoop& loop) { loop.service().drop(&loop); }

void add_transfer(CurlLoop& loop, std::shared_ptr<Exchange> exchange, TransferPlan plan) {
  loop.add(std::move(exchange), std::move(plan));
}

void cancel_transfer(CurlLoop& loop, const Exchange* exchange) { loop.cancel(exchange); }

void resume_transfer(CurlLoop& loop, const Exchange* exchange) { loop.resume(exchange); }

void rest_transfer(CurlLoop& loop, const Exchange* exchange) { loop.rest(exchange); }

void wake_transfer(CurlLoop& loop, const Exchange* exchange) { loop.wake(exchange); }

}  // namespace zqv::http::detail
