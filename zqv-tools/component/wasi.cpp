#include "zqv-tools/component/wasi.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <set>

namespace zqv::tools::component {
namespace {

// The representations of the host's stream objects.
constexpr std::uint32_t kStdin = 1;
constexpr std::uint32_t kStdout = 2;
constexpr std::uint32_t kStderr = 3;

constexpr std::uint32_t kBadDescriptor = 3;  // wasi:filesystem error-code
constexpr std::uint32_t kClosed = 1;         // wasi:io stream-error

constexpr std::uint32_t kMaxRandomBytes = 1 << 20;

Value scalar(std::uint64_t bits) { return Value{bits, {}, {}}; }
Value ok(std::optional<Value> payload = std::nullopt) { return Value::of_case(0, std::move(payload)); }
Value err(std::optional<Value> payload = std::nullopt) { return Value::of_case(1, std::move(payload)); }
Value none() { return Value::of_case(0); }

Value datetime(std::chrono::nanoseconds since) {
  Value out;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  out.items = {scalar(static_cast<std::uint64_t>(seconds.count())),
               scalar(static_cast<std::uint64_t>((since - seconds).count()))};
  return out;
}

Result<std::vector<Value>> one(Value value) { return std::vector<Value>{std::move(value)}; }

const std::set<std::string, std::less<>> kInterfaces = {
    "wasi:clocks/wall-clock", "wasi:clocks/monotonic-clock", "wasi:random/random", "wasi:random/insecure",
    "wasi:random/insecure-seed", "wasi:io/error", "wasi:io/poll", "wasi:io/streams", "wasi:cli/environment",
    "wasi:cli/exit", "wasi:cli/stdin", "wasi:cli/stdout", "wasi:cli/stderr", "wasi:cli/terminal-input",
    "wasi:cli/terminal-output", "wasi:cli/terminal-stdin", "wasi:cli/terminal-stdout", "wasi:cli/terminal-stderr",
    "wasi:filesystem/types", "wasi:filesystem/preopens"};

const std::set<std::string, std::less<>> kResources = {
    "wasi:io/error#error", "wasi:io/poll#pollable", "wasi:io/streams#input-stream", "wasi:io/streams#output-stream",
    "wasi:cli/terminal-input#terminal-input", "wasi:cli/terminal-output#terminal-output",
    "wasi:filesystem/types#descriptor", "wasi:filesystem/types#directory-entry-stream"};

std::string key(std::string_view interface, std::string_view name) {
  return std::string(interface) + "#" + std::string(name);
}

Result<std::vector<Value>> random_bytes(const std::vector<Value>& args) {
  const std::uint64_t size = args.at(0).bits;
  if (size > kMaxRandomBytes) return fail("a tool asked for too many random bytes");
  Value out;
  std::vector<unsigned char> bytes(size);
  if (size > 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) return fail("no random bytes");
  for (unsigned char b : bytes) out.items.push_back(scalar(b));
  return one(std::move(out));
}

Result<std::vector<Value>> random_u64() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) return fail("no random bytes");
  return one(scalar(value));
}

}  // namespace

