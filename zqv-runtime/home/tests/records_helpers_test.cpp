// Helpers over add-on, usage, media and model-list records.

#include <gtest/gtest.h>

#include "zqv-runtime/home/detail/addon_usage.hpp"
#include "zqv-runtime/home/detail/media_notes.hpp"
#include "zqv-runtime/home/model_lists.hpp"
#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;

// Small record helpers are fed hand-made values: add-on views, image use folded into a usage
// report, tool filters, media notes and entries of a service's model list. The add-on helper is a
// template over its manifest types and takes its checkers as arguments, so a plain type with a
// name is enough here, and no add-on has to exist on disk. Manifests are comparable because whole
// check results are compared below. Only the media notes test touches files, in a temporary folder
// of its own.
struct Manifest {
  std::string name;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
using View = InstalledAddOn<Manifest, Manifest>;

TEST(InstalledAddOns, EachPartCheckedOnlyWhenPresent) {
  // The map orders the ids, so the views are expected as a-pack, b-tool, c-plain although b-tool
  // is entered first.
  std::map<std::string, addons::Got> items;
  items["b-tool"].version = "2";
  items["b-tool"].tool = "approved-tool";
  items["a-pack"].version = "1";
  items["a-pack"].pack = "digest";
  items["c-plain"].version = "3";
  std::vector<std::string> calls;
  // Both checkers write down their arguments in "calls", so the test can tell what was asked and
  // how often. A result is either a manifest or a text saying why the part was refused; this one
  // refuses, the next one accepts.
  const PackChecker<Manifest> check_pack = [&](const stdfs::path& folder, std::span<const std::string> keys,
                                               std::string_view approved) -> PartCheck<Manifest> {
    calls.push_back("pack " + folder.string() + " " + keys[0] + " " + std::string(approved));
    return std::string("not the pack that was approved");
  };
  const ToolChecker<Manifest> check_tool = [&](const stdfs::path& folder, std::string_view id, std::string_view version,
                                               std::span<const std::string>,
                                               std::string_view approved) -> PartCheck<Manifest> {
    calls.push_back("tool " + folder.string() + " " + std::string(id) + " " + std::string(version) + " " +
                    std::string(approved));
    return Manifest{"tool manifest"};
  };
  std::vector<View> views;
  const std::vector<std::string> keys = {"KEY"};
  fill_installed_addon_views<Manifest, Manifest>("/addons", keys, items, views, check_pack, check_tool);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].id, "a-pack");
  // A refused part stays in the view together with its reason. An empty field means something
  // else: the add-on has no such part and nothing was checked.
  EXPECT_EQ(views[0].pack, PartCheck<Manifest>(std::string("not the pack that was approved")));
  EXPECT_EQ(views[0].tool, std::nullopt);
  EXPECT_EQ(views[1].tool, PartCheck<Manifest>(Manifest{"tool manifest"}));
  EXPECT_FALSE(views[2].pack || views[2].tool);
  // The pack checker gets the finished folder, root/packs/id/version, while the tool checker gets
  // the root with id and version apart. c-plain has neither part and causes no call.
  EXPECT_EQ(calls, (std::vector<std::string>{"pack /addons/packs/a-pack/1 KEY digest",
                                             "tool /addons b-tool 2 approved-tool"}));
}

TEST(MediaUsageFold, AddsImageServiceUseToTheReport) {
  usage::UsageReport report;
  usage::Counts local;
  local.input = 5;
  // The days are put in out of order, and the day 2026-03-03 is missing, so the fold has to add a
  // day as well as sort them.
  report.days.push_back({"2026-03-05", {{"local", local}}});
  report.days.push_back({"2026-03-01", {}});
  // The model is already known under another name and as running on the computer; the fold must
  // replace both.
  report.models["img"] = usage::ModelInfo{"Old name", usage::Place::computer};
  fold_media_usage(report, {{"2026-03-03", "img", "Painter", "openai", 2, 10, 20},
                            {"2026-03-03", "img", "Painter 2", std::nullopt, 1, 1, 1},
                            {"2026-03-05", "other", "", "google", 1, 0, 0}});
  ASSERT_EQ(report.days.size(), 3u);
  EXPECT_EQ(report.days[0].date, "2026-03-01");
  EXPECT_EQ(report.days[1].date, "2026-03-03");
  const usage::Counts& img = report.days[1].models.at("img");
  // Two rows for the same day and model add up: input 10 + 1 = 11, output 20 + 1 = 21, images 2 +
  // 1 = 3.
  EXPECT_EQ(img.input, 11u);
  EXPECT_EQ(img.output, 21u);
  EXPECT_EQ(img.images.value, 3u);
  // The counts already present for that day are kept beside the new model.
  EXPECT_EQ(report.days[2].models.at("local").input, 5u);
  EXPECT_EQ(report.days[2].models.at("other").images.value, 1u);
  // The later row decides the name, "Painter 2". The service in the next check follows the same
  // rule: the second row names none, so "openai" gives way to an empty value, yet the entry itself
  // remains.
  EXPECT_EQ(report.models.at("img"), (usage::ModelInfo{"Painter 2", usage::Place::service}));
  EXPECT_EQ(report.image_models.at("img"), std::nullopt);
  EXPECT_EQ(report.image_models.at("other"), "google");

  usage::UsageReport untouched;
  untouched.days = {{"b", {}}, {"a", {}}};
  // Folding in no rows still sorts the days, so callers can count on the order either way.
  fold_media_usage(untouched, {});
  EXPECT_EQ(untouched.days[0].date, "a");
  EXPECT_TRUE(untouched.models.empty());
}

