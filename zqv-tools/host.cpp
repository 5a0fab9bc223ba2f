#include "zqv-tools/detail/host.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "zqv-core/base/log.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/proc/forked.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mcp/frame.hpp"
#include "zqv-mcp/profiles.hpp"
#include "zqv-mcp/serve.hpp"
#include "zqv-skills/envelope.hpp"
#include "zqv-tools/component/instance.hpp"
#include "zqv-tools/component/wasi.hpp"
#include "zqv-tools/detail/http_host.hpp"
#include "zqv-tools/detail/tool_list.hpp"

namespace zqv::tools {

namespace {

// The network notes of runs, in memory the run worker shares with the role:
// the worker writes a run's guard note whenever it changes, so the note
// outlives a worker killed at the time limit. The worker's runs take the two
// slots in turn: one for the run in progress, one for the run it prepares
// after answering, which may reach the network while starting up.
class NoteBoard {
 public:
  NoteBoard() {
    void* mapped = ::mmap(nullptr, kSlots * kSlotBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) base_ = static_cast<unsigned char*>(mapped);
  }
  ~NoteBoard() {
    if (base_) ::munmap(base_, kSlots * kSlotBytes);
  }
  NoteBoard(const NoteBoard&) = delete;
  NoteBoard& operator=(const NoteBoard&) = delete;

  // A note longer than the slot is cut; the answer it joins is cut shorter.
  void write(int slot, std::string_view note) {
    if (!base_) return;
    unsigned char* at = base_ + slot * kSlotBytes;
    const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(note.size(), kSlotBytes - 4));
    std::memcpy(at + 4, note.data(), size);
    std::memcpy(at, &size, 4);
  }
  std::optional<std::string> read(int slot) const {
    if (!base_) return std::nullopt;
    const unsigned char* at = base_ + slot * kSlotBytes;
    std::uint32_t size = 0;
    std::memcpy(&size, at, 4);
    if (size == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(at + 4), std::min<std::size_t>(size, kSlotBytes - 4));
  }

  static constexpr int kSlots = 2;

 private:
  static constexpr std::size_t kSlotBytes = 32 * 1024;
  unsigned char* base_ = nullptr;
};

}  // namespace

struct RunWorker {
  proc::ForkedChild child;
  unsigned runs = 0;  // asked of `child`; its run n writes note slot n % NoteBoard::kSlots
  NoteBoard notes;
};

