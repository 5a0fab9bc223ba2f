/*
 * Runs real WebAssembly components through the tool host, from preparation to the answer of a
 * call. Components are built from text or C sources by the fixtures, prepare_tool accepts or
 * refuses them, and run_describe and run_call then run the prepared tool as often as a test likes.
 * The tests check that each run starts afresh, that time, memory, table and answer limits hold,
 * and that a failed run leaves the prepared tool usable. A failed call is an outcome with is_error
 * set, while a failed describe is an error Result.
 */
#include "zqv-tools/detail/host.hpp"

#include <gtest/gtest.h>

#include "zqv-tools/component/tests/fixtures.hpp"

namespace zqv::tools {
namespace {

using test::component_from_c;
using test::component_from_wat;

// Only the item is set. The component's size and digest stay empty, so these tests rely on
// prepare_tool not comparing them with the bytes.
ToolManifest manifest() {
  ToolManifest m;
  m.tool.item = "echo-tool";
  return m;
}

// Gives a placeholder text when preparation succeeds, so an unexpected success shows up as a plain
// mismatch and no error is read from a good Result.
std::string prepare_error(const std::string& bytes) {
  Result<PreparedTool> tool = prepare_tool(manifest(), bytes, {});
  return tool ? "(prepared)" : tool.error().message();
}

// A hand-written tool: `describe` gives the text at offset 100; `call` runs the body given.
std::string wat_tool(const std::string& call_body, const std::string& extra = "") {
  // `call_body` becomes the body of `call`, and `extra` adds module-level items such as a memory,
  // table or start function. `realloc` returns 4096 for every request, so the arguments overwrite
  // the name, and a body may rely only on the arguments, in locals 2 and 3. A body returns the
  // address of its result, usually 32: a tag byte there (0 ok, 1 error), the text's address at 36
  // and its length at 40.
  return component_from_wat(R"((component
    (core module $m
      (memory (export "memory") 1)
      (data (i32.const 100) "[{\"name\":\"t\",\"description\":\"\",\"inputSchema\":{\"type\":\"object\"}}]")
      (global $count (mut i32) (i32.const 0))
      (func (export "realloc") (param i32 i32 i32 i32) (result i32) i32.const 4096)
      (func (export "describe") (result i32)
        (i32.store (i32.const 16) (i32.const 100))
        (i32.store (i32.const 20) (i32.const 64))
        (i32.const 16))
      (func (export "call") (param i32 i32 i32 i32) (result i32)
        )" + call_body + R"()
      )" + extra + R"()
    (core instance $i (instantiate $m))
    (alias core export $i "memory" (core memory $mem))
    (alias core export $i "realloc" (core func $realloc))
    (alias core export $i "describe" (core func $describe))
    (alias core export $i "call" (core func $call))
    (type $d (func (result string)))
    (type $r (result string (error string)))
    (type $c (func (param "name" string) (param "arguments" string) (result $r)))
    (func $df (type $d) (canon lift (core func $describe) (memory $mem) (realloc $realloc)))
    (func $cf (type $c) (canon lift (core func $call) (memory $mem) (realloc $realloc)))
    (instance $tools (export "describe" (func $df)) (export "call" (func $cf)))
    (export "marrowby:tool/tools@0.1.0" (instance $tools))))");
}

// The call answers ok with its own arguments text.
const char* kEcho = R"(
        (i32.store8 (i32.const 32) (i32.const 0))
        (i32.store (i32.const 36) (local.get 2))
        (i32.store (i32.const 40) (local.get 3))
        (i32.const 32))";

