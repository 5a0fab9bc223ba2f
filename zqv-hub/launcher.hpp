#pragma once
// What the link needs to run an app-server, without knowing how the desktop
// finds, configures or starts it: the current configuration generation (to
// notice new settings), a launch, and the working folder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/base/result.hpp"

namespace zqv::hub {

// How an app-server process ended.
struct AppServerExit {
  std::optional<std::int32_t> code;  // none when it was killed or waiting failed
  std::string stderr_tail;           // the last 4096 bytes of its stderr, as UTF-8
};

// An exit code as the log writes it: "Some(3)", or "None" when there is none.
inline std::string exit_code_text(std::optional<std::int32_t> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

// The app-server's standard input. Writes are queued and never block, so an
// app-server that stops reading can't hold up the link.
class ServerInput {
 public:
  virtual ~ServerInput() = default;
  // Queues the bytes; false once the input is closed or broken.
  virtual bool write(std::string bytes) = 0;
};

// The app-server's standard output, one line at a time without its line
// terminator; nothing at the end of the stream, a failure when reading failed.
class ServerOutput {
 public:
  virtual ~ServerOutput() = default;
  virtual async::Task<Result<std::optional<std::string>>> next_line() = 0;
};

// A running app-server, owned by the link.
struct LaunchedAppServer {
  // Fires as soon as the process has ended. A launcher may leave it out; the
  // link then fires a signal of its own once `exit` is in.
  std::optional<async::OneshotReceiver<void>> exited;
  std::unique_ptr<ServerInput> input;
  std::unique_ptr<ServerOutput> output;
  // Sent once the process has ended and its stderr tail is in.
  async::OneshotReceiver<AppServerExit> exit;
  // Sending asks for the process's end; dropping it unsent does the same.
  async::OneshotSender<void> stop;
};

class AppServerLauncher {
 public:
  virtual ~AppServerLauncher() = default;
  // Changes whenever the app-server's settings change.
  virtual std::uint64_t config_generation() = 0;
  virtual Result<LaunchedAppServer> launch() = 0;
  // The folder resumed and forked threads run in when they don't name one.
  virtual std::optional<std::string> workspace_dir() = 0;
};

}  // namespace zqv::hub
