/*
 * Takes components from bytes to running instances: compile, instantiate against a WasiHost under
 * a Budget, then look up or call an export. The components come from a C fixture, from text
 * written in a test, or from text that small helpers generate around a limit. Tests that build
 * components start with ZQV_NEEDS_JCO, while the version test asks WasiHost directly.
 * Instantiating draws on the Budget it is given, so cases that probe a limit each get a new one.
 */
#include "zqv-tools/component/instance.hpp"

#include <gtest/gtest.h>

#include "zqv-tools/component/tests/fixtures.hpp"
#include "zqv-tools/component/wasi.hpp"

namespace zqv::tools::component {
namespace {

constexpr std::string_view kTools = "marrowby:tool/tools@0.1.0";

// Failure is recorded with EXPECT and returned as null, because gtest's ASSERT macros can't be
// used in a function that returns a value.
std::shared_ptr<const Compiled> compiled(const std::string& bytes) {
  Result<std::shared_ptr<const Compiled>> made = compile_component(bytes);
  EXPECT_TRUE(made) << (made ? "" : made.error().message());
  return made ? *made : nullptr;
}

TEST(ComponentInstance, RunsAToolchainShapedTool) {
  ZQV_NEEDS_JCO();
  auto echo = compiled(test::component_from_c("echo.c"));
  ASSERT_TRUE(echo);
  WasiHost host;
  Budget budget;
  Result<std::unique_ptr<Instance>> instance = instantiate(echo, host, budget);
  ASSERT_TRUE(instance) << instance.error().message();

  std::optional<ExportedFunction> describe = (*instance)->function_type(kTools, "describe");
  ASSERT_TRUE(describe);
  EXPECT_TRUE(describe->params.empty());
  ASSERT_TRUE(describe->result);
  EXPECT_EQ(describe->result->kind, ValueType::Kind::string);

  // The answer has two layers, a Result for whether the call worked and an optional for whether
  // there is a value, and `(*described)->text` goes through both.
  Result<std::optional<Value>> described = (*instance)->call(kTools, "describe", {});
  ASSERT_TRUE(described) << described.error().message();
  EXPECT_EQ((*described)->text, R"([{"name":"echo","description":"Says it back","inputSchema":{"type":"object"}}])");
  EXPECT_GT(host.discarded(), 0u);  // its printf went nowhere

  // The é takes two bytes in UTF-8, so a length counted in characters anywhere on the way in or
  // out would spoil the echoed text.
  Result<std::optional<Value>> called =
      (*instance)->call(kTools, "call", {Value::of_string("echo"), Value::of_string(R"({"text":"héllo"})")});
  ASSERT_TRUE(called) << called.error().message();
  // A result carries its case number in `bits`, 0 for ok, and its payload as the first item.
  EXPECT_EQ((*called)->bits, 0u);
  EXPECT_EQ((*called)->items.at(0).text, R"({"text":"héllo"})");
  EXPECT_FALSE((*instance)->function_type(kTools, "absent"));
}

TEST(ComponentInstance, HandWrittenComponentsAndTheirFaults) {
  ZQV_NEEDS_JCO();
  // A tool whose call traps, and which imports a WASI interface newer than served.
  const std::string traps = test::component_from_wat(R"((component
    (core module $m
      (memory (export "memory") 1)
      (func (export "realloc") (param i32 i32 i32 i32) (result i32) i32.const 64)
      (func (export "describe") (result i32) unreachable))
    (core instance $i (instantiate $m))
    (alias core export $i "memory" (core memory $mem))
    (alias core export $i "realloc" (core func $realloc))
    (alias core export $i "describe" (core func $describe))
    (type $d (func (result string)))
    (func $f (type $d) (canon lift (core func $describe) (memory $mem) (realloc $realloc)))
    (instance $tools (export "describe" (func $f)))
    (export "marrowby:tool/tools@0.1.0" (instance $tools))))");
  WasiHost host;
  Budget budget;
  Result<std::unique_ptr<Instance>> instance = instantiate(compiled(traps), host, budget);
  // Instantiating succeeds because nothing runs the body of "describe" yet; the trap shows up only
  // in the call below.
  ASSERT_TRUE(instance) << instance.error().message();
  Result<std::optional<Value>> described = (*instance)->call(kTools, "describe", {});
  ASSERT_FALSE(described);
  EXPECT_EQ(described.error().message(), "unreachable executed");

  // Patch 13 is one above the newest that WasiHost::serves accepts, so a known interface is
  // refused for its version. The wasi:http import below has an accepted version but an interface
  // this host doesn't list.
  const std::string newer = test::component_from_wat(R"((component
    (import "wasi:cli/stdout@0.2.13" (instance (export "get-stdout" (func))))))");
  Result<std::unique_ptr<Instance>> refused = instantiate(compiled(newer), host, budget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "import `wasi:cli/stdout@0.2.13` isn't offered");
  const std::string http = test::component_from_wat(R"((component
    (import "wasi:http/outgoing-handler@0.2.0" (instance))))");
  EXPECT_EQ(instantiate(compiled(http), host, budget).error().message(),
            "import `wasi:http/outgoing-handler@0.2.0` isn't offered");
}

