/*
 * Finds out which OpenGL renderer EGL would use, without opening a window. The probe opens a
 * display, asks whether its device is Mesa's software one and, if that isn't confirmed, makes a
 * short-lived context to read the renderer's name. Everything is torn down before it returns. An
 * empty result means that some step was unavailable, not that the machine has no GPU.
 */
#include "zqv-shell/detail/gtk/gl_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace zqv::shell::gtk {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER, without pulling in a GL header

// Matches whole names in a space-separated list. A plain substring search would find
// "EGL_EXT_device" inside "EGL_EXT_device_query"; here the character after the match is '_', so
// the search goes on.
bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  const size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at; at = std::strstr(at + length, name))
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  return false;
}

// The web process draws off-screen on the default render device, which is
// what Mesa's surfaceless platform opens; other drivers get their default.
EGLDisplay open_display() {
  // Without a display this asks for the client's extensions. The answer is null where EGL can't
  // tell, which `has_extension` treats as an empty list.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display) {
      EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (display != EGL_NO_DISPLAY) return display;
    }
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// Mesa names its CPU device by an extension; asking it needs no context, so
// no renderer (and none of llvmpipe's threads) is started for the answer.
std::optional<std::string> software_device_of(EGLDisplay display) {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_EXT_device_query")) return std::nullopt;
  auto query_display = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto query_device = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  // A missing entry point or device leaves the question open, and `renderer_of` goes on to try a
  // context.
  if (!query_display || !query_device || !query_display(display, EGL_DEVICE_EXT, &device) || !device)
    return std::nullopt;
  const char* extensions = query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
  if (!has_extension(extensions, "EGL_MESA_device_software")) return std::nullopt;
  return "Mesa software device";
}

std::optional<std::string> renderer_of(EGLDisplay display) {
  if (auto software = software_device_of(display)) return software;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  // The context below is made without a config and made current without a surface, so both
  // extensions are required.
  if (!has_extension(extensions, "EGL_KHR_surfaceless_context") ||
      !has_extension(extensions, "EGL_KHR_no_config_context") || !eglBindAPI(EGL_OPENGL_ES_API))
    return std::nullopt;
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  std::optional<std::string> renderer;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    using GetString = const unsigned char* (*)(unsigned);
    // The name belongs to the GL implementation, so it is copied while the context is still
    // current.
    if (auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString")))
      if (const unsigned char* name = get_string(kGlRenderer)) renderer = reinterpret_cast<const char*>(name);
    // EGL puts off destroying a context that is current, so it is unbound first.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return renderer;
}

}  // namespace

std::optional<std::string> probe_gl_renderer() {
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return std::nullopt;
  std::optional<std::string> renderer = renderer_of(display);
  // Reached only after a successful initialize. `renderer` is a copy by now and doesn't depend on
  // the display.
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

}  // namespace zqv::shell::gtk
