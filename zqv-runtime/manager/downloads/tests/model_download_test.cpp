// Model downloads through `runtime_call`: the files fetched from a fake hub,
// progress records, resume, the digest check, the one-download guard and
// cancelling.
#include "zqv-runtime/manager/downloads/detail/model_download.hpp"
#include "zqv-runtime/download/data_file.hpp"
#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime::testing {
namespace {

using test::get;
using test::put;

class ModelDownloadTest : public ManagerTest {};

TEST_F(ModelDownloadTest, FetchesVerifiesAndMakesTheModelTheSource) {
  // The 8192 given here is the context length expected back from the recorded settings below, not
  // the file's size.
  const std::string content = gguf_bytes("llama", 8192);
  const std::string id = hub_model("sub/tiny-Q4_K_M.gguf", content);
  // The id keeps the subfolder of the hub file, and the same subfolder turns up under the models
  // folder.
  EXPECT_EQ(id, "hub:owner/name/sub/tiny-Q4_K_M.gguf");

  EXPECT_TRUE(must("download", R"({"modelId":")" + id + R"("})").is_null());
  const std::optional<DownloadStatus> last = finished_download();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, DownloadState::done) << (last->error ? last->error->text() : "");
  EXPECT_EQ(last->file, "sub/tiny-Q4_K_M.gguf");
  EXPECT_EQ(last->progress.done, content.size());
  EXPECT_EQ(get(models() / "sub" / "tiny-Q4_K_M.gguf"), content);
  // The resume record must go once the file is complete, or it would describe a partial file that
  // no longer exists.
  EXPECT_FALSE(std::filesystem::exists(models() / "sub" / "tiny-Q4_K_M.gguf.partial.json"));

  // The first record names the file with nothing done yet.
  const DownloadStatus first = downloads().front();
  EXPECT_EQ(first.state, DownloadState::running);
  EXPECT_EQ(first.progress, (Progress{Phase::downloading, 0, content.size(), 0}));

  // The header's facts are recorded, and with no source chosen the model becomes it.
  const Settings settings = manager_->model_settings().settings();
  ASSERT_EQ(settings.custom_models.size(), 1u);
  EXPECT_EQ(settings.custom_models[0].architecture, "llama");
  EXPECT_EQ(settings.custom_models[0].context_length, 8192u);
  EXPECT_EQ(settings.source, Source(LocalSource{id}));
  // The status view shows the very record that was published last, final state included.
  EXPECT_EQ(manager_->snapshot().download, last);

  // A complete model has nothing left to fetch.
  EXPECT_EQ(problem("download", R"({"modelId":")" + id + R"("})"), "badRequest: nothing to fetch");
}

