// The model list through `runtime_call`: the model page, deleting and
// removing models, hub look-ups and the models folder.
#include <sys/mount.h>
#include <unistd.h>

#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/manager/model_settings/detail/hub_lookup.hpp"
#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime::testing {
namespace {

using test::get;
using test::put;

const ModelEntry& catalog_entry() { return catalog::builtin_model_catalog().models.front(); }

class ModelFilesTest : public ManagerTest {
 protected:
  json::Value row(const std::string& id) {
    for (const json::Value& entry : must("catalog")) {
      if (entry.value("id", "") == id) return entry;
    }
    ADD_FAILURE() << "no row " << id;
    return json::Value();
  }
  std::string id_param(const std::string& id) { return R"({"modelId":")" + id + R"("})"; }
};

TEST_F(ModelFilesTest, CatalogShowsFilesResumeAndCustomModels) {
  // An interrupted download of the catalogue model that recorded three chunks.
  const ModelEntry& entry = catalog_entry();
  std::filesystem::create_directories(models());
  const DownloadJob job("", entry.source.size, entry.source.sha256, models() / entry.source.file);
  put(job.partial_path(), "");
  ASSERT_TRUE(save_resume_state({"", entry.source.size, entry.source.sha256, job.chunk, {0, 1, 2}}, job));
  put(root_ / "mine.gguf", gguf_bytes("qwen3", 4096));
  ASSERT_TRUE(manager_->model_settings().add_model_file(root_ / "mine.gguf"));

  const json::Value listed = row(entry.id);
  EXPECT_EQ(listed["installed"], false);
  EXPECT_EQ(listed["visionInstalled"], false);
  EXPECT_EQ(listed["bundled"], false);
  EXPECT_EQ(listed["resumableBytes"], 201326592u);
  EXPECT_TRUE(listed["custom"].is_null());
  // No llama-server here: no fit, yet every row.
  EXPECT_TRUE(listed["fit"].is_null());

  const json::Value mine = row(manager_->model_settings().settings().custom_models.at(0).id);
  EXPECT_EQ(mine["custom"], "file");
  EXPECT_EQ(mine["path"], (root_ / "mine.gguf").string());
  EXPECT_EQ(mine["installed"], true);
  EXPECT_EQ(mine["bundled"], false);
  EXPECT_EQ(listed["contextKnown"], true);
  EXPECT_EQ(mine["contextKnown"], true);  // read from the file's header

  // A hub model's context is assumed until its file is here and read.
  const std::string hub = hub_model("big-Q4_K_M.gguf", gguf_bytes("llama", 65536));
  EXPECT_EQ(row(hub)["contextKnown"], false);
  ASSERT_TRUE(manager_->model_settings().update_custom_model(hub, "llama", std::nullopt, 65536));
  EXPECT_EQ(row(hub)["contextKnown"], true);
  EXPECT_EQ(row(hub)["maxContext"], 65536);
}

TEST_F(ModelFilesTest, AssessNeedsAKnownModelAndAWorkingRuntime) {
  const std::string runtime = R"(,"runtime":{"slots":1})";
  EXPECT_EQ(problem("assess", R"({"modelId":"nope")" + runtime + "}").substr(0, 12), "modelUnknown");
  EXPECT_EQ(problem("assess", R"({"modelId":")" + catalog_entry().id + R"("})"),
            "badRequest: missing parameter 'runtime'");
  EXPECT_EQ(problem("assess", R"({"modelId":")" + catalog_entry().id + "\"" + runtime + "}").substr(0, 14),
            "runtimeMissing");
}

TEST_F(ModelFilesTest, DeleteAsksOnlyWhenFilesExistAndKeepsTheModelListed) {
  const ModelEntry& entry = catalog_entry();
  // Never downloaded: nothing to ask, nothing deleted.
  must("deleteModel", id_param(entry.id));
  EXPECT_TRUE(asked_.empty());

  std::filesystem::create_directories(models());
  for (const std::string& name : {entry.source.file, entry.source.file + ".partial.json", entry.vision->file}) {
    put(models() / name, "x");
  }
  answer_ = ConfirmAnswer::no;
  EXPECT_EQ(problem("deleteModel", id_param(entry.id)), "declined");
  EXPECT_TRUE(std::filesystem::exists(models() / entry.source.file));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Confirmation(ConfirmDelete{entry.display_name}));

  answer_ = ConfirmAnswer::yes;
  must("deleteModel", id_param(entry.id));
  EXPECT_TRUE(std::filesystem::is_empty(models()));
  EXPECT_EQ(row(entry.id)["installed"], false);
  EXPECT_EQ(problem("deleteModel", id_param("nope")), R"(modelUnknown {"model":"nope"})");
  EXPECT_EQ(problem("removeModel", id_param(entry.id)), "badRequest: catalog models are deleted, not removed");
}

