/*
 * Pins down how component records are read and written, how ids parse, and what the built-in
 * components catalog holds. Most reading cases build a small JSON document and compare the
 * reader's error text, where "(read)" stands for success. The lookup test builds its catalog in
 * memory instead, so it doesn't depend on the embedded data. The test of the built-in document
 * names exact entries in order and has to change along with that data.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/catalog/components.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::read_error;
using ::testing::StartsWith;
using testing::value_text;

// A component whose members after "id" are `rest` (JSON members, or empty).
std::string component(std::string_view rest) {
  // Holds just the required members, so an empty `rest` reads, and a case that fails does so
  // because of what it adds.
  std::string text = R"({"id": "python-3.13.14", "label": "Python", "platform": "linux-x86_64", "files": [])";
  if (!rest.empty()) text += ", " + std::string(rest);
  return text + "}";
}

// The cases separate absent, null and wrong values. Null is accepted for the optional "minDriver"
// and "entry" but refused for "backend", which merely has a default. 4294967296 is one more than a
// 32-bit field can hold. Unknown members are ignored in the component itself, yet refused inside
// "provides", whose description denies them.
TEST(Component, ReadsTheEdgesOfEachField) {
  const struct {
    std::string rest;
    std::string error;  // the message's start; empty: it reads
  } cases[] = {
      {"", ""},
      {R"("kind": "runtime")", ""},
      {R"("kind": "Runtime")", "unknown variant `Runtime`, expected `backend` or `runtime`"},
      {R"("kind": {"runtime": null})", ""},
      {R"("backend": null)", "invalid type: null, expected a string"},
      {R"("minDriver": null)", ""},
      {R"("minDriver": 4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("minDriver": -1)", "invalid value: integer `-1`, expected u32"},
      {R"("entry": null)", ""},
      {R"("provides": {})", ""},
      {R"("provides": {"binDirs": ["bin"], "path": "x"})", "unknown field `path`, expected `binDirs` or `env`"},
      {R"("provides": {"env": {"A": 1}})", "invalid type: integer `1`, expected a string"},
      {R"("extra": [1, 2, {"deep": null}])", ""},
      {R"("id": "again")", "duplicate field `id`"},
  };
  for (const auto& c : cases) {
    const std::string text = component(c.rest);
    // Only the start is compared, since the message may go on with the position in the text.
    if (c.error.empty()) EXPECT_EQ(read_error<Component>(text), "(read)") << text;
    else EXPECT_THAT(read_error<Component>(text), StartsWith(c.error)) << text;
  }
}

// A record may also be given as an array with its values in field order: name, url, size, sha256.
// All four are then needed, so three values give a length error instead of a missing field.
TEST(Component, FilesAreStrictAboutSizesAndDigests) {
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {R"({"name": "a", "url": "u", "size": 1, "sha256": "d", "more": true})", ""},
      {R"({"name": "a", "url": "u", "size": 1.5, "sha256": "d"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"name": "a", "url": "u", "size": -1, "sha256": "d"})", "invalid value: integer `-1`, expected u64"},
      {R"({"name": "a", "url": "u", "size": 1})", "missing field `sha256`"},
      {R"(["a", "u", 1, "d"])", ""},
      {R"(["a", "u", 1])", "invalid length 3, expected struct ComponentFile with 4 elements"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) EXPECT_EQ(read_error<ComponentFile>(c.file), "(read)") << c.file;
    else EXPECT_THAT(read_error<ComponentFile>(c.file), StartsWith(c.error)) << c.file;
  }
}

TEST(Component, AbsentMembersTakeTheirDefaults) {
  // The key "A" is repeated on purpose: in a map the last value wins, whereas a repeated record
  // field such as "id" is an error.
  const Component c = testing::must_read<Component>(component(R"("provides": {"env": {"A": "1", "A": "2"}})"));
  EXPECT_EQ(c.kind, ComponentKind::backend);
  EXPECT_EQ(c.backend, "");
  EXPECT_FALSE(c.min_driver);
  EXPECT_FALSE(c.entry);
  EXPECT_TRUE(c.provides.bin_dirs.empty());
  EXPECT_EQ(c.provides.env, (std::map<std::string, std::string>{{"A", "2"}}));
  // With "provides" absent altogether, both of its parts are empty too.
  EXPECT_TRUE(testing::must_read<Component>(component("")).provides.empty());
}

// Members come out in alphabetical order, not in the order they are described. An empty "backend"
// is still written, because only "minDriver", "entry" and "provides" are marked to be left out.
TEST(Component, ValueFormLeavesOutWhatIsAbsent) {
  Component c = testing::must_read<Component>(component(R"("kind": "runtime")"));
  EXPECT_EQ(
      value_text(c),
      R"({"backend":"","files":[],"id":"python-3.13.14","kind":"runtime","label":"Python","platform":"linux-x86_64"})");
  // One environment entry is enough for "provides" to be written, and then in full, with its empty
  // "binDirs" as well.
  c.provides.env = {{"PYTHONUTF8", "1"}};
  c.min_driver = 580;
  c.entry = "bin/python3";
  c.files.push_back({"p.tar.gz", "https://h/p.tar.gz", 5, "ab"});
  EXPECT_EQ(
      value_text(c),
      R"({"backend":"","entry":"bin/python3","files":[{"name":"p.tar.gz","sha256":"ab","size":5,"url":"https://h/p.tar.gz"}],)"
      R"("id":"python-3.13.14","kind":"runtime","label":"Python","minDriver":580,"platform":"linux-x86_64",)"
      R"("provides":{"binDirs":[],"env":{"PYTHONUTF8":"1"}}})");
  // Writing and reading back must give an equal record, which also covers the indented form.
  EXPECT_EQ(testing::must_read<Component>(json::write_indented(c).value()), c);
}

TEST(ComponentsCatalog, DocumentRules) {
  EXPECT_EQ(read_error<components::Catalog>(R"({"components": [], "note": "x"})"), "(read)");
  // The outer array is the catalog in positional form and the inner one its empty component list.
  EXPECT_EQ(read_error<components::Catalog>(R"([[]])"), "(read)");
  // The document closes at column 18 and a space follows, so the stray brace is at column 20.
  EXPECT_EQ(read_error<components::Catalog>(R"({"components": []} })"), "trailing characters at line 1 column 20");
  EXPECT_EQ(read_error<components::Catalog>("{}"), "missing field `components` at line 1 column 2");
}

TEST(ComponentsCatalog, BuiltInDocumentListsSixComponents) {
  const components::Catalog& c = components::builtin_components_catalog();
  // Fatal, because the code below indexes up to element 5.
  ASSERT_EQ(c.components.size(), 6u);
  const struct {
    const char* id;
    ComponentKind kind;
    const char* platform;
    std::optional<std::uint32_t> min_driver;
    std::optional<std::string> entry;
    std::size_t files;
  } expected[] = {
      {"cuda-13.4", ComponentKind::backend, "windows-x86_64", 580, std::nullopt, 2},
      {"cuda-13.4", ComponentKind::backend, "linux-aarch64", 580, std::nullopt, 2},
      {"python-3.13.14", ComponentKind::runtime, "linux-aarch64", std::nullopt, "bin/python3", 1},
      {"python-3.13.14", ComponentKind::runtime, "linux-x86_64", std::nullopt, "bin/python3", 1},
      {"python-3.13.14", ComponentKind::runtime, "macos-aarch64", std::nullopt, "bin/python3", 1},
      {"python-3.13.14", ComponentKind::runtime, "windows-x86_64", std::nullopt, "python.exe", 1},
  };
  // Compared by position, so reordering the built-in entries fails here even when their content is
  // unchanged.
  for (std::size_t i = 0; i < 6; ++i) {
    const Component& got = c.components[i];
    EXPECT_EQ(got.id, expected[i].id) << i;
    EXPECT_EQ(got.kind, expected[i].kind) << i;
    EXPECT_EQ(got.platform, expected[i].platform) << i;
    EXPECT_EQ(got.min_driver, expected[i].min_driver) << i;
    EXPECT_EQ(got.entry, expected[i].entry) << i;
    EXPECT_EQ(got.files.size(), expected[i].files) << i;
  }
  // The indexes follow the table above: 0 is the Windows CUDA build, 3 is Python for linux-x86_64
  // and 5 is Python for Windows.
  EXPECT_EQ(c.components[0].backend, "CUDA");
  EXPECT_EQ(c.components[0].files[1].name, "cudart-llama-bin-win-cuda-13.4-x64.zip");
  EXPECT_EQ(c.components[0].files[1].size, 423535356u);
  const std::map<std::string, std::string> python_env = {{"MPLBACKEND", "Agg"},
                                                         {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                                                         {"PYTHONDONTWRITEBYTECODE", "1"},
                                                         {"PYTHONUTF8", "1"}};
  EXPECT_EQ(c.components[3].provides.env, python_env);
  EXPECT_EQ(c.components[3].provides.bin_dirs, std::vector<std::string>{"bin"});
  // The Windows program sits directly in the component's folder, hence the empty path where Linux
  // has "bin".
  EXPECT_EQ(c.components[5].provides.bin_dirs, std::vector<std::string>{""});
  EXPECT_EQ(c.components[3].files[0].size, 106345848u);
}

TEST(ComponentsCatalog, BestRuntimeComponentTakesTheHighestVersion) {
  components::Catalog c;
  auto runtime = [](std::string id, std::string platform) {
    Component out;
    out.id = std::move(id);
    out.kind = ComponentKind::runtime;
    out.platform = std::move(platform);
    return out;
  };
  // Each entry tests one rule. 3.9.1 would win if versions were compared as text, 3.13 is a
  // shorter prefix of the winner, and 4.0 is higher but for another platform. "pythonista" merely
  // begins with the family name, and "python-x" has no readable version.
  c.components = {runtime("python-3.9.1", "linux-x86_64"), runtime("python-3.13.2", "linux-x86_64"),
                  runtime("python-3.13", "linux-x86_64"),  runtime("python-4.0", "macos-aarch64"),
                  runtime("pythonista-9", "linux-x86_64"), runtime("python-x", "linux-x86_64")};
  // The id and platform would match a search for "cuda"; its kind alone keeps it out.
  c.components.push_back(runtime("cuda-99", "linux-x86_64"));
  c.components.back().kind = ComponentKind::backend;
  const Component* best = components::best_runtime_component(c, "python", "linux-x86_64");
  // Fatal, since the next line dereferences the pointer.
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->id, "python-3.13.2");
  EXPECT_EQ(components::best_runtime_component(c, "cuda", "linux-x86_64"), nullptr);
  EXPECT_EQ(components::best_runtime_component(c, "python", "windows-x86_64"), nullptr);
}

TEST(ComponentsCatalog, ComponentIdsReadAsFamilyAndVersion) {
  EXPECT_EQ(parse_component_id("python-3.13.14")->version, (std::vector<std::uint64_t>{3, 13, 14}));
  EXPECT_EQ(parse_component_id("cuda-13.4")->family, "cuda");
  // In turn: no hyphen, an empty family, an empty version, an empty middle piece, text after a
  // number ("1-rc", as only the first hyphen splits the id), and a piece that isn't a number.
  for (std::string_view bad : {"python", "-3.1", "python-", "python-3..1", "python-3.1-rc", "python-3.x"})
    EXPECT_FALSE(parse_component_id(bad)) << bad;
}

}  // namespace
}  // namespace zqv::runtime
