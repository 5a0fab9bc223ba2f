#pragma once
// The objects behind wasi:io: input and output streams, pollables and the
// driver that blocks a run until one of them is ready. Streams never block:
// a read gives what is there now, a write takes at most what check_write
// allowed; the blocking forms of wasi:io wait on the driver, then retry.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zqv-core/base/result.hpp"

namespace zqv::tools::component {

using IoClock = std::chrono::steady_clock;

// wasi:io's stream-error: the stream ended (closed), or the last operation
// failed for `reason`, which the tool sees as an io error resource.
struct StreamError {
  bool closed = true;
  std::string reason;
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Up to `max` bytes that are there now, possibly none; an error once the
  // stream has ended or failed and nothing is left to read.
  virtual std::variant<std::string, StreamError> read(std::uint64_t max) = 0;
  // Bytes, the end or a failure are there: a read wouldn't come back empty.
  virtual bool ready() = 0;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // How many bytes a write may take now (0: wait), or why it can't.
  virtual std::variant<std::uint64_t, StreamError> check_write() = 0;
  // Takes bytes within what check_write allowed.
  virtual std::optional<StreamError> write(std::string_view bytes) = 0;
  virtual std::optional<StreamError> flush() = 0;
  // check_write would allow something or fail.
  virtual bool ready() = 0;
};

// What a pollable waits for: a condition, a time, or both (the first wins).
struct Pollable {
  std::function<bool()> ready;
  std::optional<IoClock::time_point> deadline;

  bool is_ready() const {
    if (ready && ready()) return true;
    return deadline && IoClock::now() >= *deadline;
  }
};

// Blocks the run until `done` holds or `deadline` passes, doing whatever
// work makes things ready meanwhile. An error when nothing could ever make
// it ready (the tool would wait forever).
class IoDriver {
 public:
  virtual ~IoDriver() = default;
  virtual Result<void> wait(const std::function<bool()>& done, std::optional<IoClock::time_point> deadline) = 0;
};

// The driver of a run without network: only time passes.
class SleepingDriver final : public IoDriver {
 public:
  Result<void> wait(const std::function<bool()>& done, std::optional<IoClock::time_point> deadline) override;
};

}  // namespace zqv::tools::component
