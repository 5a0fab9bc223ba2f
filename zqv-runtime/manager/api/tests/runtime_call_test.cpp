// Drives `runtime_call` methods against a manager on a temporary data folder
// with the in-memory credential store.
#include <gtest/gtest.h>

#include <mutex>
#include "zqv-core/async/runtime.hpp"

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/http/server.hpp"

#include "zqv-core/secrets/memory_store.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-runtime/manager/detail/endpoints.hpp"
#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime {
namespace runtime_call_test {

using test::get;
using test::put;
using test::TempDir;

json::Value parse_json(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

class RuntimeCallTest : public testing::ManagerCallTest {
 protected:
  RuntimeCallTest() { start(); }

  void start() {
    ManagerOptions options = testing::base_manager_options(root_.path());
    options.credentials = store_;
    options.builtin_launches = {{"web", {"/opt/quorlin", {"--web"}, {}, std::nullopt}},
                                {"media", {"/opt/quorlin", {"--media"}, {}, std::nullopt}},
                                {"mail", {"/opt/quorlin", {"--mail"}, {}, std::nullopt}}};
    options.status_sink = [this](const RuntimeStatus& s) { statuses_.push_back(s); };
    options.route_sink = [this](std::vector<shim::ShimRoute> r) { routes_ = std::move(r); };
    options.local_restart = [this] { ++restarts_; };
    manager_ = Manager::create(std::move(options));
  }

  Manager& manager() override { return *manager_; }

  std::string add(std::string_view model_json, std::string_view extra = "") {
    json::Value reply =
        must("addModel", std::string(R"({"model":)") + std::string(model_json) + std::string(extra) + "}");
    return reply.is_object() ? reply.value("id", "") : "";
  }

  std::optional<std::string> entry(std::string_view name) {
    auto got = store_->get(name);
    return got ? *got : std::nullopt;
  }

  std::string config_toml() { return get(root_ / "codex" / "config.toml"); }
  std::string catalog_file() { return get(root_ / "codex" / "zqv-model-catalog.json"); }

  TempDir root_;
  std::shared_ptr<secrets::MemoryCredentialStore> store_ = std::make_shared<secrets::MemoryCredentialStore>();
  std::vector<RuntimeStatus> statuses_;
  std::vector<shim::ShimRoute> routes_;
  int restarts_ = 0;
  std::shared_ptr<Manager> manager_;
};

constexpr std::string_view kOpenAi = R"({"name":" GPT ","kind":"service","provider":"openai","model":" gpt-5 "})";

TEST_F(RuntimeCallTest, AddedModelReachesSettingsKeyRoutesAndAgentHome) {
  const std::uint64_t generation = manager_->config_generation();
  const std::string id = add(kOpenAi, R"(,"apiKey":"  sk-1  ")");
  ASSERT_EQ(id.size(), 8u);
  EXPECT_EQ(entry(model_key_entry(id)), R"({"origin":"https://api.openai.com","key":"sk-1"})");

  const RemoteModel model = *manager_->model_settings().remote_model(id);
  EXPECT_EQ(model.name, "GPT");
  EXPECT_EQ(model.model, "gpt-5");
  EXPECT_EQ(model.context_window, 32768u);
  ASSERT_EQ(routes_.size(), 1u);
  EXPECT_EQ(routes_[0].key, "sk-1");

  // With no source the first chat model is the agent's model.
  EXPECT_NE(config_toml().find("zqv-m-" + id), std::string::npos) << config_toml();
  EXPECT_NE(catalog_file().find("zqv-m-" + id), std::string::npos);
  EXPECT_GT(manager_->config_generation(), generation);
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.back().default_model, id);

  // A service's address is new too: the person confirms it once.
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Confirmation(ConfirmEndpoint{"https://api.openai.com"}));
  // The key never travels in a reply.
  EXPECT_EQ(json::write_compact(manager_->snapshot())->find("sk-1"), std::string::npos);

  // Everything survives a restart.
  start();
  EXPECT_EQ(manager_->model_settings().remote_model(id)->name, "GPT");
  EXPECT_EQ(routes_.at(0).key, "sk-1");
}

TEST_F(RuntimeCallTest, AddingChecksArgumentsBeforeChangingAnything) {
  struct Case {
    std::string_view params;
    std::string_view want;
  };
  const Case cases[] = {
      {"{}", "badRequest: missing parameter 'model'"},
      {R"({"model":{"name":"x","kind":"service","provider":"nope","model":"m"}})",
       "badRequest: no service called nope"},
      {R"({"model":{"name":"x","kind":"server","model":"m"}})", "badRequest: a model needs a service or an address"},
      {R"({"model":{"name":"  ","kind":"service","provider":"openai","model":"m"}})", "modelNameInvalid"},
      {R"({"model":{"name":"x","kind":"service","provider":"openai","model":"  "}})",
       "badRequest: which model, as the server names it"},
      {R"({"model":{"name":"x","kind":"service","provider":"anthropic","model":"m","purpose":"image"}})",
       "noImageModels"},
      {R"({"model":{"name":"x","kind":"service","provider":"openai","model":"m","keyFrom":"00000000"}})",
       R"(modelUnknown {"model":"00000000"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problem("addModel", c.params), c.want) << c.params;
  }
  // A key inside the address never reaches settings.json or the reply.
  const std::string rule = "badRequest: " + std::string(kUserInfoRule);
  EXPECT_EQ(
      problem("addModel", R"({"model":{"name":"x","kind":"server","baseUrl":"https://me:sk-1@box/v1","model":"m"}})"),
      rule);
  EXPECT_EQ(problem("offeredModels", R"({"baseUrl":"https://me:sk-1@box/v1"})"), rule);
  // A pasted address is refused with a quote of it, not the whole of it.
  const std::string pasted = "owner/" + std::string(30000, 'a');
  const std::string quoted = R"(endpointBadUrl {"url":")" + pasted.substr(0, 100) + "\u2026\"}";
  EXPECT_EQ(problem("addModel", R"({"model":{"name":"x","kind":"server","baseUrl":")" + pasted + R"(","model":"m"}})"),
            quoted);
  EXPECT_EQ(problem("offeredModels", R"({"baseUrl":")" + pasted + "\"}"), quoted);
  EXPECT_TRUE(manager_->model_settings().settings().models.empty());
  EXPECT_FALSE(std::filesystem::exists(root_ / "data" / "settings.json"));
}

TEST_F(RuntimeCallTest, RecordFieldsAreClampedByPurpose) {
  const std::string chat = add(R"({"name":"c","kind":"service","provider":"openai","model":"m","edits":true,
                                  "vision":true,"contextWindow":100})");
  const std::string image = add(R"({"name":"i","kind":"service","provider":"openai","model":"m","purpose":"image",
                                   "edits":true,"vision":true,"contextWindow":20000000})");
  EXPECT_FALSE(manager_->model_settings().remote_model(chat)->edits);
  EXPECT_TRUE(manager_->model_settings().remote_model(chat)->vision);
  EXPECT_EQ(manager_->model_settings().remote_model(chat)->context_window, 4096u);
  EXPECT_TRUE(manager_->model_settings().remote_model(image)->edits);
  EXPECT_FALSE(manager_->model_settings().remote_model(image)->vision);
  EXPECT_EQ(manager_->model_settings().remote_model(image)->context_window, 10'000'000u);
  EXPECT_EQ(routes_.size(), 1u);  // image models get no route
  // The image tool is switched on once there is an image model.
  EXPECT_NE(config_toml().find("args = [\"--media\"]\nenabled = true"), std::string::npos) << config_toml();
}

TEST_F(RuntimeCallTest, RunContextsTakeKnownModelsAndTheConversationsOwnPermissions) {
  const std::string chat = add(R"({"name":"c","kind":"service","provider":"openai","model":"m"})");
  ASSERT_TRUE(manager_->model_settings().set_default_model(chat));
  ASSERT_TRUE(manager_->model_settings().set_command_approval(CommandApproval::never));
  ASSERT_TRUE(manager_->model_settings().set_chat_model("own", chat));
  ASSERT_TRUE(manager_->model_settings().set_chat_model("local-one", "local"));
  ASSERT_TRUE(manager_->model_settings().set_chat_permissions("own", ChatPermissions{false, false, true, false}));
  ASSERT_TRUE(manager_->model_settings().set_chat_defaults(ChatDefaults{true, false}));
  ASSERT_TRUE(manager_->model_settings().set_tool_approval(ToolApproval::ask));

  const TaskRunContext task = manager_->task_run_context();
  EXPECT_EQ(task.model, chat);
  EXPECT_EQ(task.command_approval, CommandApproval::never);
  ASSERT_FALSE(task.folders.empty());
  EXPECT_EQ(task.folders.front(), root_ / "data" / "workspace");  // the agent's own first
  for (const auto& name : task.mcp_servers) EXPECT_TRUE(name != "schedule" && name != "documents") << name;

  const ChatRunContext own = manager_->chat_run_context("own");
  EXPECT_EQ(own.model, chat);
  EXPECT_FALSE(own.online);
  EXPECT_FALSE(own.change_files);
  EXPECT_TRUE(own.tools);
  EXPECT_FALSE(own.ask_tools);
  EXPECT_EQ(own.mcp_servers, task.mcp_servers);
  // No entry of its own: the defaults; a local model is no model.
  const ChatRunContext other = manager_->chat_run_context("local-one");
  EXPECT_EQ(other.model, std::nullopt);
  EXPECT_TRUE(other.online);
  EXPECT_TRUE(other.change_files);
  EXPECT_FALSE(other.tools);
  EXPECT_TRUE(other.ask_tools);  // Settings: ask before a tool
  EXPECT_EQ(own.tool_approval, ToolApproval::ask);

  ASSERT_TRUE(manager_->model_settings().remove_remote_model(chat));
  EXPECT_EQ(manager_->chat_run_context("own").model, std::nullopt);  // a model that is gone
}

TEST_F(RuntimeCallTest, KeysStayWithTheirOrigin) {
  const std::string box =
      add(R"({"name":"box","kind":"server","baseUrl":"http://box:8080/v1","model":"m"})", R"(,"apiKey":"k-box")");
  // "keyFrom" with blank "apiKey" at the same origin copies the key.
  const std::string twin = add(R"({"name":"twin","kind":"server","baseUrl":"http://box:8080/","model":"n",
                                  "keyFrom":")" +
                                   box + "\"}",
                               R"(,"apiKey":"   ")");
  EXPECT_EQ(manager_->model_settings().endpoint_key(*manager_->model_settings().remote_model(twin)), "k-box");
  // ...but never to another origin.
  const std::string other = add(R"({"name":"other","kind":"server","baseUrl":"http://box:8081","model":"n",
                                   "keyFrom":")" +
                                box + "\"}");
  EXPECT_EQ(entry(model_key_entry(other)), std::nullopt);

  struct Case {
    std::string_view base_url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"http://box:8080", "k-box"},
      {"http://BOX:8080/v1", "k-box"},
      {"http://box:8081", std::nullopt},
      {"https://box:8080", std::nullopt},
  };
  RemoteModel moved = *manager_->model_settings().remote_model(box);
  for (const Case& c : cases) {
    moved.base_url = std::string(c.base_url);
    EXPECT_EQ(manager_->model_settings().endpoint_key(moved), c.want) << c.base_url;
  }
  // A bare key in the entry is no key.
  ASSERT_TRUE(store_->set(model_key_entry(box), "k-box"));
  EXPECT_EQ(manager_->model_settings().endpoint_key(*manager_->model_settings().remote_model(box)), std::nullopt);
}

TEST_F(RuntimeCallTest, NewAddressesAreConfirmedOncePerRun) {
  answer_ = ConfirmAnswer::no;
  EXPECT_EQ(problem("addModel", R"({"model":{"name":"a","kind":"server","baseUrl":"http://box:9/v1/","model":"m"}})"),
            "declined");
  answer_ = ConfirmAnswer::unavailable;
  EXPECT_EQ(problem("addModel", R"({"model":{"name":"a","kind":"server","baseUrl":"http://box:9","model":"m"}})"),
            "confirmUnavailable");
  EXPECT_TRUE(manager_->model_settings().settings().models.empty());

  answer_ = ConfirmAnswer::yes;
  // The parameter after the question fails, and the address stays approved.
  EXPECT_EQ(problem("addModel", R"({"model":{"name":"a","kind":"server","baseUrl":"http://box:9","model":"m"},
                                    "apiKey":5})")
                .substr(0, 30),
            "badRequest: parameter 'apiKey'");
  ASSERT_EQ(asked_.size(), 3u);
  EXPECT_EQ(asked_[2], Confirmation(ConfirmEndpoint{"http://box:9"}));
  add(R"({"name":"a","kind":"server","baseUrl":"http://box:9/","model":"m"})");
  EXPECT_EQ(asked_.size(), 3u);
}

// Pictures are attached only while the chat model takes them, and only as
// the kinds such models read.
TEST_F(RuntimeCallTest, ImageAttachmentsFollowTheChatModel) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  const std::string png_params = R"({"name":"C:\\shots\\a.png","data":")" + crypto::base64_encode(png) + "\"}";
  EXPECT_EQ(problem("saveImageAttachment", png_params), "imagesOff");  // no model served

  const std::string blind = add(R"({"name":"b","kind":"server","baseUrl":"http://box:9","model":"m"})");
  must("setDefaultModel", R"({"id":")" + blind + "\"}");
  EXPECT_EQ(problem("saveImageAttachment", png_params), "imagesOff");

  const std::string seeing = add(R"({"name":"s","kind":"server","baseUrl":"http://box:9","model":"v","vision":true})");
  must("setDefaultModel", R"({"id":")" + seeing + "\"}");
  EXPECT_EQ(problem("saveImageAttachment", R"({"name":"a.png"})"), "badRequest: parameter 'data' is missing");
  for (const std::string& bytes :
       {std::string("GIF89a\x01\0\x01\0"), std::string("<svg xmlns='x'/>"), std::string("plain")}) {
    EXPECT_EQ(problem("saveImageAttachment", R"({"name":"dir/x.png","data":")" + crypto::base64_encode(bytes) + "\"}"),
              R"(attachmentNotImage {"name":"x.png"})")
        << bytes;
  }
  const std::string path = must("saveImageAttachment", png_params).value("path", "");
  EXPECT_TRUE(path.ends_with("/a.png")) << path;
  EXPECT_NE(path.find("/workspace/attachments/"), std::string::npos) << path;
  EXPECT_EQ(get(path), png);
}

