/*
 * Writes the text to a temporary folder, runs wat2wasm on it and returns the bytes of the binary,
 * with a failing exit status recorded as a test failure that shows the text.
 */
#pragma once
// Test fixtures: WebAssembly text assembled with Debian's wat2wasm at test time.

#include <gtest/gtest.h>

#include <string>

#include "zqv-core/testing/minisign.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::tools::test {

inline std::string assemble_wat(const std::string& text) {
  zqv::test::TempDir dir;
  zqv::test::put(dir / "m.wat", text);
  const std::string command = std::string(ZQV_WAT2WASM)
                                  .append(" --enable-all ")
                                  .append((dir / "m.wat").string())
                                  .append(" -o ")
                                  .append((dir / "m.wasm").string());
  EXPECT_EQ(zqv::test::run_quietly(command), 0) << text;
  return zqv::test::get(dir / "m.wasm");
}

}  // namespace zqv::tools::test