TEST_F(ModelFilesTest, DeletingTheRunningModelStopsTheServerAndClearsTheSource) {
  const std::string content = gguf_bytes("llama", 4096);
  const std::string id = hub_model("tiny.gguf", content);
  std::filesystem::create_directories(models());
  put(models() / "tiny.gguf", content);
  ASSERT_TRUE(manager_->model_settings().set_source(LocalSource{id}, KeyChange{}));

  must("deleteModel", id_param(id));
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(manager_->model_settings().settings().source, Source(NoSource{}));
  EXPECT_TRUE(std::holds_alternative<NotConfigured>(manager_->snapshot().phase));
  EXPECT_FALSE(std::filesystem::exists(models() / "tiny.gguf"));
  // A hub model keeps its entry without files.
  EXPECT_EQ(manager_->model_settings().settings().custom_models.size(), 1u);
}

TEST_F(ModelFilesTest, RemoveForgetsCustomModelsAndOnlyOurOwnFiles) {
  const std::string hub = hub_model("tiny.gguf", gguf_bytes("llama", 4096));
  put(root_ / "mine.gguf", gguf_bytes("qwen3", 4096));
  const std::string mine = *manager_->model_settings().add_model_file(root_ / "mine.gguf");
  std::filesystem::create_directories(models());
  put(models() / "tiny.gguf", "x");

  // A model used from its own file: deleting it forgets it and leaves the file.
  must("deleteModel", id_param(mine));
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(std::filesystem::exists(root_ / "mine.gguf"));

  must("removeModel", id_param(hub));
  EXPECT_FALSE(std::filesystem::exists(models() / "tiny.gguf"));
  EXPECT_TRUE(manager_->model_settings().settings().custom_models.empty());
  EXPECT_EQ(stops_, 0);
}

TEST_F(ModelFilesTest, HubLookupAnswers) {
  const std::string gguf = gguf_bytes("llama", 4096);
  const auto file = [&](std::string path, json::Value lfs) {
    return json::Value{{"type", "file"}, {"path", path}, {"size", 10}, {"lfs", lfs}};
  };
  FakeHub::Repo repo;
  repo.listing = json::Value::array(
      {file("model-Q4_K_M.gguf", {{"oid", "aa"}, {"size", 5}}), file("model-Q8_0.gguf", {{"oid", "bb"}, {"size", 6}}),
       file("mmproj-F16.gguf", {{"oid", "cc"}, {"size", 7}}), file("nosum-Q2.gguf", json::Value()),
       file("../up-Q3.gguf", {{"oid", "dd"}, {"size", 8}})});
  hub_.add_repo("owner/model", repo);
  hub_.add_repo("owner/gated", FakeHub::Repo{.model_status = 401});
  hub_.add_repo("owner/broken", FakeHub::Repo{.model_status = 500});
  // A listing past the limit is refused as it arrives, not read whole.
  FakeHub::Repo huge;
  huge.listing = json::Value::array({file(std::string(kMaxHubAnswerBytes, 'x') + ".gguf", {{"oid", "ee"}})});
  hub_.add_repo("owner/huge", huge);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"repo":"owner","pattern":""})", "hubBadRepo"},
      {R"({"repo":"owner/missing","pattern":""})", "hubNotFound"},
      {R"({"repo":"owner/gated","pattern":""})", "hubGated"},
      {R"({"repo":"owner/broken","pattern":""})", R"(hubFailed {"status":500})"},
      {R"({"repo":"owner/huge","pattern":""})", R"(hubTooLarge {"maxMib":8,"repo":"owner/huge"})"},
      {R"({"repo":"owner/model","pattern":"model-q"})",
       R"(hubAmbiguous {"count":2,"files":"model-Q4_K_M.gguf, model-Q8_0.gguf"})"},
      {R"({"repo":"owner/model","pattern":"xyz"})", "hubNoMatch"},
      {R"({"repo":"owner/model","pattern":"nosum"})", "hubNoChecksum"},
      {R"({"repo":"owner/model","pattern":"up-q3"})",
       R"(hubBadFileName {"file":"../up-Q3.gguf","repo":"owner/model"})"},
      {R"({"repo":"owner/model"})", "badRequest: missing parameter 'pattern'"},
  };
  for (const auto& [params, expected] : cases) {
    EXPECT_EQ(problem("addHubModel", params).substr(0, expected.size()), expected) << params;
  }
  // A name pasted by mistake is refused in the form's own words, not as a request the app got wrong.
  const std::string pasted = R"({"repo":"owner/)" + std::string(50'000, 'a') + R"(","pattern":""})";
  EXPECT_EQ(problem("addHubModel", pasted).substr(0, 10), "hubBadRepo");
  EXPECT_TRUE(manager_->model_settings().settings().custom_models.empty());

  // Cleaned name, chosen file; adding it again replaces the entry.
  EXPECT_EQ(must("addHubModel", R"({"repo":" /owner/model/ ","pattern":" Q8_0 "})"), "hub:owner/model/model-Q8_0.gguf");
  must("addHubModel", R"({"repo":"owner/model","pattern":"MODEL-Q8_0.GGUF"})");
  const std::vector<CustomModel> custom = manager_->model_settings().settings().custom_models;
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0].display_name, "model-Q8_0");
  EXPECT_EQ(std::get<CustomHub>(custom[0].source).file,
            (FileSource{"owner/model", "rev1", "model-Q8_0.gguf", 6, "bb"}));
}