TEST_F(RuntimeCallTest, RemovingClearsKeyDefaultsAndRoutes) {
  const std::string chat = add(kOpenAi, R"(,"apiKey":"sk-1")");
  const std::string image =
      add(R"({"name":"i","kind":"service","provider":"openai","model":"gpt-image","purpose":"image"})");
  must("setDefaultModel", R"({"id":")" + chat + "\"}");
  must("setDefaultImageModel", R"({"id":")" + image + "\"}");
  EXPECT_EQ(problem("setDefaultModel", R"({"id":")" + image + "\"}"),
            "badRequest: an image model can't be a conversation's model");
  EXPECT_EQ(problem("setDefaultImageModel", R"({"id":")" + chat + "\"}"), "badRequest: not an image model");

  must("removeAddedModel", R"({"id":")" + chat + "\"}");
  must("removeAddedModel", R"({"id":")" + image + "\"}");
  const Settings s = manager_->model_settings().settings();
  EXPECT_TRUE(s.models.empty());
  EXPECT_EQ(s.default_model, std::nullopt);
  EXPECT_EQ(s.default_image_model, std::nullopt);
  EXPECT_EQ(entry(model_key_entry(chat)), std::nullopt);
  EXPECT_TRUE(routes_.empty());
  EXPECT_EQ(config_toml().find("zqv-m-" + chat), std::string::npos);
  EXPECT_EQ(problem("removeAddedModel", R"({"id":")" + chat + "\"}"), R"(modelUnknown {"model":")" + chat + "\"}");

  // A key the store won't delete doesn't keep the model, and the log says so.
  const std::string locked = add(kOpenAi, R"(,"apiKey":"sk-2")");
  store_->fail_with("the keyring is locked");
  ::testing::internal::CaptureStderr();
  must("removeAddedModel", R"({"id":")" + locked + "\"}");
  const std::string log = ::testing::internal::GetCapturedStderr();
  store_->fail_with(std::nullopt);
  EXPECT_NE(log.find("[models] couldn't delete the key of the removed model " + locked + ": the keyring is locked"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("sk-2"), std::string::npos);
  EXPECT_TRUE(manager_->model_settings().settings().models.empty());
}

