#include "zqv-tools/component/instance.hpp"

#include <gtest/gtest.h>

#include "zqv-tools/component/tests/fixtures.hpp"
#include "zqv-tools/component/wasi.hpp"

namespace zqv::tools::component {
namespace {

constexpr std::string_view kTools = "marrowby:tool/tools@0.1.0";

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
  Result<std::unique_ptr<Instance>> instance = instantiate(echo, host);
  ASSERT_TRUE(instance) << instance.error().message();

  std::optional<ExportedFunction> describe = (*instance)->function_type(kTools, "describe");
  ASSERT_TRUE(describe);
  EXPECT_TRUE(describe->params.empty());
  ASSERT_TRUE(describe->result);
  EXPECT_EQ(describe->result->kind, ValueType::Kind::string);

  Result<std::optional<Value>> described = (*instance)->call(kTools, "describe", {});
  ASSERT_TRUE(described) << described.error().message();
  EXPECT_EQ((*described)->text,
            R"([{"name":"echo","description":"Says it back","inputSchema":{"type":"object"}}])");
  EXPECT_GT(host.discarded(), 0u);  // its printf went nowhere

  Result<std::optional<Value>> called =
      (*instance)->call(kTools, "call", {Value::of_string("echo"), Value::of_string(R"({"text":"héllo"})")});
  ASSERT_TRUE(called) << called.error().message();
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
  Result<std::unique_ptr<Instance>> instance = instantiate(compiled(traps), host);
  ASSERT_TRUE(instance) << instance.error().message();
  Result<std::optional<Value>> described = (*instance)->call(kTools, "describe", {});
  ASSERT_FALSE(described);
  EXPECT_EQ(described.error().message(), "unreachable executed");

  const std::string newer = test::component_from_wat(R"((component
    (import "wasi:cli/stdout@0.2.13" (instance (export "get-stdout" (func))))))");
  Result<std::unique_ptr<Instance>> refused = instantiate(compiled(newer), host);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "import `wasi:cli/stdout@0.2.13` isn't offered");
  const std::string http = test::component_from_wat(R"((component
    (import "wasi:http/outgoing-handler@0.2.0" (instance))))");
  EXPECT_EQ(instantiate(compiled(http), host).error().message(),
            "import `wasi:http/outgoing-handler@0.2.0` isn't offered");
}

TEST(ComponentInstance, WasiVersions) {
  WasiHost host;
  EXPECT_TRUE(host.serves("wasi:io/streams", "0.2.0"));
  EXPECT_TRUE(host.serves("wasi:io/streams", "0.2.12"));
  EXPECT_FALSE(host.serves("wasi:io/streams", "0.2.13"));
  EXPECT_FALSE(host.serves("wasi:io/streams", "0.3.0"));
  EXPECT_FALSE(host.serves("wasi:io/streams", "0.2.012"));
  EXPECT_FALSE(host.serves("wasi:io/streams", ""));
  EXPECT_FALSE(host.serves("wasi:http/types", "0.2.0"));
}

}  // namespace
}  // namespace zqv::tools::component
