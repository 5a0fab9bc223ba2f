#pragma once
// Usage counts ("usage.json") per local day and per model key ("local" or a
// remote model's id), and the usage report the front end shows.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/content.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::runtime::usage {

// A count that writers leave out when it is 0.
struct CountOmittedWhenZero {
  std::uint64_t value = 0;
  bool empty() const { return value == 0; }
  friend bool operator==(const CountOmittedWhenZero&, const CountOmittedWhenZero&) = default;
};

}  // namespace zqv::runtime::usage

template <>
struct zqv::json::Custom<zqv::runtime::usage::CountOmittedWhenZero> {
  using As = std::uint64_t;
  static Result<void> write(const runtime::usage::CountOmittedWhenZero& n, Sink& out) {
    out.u64(n.value);
    return {};
  }
  static Result<runtime::usage::CountOmittedWhenZero> read(const Content& in) {
    ZQV_TRY(const std::uint64_t value, from_content<std::uint64_t>(in));
    return runtime::usage::CountOmittedWhenZero{value};
  }
};

namespace zqv::runtime::usage {

// Where a model ran.
enum class Place { computer, server, service };
inline json::Names<Place> describe(json::Tag<Place>) { return {"computer", "server", "service"}; }

struct ModelInfo {
  std::optional<std::string> name;  // its display name when counted
  Place place = Place::computer;
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};
inline json::Fields<ModelInfo> describe(json::Tag<ModelInfo>) {
  return json::Fields<ModelInfo>("ModelInfo").def("name", &ModelInfo::name).req("place", &ModelInfo::place);
}

// One model on one day.
struct Counts {
  std::uint64_t input = 0;
  std::uint64_t cached = 0;  // input served from the prompt cache
  std::uint64_t output = 0;
  std::uint64_t thinking = 0;
  std::uint64_t replies = 0;
  std::uint64_t chat_apps = 0;  // input plus output of replies for chat-app conversations
  CountOmittedWhenZero images;  // filled by the report from the media library; 0 in the file
  friend bool operator==(const Counts&, const Counts&) = default;
};
inline json::Fields<Counts> describe(json::Tag<Counts>) {
  return json::Fields<Counts>("Counts")
      .def("input", &Counts::input)
      .def("cached", &Counts::cached)
      .def("output", &Counts::output)
      .def("thinking", &Counts::thinking)
      .def("replies", &Counts::replies)
      .def("chatApps", &Counts::chat_apps)
      .def("images", &Counts::images, json::omit_empty);
}

using DayCounts = std::map<std::string, Counts>;  // model key -> counts

// The whole of "usage.json". Days are "%Y-%m-%d" keys, so they sort by date.
struct File {
  std::uint32_t version = 0;
  std::optional<std::string> since;       // the day counting started or was cleared
  std::optional<std::string> cleared_at;  // RFC 3339; left out when none
  std::map<std::string, ModelInfo> models;
  std::map<std::string, DayCounts> days;
  friend bool operator==(const File&, const File&) = default;
};
inline json::Fields<File> describe(json::Tag<File>) {
  return json::Fields<File>("File")
      .def("version", &File::version)
      .def("since", &File::since)
      .def("clearedAt", &File::cleared_at, json::omit_none)
      .def("models", &File::models)
      .def("days", &File::days);
}

// Reads the complete text of "usage.json".
Result<File> read_usage_file(std::string_view text);

struct UsageDay {
  std::string date;
  DayCounts models;
  friend bool operator==(const UsageDay&, const UsageDay&) = default;
};
inline json::Fields<UsageDay> describe(json::Tag<UsageDay>) {
  return json::Fields<UsageDay>("UsageDay").req("date", &UsageDay::date).req("models", &UsageDay::models);
}

struct UsageReport {
  std::string since;  // the file's, or today
  std::string today;
  std::vector<UsageDay> days;  // days of the window with counts, oldest first
  std::map<std::string, ModelInfo> models;
  std::map<std::string, std::optional<std::string>> image_models;  // image model id -> its name
  std::filesystem::path file;                                      // the full path of "usage.json"
  friend bool operator==(const UsageReport&, const UsageReport&) = default;
};
inline json::Fields<UsageReport> describe(json::Tag<UsageReport>) {
  return json::Fields<UsageReport>("UsageReport")
      .req("since", &UsageReport::since)
      .req("today", &UsageReport::today)
      .req("days", &UsageReport::days)
      .req("models", &UsageReport::models)
      .req("imageModels", &UsageReport::image_models)
      .req("file", &UsageReport::file);
}

}  // namespace zqv::runtime::usage