TEST_F(RuntimeCallTest, FailedSaveLeavesMemoryAndKeysAsTheyWere) {
  const std::string kept = add(kOpenAi);
  // A folder where the temporary file goes makes every save fail.
  std::filesystem::create_directories(root_ / "data" / "settings.json.tmp" / "x");
  const Settings before = manager_->model_settings().settings();

  EXPECT_FALSE(call("addModel", std::string(R"({"model":)") + std::string(kOpenAi) + R"(,"apiKey":"sk-2"})"));
  EXPECT_FALSE(call("renameModel", R"({"id":")" + kept + R"(","name":"New"})"));
  EXPECT_FALSE(call("setSource", R"({"source":{"kind":"external","baseUrl":"http://box:1","model":"m",
                                     "contextWindow":4096},"apiKey":"k"})"));
  EXPECT_FALSE(call("removeAddedModel", R"({"id":")" + kept + "\"}"));
  EXPECT_EQ(manager_->model_settings().settings(), before);
  EXPECT_EQ(entry(std::string(kLegacyEndpointKeyEntry)), std::nullopt);
  for (const std::string& name : {std::string(kLegacyEndpointKeyEntry), model_key_entry(kept)}) {
    EXPECT_EQ(entry(name), std::nullopt) << name;
  }
}

