#pragma once
// Whether the web views composite on the GPU. On a software GL renderer
// (Mesa's llvmpipe, softpipe or swrast: a machine without a usable GPU, a VM,
// Xvfb) WebKit's GPU compositing is the slowest way to draw: each frame is
// rasterised by the CPU through the GL pipeline, and a page drawing a fast
// stream falls behind by hundreds of milliseconds. There the views draw
// without compositing; a real GPU keeps it.

#include <optional>
#include <string>
#include <string_view>

namespace zqv::shell {

enum class Acceleration { keep, never };

// True for Mesa's spelling of a true boolean ("1", "true", "yes", "y", any
// case); LIBGL_ALWAYS_SOFTWARE forces software rendering when it is one.
bool env_flag_set(const char* value);

// True when a GL_RENDERER string names a renderer that runs on the CPU.
bool names_software_renderer(std::string_view renderer);

struct GlFacts {
  bool forced_software = false;         // LIBGL_ALWAYS_SOFTWARE is set
  std::optional<std::string> renderer;  // GL_RENDERER; none when GL couldn't be asked
};

// Without an answer from GL, WebKit's own choice stands.
Acceleration acceleration_for(const GlFacts& facts);

}  // namespace zqv::shell
