// create_image's arguments, its checks of pictures to change, and every
// failure that ends a call before a service is asked.

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mcp/tests/scripted_asker.hpp"
#include "zqv-media/detail/tool.hpp"

namespace zqv::media {
namespace tool_test {

using json::Value;

Value js(std::string_view text) { return json::parse(text).value(); }

// Counts are held between 1 and 4, so 0 gives 1 and 7 gives 4. Text is trimmed and may have a plus
// sign: " +2 " gives 2. What isn't a whole number gives 1, and that includes 2.0, since a JSON
// number with a decimal point isn't an integer. The twenty-digit text doesn't fit an integer, so
// it gives 1 and not the upper limit.
TEST(Arguments, CountAndShape) {
  const std::pair<const char*, int> counts[] = {{"0", 1},
                                                {"7", 4},
                                                {"\"3\"", 3},
                                                {"\" +2 \"", 2},
                                                {"-1", 1},
                                                {"2.5", 1},
                                                {"2.0", 1},
                                                {"true", 1},
                                                {"\"two\"", 1},
                                                {"\"+\"", 1},
                                                {"\"-2\"", 1},
                                                {"[2]", 1},
                                                {"\"99999999999999999999\"", 1},
                                                {"4", 4}};
  for (const auto& [text, want] : counts) {
    const Value v = js(text);
    EXPECT_EQ(parse_count(&v), want) << text;
  }
  // A null pointer stands for an argument that wasn't given.
  EXPECT_EQ(parse_count(nullptr), 1);
  // "Tall" is another word for portrait. Case and outer spaces don't matter, but an unknown word
  // gives an empty result, so the caller can tell it from a real shape.
  EXPECT_EQ(parse_shape("Tall"), Shape::portrait);
  EXPECT_EQ(parse_shape(" WIDE "), Shape::wide);
  EXPECT_EQ(parse_shape("landscape"), Shape::landscape);
  EXPECT_FALSE(parse_shape("panorama"));
  EXPECT_FALSE(parse_shape(""));
}

TEST(ToolList, OneToolWithItsSchema) {
  const Value tools = media_tool_list();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["name"], "create_image");
  EXPECT_EQ(tools[0]["inputSchema"]["required"], Value::array({"prompt"}));
  // The schema announces the same limit of four that run_create_image enforces, so the two have to
  // change together.
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["edit"]["maxItems"], 4);
  EXPECT_EQ(tools[0]["annotations"]["openWorldHint"], true);
}

// Sets up three places a picture may come from: the library, the app's own workspace, and "mine",
// which the settings list as a workspace. "outside" is next to them and belongs to none.
class EditImages : public ::testing::Test {
 protected:
  EditImages() {
    std::filesystem::create_directories(app() / "media" / "2026-01");
    std::filesystem::create_directories(app() / "workspace");
    std::filesystem::create_directories(dir_.path() / "outside");
    std::filesystem::create_directories(dir_.path() / "mine");
    test::put(app() / "settings.json", R"({"workspaces":[")" + (dir_.path() / "mine").string() + R"("]})");
  }
  std::filesystem::path app() const { return dir_.path() / "app"; }
  // Folds both outcomes into one text, so a test can compare either with a plain string: "ok
  // image/png" for a loaded picture, or the full message for a refusal. The roots are worked out
  // again on each call.
  std::string reason(const std::filesystem::path& path) {
    auto loaded = load_edit_image(path.string(), edit_roots(app()));
    if (auto* message = std::get_if<std::string>(&loaded)) return *message;
    return "ok " + std::get<InputImage>(loaded).mime;
  }
  test::TempDir dir_;
};

