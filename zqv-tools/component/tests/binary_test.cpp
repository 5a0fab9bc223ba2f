/*
 * Parses component binaries and checks the definitions found or the exact reason for a refusal.
 * Valid input is assembled at test time from text or C, while broken input is written as bytes by
 * hand or cut from a valid component. Tests that assemble something need jco and are skipped
 * without it.
 */
#include "zqv-tools/component/binary.hpp"

#include <gtest/gtest.h>

#include "zqv-tools/component/tests/fixtures.hpp"

namespace zqv::tools::component {
namespace {

// Definitions of all sorts share one list in the component, so counting a sort means testing what
// each entry holds.
template <class T>
std::size_t count_of(const Component& component) {
  std::size_t n = 0;
  for (const Definition& d : component.definitions) n += std::holds_alternative<T>(d) ? 1 : 0;
  return n;
}

// Returns the first match, or null. The pointer leads into `component`, which has to outlive it.
const Export* find_export(const Component& component, std::string_view name) {
  for (const Definition& d : component.definitions) {
    if (auto* e = std::get_if<Export>(&d); e && e->name == name) return e;
  }
  return nullptr;
}

// Gives "(parsed)" on success, so one string comparison covers both outcomes.
std::string error_of(std::string_view bytes) {
  Result<Component> parsed = parse_component(bytes);
  return parsed ? "(parsed)" : parsed.error().message();
}

// Holds one core module, one core instance, one import and one lift; the test that reads it counts
// on those numbers, and the limit tests on there being more than three definitions.
const char* kSmall = R"((component
  (type $pair (record (field "a" u32) (field "b" string)))
  (type $choice (variant (case "x" u8) (case "y")))
  (type $f (func (param "p" $pair) (param "q" (list u8)) (result (result string (error $choice)))))
  (import "host:x/y@1.0.0" (instance $i
    (export "res" (type (sub resource)))
    (export "get" (func (result u64)))))
  (core module $m
    (memory (export "memory") 1)
    (func (export "realloc") (param i32 i32 i32 i32) (result i32) i32.const 0)
    (func (export "run") (param i32 i32 i32 i32) (result i32) i32.const 0))
  (core instance $ci (instantiate $m))
  (alias core export $ci "memory" (core memory $mem))
  (alias core export $ci "realloc" (core func $realloc))
  (alias core export $ci "run" (core func $run))
  (func $lifted (type $f) (canon lift (core func $run) (memory $mem) (realloc $realloc) string-encoding=utf16))
  (export "run" (func $lifted))
))";

TEST(ComponentBinary, ReadsAHandWrittenComponent) {
  // Expands to a skip that returns from the test, so it has to come before anything that runs jco.
  ZQV_NEEDS_JCO();
  Result<Component> parsed = parse_component(test::component_from_wat(kSmall));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(count_of<CoreModule>(*parsed), 1u);
  EXPECT_EQ(count_of<CoreInstance>(*parsed), 1u);
  EXPECT_EQ(count_of<Import>(*parsed), 1u);
  EXPECT_EQ(count_of<Canon>(*parsed), 1u);
  const Export* run = find_export(*parsed, "run");
  // Stops the test here, because the next line reads through the pointer.
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->item.sort, Sort::func);
  // The checks inside run only for definitions that are found; the counts above make sure there is
  // one of each.
  for (const Definition& d : parsed->definitions) {
    if (auto* canon = std::get_if<Canon>(&d)) {
      EXPECT_EQ(canon->kind, Canon::Kind::lift);
      EXPECT_EQ(canon->options.encoding, StringEncoding::utf16);
      EXPECT_TRUE(canon->options.memory && canon->options.realloc);
      // The text names a memory and a realloc but no post-return, so that option must stay unset.
      EXPECT_FALSE(canon->options.post_return);
    }
    if (auto* import = std::get_if<Import>(&d)) {
      EXPECT_EQ(import->name, "host:x/y@1.0.0");
      EXPECT_EQ(import->desc.kind, ExternDesc::Kind::instance);
    }
  }
}

