/*
 * Pins the JSON form of the settings and the rules for reading it. One fully filled record is
 * compared with a golden file and sent through the indented, compact and value-tree forms, while
 * tables of short texts fix which inputs read and how each error message begins. Unlike the chats
 * file, one bad member fails the whole read. The last tests go through the disk: a missing file, a
 * damaged file that is set aside, and a save that fails without harming the old file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/settings/settings.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::read_error;
using ::testing::StartsWith;

// A settings record with every field away from its default.
Settings full_settings() {
  // Changing a value here also changes what the golden file settings.json has to contain, and the
  // save test below uses the same record.
  Settings s;
  s.source = LocalSource{"qwen3.6-35b-a3b-ud-q4kxl"};
  s.models_dir = "/data/models";
  s.runtime = RuntimeSettings{1, 32768, KvPrecision::f16, 2048, "cuda0", 8, -1, 600, true};
  s.sampling = SamplingOverrides{{0.6, 0.95, 0.0}, {1.0, 0.9, 0.5}, 40, 0.05, 1.1};
  // The two entries cover both kinds of source, one with its optional members set and one without;
  // the quotes in the first path make the writer escape them.
  s.custom_models = {
      CustomModel{"my-file", "My file", CustomFile{"/data/my \"model\".gguf", 123}, "llama", 8192},
      CustomModel{"my-hub", "Hub model", CustomHub{{"o/r", "abc", "m.gguf", 22360456160, "ff"}}, std::nullopt,
                  std::nullopt},
  };
  s.tool_approval = ToolApproval::ask;
  s.command_network = CommandNetwork::ask;
  s.command_approval = CommandApproval::never;
  // The second path has characters outside ASCII, so path conversion to and from UTF-8 is covered
  // too.
  s.workspaces = {"/home/u/work", "/home/u/文档"};
  s.default_workspace = "/home/u/work";
  s.chat_defaults = ChatDefaults{false, true};
  s.models = {RemoteModel{"0a1b2c3d", "Claude", RemoteKind::service, "anthropic", "https://api.anthropic.com",
                          "claude-x", 200000, true, Purpose::chat, false},
              RemoteModel{"deadbeef", "Pictures", RemoteKind::server, std::nullopt, "http://localhost:8000/v1", "img",
                          0, false, Purpose::image, true}};
  s.default_model = "0a1b2c3d";
  s.default_image_model = "deadbeef";
  s.web = WebSettings{WebProvider::tavily, false};
  s.local_name = "Studio PC";
  s.codex_plugins = true;
  return s;
}

TEST(Settings, WritesTheGoldenFile) {
  EXPECT_EQ(json::write_indented(full_settings()).value(), testing::golden("settings.json"));
  EXPECT_EQ(json::write_indented(Settings{}).value(), testing::golden("settings-default.json"));
}

TEST(Settings, RoundTripsOnEveryRoad) {
  const Settings s = full_settings();
  // Equality is checked after each form separately, so a fault in one writer or reader can't hide
  // behind another.
  EXPECT_EQ(read_settings(json::write_indented(s).value()).value(), s);
  EXPECT_EQ(read_settings(json::write_compact(s).value()).value(), s);
  EXPECT_EQ(json::from_value<Settings>(json::to_value(s).value()).value(), s);
  EXPECT_EQ(read_settings(testing::golden("settings-default.json")).value(), Settings{});
}

TEST(Settings, FileLevelReadingRules) {
  // Unknown members are skipped, but a repeated known one is an error. Integers are strict: 2.0 is
  // refused like 2.5, and 4294967296 is one past the u32 range. Null reads for "sampling" but not
  // for "runtime" or "workspaces". Variant names are case-sensitive, so "Ask" fails. A byte order
  // mark or a second value after the first also fails, whereas an empty array is accepted as a
  // record.
  const struct {
    const char* text;
    const char* error;  // the message's start; empty: it reads
  } cases[] = {
      {"{}", ""},
      {R"( {"future": {"a": [1, 2]}, "other": null} )", ""},
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {"{} {}", "trailing characters"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"[]", "(read)"},
      {"7", "invalid type: integer `7`, expected struct Settings"},
      {R"({"runtime": null})", "invalid type: null, expected struct RuntimeSettings"},
      {R"({"runtime": {"slots": 1, "slots": 1}})", "duplicate field `slots`"},
      {R"({"runtime": {"slots": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"runtime": {"slots": 2.5}})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"runtime": {"slots": 2.0}})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"runtime": {"slots": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"runtime": {"slots": "4"}})", "invalid type: string \"4\", expected u32"},
      {R"({"runtime": {"slots": 0, "ignored": {}}})", ""},
      {R"({"runtime": {"threads": -1}})", "invalid value: integer `-1`, expected usize"},
      {R"({"runtime": {"kv": "Q8_0"}})", "unknown variant `Q8_0`, expected `q8_0` or `f16`"},
      {R"({"runtime": {"reasoningBudget": -1}})", ""},
      {R"({"sampling": null})", ""},
      {R"({"sampling": {}})", "missing field `precise`"},
      {R"({"sampling": {"precise": {"temperature": 1, "topP": 1}}})", "missing field `presencePenalty`"},
      {R"({"toolApproval": "Ask"})", "unknown variant `Ask`, expected `allow` or `ask`"},
      {R"({"commandApproval": "allow"})", "unknown variant `allow`, expected `ask` or `never`"},
      {R"({"web": {"provider": "bing"}})", "unknown variant `bing`, expected `auto` or `tavily`"},
      {R"({"workspaces": null})", "invalid type: null, expected a sequence"},
      {R"({"codexPlugins": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"customModels": [{"id": "a", "displayName": "A", "source": {"kind": "file", "path": "/m", "size": 1}, "x": 1}]})",
       ""},
      {R"({"customModels": [{"displayName": "A", "source": {"kind": "file", "path": "/m", "size": 1}}]})",
       "missing field `id`"},
      {R"({"customModels": [{"id": "a", "displayName": "A"}]})", "missing field `source`"},
      {R"({"source": {"kind": "cloud"}})", "unknown variant `cloud`, expected one of `none`, `local`, `external`"},
      {R"({"source": {"model": "x"}})", "missing field `kind`"},
      {R"({"source": {"kind": 1}})", "invalid type: integer `1`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    const std::string got = read_error<Settings>(c.text);
    // The successful cases need an exact comparison: every string starts with the empty string, so
    // StartsWith would let any error pass for them.
    if (std::string_view(c.error).empty() || std::string_view(c.error) == "(read)") EXPECT_EQ(got, "(read)") << c.text;
    else EXPECT_THAT(got, StartsWith(c.error)) << c.text;
  }
}

TEST(Settings, AbsentNestedRecordsTakeTheirOwnDefaults) {
  // A nested object that is present but incomplete must fill its gaps from its own record's
  // defaults. Giving only "slots" therefore still yields a 1024 margin and a 900 second idle time.
  const Settings s = read_settings(R"({"runtime": {"slots": 4}, "chatDefaults": {"useTools": false},
                                      "web": {}, "defaultModel": "", "runtime2": 1})")
                         .value();
  RuntimeSettings runtime;
  runtime.slots = 4;
  EXPECT_EQ(s.runtime, runtime);
  EXPECT_FALSE(s.runtime.ctx_per_slot);
  EXPECT_EQ(s.runtime.margin_mib, 1024u);
  EXPECT_EQ(s.runtime.idle_unload_secs, 900u);
  // Only useTools was given, so the first member keeps its default of true.
  EXPECT_EQ(s.chat_defaults, (ChatDefaults{true, false}));
  EXPECT_EQ(s.web, (WebSettings{WebProvider::automatic, true}));
  EXPECT_EQ(s.default_model, "");
  EXPECT_EQ(read_settings(R"({"runtime": {}})").value(), Settings{});
  // A null reasoningBudget counts as not set and gives the default, although null for the whole
  // runtime object is an error.
  EXPECT_EQ(read_settings(R"({"runtime": {"reasoningBudget": null, "minP": 0}})").value(), Settings{});
}

TEST(RemoteModel, ReadingRules) {
  // Holds every required member except contextWindow, so the empty case fails on that one alone.
  // Repeating "kind" or "id" in a case makes a duplicate; with "kind": "Server" the duplicate is
  // reported rather than the unknown variant. Null is fine for the optional provider but not for
  // the boolean vision.
  const std::string base = R"("id": "a1", "name": "A", "kind": "service", "baseUrl": "https://x", "model": "m")";
  const struct {
    std::string members;
    const char* error;  // the message's start; empty: it reads
  } cases[] = {
      {R"("contextWindow": 4294967295)", ""},
      {R"("contextWindow": 4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("contextWindow": -1)", "invalid value: integer `-1`, expected u32"},
      {R"("contextWindow": 8192.5)", "invalid type: floating point `8192.5`, expected u32"},
      {"", "missing field `contextWindow`"},
      {R"("contextWindow": 1, "kind": "Server")", "duplicate field `kind`"},
      {R"("contextWindow": 1, "purpose": "video")", "unknown variant `video`, expected `chat` or `image`"},
      {R"("contextWindow": 1, "provider": null, "later": {"x": [true]})", ""},
      {R"("contextWindow": 1, "id": "b")", "duplicate field `id`"},
      {R"("contextWindow": 1, "vision": null)", "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    // The comma is added only when there are members to follow, since a trailing one would turn
    // the missing-field case into a syntax error.
    std::string text = "{" + base + (c.members.empty() ? "" : ", " + c.members) + "}";
    const std::string got = read_error<RemoteModel>(text);
    if (std::string_view(c.error).empty()) EXPECT_EQ(got, "(read)") << text;
    else EXPECT_THAT(got, StartsWith(c.error)) << text;
  }
  // Several members are missing as well, yet the bad variant is reported: values are judged as
  // they are met, and gaps only at the end.
  EXPECT_THAT(read_error<RemoteModel>(R"({"id": "a", "kind": "Server"})"),
              StartsWith("unknown variant `Server`, expected `service` or `server`"));
  // Both name and model are absent, and the message names the first of them.
  EXPECT_THAT(read_error<RemoteModel>(R"({"id": "a", "kind": "server", "baseUrl": "u", "contextWindow": 1})"),
              StartsWith("missing field `name`"));
}

TEST(RemoteModel, OptionalMembersAreWrittenBack) {
  const RemoteModel m = read_settings(R"({"models": [{"id": "a1", "name": "A", "kind": "server",
      "baseUrl": "http://h", "model": "m", "contextWindow": 8192, "unknown": 1}]})")
                            .value()
                            .models.at(0);
  // The provider, vision, purpose and edits members weren't in the text and take their defaults;
  // the compact form below writes them all out, with the absent provider as null, and drops the
  // unknown member.
  EXPECT_EQ(m, (RemoteModel{"a1", "A", RemoteKind::server, std::nullopt, "http://h", "m", 8192, false, Purpose::chat,
                            false}));
  EXPECT_EQ(json::write_compact(m).value(),
            R"({"id":"a1","name":"A","kind":"server","provider":null,"baseUrl":"http://h","model":"m",)"
            R"("contextWindow":8192,"vision":false,"purpose":"chat","edits":false})");
}

TEST(Source, TaggedReadingAndWriting) {
  // The tag may come after other members, as in the local case. Members that don't belong to the
  // chosen alternative are ignored and not written back, and samplingPresets is true when absent.
  const struct {
    const char* text;
    Source expected;
    const char* written;
  } cases[] = {
      {R"({"kind": "none", "model": "ignored"})", NoSource{}, R"({"kind":"none"})"},
      {R"({"model": "m", "kind": "local", "extra": 1})", LocalSource{"m"}, R"({"kind":"local","model":"m"})"},
      {R"({"kind": "external", "baseUrl": "http://h", "model": "m", "contextWindow": 8})",
       ExternalSource{"http://h", "m", 8, true},
       R"({"kind":"external","baseUrl":"http://h","model":"m","contextWindow":8,"samplingPresets":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::must_read<Source>(c.text), c.expected) << c.text;
    EXPECT_EQ(json::write_compact(c.expected).value(), c.written);
  }
  EXPECT_THAT(read_error<Source>(R"({"kind": "local"})"), StartsWith("missing field `model`"));
  // Leaving samplingPresets out gives its default, but an explicit null is refused.
  EXPECT_THAT(read_error<Source>(R"({"kind": "external", "baseUrl": "h", "model": "m", "contextWindow": 1,
                                     "samplingPresets": null})"),
              StartsWith("invalid type: null, expected a boolean"));
}

TEST(CustomSource, TagMayStandAnywhere) {
  // Path and size come before the tag here, so the reader can't rely on knowing the alternative
  // when it meets them.
  EXPECT_EQ(testing::must_read<CustomSource>(R"({"path": "/m.gguf", "size": 5, "kind": "file"})"),
            CustomSource(CustomFile{"/m.gguf", 5}));
  EXPECT_EQ(testing::must_read<CustomSource>(
                R"({"kind": "hub", "file": {"repo": "o/r", "revision": "r", "file": "f", "size": 1, "sha256": "s"}})"),
            CustomSource(CustomHub{{"o/r", "r", "f", 1, "s"}}));
  EXPECT_THAT(read_error<CustomSource>(R"({"path": "/m.gguf", "size": 5})"), StartsWith("missing field `kind`"));
  EXPECT_THAT(read_error<CustomSource>(R"({"kind": "url"})"),
              StartsWith("unknown variant `url`, expected `file` or `hub`"));
  // One optional member is null and the other, contextLength, is absent; both read as empty and
  // are written as null.
  const CustomModel m = testing::must_read<CustomModel>(
      R"({"id": "c", "displayName": "C", "architecture": null, "source": {"kind": "file", "path": "/m", "size": 1}})");
  EXPECT_EQ(json::write_compact(m).value(),
            R"({"id":"c","displayName":"C","source":{"kind":"file","path":"/m","size":1},)"
            R"("architecture":null,"contextLength":null})");
}

TEST(SettingsFile, MissingFileGivesDefaultsAndSaveWritesTheWholeRecord) {
  testing::TempDir dir;
  // Neither the file nor its "nested" directory exists, so loading must cope with that and saving
  // must create the directory.
  const auto path = dir / "nested" / "settings.json";
  EXPECT_EQ(load_settings_file(path), Settings{});
  ASSERT_TRUE(save_settings_file(path, full_settings()));
  EXPECT_EQ(testing::get(path), testing::golden("settings.json"));
  // No temporary file may remain beside the settings once the save has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir / "nested" / "settings.json.tmp"));
  EXPECT_EQ(load_settings_file(path), full_settings());
}

TEST(SettingsFile, DamagedFileIsSetAsideNotOverwritten) {
  testing::TempDir dir;
  const auto path = dir / "settings.json";
  // The usual name for a set-aside copy is already taken, which forces the load to find another
  // one instead of overwriting the earlier copy.
  testing::put(dir / "settings.json.damaged", "an earlier copy");
  // This is well-formed JSON with one unknown variant, "Q8_0". That is enough to fail the whole
  // record, so the load returns plain defaults and the good defaultModel survives only in the
  // set-aside file.
  testing::put(path, R"({"runtime": {"kv": "Q8_0"}, "defaultModel": "keep me"})");
  EXPECT_EQ(load_settings_file(path), Settings{});
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(testing::get(dir / "settings.json.damaged"), "an earlier copy");
  bool kept = false;
  // The name chosen for the new copy isn't fixed by this test, so every file in the directory is
  // searched for the old content.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    kept = kept || testing::get(entry.path()).find("keep me") != std::string::npos;
  EXPECT_TRUE(kept);
}

TEST(SettingsFile, PathThatIsNotUtf8FailsTheSaveAndKeepsTheOldFile) {
  testing::TempDir dir;
  const auto path = dir / "settings.json";
  testing::put(path, "{}");
  Settings s;
  // The byte 0xFF can't occur in UTF-8, so this path has no JSON string form and the writer has to
  // report an error.
  s.workspaces = {std::filesystem::path("/home/\xff")};
  Result<void> saved = save_settings_file(path, s);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "path contains invalid UTF-8 characters");
  // The old content is intact, so the failed save never got as far as replacing the file.
  EXPECT_EQ(testing::get(path), "{}");
}

}  // namespace
}  // namespace zqv::runtime
