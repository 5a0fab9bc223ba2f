/*
 * Builds the inputs that the archive tests unpack: zips in memory, manifests signed with a key
 * pair made in the test's temporary folder, and the catalog values those manifests must agree
 * with. A manifest goes from a JSON record through signed_text into an Entry, and make_zip turns
 * the entries into archive bytes. keys() gives the public half of the same pair, so the signatures
 * verify. The manifest builders and the catalog values are written to match, and a test gets a
 * refusal by changing one side.
 */
#pragma once
// Signed skill packs and sandboxed tools as the add-on service sends them:
// zip archives (made with libzip, entries as given) holding a manifest signed
// by a key pair of the real minisign program.

#include <sys/stat.h>
#include <zip.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/addons/catalog.hpp"
#include "zqv-skills/tests/pack_fixture.hpp"

namespace zqv::runtime::addons::test {

struct Entry {
  std::string name;
  std::string bytes;
  std::optional<unsigned> unix_mode;  // e.g. S_IFLNK | 0777 for a link
  bool directory = false;
};

// A zip archive in memory holding the entries in order.
inline std::string make_zip(const std::vector<Entry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // Closing the archive drops its reference to the source, so this extra one keeps the buffer
  // readable afterwards. The zip_source_free below gives it back.
  zip_source_keep(buffer);
  for (const Entry& e : entries) {
    zip_int64_t index;
    if (e.directory) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The 0 leaves ownership of the bytes with the entry. libzip reads them only in zip_close,
      // so entries must live until then.
      zip_source_t* data = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_RAW);
    }
    // A Unix mode sits in the upper 16 bits of the attributes: S_IFLNK | 0777 is 0xA1FF and is
    // stored as 0xA1FF0000.
    if (index >= 0 && e.unix_mode)
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(*e.unix_mode) << 16);
  }
  // This writes the archive into the buffer, so the reading below has to come after it.
  zip_close(archive);
  std::string out;
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// A zip archive made by Python's zipfile, which (unlike libzip) writes two
// entries of one name.
inline std::string python_zip(const std::filesystem::path& dir, const std::vector<Entry>& entries) {
  // Only names and bytes are used here; unix_mode and directory are ignored. The bytes travel
  // through files out.zip.0, out.zip.1 and so on, so that binary content needn't be quoted in the
  // script. The filter silences zipfile's warning about a repeated name.
  std::string script = "import sys, zipfile, warnings\nwarnings.simplefilter('ignore')\n";
  script += "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    zqv::test::put(dir / ("out.zip." + std::to_string(i)), entries[i].bytes);
    script += "    z.writestr(" + json::to_compact(json::Value(entries[i].name)) + ", open(sys.argv[1] + '." +
              std::to_string(i) + "', 'rb').read())\n";
  }
  zqv::test::put(dir / "make.py", script);
  const std::string command = "python3 " + (dir / "make.py").string() + " " + (dir / "out.zip").string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  return zqv::test::get(dir / "out.zip");
}

// The length 4 is needed because the literal begins with a zero byte and would otherwise give an
// empty string. The whole is 104 bytes.
inline const std::string kComponent = std::string("\0asm", 4) + std::string(100, 'w');

class AddonFixture : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(signer.ok()) << "minisign is needed"; }

  std::vector<std::string> keys() const { return {signer.public_key()}; }

  std::string signed_text(const std::string& payload) {
    return skills::test::envelope(payload, {signer.sign(payload)});
  }

  // "pack.json" for the files, and the pack item and part the catalog names.
  std::string pack_manifest(const skills::test::Files& files, const std::string& item = "notes-kit",
                            const std::string& version = "1.0.0") {
    return signed_text(json::to_compact(skills::test::pack_payload(files, item, version)));
  }
  std::vector<Entry> pack_entries(const skills::test::Files& files) {
    // The manifest is entry 0 and the files follow; tests rely on that when they change entries by
    // index.
    std::vector<Entry> entries{{"pack.json", pack_manifest(files), std::nullopt, false}};
    for (const auto& [name, bytes] : files) entries.push_back({name, bytes, std::nullopt, false});
    return entries;
  }
  static Item item(const std::string& id = "notes-kit", const std::string& version = "1.0.0") {
    Item i;
    i.id = id;
    i.version = version;
    i.publisher = "Marrowby";
    i.text["en"] = ItemText{"Notes kit", "Notes", "About notes.", {}, {}};
    return i;
  }
  static SkillPackPart pack_part(std::vector<std::string> skills) {
    return SkillPackPart{Package{"/v1/packs/notes-kit/1.0.0", 1, std::string(64, 'a')}, std::move(skills)};
  }

  // Size and digest are computed from kComponent, while server, allow and tools repeat what
  // tool_part says. Change both together, the order of the tool names included.
  json::Value tool_record(const std::string& id = "echo-tool", const std::string& version = "1.0.2") {
    return json::Value{
        {"schema", 1},
        {"item", id},
        {"version", version},
        {"server", "echo"},
        {"component",
         {{"path", "server.wasm"}, {"size", kComponent.size()}, {"digest", skills::digest_text(kComponent)}}},
        {"allow", {{"http", json::Value::array({"http://127.0.0.1:8080"})}}},
        {"tools", {{"only", json::Value::array({"echo", "shout"})}, {"ask", json::Value::array({"shout"})}}},
    };
  }
  std::string tool_manifest(const json::Value& record) {
    return signed_text(json::to_compact(json::Value{{"tool", record}}));
  }
  static SandboxedServerPart tool_part() {
    SandboxedServerPart part;
    part.server = "echo";
    part.package = Package{"/v1/tools/echo-tool/1.0.2", 1, std::string(64, 'a')};
    part.allow.http = {"http://127.0.0.1:8080"};
    part.tools = ToolLimits{{"echo", "shout"}, {"shout"}};
    return part;
  }

  // Must stay before signer, whose initializer uses this path.
  zqv::test::TempDir dir;
  skills::test::Minisign signer{dir.path() / "keys"};
};

}  // namespace zqv::runtime::addons::test
