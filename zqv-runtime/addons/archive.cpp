/*
 * Unpacks skill packs and tools from zip archives in memory, checks them against their manifest
 * and catalog item, and places them on disk under packs or tools, then id, then version.
 * unpack_pack and unpack_tool do the checking and write nothing; their results go to
 * write_pack_folder or write_tool_folder, which share place_folder. An existing folder of the same
 * version is moved aside, and the PlacedFolder handed back lets the caller finish with keep_placed
 * or go back with undo_placed. The remove functions clear out versions afterwards.
 */
#include "zqv-runtime/addons/archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/ascii.hpp"

namespace zqv::runtime::addons {
namespace {

Failure refused(std::string detail) { return fail(Problem("packRefused").with_detail(detail).into_error()); }
// Kept apart from refused() so the caller can tell an add-on this app is too old for from a bad
// archive.
Failure needs_newer_app() { return fail(Problem("addonNeedsNewerApp").into_error()); }

struct ZipCloser {
  // Discarding closes the archive without writing anything back, and unlike zip_close it has no
  // failure to report.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

// The 0 passed with the buffer means libzip neither copies nor frees the bytes, so they must
// outlive the returned Zip. The text in what goes in front of the error.
Result<Zip> open_zip(std::string_view bytes, std::string_view what) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    // The text is copied first because zip_error_fini may free the string it comes from.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return refused(std::string(what) + text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // A successful open hands the source over to the archive; after a failed one it is still ours
    // to free.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return refused(std::string(what) + text);
  }
  zip_error_fini(&error);
  return Zip(archive);
}

// A directory entry, a link or any other special file, as far as the archive
// tells: by its name, and by the Unix mode an archive made on Unix keeps in
// the external attributes.
bool plain_file_entry(zip_t* archive, zip_uint64_t index, std::string_view name) {
  // The empty test must come first, since back() on an empty name is undefined. A trailing
  // backslash counts as a folder too.
  if (name.empty() || name.back() == '/' || name.back() == '\\') return false;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system == ZIP_OPSYS_UNIX) {
    // The Unix mode sits in the upper 16 bits. A link with mode 0120777 has attributes 0xA1FF0000
    // and is turned away; a file with 0100644 has 0x81A40000 and passes. A type of 0 means the
    // mode names no file type, which is accepted.
    const unsigned type = (attributes >> 16) & S_IFMT;
    if (type != 0 && type != S_IFREG) return false;
  }
  return true;
}

// At most limit + 1 bytes: an archive's own size figures aren't trusted.
Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, std::uint64_t limit) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return fail(std::string(zip_strerror(archive)));
  std::string out;
  char buffer[65536];
  // The one extra byte tells callers the entry is too big. With a limit of 100000 the reads ask
  // for at most 65536 and then 34465 bytes, stopping at 100001; an entry of exactly 100000 ends
  // with a read of 0 and is fine. A limit of 0 still reads one byte, so a used-up budget is
  // noticed.
  while (out.size() <= limit) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit + 1 - out.size());
    const zip_int64_t got = zip_fread(file.get(), buffer, want);
    if (got < 0) return fail(std::string(zip_file_strerror(file.get())));
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// As a set, so the order of skills in the manifest and in the catalog doesn't matter when they are
// compared.
std::set<std::string> skill_names(const skills::Pack& pack) {
  std::set<std::string> names;
  for (const skills::pack::Skill& skill : pack.skills) names.insert(std::string(skills::skill_name_from_uri(skill)));
  return names;
}

