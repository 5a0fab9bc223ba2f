#pragma once
// Forwards to the shared test helpers under their earlier names, for tests
// not yet moved to "zqv-core/testing/temp_dir.hpp" (zqv::test).

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::fs::test {

using zqv::test::get;
using zqv::test::put;
using zqv::test::TempDir;

}  // namespace zqv::fs::test
