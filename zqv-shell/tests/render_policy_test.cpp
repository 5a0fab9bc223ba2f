/*
 * Checks when WebKit's accelerated compositing is turned off and when it is left alone, given
 * whether software rendering is forced and the renderer's name, if there is one. Reading Mesa's
 * boolean spellings from a variable is tested separately.
 */
#include "zqv-shell/detail/render_policy.hpp"

#include <gtest/gtest.h>

namespace zqv::shell {
namespace {

TEST(RenderPolicy, SoftwareRenderersTurnCompositingOffAndGpusKeepIt) {
  struct Case {
    const char* renderer;
    Acceleration expected;
  };
  // "LLVM" in a name is no sign of software rendering: the AMD row contains it and must still keep
  // compositing.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Acceleration::never},
      {"softpipe", Acceleration::never},
      {"Software Rasterizer", Acceleration::never},
      {"Mesa DRI swrast", Acceleration::never},
      {"Mesa software device", Acceleration::never},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Acceleration::keep},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", Acceleration::keep},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", Acceleration::keep},
      {"virgl (Intel(R) Iris(R) Xe Graphics)", Acceleration::keep},
      {"", Acceleration::keep},
  };
  for (const auto& c : cases) EXPECT_EQ(acceleration_for({false, std::string(c.renderer)}), c.expected) << c.renderer;
}

TEST(RenderPolicy, ForcedSoftwareWinsAndNoAnswerLeavesWebKitsChoice) {
  EXPECT_EQ(acceleration_for({true, std::nullopt}), Acceleration::never);
  EXPECT_EQ(acceleration_for({true, "NVIDIA GeForce RTX 3060/PCIe/SSE2"}), Acceleration::never);
  EXPECT_EQ(acceleration_for({false, std::nullopt}), Acceleration::keep);
}

TEST(RenderPolicy, ReadsMesasBooleanSpellings) {
  for (const char* on : {"1", "true", "TRUE", "yes", "Y"}) EXPECT_TRUE(env_flag_set(on)) << on;
  // Whatever isn't an accepted spelling counts as off, "2" and "on" included, and so does a null
  // pointer, which is what getenv gives for an unset variable.
  for (const char* off : {"0", "false", "no", "", "2", "on"}) EXPECT_FALSE(env_flag_set(off)) << off;
  EXPECT_FALSE(env_flag_set(nullptr));
}

}  // namespace
}  // namespace zqv::shell
