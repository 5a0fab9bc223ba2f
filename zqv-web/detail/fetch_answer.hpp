#pragma once
// The fetch tool's answer: a short dated header, the preface that marks page
// text as information, one window of the text from the asked offset, and the
// headings still to come with the offset to ask for next. Page readings are
// kept ten minutes in the page cache so that paging doesn't fetch again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::web {

struct PageReading {
  std::string text;
  std::optional<std::string> title;
  std::string source;  // "the page", "the file"...: shown after "read from "
  std::optional<std::string> note;
};

std::string format_fetch_result(std::string_view address, const PageReading& reading, std::uint64_t offset,
                                std::string_view today);

class PageCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kLifetime{600};
  static constexpr std::size_t kEvictAt = 12;
  // All cached text together stays within this many bytes.
  static constexpr std::size_t kTextCap = 64u << 20;

  explicit PageCache(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  // The answer from a reading stored less than ten minutes ago, or none.
  std::optional<std::string> answer(const std::string& address, std::uint64_t offset, std::string_view today);
  // Under the requested address and the address the page came from.
  void store(const std::string& requested, const std::string& fetched, const PageReading& reading);

  std::size_t size();

 private:
  struct Entry {
    PageReading reading;
    std::chrono::steady_clock::time_point stored_at;
  };
  void expire(std::chrono::steady_clock::time_point now);
  void remove_oldest();

  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::size_t text_bytes_ = 0;
};

}  // namespace zqv::web
