#pragma once
// Shared pieces of the hub's tests against real processes: a throwaway
// folder, the agent settings the launcher reads, and waiting for lines.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-hub/codex_launcher.hpp"
#include "zqv-hub/link.hpp"

namespace zqv::hub::integration {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline fs::path source_dir() {
  if (const char* dir = std::getenv("ZQV_SOURCE_DIR"); dir && *dir) return dir;
  return ZQV_SOURCE_DIR_DEFAULT;
}

inline fs::path fixture(const char* name) { return source_dir() / "scripts" / "fixtures" / name; }

using test::TempDir;

// The runtime manager's part, as a test sets it.
class TestConfig final : public AgentConfigSource {
 public:
  std::uint64_t config_generation() override { return generation; }
  CodexEnv codex_env() override { return env; }

  std::uint64_t generation = 0;
  CodexEnv env;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The agent's config.toml for a test: the model service on the loopback
// `port` as its only provider, nothing that reaches outside, and `more`
// (TOML text) appended.
inline std::string agent_config(const std::string& port, std::string_view more = "") {
  return R"(model = "zqv-precise"
model_provider = "zqv"
check_for_update_on_startup = false

[model_providers.zqv]
name = "Shim"
base_url = "http://127.0.0.1:)" +
         port + R"(/v1"
wire_api = "responses"
requires_openai_auth = false
env_key = "ZQV_LOCAL_API_KEY"
stream_idle_timeout_ms = 900000
request_max_retries = 2
stream_max_retries = 1

[analytics]
enabled = false

[feedback]
enabled = false

[features]
plugins = false
)" + std::string(more);
}

// Polls the condition for up to `limit` of wall time while `io` keeps running.
inline bool eventually(boost::asio::io_context& io, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    io.restart();
    io.poll();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The next message on a client queue that `match` accepts (others are
// skipped); nothing when none came within `limit`.
inline std::optional<ClientMessage> await_message(boost::asio::io_context& io, async::Receiver<ClientMessage>& queue,
                                                  const std::function<bool(const ClientMessage&)>& match,
                                                  std::chrono::milliseconds limit = 60s) {
  const auto until = async::Clock::now() + limit;
  for (;;) {
    auto left = until - async::Clock::now();
    if (left <= async::Clock::duration::zero()) return std::nullopt;
    auto message = async::block_on(io, async::with_timeout(queue.receive(), left));
    if (!message || !*message) return std::nullopt;
    if (match(**message)) return std::move(**message);
  }
}

// A line whose JSON `key` member equals `value` ("method" or "id").
inline std::function<bool(const ClientMessage&)> line_where(std::string key, json::Value value) {
  return [key = std::move(key), value = std::move(value)](const ClientMessage& message) {
    const auto* line = std::get_if<ClientLine>(&message);
    if (!line) return false;
    auto parsed = json::parse(line->text);
    return parsed && parsed->is_object() && parsed->contains(key) && (*parsed)[key] == value;
  };
}

inline bool is_stopped(const ClientMessage& message) { return std::holds_alternative<ClientStopped>(message); }

inline json::Value json_of(const ClientMessage& message) {
  return json::parse(std::get<ClientLine>(message).text).value();
}

}  // namespace zqv::hub::integration
