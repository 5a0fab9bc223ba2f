/*
 * Supplies the host functions that a component's WASI imports are linked to, and keeps the
 * streams, pollables and errors behind the handles it gives out. The constructor fills one table
 * keyed by interface and function name, with the stream and socket groups added by their own
 * methods, and an embedder can add more through offer and define. A stream, pollable or error call
 * finds its object by the number in its first argument, and that object stays in its map until
 * drop erases it. Blocking calls and poll wait through the driver. By default input is empty,
 * output is counted and dropped, and folders and sockets are refused, while clocks and randomness
 * are real.
 */
#include "zqv-tools/component/wasi.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "zqv-tools/component/values.hpp"

namespace zqv::tools::component {
namespace {

// An enum crosses to the tool as the index of its case, so these numbers follow the order of the
// cases in each interface's own error-code and can't be exchanged.
constexpr std::uint32_t kBadDescriptor = 3;  // wasi:filesystem error-code
constexpr std::uint32_t kAccessDenied = 1;   // wasi:sockets error-code

// 1 MiB, which also keeps the size well inside the int that RAND_bytes takes.
constexpr std::uint32_t kMaxRandomBytes = 1 << 20;
// What a blocking write takes at most at once.
constexpr std::uint64_t kBlockingWriteLimit = 4096;
// Instants are the monotonic clock's nanoseconds; far ones are capped so the
// sum can't overflow (a run never lasts that long anyway).
constexpr std::uint64_t kFarAway = std::uint64_t{1} << 62;

// Splits a time into the record's two fields, whole seconds and the nanoseconds left over, in that
// order. 1,500,000,000 ns becomes 1 and 500,000,000.
Value datetime(std::chrono::nanoseconds since) {
  Value out;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  out.items = {values::scalar(static_cast<std::uint64_t>(seconds.count())),
               values::scalar(static_cast<std::uint64_t>((since - seconds).count()))};
  return out;
}

// Being listed here only makes serves() accept the interface. Its functions are registered
// separately, so a new name needs entries in functions_ as well.
const std::set<std::string, std::less<>> kInterfaces = {"wasi:clocks/wall-clock",
                                                        "wasi:clocks/monotonic-clock",
                                                        "wasi:random/random",
                                                        "wasi:random/insecure",
                                                        "wasi:random/insecure-seed",
                                                        "wasi:io/error",
                                                        "wasi:io/poll",
                                                        "wasi:io/streams",
                                                        "wasi:cli/environment",
                                                        "wasi:cli/exit",
                                                        "wasi:cli/stdin",
                                                        "wasi:cli/stdout",
                                                        "wasi:cli/stderr",
                                                        "wasi:cli/terminal-input",
                                                        "wasi:cli/terminal-output",
                                                        "wasi:cli/terminal-stdin",
                                                        "wasi:cli/terminal-stdout",
                                                        "wasi:cli/terminal-stderr",
                                                        "wasi:filesystem/types",
                                                        "wasi:filesystem/preopens",
                                                        "wasi:sockets/network",
                                                        "wasi:sockets/instance-network",
                                                        "wasi:sockets/tcp",
                                                        "wasi:sockets/tcp-create-socket",
                                                        "wasi:sockets/udp",
                                                        "wasi:sockets/udp-create-socket",
                                                        "wasi:sockets/ip-name-lookup"};

// Spelled the way key() joins its parts, since has_resource looks them up with a key built there.
const std::set<std::string, std::less<>> kResources = {"wasi:io/error#error",
                                                       "wasi:io/poll#pollable",
                                                       "wasi:io/streams#input-stream",
                                                       "wasi:io/streams#output-stream",
                                                       "wasi:cli/terminal-input#terminal-input",
                                                       "wasi:cli/terminal-output#terminal-output",
                                                       "wasi:filesystem/types#descriptor",
                                                       "wasi:filesystem/types#directory-entry-stream",
                                                       "wasi:sockets/network#network",
                                                       "wasi:sockets/tcp#tcp-socket",
                                                       "wasi:sockets/udp#udp-socket",
                                                       "wasi:sockets/udp#incoming-datagram-stream",
                                                       "wasi:sockets/udp#outgoing-datagram-stream",
                                                       "wasi:sockets/ip-name-lookup#resolve-address-stream"};

// Joins the two parts as in "wasi:io/poll#poll". Functions and resources use the same form but are
// kept in separate containers.
std::string key(std::string_view interface, std::string_view name) {
  return std::string(interface) + "#" + std::string(name);
}

// The size is the tool's own number, so it is checked before the buffer is allocated. The function
// returns a plain list with no error case, so a failure ends the call instead of reaching the tool
// as a value.
Result<std::vector<Value>> random_bytes(const std::vector<Value>& args) {
  const std::uint64_t size = args.at(0).bits;
  if (size > kMaxRandomBytes) return fail("a tool asked for too many random bytes");
  std::string bytes(size, '\0');
  // RAND_bytes reports success with 1. A request for no bytes skips it and gives an empty list.
  if (size > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1)
    return fail("no random bytes");
  return values::one(values::bytes_value(std::move(bytes)));
}

// Fills the integer's eight bytes directly; their order doesn't matter, as they are all random.
Result<std::vector<Value>> random_u64() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) return fail("no random bytes");
  return values::one(values::scalar(value));
}

