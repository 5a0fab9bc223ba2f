#pragma once
// A top-level window holding one web view. Windows are made and owned by the
// `App` and found by their label; every member runs on the main thread only.
// A window that was closed is gone: look windows up by label when needed
// (`App::window`) rather than keeping the pointer.

#include <string>
#include <string_view>
#include <vector>

namespace zqv::shell {

struct WindowOptions {
  std::string label;  // unique name: "main", "quick"
  std::string title;
  std::string url;  // one of the app's own pages: app_url("index.html")
  int width = 800;  // inner size in logical pixels
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;  // title bar and frame
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool centered = false;  // centred on the screen when made
  bool visible = true;    // shown when made
};

// What happened to a window; passed to the app's window-event handler.
struct WindowEvent {
  enum class Kind {
    close_requested,  // the user asked to close; call prevent_close() to keep it
    focus_gained,
    focus_lost,     // reported only when the window is still inactive a moment later
    files_dropped,  // files were dropped on the page; `paths` holds them
  };
  Kind kind;
  std::vector<std::string> paths;

  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

class Window {
 public:
  struct Impl;
  explicit Window(Impl* impl) : impl_(impl) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const;

  void show();
  void hide();
  // Raises the window and gives it the keyboard focus (showing it if hidden).
  void focus();
  void unminimize();
  void center();
  bool is_visible() const;
  bool is_active() const;  // holds the keyboard focus
  // Shows another of the app's own pages; any other address is refused.
  void load_url(const std::string& url);
  void set_title(const std::string& title);

  Impl& impl() { return *impl_; }

 private:
  Impl* impl_;
};

}  // namespace zqv::shell
