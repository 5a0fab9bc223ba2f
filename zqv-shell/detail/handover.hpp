#pragma once
// What a later start hands the running copy over the data folder's socket:
// its working folder, then its arguments, each ended by a NUL byte (none of
// them can hold one). The running copy reads at most kHandoverLimit bytes,
// until the later start closes its side, and answers kHandoverTaken once it
// has handled the start.

#include <cstddef>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::shell {

inline constexpr std::size_t kHandoverLimit = 256 * 1024;
inline constexpr std::string_view kHandoverTaken = "taken\n";

std::string encode_handover(const SecondStart& start);
// The start a message carries: a working folder and at least the program's path.
Result<SecondStart> decode_handover(std::string_view message);

// A message arriving on a non-blocking connection, read as far as the peer
// has sent it.
class HandoverReading {
 public:
  enum class Step { more, complete, too_long, failed };

  // Reads what has arrived: `complete` once the peer closed its side.
  Step read_from(int fd);
  std::string_view message() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace zqv::shell