// Standard input: empty from the start.
class EmptyInput final : public InputStream {
 public:
  std::variant<std::string, StreamError> read(std::uint64_t) override { return StreamError{}; }
  // Always ready, so a blocking read goes straight on to read(). Otherwise it would wait without a
  // deadline, which SleepingDriver answers with a failure.
  bool ready() override { return true; }
};

// Standard output and error: everything taken, counted and dropped.
class DiscardOutput final : public OutputStream {
 public:
  // The counter is shared with the host, so every stream made for stdout or stderr adds to one
  // total, and the total outlives the stream.
  explicit DiscardOutput(std::shared_ptr<std::uint64_t> counter) : counter_(std::move(counter)) {}
  // The room never shrinks and is larger than kBlockingWriteLimit, so a blocking write to this
  // stream is done in one round.
  std::variant<std::uint64_t, StreamError> check_write() override { return std::uint64_t{65536}; }
  std::optional<StreamError> write(std::string_view bytes) override {
    *counter_ += bytes.size();
    return std::nullopt;
  }
  std::optional<StreamError> flush() override { return std::nullopt; }
  bool ready() override { return true; }

 private:
  std::shared_ptr<std::uint64_t> counter_;
};

}  // namespace

// Tests the condition once. Without a deadline this driver has nothing to wait for, so it fails
// rather than hang. After sleeping it doesn't test the condition again, so success doesn't prove
// that `done` holds; poll() checks its pollables again for that reason.
Result<void> SleepingDriver::wait(const std::function<bool()>& done, std::optional<IoClock::time_point> deadline) {
  if (done()) return {};
  if (!deadline) return fail("the tool waits for something that can't happen");
  // A deadline that has already passed returns at once.
  std::this_thread::sleep_until(*deadline);
  return {};
}

// Builds the stream-error variant: case 1 is closed and has no payload, case 0 carries a handle to
// an error resource. Each failure converted here adds an entry to errors_ that stays until the
// tool drops the handle.
Value stream_error_value(WasiHost& host, const StreamError& error) {
  if (error.closed) return Value::of_case(1);
  return Value::of_case(0, values::scalar(host.add_error(error.reason)));
}

