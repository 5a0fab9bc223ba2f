/*
 * Wraps the two pipes of a spawned child in the hub's interfaces, so the code that talks to a
 * server needs no knowledge of processes.
 */
#include "zqv-hub/detail/child_pipes.hpp"

#include "zqv-core/proc/lines.hpp"
#include "zqv-core/proc/stdin_writer.hpp"

namespace zqv::hub {
namespace {

// Lines longer than this are cut; a cut line is no JSON and gets dropped.
constexpr std::size_t kMaxLine = 64 * 1024 * 1024;

class PipeInput final : public ServerInput {
 public:
  explicit PipeInput(proc::StdinWriter writer) : writer_(std::move(writer)) {}
  bool write(std::string bytes) override { return writer_.send(std::move(bytes)); }

 private:
  proc::StdinWriter writer_;
};

class PipeOutput final : public ServerOutput {
 public:
  explicit PipeOutput(proc::Pipe pipe)
      : reader_(std::move(pipe), proc::LineLimits{.max_line = kMaxLine, .long_lines = proc::LongLines::Cut}, 8192) {}
  async::Task<Result<std::optional<std::string>>> next_line() override { return reader_.next(); }

 private:
  proc::LineReader reader_;
};

}  // namespace

// The child stays with the caller, who still has to wait for it or stop it. Each pipe is moved out
// of it, and if the output is missing, the input already taken is closed as the local goes away.
Result<ChildPipes> take_child_pipes(proc::Child& child) {
  std::optional<proc::StdinWriter> input = child.take_stdin();
  if (!input) return fail("no stdin");
  std::optional<proc::Pipe> output = child.take_stdout();
  if (!output) return fail("no stdout");
  return ChildPipes{std::make_unique<PipeInput>(std::move(*input)), std::make_unique<PipeOutput>(std::move(*output))};
}

}  // namespace zqv::hub
