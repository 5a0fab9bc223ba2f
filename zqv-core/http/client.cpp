/*
 * Runs requests on a CurlEngine and hands the answers back as streams. fetch() is open() followed
 * by read_all(); open() follows redirects, calling open_once() for each hop; open_once() merges
 * the request with the client's options into a TransferPlan, submits it and waits for the head.
 * From then on stream and engine meet in a shared Exchange, whose queue carries the body. A stream
 * co-owns the engine, so it can still cancel its transfer after the client is gone.
 */
#include "zqv-core/http/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zqv-core/http/detail/curl_engine.hpp"
#include "zqv-core/http/redirect.hpp"

namespace zqv::http {
namespace {

using std::chrono::milliseconds;

// Borrows the header check by passing the text as a header name with an empty value.
bool is_token(std::string_view text) { return !text.empty() && is_well_formed(Header{std::string(text), {}, false}); }

Result<void> check_request(const Request& request) {
  if (!is_token(request.method)) return fail(make_error(messages::invalid_request, "bad method"));
  for (const Header& h : request.headers)
    if (!is_well_formed(h)) return fail(make_error(messages::invalid_request, "malformed header " + h.name));
  return ok();
}

// The request's value wins, then the client's, then zero, which stands for no limit. With a client
// default of 5000 ms, an unset request gets 5000, while one that sets 0 lifts the limit.
milliseconds pick(std::optional<milliseconds> wanted, std::optional<milliseconds> fallback) {
  return wanted.value_or(fallback.value_or(milliseconds(0)));
}

}  // namespace

struct ResponseStream::State {
  std::shared_ptr<detail::Exchange> exchange;
  std::shared_ptr<detail::CurlEngine> engine;
  int status = 0;
  Headers headers;
  std::string url;
  std::string peer_address;
  bool ended = false;
  std::optional<Error> failure;  // repeated to every later read

  // Stops the transfer unless it already ended on its own.
  void end() {
    if (!ended) engine->cancel(exchange);
    ended = true;
  }