// Many of the functions stored here capture `this`, so they can be used only while this host
// exists at the same address.
WasiHost::WasiHost() {
  interfaces_ = {kInterfaces.begin(), kInterfaces.end()};
  resources_ = {kResources.begin(), kResources.end()};
  auto& f = functions_;
  // Answers none, which suits any function that returns an option; initial-cwd below uses it too.
  const auto no_terminal = [](HostCall&, const std::vector<Value>&) { return values::one(values::none()); };
  f[key("wasi:cli/stdin", "get-stdin")] = [this](HostCall&, const std::vector<Value>&) {
    return values::one(values::scalar(add_input(std::make_shared<EmptyInput>())));
  };
  // Each call makes a new stream with its own handle, so dropping one leaves the others usable.
  const auto discard = [this](HostCall&, const std::vector<Value>&) {
    return values::one(values::scalar(add_output(std::make_shared<DiscardOutput>(discarded_))));
  };
  f[key("wasi:cli/stdout", "get-stdout")] = discard;
  f[key("wasi:cli/stderr", "get-stderr")] = discard;
  f[key("wasi:cli/terminal-stdin", "get-terminal-stdin")] = no_terminal;
  f[key("wasi:cli/terminal-stdout", "get-terminal-stdout")] = no_terminal;
  f[key("wasi:cli/terminal-stderr", "get-terminal-stderr")] = no_terminal;
  // A default Value has no items and stands for an empty list, here and in the other functions
  // that answer Value{}.
  f[key("wasi:cli/environment", "get-environment")] = [](HostCall&, const std::vector<Value>&) {
    return values::one(Value{});
  };
  f[key("wasi:cli/environment", "get-arguments")] = [](HostCall&, const std::vector<Value>&) {
    return values::one(Value{});
  };
  f[key("wasi:cli/environment", "initial-cwd")] = no_terminal;
  // Ends the call with an error whatever status the tool gives, so an exit that reports success
  // also arrives as a failure.
  f[key("wasi:cli/exit", "exit")] = [](HostCall&, const std::vector<Value>&) -> Result<std::vector<Value>> {
    return fail("the tool exited");
  };

  const auto wall = [](HostCall&, const std::vector<Value>&) {
    return values::one(datetime(std::chrono::system_clock::now().time_since_epoch()));
  };
  f[key("wasi:clocks/wall-clock", "now")] = wall;
  f[key("wasi:clocks/wall-clock", "resolution")] = [](HostCall&, const std::vector<Value>&) {
    return values::one(datetime(std::chrono::nanoseconds(1)));
  };
  // Read from IoClock, the clock that deadlines are measured on, so a tool can add to this value
  // and pass the sum to subscribe-instant.
  f[key("wasi:clocks/monotonic-clock", "now")] = [](HostCall&, const std::vector<Value>&) {
    return values::one(values::scalar(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(IoClock::now().time_since_epoch()).count())));
  };
  f[key("wasi:clocks/monotonic-clock", "resolution")] = [](HostCall&, const std::vector<Value>&) {
    return values::one(values::scalar(1));
  };
  f[key("wasi:clocks/monotonic-clock", "subscribe-instant")] = [this](HostCall&, const std::vector<Value>& a) {
    // The tool may pass any 64-bit number, but the clock counts in signed ones: the largest input
    // would turn into -1, a moment in the past. The cap makes it 2^62 ns instead, about 146 years.
    const auto at = IoClock::time_point(std::chrono::nanoseconds(std::min(a.at(0).bits, kFarAway)));
    return values::one(values::scalar(add_pollable(Pollable{{}, at})));
  };
  f[key("wasi:clocks/monotonic-clock", "subscribe-duration")] = [this](HostCall&, const std::vector<Value>& a) {
    // With the duration held to 2^62, the sum stays below 2^63 as long as the clock itself reads
    // less than 2^62. The pollable has no condition of its own, only this deadline.
    const auto at = IoClock::now() + std::chrono::nanoseconds(std::min(a.at(0).bits, kFarAway));
    return values::one(values::scalar(add_pollable(Pollable{{}, at})));
  };

  f[key("wasi:random/random", "get-random-bytes")] = [](HostCall&, const std::vector<Value>& a) {
    return random_bytes(a);
  };
  f[key("wasi:random/random", "get-random-u64")] = [](HostCall&, const std::vector<Value>&) { return random_u64(); };
  // The insecure functions draw on the same generator as the secure ones and keep the same size
  // limit.
  f[key("wasi:random/insecure", "get-insecure-random-bytes")] = [](HostCall&, const std::vector<Value>& a) {
    return random_bytes(a);
  };
  f[key("wasi:random/insecure", "get-insecure-random-u64")] = [](HostCall&, const std::vector<Value>&) {
    return random_u64();
  };
  // The seed is a pair of 64-bit numbers, drawn separately; if either draw fails there is no seed.
  f[key("wasi:random/insecure-seed", "insecure-seed")] = [](HostCall&, const std::vector<Value>&) {
    Result<std::vector<Value>> a = random_u64();
    Result<std::vector<Value>> b = random_u64();
    // The Result type is written out because the lambda declares no return type, so both of its
    // returns must have the same one.
    if (!a || !b) return Result<std::vector<Value>>(fail("no random bytes"));
    Value pair;
    pair.items = {a->at(0), b->at(0)};
    return values::one(std::move(pair));
  };

  define_io();

  // No folders: every descriptor operation fails.
  const auto bad_descriptor = [](HostCall&, const std::vector<Value>&) {
    // The failure is an err value that the tool can handle, not a failed call.
    return values::one(values::err(values::scalar(kBadDescriptor)));
  };
  // One answer fits the whole list because each of these methods returns a result whose error is
  // an error-code. A method with another return type can't be added here. The names include the
  // "[method]" prefix, as the imports do.
  for (const char* name : {"[method]descriptor.read-via-stream",
                           "[method]descriptor.write-via-stream",
                           "[method]descriptor.append-via-stream",
                           "[method]descriptor.get-flags",
                           "[method]descriptor.get-type",
                           "[method]descriptor.stat",
                           "[method]descriptor.stat-at",
                           "[method]descriptor.open-at",
                           "[method]descriptor.read-directory",
                           "[method]descriptor.metadata-hash",
                           "[method]descriptor.metadata-hash-at",
                           "[method]descriptor.advise",
                           "[method]descriptor.sync-data",
                           "[method]descriptor.sync",
                           "[method]descriptor.set-size",
                           "[method]descriptor.read",
                           "[method]descriptor.write",
                           "[method]descriptor.create-directory-at",
                           "[method]descriptor.remove-directory-at",
                           "[method]descriptor.unlink-file-at",
                           "[method]descriptor.readlink-at",
                           "[method]descriptor.rename-at",
                           "[method]descriptor.set-times",
                           "[method]descriptor.set-times-at",
                           "[method]descriptor.link-at",
                           "[method]descriptor.symlink-at",
                           "[method]directory-entry-stream.read-directory-entry"})
    f[key("wasi:filesystem/types", name)] = bad_descriptor;
  // No stream here comes from a file, so no stream error has a filesystem code behind it.
  f[key("wasi:filesystem/types", "filesystem-error-code")] = [](HostCall&, const std::vector<Value>&) {
    return values::one(values::none());
  };
  // Preopened folders are where a tool gets its first descriptor. With an empty list it has none
  // to call the methods above with.
  f[key("wasi:filesystem/preopens", "get-directories")] = [](HostCall&, const std::vector<Value>&) {
    return values::one(Value{});
  };

  define_sockets();
}

