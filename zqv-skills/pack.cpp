/*
 * Checks a skill pack from its signed manifest down to the bytes of each file. check_pack_manifest
 * opens the envelope and holds names, paths and digests to fixed rules, load_approved_pack adds
 * the comparison with the approved digest, and read_pack_file compares a file on disk with its
 * entry. Paths on disk are built from names in the manifest, so the manifest has to pass its check
 * before files are read through it. pack_refusal tells failures apart by how their message ends,
 * which makes that wording part of the logic.
 */
#include "zqv-skills/pack.hpp"

#include <set>
#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-skills/envelope.hpp"

namespace zqv::skills {
namespace {

constexpr std::string_view kScheme = "skill://";
constexpr std::string_view kKinds[] = {"md", "txt", "json", "csv", "tsv", "yaml", "yml"};

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool alnum(char c) { return lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

// Lengths are in bytes. `min` must be at least 1, because the first character is read right after
// the length test.
template <class First, class Rest>
bool name_rule(std::string_view text, std::size_t min, std::size_t max, First first, Rest rest) {
  if (text.size() < min || text.size() > max || !first(text[0])) return false;
  for (char c : text.substr(1))
    if (!rest(c)) return false;
  return true;
}

using text::ascii_lower;

bool has_text_kind(std::string_view path) {
  // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole path is taken.
  const std::string_view last = path.substr(path.rfind('/') + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string kind = ascii_lower(last.substr(dot + 1));
  for (std::string_view k : kKinds)
    if (kind == k) return true;
  return false;
}

// 71 is the 7 characters of "sha256:" plus 64 digits. Capitals are refused, since digests are
// later compared as plain text.
bool is_digest_text(std::string_view digest) {
  if (digest.size() != 71 || !digest.starts_with("sha256:")) return false;
  for (char c : digest.substr(7))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string kinds_list() {
  std::string out;
  for (std::string_view k : kKinds) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

// A zero byte is valid UTF-8 and so needs its own test; "#!" is how a script names its interpreter
// on Unix.
bool is_plain_text(std::string_view bytes) {
  return text::is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos && !bytes.starts_with("#!");
}

Failure refuse(std::string text) { return fail(Error(std::move(text))); }

// pack_refusal looks for this at the end of a message, so nothing may be appended after it.
constexpr std::string_view kForNewerApp = "is for a newer app";

// Both sets are shared by all skills of one pack, so a name or file repeated in a later skill is
// refused too.
Result<void> check_skill(const pack::Skill& skill, std::set<std::string>& names, std::set<std::string>& uris) {
  const std::string name(skill_name_from_uri(skill));
  // A URI of the wrong shape gives an empty name, which the name rule refuses.
  if (!is_valid_skill_name(name) || !names.insert(name).second)
    return refuse(skill.uri + " isn't one skill's SKILL.md");
  const auto fm_name = skill.frontmatter.find("name");
  const auto fm_description = skill.frontmatter.find("description");
  if (fm_name == skill.frontmatter.end() || !fm_name->second.is_string() || fm_name->second != name ||
      fm_description == skill.frontmatter.end() || !fm_description->second.is_string() ||
      text::trim(fm_description->second.get_ref<const std::string&>()).empty())
    return refuse(name + ": its front matter doesn't name it and say when to use it");
  // The closing slash keeps skill "a" from claiming the files of a skill "ab".
  const std::string prefix = std::string(kScheme) + name + "/";
  bool has_skill_md = false;
  for (const Resource& r : skill.resources) has_skill_md |= r.uri == prefix + "SKILL.md";
  if (!has_skill_md) return refuse(name + ": no SKILL.md among its files");
  for (const Resource& r : skill.resources) {
    if (!r.uri.starts_with(prefix) || !is_valid_resource_path(std::string_view(r.uri).substr(prefix.size())))
      return refuse(r.uri + " isn't a file of " + name);
    if (!has_text_kind(r.uri)) return refuse(r.uri + ": a skill holds text (" + kinds_list() + "), nothing that runs");
    if (!is_digest_text(r.digest)) return refuse(r.uri + ": no SHA-256 digest");
    // Compared in lower case, because "A.md" and "a.md" would be the same file on a file system
    // that ignores case.
    if (!uris.insert(ascii_lower(r.uri)).second) return refuse(r.uri + " is listed twice");
  }
  return {};
}

}  // namespace

bool is_valid_item_name(std::string_view text) {
  return name_rule(text, 2, 48, lower_or_digit, [](char c) { return lower_or_digit(c) || c == '-'; });
}

bool is_valid_version_text(std::string_view text) {
  return name_rule(text, 1, 32, alnum, [](char c) { return alnum(c) || c == '.' || c == '-'; });
}

bool is_valid_skill_name(std::string_view text) {
  return name_rule(text, 1, 64, lower_or_digit, [](char c) { return lower_or_digit(c) || c == '-'; });
}

// Checks each part between slashes by itself. A part must begin with a letter or digit, which
// rules out "..", hidden names and empty parts, and with those a leading, doubled or trailing
// slash: "refs/a.md" passes, "refs//a.md" and "../a.md" don't.
bool is_valid_resource_path(std::string_view text) {
  if (text.size() > 240) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view part = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!name_rule(part, 1, 100, alnum, [](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; }))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<ManifestCheck> check_pack_manifest(std::string_view manifest, const std::vector<std::string>& trusted_keys) {
  ZQV_TRY(auto opened, open_signed_manifest(manifest, trusted_keys, "pack.json", "pack", "a pack's manifest"));
  // Answered before the record is read as a Pack, so a manifest for a newer app isn't reported as
  // a malformed one. It is a result here, and load_approved_pack turns it into a failure.
  if (std::holds_alternative<NeedsNewerApp>(opened)) return ManifestCheck{NeedsNewerApp{}};
  SignedRecord& signed_record = std::get<SignedRecord>(opened);
  const json::Value& record = signed_record.record;
  Result<Pack> pack = json::from_value<Pack>(record);
  if (!pack) return refuse("pack.json: " + pack.error().message());
  if (!is_valid_item_name(pack->item) || !is_valid_version_text(pack->version))
    return refuse(pack->item + " " + pack->version + " isn't an item and a version");
  if (pack->skills.empty()) return refuse("it holds no skills");
  std::set<std::string> names, uris;
  for (const pack::Skill& skill : pack->skills) ZQV_CHECK(check_skill(skill, names, uris));
  return ManifestCheck{CheckedPack{std::move(*pack), std::move(signed_record.digest)}};
}

Result<CheckedPack> load_approved_pack(const std::filesystem::path& dir, const std::vector<std::string>& trusted_keys,
                                       std::string_view approved) {
  Result<std::string> bytes = fs::read_file(dir / "pack.json");
  if (!bytes) return refuse("pack.json: " + bytes.error().message());
  ZQV_TRY(ManifestCheck checked, check_pack_manifest(*bytes, trusted_keys));
  if (std::holds_alternative<NeedsNewerApp>(checked)) return refuse("pack.json " + std::string(kForNewerApp));
  CheckedPack& pack = std::get<CheckedPack>(checked);
  // A valid signature isn't enough: another version signed with the same key has a different
  // payload digest and is refused here.
  if (pack.digest != approved) return refuse("not the pack that was approved");
  return std::move(pack);
}

// The file is looked for afresh, so a missing manifest is told apart before any wording is
// compared. Whatever matches neither ending, a digest mismatch or a failed read included, comes
// out as changed.
PackRefusal pack_refusal(const std::filesystem::path& dir, const Error& failure) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / "pack.json", ec)) return PackRefusal::missing;
  const std::string& text = failure.message();
  if (text.ends_with(kSignedByNoTrustedKey)) return PackRefusal::unsigned_pack;
  if (text.ends_with(kForNewerApp)) return PackRefusal::newer_app;
  return PackRefusal::changed;
}

Result<CheckedPack> check_installed_pack(const std::filesystem::path& dir, const std::vector<std::string>& trusted_keys,
                                         std::string_view approved) {
  ZQV_TRY(CheckedPack checked, load_approved_pack(dir, trusted_keys, approved));
  for (const pack::Skill& skill : checked.pack.skills) {
    // skill_file_paths leaves SKILL.md out, so it is read separately.
    ZQV_CHECK(read_pack_file(dir, skill, "SKILL.md"));
    for (const std::string& path : skill_file_paths(skill)) ZQV_CHECK(read_pack_file(dir, skill, path));
  }
  return checked;
}

Result<std::string> read_pack_file(const std::filesystem::path& dir, const pack::Skill& skill,
                                   std::string_view relative_path) {
  const std::string_view name = skill_name_from_uri(skill);
  // The path must equal a listed one before it is joined to `dir`; an unlisted path never reaches
  // the file system.
  const Resource* resource = skill_resource(skill, relative_path);
  if (resource == nullptr) return refuse(std::string(name) + " has no file " + std::string(relative_path));
  const std::filesystem::path path = dir / std::string(name) / std::string(relative_path);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return refuse(resource->uri + " is missing");
  // The size comes from the metadata first, so a swapped huge file is never read.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A failed size query isn't a refusal by itself, as check_resource_bytes compares the length
  // again on the bytes read, the same ones that are returned.
  if (!ec && size != resource->size) return refuse(resource->uri + " isn't the file the manifest lists");
  Result<std::string> bytes = fs::read_file(path);
  if (!bytes) return refuse(resource->uri + ": " + bytes.error().message());
  ZQV_CHECK(check_resource_bytes(*resource, *bytes));
  return std::move(*bytes);
}

Result<void> check_pack_files(const Pack& pack, const std::map<std::string, std::string>& files) {
  std::size_t count = 0;
  for (const pack::Skill& skill : pack.skills) {
    for (const Resource& r : skill.resources) {
      if (!r.uri.starts_with(kScheme)) continue;
      auto it = files.find(r.uri.substr(kScheme.size()));
      if (it == files.end()) return refuse("it lacks " + r.uri);
      ZQV_CHECK(check_resource_bytes(r, it->second));
      ++count;
    }
  }
  // Each listed file was found above, so equal counts mean nothing extra. This relies on
  // check_pack_manifest having refused duplicates: one file listed twice would hide one unlisted
  // file, 2 against 2.
  if (count != files.size()) return refuse("it holds files its manifest doesn't list");
  return {};
}

Result<void> check_resource_bytes(const Resource& resource, std::string_view bytes) {
  // The length is compared first, so the digest is worked out only for bytes of the right size.
  if (bytes.size() != resource.size || digest_text(bytes) != resource.digest)
    return refuse(resource.uri + " isn't the file the manifest lists");
  if (!is_plain_text(bytes)) return refuse(resource.uri + " isn't plain text");
  return {};
}

std::string_view skill_name_from_uri(const pack::Skill& skill) {
  const std::string_view uri = skill.uri;
  constexpr std::string_view kEnd = "/SKILL.md";
  if (uri.size() < 17 || !uri.starts_with(kScheme) || !uri.ends_with(kEnd)) return {};
  return uri.substr(kScheme.size(), uri.size() - kScheme.size() - kEnd.size());
}

std::string skill_description(const pack::Skill& skill) {
  auto it = skill.frontmatter.find("description");
  return it != skill.frontmatter.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

std::vector<std::string> skill_file_paths(const pack::Skill& skill) {
  const std::string prefix = std::string(kScheme) + std::string(skill_name_from_uri(skill)) + "/";
  std::vector<std::string> paths;
  for (const Resource& r : skill.resources) {
    if (!r.uri.starts_with(prefix)) continue;
    std::string rest = r.uri.substr(prefix.size());
    if (rest != "SKILL.md") paths.push_back(std::move(rest));
  }
  return paths;
}

// The match is exact, case included. The pointer leads into `skill.resources` and is good only
// while that vector is unchanged.
const Resource* skill_resource(const pack::Skill& skill, std::string_view relative_path) {
  const std::string uri =
      std::string(kScheme) + std::string(skill_name_from_uri(skill)) + "/" + std::string(relative_path);
  for (const Resource& r : skill.resources)
    if (r.uri == uri) return &r;
  return nullptr;
}

}  // namespace zqv::skills
