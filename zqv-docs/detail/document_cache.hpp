#pragma once
// The units of documents already read, kept by the role between calls so that
// reading on with a cursor doesn't open and parse the file again. Entries are
// keyed by the file's path and stamp, so a changed file misses and is read
// anew; the least recently used go first when the byte budget is exceeded.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-docs/detail/platform/files.hpp"
#include "zqv-docs/model.hpp"
#include "zqv-docs/source.hpp"

namespace zqv::docs {

// What a read of one file made: the resolved file, its unit word and count,
// and the units made so far.
struct CachedUnits {
  SourceFile file;
  std::string unit;
  std::size_t count = 0;
  std::map<std::size_t, PageUnit> units;  // by index
  std::size_t bytes() const;
};

// Length-prefixed fields ("5:hello"), how answers cross the pipe from a
// child. take_field gives none when the bytes end early or are malformed.
void put_field(std::string& out, std::string_view bytes);
std::optional<std::string_view> take_field(std::string_view& in);

// How the units cross the pipe from the child that made them.
std::string encode_units(const CachedUnits& cached);
std::optional<CachedUnits> decode_units(std::string_view bytes);

// A page source over cached units. A unit that isn't cached fails, and
// missed() says so: the call must then be made by a reader.
class CachedPages final : public PageSource {
 public:
  explicit CachedPages(const CachedUnits& cached) : cached_(cached) {}
  std::size_t count() const override { return cached_.count; }
  Result<PageUnit> get(std::size_t index) override;
  const PageUnit* peek(std::size_t index) const override;
  bool missed() const { return missed_; }

 private:
  const CachedUnits& cached_;
  bool missed_ = false;
};

class DocumentCache {
 public:
  struct Entry {
    FileStamp stamp;
    // Set while the file's time is too recent to tell a rewrite within the
    // same time step apart: the content must still match it.
    std::optional<std::uint32_t> checksum;
    CachedUnits content;
  };

  explicit DocumentCache(std::size_t budget) : budget_(budget) {}

  // The entry of the file as stamped now; none when there is none or the
  // file has changed (the stale entry is dropped then).
  Entry* find(const std::filesystem::path& path, const FileStamp& stamp);
  // Adds what a read made. Units join those of an entry with the same stamp
  // unless that would pass the budget, when the new ones replace them.
  void store(const std::filesystem::path& path, const FileStamp& stamp, std::optional<std::uint32_t> checksum,
             CachedUnits content);
  void drop(const std::filesystem::path& path);
  std::size_t bytes() const { return bytes_; }

 private:
  struct Slot {
    std::filesystem::path path;
    Entry entry;
    std::size_t bytes = 0;
  };
  void trim();

  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::list<Slot> slots_;  // most recently used first
  std::map<std::filesystem::path, std::list<Slot>::iterator> index_;
};

}  // namespace zqv::docs