TEST_F(EditImages, OnlyPicturesInTheLibraryOrAWorkspace) {
  // A signature and some filler is enough, because the check looks at the first bytes and doesn't
  // decode the picture. The hex escape ends at "P", which isn't a hex digit.
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  test::put(app() / "media" / "2026-01" / "m_1.png", png);
  test::put(app() / "workspace" / "named.webp", png);
  test::put(dir_.path() / "mine" / "photo.jpg", "\xFF\xD8\xFF rest");
  test::put(dir_.path() / "mine" / "anim.gif", "GIF89a rest");
  test::put(dir_.path() / "outside" / "secret.png", png);
  // Both links have a path inside an allowed folder and a target outside it: one is a link to a
  // file, the other a link to a folder.
  std::filesystem::create_symlink(dir_.path() / "outside" / "secret.png", app() / "workspace" / "link.png");
  std::filesystem::create_symlink(dir_.path() / "outside", app() / "media" / "escape");

  EXPECT_EQ(reason(app() / "media" / "2026-01" / "m_1.png"), "ok image/png");
  EXPECT_EQ(reason(app() / "workspace" / "named.webp"), "ok image/png");  // content decides, not the name
  EXPECT_EQ(reason(dir_.path() / "mine" / "photo.jpg"), "ok image/jpeg");
  // The GIF is in an allowed folder and can be read, so its format is the sole reason for the
  // refusal.
  EXPECT_EQ(reason(dir_.path() / "mine" / "anim.gif"),
            "Can't use " + (dir_.path() / "mine" / "anim.gif").string() + ": it isn't a PNG, JPEG or WebP image");
  // A relative path isn't resolved against some folder; it gets a message of its own.
  EXPECT_EQ(reason("photo.png"), "Can't use photo.png: give its absolute path");
  EXPECT_EQ(reason(app() / "workspace" / "none.png"),
            "Can't use " + (app() / "workspace" / "none.png").string() + ": there's no such file");
  const std::string outside = ": it isn't in the Images library or a workspace; ask the person to attach it";
  // The place is judged after links and ".." are resolved. The last path starts in the media
  // folder, climbs two levels and lands in "outside". A check of the path's beginning alone would
  // let three of these four through.
  for (const auto& path :
       {dir_.path() / "outside" / "secret.png", app() / "workspace" / "link.png",
        app() / "media" / "escape" / "secret.png", app() / "media" / ".." / ".." / "outside" / "secret.png"}) {
    // The message repeats the path as it was given and doesn't reveal where a link leads.
    EXPECT_EQ(reason(path), "Can't use " + path.string() + outside);
  }
}

TEST_F(EditImages, TwentyMegabytesAtMost) {
  std::string big = "\x89PNG";
  // 20 times 1024 times 1024 bytes. The limit itself is allowed and one byte more is refused. Only
  // the first four bytes look like a PNG, and that is enough to be taken for one.
  big.resize(20'971'520, 'x');
  test::put(app() / "workspace" / "exact.png", big);
  EXPECT_EQ(reason(app() / "workspace" / "exact.png"), "ok image/png");
  big.push_back('x');
  test::put(app() / "workspace" / "over.png", big);
  EXPECT_EQ(reason(app() / "workspace" / "over.png"),
            "Can't use " + (app() / "workspace" / "over.png").string() + ": it's larger than 20 MB");
}

using mcp::testing::ScriptedAsker;

// Runs the tool with no role process around it. The models point at a port on this computer, the
// key reader knows one model at a time, and the asker answers each question with a decline and
// records what it was asked.
class Calls : public ::testing::Test {
 protected:
  // Replaces the whole settings file. `extra` follows the list directly, so it has to begin with a
  // comma.
  void models(const std::string& list, const std::string& extra = "") {
    test::put(dir_.path() / "settings.json", R"({"models":)" + list + extra + "}");
  }
  // Both arguments are JSON text. With `meta` left at null, the call names neither a chat nor its
  // model.
  Value call(const std::string& arguments, const std::string& meta = "null") {
    MediaContext context{dir_.path(), [this](const std::string& name) -> std::optional<std::string> {
                           // `key_for_` is read through `this` when the key is looked up, so a
                           // test can change it between two calls.
                           if (name == "\nmodel-key:" + key_for_) {
                             return R"({"origin":"http://127.0.0.1:9","key":"k"})";
                           }
                           return std::nullopt;
                         }};
    return run_create_image(js(arguments), js(meta), context, asker_);
  }
  static std::string model(std::string_view id, std::string_view provider, bool edits = true) {
    return R"({"id":")" + std::string(id) + R"(","name":"Painter )" + std::string(id) +
           R"(","kind":"service","provider":")" + std::string(provider) +
           R"(","baseUrl":"http://127.0.0.1:9/v1","model":"m","purpose":"image","edits":)" +
           (edits ? "true" : "false") + "}";
  }
  test::TempDir dir_;
  // No model in these tests has the id "p", so each of them starts without a key until the test
  // names it here.
  std::string key_for_ = "p";
  ScriptedAsker asker_{Value{{"action", "decline"}}};
};

