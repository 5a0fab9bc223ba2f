#pragma once
// Zip packages (OOXML, ODF, EPUB, HWPX): members read by their exact name,
// with a cap on what one member may unpack to. The zip reader stays out of
// this header.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/detail/xml.hpp"

namespace zqv::docs {

inline constexpr std::uint64_t kMemberLimit = 64ull * 1024 * 1024;

// One relationship of an OOXML part, its target resolved to a member name.
struct Relationship {
  std::string id;
  std::string kind;  // the Type after its last "/": "officeDocument", "slide"
  std::string target;
};

// A relationship target resolved against the folder of its source part.
std::string resolve_part_target(std::string_view source_folder, std::string_view target);

class ZipPackage;

// The target of the first relationship of `kind` in the list; none without one.
std::optional<std::string> first_target(const std::vector<Relationship>& relationships, std::string_view kind);
// An OOXML package's main part: the package's "officeDocument" relationship,
// else `fallback`.
Result<std::string> main_part(const ZipPackage& zip, std::string_view fallback);

class ZipPackage {
 public:
  static Result<ZipPackage> open(const std::filesystem::path& path);
  ZipPackage(ZipPackage&&) noexcept;
  ZipPackage& operator=(ZipPackage&&) noexcept;
  ~ZipPackage();

  // Whether a member of exactly this name (byte for byte) exists; reads nothing.
  bool has(std::string_view name) const;
  // The member's bytes; none when there is no member of that name. At most
  // `limit` bytes (kMemberLimit unless a caller needs only a head): over the
  // member limit is an error, a smaller cap just cuts.
  Result<std::optional<std::string>> read_bytes(std::string_view name) const;
  Result<std::optional<std::string>> read_head(std::string_view name, std::size_t limit) const;
  // The member parsed; none when there is no member of that name.
  Result<std::optional<XmlElement>> read_xml(std::string_view name) const;
  // The relationships of a part ("" for the package), external ones left out.
  Result<std::vector<Relationship>> relationships(std::string_view part) const;

 private:
  struct Impl;
  explicit ZipPackage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zqv::docs