// An outside model answering new conversations is a choice made, even when
// it got there by being the only one: the download keeps it, and the agent's
// configuration stays on it.
TEST_F(ModelDownloadTest, AnOutsideDefaultModelStaysAfterADownload) {
  const std::string remote =
      must("addModel", R"({"model":{"name":"Writer","kind":"server","baseUrl":"http://box:9","model":"m"}})")["id"];
  // The first pass has the outside model as default only because it is alone; the second names it
  // explicitly. Both must end the same way.
  for (const bool named : {false, true}) {
    if (named) must("setDefaultModel", R"({"id":")" + remote + R"("})");
    const std::string id = hub_model(named ? "named.gguf" : "only.gguf", gguf_bytes("llama", 4096));
    // Read before the download, so the comparison at the end of the pass shows whether the
    // download itself touched the configuration.
    const std::uint64_t generation = manager_->config_generation();
    must("download", R"({"modelId":")" + id + R"("})");
    ASSERT_EQ(finished_download()->state, DownloadState::done);
    EXPECT_EQ(manager_->model_settings().settings().source, Source(NoSource{})) << named;
    EXPECT_EQ(manager_->snapshot().default_model, remote) << named;
    EXPECT_EQ(manager_->config_generation(), generation) << named;
  }
}

TEST_F(ModelDownloadTest, ResumesFromTheRecordLeftBehind) {
  const std::string content = gguf_bytes("llama", 4096);
  const std::string id = hub_model("tiny.gguf", content);
  // An earlier run fetched the only chunk and was stopped before the check.
  std::filesystem::create_directories(models());
  // The address differs from the hub's on purpose: the data is still picked up, so a record is not
  // tied to the address it was fetched from.
  const DownloadJob job("elsewhere", content.size(), sha256_hex(content), models() / "tiny.gguf");
  put(job.partial_path(), content);
  // The list {0} marks chunk 0, the only one, as already fetched.
  ASSERT_TRUE(save_resume_state({"elsewhere", content.size(), sha256_hex(content), job.chunk, {0}}, job));

  must("download", R"({"modelId":")" + id + R"("})");
  ASSERT_EQ(finished_download()->state, DownloadState::done);
  // The very first record already shows every byte as done, because `start_model` counts the
  // resumed bytes before it spawns the task.
  EXPECT_EQ(downloads().front().progress.done, content.size());
  // No file request at all: the download finishes from what is on disk.
  EXPECT_EQ(hub_.file_requests(), 0);
  EXPECT_EQ(get(models() / "tiny.gguf"), content);
}

TEST_F(ModelDownloadTest, DigestMismatchFailsAndLeavesNoPartialFiles) {
  // The digest given is 64 times the letter a, which the content doesn't hash to, so the fetch
  // succeeds and the check fails.
  const std::string id = hub_model("tiny.gguf", gguf_bytes("llama", 4096), std::string(64, 'a'));
  must("download", R"({"modelId":")" + id + R"("})");
  const std::optional<DownloadStatus> last = finished_download();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, DownloadState::failed);
  ASSERT_TRUE(last->error);
  EXPECT_EQ(last->error->code, "checksumMismatch");
  EXPECT_FALSE(std::filesystem::exists(models() / "tiny.gguf.partial"));
  // The rejected bytes must not appear under the final name either, where a size check alone would
  // take them for a complete model.
  EXPECT_FALSE(std::filesystem::exists(models() / "tiny.gguf"));
  // A failed download changes no source.
  EXPECT_EQ(manager_->model_settings().settings().source, Source(NoSource{}));
}

TEST_F(ModelDownloadTest, RefusalsBeforeAnythingStarts) {
  const std::string hub = hub_model("tiny.gguf", gguf_bytes("llama", 4096));
  put(root_ / "mine.gguf", gguf_bytes("qwen3", 4096));
  const Result<std::string> file_id = manager_->model_settings().add_model_file(root_ / "mine.gguf");
  ASSERT_TRUE(file_id);

  // Each request is refused for a different reason: an unknown id, a model used from its own file,
  // a missing projector, an unknown component kind, an unknown backend and a missing parameter.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"modelId":"nope"})", "modelUnknown"},
      {R"({"modelId":")" + *file_id + R"("})", "badRequest: a model on disk needs no download"},
      {R"({"modelId":")" + hub + R"(","component":"vision"})", "noVision"},
      {R"({"modelId":")" + hub + R"(","component":"gpu"})", "badRequest"},
      {R"({"modelId":"cuda-0.0","component":"backend"})", "badRequest: no component 'cuda-0.0' for this platform"},
      {R"({"component":"model"})", "badRequest: missing parameter 'modelId'"},
  };
  // Only the start of the message is compared, so "noVision" also matches a text that goes on with
  // details, and a bare "badRequest" accepts any wording after it.
  for (const auto& [params, expected] : cases) {
    EXPECT_EQ(problem("download", params).substr(0, expected.size()), expected) << params;
  }
  // No progress record may exist, since each refusal has to come before the first record is
  // published.
  EXPECT_TRUE(downloads().empty());
}

TEST_F(ModelDownloadTest, OneDownloadAtATimeAndCancelWithDiscard) {
  const std::string id = hub_model("tiny.gguf", gguf_bytes("llama", 4096));
  // With the hub holding its files back the download can't finish, so the two requests below are
  // sure to meet a taken slot.
  hub_.hold_files();
  must("download", R"({"modelId":")" + id + R"("})");
  EXPECT_EQ(problem("download", R"({"modelId":")" + id + R"("})"), "downloadInProgress");
  EXPECT_EQ(problem("setModelsDir"), "downloadInProgress");
  // The refused folder change must leave the setting as it was, not just report an error.
  EXPECT_EQ(manager_->model_settings().settings().models_dir, std::nullopt);

  must("cancelDownload", R"({"discard":true})");
  const std::optional<DownloadStatus> last = finished_download();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, DownloadState::cancelled);
  // A cancellation is an outcome of its own: the final record carries an error only when the state
  // is failed.
  EXPECT_FALSE(last->error);
  // The running task removes this itself, having found the discard flag set when the cancellation
  // reached it.
  EXPECT_FALSE(std::filesystem::exists(models() / "tiny.gguf.partial"));
  EXPECT_FALSE(manager_->downloads().running());
  // The slot is free again.
  EXPECT_TRUE(call("setModelsDir"));
}