// Sockets are linked with everything switched off: a tool that imports them
// loads, and every socket it asks for, bind, connect or name lookup answers
// access-denied, so nothing reaches the network but through wasi:http's guard.
// No socket is ever made, so the methods that answer no result can't be
// reached with a handle; they fail if they are.
void WasiHost::define_sockets() {
  auto& f = functions_;
  const auto denied = [](HostCall&, const std::vector<Value>&) {
    return values::one(values::err(values::scalar(kAccessDenied)));
  };
  // Fails the whole call, unlike `denied`, which hands the tool an error value.
  const auto no_socket = [](HostCall&, const std::vector<Value>&) -> Result<std::vector<Value>> {
    return fail("there is no such socket");
  };
  f[key("wasi:sockets/network", "network-error-code")] = [](HostCall&, const std::vector<Value>&) {
    return values::one(values::none());
  };
  // A network is nothing but a number: no map holds anything for it, so dropping it leaves nothing
  // to erase.
  f[key("wasi:sockets/instance-network", "instance-network")] = [this](HostCall&, const std::vector<Value>&) {
    return values::one(values::scalar(new_rep()));
  };
  // Creating a socket and looking up a name are refused right here, so a tool learns of the
  // refusal before it holds any handle.
  f[key("wasi:sockets/tcp-create-socket", "create-tcp-socket")] = denied;
  f[key("wasi:sockets/udp-create-socket", "create-udp-socket")] = denied;
  f[key("wasi:sockets/ip-name-lookup", "resolve-addresses")] = denied;
  f[key("wasi:sockets/ip-name-lookup", "[method]resolve-address-stream.resolve-next-address")] = denied;
  f[key("wasi:sockets/ip-name-lookup", "[method]resolve-address-stream.subscribe")] = no_socket;
  // The loop adds the prefix, so "accept" is stored as
  // "wasi:sockets/tcp#[method]tcp-socket.accept".
  for (const char* name : {"start-bind",
                           "finish-bind",
                           "start-connect",
                           "finish-connect",
                           "start-listen",
                           "finish-listen",
                           "accept",
                           "local-address",
                           "remote-address",
                           "set-listen-backlog-size",
                           "keep-alive-enabled",
                           "set-keep-alive-enabled",
                           "keep-alive-idle-time",
                           "set-keep-alive-idle-time",
                           "keep-alive-interval",
                           "set-keep-alive-interval",
                           "keep-alive-count",
                           "set-keep-alive-count",
                           "hop-limit",
                           "set-hop-limit",
                           "receive-buffer-size",
                           "set-receive-buffer-size",
                           "send-buffer-size",
                           "set-send-buffer-size",
                           "shutdown"})
    f[key("wasi:sockets/tcp", std::string("[method]tcp-socket.") + name)] = denied;
  // These return a bool, an enum and a pollable, which leave no place for access-denied.
  for (const char* name : {"is-listening", "address-family", "subscribe"})
    f[key("wasi:sockets/tcp", std::string("[method]tcp-socket.") + name)] = no_socket;
  for (const char* name : {"start-bind", "finish-bind", "stream", "local-address", "remote-address",
                           "unicast-hop-limit", "set-unicast-hop-limit", "receive-buffer-size",
                           "set-receive-buffer-size", "send-buffer-size", "set-send-buffer-size"})
    f[key("wasi:sockets/udp", std::string("[method]udp-socket.") + name)] = denied;
  // Three resource types are mixed in this list, so the names carry their own prefixes.
  for (const char* name : {"[method]udp-socket.address-family", "[method]udp-socket.subscribe",
                           "[method]incoming-datagram-stream.subscribe", "[method]outgoing-datagram-stream.subscribe"})
    f[key("wasi:sockets/udp", name)] = no_socket;
  for (const char* name : {"[method]incoming-datagram-stream.receive", "[method]outgoing-datagram-stream.check-send",
                           "[method]outgoing-datagram-stream.send"})
    f[key("wasi:sockets/udp", name)] = denied;
}

