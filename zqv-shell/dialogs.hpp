#pragma once
// Native dialogs. Each call waits for the user's answer: from a worker thread
// it blocks that thread while the dialog runs on the main thread; on the main
// thread it runs a nested loop, so the app stays responsive either way.
// Several dialogs may be open at once; each answer goes to its own caller.
// When the app ends, open dialogs answer as if cancelled.

#include <optional>
#include <string>
#include <vector>

namespace zqv::shell {

class App;

struct MessageDialogOptions {
  enum class Kind { info, warning, error, question };
  std::string title;
  std::string text;
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;  // absent: the OK button only
  Kind kind = Kind::info;
  std::string parent = "main";  // owner window's label; standalone when absent
};

// True only when the user chose the OK button (not Cancel, Escape or the close control).
bool show_message_dialog(App& app, const MessageDialogOptions& options);

struct FileFilter {
  std::string name;                   // "Images"
  std::vector<std::string> patterns;  // "*.png", "*.jpg"
};

struct FileDialogOptions {
  enum class Mode { open_file, pick_folder, save_file };
  Mode mode = Mode::open_file;
  std::string title;
  std::vector<FileFilter> filters;  // open_file and save_file
  std::string folder;               // starting folder; empty: the toolkit's choice
  std::string file_name;            // save_file: the suggested name
  std::string accept_label;         // empty: "Open", "Select" or "Save"
  std::string parent = "main";
};

// The chosen path (a local file system path), or nothing when cancelled.
std::optional<std::string> show_file_dialog(App& app, const FileDialogOptions& options);

// Where a picture is saved unless the person goes elsewhere: their Pictures
// folder as the desktop names it, else their home folder. A dialog given no
// folder opens where the app was started, which means nothing to them.
std::string pictures_folder();

}  // namespace zqv::shell