TEST(HubAnswers, AFailedLookupSaysSoInItsOwnWords) {
  const Result<std::optional<http::Response>> refused = fail("couldn't connect to server");
  EXPECT_EQ(Problem::from_error(hub_json(refused, "owner/model").error()).text(),
            "hubUnreachable: couldn't connect to server");
  http::Response busy;
  busy.status = 503;
  EXPECT_EQ(Problem::from_error(hub_json(std::optional(busy), "owner/model").error()).text(),
            R"(hubFailed {"status":503})");
}

TEST(HubDisplayName, CutsEveryLowerCaseSuffix) {
  EXPECT_EQ(hub_display_name("dir/name.gguf.gguf"), "name");
  EXPECT_EQ(hub_display_name("Name.GGUF"), "Name.GGUF");
}

TEST_F(ModelFilesTest, ModelsFolderAsksOnlyForAPath) {
  must("setModelsDir");
  EXPECT_TRUE(asked_.empty());
  const std::string folder = (root_ / "elsewhere").string();
  answer_ = ConfirmAnswer::no;
  EXPECT_EQ(problem("setModelsDir", R"({"path":")" + folder + R"("})"), "declined");
  EXPECT_EQ(manager_->model_settings().settings().models_dir, std::nullopt);
  answer_ = ConfirmAnswer::yes;
  must("setModelsDir", R"({"path":")" + folder + R"("})");
  EXPECT_EQ(asked_.back(), Confirmation(ConfirmModelsDir{folder, false}));
  EXPECT_EQ(manager_->snapshot().models_dir, root_ / "elsewhere");
}

// A folder no file can be created in: a read-only mount where the test may
// make one, else a folder without write permission (which root writes to
// anyway, so it is none there). With `model`, it holds a model file.
class ReadOnlyFolder {
 public:
  static std::unique_ptr<ReadOnlyFolder> make(const std::filesystem::path& folder, bool model) {
    std::filesystem::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0) {
      if (model) put(folder / "mine.gguf", "GGUF");
      if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
        return std::unique_ptr<ReadOnlyFolder>(new ReadOnlyFolder(folder, true));
      ::umount2(folder.c_str(), MNT_DETACH);
    }
    if (::geteuid() == 0) return nullptr;
    if (model) put(folder / "mine.gguf", "GGUF");
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    return std::unique_ptr<ReadOnlyFolder>(new ReadOnlyFolder(folder, false));
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    else std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  }

 private:
  ReadOnlyFolder(std::filesystem::path folder, bool mounted) : folder_(std::move(folder)), mounted_(mounted) {}
  std::filesystem::path folder_;
  bool mounted_;
};

std::string path_params(const std::string& folder) { return json::to_compact(json::Value{{"path", folder}}); }