// For cleanup where a failure must not hide the real result. A missing path is no error, and a
// link is removed itself, not what it points to.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Writes every file into a fresh ".new-" + id folder, each created anew and
// never through a link, then moves it over the version's folder.
Result<PlacedFolder> place_folder(const std::filesystem::path& addons_dir, std::string_view kind, std::string_view id,
                                  std::string_view version,
                                  const std::vector<std::pair<std::string, const std::string*>>& files) {
  // Both become folder names below, so they are checked before any path is built from them.
  if (!safe_addon_id(id) || !safe_addon_version(version)) return fail("not an add-on's id and version");
  const std::filesystem::path parent = addons_dir / kind;
  const std::filesystem::path temp = parent / (".new-" + std::string(id));
  const std::filesystem::path target = parent / id / version;
  // Clears what an interrupted earlier run may have left, since create_new below fails on a file
  // that already exists.
  remove_quietly(temp);
  // A lambda, so that each early return inside it ends up at the one cleanup below.
  auto write = [&]() -> Result<void> {
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    if (ec) return fail("creating " + temp.string() + ": " + ec.message());
    ZQV_TRY(fs::File dir, fs::open_no_follow(temp, fs::Open::directory));
    for (const auto& [name, bytes] : files) {
      ZQV_TRY(fs::File file, fs::open_beneath(dir, name, fs::Open::create_new, /*create_folders=*/true, 0644));
      ZQV_CHECK(file.write_all(*bytes));
      // Closing can report a write error that came late, so it has to succeed as well.
      ZQV_CHECK(file.close());
    }
    return {};
  };
  // The version's folder hasn't been touched yet, so dropping the temporary one is the whole undo.
  if (Result<void> written = write(); !written) {
    remove_quietly(temp);
    return fail(std::move(written).error());
  }
  PlacedFolder placed{target, std::nullopt};
  std::error_code ec;
  // Looks at the path itself without following it, so even a link whose target is gone counts as
  // existing and is moved aside.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    const std::filesystem::path aside = parent / (".old-" + std::string(id));
    remove_quietly(aside);
    // A folder can't be renamed over one that has files in it, so the old one has to leave first.
    std::filesystem::rename(target, aside, ec);
    if (ec) {
      remove_quietly(temp);
      return fail("moving " + target.string() + " aside: " + ec.message());
    }
    placed.aside = aside;
  }
  // The id folder is missing on a first install. If creating it fails, the rename is skipped and
  // the same error path runs.
  std::filesystem::create_directories(target.parent_path(), ec);
  if (!ec) std::filesystem::rename(temp, target, ec);
  if (ec) {
    const std::string message = "moving the new folder to " + target.string() + ": " + ec.message();
    remove_quietly(temp);
    // Puts the old version back under its name. A separate error code is used because the caller
    // is told about the first failure.
    if (placed.aside) {
      std::error_code back;
      std::filesystem::rename(*placed.aside, target, back);
    }
    return fail(message);
  }
  return placed;
}

void remove_versions(const std::filesystem::path& addons_dir, std::string_view kind, std::string_view id,
                     const std::optional<std::string>& keep) {
  if (!safe_addon_id(id)) return;
  // A keep that isn't a valid version ends the call with nothing deleted, rather than matching no
  // folder and losing every version.
  if (keep && !safe_addon_version(*keep)) return;
  const std::filesystem::path dir = addons_dir / kind / id;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  // Paths are collected first because it is unspecified whether a directory iterator notices
  // entries deleted while it runs.
  std::vector<std::filesystem::path> doomed;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (keep && it->path().filename() == *keep) continue;
    doomed.push_back(it->path());
  }
  for (const auto& path : doomed) remove_quietly(path);
  // Plain remove takes the id folder away only if it is empty, so anything that couldn't be
  // deleted above keeps it in place.
  if (!keep) std::filesystem::remove(dir, ec);
}

}  // namespace

// Makes an unchecked name fit for a message on one line: a line break becomes \n, and the two
// UTF-8 bytes of é become \xc3\xa9.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (const char ch : name) {
    // Where char is signed, a byte such as 0xC3 would be negative and reach the hex format as a
    // much larger number.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The id and version rules are those of skill packs, and tools go by them too.
bool safe_addon_id(std::string_view id) { return skills::is_valid_item_name(id); }
bool safe_addon_version(std::string_view version) { return skills::is_valid_version_text(version); }