// The cancel request carries parameters of the wrong type: the text "yes" is not taken for true,
// and the number given as the model id doesn't make the call fail.
TEST_F(ModelDownloadTest, CancelWithoutDiscardKeepsThePartialData) {
  const std::string id = hub_model("tiny.gguf", gguf_bytes("llama", 4096));
  hub_.hold_files();
  must("download", R"({"modelId":")" + id + R"("})");
  // Only a JSON true discards.
  must("cancelDownload", R"({"discard":"yes","modelId":5})");
  ASSERT_EQ(finished_download()->state, DownloadState::cancelled);
  // The counterpart of the discard test: with the flag false the task leaves the partial file for
  // a later run to resume.
  EXPECT_TRUE(std::filesystem::exists(models() / "tiny.gguf.partial"));
}

TEST_F(ModelDownloadTest, DiscardWithNothingRunningRemovesTheModelsPartialFiles) {
  const std::string id = hub_model("tiny.gguf", gguf_bytes("llama", 4096));
  std::filesystem::create_directories(models());
  // The third file belongs to another name and has to survive, which shows that the removal goes
  // by the model's own files and doesn't sweep the folder.
  for (const char* name : {"tiny.gguf.partial", "tiny.gguf.partial.json", "other.gguf.partial"})
    put(models() / name, "x");

  // With nothing running and no discard asked for, the cancel does nothing, so the partial file is
  // still there.
  must("cancelDownload", R"({"modelId":")" + id + R"("})");
  EXPECT_TRUE(std::filesystem::exists(models() / "tiny.gguf.partial"));
  must("cancelDownload", R"({"discard":true,"modelId":")" + id + R"("})");
  EXPECT_FALSE(std::filesystem::exists(models() / "tiny.gguf.partial"));
  EXPECT_FALSE(std::filesystem::exists(models() / "tiny.gguf.partial.json"));
  EXPECT_TRUE(std::filesystem::exists(models() / "other.gguf.partial"));
}

TEST(ModelDownloadFiles, ProjectorFirstUnlessCompleteOnDisk) {
  test::TempDir dir;
  // The view holds its own copy of the first catalog model, so the edits below don't touch the
  // catalog. That model must have a projector, as its `vision` is dereferenced.
  ModelView model{catalog::builtin_model_catalog().models.front(), std::nullopt};
  // The sizes are cut to 3 and 2 bytes so that a tiny text can stand for a complete file.
  model.entry.source.size = 3;
  model.entry.vision->size = 2;
  const auto kinds = [&](DownloadComponent component) {
    std::vector<DownloadComponent> out;
    const Result<std::vector<ModelFile>> files = model_download_files(model, component, dir.path());
    EXPECT_TRUE(files);
    if (files)
      for (const ModelFile& file : *files) out.push_back(file.kind);
    return out;
  };
  using C = DownloadComponent;
  // Comparing whole vectors checks the order as well: the projector has to come before the
  // weights.
  EXPECT_EQ(kinds(C::model), (std::vector{C::vision, C::model}));
  // Two bytes match the projector's size of 2, so it counts as complete and only the weights
  // remain.
  put(dir / model.entry.vision->file, "pp");
  EXPECT_EQ(kinds(C::model), (std::vector{C::model}));
  // Asking for the projector alone lists it whatever lies on disk... unless it is complete.
  EXPECT_EQ(Problem::from_error(model_download_files(model, C::vision, dir.path()).error()).text(),
            "badRequest: nothing to fetch");
  // One byte of 2 makes the projector incomplete again, and it is listed once more.
  put(dir / model.entry.vision->file, "p");
  EXPECT_EQ(kinds(C::vision), (std::vector{C::vision}));

  model.entry.source.file = "../escape.gguf";
  // The projector's name is fine and comes first, yet the weights' name refuses the whole list.
  EXPECT_FALSE(model_download_files(model, C::model, dir.path()));
}

}  // namespace
}  // namespace zqv::runtime::testing