TEST_F(RuntimeCallTest, SourceKeyHasThreeStates) {
  const std::string source =
      R"("source":{"kind":"external","baseUrl":"http://box:1/v1","model":"m","contextWindow":4096})";
  must("setSource", "{" + source + R"(,"apiKey":" k "})");
  EXPECT_EQ(entry(std::string(kLegacyEndpointKeyEntry)), R"({"origin":"http://box:1","key":"k"})");
  EXPECT_TRUE(manager_->snapshot().has_api_key);
  must("setSource", "{" + source + "}");  // absent: unchanged
  EXPECT_TRUE(entry(std::string(kLegacyEndpointKeyEntry)));
  must("setSource", "{" + source + R"(,"apiKey":null})");  // null: also unchanged at the reader
  EXPECT_TRUE(entry(std::string(kLegacyEndpointKeyEntry)));
  must("setSource", "{" + source + R"(,"apiKey":""})");  // empty: deleted
  EXPECT_EQ(entry(std::string(kLegacyEndpointKeyEntry)), std::nullopt);
  EXPECT_FALSE(manager_->snapshot().has_api_key);
  EXPECT_EQ(asked_.size(), 1u);  // the same address is asked about once
  EXPECT_GE(restarts_, 4);

  EXPECT_EQ(problem("setSource", R"({"source":{"kind":"none"},"apiKey":"k"})"),
            "badRequest: an API key needs an endpoint");
  EXPECT_EQ(problem("setSource", R"({"source":{"kind":"local","model":"no-such-model"}})"),
            R"(modelUnknown {"model":"no-such-model"})");
  EXPECT_EQ(problem("setSource", R"({"source":{"kind":"none"},"apiKey":5})").substr(0, 30),
            "badRequest: parameter 'apiKey'");
}

TEST_F(RuntimeCallTest, ExternalSourceIsConvertedAtStart) {
  std::filesystem::create_directories(root_ / "data");
  put(root_ / "data" / "settings.json",
      R"({"source":{"kind":"external","baseUrl":"http://box:9000/v1/","model":"qwen","contextWindow":65536}})");
  ASSERT_TRUE(store_->set(kLegacyEndpointKeyEntry, R"({"origin":"http://box:9000","key":"k"})"));
  start();
  const Settings s = manager_->model_settings().settings();
  ASSERT_EQ(s.models.size(), 1u);
  EXPECT_EQ(s.models[0].name, "box");
  EXPECT_EQ(s.default_model, s.models[0].id);
  EXPECT_TRUE(std::holds_alternative<NoSource>(s.source));
  EXPECT_EQ(entry(std::string(kLegacyEndpointKeyEntry)), std::nullopt);
  EXPECT_EQ(manager_->model_settings().endpoint_key(s.models[0]), "k");
  EXPECT_NE(get(root_ / "data" / "settings.json").find("\"box\""), std::string::npos);
}

TEST_F(RuntimeCallTest, AStoredAddressLosesItsUserNameAndPasswordAtStart) {
  std::filesystem::create_directories(root_ / "data");
  put(root_ / "data" / "settings.json",
      R"({"models":[{"id":"0000000a","name":"Box","kind":"server","baseUrl":"https://me:sk-1@box/v1","model":"m","contextWindow":8192}]})");
  start();
  ASSERT_EQ(manager_->model_settings().settings().models.size(), 1u);
  EXPECT_EQ(manager_->model_settings().settings().models[0].base_url, "https://box/v1");
  EXPECT_EQ(get(root_ / "data" / "settings.json").find("sk-1"), std::string::npos);
}

TEST_F(RuntimeCallTest, SettingsSettersPersist) {
  must("setToolApproval", R"({"toolApproval":"ask"})");
  must("setCommandNetwork", R"({"commandNetwork":"ask"})");
  must("setCommandApproval", R"({"commandApproval":"never"})");
  must("setWebSettings", R"({"provider":"tavily","browser":false})");
  must("setChatDefaults", R"({"chatDefaults":{"changeFiles":false,"useTools":true}})");
  EXPECT_EQ(problem("setToolApproval", R"({"toolApproval":"sometimes"})").substr(0, 37),
            "badRequest: parameter 'toolApproval':");
  EXPECT_NE(config_toml().find("network_access = false"), std::string::npos) << config_toml();
  EXPECT_NE(config_toml().find("\"prompt\""), std::string::npos) << config_toml();
  start();
  const Settings s = manager_->model_settings().settings();
  EXPECT_EQ(s.tool_approval, ToolApproval::ask);
  EXPECT_EQ(s.command_network, CommandNetwork::ask);
  EXPECT_EQ(s.command_approval, CommandApproval::never);
  EXPECT_EQ(s.web, (WebSettings{WebProvider::tavily, false}));
  EXPECT_FALSE(s.chat_defaults.change_files);
}

TEST_F(RuntimeCallTest, ANewAgentConfigurationIsPublished) {
  // The page follows the configuration by its generation: the status it is sent carries the new one.
  for (const char* change : {R"({"toolApproval":"ask"})", R"({"toolApproval":"allow"})"}) {
    const std::uint64_t before = manager_->config_generation();
    must("setToolApproval", change);
    ASSERT_GT(manager_->config_generation(), before) << change;
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back().config_generation, manager_->config_generation()) << change;
  }
}

TEST_F(RuntimeCallTest, TheSandboxIsReadyUntilAReportSaysItIsMissing) {
  // The agent's config.toml selects no Windows sandbox, and needs none here.
  EXPECT_EQ(must("status")["sandbox"], "ready");
  statuses_.clear();
  must("reportSandbox", R"({"held":false})");
  EXPECT_EQ(must("status")["sandbox"], "missing");
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.back().sandbox, Sandbox::missing);
  must("reportSandbox", R"({"held":true})");
  EXPECT_EQ(must("status")["sandbox"], "ready");
  EXPECT_EQ(problem("reportSandbox", R"({"held":"no"})").substr(0, 10), "badRequest");
}

TEST_F(RuntimeCallTest, WebKeyMustLookLikeOne) {
  must("setWebKey", R"({"key":"  tvly-1  "})");
  EXPECT_EQ(entry(kWebKeyEntry), "tvly-1");
  EXPECT_TRUE(manager_->snapshot().web_key);
  for (std::string_view bad : {R"({"key":""})", R"({"key":"tv ly"})", R"({"key":"tv\u00a0ly"})"}) {
    EXPECT_EQ(problem("setWebKey", bad), "badRequest: that isn't a Tavily key") << bad;
  }
  EXPECT_EQ(problem("setWebKey", R"({"key":")" + std::string(257, 'k') + "\"}"), "badRequest: that isn't a Tavily key");
  EXPECT_EQ(entry(kWebKeyEntry), "tvly-1");
  must("removeWebKey");
  EXPECT_EQ(entry(kWebKeyEntry), std::nullopt);
  EXPECT_FALSE(manager_->snapshot().web_key);
}

TEST_F(RuntimeCallTest, WorkspacesAndConversationChoices) {
  const std::filesystem::path folder = root_ / "project";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(problem("setDefaultWorkspace", R"({"path":")" + folder.string() + "\"}").substr(0, 18),
            "workspaceNotChosen");
  Result<std::filesystem::path> chosen = manager_->model_settings().choose_workspace(folder);
  ASSERT_TRUE(chosen) << chosen.error().full_text();
  must("setDefaultWorkspace", R"({"path":")" + chosen->string() + "\"}");
  EXPECT_EQ(manager_->model_settings().settings().default_workspace, *chosen);
  must("setDefaultWorkspace");
  EXPECT_EQ(manager_->model_settings().settings().default_workspace, std::nullopt);

  const std::string chat = add(kOpenAi);
  must("setChatModel", R"({"threadId":"t1","model":")" + chat + "\"}");
  must("setChatModel", R"({"threadId":"t2","model":"local"})");
  EXPECT_EQ(must("chatModels"), parse_json(R"({"t1":")" + chat + R"(","t2":"local"})"));
  EXPECT_EQ(problem("setChatModel", R"({"threadId":"t1","model":"00000000"})"), R"(modelUnknown {"model":"00000000"})");
  EXPECT_EQ(problem("setChatImageModel", R"({"threadId":"t1","model":")" + chat + "\"}"),
            "badRequest: not an image model: " + chat);
  must("setChatPermissions",
       R"({"threadId":"t1","permissions":{"changeFiles":true,"online":false,"tools":true,"askTools":false}})");
  EXPECT_EQ(must("chatPermissions")["t1"]["changeFiles"], true);
}

