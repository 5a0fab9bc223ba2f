#pragma once
// Test components, assembled at test time: hand-written component text through
// the pinned jco, and C fixtures through clang, wasi-libc and jco's WASI
// adapter (the shape of a toolchain's output).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zqv-core/testing/minisign.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::tools::test {

inline bool have_jco() {
  const std::string jco = ZQV_JCO;
  return !jco.empty() && jco.find("NOTFOUND") == std::string::npos;
}

#define ZQV_NEEDS_JCO() \
  if (!::zqv::tools::test::have_jco()) GTEST_SKIP() << "jco isn't installed (scripts/peers)"

inline std::string component_from_wat(const std::string& text) {
  zqv::test::TempDir dir;
  zqv::test::put(dir / "c.wat", text);
  const std::string command =
      std::string(ZQV_JCO) + " parse " + (dir / "c.wat").string() + " -o " + (dir / "c.wasm").string();
  EXPECT_EQ(zqv::test::run_quietly(command), 0) << text;
  return zqv::test::get(dir / "c.wasm");
}

// A fixture of tests/fixtures/ built as a tool component.
inline std::string component_from_c(const std::string& fixture) {
  const std::filesystem::path source = std::filesystem::path(ZQV_TOOL_FIXTURES) / fixture;
  zqv::test::TempDir dir;
  const std::string core = (dir / "core.wasm").string();
  const std::string embedded = (dir / "embedded.wasm").string();
  const std::string out = (dir / "component.wasm").string();
  EXPECT_EQ(zqv::test::run_quietly(std::string(ZQV_CLANG_WASM) + " --target=wasm32-wasi --sysroot=/usr -O2 " +
                                   "-mexec-model=reactor -o " + core + " " + source.string()),
            0);
  EXPECT_EQ(zqv::test::run_quietly(std::string(ZQV_JCO) + " embed " + core + " --wit " + ZQV_TOOL_WIT + " -n tool -o " +
                                   embedded),
            0);
  EXPECT_EQ(zqv::test::run_quietly(std::string(ZQV_JCO) + " new " + embedded + " --wasi-reactor -o " + out), 0);
  return zqv::test::get(out);
}

// A fixture of tests/fixtures/ written against the canonical ABI without
// libc, built as a component of the world `world` (fixtures/wit/WORLD.wit),
// whose WASI and wasi:http definitions come from the pinned jco.
inline std::string bare_component_from_c(const std::string& fixture, const std::string& world) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(ZQV_TOOL_FIXTURES) / fixture;
  zqv::test::TempDir dir;
  const fs::path wit = dir / "wit";
  fs::create_directories(wit / "deps" / "tool");
  fs::copy_file(fs::path(ZQV_TOOL_FIXTURES) / "wit" / (world + ".wit"), wit / "world.wit");
  fs::copy_file(ZQV_TOOL_WIT, wit / "deps" / "tool" / "tool.wit");
  for (const auto& package : fs::directory_iterator(ZQV_WASI_WIT))
    fs::copy(package.path(), wit / "deps" / package.path().filename(), fs::copy_options::recursive);
  const std::string core = (dir / "core.wasm").string();
  const std::string embedded = (dir / "embedded.wasm").string();
  const std::string out = (dir / "component.wasm").string();
  EXPECT_EQ(zqv::test::run_quietly(std::string(ZQV_CLANG_WASM) + " --target=wasm32 -nostdlib -O2 -Wl,--no-entry -o " +
                                   core + " " + source.string()),
            0);
  EXPECT_EQ(zqv::test::run_quietly(std::string(ZQV_JCO) + " embed " + core + " --wit " + wit.string() + " -n " + world +
                                   " -o " + embedded),
            0);
  EXPECT_EQ(zqv::test::run_quietly(std::string(ZQV_JCO) + " new " + embedded + " -o " + out), 0);
  return zqv::test::get(out);
}

}  // namespace zqv::tools::test