// A tool whose "describe" answers a u8 in `options` options, one around
// the other, each a type of its own that names the one before: a type
// `options` + 1 deep.
std::string nested_options(std::size_t options) {
  // For 3 options the text defines $t1 as option u8, $t2 as option $t1 and $t3 as option $t2, and
  // "describe" returns $t3.
  std::string types = "(type $t1 (option u8))";
  for (std::size_t i = 2; i <= options; ++i)
    types += "(type $t" + std::to_string(i) + " (option $t" + std::to_string(i - 1) + "))";
  // The core function returns address 0 of a memory that starts zeroed, so the outermost option
  // reads as none and the call can succeed at whatever depth is allowed.
  return test::component_from_wat(R"((component
    (core module $m
      (memory (export "memory") 1)
      (func (export "describe") (result i32) i32.const 0))
    (core instance $i (instantiate $m))
    (alias core export $i "memory" (core memory $mem))
    (alias core export $i "describe" (core func $describe)))" +
                                  types + "(type $d (func (result $t" + std::to_string(options) + R"()))
    (func $f (type $d) (canon lift (core func $describe) (memory $mem)))
    (instance $tools (export "describe" (func $f)))
    (export "marrowby:tool/tools@0.1.0" (instance $tools))))");
}

TEST(ComponentInstance, TypesNestedThroughTheirNamesAreBounded) {
  ZQV_NEEDS_JCO();
  WasiHost host;
  Budget budget;
  // These options and the u8 inside them make a type exactly kMaxTypeDepth deep, the deepest one
  // accepted.
  Result<std::unique_ptr<Instance>> deepest = instantiate(compiled(nested_options(kMaxTypeDepth - 1)), host, budget);
  ASSERT_TRUE(deepest) << deepest.error().message();
  Result<std::optional<Value>> described = (*deepest)->call(kTools, "describe", {});
  ASSERT_TRUE(described) << described.error().message();
  // The first count is one level too deep, the second far beyond the limit; both must end in the
  // same error.
  for (std::size_t options : {kMaxTypeDepth, std::size_t{50'000}}) {
    Budget more;
    Result<std::unique_ptr<Instance>> refused = instantiate(compiled(nested_options(options)), host, more);
    ASSERT_FALSE(refused) << options;
    EXPECT_EQ(refused.error().message(), "its types are nested too deeply");
  }
}

TEST(ComponentInstance, InitialSizesAndCountsAreCharged) {
  ZQV_NEEDS_JCO();
  // The size is in pages of 64 KiB, so with_memory(0, 2) declares two memories that start with no
  // bytes at all.
  const auto with_memory = [](int pages, int memories) {
    std::string module = "(core module $m";
    for (int i = 0; i < memories; ++i) module += " (memory " + std::to_string(pages) + ")";
    return test::component_from_wat("(component " + module + ") (core instance (instantiate $m)))");
  };
  WasiHost host;
  Budget exact;
  EXPECT_TRUE(instantiate(compiled(with_memory(1024, 1)), host, exact));  // 64 MiB exactly
  // 1024 pages of 65,536 bytes are 67,108,864 bytes, which uses up the whole starting allowance
  // and still passes.
  EXPECT_EQ(exact.memory_left, 0u);
  Budget over;
  Result<std::unique_ptr<Instance>> refused = instantiate(compiled(with_memory(1025, 1)), host, over);
  ASSERT_FALSE(refused);
  // One page more is refused by the budget, which marks itself exceeded.
  EXPECT_TRUE(over.exceeded);
  Budget sixteen;
  // Memories of no pages cost nothing, so only their number can matter: 16 are accepted and 17
  // refused, with the budget not marked exceeded.
  EXPECT_TRUE(instantiate(compiled(with_memory(0, 16)), host, sixteen));
  Budget seventeen;
  EXPECT_EQ(instantiate(compiled(with_memory(0, 17)), host, seventeen).error().message(), "too many memories");
  EXPECT_FALSE(seventeen.exceeded);
  // Tables of no elements keep the size limit out of play, leaving 100 as the highest accepted
  // count.
  const auto with_tables = [](int tables) {
    std::string module = "(core module $m";
    for (int i = 0; i < tables; ++i) module += " (table 0 funcref)";
    return test::component_from_wat("(component " + module + ") (core instance (instantiate $m)))");
  };
  Budget hundred_tables;
  EXPECT_TRUE(instantiate(compiled(with_tables(100)), host, hundred_tables));
  Budget too_many_tables;
  EXPECT_EQ(instantiate(compiled(with_tables(101)), host, too_many_tables).error().message(), "too many tables");
  // A single table keeps the count out of play: 100,000 elements are accepted and one more is
  // refused.
  Budget small_table;
  EXPECT_TRUE(instantiate(compiled(test::component_from_wat(
                              "(component (core module $m (table 100000 funcref)) (core instance (instantiate $m)))")),
                          host, small_table));
  Budget large_table;
  EXPECT_EQ(instantiate(compiled(test::component_from_wat(
                            "(component (core module $m (table 100001 funcref)) (core instance (instantiate $m)))")),
                        host, large_table)
                .error()
                .message(),
            "a table is too large");
}

TEST(ComponentInstance, WasiVersions) {
  WasiHost host;
  EXPECT_TRUE(host.serves("wasi:io/streams", "0.2.0"));
  EXPECT_TRUE(host.serves("wasi:io/streams", "0.2.12"));
  EXPECT_FALSE(host.serves("wasi:io/streams", "0.2.13"));
  EXPECT_FALSE(host.serves("wasi:io/streams", "0.3.0"));
  // Refused because the patch has three characters, although its number would be 12.
  EXPECT_FALSE(host.serves("wasi:io/streams", "0.2.012"));
  EXPECT_FALSE(host.serves("wasi:io/streams", ""));
  EXPECT_FALSE(host.serves("wasi:http/types", "0.2.0"));
}

}  // namespace
}  // namespace zqv::tools::component