// Each step repairs what stopped the one before, so the test also fixes the order of the checks:
// prompt, image model, provider, key, and then the pictures to change.
TEST_F(Calls, EarlyFailuresNameTheirKind) {
  Value result = call(R"({"prompt":"   "})");
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(
      result["_meta"]["marrowby/media"],
      js(R"({"kind":"image","error":"badRequest","model":null,"service":null,"detail":"Say what the image should show, in prompt."})"));
  // There's no settings file yet, so the prompt passes and the missing model is what ends the
  // call.
  EXPECT_EQ(call(R"({"prompt":"cat"})")["_meta"]["marrowby/media"]["error"], "notSetUp");

  // Providers are matched by exact case, so "OpenAI" isn't "openai". An unknown provider has no
  // display name, and the record says "the service".
  models("[" + model("q", "OpenAI") + "]");
  result = call(R"({"prompt":"cat"})");
  EXPECT_EQ(result["content"][0]["text"], "Painter q can't make images here.");
  EXPECT_EQ(result["_meta"]["marrowby/media"]["service"], "the service");

  models("[" + model("x", "xai") + "]");
  result = call(R"({"prompt":"cat"})");
  EXPECT_EQ(result["_meta"]["marrowby/media"]["error"], "noKey");
  EXPECT_EQ(result["_meta"]["marrowby/media"]["service"], "SpaceXAI");

  key_for_ = "x";
  // None of these five files exists, yet the message is about their number: the list is counted
  // before a file is opened.
  result = call(R"({"prompt":"cat","edit":["/1","/2","/3","/4","/5"]})");
  EXPECT_EQ(result["content"][0]["text"], "At most 4 images can be given in edit.");
  std::filesystem::create_directories(dir_.path() / "workspace");
  test::put(dir_.path() / "workspace" / "a.png", "\x89PNG rest");
  // Two real paths are already more than this provider can change in one request. The 7 isn't a
  // path, and it gets no message of its own.
  const std::string two = R"({"prompt":"cat","edit":[")" + (dir_.path() / "workspace" / "a.png").string() + R"(",")" +
                          (dir_.path() / "workspace" / "a.png").string() + R"(",7]})";
  EXPECT_EQ(call(two)["content"][0]["text"],
            "Painter x changes one image at a time: call create_image with just one image in edit.");
  // The same two pictures now give another message: whether a model can change pictures at all is
  // settled before how many it takes.
  models("[" + model("x", "xai", false) + "]");
  EXPECT_EQ(call(two)["content"][0]["text"],
            "Painter x can only make new images, not change one. Make a new image instead, describing the changes in "
            "full.");
}

TEST_F(Calls, APrivateChatIsAskedAndADeclineSendsNothing) {
  key_for_ = "o";
  models("[" + model("o", "openai") + "]");
  const std::string meta = R"({"x-codex-turn-metadata":{"thread_id":"t1","model":"zqv-prose"}})";
  Value result = call(R"({"prompt":"cat"})", meta);
  // ASSERT and not EXPECT, because the next check reads the first question and there has to be
  // one.
  ASSERT_EQ(asker_.asked.size(), 1u);
  // The whole question is compared, since it's what the person decides on: it names the service
  // and the model, and `withImages` is false because the call gives no picture to change.
  EXPECT_EQ(
      asker_.asked[0],
      js(R"({"message":"This chat uses a private model, so nothing in it has left this computer. To make the image, the description goes to OpenAI, for Painter o. Send it?",
                   "requestedSchema":{"type":"object","properties":{}},
                   "_meta":{"marrowby/media":{"consent":true,"service":"OpenAI","model":"Painter o","withImages":false}}})"));
  EXPECT_EQ(result["_meta"]["marrowby/media"]["error"], "declined");
  EXPECT_EQ(result["content"][0]["text"],
            "The person chose not to send this to OpenAI, to keep the chat private. Nothing was sent. Don't try again "
            "unless they ask.");
  // A decline leaves no record, unlike a consent, which is stored for the chat.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "media" / "consent.json"));

  // A chat on an outside model, or with "never ask", isn't asked.
  asker_.asked.clear();
  // The results of these two calls aren't looked at; what counts is that the asker's list stays
  // empty.
  call(R"({"prompt":"cat"})", R"({"x-codex-turn-metadata":{"thread_id":"t1","model":"gpt-5"}})");
  models("[" + model("o", "openai") + "]", R"(,"commandApproval":"never")");
  // The same private chat that was asked above. The approval setting is the only thing that
  // changed.
  call(R"({"prompt":"cat"})", meta);
  EXPECT_TRUE(asker_.asked.empty());
}

}  // namespace tool_test
}  // namespace zqv::media
