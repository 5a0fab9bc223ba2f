#pragma once
// Which build this is: fixed when the program is built.

#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/json/record.hpp"

namespace zqv::desktop {

// The platform and architecture this build runs on.
inline constexpr std::string_view kBuildTarget = "linux-x86_64";

struct BuildInfo {
  std::string version;
  std::string git_sha;
  std::string describe;
  std::optional<std::string> built_at;  // "%Y-%m-%d" in UTC
  std::string brand;
  std::string variant;
  std::string channel;
  std::optional<std::string> feed;  // the update feed address, when the build has one
  std::string summary;
};

// Absent values are written as null.
inline json::Fields<BuildInfo> describe(json::Tag<BuildInfo>) {
  return json::Fields<BuildInfo>("BuildInfo")
      .req("version", &BuildInfo::version)
      .req("gitSha", &BuildInfo::git_sha)
      .req("describe", &BuildInfo::describe)
      .opt("builtAt", &BuildInfo::built_at)
      .req("brand", &BuildInfo::brand)
      .req("variant", &BuildInfo::variant)
      .req("channel", &BuildInfo::channel)
      .opt("feed", &BuildInfo::feed)
      .req("summary", &BuildInfo::summary);
}

// The day ("YYYY-MM-DD") of a stored build time "YYYY-MM-DDTHH:MM:SSZ", or
// nothing when it is not a valid date and time.
std::optional<std::string> build_day(std::string_view stored);

// The commit's release tag, or "v<version>" when it carries none.
std::string build_describe(std::string_view tag, std::string_view version);

// "Quorlin <version> (<describe>[, built <day>]) <brand>/<variant>/<channel>".
std::string build_summary(const BuildInfo& info);

// The values fixed at build time, with the summary and the update feed filled in.
BuildInfo build_info();

std::string build_summary_text();

}  // namespace zqv::desktop