// Two kinds of failure are kept apart throughout. An unknown handle or a broken rule fails the
// call with fail(), while a StreamError from the stream goes back to the tool as an err value that
// it can act on.
void WasiHost::define_io() {
  auto& f = functions_;
  using Args = const std::vector<Value>&;
  // The stored functions hold copies of this helper, because the local is gone once define_io
  // returns. The pointer it gives is borrowed from the map and may be used only while the handle
  // hasn't been dropped.
  const auto input = [this](Args a) -> InputStream* {
    auto it = inputs_.find(static_cast<std::uint32_t>(a.at(0).bits));
    return it == inputs_.end() ? nullptr : it->second.get();
  };
  const auto output = [this](Args a) -> OutputStream* {
    auto it = outputs_.find(static_cast<std::uint32_t>(a.at(0).bits));
    return it == outputs_.end() ? nullptr : it->second.get();
  };
  // A blocking read differs only in waiting until the stream is ready. Both then read once, and
  // what they return may be shorter than the length asked for.
  const auto read = [this, input](Args a, bool blocking) -> Result<std::vector<Value>> {
    InputStream* stream = input(a);
    if (!stream) return fail("unknown input stream");
    if (blocking) ZQV_CHECK(driver_->wait([stream] { return stream->ready(); }, std::nullopt));
    std::variant<std::string, StreamError> got = stream->read(a.at(1).bits);
    if (auto* error = std::get_if<StreamError>(&got))
      return values::one(values::err(stream_error_value(*this, *error)));
    return values::one(values::ok(values::bytes_value(std::move(std::get<std::string>(got)))));
  };
  // Skipping is a read whose bytes are thrown away, and the answer is the number really read:
  // asking for 100 when the stream gives 30 answers 30.
  const auto skip = [this, input](Args a, bool blocking) -> Result<std::vector<Value>> {
    InputStream* stream = input(a);
    if (!stream) return fail("unknown input stream");
    if (blocking) ZQV_CHECK(driver_->wait([stream] { return stream->ready(); }, std::nullopt));
    std::variant<std::string, StreamError> got = stream->read(a.at(1).bits);
    if (auto* error = std::get_if<StreamError>(&got))
      return values::one(values::err(stream_error_value(*this, *error)));
    return values::one(values::ok(values::scalar(std::get<std::string>(got).size())));
  };
  f[key("wasi:io/streams", "[method]input-stream.read")] = [read](HostCall&, Args a) { return read(a, false); };
  f[key("wasi:io/streams", "[method]input-stream.blocking-read")] = [read](HostCall&, Args a) { return read(a, true); };
  f[key("wasi:io/streams", "[method]input-stream.skip")] = [skip](HostCall&, Args a) { return skip(a, false); };
  f[key("wasi:io/streams", "[method]input-stream.blocking-skip")] = [skip](HostCall&, Args a) { return skip(a, true); };
  f[key("wasi:io/streams", "[method]input-stream.subscribe")] = [this](HostCall&,
                                                                       Args a) -> Result<std::vector<Value>> {
    auto it = inputs_.find(static_cast<std::uint32_t>(a.at(0).bits));
    if (it == inputs_.end()) return fail("unknown input stream");
    // Held weakly, so a pollable the tool keeps doesn't keep a dropped stream alive.
    std::weak_ptr<InputStream> stream = it->second;
    return values::one(values::scalar(add_pollable(Pollable{[stream] {
                                                              auto held = stream.lock();
                                                              // A stream that is gone counts as ready. Otherwise a
                                                              // wait on it could never end.
                                                              return !held || held->ready();
                                                            },
                                                            std::nullopt})));
  };

  f[key("wasi:io/streams", "[method]output-stream.check-write")] =
      [this, output](HostCall&, Args a) -> Result<std::vector<Value>> {
    OutputStream* stream = output(a);
    if (!stream) return fail("unknown output stream");
    std::variant<std::uint64_t, StreamError> room = stream->check_write();
    if (auto* error = std::get_if<StreamError>(&room))
      return values::one(values::err(stream_error_value(*this, *error)));
    return values::one(values::ok(values::scalar(std::get<std::uint64_t>(room))));
  };
  // Writes all of `bytes`, waiting for room, then flushes and waits until
  // the flush is done.
  const auto write_all = [this](OutputStream& stream, std::string_view bytes) -> Result<std::vector<Value>> {
    // Checked before anything is written, so a refused call leaves the stream untouched.
    if (bytes.size() > kBlockingWriteLimit) return fail("a blocking write of more than 4096 bytes");
    // Each round writes what fits: 3,000 bytes with room for 2,000 go out as 2,000 and then 1,000.
    // If there is no room the loop waits again. An empty write also goes through one round, so a
    // stream error is still reported for it.
    while (true) {
      ZQV_CHECK(driver_->wait([&stream] { return stream.ready(); }, std::nullopt));
      std::variant<std::uint64_t, StreamError> room = stream.check_write();
      if (auto* error = std::get_if<StreamError>(&room))
        return values::one(values::err(stream_error_value(*this, *error)));
      const std::size_t take = std::min<std::uint64_t>(std::get<std::uint64_t>(room), bytes.size());
      if (take > 0) {
        if (std::optional<StreamError> error = stream.write(bytes.substr(0, take)))
          return values::one(values::err(stream_error_value(*this, *error)));
        // Only the view moves forward, so the caller must keep the underlying bytes alive until
        // write_all returns.
        bytes.remove_prefix(take);
      }
      if (bytes.empty()) break;
    }
    if (std::optional<StreamError> error = stream.flush())
      return values::one(values::err(stream_error_value(*this, *error)));
    // The stream being ready again is taken as the sign that the flush has finished.
    ZQV_CHECK(driver_->wait([&stream] { return stream.ready(); }, std::nullopt));
    return values::one(values::ok());
  };
  f[key("wasi:io/streams", "[method]output-stream.write")] = [this, output](HostCall&,
                                                                            Args a) -> Result<std::vector<Value>> {
    OutputStream* stream = output(a);
    if (!stream) return fail("unknown output stream");
    // The room is asked for anew, so the limit is what the stream takes now and not what an
    // earlier check-write told the tool.
    std::variant<std::uint64_t, StreamError> room = stream->check_write();
    if (auto* error = std::get_if<StreamError>(&room))
      return values::one(values::err(stream_error_value(*this, *error)));
    if (a.at(1).text.size() > std::get<std::uint64_t>(room)) return fail("a write of more than check-write allowed");
    if (std::optional<StreamError> error = stream->write(a.at(1).text))
      return values::one(values::err(stream_error_value(*this, *error)));
    return values::one(values::ok());
  };
  f[key("wasi:io/streams", "[method]output-stream.blocking-write-and-flush")] =
      [output, write_all](HostCall&, Args a) -> Result<std::vector<Value>> {
    OutputStream* stream = output(a);
    if (!stream) return fail("unknown output stream");
    return write_all(*stream, a.at(1).text);
  };
  f[key("wasi:io/streams", "[method]output-stream.write-zeroes")] =
      [this, output](HostCall&, Args a) -> Result<std::vector<Value>> {
    OutputStream* stream = output(a);
    if (!stream) return fail("unknown output stream");
    std::variant<std::uint64_t, StreamError> room = stream->check_write();
    if (auto* error = std::get_if<StreamError>(&room))
      return values::one(values::err(stream_error_value(*this, *error)));
    // Compared before the zeroes are built, so the tool's number can't cause an allocation larger
    // than the room.
    if (a.at(1).bits > std::get<std::uint64_t>(room)) return fail("a write of more than check-write allowed");
    if (std::optional<StreamError> error = stream->write(std::string(a.at(1).bits, '\0')))
      return values::one(values::err(stream_error_value(*this, *error)));
    return values::one(values::ok());
  };
  f[key("wasi:io/streams", "[method]output-stream.blocking-write-zeroes-and-flush")] =
      [output, write_all](HostCall&, Args a) -> Result<std::vector<Value>> {
    OutputStream* stream = output(a);
    if (!stream) return fail("unknown output stream");
    // write_all has the same limit, but it would come too late here, after a string of that size
    // had been allocated.
    if (a.at(1).bits > kBlockingWriteLimit) return fail("a blocking write of more than 4096 bytes");
    // The temporary string lives until the end of this statement, so the view passed to write_all
    // stays valid throughout.
    return write_all(*stream, std::string(a.at(1).bits, '\0'));
  };
  // Only starts the flush; blocking-flush below also waits until the stream is ready again.
  f[key("wasi:io/streams", "[method]output-stream.flush")] = [this, output](HostCall&,
                                                                            Args a) -> Result<std::vector<Value>> {
    OutputStream* stream = output(a);
    if (!stream) return fail("unknown output stream");
    if (std::optional<StreamError> error = stream->flush())
      return values::one(values::err(stream_error_value(*this, *error)));
    return values::one(values::ok());
  };
  f[key("wasi:io/streams", "[method]output-stream.blocking-flush")] =
      [this, output](HostCall&, Args a) -> Result<std::vector<Value>> {
    OutputStream* stream = output(a);
    if (!stream) return fail("unknown output stream");
    if (std::optional<StreamError> error = stream->flush())
      return values::one(values::err(stream_error_value(*this, *error)));
    ZQV_CHECK(driver_->wait([stream] { return stream->ready(); }, std::nullopt));
    return values::one(values::ok());
  };
  // Splicing moves what the input has now into what the output takes now.
  const auto splice = [this, input, output](Args a, bool blocking) -> Result<std::vector<Value>> {
    OutputStream* to = output(a);
    // The source is the second argument, but `input` looks at the first of its list, so the handle
    // is wrapped in a list of its own.
    InputStream* from = input(std::vector<Value>{a.at(1)});
    if (!to || !from) return fail("unknown stream");
    if (blocking) {
      // Both waits have to succeed, the input's first. The room is asked for only afterwards, so
      // it is current when the bytes are read.
      ZQV_CHECK(driver_->wait([from] { return from->ready(); }, std::nullopt));
      ZQV_CHECK(driver_->wait([to] { return to->ready(); }, std::nullopt));
    }
    std::variant<std::uint64_t, StreamError> room = to->check_write();
    if (auto* error = std::get_if<StreamError>(&room))
      return values::one(values::err(stream_error_value(*this, *error)));
    // Reading no more than the output has room for means that no bytes are taken from the input
    // without a place to go. With 10,000 asked for, room for 4,096 and 500 at hand, 500 are moved
    // and 500 is the answer.
    std::variant<std::string, StreamError> got = from->read(std::min(a.at(2).bits, std::get<std::uint64_t>(room)));
    if (auto* error = std::get_if<StreamError>(&got))
      return values::one(values::err(stream_error_value(*this, *error)));
    const std::string& bytes = std::get<std::string>(got);
    if (std::optional<StreamError> error = to->write(bytes))
      return values::one(values::err(stream_error_value(*this, *error)));
    return values::one(values::ok(values::scalar(bytes.size())));
  };
  f[key("wasi:io/streams", "[method]output-stream.splice")] = [splice](HostCall&, Args a) { return splice(a, false); };
  f[key("wasi:io/streams", "[method]output-stream.blocking-splice")] = [splice](HostCall&, Args a) {
    return splice(a, true);
  };
  f[key("wasi:io/streams", "[method]output-stream.subscribe")] = [this](HostCall&,
                                                                        Args a) -> Result<std::vector<Value>> {
    // Looked up directly and not through `output`, since the weak pointer has to be made from the
    // map's shared one.
    auto it = outputs_.find(static_cast<std::uint32_t>(a.at(0).bits));
    if (it == outputs_.end()) return fail("unknown output stream");
    std::weak_ptr<OutputStream> stream = it->second;
    return values::one(values::scalar(add_pollable(Pollable{[stream] {
                                                              auto held = stream.lock();
                                                              return !held || held->ready();
                                                            },
                                                            std::nullopt})));
  };

  // An unknown handle gets the plain text "error" here, where the stream and poll functions would
  // fail the call.
  f[key("wasi:io/error", "[method]error.to-debug-string")] = [this](HostCall&, Args a) {
    auto it = errors_.find(static_cast<std::uint32_t>(a.at(0).bits));
    return values::one(Value::of_string(it == errors_.end() ? "error" : it->second));
  };

  const auto pollable = [this](Args a) -> Pollable* {
    auto it = pollables_.find(static_cast<std::uint32_t>(a.at(0).bits));
    return it == pollables_.end() ? nullptr : &it->second;
  };
  f[key("wasi:io/poll", "[method]pollable.ready")] = [pollable](HostCall&, Args a) -> Result<std::vector<Value>> {
    Pollable* p = pollable(a);
    if (!p) return fail("unknown pollable");
    // A bool crosses as a scalar of 1 or 0.
    return values::one(values::scalar(p->is_ready() ? 1 : 0));
  };
  f[key("wasi:io/poll", "[method]pollable.block")] = [this, pollable](HostCall&, Args a) -> Result<std::vector<Value>> {
    Pollable* p = pollable(a);
    if (!p) return fail("unknown pollable");
    // Waits on a copy, so the condition doesn't depend on the map entry staying in place while the
    // driver runs.
    const Pollable waited = *p;
    ZQV_CHECK(driver_->wait([&waited] { return waited.is_ready(); }, waited.deadline));
    // This function returns nothing, so the list is empty rather than made with values::one.
    return std::vector<Value>{};
  };
  f[key("wasi:io/poll", "poll")] = [this](HostCall&, Args a) { return poll(a); };
}