TEST_F(RuntimeCallTest, AWorkspaceWrittenWithATrailingSeparatorIsTheSameFolder) {
  const std::filesystem::path folder = std::filesystem::weakly_canonical(root_ / "project");
  std::filesystem::create_directories(folder);
  const std::string slashed = folder.string() + "/";
  // A settings.json whose list holds the folder with a trailing separator.
  std::filesystem::create_directories(root_ / "data");
  put(root_ / "data" / "settings.json", R"({"workspaces":[")" + slashed + R"(", "/elsewhere"]})");
  start();
  ASSERT_TRUE(manager_->choose_workspace(folder));
  EXPECT_EQ(manager_->workspaces(), (std::vector<std::filesystem::path>{folder, "/elsewhere"}));

  must("setDefaultWorkspace", R"({"path":")" + slashed + "\"}");
  EXPECT_EQ(manager_->model_settings().settings().default_workspace, std::filesystem::path(slashed));
  EXPECT_EQ(
      problem("setDefaultWorkspace", R"({"path":")" + folder.parent_path().string() + "/Project\"}").substr(0, 18),
      "workspaceNotChosen");
}

// Permissions are kept for a conversation the agent knows: any other id
// would only leave an entry that no conversation ever reads.
class KnownConversationsTest : public testing::ManagerCallTest {
 protected:
  KnownConversationsTest() {
    ManagerOptions options = testing::base_manager_options(root_.path());
    options.thread_known = [](std::string_view thread) { return thread == "known"; };
    options.chat_permissions_changed = [this](std::string_view thread) { changed_.emplace_back(thread); };
    manager_ = Manager::create(std::move(options));
  }
  Manager& manager() override { return *manager_; }

