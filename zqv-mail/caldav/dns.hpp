#pragma once
// DNS SRV and TXT look-ups for calendar service discovery, through c-ares.
// Blocking: callers run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::mail::caldav {

struct SrvRecord {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // No records is an empty list; a failure to ask is an error.
  virtual Result<std::vector<SrvRecord>> srv(std::string_view name) = 0;
  virtual Result<std::vector<std::string>> txt(std::string_view name) = 0;
};

// c-ares with the system's servers, or the given ones ("127.0.0.1:5353").
std::unique_ptr<Resolver> make_resolver(std::vector<std::string> servers = {},
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace zqv::mail::caldav