// Waits until at least one of the given pollables is ready or the earliest deadline passes, then
// answers which are ready.
Result<std::vector<Value>> WasiHost::poll(const std::vector<Value>& args) {
  const std::vector<Value>& handles = args.at(0).items;
  // With no pollables there would be neither a condition to come true nor a deadline to end the
  // wait.
  if (handles.empty()) return fail("poll of no pollables");
  std::vector<Pollable> waited;
  std::optional<IoClock::time_point> first_deadline;
  for (const Value& handle : handles) {
    auto it = pollables_.find(static_cast<std::uint32_t>(handle.bits));
    if (it == pollables_.end()) return fail("unknown pollable");
    // Copied, so the wait and the check after it don't depend on entries in pollables_.
    waited.push_back(it->second);
    // Keeps the earliest deadline: with 50 ms, 20 ms and one pollable without any, the wait ends
    // after 20 ms at the latest. If none has a deadline it stays empty and only readiness can end
    // the wait.
    if (it->second.deadline && (!first_deadline || *it->second.deadline < *first_deadline))
      first_deadline = it->second.deadline;
  }
  const auto any_ready = [&waited] {
    return std::any_of(waited.begin(), waited.end(), [](const Pollable& p) { return p.is_ready(); });
  };
  ZQV_CHECK(driver_->wait(any_ready, first_deadline));
  Value ready;
  // Checked again after the wait, as the driver may have returned because of the deadline. The
  // answer holds positions in the tool's list, not handles: for handles 9, 4 and 7 with only 4
  // ready it is the single index 1. A handle listed twice is reported at both places.
  for (std::size_t i = 0; i < waited.size(); ++i)
    if (waited[i].is_ready()) ready.items.push_back(values::scalar(i));
  return values::one(std::move(ready));
}