  TempDir root_;
  std::shared_ptr<Manager> manager_;
  std::vector<std::string> changed_;  // the conversations told as changed
};

TEST_F(KnownConversationsTest, PermissionsAreKeptOnlyForAConversationTheAgentKnows) {
  const std::string permissions =
      R"(,"permissions":{"changeFiles":true,"online":false,"tools":true,"askTools":false}})";
  EXPECT_EQ(problem("setChatPermissions", R"({"threadId":"made-up")" + permissions),
            "conversationUnknown: no conversation 'made-up'");
  EXPECT_EQ(must("chatPermissions"), json::Value::object());
  must("setChatPermissions", R"({"threadId":"known")" + permissions);
  // Going back to the defaults stores nothing, so it needs no conversation.
  must("setChatPermissions", R"({"threadId":"made-up"})");
  EXPECT_EQ(must("chatPermissions").size(), 1u);
  EXPECT_EQ(must("chatPermissions")["known"]["changeFiles"], true);
  // What was stored or removed is told, for the agent to follow; the refusal isn't.
  EXPECT_EQ(changed_, (std::vector<std::string>{"known", "made-up"}));
}

TEST_F(KnownConversationsTest, ModelChoicesAreKeptOnlyForAConversationTheAgentKnows) {
  for (const char* method : {"setChatModel", "setChatImageModel"}) {
    EXPECT_EQ(problem(method, R"({"threadId":"made-up","model":"local"})"),
              "conversationUnknown: no conversation 'made-up'")
        << method;
  }
  EXPECT_EQ(must("chatModels"), json::Value::object());
  EXPECT_EQ(must("chatImageModels"), json::Value::object());
  must("setChatModel", R"({"threadId":"known","model":"local"})");
  EXPECT_EQ(must("chatModels"), (json::Value{{"known", "local"}}));
}