  // Uses `engine` and `exchange` without a null check, so both must be set before a State can be
  // destroyed. Closing the reader drops the unread bytes and releases a producer that waits for
  // room.
  ~State() {
    end();
    exchange->body.close_reader();
  }
};

ResponseStream::ResponseStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

int ResponseStream::status() const { return state_->status; }
const Headers& ResponseStream::headers() const { return state_->headers; }
const std::string& ResponseStream::url() const { return state_->url; }
const std::string& ResponseStream::peer_address() const { return state_->peer_address; }

boost::asio::awaitable<Result<std::optional<std::string>>> ResponseStream::next() {
  // Has to come before the test of `ended`: a failure sets both, and the other order would show
  // later reads a normal end of the body.
  if (state_->failure) co_return fail(*state_->failure);
  if (state_->ended) co_return std::optional<std::string>();
  auto piece = co_await state_->exchange->body.pop();
  if (!piece) {
    state_->failure = piece.error();
    // pop() also fails when only the wait was cancelled. The transfer is then still running and
    // has to be stopped here.
    state_->end();
  } else if (!*piece) {
    state_->ended = true;
  }
  co_return piece;
}

boost::asio::awaitable<Result<bool>> ResponseStream::rest_until(std::chrono::steady_clock::time_point deadline,
                                                                boost::asio::steady_timer& timer) {
  detail::ChunkQueue& body = state_->exchange->body;
  // With something to read already, or nothing more to come, resting would only delay the reader.
  if (state_->failure || state_->ended || body.ready()) co_return true;
  if (std::chrono::steady_clock::now() < deadline) {
    state_->engine->rest(state_->exchange);
    timer.expires_at(deadline);
    auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // Comes before the error check, so the transfer is woken whether the timer ran out or the wait
    // was cancelled. as_tuple hands a cancellation back as an error code instead of throwing it.
    state_->engine->wake(state_->exchange);
    if (error) {
      state_->failure = make_error(messages::cancelled);
      state_->end();
      co_return fail(*state_->failure);
    }
  }
  co_return body.ready();
}

boost::asio::awaitable<Result<std::string>> ResponseStream::read_all() {
  std::string all;
  for (;;) {
    ZQV_CO_TRY(auto piece, co_await next());
    if (!piece) co_return all;
    // The first piece is taken over rather than copied, so a body that comes in one piece costs no
    // copy.
    if (all.empty()) all = std::move(*piece);
    else all += *piece;
  }
}

boost::asio::awaitable<Result<std::optional<std::string>>> ResponseStream::read_within(std::size_t limit) {
  std::string all;
  for (;;) {
    ZQV_CO_TRY(auto piece, co_await next());
    if (!piece) co_return std::optional<std::string>(std::move(all));
    // Subtracting can't wrap, as `all` never grows past `limit`, whereas adding the sizes could
    // overflow with a very large limit. With a limit of 10 and 8 bytes held, a piece of 2 fits and
    // one of 3 ends the read.
    if (piece->size() > limit - all.size()) {
      state_->end();
      co_return std::optional<std::string>();
    }
    all += *piece;
  }
}

struct Client::State {
  ClientOptions options;
  std::shared_ptr<detail::CurlEngine> engine;
  std::shared_ptr<void> cookie_share;
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Client::~Client() { shutdown(); }

void Client::shutdown() {
  // A client that was moved from has no state, and its destructor still comes through here.
  if (state_) state_->engine->shutdown();
}

Result<Client> Client::create(ClientOptions options) {
  std::shared_ptr<void> cookies;
  if (options.cookie_jar) {
    cookies = detail::make_cookie_share();
    if (!cookies) return fail("couldn't create the cookie store");
  }
  auto engine = std::make_shared<detail::CurlEngine>();
  return Client(std::make_unique<State>(State{std::move(options), std::move(engine), std::move(cookies)}));
}

boost::asio::awaitable<Result<Response>> Client::fetch(Request request) {
  auto stream = co_await open(std::move(request));
  if (!stream) co_return fail(std::move(stream).error());
  auto body = co_await stream->read_all();
  // A body that breaks off loses the whole response: the caller gets the error, without the status
  // and headers that had already come.
  if (!body) co_return fail(std::move(body).error());
  co_return Response{stream->status(), stream->headers(), std::move(*body), stream->url()};
}

boost::asio::awaitable<Result<ResponseStream>> Client::open(Request request) {
  const ClientOptions& options = state_->options;
  RedirectPolicy policy = request.redirects.value_or(options.redirects);
  // A pinned request follows no redirects, even when its own policy asks for them: the address was
  // given for this URL, and a redirect may name another host.
  if (request.pinned_address) policy = RedirectPolicy::none();
  // Pooled connections were all vetted by the client's own check; a request
  // with a check of its own must not ride on one of them.
  bool own_check = static_cast<bool>(request.address_check);
  // `own_check` has to be worked out before this line. Afterwards the client's check would pass
  // for the request's own, and pooled connections would go unused.
  if (!own_check) request.address_check = options.address_check;

  for (int followed = 0;; ++followed) {
    auto stream = co_await open_once(request, own_check);
    if (!stream || !policy.follow || !is_followed_redirect(stream->status())) co_return std::move(stream);
    auto location = stream->headers().find("Location");
    // A redirect that can't be followed for want of a Location is handed to the caller as an
    // ordinary response, as is one to another origin under same_origin_only below.
    if (!location) co_return std::move(stream);
    // With max_hops 2, the redirects met at `followed` 0 and 1 are taken and a third one fails.
    // With 0, the first redirect that has a Location already fails.
    if (followed >= policy.max_hops) co_return fail(make_error(messages::too_many_redirects));
    auto next = redirected_request(request, stream->status(), *location);
    if (!next) co_return fail(std::move(next).error());
    if (policy.same_origin_only) {
      auto same = same_origin(request.url, next->url);
      if (!same) co_return fail(std::move(same).error());
      if (!*same) co_return std::move(stream);
    }
    // `stream` goes out of scope with this iteration, which stops the old hop's transfer if its
    // body is still unread.
    request = std::move(*next);
  }
}

// Holds the request by reference across its waits, so the caller must keep it alive and unchanged
// until this completes; open() does so in its own coroutine frame.
boost::asio::awaitable<Result<ResponseStream>> Client::open_once(const Request& request, bool fresh_connection) {
  ZQV_CO_TRY(check_request(request));
  const ClientOptions& options = state_->options;

  detail::TransferPlan plan;
  plan.method = request.method;
  plan.url = request.url;
  plan.headers = request.headers;
  plan.body = request.body;
  plan.upload = request.upload;
  plan.connect_timeout = pick(request.timeouts.connect, options.timeouts.connect);
  plan.overall_timeout = pick(request.timeouts.overall, options.timeouts.overall);
  plan.idle_timeout = pick(request.timeouts.idle, options.timeouts.idle);
  plan.address_check = request.address_check;
  plan.fresh_connection = fresh_connection;
  plan.user_agent = options.user_agent;
  plan.use_system_proxy = options.use_system_proxy;
  plan.proxy = request.proxy;
  plan.pinned_address = request.pinned_address;
  plan.ca_file = options.ca_file;
  plan.cookie_share = state_->cookie_share;
  plan.ca_pem = options.ca_pem;
  plan.http1_only = options.http1_only;
  plan.read_size = request.read_size > 0 ? request.read_size : options.read_size;

  auto executor = co_await boost::asio::this_coro::executor;
  auto exchange = std::make_shared<detail::Exchange>(executor, options.stream_buffer_bytes, plan.read_size);
  // Built before the submit, so that leaving this coroutine at any later point, even by its
  // destruction during the wait, runs the destructor that cancels the transfer.
  auto state = std::make_unique<ResponseStream::State>();
  state->exchange = exchange;
  state->engine = state_->engine;
  state->url = request.url;
  state_->engine->submit(executor, exchange, std::move(plan));

  auto head = co_await exchange->head();
  if (!head) {
    // The transfer has ended unless this wait was cancelled; the state's
    // destructor stops it either way.
    co_return fail(std::move(head).error());
  }
  state->status = head->status;
  state->headers = std::move(head->headers);
  state->peer_address = std::move(head->peer_address);
  co_return ResponseStream(std::move(state));
}

}  // namespace zqv::http