Result<UnpackedPack> unpack_pack(std::string_view archive_bytes, const std::vector<std::string>& keys, const Item& item,
                                 const SkillPackPart& part) {
  ZQV_TRY(Zip archive, open_zip(archive_bytes, "not a pack: "));
  // One budget is shared by the entries together. Were it 100, a first file of 60 bytes would
  // leave 40, and a second of 50 would be read to 41 bytes and refused.
  std::uint64_t budget = kPackBudget;
  std::set<std::string> lowered;
  std::map<std::string, std::string> files;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Raw gives the name's bytes as stored, without libzip converting them, so the checks see
    // exactly the name that is written later.
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return refused(std::string("not a pack: ") + zip_strerror(archive.get()));
    const std::string name(raw);
    if (!skills::is_valid_resource_path(name) || !plain_file_entry(archive.get(), index, name))
      return refused(quoted_name(name) + " isn't a file's path inside a pack");
    // Compared in lower case because Notes.md and notes.md would be the same file on a file system
    // that ignores case.
    if (!lowered.insert(text::ascii_lower(name)).second) return refused(name + " is there twice");
    Result<std::string> bytes = read_entry(archive.get(), index, budget);
    if (!bytes) return refused(name + ": " + bytes.error().message());
    if (bytes->size() > budget) return refused("it unpacks to more than " + std::to_string(kPackBudget) + " bytes");
    budget -= bytes->size();
    files.emplace(name, std::move(*bytes));
  }
  const auto manifest = files.find("pack.json");
  if (manifest == files.end()) return refused("no pack.json");
  UnpackedPack out;
  // The manifest leaves the map so that check_pack_files sees just the other files. Its bytes are
  // kept as they were read, and write_pack_folder writes those same bytes.
  out.manifest_bytes = std::move(manifest->second);
  files.erase(manifest);
  Result<skills::ManifestCheck> checked = skills::check_pack_manifest(out.manifest_bytes, keys);
  if (!checked) return refused(checked.error().message());
  if (std::holds_alternative<skills::NeedsNewerApp>(*checked)) return needs_newer_app();
  out.pack = std::move(std::get<skills::CheckedPack>(*checked));
  const skills::Pack& pack = out.pack.pack;
  const std::set<std::string> wanted(part.skills.begin(), part.skills.end());
  // A well-formed pack can still be the wrong one: item, version and the exact set of skills must
  // match the catalog.
  if (pack.item != item.id || pack.version != item.version || skill_names(pack) != wanted)
    return refused("it is " + pack.item + " " + pack.version + ", not what the catalog names");
  if (Result<void> ok = skills::check_pack_files(pack, files); !ok) return refused(ok.error().message());
  out.files = std::move(files);
  return out;
}

