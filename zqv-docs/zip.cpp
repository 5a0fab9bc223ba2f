/*
 * Reads members of a zip package by name and gives them as bytes, XML trees or relationship lists.
 * The calls build on each other: relationships works out a member name and calls read_xml, which
 * parses what read_bytes gives, and read_bytes is read_head with a size limit. A member that isn't
 * there is an empty optional, not a failure, and relationships turns that into an empty list.
 * main_part starts from the package's own relationships to find the document to open first.
 */
#include "zqv-docs/detail/zip.hpp"

#include <zip.h>

#include <cerrno>
#include <cstring>

namespace zqv::docs {

struct ZipPackage::Impl {
  zip_t* archive = nullptr;
  ~Impl() {
    // The archive is opened read-only, so there is nothing to write back: discarding frees it
    // without the failure path that zip_close has.
    if (archive != nullptr) zip_discard(archive);
  }
};

ZipPackage::ZipPackage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr can't destroy an incomplete type. A
// moved-from package holds a null impl_ and must not be asked for members.
ZipPackage::ZipPackage(ZipPackage&&) noexcept = default;
ZipPackage& ZipPackage::operator=(ZipPackage&&) noexcept = default;
ZipPackage::~ZipPackage() = default;

Result<ZipPackage> ZipPackage::open(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // A failed zip_open leaves no archive to ask for the reason, only a code, so an error object
    // is built from it. The text is copied out before zip_error_fini releases it.
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string reason = zip_error_strerror(&e);
    const int system = zip_error_code_system(&e);
    zip_error_fini(&e);
    // These three codes mean the file couldn't be reached or read; every other one is reported as
    // damage to the package.
    if (error == ZIP_ER_OPEN || error == ZIP_ER_READ || error == ZIP_ER_NOENT)
      return fail("couldn't open the file (" + (system != 0 ? std::string(std::strerror(system)) : reason) + ")");
    return fail("the file is damaged: not a readable zip package (" + reason + ")");
  }
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  return ZipPackage(std::move(impl));
}

bool ZipPackage::has(std::string_view name) const {
  // Compares the stored name bytes as they are, case included. The copy gives the call the closing
  // zero that a string_view may lack.
  return zip_name_locate(impl_->archive, std::string(name).c_str(), ZIP_FL_ENC_RAW) >= 0;
}

Result<std::optional<std::string>> ZipPackage::read_bytes(std::string_view name) const {
  // Asks for one byte over the limit: a member of exactly kMemberLimit bytes passes, and a larger
  // one shows itself by the extra byte without being unpacked whole.
  Result<std::optional<std::string>> bytes = read_head(name, kMemberLimit + 1);
  if (bytes && *bytes && (*bytes)->size() > kMemberLimit)
    return fail(std::string(name) + " is too large to read (over 64 MB unpacked)");
  return bytes;
}

