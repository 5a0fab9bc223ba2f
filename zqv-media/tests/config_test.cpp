// Image models, the chat's choice, keys bound to their origin, privacy.

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-media/config.hpp"

namespace zqv::media {
namespace {

// Only the JSON around the arguments is fixed. `provider` goes in raw, so a caller passes
// `"\"openai\""` with its own quotes, or `null` for a JSON null. The other arguments get quotes
// here but no escaping, so they can't hold a quote or a backslash.
std::string entry(std::string_view id, std::string_view name, std::string_view purpose, std::string_view provider,
                  std::string_view base = "https://api.example.com/v1", std::string_view kind = "service") {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","kind":")" + std::string(kind) +
         R"(","provider":)" + std::string(provider) + R"(,"baseUrl":")" + std::string(base) +
         R"(","model":"m","purpose":")" + std::string(purpose) + R"(","edits":true,"contextWindow":1,"vision":false})";
}

class Config : public ::testing::Test {
 protected:
  void settings(const std::string& text) { test::put(dir_.path() / "settings.json", text); }
  // Reads the settings again on each call, so a test can rewrite the file and look at the new
  // order at once.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const ImageModel& m : image_models(dir_.path())) out.push_back(m.id);
    return out;
  }
  test::TempDir dir_;
};

TEST_F(Config, ImageModelsDefaultFirst) {
  EXPECT_TRUE(ids().empty());
  settings("");
  EXPECT_TRUE(ids().empty());
  // Two of these five can be used. "c" is for chat, "n" has no provider, and "i" says "Image" with
  // a capital, which doesn't match "image". That leaves "a" and "b", in file order.
  const std::string models = "[" + entry("c", "Chat", "chat", "\"openai\"") + "," +
                             entry("a", "A", "image", "\"openai\"") + "," + entry("b", "B", "image", "\"xai\"") + "," +
                             entry("n", "N", "image", "null") + "," + entry("i", "I", "Image", "\"openai\"") + "]";
  settings(R"({"models":)" + models + R"(,"defaultImageModel":"b"})");
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a"}));
  // The default is matched by exact id. "B" is the name of model "b" but no model's id, so nothing
  // moves to the front.
  settings(R"({"models":)" + models + R"(,"defaultImageModel":"B"})");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  // A null default is accepted and means file order, unlike the null approval further down.
  settings(R"({"models":)" + models + R"(,"defaultImageModel":null,"commandApproval":"never"})");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(command_approval_is_never(dir_.path()));
  // One broken entry, or a null approval, makes the whole file unreadable.
  settings(R"({"models":[{"id":"x","name":"X","model":"m"},)" + entry("a", "A", "image", "\"openai\"") + "]}");
  // The first entry has no kind, provider or purpose. The sound entry "a" is lost with it, because
  // the file is taken whole or not at all.
  EXPECT_TRUE(ids().empty());
  settings(R"({"models":[)" + entry("a", "A", "image", "\"openai\"") + R"(],"commandApproval":null})");
  EXPECT_TRUE(ids().empty());
  EXPECT_FALSE(command_approval_is_never(dir_.path()));
}

TEST_F(Config, PickingAndTheChatsChoice) {
  // The first two names differ only in case, so a search by name finds both and the earlier one
  // has to win.
  const std::vector<ImageModel> models{{"p1", "My Painter", "openai", "", "", false},
                                       {"p2", "my painter", "openai", "", "", false},
                                       {"x", "Other", "xai", "", "", false}};
  EXPECT_EQ(pick_image_model(models, "  MY PAINTER ")->id, "p1");
  EXPECT_EQ(pick_image_model(models, "x")->id, "x");
  // "X" isn't the id "x", and no model is named "X", so the pick falls back to the first in the
  // list.
  EXPECT_EQ(pick_image_model(models, "X")->id, "p1");  // ids match exactly only
  EXPECT_EQ(pick_image_model(models, "")->id, "p1");
  EXPECT_EQ(pick_image_model(models, std::nullopt)->id, "p1");
  EXPECT_EQ(pick_image_model(models, "missing")->id, "p1");
  // An empty list has no first model to fall back on, so the result is empty and mustn't be
  // dereferenced.
  EXPECT_FALSE(pick_image_model({}, "x"));

  EXPECT_FALSE(chat_image_model(dir_.path(), "t1"));
  // A chat's choice has to be a string. Null and the number 5 both read as no choice.
  test::put(dir_.path() / "chats.json", R"({"chats":{},"imageModels":{"t1":"x","t2":null,"t3":5}})");
  EXPECT_EQ(chat_image_model(dir_.path(), "t1"), "x");
  EXPECT_FALSE(chat_image_model(dir_.path(), "t2"));
  EXPECT_FALSE(chat_image_model(dir_.path(), "t3"));
  EXPECT_FALSE(chat_image_model(dir_.path(), "T1"));
}

TEST_F(Config, KeysServeOnlyTheirOrigin) {
  // A stored text is JSON that holds the key and the origin it was entered for. "bare" is a plain
  // key with no origin, so there is nothing to compare and it isn't handed out.
  std::map<std::string, std::string> store{{"\nmodel-key:a", R"({"origin":"https://api.example.com","key":"sk-1"})"},
                                           {"\nmodel-key:bare", "sk-2"}};
  const KeyReader reader = [&](const std::string& name) -> std::optional<std::string> {
    auto it = store.find(name);
    return it == store.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Case, the default port 443, the path and the last slash don't count, so this address and the
  // stored origin both come down to https on api.example.com.
  ImageModel model{"a", "A", "openai", "HTTPS://API.example.com:443/v1/", "m", false};
  EXPECT_EQ(image_model_key(reader, model), "sk-1");
  // Same id and same stored entry, but another host: the key stays back.
  model.base_url = "https://evil.example.com/v1";
  EXPECT_FALSE(image_model_key(reader, model));
  model.base_url = "ftp://api.example.com";
  EXPECT_FALSE(image_model_key(reader, model));
  EXPECT_FALSE(image_model_key(reader, {"bare", "B", "openai", "https://api.example.com", "m", false}));
  EXPECT_FALSE(image_model_key(reader, {"none", "N", "openai", "https://api.example.com", "m", false}));
}

TEST_F(Config, PrivateChats) {
  // "srv" is private by its kind even on a far host, "lan" by its local network address. "far" is
  // a service on a public host, so it isn't.
  settings(R"({"models":[)" + entry("srv", "S", "chat", "null", "https://far.example.com", "server") + "," +
           entry("lan", "L", "chat", "null", "http://192.168.1.4:8080") + "," +
           entry("far", "F", "chat", "\"openai\"", "https://api.openai.com") + "]}");
  EXPECT_TRUE(chat_model_is_private(dir_.path(), std::nullopt));
  EXPECT_TRUE(chat_model_is_private(dir_.path(), "zqv-prose"));
  EXPECT_TRUE(chat_model_is_private(dir_.path(), "zqv-precise"));
  EXPECT_TRUE(chat_model_is_private(dir_.path(), "zqv-m-srv"));
  EXPECT_TRUE(chat_model_is_private(dir_.path(), "zqv-m-lan"));
  EXPECT_FALSE(chat_model_is_private(dir_.path(), "zqv-m-far"));
  // An id that's no longer in the settings counts as outside, the cautious answer: the person gets
  // asked before anything is sent.
  EXPECT_FALSE(chat_model_is_private(dir_.path(), "zqv-m-gone"));
  EXPECT_FALSE(chat_model_is_private(dir_.path(), "gpt-5"));
}

}  // namespace
}  // namespace zqv::media
