#pragma once
// Asks GL which renderer draws on this machine.

#include <optional>
#include <string>

namespace zqv::shell::gtk {

// GL_RENDERER of a throwaway EGL context on the device WebKit draws with,
// or "Mesa software device" when EGL says so without a context;
// none when EGL has no such context to offer (no driver, no display).
std::optional<std::string> probe_gl_renderer();

}  // namespace zqv::shell::gtk