WasiHost::WasiHost() {
  auto& f = functions_;
  const auto stream = [](std::uint32_t rep) {
    return [rep](HostCall&, const std::vector<Value>&) { return one(scalar(rep)); };
  };
  const auto no_terminal = [](HostCall&, const std::vector<Value>&) { return one(none()); };
  f[key("wasi:cli/stdin", "get-stdin")] = stream(kStdin);
  f[key("wasi:cli/stdout", "get-stdout")] = stream(kStdout);
  f[key("wasi:cli/stderr", "get-stderr")] = stream(kStderr);
  f[key("wasi:cli/terminal-stdin", "get-terminal-stdin")] = no_terminal;
  f[key("wasi:cli/terminal-stdout", "get-terminal-stdout")] = no_terminal;
  f[key("wasi:cli/terminal-stderr", "get-terminal-stderr")] = no_terminal;
  f[key("wasi:cli/environment", "get-environment")] = [](HostCall&, const std::vector<Value>&) { return one(Value{}); };
  f[key("wasi:cli/environment", "get-arguments")] = [](HostCall&, const std::vector<Value>&) { return one(Value{}); };
  f[key("wasi:cli/environment", "initial-cwd")] = no_terminal;
  f[key("wasi:cli/exit", "exit")] = [](HostCall&, const std::vector<Value>&) -> Result<std::vector<Value>> {
    return fail("the tool exited");
  };

  const auto wall = [](HostCall&, const std::vector<Value>&) {
    return one(datetime(std::chrono::system_clock::now().time_since_epoch()));
  };
  f[key("wasi:clocks/wall-clock", "now")] = wall;
  f[key("wasi:clocks/wall-clock", "resolution")] = [](HostCall&, const std::vector<Value>&) {
    return one(datetime(std::chrono::nanoseconds(1)));
  };
  f[key("wasi:clocks/monotonic-clock", "now")] = [](HostCall&, const std::vector<Value>&) {
    return one(scalar(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count())));
  };
  f[key("wasi:clocks/monotonic-clock", "resolution")] = [](HostCall&, const std::vector<Value>&) {
    return one(scalar(1));
  };

  f[key("wasi:random/random", "get-random-bytes")] = [](HostCall&, const std::vector<Value>& a) { return random_bytes(a); };
  f[key("wasi:random/random", "get-random-u64")] = [](HostCall&, const std::vector<Value>&) { return random_u64(); };
  f[key("wasi:random/insecure", "get-insecure-random-bytes")] = [](HostCall&, const std::vector<Value>& a) {
    return random_bytes(a);
  };
  f[key("wasi:random/insecure", "get-insecure-random-u64")] = [](HostCall&, const std::vector<Value>&) {
    return random_u64();
  };
  f[key("wasi:random/insecure-seed", "insecure-seed")] = [](HostCall&, const std::vector<Value>&) {
    Result<std::vector<Value>> a = random_u64();
    Result<std::vector<Value>> b = random_u64();
    if (!a || !b) return Result<std::vector<Value>>(fail("no random bytes"));
    Value pair;
    pair.items = {a->at(0), b->at(0)};
    return one(std::move(pair));
  };

  // Output streams take everything and keep nothing; input streams are empty.
  const auto writable = [](HostCall&, const std::vector<Value>&) { return one(ok(scalar(65536))); };
  const auto written = [this](HostCall&, const std::vector<Value>& a) {
    discarded_ += a.size() > 1 ? a[1].items.size() : 0;
    return one(ok());
  };
  const auto flushed = [](HostCall&, const std::vector<Value>&) { return one(ok()); };
  const auto closed = [](HostCall&, const std::vector<Value>&) { return one(err(scalar(kClosed))); };
  f[key("wasi:io/streams", "[method]output-stream.check-write")] = writable;
  f[key("wasi:io/streams", "[method]output-stream.write")] = written;
  f[key("wasi:io/streams", "[method]output-stream.blocking-write-and-flush")] = written;
  f[key("wasi:io/streams", "[method]output-stream.flush")] = flushed;
  f[key("wasi:io/streams", "[method]output-stream.blocking-flush")] = flushed;
  f[key("wasi:io/streams", "[method]input-stream.read")] = closed;
  f[key("wasi:io/streams", "[method]input-stream.blocking-read")] = closed;
  f[key("wasi:io/streams", "[method]input-stream.skip")] = closed;
  f[key("wasi:io/streams", "[method]input-stream.blocking-skip")] = closed;
  f[key("wasi:io/error", "[method]error.to-debug-string")] = [](HostCall&, const std::vector<Value>&) {
    return one(Value::of_string("error"));
  };

  // No folders: every descriptor operation fails.
  const auto bad_descriptor = [](HostCall&, const std::vector<Value>&) { return one(err(scalar(kBadDescriptor))); };
  for (const char* name : {"[method]descriptor.read-via-stream", "[method]descriptor.write-via-stream",
                           "[method]descriptor.append-via-stream", "[method]descriptor.get-flags",
                           "[method]descriptor.get-type", "[method]descriptor.stat", "[method]descriptor.stat-at",
                           "[method]descriptor.open-at", "[method]descriptor.read-directory",
                           "[method]descriptor.metadata-hash", "[method]descriptor.metadata-hash-at",
                           "[method]descriptor.advise", "[method]descriptor.sync-data", "[method]descriptor.sync",
                           "[method]descriptor.set-size", "[method]descriptor.read", "[method]descriptor.write",
                           "[method]descriptor.create-directory-at", "[method]descriptor.remove-directory-at",
                           "[method]descriptor.unlink-file-at", "[method]descriptor.readlink-at",
                           "[method]descriptor.rename-at", "[method]descriptor.set-times",
                           "[method]descriptor.set-times-at", "[method]descriptor.link-at",
                           "[method]descriptor.symlink-at", "[method]directory-entry-stream.read-directory-entry"})
    f[key("wasi:filesystem/types", name)] = bad_descriptor;
  f[key("wasi:filesystem/types", "filesystem-error-code")] = [](HostCall&, const std::vector<Value>&) {
    return one(none());
  };
  f[key("wasi:filesystem/preopens", "get-directories")] = [](HostCall&, const std::vector<Value>&) {
    return one(Value{});
  };
}

bool WasiHost::serves(std::string_view interface, std::string_view version) const {
  if (!kInterfaces.contains(interface)) return false;
  static constexpr std::string_view kPrefix = "0.2.";
  if (!version.starts_with(kPrefix)) return false;
  const std::string_view patch = version.substr(kPrefix.size());
  if (patch.empty() || patch.size() > 2 || (patch.size() == 2 && patch[0] == '0')) return false;
  for (char c : patch)
    if (c < '0' || c > '9') return false;
  return std::stoi(std::string(patch)) <= 12;
}

const HostFunction* WasiHost::function(std::string_view interface, std::string_view name) const {
  auto it = functions_.find(key(interface, name));
  return it == functions_.end() ? nullptr : &it->second;
}

bool WasiHost::has_resource(std::string_view interface, std::string_view name) const {
  return kResources.contains(key(interface, name));
}

void WasiHost::drop(const ResourceName&, std::uint32_t) {}

}  // namespace zqv::tools::component
