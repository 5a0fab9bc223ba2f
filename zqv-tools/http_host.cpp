/*
 * Gives a WebAssembly tool its outgoing HTTP calls by registering host functions that work on
 * tables of shared objects, keyed by handle numbers from the host. A tool fills in a request, and
 * the handler takes it, asks the network guard, and starts a coroutine that opens the exchange.
 * The tool holds a pending response meanwhile, polls it, and then moves on to the response, its
 * body and an input stream. The coroutines share one event loop with the body streams, and they
 * advance only while the host's driver runs that loop.
 */
#include "zqv-tools/detail/http_host.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "zqv-core/async/select.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/net/address.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-tools/component/values.hpp"
#include "zqv-tools/detail/http_streams.hpp"
#include "zqv-tools/detail/http_values.hpp"

namespace zqv::tools {

namespace asio = boost::asio;
using component::HostCall;
using component::Pollable;
using component::Value;
using Args = const std::vector<Value>&;
using namespace component::values;
using namespace http_values;

namespace {

// An ordered list rather than a map, so repeated names keep each value and their order. The
// immutable flag lives in the shared object, so every handle to the same Fields sees it.
struct Fields {
  std::vector<std::pair<std::string, std::string>> entries;  // names in lower case
  bool immutable = false;
};

// The upload is shared between this object, the tool's output stream and the HTTP request, so
// dropping the body handle doesn't take it away from the other two.
struct OutgoingBody {
  std::shared_ptr<http::UploadStream> upload = std::make_shared<http::UploadStream>();
  bool stream_taken = false;
};

struct OutgoingRequest {
  Value method = Value::of_case(0);  // get
  std::optional<Value> scheme;
  std::optional<std::string> authority;
  std::optional<std::string> path_with_query;
  std::shared_ptr<Fields> headers;
  std::shared_ptr<OutgoingBody> body;  // set once the tool asked for it
};

struct RequestOptions {
  // An empty option means the tool set no limit of that kind, and then no timeout is applied from
  // here.
  std::optional<std::uint64_t> connect, first_byte, between_bytes;  // nanoseconds
};

// The headers and body are shared, so handles made from a response stay usable after the response
// itself is dropped.
struct IncomingResponse {
  int status = 0;
  std::shared_ptr<Fields> headers;
  std::shared_ptr<ResponseBody> body;
  bool consumed = false;
};

struct IncomingBody {
  std::shared_ptr<ResponseBody> body;
  bool stream_taken = false;
};

// A pending response: done once the head arrived or the exchange failed.
struct FutureResponse {
  // Set for failures and refusals too, so it means settled, not successful. When it is true, a
  // null response that wasn't taken means that error holds the reason.
  bool done = false;
  bool taken = false;
  std::shared_ptr<IncomingResponse> response;
  ErrorCode error;
};

struct FutureTrailers {
  bool taken = false;
};

}  // namespace

// Must be owned by a shared_ptr: install() and handle() both derive owning or weak pointers from
// this. The maps are the tool's handle tables, and an object may also be held by a coroutine or a
// stream.
class HttpRun : public std::enable_shared_from_this<HttpRun> {
 public:
  // Registers nothing yet, because weak_from_this() would be empty during construction. The owner
  // calls install() afterwards.
  HttpRun(component::WasiHost& host, NetworkGuard& guard, SenderSettings settings, std::function<void()> admitted)
      : host_(host), guard_(guard), settings_(std::move(settings)), admitted_(std::move(admitted)) {}