// Downloads would fail later with no word of the folder ("Not enough disk
// space ... 0 kB free" for /proc): one the app can't make, or create a file
// in, is refused by its name before the question, and the folder in use stays.
TEST_F(ModelFilesTest, AModelsFolderIsOneAFileCanBeCreatedIn) {
  put(root_ / "a-file", "");
  const std::string huge = "/" + std::string(8 << 20, 'a');
  const std::string unusable = "modelsDirUnusable";
  // The page's call of a path no folder can have is refused by its parameter's bound already.
  const std::string too_long = "badRequest: parameter 'path'";
  struct Case {
    std::string folder;
    std::string page_refusal;
    std::string reason;  // what the page says it in its own words by
    bool system_says;    // whether the system's message is the detail
  };
  const Case refused[] = {
      {(root_ / "a-file" / "models").string(), unusable, "cantMake", true},
      {(root_ / "a-file").string(), unusable, "notFolder", false},
      {"relative/models", unusable, "notWhole", false},
      {"/proc/sys/nope", unusable, "cantMake", true},
      {"/proc", unusable, "systemFolder", false},
      {"/proc/self", unusable, "systemFolder", false},
      {"/proc/sys/kernel/random", unusable, "systemFolder", false},
      {"/sys", unusable, "systemFolder", false},
      {"/sys/kernel", unusable, "systemFolder", false},
      {(root_ / std::string(256, 'n')).string(), too_long, "badPath", false},
      {huge, too_long, "badPath", false},
  };
  for (const Case& c : refused) {
    const std::string_view shown = std::string_view(c.folder).substr(0, 40);
    EXPECT_EQ(problem("setModelsDir", path_params(c.folder)).substr(0, c.page_refusal.size()), c.page_refusal) << shown;
    EXPECT_TRUE(asked_.empty()) << shown << ": asked about a folder that can't be used";
    EXPECT_EQ(manager_->model_settings().settings().models_dir, std::nullopt) << shown;
    Result<void> direct = manager_->set_models_dir(c.folder);
    ASSERT_FALSE(direct) << shown;
    const Problem named = Problem::from_error(direct.error());
    EXPECT_EQ(named.code, unusable) << shown;
    EXPECT_EQ(named.params.at("path"), text::quoted_input(c.folder)) << shown;
    EXPECT_EQ(named.params.at("reason"), c.reason) << shown;
    // No sentence of the app's own in English beside the page's: only the system's words.
    EXPECT_EQ(named.detail.has_value(), c.system_says) << shown << ": " << named.detail.value_or("");
    EXPECT_LT(named.text().size(), 400u) << shown << ": the refusal quotes the whole path";
  }
  // A folder of /proc that only its owner may read is the system's too, or can't be looked into at all.
  Result<void> fds = manager_->set_models_dir("/proc/1/fd");
  ASSERT_FALSE(fds);
  EXPECT_EQ(Problem::from_error(fds.error()).code, unusable);

  // One that is made on the way is fine, and asked about.
  must("setModelsDir", path_params((root_ / "new" / "models").string()));
  EXPECT_EQ(manager_->snapshot().models_dir, root_ / "new" / "models");
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "new" / "models"));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Confirmation(ConfirmModelsDir{(root_ / "new" / "models").string(), false}));
}

// A folder the app can't write to still serves the models it holds: taken
// after a question that says downloads can't go there. One with no model
// file is refused.
TEST_F(ModelFilesTest, AReadOnlyModelsFolderIsTakenOnlyForTheModelsItHolds) {
  const auto bare = ReadOnlyFolder::make(root_ / "bare", false);
  const auto kept = ReadOnlyFolder::make(root_ / "kept", true);
  if (!bare || !kept) GTEST_SKIP() << "no read-only folder can be made here (root without mounts)";
  EXPECT_EQ(problem("setModelsDir", path_params((root_ / "bare").string())).substr(0, 17), "modelsDirUnusable");
  EXPECT_TRUE(asked_.empty());
  must("setModelsDir", path_params((root_ / "kept").string()));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Confirmation(ConfirmModelsDir{(root_ / "kept").string(), true}));
  EXPECT_EQ(manager_->snapshot().models_dir, root_ / "kept");
}

TEST_F(ModelFilesTest, AnEarlierModelsFolderIsAdoptedOnlyWhenNoneIsChosen) {
  ASSERT_TRUE(manager_->adopt_models_dir(root_ / "earlier"));
  EXPECT_EQ(manager_->snapshot().models_dir, root_ / "earlier");
  ASSERT_TRUE(manager_->set_models_dir(root_ / "chosen"));
  ASSERT_TRUE(manager_->adopt_models_dir(root_ / "earlier"));
  EXPECT_EQ(manager_->snapshot().models_dir, root_ / "chosen");
}

TEST_F(ModelFilesTest, Instructions) {
  EXPECT_EQ(must("instructions"), "");
  must("saveInstructions", R"({"text":"Be brief."})");
  EXPECT_EQ(must("instructions"), "Be brief.");
  EXPECT_EQ(problem("saveInstructions", R"({"text":")" + std::string(65537, 'a') + R"("})"),
            R"(textTooLong {"maxBytes":65536})");
}

}  // namespace
}  // namespace zqv::runtime::testing