// Takes a share in the stream and returns the number by which the tool will name it. The map's
// share is given up in drop.
std::uint32_t WasiHost::add_input(std::shared_ptr<InputStream> stream) {
  const std::uint32_t rep = new_rep();
  inputs_[rep] = std::move(stream);
  return rep;
}
std::uint32_t WasiHost::add_output(std::shared_ptr<OutputStream> stream) {
  const std::uint32_t rep = new_rep();
  outputs_[rep] = std::move(stream);
  return rep;
}
std::uint32_t WasiHost::add_pollable(Pollable pollable) {
  const std::uint32_t rep = new_rep();
  pollables_[rep] = std::move(pollable);
  return rep;
}
// Only the text is kept, for to-debug-string to return later.
std::uint32_t WasiHost::add_error(std::string reason) {
  const std::uint32_t rep = new_rep();
  errors_[rep] = std::move(reason);
  return rep;
}

// Makes a further interface pass serves() and its resources pass has_resource, without defining
// any function. Offering the same interface again adds to its resources but replaces its hook.
void WasiHost::offer(std::string interface, const std::vector<std::string>& resources, DropHook on_drop) {
  for (const std::string& resource : resources) resources_.insert(key(interface, resource));
  drop_hooks_[interface] = std::move(on_drop);
  // Moved from last, because the lines above still need the name.
  interfaces_.insert(std::move(interface));
}