TEST_F(RuntimeCallTest, HtmlFileOfAConversationsFolder) {
  const std::filesystem::path workspace = manager_->folders().workspace_dir_path();
  std::filesystem::create_directories(workspace / "site");
  put(workspace / "site" / "page.html", "<p>made by the agent</p>");
  put(root_ / "elsewhere.html", "<p>not in a conversation's folder</p>");
  const std::string folder = R"({"folder":")" + workspace.string() + R"(","path":")";
  EXPECT_EQ(must("htmlFile", folder + (workspace / "site" / "page.html").string() + "\"}"),
            parse_json(R"({"html":"<p>made by the agent</p>"})"));
  EXPECT_EQ(problem("htmlFile", folder + (root_ / "elsewhere.html").string() + "\"}").substr(0, 11), "htmlRefused");
  EXPECT_EQ(problem("htmlFile", R"({"folder":")" + root_.path().string() + R"(","path":")" +
                                    (root_ / "elsewhere.html").string() + "\"}")
                .substr(0, 11),
            "htmlRefused");
  EXPECT_EQ(problem("htmlFile", R"({"folder":"x"})").substr(0, 10), "badRequest");
}

TEST_F(RuntimeCallTest, UnknownMethodsAndLaunch) {
  EXPECT_EQ(problem("Status"), "badRequest: unknown runtime method 'Status'");
  EXPECT_EQ(problem("status "), "badRequest: unknown runtime method 'status '");
  const json::Value launch = must("codexLaunch");
  EXPECT_EQ(launch["env"][0][0], "CODEX_HOME");
  EXPECT_EQ(launch["env"][1], parse_json(R"(["ZQV_LOCAL_API_KEY","shim-key"])"));
  EXPECT_EQ(must("providers").size(), 5u);
  EXPECT_EQ(must("providers")[0]["id"], "anthropic");
}

