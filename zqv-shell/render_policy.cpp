#include "zqv-shell/detail/render_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zqv::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

bool env_flag_set(const char* value) {
  if (!value) return false;
  const std::string v = lower(value);
  return v == "1" || v == "true" || v == "yes" || v == "y";
}

bool names_software_renderer(std::string_view renderer) {
  // Mesa reports e.g. "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe",
  // "Software Rasterizer" (classic swrast); the old DRI name is "swrast".
  // EGL's device query answers "Mesa software device" without a context.
  static constexpr std::array<std::string_view, 5> kSoftware{"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                             "software device"};
  const std::string name = lower(renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

Acceleration acceleration_for(const GlFacts& facts) {
  if (facts.forced_software) return Acceleration::never;
  if (facts.renderer && names_software_renderer(*facts.renderer)) return Acceleration::never;
  return Acceleration::keep;
}

}  // namespace zqv::shell
