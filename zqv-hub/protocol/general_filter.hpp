#pragma once
// The filter every line from the front end passes before it reaches the
// app-server ("general mode"): a fixed list of requests, or replies to the
// app-server's own requests. For the requests that open threads or start and
// steer turns only listed params may be set, and whatever widens what the
// agent may do (sandbox, approvals, working folder, configuration, message
// content) is held to what the app itself offers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"

namespace zqv::hub {

// The folders a line may name as "cwd". Compared as exact text.
struct AllowedFolders {
  std::string workspace;           // the app's own workspace folder
  std::vector<std::string> saved;  // the workspace folders saved in the settings
};

// Nothing when the line may go on; otherwise the refusal to show the user.
std::optional<std::string> check_general_mode_line(std::string_view line, const AllowedFolders& folders);

// A request that installs code ("plugin/install", "marketplace/add") goes on
// only once the user confirmed it in a dialog with these texts.
struct InstallConfirmation {
  std::string method;
  std::string key;   // catalog key prefix: "confirm.plugin", "confirm.marketplace"
  std::string name;  // what is installed; empty when the line doesn't say
};

// The confirmation the line needs, or nothing.
std::optional<InstallConfirmation> install_confirmation(std::string_view line);

// A request that opens a thread for the window (thread/start, thread/resume,
// thread/fork): the relay gives it the tool servers' configuration that the
// conversation's permissions make, whatever "config" the line has.
struct ThreadOpening {
  // The conversation resumed, whose permissions apply; none for a new one
  // (started or forked).
  std::optional<std::string> thread;
  friend bool operator==(const ThreadOpening&, const ThreadOpening&) = default;
};

// All of the above from one reading of the line: a refused line needs no
// confirmation and opens nothing.
struct PageLineVerdict {
  std::optional<std::string> refusal;
  std::optional<InstallConfirmation> confirmation;
  std::optional<ThreadOpening> opening;
};
PageLineVerdict check_page_line(std::string_view line, const AllowedFolders& folders);

// An accepted line that opens a thread, with `config` as its params'
// "config" (an empty object leaves none).
std::string with_thread_config(std::string_view line, const json::Value& config);

}  // namespace zqv::hub