// A model list on 127.0.0.1 that remembers the key header of each request.
class FakeModelList {
 public:
  FakeModelList() {
    http::Router router;
    router.add("GET", "/v1/models",
               [this](http::ServerRequest request) -> boost::asio::awaitable<http::ServerResponse> {
                 {
                   std::lock_guard lock(mutex_);
                   auto key = request.headers.find("Authorization");
                   keys_.push_back(key ? std::string(*key) : "-");
                 }
                 co_return http::ServerResponse::text(200, R"({"data":[{"id":"qwen-b"},{"id":"Qwen-a"}]})",
                                                      "application/json");
               });
    server_ = std::move(http::Server::start(runtime_.executor(), std::move(router))).value();
  }
  ~FakeModelList() {
    server_.reset();
    runtime_.drain();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  std::vector<std::string> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }

 private:
  async::Runtime runtime_;
  std::unique_ptr<http::Server> server_;
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

TEST_F(RuntimeCallTest, OfferedModelsUseOnlyKeysBoundToTheAddress) {
  FakeModelList home;
  FakeModelList other;
  const std::string box =
      add(R"({"name":"box","kind":"server","baseUrl":")" + home.url() + R"(/v1","model":"m"})", R"(,"apiKey":"k-a")");
  asked_.clear();

  const json::Value listed = must("offeredModels", R"({"baseUrl":")" + home.url() + R"(","keyFrom":")" + box + "\"}");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "Qwen-a");
  EXPECT_TRUE(asked_.empty());  // the address of a saved model is known
  EXPECT_EQ(home.keys(), std::vector<std::string>{"Bearer k-a"});

  // A new address is asked about first, and no stored key goes there.
  must("offeredModels", R"({"baseUrl":")" + other.url() + R"(","keyFrom":")" + box + "\"}");
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(other.keys(), std::vector<std::string>{"-"});

  EXPECT_EQ(problem("offeredModels", R"({"baseUrl":"http://127.0.0.1:1","keyFrom":"00000000"})"),
            R"(modelUnknown {"model":"00000000"})");
  EXPECT_EQ(problem("offeredModels", R"({"baseUrl":"http://127.0.0.1:1","purpose":"image"})"), "noImageModels");
}

// The question about an address before its models are listed: never for a
// known service or a saved model's address, once per address and run (with
// or without "/v1/"), remembered for adding a model there; declined,
// nothing is fetched.
TEST_F(RuntimeCallTest, ListingModelsAtANewAddressAsksFirst) {
  FakeModelList saved;
  FakeModelList fresh;
  add(R"({"name":"saved","kind":"server","baseUrl":")" + saved.url() + R"(","model":"m"})");
  asked_.clear();
  must("offeredModels", R"({"baseUrl":")" + saved.url() + R"(/v1/"})");
  EXPECT_TRUE(asked_.empty());
  // A known service's address is its own; the list fails without a key, unasked.
  (void)problem("offeredModels", R"({"provider":"openai","baseUrl":")" + fresh.url() + R"("})");
  EXPECT_TRUE(asked_.empty());

  answer_ = ConfirmAnswer::no;
  EXPECT_EQ(problem("offeredModels", R"({"baseUrl":")" + fresh.url() + R"(/v1/"})"), "declined");
  EXPECT_TRUE(fresh.keys().empty()) << "nothing is fetched from a declined address";
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Confirmation(ConfirmEndpoint{fresh.url()}));

  answer_ = ConfirmAnswer::yes;
  EXPECT_EQ(must("offeredModels", R"({"baseUrl":")" + fresh.url() + R"(/v1/"})").size(), 2u);
  EXPECT_EQ(must("offeredModels", R"({"baseUrl":")" + fresh.url() + R"("})").size(), 2u);
  add(R"({"name":"fresh","kind":"server","baseUrl":")" + fresh.url() + R"(/v1","model":"qwen-b"})");
  EXPECT_EQ(asked_.size(), 2u) << "one more question, the one answered yes";
  EXPECT_EQ(fresh.keys().size(), 2u);
}

}  // namespace runtime_call_test
}  // namespace zqv::runtime