namespace {

using Clock = std::chrono::steady_clock;
using component::Value;
using K = component::ValueType::Kind;

// How a run in the child ended, sent back as its first byte.
enum class Ended : char { ok = 'o', tool_error = 'e', failed = 'f', out_of_memory = 'm' };

std::string report(Ended ended, std::string_view text) { return static_cast<char>(ended) + std::string(text); }

bool is_string(const component::TypeRef& type) { return type && type->kind == K::string; }

// Whether the instance's `describe` and `call` have the tool interface's types.
bool describe_fits(const component::ExportedFunction& f) { return f.params.empty() && is_string(f.result); }
bool call_fits(const component::ExportedFunction& f) {
  return f.params.size() == 2 && is_string(f.params[0]) && is_string(f.params[1]) && f.result &&
         f.result->kind == K::result && is_string(f.result->types.at(0)) && is_string(f.result->types.at(1));
}

// A run's request to its child: "describe", or "call" with the tool's name
// (its length first) and the arguments text.
constexpr std::string_view kDescribeRequest = "describe";
std::string call_request(std::string_view name, std::string_view arguments) {
  return fmt::format("call\n{}\n{}{}", name.size(), name, arguments);
}

std::optional<std::vector<Value>> call_args(std::string_view request) {
  const std::size_t newline = request.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  std::size_t length = 0;
  for (char c : request.substr(0, newline)) {
    if (c < '0' || c > '9' || length > request.size()) return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  const std::string_view rest = request.substr(newline + 1);
  if (length > rest.size()) return std::nullopt;
  return std::vector<Value>{Value::of_string(std::string(rest.substr(0, length))),
                            Value::of_string(std::string(rest.substr(length)))};
}

// The worker's side of one run: a new instance made at once, then one call
// when the request comes, and one report.
struct WorkerRun {
  WorkerRun(const PreparedTool& tool, int note_slot) : guard(tool.allowed, tool.limits.connection_limit) {
    budget.memory_left = tool.limits.memory_limit;
    if (tool.allowed && !tool.allowed->empty()) {
      NoteBoard& notes = tool.worker->notes;
      http = serve_http(host, guard, tool.sender,
                        [this, &notes, note_slot] { notes.write(note_slot, guard.note().value_or("")); });
    }
  }
  component::WasiHost host;
  NetworkGuard guard;
  std::shared_ptr<HttpRun> http;  // only for a tool with granted addresses
  component::Budget budget;
  Result<std::unique_ptr<component::Instance>> instance = fail("not instantiated");
};

proc::ForkedHandler prepare_run(const PreparedTool& tool, int note_slot) {
  auto run = std::make_shared<WorkerRun>(tool, note_slot);
  run->instance = component::instantiate(tool.compiled, run->host, run->budget);
  return [run](const std::string& request) {
    component::Budget& budget = run->budget;
    if (!run->instance)
      return report(budget.exceeded ? Ended::out_of_memory : Ended::failed, run->instance.error().message());
    std::string function(kDescribeRequest);
    std::vector<Value> args;
    if (request != kDescribeRequest) {
      std::optional<std::vector<Value>> given =
          request.starts_with("call\n") ? call_args(std::string_view(request).substr(5)) : std::nullopt;
      if (!given) return report(Ended::failed, "the run's request couldn't be read");
      function = "call";
      args = std::move(*given);
    }
    component::Instance& instance = **run->instance;
    std::optional<component::ExportedFunction> type = instance.function_type(kToolInterface, function);
    const bool fits = type && (function == "describe" ? describe_fits(*type) : call_fits(*type));
    if (!fits) return report(Ended::failed, fmt::format("`{}` doesn't have the tool interface's type", function));
    Result<std::optional<Value>> result = instance.call(kToolInterface, function, args);
    if (!result) return report(budget.exceeded ? Ended::out_of_memory : Ended::failed, result.error().message());
    const Value& value = **result;
    if (function == "describe") return report(Ended::ok, value.text);
    return report(value.bits == 0 ? Ended::ok : Ended::tool_error, value.items.at(0).text);
  };
}

// The worker may use a run's share of memory and some room for the interpreter.
std::uint64_t address_space_limit(const SandboxLimits& limits) {
  std::uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + 4 * limits.memory_limit +
         (std::uint64_t{512} << 20);
}

// A worker, unless one is waiting: each of its runs is prepared in a fresh
// instance as soon as the one before has answered, its note slot cleared
// first.
void ensure_worker(const PreparedTool& tool) {
  RunWorker& worker = *tool.worker;
  if (worker.child.waiting()) return;
  for (int slot = 0; slot < NoteBoard::kSlots; ++slot) worker.notes.write(slot, "");
  worker.runs = 0;
  proc::ForkedOptions options;
  options.address_space = address_space_limit(tool.limits);
  options.quiet = true;
  worker.child = proc::ForkedChild::start(
      [&tool, runs = 0u]() mutable {
        const int slot = static_cast<int>(runs++ % NoteBoard::kSlots);
        tool.worker->notes.write(slot, "");
        return prepare_run(tool, slot);
      },
      options);
}

struct RunEnd {
  std::optional<Ended> ended;  // none: it didn't report
  std::string text;
  std::optional<std::string> note = std::nullopt;  // what the network guard refused
};

// Runs one request in the worker; every way it can end is a text. The time
// limit counts from the request: a run that is still instantiating then
// spends its start-up within it. A worker that ran out of time or stopped is
// replaced at once, so the next request again finds its instance made.
RunEnd run(const PreparedTool& tool, const std::string& request) {
  const SandboxLimits& limits = tool.limits;
  RunWorker& worker = *tool.worker;
  ensure_worker(tool);
  const int slot = static_cast<int>(worker.runs++ % NoteBoard::kSlots);
  const auto time_limit = std::chrono::seconds(limits.time_seconds) + std::chrono::nanoseconds(limits.time_nanos);
  proc::ForkedEnd end = worker.child.ask(request, time_limit);
  // Whatever became of the worker, the run's note stands.
  std::optional<std::string> note = worker.notes.read(slot);
  ensure_worker(tool);
  switch (end.kind) {
    case proc::ForkedEnd::Kind::answered: break;
    case proc::ForkedEnd::Kind::timed_out: return {std::nullopt, time_text(limits), std::move(note)};
    case proc::ForkedEnd::Kind::stopped: return {std::nullopt, std::string(kStoppedUnexpectedly), std::move(note)};
    case proc::ForkedEnd::Kind::not_run: return {std::nullopt, fmt::format("The tool couldn't be run: {}", end.reason)};
  }
  if (end.answer.empty()) return {std::nullopt, std::string(kStoppedUnexpectedly), std::move(note)};
  const auto ended = static_cast<Ended>(end.answer.front());
  std::string text = end.answer.substr(1);
  if (ended == Ended::failed || ended == Ended::out_of_memory) {
    log::line("zqv-tools: a call stopped: ", text);
    return {Ended::failed, stop_text(limits, ended == Ended::out_of_memory ? RunStop::memory : RunStop::unexpected),
            std::move(note)};
  }
  return {ended, std::move(text), std::move(note)};
}

std::string role_prefix(std::string_view item) { return fmt::format("zqv-tools {}: ", item); }

class ToolHooks final : public mcp::ToolHooks {
 public:
  explicit ToolHooks(ToolServer& server) : server_(server) {}

  mcp::CallOutcome list() override {
    Result<std::vector<json::Value>> tools = list_tools(server_);
    if (!tools) {
      log::line(role_prefix(server_.item), "no tools: " + tools.error().message());
      return mcp::CallError{-32603, "The tool couldn't say what it offers: " + tools.error().message()};
    }
    return json::Value(*tools);
  }

  mcp::CallOutcome call(const mcp::ToolCall& call, mcp::Asker&) override {
    if (!call.arguments.is_object()) return mcp::CallError{-32602, "A tool's arguments are an object."};
    Result<CallOutcome> outcome = call_tool(server_, call.name, call.arguments);
    if (!outcome) return mcp::CallError{-32602, outcome.error().message()};
    return mcp::text_result(outcome->text, outcome->is_error);
  }

 private:
  ToolServer& server_;
};

}  // namespace

Result<PreparedTool> prepare_tool(const ToolManifest& manifest, std::string_view bytes, const SandboxLimits& limits,
                                  const SenderSettings& sender) {
  Result<std::shared_ptr<const component::Compiled>> compiled = component::compile_component(bytes);
  if (!compiled) return fail("it isn't a component this app runs: " + compiled.error().message());
  // wasi:http is offered only to a tool with granted addresses.
  auto allowed = std::make_shared<const std::vector<std::string>>(manifest.tool.allow.http);
  component::WasiHost host;
  NetworkGuard guard(allowed, limits.connection_limit);
  std::shared_ptr<HttpRun> http;
  if (!allowed->empty()) http = serve_http(host, guard, sender);
  if (Result<void> imports = component::check_imports(**compiled, host); !imports)
    return fail("it asks for more than a tool is given: " + imports.error().message());
  std::optional<std::vector<std::string>> members = component::exported_instance_members(**compiled, kToolInterface);
  if (!members) return fail(fmt::format("it isn't a Marrowby tool: no exported instance named `{}`", kToolInterface));
  for (const char* function : {"describe", "call"}) {
    if (std::find(members->begin(), members->end(), function) == members->end())
      return fail(fmt::format("it isn't a Marrowby tool: instance export `{}` does not have export `{}`",
                              kToolInterface, function));
  }
  PreparedTool tool;
  tool.limits = limits;
  tool.compiled = std::move(*compiled);
  tool.allowed = std::move(allowed);
  tool.sender = sender;
  tool.worker = std::make_shared<RunWorker>();
  return tool;
}

Result<ToolServer> load_tool(std::string_view item, const std::filesystem::path& folder, std::string_view approved,
                             const std::vector<std::string>& keys, const SandboxLimits& limits,
                             const SenderSettings& sender) {
  ZQV_TRY(LoadedTool loaded, load_tool_folder(folder, keys, approved));
  ZQV_CHECK(check_tool_item(loaded.manifest, item));
  ZQV_TRY(PreparedTool prepared, prepare_tool(loaded.manifest, loaded.component, limits, sender));
  ToolServer server;
  server.item = loaded.manifest.tool.item;
  server.offered = loaded.manifest.tool.tools.only;
  server.prepared = std::move(prepared);
  return server;
}

Result<std::string> run_describe(const PreparedTool& tool) {
  RunEnd end = run(tool, std::string(kDescribeRequest));
  if (end.ended != Ended::ok) return fail(end.text);
  return std::move(end.text);
}

CallOutcome run_call(const PreparedTool& tool, std::string_view name, std::string_view arguments) {
  RunEnd end = run(tool, call_request(name, arguments));
  CallOutcome outcome{std::move(end.text), end.ended != Ended::ok};
  return finish_answer(std::move(outcome), end.note, tool.limits.answer_limit);
}

Result<std::vector<json::Value>> list_tools(ToolServer& server) {
  if (server.tool_list) return *server.tool_list;
  ZQV_TRY(std::string description, run_describe(server.prepared));
  ZQV_TRY(std::vector<json::Value> list, build_tool_list(description, server.offered));
  server.tool_list = list;
  return list;
}

Result<CallOutcome> call_tool(ToolServer& server, std::string_view name, const json::Value& arguments) {
  ZQV_TRY(std::vector<json::Value> list, list_tools(server));
  const bool listed = std::any_of(list.begin(), list.end(), [&](const json::Value& entry) {
    return entry.at("name").get_ref<const std::string&>() == name;
  });
  if (!listed) return fail(fmt::format("There is no tool named {}.", name));
  const auto started = Clock::now();
  CallOutcome outcome = run_call(server.prepared, name, json::to_compact(arguments));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  log::line(role_prefix(server.item), fmt::format("{} {} in {} ms", name, outcome.is_error ? "failed" : "ok", ms));
  return outcome;
}

int tool_role_main(const std::string& item, const std::vector<std::string>& keys, bool allow_env_keys) {
  return serve_tool_role(item, keys, allow_env_keys, SandboxLimits{});
}

int serve_tool_role(const std::string& item, const std::vector<std::string>& keys, bool allow_env_keys,
                    const SandboxLimits& limits, const SenderSettings& sender) {
  const char* folder = std::getenv("ZQV_TOOL_DIR");
  const char* approved = std::getenv("ZQV_TOOL_APPROVED");
  if (folder == nullptr || approved == nullptr || !text::is_valid_utf8(approved)) {
    log::line(role_prefix(item), "ZQV_TOOL_DIR and ZQV_TOOL_APPROVED aren't set");
    return 2;
  }
  std::vector<std::string> trusted = keys;
  if (keys.empty() && allow_env_keys) {
    if (const char* env = std::getenv("ZQV_ADDONS_KEYS"); env && text::is_valid_utf8(env))
      trusted = skills::split_comma_list(env);
  }
  const auto started = Clock::now();
  Result<ToolServer> server = load_tool(item, folder, approved, trusted, limits, sender);
  if (!server) {
    log::line(role_prefix(item), "not started: " + server.error().message());
    return 1;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  log::line(role_prefix(item), fmt::format("ready in {} ms", ms));
  ToolHooks hooks(*server);
  return mcp::serve_stdio(mcp::profiles::tools(item), hooks);
}

}  // namespace zqv::tools
