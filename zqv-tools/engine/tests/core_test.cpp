/*
 * Assembles small modules from text, compiles them and runs them in a store, checking results,
 * traps and refusals. The two helpers record a fault as a test failure and hand the plain value to
 * the test, which then looks up exports by name and calls them. Externs and instance ids are used
 * only with the store that gave them, so each test makes its own.
 */
#include "zqv-tools/engine/core.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "zqv-tools/engine/tests/wat.hpp"

namespace zqv::tools::core {
namespace {

using test::assemble_wat;

Module compiled(const std::string& wat) {
  Outcome<Module> module = compile_module(assemble_wat(wat));
  // ADD_FAILURE records the message but doesn't return: on a fault the std::get below throws
  // std::bad_variant_access, which ends the test there.
  if (auto* fault = std::get_if<Fault>(&module)) ADD_FAILURE() << fault->message;
  return std::get<Module>(std::move(module));
}

InstanceId instantiated(Store& store, const Module& module, const std::vector<Extern>& imports = {}) {
  Outcome<InstanceId> instance = store.instantiate(module, imports);
  if (auto* fault = std::get_if<Fault>(&instance)) ADD_FAILURE() << fault->message;
  return std::get<InstanceId>(instance);
}

TEST(CoreEngine, CallsAnExportWithHostImportsAndMemory) {
  const Module module = compiled(R"((module
    (import "host" "shout" (func $shout (param i32 i32) (result i32)))
    (memory (export "memory") 1)
    (data (i32.const 16) "hello")
    (func (export "run") (param i32) (result i32)
      (i32.add (call $shout (i32.const 16) (i32.const 5)) (local.get 0)))))");
  ASSERT_EQ(module.imports().size(), 1u);
  EXPECT_EQ(module.imports()[0].module, "host");
  EXPECT_EQ(module.imports()[0].name, "shout");
  EXPECT_EQ(module.imports()[0].func, (FuncType{{ValType::i32, ValType::i32}, {ValType::i32}}));

  Store store;
  // Declared before the host function, which captures it by reference: the memory exists only once
  // the module is instantiated, and instantiating needs the function first. It must be filled
  // before `run` is called, since the function dereferences it.
  std::optional<Extern> memory;
  std::string heard;
  const Extern shout = store.add_host_function(
      {{ValType::i32, ValType::i32}, {ValType::i32}},
      [&](Store& s, const std::vector<Val>& args, std::vector<Val>& results) -> std::optional<std::string> {
        // Asked for on every call and not kept, because a growth of the memory may move its bytes.
        std::optional<MemoryView> view = s.memory(*memory);
        heard.assign(reinterpret_cast<const char*>(view->data) + args[0].i32(), args[1].i32());
        results[0] = Val::of_i32(100);
        return std::nullopt;
      });
  const InstanceId instance = instantiated(store, module, {shout});
  memory = store.find_export(instance, "memory");
  ASSERT_TRUE(memory);
  const std::optional<Extern> run = store.find_export(instance, "run");
  ASSERT_TRUE(run);
  EXPECT_EQ(store.func_type(*run), (FuncType{{ValType::i32}, {ValType::i32}}));
  Outcome<std::vector<Val>> result = store.call(*run, {Val::of_i32(7)});
  ASSERT_TRUE(std::holds_alternative<std::vector<Val>>(result)) << std::get<Fault>(result).message;
  // The host function gives 100 and the module adds its own argument: 100 + 7 = 107.
  EXPECT_EQ(std::get<std::vector<Val>>(result).at(0).i32(), 107u);
  EXPECT_EQ(heard, "hello");
  EXPECT_FALSE(store.find_export(instance, "missing"));
}

TEST(CoreEngine, TrapsAndRefusals) {
  // The memory has one page of 65536 bytes, so the load at 70000 lies past its end and traps.
  const Module module = compiled(R"((module
    (import "host" "fail" (func $fail))
    (func (export "unreachable") unreachable)
    (func (export "host_trap") call $fail)
    (func (export "out_of_bounds") (result i32) (i32.load (i32.const 70000)))
    (memory 1)))");
  Store store;
  const Extern fail = store.add_host_function({}, [](Store&, const std::vector<Val>&, std::vector<Val>&) {
    return std::optional<std::string>("host says no");
  });
  const InstanceId instance = instantiated(store, module, {fail});
  // All the calls go to one instance, so this also checks that a trap leaves the store able to run
  // the next call.
  for (const char* name : {"unreachable", "host_trap", "out_of_bounds"}) {
    Outcome<std::vector<Val>> result = store.call(*store.find_export(instance, name), {});
    ASSERT_TRUE(std::holds_alternative<Fault>(result)) << name;
    EXPECT_TRUE(std::get<Fault>(result).trap) << name;
  }
  EXPECT_EQ(std::get<Fault>(store.call(*store.find_export(instance, "host_trap"), {})).message, "host says no");
  // Wrong arguments are refused before anything runs.
  EXPECT_FALSE(std::get<Fault>(store.call(*store.find_export(instance, "unreachable"), {Val::of_i32(1)})).trap);
}

TEST(CoreEngine, RefusesBadModulesAndTrappingStarts) {
  // The length is passed because the literal holds zero bytes: without it the string would end at
  // the first one and be empty.
  Outcome<Module> garbage = compile_module(std::string("\0asm\x01\0\0\0\x01\x05", 10));
  ASSERT_TRUE(std::holds_alternative<Fault>(garbage));
  EXPECT_FALSE(std::get<Fault>(garbage).message.empty());
  EXPECT_TRUE(std::holds_alternative<Fault>(compile_module("not wasm")));

  // Instantiating runs the start function, so its trap comes back from instantiate itself and no
  // instance is given.
  const Module traps = compiled(R"((module (func $start unreachable) (start $start)))");
  Store store;
  Outcome<InstanceId> instance = store.instantiate(traps, {});
  ASSERT_TRUE(std::holds_alternative<Fault>(instance));
  EXPECT_TRUE(std::get<Fault>(instance).trap);
  // Imports must match in number.
  const Module needs = compiled(R"((module (import "a" "b" (func))))");
  EXPECT_TRUE(std::holds_alternative<Fault>(store.instantiate(needs, {})));
}

TEST(CoreEngine, EachInstanceStartsFromTheModulesInitialState) {
  const Module counter = compiled(R"((module
    (global $count (mut i32) (i32.const 0))
    (func (export "next") (result i32)
      (global.set $count (i32.add (global.get $count) (i32.const 1)))
      (global.get $count))))");
  // Both runs share one compiled module but have their own store. If the global's value were kept
  // in the module, the second run would count 3 and 4.
  for (int run = 0; run < 2; ++run) {
    Store store;
    const InstanceId instance = instantiated(store, counter);
    const Extern next = *store.find_export(instance, "next");
    EXPECT_EQ(std::get<std::vector<Val>>(store.call(next, {})).at(0).i32(), 1u);
    EXPECT_EQ(std::get<std::vector<Val>>(store.call(next, {})).at(0).i32(), 2u);
  }
}

}  // namespace
}  // namespace zqv::tools::core
