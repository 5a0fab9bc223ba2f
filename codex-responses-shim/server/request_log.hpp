#pragma once
// Per-request log files: the bodies that went in and out, one file each,
// named by the request number. Off unless a log folder is configured; a
// failed write is ignored so logging can never fail a request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::shim {

class RequestLog {
 public:
  explicit RequestLog(std::optional<std::filesystem::path> folder = std::nullopt) : folder_(std::move(folder)) {}

  bool on() const { return folder_.has_value(); }
  void write(std::uint64_t request, std::string_view name, std::string_view bytes) const;

  // "0007-request-in.json": the number with at least four digits.
  static std::string file_name(std::uint64_t request, std::string_view name);

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace zqv::shim
