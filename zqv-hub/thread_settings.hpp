#pragma once
// How often each conversation's own settings (its permissions) changed in
// this run: the runtime counts each change, and the link reads the count
// when a client opens the conversation, so that which tool servers a holder
// of the thread switched off for older settings stops counting (Mux).
// Anyone may count or ask, from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zqv::hub {

class ThreadSettings {
 public:
  void changed(std::string_view thread);
  // 0 for a conversation whose settings never changed.
  std::uint64_t version(std::string_view thread) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> versions_;
};

}  // namespace zqv::hub