// The cases go from the outside in: bytes that are no component, an import that isn't offered, no
// tools instance, and an instance without `call`. Each one passes the checks that refuse the cases
// before it.
TEST(ToolHost, PreparationRefusals) {
  ZQV_NEEDS_JCO();
  EXPECT_EQ(prepare_error(component_from_wat("(module)")),
            "it isn't a component this app runs: this is a core module, not a component");
  EXPECT_EQ(prepare_error(component_from_wat(R"((component
    (import "wasi:http/outgoing-handler@0.2.0" (instance (export "handle" (func))))))")),
            "it asks for more than a tool is given: import `wasi:http/outgoing-handler@0.2.0` isn't offered");
  // An empty component is valid and imports nothing, so it fails only for lack of the exported
  // instance.
  EXPECT_EQ(prepare_error(component_from_wat("(component)")),
            "it isn't a Marrowby tool: no exported instance named `marrowby:tool/tools@0.1.0`");
  EXPECT_EQ(prepare_error(component_from_wat(R"((component
    (core module $m (func (export "d") (result i32) i32.const 0) (memory (export "memory") 1))
    (core instance $i (instantiate $m))
    (alias core export $i "d" (core func $d))
    (alias core export $i "memory" (core memory $mem))
    (type $t (func (result string)))
    (func $f (type $t) (canon lift (core func $d) (memory $mem)))
    (instance $tools (export "describe" (func $f)))
    (export "marrowby:tool/tools@0.1.0" (instance $tools))))")),
            "it isn't a Marrowby tool: instance export `marrowby:tool/tools@0.1.0` does not have export `call`");
}

TEST(ToolHost, RunsEachCallInAFreshSandbox) {
  ZQV_NEEDS_JCO();
  Result<PreparedTool> tool = prepare_tool(manifest(), component_from_c("echo.c"), {});
  ASSERT_TRUE(tool) << tool.error().message();
  Result<std::string> described = run_describe(*tool);
  ASSERT_TRUE(described) << described.error().message();
  EXPECT_EQ(*described, R"([{"name":"echo","description":"Says it back","inputSchema":{"type":"object"}}])");
  EXPECT_EQ(run_call(*tool, "echo", R"({"a":1})"), (CallOutcome{R"({"a":1})", false}));

  // A global counter starts from nothing on every call.
  Result<PreparedTool> counter = prepare_tool(manifest(), wat_tool(R"(
        (global.set $count (i32.add (global.get $count) (i32.const 1)))
        (i32.store8 (i32.const 32) (i32.const 1))
        (i32.store8 (i32.const 200) (i32.add (i32.const 48) (global.get $count)))
        (i32.store (i32.const 36) (i32.const 200))
        (i32.store (i32.const 40) (i32.const 1))
        (i32.const 32))"),
                                              {});
  ASSERT_TRUE(counter) << counter.error().message();
  // The counter becomes 1 and 48 + 1 is the character "1". If the second run reused the first
  // one's instance, it would answer "2". The error flag comes from the tag byte 1 in the body, not
  // from a failure.
  EXPECT_EQ(run_call(*counter, "t", "{}"), (CallOutcome{"1", true}));
  EXPECT_EQ(run_call(*counter, "t", "{}"), (CallOutcome{"1", true}));
}