  void install() {
    // When the host has to wait for something, this driver runs io_, which is what moves the
    // exchanges and body reads forward.
    host_.set_driver(std::make_shared<LoopDriver>(io_));
    // The drop callback holds a weak pointer, so the host's copy neither keeps the run alive nor
    // reaches into its tables after it has gone.
    std::weak_ptr<HttpRun> weak = weak_from_this();
    host_.offer(
        std::string(kHttpTypes),
        {"fields", "incoming-request", "outgoing-request", "request-options", "response-outparam", "incoming-response",
         "incoming-body", "future-trailers", "outgoing-response", "outgoing-body", "future-incoming-response"},
        [weak](std::string_view resource, std::uint32_t rep) {
          if (auto self = weak.lock()) self->drop(resource, rep);
        });
    host_.offer(std::string(kHttpOutgoingHandler), {}, {});
    define_fields();
    define_requests();
    define_responses();
    define_unserved();
    define(kHttpOutgoingHandler, "handle", [this](Args a) { return handle(a); });
  }

 private:
  // Adapts a body that only needs the arguments to the host's callback shape. The fixed return
  // type lets a body return either a plain value list or a Result. The bodies registered here
  // capture a plain this, so the run must stay alive while the host can call them.
  template <class F>
  void define(std::string_view interface, std::string_view name, F body) {
    host_.define(interface, name,
                 [body = std::move(body)](HostCall&, Args a) -> Result<std::vector<Value>> { return body(a); });
  }
  void types(std::string_view name, std::function<Result<std::vector<Value>>(Args)> body) {
    define(kHttpTypes, name, std::move(body));
  }

  // Lends a pointer that is valid only while the entry and its object live, so callers use it
  // within one call. An unknown handle gives null, which callers turn into a failed call.
  template <class T>
  static T* find(std::map<std::uint32_t, std::shared_ptr<T>>& table, const Value& handle) {
    auto it = table.find(static_cast<std::uint32_t>(handle.bits));
    return it == table.end() ? nullptr : it->second.get();
  }
  // For calls that consume their handle: the entry is removed, so using the same handle again
  // finds nothing. The object lives on through the returned pointer.
  template <class T>
  static std::shared_ptr<T> take(std::map<std::uint32_t, std::shared_ptr<T>>& table, const Value& handle) {
    auto it = table.find(static_cast<std::uint32_t>(handle.bits));
    if (it == table.end()) return nullptr;
    std::shared_ptr<T> out = std::move(it->second);
    table.erase(it);
    return out;
  }
  // The same object may be added more than once. Each time it gets a new number, and the handles
  // are then dropped independently.
  template <class T>
  std::uint32_t add(std::map<std::uint32_t, std::shared_ptr<T>>& table, std::shared_ptr<T> item) {
    const std::uint32_t rep = host_.new_rep();
    table[rep] = std::move(item);
    return rep;
  }

  // Releases only the table's share of the object. A number that take() already removed is simply
  // not found, so nothing happens.
  void drop(std::string_view resource, std::uint32_t rep) {
    if (resource == "fields") fields_.erase(rep);
    else if (resource == "outgoing-request") requests_.erase(rep);
    else if (resource == "request-options") options_.erase(rep);
    else if (resource == "outgoing-body") bodies_.erase(rep);
    else if (resource == "future-incoming-response") futures_.erase(rep);
    else if (resource == "incoming-response") responses_.erase(rep);
    else if (resource == "incoming-body") incoming_bodies_.erase(rep);
    else if (resource == "future-trailers") trailers_.erase(rep);
  }

  // ---- fields ----

