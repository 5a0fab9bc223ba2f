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

// Both of the above from one reading of the line: a refused line needs no
// confirmation.
struct PageLineVerdict {
  std::optional<std::string> refusal;
  std::optional<InstallConfirmation> confirmation;
};
PageLineVerdict check_page_line(std::string_view line, const AllowedFolders& folders);

}  // namespace zqv::hub