TEST(ToolHost, RunsThatGoWrong) {
  ZQV_NEEDS_JCO();
  SandboxLimits limits;
  // A short limit keeps the endless loops below from holding up the test for the default 30
  // seconds.
  limits.time_seconds = 1;
  // The branch jumps back to its own loop for ever, so only the time limit can end this call.
  Result<PreparedTool> loops = prepare_tool(manifest(), wat_tool("(loop $l (br $l)) (i32.const 0)"), limits);
  ASSERT_TRUE(loops) << loops.error().message();
  EXPECT_EQ(run_call(*loops, "t", "{}"), (CallOutcome{"The tool took longer than 1 second and was stopped.", true}));
  // Its describe still works: the next run is a new instance.
  EXPECT_TRUE(run_describe(*loops));

  Result<PreparedTool> traps = prepare_tool(manifest(), wat_tool("unreachable"), limits);
  ASSERT_TRUE(traps);
  // A trap gives the general sentence and no detail of what went wrong inside the tool.
  EXPECT_EQ(run_call(*traps, "t", "{}"), (CallOutcome{"The tool stopped unexpectedly.", true}));
  EXPECT_TRUE(run_describe(*traps));

  // A start function runs while the module is instantiated. Preparation succeeds, so it doesn't
  // instantiate the tool, and the time limit is seen to cover instantiation as well as the call
  // itself.
  Result<PreparedTool> start_loops =
      prepare_tool(manifest(), wat_tool(kEcho, "(func $s (loop $l (br $l))) (start $s)"), limits);
  ASSERT_TRUE(start_loops);
  EXPECT_EQ(run_describe(*start_loops).error().message(), "The tool took longer than 1 second and was stopped.");

  // Memories whose initial sizes pass 64 MiB together. Filling 64 MiB can
  // take the interpreter more than a second on a loaded machine, so these
  // runs get the usual time limit.
  limits.time_seconds = SandboxLimits{}.time_seconds;
  // The second memory has 1024 pages of 64 KiB, which is 64 MiB by itself, and the first memory's
  // single page takes the sum over the limit. Preparation still succeeds; the refusal comes with
  // the run.
  Result<PreparedTool> big = prepare_tool(manifest(), wat_tool(kEcho, "(memory 1024)"), limits);
  ASSERT_TRUE(big) << big.error().message();
  EXPECT_EQ(run_call(*big, "t", "{}"),
            (CallOutcome{"The tool needed more than 64 MB of memory and was stopped.", true}));

  // Growing to 64 MiB works; one page more fails, and the tool then traps.
  const std::string grow_to = R"(
        (if (i32.eq (memory.grow (i32.const 1023)) (i32.const -1)) (then unreachable))
        (if (i32.ne (memory.grow (i32.const 1)) (i32.const -1)) (then unreachable))
        (i32.store8 (i32.const 32) (i32.const 1))
        (i32.store (i32.const 40) (i32.const 0))
        (i32.const 32))";
  // One page at the start and 1023 more make 1024 pages, exactly 64 MiB. The body traps if the
  // first grow fails or the second succeeds, so the tool's own empty error is the sign of success.
  // A refused grow alone doesn't count as a memory stop, since the tool ended normally.
  Result<PreparedTool> grower = prepare_tool(manifest(), wat_tool(grow_to), limits);
  ASSERT_TRUE(grower);
  EXPECT_EQ(run_call(*grower, "t", "{}"), (CallOutcome{"", true}));  // its own error: both grows behaved
  // The next run has the whole 64 MiB again.
  EXPECT_EQ(run_call(*grower, "t", "{}"), (CallOutcome{"", true}));
  Result<PreparedTool> greedy = prepare_tool(
      manifest(), wat_tool("(drop (memory.grow (i32.const 1023))) (drop (memory.grow (i32.const 1))) unreachable"),
      limits);
  ASSERT_TRUE(greedy);
  // The growth is the same as before, but this tool traps after the refused grow. The trap is then
  // put down to memory, where the bare `unreachable` above gave the general sentence.
  EXPECT_EQ(run_call(*greedy, "t", "{}"),
            (CallOutcome{"The tool needed more than 64 MB of memory and was stopped.", true}));

  // An answer over the limit is cut.
  Result<PreparedTool> echo = prepare_tool(manifest(), wat_tool(kEcho), limits);
  ASSERT_TRUE(echo);
  // No note was added to this answer, so the size in the message is that of the echoed text alone.
  // Being cut doesn't turn an answer into an error.
  const CallOutcome long_answer = run_call(*echo, "t", std::string(30000, 'x'));
  EXPECT_FALSE(long_answer.is_error);
  EXPECT_EQ(long_answer.text.size(), 20000u);
  EXPECT_TRUE(long_answer.text.ends_with("it was 30000 bytes, and a tool may answer with 20000.]"));
}

TEST(ToolHost, TablesGrowUpTo100000Elements) {
  ZQV_NEEDS_JCO();
  // Growing to 100,000 elements works; one more fails, and the tool then
  // answers its own empty error. Without the cap the second grow succeeds
  // and the tool traps.
  const std::string grow_to = R"(
        (if (i32.eq (table.grow $t (ref.null func) (i32.const 99990)) (i32.const -1)) (then unreachable))
        (if (i32.ne (table.grow $t (ref.null func) (i32.const 1)) (i32.const -1)) (then unreachable))
        (i32.store8 (i32.const 32) (i32.const 1))
        (i32.store (i32.const 40) (i32.const 0))
        (i32.const 32))";
  // The table starts with 10 elements, and 99990 more make 100000. The second table declares a
  // maximum of 200000, which shows that a tool's own higher maximum doesn't lift the cap.
  for (const char* table : {"(table $t 10 funcref)", "(table $t 10 200000 funcref)"}) {
    Result<PreparedTool> grower = prepare_tool(manifest(), wat_tool(grow_to, table), {});
    ASSERT_TRUE(grower) << grower.error().message();
    EXPECT_EQ(run_call(*grower, "t", "{}"), (CallOutcome{"", true})) << table;
  }
}

