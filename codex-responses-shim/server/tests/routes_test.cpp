/*
 * Checks how runtime models and the local server's settings are turned into shim routes, with no
 * server or network involved. Remote models go in as a list plus a function that looks up each
 * one's key; what comes out is compared by dialect, host, key and limits. The stored-key test
 * covers a lookup of that kind, where the key is tied to the origin it was saved for. The local
 * test feeds the preset models into the route for the loopback server.
 */
#include "codex-responses-shim/server/routes.hpp"

#include <gtest/gtest.h>

#include "zqv-core/secrets/memory_store.hpp"

namespace zqv::shim {
namespace {

// The id feeds both the shown name and the upstream name, so "a" gives "Model a" and "upstream-a".
// Purpose keeps its default, which the route test counts as a chat model.
runtime::RemoteModel model(std::string id, std::optional<std::string> provider, std::string url,
                           runtime::RemoteKind kind = runtime::RemoteKind::service) {
  runtime::RemoteModel m;
  m.id = id;
  m.name = "Model " + id;
  m.kind = kind;
  m.provider = std::move(provider);
  m.base_url = std::move(url);
  m.model = "upstream-" + id;
  m.context_window = 128000;
  return m;
}

TEST(RemoteRoutes, OneRoutePerChatModelWithItsServicesDialect) {
  // Differs from the other five in its purpose, so six models go in and five routes come out.
  auto image = model("img", "openai", "https://api.openai.com/v1");
  image.purpose = runtime::Purpose::image;
  const std::vector<runtime::RemoteModel> models = {
      model("a", "anthropic", "https://api.anthropic.com"),
      model("g", "google", "https://generativelanguage.googleapis.com"),
      model("o", "openrouter", "https://openrouter.ai/api/v1"),
      model("s", std::nullopt, "http://192.168.1.20:8080/v1"),
      model("p", "somebody", "https://example.com/v1", runtime::RemoteKind::server),
      image};
  auto routes = remote_model_routes(models, [](const runtime::RemoteModel& m) -> std::optional<std::string> {
    if (m.id == "a") return "sk-a";
    return std::nullopt;
  });
  // Must be an ASSERT: the loop below indexes expected[] by route, and that array has five rows.
  ASSERT_EQ(routes.size(), 5u);
  struct Expect {
    Dialect dialect;
    bool remote;
    bool requires_key;
    bool chat_fallback;  // a server of one's own may turn out to speak chat completions only
  };
  // Rows follow the order of the models: a, g, o, s, p. The last two, one without a provider on a
  // private address and one of kind server, need no key and may fall back to chat.
  const Expect expected[] = {{Dialect::messages, true, true, false},
                             {Dialect::chat, true, true, false},
                             {Dialect::responses, true, true, false},
                             {Dialect::responses, false, false, true},
                             {Dialect::responses, false, false, true}};
  for (std::size_t i = 0; i < routes.size(); ++i) {
    EXPECT_EQ(routes[i].dialect, expected[i].dialect) << i;
    EXPECT_EQ(routes[i].remote_host, expected[i].remote) << i;
    EXPECT_EQ(routes[i].requires_key, expected[i].requires_key) << i;
    EXPECT_EQ(routes[i].chat_fallback, expected[i].chat_fallback) << i;
    EXPECT_EQ(routes[i].slots, 1u);
    EXPECT_FALSE(routes[i].queue_slots);
  }
  EXPECT_EQ(routes[0].key, "sk-a");
  // The lookup found no key for "g", yet its route is still made; requires_key stays true, so the
  // lack shows when a request comes.
  EXPECT_FALSE(routes[1].key);
  EXPECT_EQ(routes[0].models[0].name, "zqv-m-a");
  EXPECT_EQ(routes[0].models[0].upstream_model, "upstream-a");
  EXPECT_EQ(routes[0].context_tokens, 128000u);
}

TEST(RemoteRoutes, AStoredKeyIsUsedOnlyForItsOwnOrigin) {
  secrets::MemoryCredentialStore store;
  auto m = model("a", "anthropic", "https://API.anthropic.com:443/v1/");
  ASSERT_TRUE(store.set("\nmodel-key:a", R"({"origin": "https://api.anthropic.com", "key": "sk-1"})"));
  EXPECT_EQ(stored_model_key(store, m), "sk-1");
  m.base_url = "https://evil.example.com/v1";
  EXPECT_FALSE(stored_model_key(store, m));
  // An entry that can't be parsed gives no key instead of an error. The model below has the right
  // origin again, so the entry alone decides.
  ASSERT_TRUE(store.set("\nmodel-key:a", "not json"));
  EXPECT_FALSE(stored_model_key(store, model("a", "anthropic", "https://api.anthropic.com")));
}

TEST(LocalRoute, ServesBothPresetsOfTheServedModel) {
  runtime::SamplingPresets presets{{0.6, 0.95, 0.0}, {1.0, 0.9, 1.5}};
  auto models = sampling_preset_routes("qwen3", presets);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].name, "zqv-precise");
  EXPECT_EQ(models[1].name, "zqv-prose");
  EXPECT_EQ(models[1].upstream_model, "qwen3");
  EXPECT_DOUBLE_EQ(models[1].sampling->presence_penalty, 1.5);
  // Without presets the models are still listed, so index 0 exists, but they carry no sampling
  // values.
  EXPECT_FALSE(sampling_preset_routes("qwen3", std::nullopt)[0].sampling);

  ShimRoute route = local_server_route(8081, "llama-key", 2, 16384, models);
  EXPECT_EQ(route.base_url, "http://127.0.0.1:8081");
  EXPECT_EQ(route.queue_slots, 2u);
  EXPECT_EQ(route.slots, 2u);
  EXPECT_EQ(route.context_tokens, 16384u);
  EXPECT_EQ(route.dialect, Dialect::responses);
}

}  // namespace
}  // namespace zqv::shim