Result<UnpackedTool> unpack_tool(std::string_view archive_bytes, const std::vector<std::string>& keys, const Item& item,
                                 const SandboxedServerPart& part) {
  ZQV_TRY(Zip archive, open_zip(archive_bytes, "not a tool: "));
  std::optional<std::string> manifest, component;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return refused(std::string("not a tool: ") + zip_strerror(archive.get()));
    const std::string name(raw);
    std::optional<std::string>* slot = nullptr;
    std::uint64_t limit = 0;
    // Only two names are accepted, each with its own size limit, and slot points to where that
    // entry's bytes go.
    if (name == tools::kComponentFile) {
      slot = &component;
      limit = tools::kMaxComponentSize;
    } else if (name == tools::kManifestFile) {
      slot = &manifest;
      limit = kToolManifestLimit;
    } else {
      return refused(quoted_name(name) + " isn't part of a tool");
    }
    // A filled slot means the name came up a second time.
    if (slot->has_value() || !plain_file_entry(archive.get(), index, name)) return refused(name + " isn't one file");
    Result<std::string> bytes = read_entry(archive.get(), index, limit);
    if (!bytes) return refused(name + ": " + bytes.error().message());
    if (bytes->size() > limit) return refused(name + " is larger than a tool's may be");
    *slot = std::move(*bytes);
  }
  if (!manifest) return refused("no tool.json");
  if (!component) return refused("no server.wasm");
  Result<tools::ManifestRead> read = tools::read_tool_manifest(*manifest, keys);
  if (!read) return refused(read.error().message());
  if (std::holds_alternative<tools::NeedsNewerApp>(*read)) return needs_newer_app();
  UnpackedTool out{std::move(*manifest), std::move(std::get<tools::ToolManifest>(*read)), std::move(*component)};
  const tools::Tool& tool = out.tool.tool;
  // What the tool may do is compared as well as its name: the server, the tool lists and the HTTP
  // access must equal the catalog's. The message gives just item and version, so it can show the
  // expected pair when another field differs.
  if (tool.item != item.id || tool.version != item.version || tool.server != part.server ||
      tool.tools.only != part.tools.only || tool.tools.ask != part.tools.ask || tool.allow.http != part.allow.http)
    return refused("it is " + tool.item + " " + tool.version + ", and not as the catalog names it");
  // Comes last because the component is checked against the manifest accepted above.
  if (Result<void> ok = tools::check_tool_component(out.tool, out.component_bytes); !ok)
    return refused(ok.error().message());
  return out;
}

// Must give the same layout as place_folder, which builds its target path on its own.
std::filesystem::path pack_dir(const std::filesystem::path& addons_dir, std::string_view id, std::string_view version) {
  return addons_dir / "packs" / id / version;
}

std::filesystem::path tool_dir(const std::filesystem::path& addons_dir, std::string_view id, std::string_view version) {
  return addons_dir / "tools" / id / version;
}

Result<PlacedFolder> write_pack_folder(const std::filesystem::path& addons_dir, const UnpackedPack& pack) {
  // The list holds pointers into pack, not copies, so pack has to stay unchanged until
  // place_folder returns.
  std::vector<std::pair<std::string, const std::string*>> files{{"pack.json", &pack.manifest_bytes}};
  for (const auto& [name, bytes] : pack.files) files.emplace_back(name, &bytes);
  return place_folder(addons_dir, "packs", pack.pack.pack.item, pack.pack.pack.version, files);
}

Result<PlacedFolder> write_tool_folder(const std::filesystem::path& addons_dir, const UnpackedTool& tool) {
  return place_folder(addons_dir, "tools", tool.tool.tool.item, tool.tool.tool.version,
                      {{std::string(tools::kManifestFile), &tool.manifest_bytes},
                       {std::string(tools::kComponentFile), &tool.component_bytes}});
}

// For when the rest of an install has worked. After this the earlier folder is gone and
// undo_placed can't bring it back.
void keep_placed(const PlacedFolder& placed) {
  if (placed.aside) remove_quietly(*placed.aside);
}

void undo_placed(const PlacedFolder& placed) {
  // The new folder goes first, as the old one can't be renamed onto a folder with files in it.
  // With nothing set aside, there was no earlier folder to restore.
  remove_quietly(placed.target);
  if (!placed.aside) return;
  std::error_code ec;
  std::filesystem::rename(*placed.aside, placed.target, ec);
}

// With keep set, that one version stays; with nullopt the id's folder goes too. The .new- and
// .old- folders lie beside the id folder and aren't touched.
void remove_addon_versions(const std::filesystem::path& addons_dir, std::string_view id,
                           const std::optional<std::string>& keep) {
  remove_versions(addons_dir, "packs", id, keep);
}

// Tools have their own tree, so a pack with the same id is left alone.
void remove_tool_versions(const std::filesystem::path& addons_dir, std::string_view id,
                          const std::optional<std::string>& keep) {
  remove_versions(addons_dir, "tools", id, keep);
}

}  // namespace zqv::runtime::addons
