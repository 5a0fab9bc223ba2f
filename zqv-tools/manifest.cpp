/*
 * Decides whether a tool folder may be used, going from the signed manifest to the component
 * bytes. load_tool_folder reads the manifest file, has read_tool_manifest open the envelope and
 * check the decoded record, compares the digest with the approved one, and only then reads the
 * component and matches it against the manifest. Both files go through read_regular_file, which
 * bounds their size before it allocates. Failures come back as a Result with a message.
 */
#include "zqv-tools/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-skills/pack.hpp"
#include "zqv-tools/addresses.hpp"

namespace zqv::tools {
namespace {

Failure refuse(std::string text) { return fail(Error(std::move(text))); }

bool is_tool_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The set holds views into `names`, so no text is copied. A repeated name makes insert report
// false: {"a", "b", "a"} fails at its third entry.
bool are_distinct_tool_names(const std::vector<std::string>& names) {
  std::set<std::string_view> seen;
  for (const auto& name : names) {
    if (!is_tool_name(name) || !seen.insert(name).second) return false;
  }
  return true;
}

// With an empty `only` every tool is offered, so `ask` may name any well-formed tool. Otherwise
// `ask` must be a subset: `only` {"read"} with `ask` {"write"} fails.
bool are_sound_limits(const Limits& limits) {
  if (!are_distinct_tool_names(limits.only) || !are_distinct_tool_names(limits.ask)) return false;
  if (limits.only.empty()) return true;
  const std::set<std::string_view> only(limits.only.begin(), limits.only.end());
  for (const auto& name : limits.ask) {
    if (!only.contains(name)) return false;
  }
  return true;
}

Result<void> check_tool(const Tool& tool) {
  if (!skills::is_valid_item_name(tool.item) || !skills::is_valid_version_text(tool.version) ||
      !is_valid_server_name(tool.server))
    return refuse(fmt::format("{} {} {} isn't an item, a version and a server", tool.item, tool.version, tool.server));
  const Component& c = tool.component;
  // The upper bound is the same limit load_tool_folder reads with, so a manifest that passes here
  // can't name a component too long to be read.
  if (c.path != kComponentFile || c.size < 1 || c.size > kMaxComponentSize || !is_sha256_digest_text(c.digest))
    return refuse("its component isn't server.wasm, of a size this app runs, with a SHA-256 digest");
  for (const auto& address : tool.allow.http) {
    if (canonical_address(address) != address || !is_allowed_address(address))
      return refuse(fmt::format("{} isn't an address a tool may be given", address));
  }
  if (!are_sound_limits(tool.tools)) return refuse("its tool limits name tools that can't be right");
  return {};
}

// A regular file read whole, opened without following a link at its name;
// its length is taken from the open file, so what is measured is what is read.
struct FileRead {
  enum class Outcome { read, os_error, not_regular, too_long } outcome = Outcome::read;
  int error = 0;
  std::string bytes;
};

FileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  FileRead result;
  // O_NOFOLLOW makes a symbolic link at the last name fail with ELOOP. O_NONBLOCK keeps the open
  // from waiting on a FIFO that has no writer, so the file type check below gets its turn.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {FileRead::Outcome::os_error, errno, {}};
  fs::File file(fd, path);
  struct stat st {};
  // errno is copied into the result before `file` is destroyed, so its cleanup can't change the
  // number reported.
  if (::fstat(fd, &st) != 0) return {FileRead::Outcome::os_error, errno, {}};
  if (!S_ISREG(st.st_mode)) return {FileRead::Outcome::not_regular, 0, {}};
  // A file of exactly `limit` bytes is accepted. The test has to come before the resize, which
  // allocates whatever length the file claims.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return {FileRead::Outcome::too_long, 0, {}};
  result.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  // A read may return fewer bytes than asked, so the loop goes on from `filled`. Bytes added to
  // the file after fstat are not read.
  while (filled < result.bytes.size()) {
    const ssize_t got = ::read(fd, result.bytes.data() + filled, result.bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {FileRead::Outcome::os_error, errno, {}};
    if (got == 0) break;  // shrank while open: the digest check refuses it
    filled += static_cast<std::size_t>(got);
  }
  // Drops the zero bytes that the first resize left behind the last byte read.
  result.bytes.resize(filled);
  return result;
}

}  // namespace

bool is_valid_server_name(std::string_view text) {
  if (text.empty() || text.size() > 32 || text.front() == '-') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool is_sha256_digest_text(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  if (text.size() != prefix.size() + 64 || !text.starts_with(prefix)) return false;
  for (char c : text.substr(prefix.size())) {
    // Uppercase hex is refused because digests are compared as plain text, so each may have only
    // one spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<ManifestRead> read_tool_manifest(std::string_view envelope, const std::vector<std::string>& trusted_keys) {
  ZQV_TRY(auto opened,
          skills::open_signed_manifest(envelope, trusted_keys, kManifestFile, "tool", "a tool's manifest"));
  // A manifest for a newer app is a successful result of its own kind, not an error;
  // load_tool_folder turns it into a refusal.
  if (std::holds_alternative<NeedsNewerApp>(opened)) return ManifestRead{NeedsNewerApp{}};
  auto& signed_record = std::get<skills::SignedRecord>(opened);
  Result<Tool> tool = json::from_value<Tool>(signed_record.record);
  if (!tool) return refuse(fmt::format("{}: {}", kManifestFile, tool.error().message()));
  ZQV_CHECK(check_tool(*tool));
  return ManifestRead{ToolManifest{std::move(*tool), std::move(signed_record.digest)}};
}

Result<void> check_tool_component(const ToolManifest& manifest, std::string_view bytes) {
  const Component& c = manifest.tool.component;
  // The digest is computed only when the length already matches.
  if (bytes.size() != c.size || skills::digest_text(bytes) != c.digest)
    return refuse("server.wasm isn't the component the manifest names");
  return {};
}

Result<LoadedTool> load_tool_folder(const std::filesystem::path& folder, const std::vector<std::string>& trusted_keys,
                                    std::string_view approved) {
  FileRead manifest_file = read_regular_file(folder / kManifestFile, kMaxManifestFileSize);
  switch (manifest_file.outcome) {
    case FileRead::Outcome::read: break;
    case FileRead::Outcome::os_error:
      return refuse(fmt::format("tool.json: {}", fs::system_message(manifest_file.error)));
    case FileRead::Outcome::not_regular: return refuse("tool.json: not a regular file");
    case FileRead::Outcome::too_long: return refuse("tool.json: longer than 1 MiB");
  }
  ZQV_TRY(ManifestRead read, read_tool_manifest(manifest_file.bytes, trusted_keys));
  if (std::holds_alternative<NeedsNewerApp>(read)) return refuse("tool.json is for a newer app");
  ToolManifest& manifest = std::get<ToolManifest>(read);
  // A manifest can be validly signed and still be refused here, because the approval covers one
  // exact manifest text.
  if (manifest.digest != approved) return refuse("not the tool that was approved");

  FileRead component = read_regular_file(folder / kComponentFile, kMaxComponentSize);
  switch (component.outcome) {
    case FileRead::Outcome::read: break;
    case FileRead::Outcome::os_error:
      // A missing file and a link both count as missing, like a file of the wrong type or length.
      // Other errors, such as EACCES, keep the system's message.
      if (component.error != ENOENT && component.error != ELOOP)
        return refuse(fmt::format("server.wasm: {}", fs::system_message(component.error)));
      [[fallthrough]];
    case FileRead::Outcome::not_regular:
    case FileRead::Outcome::too_long: return refuse("server.wasm is missing");
  }
  ZQV_CHECK(check_tool_component(manifest, component.bytes));
  return LoadedTool{std::move(manifest), std::move(component.bytes)};
}

Result<void> check_tool_item(const ToolManifest& manifest, std::string_view item) {
  if (manifest.tool.item != item) return refuse(fmt::format("the tool kept there is {}'s", manifest.tool.item));
  return {};
}

}  // namespace zqv::tools