TEST(ComponentBinary, ReadsAToolchainShapedComponent) {
  ZQV_NEEDS_JCO();
  Result<Component> parsed = parse_component(test::component_from_c("echo.c"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Lower bounds, because the toolchain decides how many modules and imports it really emits.
  EXPECT_GE(count_of<CoreModule>(*parsed), 3u);  // the program, the adapter, the shims
  EXPECT_GE(count_of<Import>(*parsed), 10u);
  const Export* tools = find_export(*parsed, "marrowby:tool/tools@0.1.0");
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->item.sort, Sort::instance);
  // The exports come out of a nested component that only retypes them.
  EXPECT_EQ(count_of<NestedComponent>(*parsed), 1u);
}

TEST(ComponentBinary, RefusesWhatItDoesntRun) {
  ZQV_NEEDS_JCO();
  // The inner component holds a core module of its own, unlike the nested one in the test above,
  // which is accepted.
  EXPECT_EQ(error_of(test::component_from_wat("(component (component $inner (core module $m)))")),
            "nested components aren't supported");
  EXPECT_EQ(error_of(test::component_from_wat("(module)")), "this is a core module, not a component");
  EXPECT_EQ(error_of("not wasm at all"), "it isn't WebAssembly");
  // The explicit length of 8 keeps the zero bytes, at the first of which a plain literal would
  // end. Only the version byte differs from the header below: 0x0e is refused, 0x0d is read.
  EXPECT_EQ(error_of(std::string("\0asm\x0e\0\x01\0", 8)), "this component encoding isn't supported");
  const std::string header("\0asm\x0d\0\x01\0", 8);
  // A header with no sections is a complete, empty component, so the errors that follow come from
  // the bytes appended to it.
  EXPECT_EQ(error_of(header), "(parsed)");
  EXPECT_EQ(error_of(header + std::string("\x0d\x00", 2)), "it has an unknown section 13");
  // An import section that claims four billion imports in two bytes.
  EXPECT_EQ(error_of(header + std::string("\x0a\x05\xff\xff\xff\xff\x0f", 7)), "a count is larger than what follows");
  // The section claims 5 bytes, but only 3 follow.
  EXPECT_EQ(error_of(header + std::string("\x0a\x05\x01\x00\x01", 5)), "it ends too early");
}

TEST(ComponentBinary, EveryCutOfARealComponentIsRefusedCleanly) {
  ZQV_NEEDS_JCO();
  const std::string bytes = test::component_from_wat(kSmall);
  // Starts from no bytes at all and stops one short of the whole, so each cut lacks at least the
  // last byte.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    Result<Component> parsed = parse_component(std::string_view(bytes).substr(0, size));
    // A cut may land just after a whole section; then it reads as a shorter component.
    if (parsed) continue;
    // A refusal has to carry a reason, whichever it is, since that depends on where the cut falls.
    EXPECT_FALSE(parsed.error().message().empty());
  }
}

TEST(ComponentBinary, Limits) {
  ZQV_NEEDS_JCO();
  const std::string bytes = test::component_from_wat(kSmall);
  EXPECT_EQ(parse_component(bytes, ParseLimits{.max_definitions = 3}).error().message(), "it defines too many things");
  // A limit of 0 makes the very first core module one too many.
  EXPECT_EQ(parse_component(bytes, ParseLimits{.max_modules = 0}).error().message(), "it holds too many core modules");
  // Four instance types, one inside the other, are three steps below the outermost, so a depth of
  // 3 is just enough and 2 isn't.
  const std::string deep =
      test::component_from_wat("(component (type (instance (type (instance (type (instance (type (instance)))))))))");
  EXPECT_TRUE(parse_component(deep, ParseLimits{.max_depth = 3}));
  EXPECT_EQ(parse_component(deep, ParseLimits{.max_depth = 2}).error().message(), "its types are nested too deeply");
}

}  // namespace
}  // namespace zqv::tools::component
