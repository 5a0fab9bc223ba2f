// The embedded model and components catalogs read, and every entry in them
// is well formed: a malformed built-in entry fails here, not in the field.
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "zqv-records/catalog/components.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/data/embedded.hpp"

namespace zqv::runtime {
namespace {

// Upper-case digits are refused, and the length must match exactly.
bool lower_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A digest the download can be checked against: all zeros is a placeholder
// that would fail every download after fetching the whole file.
bool real_digest(std::string_view text) {
  return lower_hex(text, 64) && text.find_first_not_of('0') != std::string_view::npos;
}

// Shared by weights and vision files. The checks are non-fatal, so one run reports every bad
// field, with `where` naming the entry.
void expect_hub_file(const FileSource& f, const std::string& where) {
  EXPECT_NE(f.repo.find('/'), std::string::npos) << where;
  EXPECT_TRUE(lower_hex(f.revision, 40)) << where;
  EXPECT_FALSE(f.file.empty()) << where;
  EXPECT_GT(f.size, 0u) << where;
  EXPECT_TRUE(real_digest(f.sha256)) << where << ": " << f.sha256;
}

TEST(BuiltinData, ModelCatalogEntriesAreWellFormed) {
  // The text must end in the closing brace and one newline, so a cut-off or padded embedding shows
  // up before parsing.
  ASSERT_TRUE(embedded::catalog_json.ends_with("}\n"));
  Result<catalog::Catalog> read = catalog::read_model_catalog(embedded::catalog_json);
  // Fatal, because the loop below dereferences the result.
  ASSERT_TRUE(read) << read.error().message();
  std::set<std::string> ids;
  for (const ModelEntry& m : read->models) {
    // insert reports false in `second` when the id is already in the set.
    EXPECT_TRUE(ids.insert(m.id).second) << "repeated id " << m.id;
    expect_hub_file(m.source, m.id + " source");
    if (m.vision) expect_hub_file(*m.vision, m.id + " vision");
    EXPECT_FALSE(m.server_alias.empty()) << m.id;
    EXPECT_GE(m.max_context, 4096u) << m.id << ": the context plan keeps 4096 tokens a slot";
    // The dense part is counted within the weights, so it may equal the total but not exceed it.
    EXPECT_LE(m.memory.dense_mib, m.memory.weights_mib) << m.id;
    for (const ContextTier& tier : m.context_pool) EXPECT_GT(tier.tokens, 0u) << m.id;
  }
}

TEST(BuiltinData, ComponentsCatalogEntriesAreWellFormed) {
  ASSERT_TRUE(embedded::components_json.ends_with("}\n"));
  Result<components::Catalog> read = components::read_components_catalog(embedded::components_json);
  ASSERT_TRUE(read) << read.error().message();
  // Keyed by id and platform together: "python-3.13.14" may appear once for each platform, but not
  // twice for the same one.
  std::set<std::pair<std::string, std::string>> seen;
  for (const Component& c : read->components) {
    const std::string where = c.id + " " + c.platform;
    EXPECT_TRUE(seen.insert({c.id, c.platform}).second) << "repeated " << where;
    EXPECT_TRUE(parse_component_id(c.id)) << where;
    // One hyphen separates system from architecture; "linux-x86_64" passes because the
    // architecture uses an underscore.
    EXPECT_EQ(std::count(c.platform.begin(), c.platform.end(), '-'), 1) << where;
    EXPECT_FALSE(c.label.empty()) << where;
    // The two kinds need different members: a runtime must name its main program, a backend build
    // the GPU back end it serves.
    if (c.kind == ComponentKind::runtime) {
      EXPECT_TRUE(c.entry) << where << " names no program";
    } else {
      EXPECT_FALSE(c.backend.empty()) << where;
    }
    EXPECT_FALSE(c.files.empty()) << where;
    for (const ComponentFile& f : c.files) {
      EXPECT_TRUE(f.url.starts_with("https://")) << f.url;
      // Ties the file name to the last part of the address: with name "a.zip", an address ending
      // in "/b.zip" or "/xa.zip" fails.
      EXPECT_TRUE(f.url.ends_with("/" + f.name)) << f.url;
      EXPECT_GT(f.size, 0u) << f.name;
      EXPECT_TRUE(lower_hex(f.sha256, 64)) << f.name;
    }
  }
}

}  // namespace
}  // namespace zqv::runtime