Result<std::optional<std::string>> ZipPackage::read_head(std::string_view name, std::size_t limit) const {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(impl_->archive, key.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::optional<std::string>();
  zip_file_t* file = zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return fail("couldn't read " + key + " in the file (" + zip_strerror(impl_->archive) + ")");
  zip_stat_t stat;
  std::string out;
  // The size in the package is only a claim. It sets the first reservation, capped by both limits,
  // while the loop below goes by what really comes out.
  if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
    out.reserve(
        static_cast<std::size_t>(std::min<zip_uint64_t>(stat.size, std::min<std::size_t>(limit, kMemberLimit))));
  // Unpacked straight into the string, in blocks, without a copy between.
  constexpr std::size_t kBlock = 65536;
  while (out.size() < limit) {
    const std::size_t had = out.size();
    // The last block is cut to the limit: with a limit of 100000, a full first read of 65536 bytes
    // leaves 34464 for the second.
    const std::size_t want = std::min(kBlock, limit - had);
    // Capacity at least doubles when it runs out, so a long member isn't moved again for every
    // block.
    if (out.capacity() < had + want) out.reserve(std::max(had + want, 2 * out.capacity()));
    out.resize(had + want);
    const zip_int64_t n = zip_fread(file, out.data() + had, want);
    // Trims the string to the bytes read. A negative n counts as 0 here, since its cast to size_t
    // would be huge.
    out.resize(had + static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
    if (n < 0) {
      // Copied before zip_fclose, because the text belongs to the open member.
      std::string reason = zip_file_strerror(file);
      zip_fclose(file);
      return fail("couldn't read " + key + " in the file (" + reason + ")");
    }
    if (n == 0) break;
  }
  zip_fclose(file);
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<XmlElement>> ZipPackage::read_xml(std::string_view name) const {
  Result<std::optional<std::string>> bytes = read_bytes(name);
  if (!bytes) return fail(std::move(bytes).error());
  if (!*bytes) return std::optional<XmlElement>();
  Result<XmlElement> root = parse_xml(**bytes);
  if (!root) return fail(std::move(root).error());
  return std::optional<XmlElement>(std::move(*root));
}

// Resolves a target against the folder of the part that names it: "xl/worksheets" with
// "../drawings/d.xml" gives "xl/drawings/d.xml". A target that starts with "/" counts from the
// package root, so the folder is left out. The result has no leading slash, as member names have
// none.
std::string resolve_part_target(std::string_view folder, std::string_view target) {
  std::vector<std::string_view> segments;
  const auto split = [](std::string_view text, auto&& each) {
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t slash = text.find('/', start);
      each(text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  };
  if (!target.starts_with('/'))
    split(folder, [&](std::string_view piece) {
      if (!piece.empty()) segments.push_back(piece);
    });
  split(target, [&](std::string_view piece) {
    if (piece.empty() || piece == ".") return;
    if (piece == "..") {
      // A ".." at the root is dropped, so the path can't climb out of the package.
      if (!segments.empty()) segments.pop_back();
      return;
    }
    segments.push_back(piece);
  });
  std::string out;
  for (std::string_view s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// The list for "xl/workbook.xml" is in "xl/_rels/workbook.xml.rels" and its targets count from
// "xl"; the empty part name gives "_rels/.rels", the list of the package itself.
Result<std::vector<Relationship>> ZipPackage::relationships(std::string_view part) const {
  const std::size_t slash = part.rfind('/');
  std::string member;
  std::string_view folder;
  if (slash != std::string_view::npos && slash > 0) {
    folder = part.substr(0, slash);
    member = std::string(folder) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
  } else {
    member = "_rels/" + std::string(slash == std::string_view::npos ? part : part.substr(1)) + ".rels";
  }
  Result<std::optional<XmlElement>> root = read_xml(member);
  if (!root) return fail(std::move(root).error());
  std::vector<Relationship> out;
  if (!*root) return out;
  for (const XmlNode& node : (*root)->children) {
    const XmlElement* e = node.element();
    if (e == nullptr || e->name != "Relationship") continue;
    // An external target lies outside the package and can't be resolved to a member. Without a
    // TargetMode the entry counts as internal.
    if (e->attr("TargetMode") == std::optional<std::string_view>("External")) continue;
    const auto id = e->attr("Id");
    const auto type = e->attr("Type");
    const auto target = e->attr("Target");
    if (!id || !type || !target) continue;
    // Type is a long URI; only its last piece, such as "officeDocument", is kept as the kind.
    const std::size_t last = type->rfind('/');
    out.push_back({std::string(*id), std::string(last == std::string_view::npos ? *type : type->substr(last + 1)),
                   resolve_part_target(folder, *target)});
  }
  return out;
}

std::optional<std::string> first_target(const std::vector<Relationship>& relationships, std::string_view kind) {
  for (const Relationship& r : relationships)
    if (r.kind == kind) return r.target;
  return std::nullopt;
}

Result<std::string> main_part(const ZipPackage& zip, std::string_view fallback) {
  Result<std::vector<Relationship>> top = zip.relationships("");
  // An unreadable list is a failure; the fallback serves only when the list is absent or names no
  // main document.
  if (!top) return fail(std::move(top).error());
  return first_target(*top, "officeDocument").value_or(std::string(fallback));
}

}  // namespace zqv::docs