TEST(ToolFilter, NamesAndLists) {
  struct Case {
    addons::ToolLimits filter;
    bool valid;
  };
  // When the first list has names, each name in the second must be among them; an empty first list
  // sets no such bound, so "delete" passes in the third case. A name given twice in one list makes
  // the filter invalid. Names must be 1 to 64 characters long, and a colon or a letter outside
  // ASCII is refused.
  const std::vector<Case> cases = {
      {{{"search", "fetch"}, {"fetch"}}, true},
      {{{"search", "fetch"}, {"delete"}}, false},
      {{{}, {"delete"}}, true},
      {{{"a", "a"}, {}}, false},
      {{{}, {"b", "b"}}, false},
      {{{std::string(65, 'a')}, {}}, false},
      {{{std::string(64, 'a')}, {}}, true},
      {{{"a:b"}, {}}, false},
      {{{"caf\xc3\xa9"}, {}}, false},
      {{{""}, {}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_filter_is_valid(c.filter), c.valid);
}

TEST(MediaNotes, ListingItemsFromNoteFiles) {
  testing::TempDir month;
  testing::put(month / "p1.png", "png");
  // The values are put into the JSON text without escaping, so they must not contain quotes or
  // backslashes.
  auto note = [](std::string id, std::string file, std::string created, std::string kind = "image") {
    return R"({"id": ")" + id + R"(", "kind": ")" + kind + R"(", "file": ")" + file +
           R"(", "mime": "image/png", "width": 1, "height": 1, "created": ")" + created +
           R"(", "prompt": "a cat", "model": "Painter"})";
  };
  testing::put(month / "p1.json", note("p1", "p1.png", "2026-03-01T10:00:00Z"));
  // Each of the next notes differs from the good one in a single respect: a file outside the
  // folder, an unreadable time, another kind, an extension in capitals, broken JSON. Each must be
  // passed over without stopping the listing.
  testing::put(month / "sub.json", note("p2", "../p1.png", "2026-03-01T10:00:00Z"));
  testing::put(month / "late.json", note("p3", "p1.png", "not a time"));
  testing::put(month / "doc.json", note("p4", "p1.png", "2026-03-01T10:00:00Z", "document"));
  testing::put(month / "p1.JSON", note("p5", "p1.png", "2026-03-01T10:00:00Z"));
  testing::put(month / "bad.json", "{");
  std::vector<std::string> listed;
  // A directory is read in no fixed order; the comparison below holds because just one note is
  // listed.
  for (const auto& entry : stdfs::directory_iterator(month.path()))
    if (auto item = media_item_from_note(entry, month.path(), std::nullopt)) listed.push_back(item->id);
  EXPECT_EQ(listed, std::vector<std::string>{"p1"});

  const stdfs::directory_entry entry(month / "p1.json");
  const auto item = media_item_from_note(entry, month.path(), std::nullopt);
  EXPECT_EQ(item->path, month / "p1.png");
  EXPECT_EQ(item->prompt, "a cat");
  const Instant created = *parse_rfc3339("2026-03-01T10:00:00Z");
  // The cursor marks the last item already shown, and only what comes after it in a newest-first
  // listing is returned. The item at the cursor itself is therefore left out. At an equal time the
  // smaller id comes later, so p1 follows p2.
  EXPECT_FALSE(media_item_from_note(entry, month.path(), PageCursor{created, "p1"}));
  EXPECT_TRUE(media_item_from_note(entry, month.path(), PageCursor{created, "p2"}));
  // Time is compared before the id: the note is one second older than the cursor, so it is listed
  // although "p1" sorts after "a".
  EXPECT_TRUE(media_item_from_note(entry, month.path(), PageCursor{{created.seconds + 1, 0}, "a"}));
}

TEST(RemoteModelEntry, ServiceListEntries) {
  auto read = [](std::string_view text) { return remote_model_entry(json::Value::parse(text)); };
  const auto full = read(R"({"id": "m", "name": "Model", "context_length": 8000000000,
                             "architecture": {"input_modalities": ["text", "image"]},
                             "supported_parameters": ["tools", "temperature"]})");
  ASSERT_TRUE(full);
  // A window of 8000000000 doesn't fit in 32 bits and is held at the largest value, 4294967295,
  // where a plain conversion would wrap to a much smaller number.
  EXPECT_EQ(*full, (OfferedModel{"m", "Model", 4294967295u, true, true, false}));
  // A negative length counts as absent, so the second key is used.
  EXPECT_EQ(read(R"({"id": "m", "context_length": -1, "max_context_length": 32768})")->context_window, 32768u);
  const auto bare = read(R"({"id": "m", "name": 3})");
  // A name that isn't text is replaced by the id and doesn't cost the entry its place.
  EXPECT_EQ(bare->name, "m");
  EXPECT_EQ(bare->context_window, std::nullopt);
  // Without a parameter list, tool support is unknown, and the entry is kept. An empty list,
  // tested below, does say that tools are missing, and the entry is dropped.
  EXPECT_EQ(bare->tools, std::nullopt);
  EXPECT_FALSE(read(R"({"name": "no id"})"));
  EXPECT_FALSE(read(R"({"id": "m", "supported_parameters": []})"));
  EXPECT_FALSE(read(R"({"id": "painter", "architecture": {"output_modalities": ["image"]}})"));
  // This entry is kept though its output is video only, so an output list without text doesn't
  // decide the matter by itself.
  EXPECT_TRUE(read(R"({"id": "openrouter/painter", "architecture": {"output_modalities": ["video"]}})"));
}

}  // namespace
}  // namespace zqv::runtime::home