  void define_fields() {
    types("[constructor]fields", [this](Args) { return one(scalar(add(fields_, std::make_shared<Fields>()))); });
    // Builds the list aside and adds it to the table only when every entry passed, so an error
    // leaves no handle behind. Repeated names are kept as separate entries.
    types("[static]fields.from-list", [this](Args a) {
      auto made = std::make_shared<Fields>();
      for (const Value& entry : a.at(0).items) {
        const std::string name = text::ascii_lower(entry.items.at(0).text);
        const std::string& value = entry.items.at(1).text;
        // The syntax check comes first, so a malformed name is reported as invalid_syntax and
        // never as forbidden.
        if (!is_token(name) || !is_field_value(value)) return one(err(Value::of_case(invalid_syntax)));
        if (is_forbidden(name)) return one(err(Value::of_case(forbidden)));
        made->entries.emplace_back(name, value);
      }
      return one(ok(scalar(add(fields_, std::move(made)))));
    });
    // Returns the values in the order they were added. A name that isn't there gives an empty
    // list, not an error.
    types("[method]fields.get", [this](Args a) -> Result<std::vector<Value>> {
      Fields* f = find(fields_, a.at(0));
      if (!f) return fail("unknown fields");
      const std::string name = text::ascii_lower(a.at(1).text);
      Value values;
      for (const auto& [n, v] : f->entries)
        if (n == name) values.items.push_back(bytes_value(v));
      return one(std::move(values));
    });
    types("[method]fields.has", [this](Args a) -> Result<std::vector<Value>> {
      Fields* f = find(fields_, a.at(0));
      if (!f) return fail("unknown fields");
      const std::string name = text::ascii_lower(a.at(1).text);
      const bool has =
          std::any_of(f->entries.begin(), f->entries.end(), [&](const auto& e) { return e.first == name; });
      return one(scalar(has ? 1 : 0));
    });
    // set, delete and append share their checks.
    const auto change = [this](Args a, const std::vector<std::string>& added,
                               bool replace) -> Result<std::vector<Value>> {
      Fields* f = find(fields_, a.at(0));
      if (!f) return fail("unknown fields");
      // fail() makes the host call itself fail, while err() is an ordinary result that the tool
      // can examine. All checks come before the first change, so a rejected call leaves the
      // entries as they were.
      if (f->immutable) return one(err(Value::of_case(immutable)));
      const std::string name = text::ascii_lower(a.at(1).text);
      if (!is_token(name)) return one(err(Value::of_case(invalid_syntax)));
      if (is_forbidden(name)) return one(err(Value::of_case(forbidden)));
      for (const std::string& value : added)
        if (!is_field_value(value)) return one(err(Value::of_case(invalid_syntax)));
      // Replaced values move to the end. With a=1, b=2, a=3, setting a to 9 leaves b=2, a=9, while
      // appending 9 leaves a=1, b=2, a=3, a=9. Deleting is a replacement with no values.
      if (replace) std::erase_if(f->entries, [&](const auto& e) { return e.first == name; });
      for (const std::string& value : added) f->entries.emplace_back(name, value);
      return one(ok());
    };
    // The lambda is captured by copy, since the local one is gone by the time the tool calls.
    types("[method]fields.set", [change](Args a) {
      std::vector<std::string> values;
      for (const Value& v : a.at(2).items) values.push_back(v.text);
      return change(a, values, true);
    });
    types("[method]fields.delete", [change](Args a) { return change(a, {}, true); });
    types("[method]fields.append", [change](Args a) { return change(a, {a.at(2).text}, false); });
    types("[method]fields.entries", [this](Args a) -> Result<std::vector<Value>> {
      Fields* f = find(fields_, a.at(0));
      if (!f) return fail("unknown fields");
      Value list;
      for (const auto& [n, v] : f->entries) {
        Value pair;
        pair.items = {Value::of_string(n), bytes_value(v)};
        list.items.push_back(std::move(pair));
      }
      return one(std::move(list));
    });
    types("[method]fields.clone", [this](Args a) -> Result<std::vector<Value>> {
      Fields* f = find(fields_, a.at(0));
      if (!f) return fail("unknown fields");
      auto copy = std::make_shared<Fields>(*f);
      // The copy is separate from its source, so it can be edited even when it was made from the
      // locked headers of a request or response.
      copy->immutable = false;
      return one(scalar(add(fields_, std::move(copy))));
    });
  }

  // ---- outgoing requests ----