// Preparation looks for an export named `call` but leaves its type alone. This one takes a single
// string and returns a plain string instead of a result, so the mismatch shows only in run_call,
// as an unexpected stop.
TEST(ToolHost, ACallOfTheWrongTypeLoadsButNeverRuns) {
  ZQV_NEEDS_JCO();
  const std::string one_string = component_from_wat(R"((component
    (core module $m
      (memory (export "memory") 1)
      (func (export "f") (param i32 i32) (result i32) i32.const 0)
      (func (export "d") (result i32) i32.const 0))
    (core instance $i (instantiate $m))
    (alias core export $i "memory" (core memory $mem))
    (alias core export $i "f" (core func $f))
    (alias core export $i "d" (core func $d))
    (type $d (func (result string)))
    (type $c (func (param "name" string) (result string)))
    (func $df (type $d) (canon lift (core func $d) (memory $mem)))
    (func $cf (type $c) (canon lift (core func $f) (memory $mem)))
    (instance $tools (export "describe" (func $df)) (export "call" (func $cf)))
    (export "marrowby:tool/tools@0.1.0" (instance $tools))))");
  Result<PreparedTool> tool = prepare_tool(manifest(), one_string, {});
  ASSERT_TRUE(tool) << tool.error().message();
  EXPECT_EQ(run_call(*tool, "x", "{}"), (CallOutcome{"The tool stopped unexpectedly.", true}));
}

// A tool may import sockets; every socket it asks for is refused.
TEST(ToolHost, SocketsAreLinkedSwitchedOff) {
  ZQV_NEEDS_JCO();
  Result<PreparedTool> tool =
      prepare_tool(manifest(), test::bare_component_from_c("socket_caller.c", "socket-tool"), {});
  ASSERT_TRUE(tool) << tool.error().message();
  // Unlike the handler import in PreparationRefusals, the socket imports get through preparation.
  // The tool sees each refusal as an ordinary error code, reports all three in its text and ends
  // normally, so is_error is false.
  EXPECT_EQ(run_call(*tool, "connect", "{}"),
            (CallOutcome{"tcp access-denied, udp access-denied, lookup access-denied", false}));
}

TEST(ToolHost, WaitsOnClocksAndStreams) {
  ZQV_NEEDS_JCO();
  const std::string waiter = test::bare_component_from_c("waiter.c", "waiter");
  // A tool with granted addresses waits in the loop that also drives its requests.
  ToolManifest granted = manifest();
  // Nothing has to listen at this address: the grant alone selects the other loop.
  granted.tool.allow.http = {"http://127.0.0.1:1"};
  // Both manifests use the same component, so the two ways of waiting must give the same results.
  for (const ToolManifest& m : {manifest(), granted}) {
    Result<PreparedTool> tool = prepare_tool(m, waiter, {});
    ASSERT_TRUE(tool) << tool.error().message();
    const CallOutcome slept = run_call(*tool, "sleep", "{}");
    // Has to come before std::stoi, which throws when the text is a sentence about a failure
    // instead of a number.
    ASSERT_FALSE(slept.is_error) << slept.text;
    // Only a lower bound is checked, so a slow machine can't fail the test by sleeping longer.
    EXPECT_GE(std::stoi(slept.text), 150);
    // Standard input is at its end at once, so it is ready before the timer.
    EXPECT_EQ(run_call(*tool, "poll", "{}"), (CallOutcome{"1", false}));
    EXPECT_EQ(run_call(*tool, "read", "{}"), (CallOutcome{"closed", false}));
  }
}

}  // namespace
}  // namespace zqv::tools
