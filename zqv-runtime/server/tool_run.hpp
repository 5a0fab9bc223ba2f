#pragma once
// Running llama.cpp's helper programs (llama-server --list-devices,
// llama-fit-params, llama-bench) and nvidia-smi: output collected, input
// closed, a time limit, and the child killed when the wait is dropped.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-runtime/server/device_list.hpp"

namespace zqv::runtime::server {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct ToolOutput {
  proc::ExitStatus status;
  std::string out;  // lossy UTF-8
  std::string err;  // its last 64 KiB, lossy UTF-8
};

// None when `limit` passed (the child is then killed); fails when the
// program can't be started or read.
async::Task<Result<std::optional<ToolOutput>>> run_tool_within(std::filesystem::path program,
                                                               std::vector<std::string> args, EnvPairs env,
                                                               std::chrono::milliseconds limit);

// Fails when the program can't be started or read, and after `limit`.
async::Task<Result<ToolOutput>> run_tool(std::filesystem::path program, std::vector<std::string> args, EnvPairs env,
                                         std::chrono::milliseconds limit);

// The devices a llama-server build can use; its exit status doesn't matter.
async::Task<Result<std::vector<Device>>> list_devices(std::filesystem::path llama_server, EnvPairs env,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// The cards nvidia-smi reports; none when it isn't installed (no NVIDIA
// card, as far as we can tell), fails, exits non-zero or times out.
// The output of a run that must succeed; otherwise an error naming the
// program, its exit status and the last 5 lines of its error output.
async::Task<Result<std::string>> run_tool_output(std::filesystem::path program, std::vector<std::string> args,
                                                 std::chrono::milliseconds limit);

// The last `n` lines of `text` (line ends "\n" or "\r\n"), oldest first; a
// final line feed ends the last line rather than starting an empty one.
std::vector<std::string> last_lines(std::string_view text, std::size_t n);

async::Task<std::vector<GpuRow>> query_gpus(std::chrono::milliseconds limit = std::chrono::seconds(10),
                                            std::string program = "nvidia-smi");

}  // namespace zqv::runtime::server