  void define_requests() {
    // Consumes the fields handle. From here on the tool reaches the headers through the request's
    // own getter.
    types("[constructor]outgoing-request", [this](Args a) -> Result<std::vector<Value>> {
      std::shared_ptr<Fields> headers = take(fields_, a.at(0));
      if (!headers) return fail("unknown fields");
      // Locks the object itself, so no later handle to these headers can change what the request
      // will send.
      headers->immutable = true;
      auto request = std::make_shared<OutgoingRequest>();
      request->headers = std::move(headers);
      return one(scalar(add(requests_, std::move(request))));
    });
    types("[method]outgoing-request.body", [this](Args a) -> Result<std::vector<Value>> {
      OutgoingRequest* r = find(requests_, a.at(0));
      if (!r) return fail("unknown request");
      // A body can be asked for once. The request and the table then share one object, which is
      // how bytes written through the body handle reach the upload that handle() sends. A request
      // never asked for a body is sent without an upload.
      if (r->body) return one(err());
      r->body = std::make_shared<OutgoingBody>();
      return one(ok(scalar(add(bodies_, r->body))));
    });
    types("[method]outgoing-request.method", [this](Args a) -> Result<std::vector<Value>> {
      OutgoingRequest* r = find(requests_, a.at(0));
      if (!r) return fail("unknown request");
      return one(r->method);
    });
    types("[method]outgoing-request.set-method", [this](Args a) -> Result<std::vector<Value>> {
      OutgoingRequest* r = find(requests_, a.at(0));
      if (!r) return fail("unknown request");
      // Case 9 carries text chosen by the tool, so it must be a valid token before it may go into
      // the request line.
      if (a.at(1).bits == 9 && !is_token(method_text(a.at(1)))) return one(err());
      r->method = a.at(1);
      return one(ok());
    });
    // One factory serves both text properties through a pointer to member. The inner lambda copies
    // that pointer, so it doesn't depend on this local.
    const auto text_getter = [this](std::optional<std::string> OutgoingRequest::*member) {
      return [this, member](Args a) -> Result<std::vector<Value>> {
        OutgoingRequest* r = find(requests_, a.at(0));
        if (!r) return fail("unknown request");
        const std::optional<std::string>& value = r->*member;
        return one(value ? some(Value::of_string(*value)) : none());
      };
    };
    const auto text_setter = [this](std::optional<std::string> OutgoingRequest::*member, bool is_path) {
      return [this, member, is_path](Args a) -> Result<std::vector<Value>> {
        OutgoingRequest* r = find(requests_, a.at(0));
        if (!r) return fail("unknown request");
        // Stays empty when the tool passes none, which clears the property. Checks run before the
        // assignment, so a rejected value keeps the old one.
        std::optional<std::string> value;
        if (a.at(1).bits == 1) value = a.at(1).items.at(0).text;
        // No white space or control characters, and a path can't change the authority.
        if (value && std::any_of(value->begin(), value->end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
          return one(err());
        // handle() joins the authority and path directly. Without this check, authority
        // "a.example" and path ".b.example/" would form the host "a.example.b.example", which the
        // guard never saw. An empty path is accepted.
        if (value && is_path && !value->empty() && value->front() != '/') return one(err());
        // These characters would end the authority early in the joined URL: with "a.example#", the
        // path after it would become a fragment.
        if (value && !is_path && value->find_first_of("/?#") != std::string::npos) return one(err());
        r->*member = std::move(value);
        return one(ok());
      };
    };
    types("[method]outgoing-request.path-with-query", text_getter(&OutgoingRequest::path_with_query));
    types("[method]outgoing-request.set-path-with-query", text_setter(&OutgoingRequest::path_with_query, true));
    types("[method]outgoing-request.authority", text_getter(&OutgoingRequest::authority));
    types("[method]outgoing-request.set-authority", text_setter(&OutgoingRequest::authority, false));
    types("[method]outgoing-request.scheme", [this](Args a) -> Result<std::vector<Value>> {
      OutgoingRequest* r = find(requests_, a.at(0));
      if (!r) return fail("unknown request");
      return one(r->scheme ? some(*r->scheme) : none());
    });
    types("[method]outgoing-request.set-scheme", [this](Args a) -> Result<std::vector<Value>> {
      OutgoingRequest* r = find(requests_, a.at(0));
      if (!r) return fail("unknown request");
      if (a.at(1).bits == 0) {
        r->scheme.reset();
      } else {
        const Value& scheme = a.at(1).items.at(0);
        // Case 2 carries the tool's own scheme text, which has to be a token because it becomes
        // the start of the URL.
        if (scheme.bits == 2 && !is_token(scheme.items.at(0).text)) return one(err());
        r->scheme = scheme;
      }
      return one(ok());
    });
    types("[method]outgoing-request.headers", [this](Args a) -> Result<std::vector<Value>> {
      OutgoingRequest* r = find(requests_, a.at(0));
      if (!r) return fail("unknown request");
      // Adds a new handle to the same locked Fields, not a copy. Dropping it leaves the request's
      // headers in place.
      return one(scalar(add(fields_, r->headers)));
    });

    types("[method]outgoing-body.write", [this](Args a) -> Result<std::vector<Value>> {
      OutgoingBody* b = find(bodies_, a.at(0));
      if (!b) return fail("unknown body");
      // A body gives out one output stream in its lifetime, even if that stream has been dropped
      // since.
      if (b->stream_taken) return one(err());
      b->stream_taken = true;
      return one(ok(scalar(host_.add_output(std::make_shared<RequestBodyOutput>(b->upload)))));
    });
    // Consumes the body handle. A request already being sent keeps its own share of the upload, so
    // it is still there to be finished.
    types("[static]outgoing-body.finish", [this](Args a) -> Result<std::vector<Value>> {
      std::shared_ptr<OutgoingBody> b = take(bodies_, a.at(0));
      if (!b) return fail("unknown body");
      // The call owns the trailers handle it was given, so its table entry has to go even though
      // the fields aren't used.
      if (a.at(1).bits == 1)
        fields_.erase(static_cast<std::uint32_t>(a.at(1).items.at(0).bits));  // trailers aren't sent
      b->upload->finish();
      return one(ok());
    });

    types("[constructor]request-options",
          [this](Args) { return one(scalar(add(options_, std::make_shared<RequestOptions>()))); });
    const auto option_getter = [this](std::optional<std::uint64_t> RequestOptions::*member) {
      return [this, member](Args a) -> Result<std::vector<Value>> {
        RequestOptions* o = find(options_, a.at(0));
        if (!o) return fail("unknown request options");
        const std::optional<std::uint64_t>& value = o->*member;
        return one(value ? some(scalar(*value)) : none());
      };
    };
    const auto option_setter = [this](std::optional<std::uint64_t> RequestOptions::*member) {
      return [this, member](Args a) -> Result<std::vector<Value>> {
        RequestOptions* o = find(options_, a.at(0));
        if (!o) return fail("unknown request options");
        // Passing none removes the limit. A zero is stored as a real limit of zero nanoseconds,
        // which differs from having none.
        o->*member = a.at(1).bits == 1 ? std::optional<std::uint64_t>(a.at(1).items.at(0).bits) : std::nullopt;
        return one(ok());
      };
    };
    types("[method]request-options.connect-timeout", option_getter(&RequestOptions::connect));
    types("[method]request-options.set-connect-timeout", option_setter(&RequestOptions::connect));
    types("[method]request-options.first-byte-timeout", option_getter(&RequestOptions::first_byte));
    types("[method]request-options.set-first-byte-timeout", option_setter(&RequestOptions::first_byte));
    types("[method]request-options.between-bytes-timeout", option_getter(&RequestOptions::between_bytes));
    types("[method]request-options.set-between-bytes-timeout", option_setter(&RequestOptions::between_bytes));
  }

  // ---- responses ----

  void define_responses() {
    types("[method]future-incoming-response.subscribe", [this](Args a) -> Result<std::vector<Value>> {
      auto it = futures_.find(static_cast<std::uint32_t>(a.at(0).bits));
      if (it == futures_.end()) return fail("unknown pending response");
      // Held weakly so that a poll doesn't keep the result alive. Once the future is gone the
      // pollable counts as ready, so a wait on it ends instead of hanging.
      std::weak_ptr<FutureResponse> future = it->second;
      return one(scalar(host_.add_pollable(Pollable{[future] {
                                                      auto held = future.lock();
                                                      return !held || held->done;
                                                    },
                                                    std::nullopt})));
    });
    // The nested results tell four states apart: none while pending, some(err) when already taken,
    // some(ok(err(code))) for a failed exchange, and some(ok(ok(handle))) for a response.
    types("[method]future-incoming-response.get", [this](Args a) -> Result<std::vector<Value>> {
      FutureResponse* f = find(futures_, a.at(0));
      if (!f) return fail("unknown pending response");
      if (!f->done) return one(none());
      if (f->taken) return one(some(err()));
      // Set before looking at the outcome, so an error too is handed out once. The response is
      // moved out below, and without this flag a second call would take the null pointer for a
      // failure.
      f->taken = true;
      if (!f->response) return one(some(ok(err(error_code_value(f->error)))));
      return one(some(ok(ok(scalar(add(responses_, std::move(f->response)))))));
    });
    types("[method]incoming-response.status", [this](Args a) -> Result<std::vector<Value>> {
      IncomingResponse* r = find(responses_, a.at(0));
      if (!r) return fail("unknown response");
      return one(scalar(static_cast<std::uint64_t>(r->status)));
    });
    types("[method]incoming-response.headers", [this](Args a) -> Result<std::vector<Value>> {
      IncomingResponse* r = find(responses_, a.at(0));
      if (!r) return fail("unknown response");
      return one(scalar(add(fields_, r->headers)));
    });
    types("[method]incoming-response.consume", [this](Args a) -> Result<std::vector<Value>> {
      IncomingResponse* r = find(responses_, a.at(0));
      if (!r) return fail("unknown response");
      // The body can be claimed once, so two handles never compete for the same bytes. The new
      // object shares the body, which therefore survives dropping the response.
      if (r->consumed) return one(err());
      r->consumed = true;
      return one(ok(scalar(add(incoming_bodies_, std::make_shared<IncomingBody>(IncomingBody{r->body, false})))));
    });
    types("[method]incoming-body.stream", [this](Args a) -> Result<std::vector<Value>> {
      IncomingBody* b = find(incoming_bodies_, a.at(0));
      if (!b) return fail("unknown body");
      if (b->stream_taken) return one(err());
      b->stream_taken = true;
      return one(ok(scalar(host_.add_input(std::make_shared<ResponseBodyInput>(b->body)))));
    });
    // Removes the body handle without reading what is left. An input stream that is still open
    // keeps its own share of the body.
    types("[static]incoming-body.finish", [this](Args a) -> Result<std::vector<Value>> {
      if (!take(incoming_bodies_, a.at(0))) return fail("unknown body");
      return one(scalar(add(trailers_, std::make_shared<FutureTrailers>())));
    });
    // Trailers are never read: a finished body has none.
    types("[method]future-trailers.subscribe", [this](Args) {
      return one(scalar(host_.add_pollable(Pollable{[] { return true; }, std::nullopt})));
    });
    // The first call reports success with no trailers, as some(ok(ok(none))), and later calls
    // report some(err) because the result was taken.
    types("[method]future-trailers.get", [this](Args a) -> Result<std::vector<Value>> {
      FutureTrailers* t = find(trailers_, a.at(0));
      if (!t) return fail("unknown trailers");
      if (t->taken) return one(some(err()));
      t->taken = true;
      return one(some(ok(ok(none()))));
    });
    types("http-error-code", [](Args) { return one(none()); });
  }

  // The server side of wasi:http: a tool only makes requests.
  void define_unserved() {
    // Registered all the same, so a tool that calls one of these gets a clear failure message.
    for (const char* name :
         {"[method]incoming-request.method", "[method]incoming-request.path-with-query",
          "[method]incoming-request.scheme", "[method]incoming-request.authority", "[method]incoming-request.headers",
          "[method]incoming-request.consume", "[static]response-outparam.set", "[constructor]outgoing-response",
          "[method]outgoing-response.status-code", "[method]outgoing-response.set-status-code",
          "[method]outgoing-response.headers", "[method]outgoing-response.body"})
      types(name, [](Args) -> Result<std::vector<Value>> { return fail("a tool doesn't answer requests"); });
  }

  // ---- outgoing-handler ----

  Result<std::vector<Value>> handle(Args a) {
    // The request is consumed whatever happens next, so a refused or failed one can't be handed in
    // again through the same handle.
    std::shared_ptr<OutgoingRequest> request = take(requests_, a.at(0));
    if (!request) return fail("unknown request");
    RequestOptions options;
    if (a.at(1).bits == 1) {
      std::shared_ptr<RequestOptions> given = take(options_, a.at(1).items.at(0));
      if (!given) return fail("unknown request options");
      // Copied by value, because the coroutine outlives this call and the options handle has been
      // consumed.
      options = *given;
    }
    // From here on problems are reported through the future rather than by failing the call. A
    // refusal is already done when the tool receives it, so polling finds it ready at once.
    auto future = std::make_shared<FutureResponse>();
    const std::uint32_t rep = add(futures_, future);

    OutgoingTarget target;
    // The guard judges the same scheme and authority that are later joined into the URL, so what
    // was admitted is what gets requested.
    target.scheme = scheme_text(request->scheme);
    target.authority = request->authority.value_or("");
    const bool allowed = guard_.admit(target);
    // Runs after every decision of the guard, refusals included. It may be empty.
    if (admitted_) admitted_();
    if (!allowed) {
      future->done = true;
      future->error = {Code::http_request_denied, {}};
      return one(ok(scalar(rep)));
    }
    // A client that can't be created fails this request alone. client_ stays empty, so the next
    // allowed request tries again.
    Result<http::Client*> client = this->client();
    if (!client) {
      future->done = true;
      future->error = {Code::internal_error, client.error().message()};
      return one(ok(scalar(rep)));
    }
    http::Request sent;
    sent.method = method_text(request->method);
    sent.url = *target.scheme + "://" + target.authority + request->path_with_query.value_or("/");
    for (const auto& [name, value] : request->headers->entries) sent.headers.add(name, value);
    if (request->body) {
      // Bytes the tool writes after this call still reach the exchange through the shared upload.
      // The empty handler posted below does no work of its own: it makes run_one() return, so that
      // LoopDriver::wait() checks its condition again.
      sent.upload = request->body->upload;
      // A writer waiting for room looks again once bytes went out.
      sent.upload->on_room([executor = io_.get_executor()] { asio::post(executor, [] {}); });
    }
    // Rounded up, so a short limit doesn't turn into zero: 1 ns becomes 1 ms, and 1,500,000 ns
    // becomes 2 ms.
    if (options.connect)
      sent.timeouts.connect = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(*options.connect));
    sent.address_check = address_check(*target.scheme);
    // Returns without waiting for the network. The coroutine gets owning pointers to the run and
    // the future, so the tool may drop its handle while the exchange is still under way.
    asio::co_spawn(io_, exchange(shared_from_this(), future, std::move(sent), options), boost::asio::detached);
    return one(ok(scalar(rep)));
  }

  // Every request has a check of its own, so it never rides on a pooled
  // connection: one connection per request.
  http::AddressCheck address_check(const std::string& scheme) const {
    // The restriction applies only to https and only when the setting asks for it. Otherwise each
    // address is accepted here.
    if (scheme != "https" || !settings_.https_public_only)
      return [](const boost::asio::ip::address&) -> Result<void> { return {}; };
    return [](const boost::asio::ip::address& address) -> Result<void> {
      const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
      if (net::is_private_address("http://" + host + "/"))
        return fail(address.to_string() + " is on this computer or its network");
      return {};
    };
  }

  // A static function with an owning self, because a suspended member coroutine would hold only a
  // plain this. The parameters live in the coroutine frame and last until it ends.
  static async::Task<void> exchange(std::shared_ptr<HttpRun> self, std::shared_ptr<FutureResponse> future,
                                    http::Request request, RequestOptions options) {
    // Two layers of outcome: an empty optional means the time ran out, and a Result inside it
    // tells whether opening worked.
    std::optional<Result<http::ResponseStream>> opened;
    if (options.first_byte) {
      // The limit covers the whole of open(), so time spent connecting counts towards the first
      // byte as well.
      auto open = self->client_->open(std::move(request));
      opened = co_await async::with_timeout(std::move(open), std::chrono::nanoseconds(*options.first_byte));
    } else {
      opened = co_await self->client_->open(std::move(request));
    }
    // No co_await follows, so nothing else on the loop can see done set before the error or
    // response is in place.
    future->done = true;
    if (!opened) {
      future->error = {Code::connection_read_timeout, {}};
      co_return;
    }
    if (!*opened) {
      future->error = error_code_of(opened->error());
      co_return;
    }
    auto response = std::make_shared<IncomingResponse>();
    response->status = (*opened)->status();
    response->headers = std::make_shared<Fields>();
    response->headers->immutable = true;
    // Lower case is required here because lookups in Fields lower only the name they are given and
    // compare it exactly.
    for (const http::Header& h : (*opened)->headers())
      response->headers->entries.emplace_back(text::ascii_lower(h.name), h.value);
    std::optional<std::chrono::nanoseconds> between;
    if (options.between_bytes) between = std::chrono::nanoseconds(*options.between_bytes);
    response->body = std::make_shared<ResponseBody>(self->io_, std::move(**opened), between);
    future->response = std::move(response);
  }

  // Creates the client on first use and then returns the same one. The pointer stays valid as long
  // as the run does.
  Result<http::Client*> client() {
    if (!client_) {
      http::ClientOptions options;
      // Roots from the settings replace the public ones and aren't added to them.
      options.ca_pem = settings_.roots_pem.empty() ? std::string(public_roots_pem()) : settings_.roots_pem;
      options.http1_only = true;
      // Through a proxy the connection would go to the proxy's address, so address_check()
      // couldn't judge the server's.
      options.use_system_proxy = false;
      // A redirect followed inside the client would reach a target that guard_.admit() was never
      // asked about. The tool gets the redirect response instead and can make a new request.
      options.redirects = http::RedirectPolicy::none();
      ZQV_TRY(http::Client made, http::Client::create(std::move(options)));
      client_.emplace(std::move(made));
    }
    return &*client_;
  }

  // The host and guard are borrowed, so both must outlive the run.
  component::WasiHost& host_;
  NetworkGuard& guard_;
  SenderSettings settings_;
  std::function<void()> admitted_;
  // Declared before the client and the tables so that it is destroyed after them: response bodies
  // in those tables refer to it.
  asio::io_context io_;
  std::optional<http::Client> client_;  // made at the first allowed request
  std::map<std::uint32_t, std::shared_ptr<Fields>> fields_;
  std::map<std::uint32_t, std::shared_ptr<OutgoingRequest>> requests_;
  std::map<std::uint32_t, std::shared_ptr<RequestOptions>> options_;
  std::map<std::uint32_t, std::shared_ptr<OutgoingBody>> bodies_;
  std::map<std::uint32_t, std::shared_ptr<FutureResponse>> futures_;
  std::map<std::uint32_t, std::shared_ptr<IncomingResponse>> responses_;
  std::map<std::uint32_t, std::shared_ptr<IncomingBody>> incoming_bodies_;
  std::map<std::uint32_t, std::shared_ptr<FutureTrailers>> trailers_;
};

// Installs only after make_shared, once a shared owner exists. The caller should hold the returned
// pointer for as long as the tool may call in.
std::shared_ptr<HttpRun> serve_http(component::WasiHost& host, NetworkGuard& guard, const SenderSettings& settings,
                                    std::function<void()> admitted) {
  auto run = std::make_shared<HttpRun>(host, guard, settings, std::move(admitted));
  run->install();
  return run;
}

}  // namespace zqv::tools