// Replaces a function already stored under the same name, a built-in one included. It doesn't make
// the interface served; that takes offer.
void WasiHost::define(std::string_view interface, std::string_view name, HostFunction function) {
  functions_[key(interface, name)] = std::move(function);
}

// Accepts a listed interface at versions 0.2.0 to 0.2.12, written exactly so: "0.2.7" passes,
// while "0.2.07", "0.2" and "0.2.1-rc" don't.
bool WasiHost::serves(std::string_view interface, std::string_view version) const {
  if (!interfaces_.contains(interface)) return false;
  static constexpr std::string_view kPrefix = "0.2.";
  if (!version.starts_with(kPrefix)) return false;
  const std::string_view patch = version.substr(kPrefix.size());
  if (patch.empty() || patch.size() > 2 || (patch.size() == 2 && patch[0] == '0')) return false;
  for (char c : patch)
    if (c < '0' || c > '9') return false;
  // The checks above leave one or two digits, so stoi can neither throw nor see a number above 99.
  return std::stoi(std::string(patch)) <= 12;
}

// The pointer leads into the host's own table, and null means that no such function is registered.
// Later changes through define show up in what it points to.
const HostFunction* WasiHost::function(std::string_view interface, std::string_view name) const {
  auto it = functions_.find(key(interface, name));
  return it == functions_.end() ? nullptr : &it->second;
}

bool WasiHost::has_resource(std::string_view interface, std::string_view name) const {
  return resources_.contains(key(interface, name));
}

// Releases what the host holds for a handle. A number that isn't in the map erases nothing, and a
// resource without state, such as a network, matches no branch at all.
void WasiHost::drop(const ResourceName& resource, std::uint32_t rep) {
  if (resource.interface == "wasi:io/streams") {
    // Only two resources belong to this interface, so whatever isn't an input stream is looked for
    // among the outputs.
    if (resource.name == "input-stream") inputs_.erase(rep);
    else outputs_.erase(rep);
  } else if (resource.interface == "wasi:io/poll") {
    pollables_.erase(rep);
  } else if (resource.interface == "wasi:io/error") {
    errors_.erase(rep);
  } else if (auto hook = drop_hooks_.find(resource.interface); hook != drop_hooks_.end() && hook->second) {
    // Reached only for interfaces not handled above, so a hook offered for wasi:io/streams,
    // wasi:io/poll or wasi:io/error is never called. The test before it lets offer be given an
    // empty hook.
    hook->second(resource.name, rep);
  }
}

}  // namespace zqv::tools::component
