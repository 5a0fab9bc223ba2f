// The fit the model list and the runtime form show, worked out as the local
// server's start works it out: a model the person added is measured by the
// fake llama-fit-params of scripts/fixtures, which records how it was run.

#include "zqv-runtime/manager/local_server/detail/model_fit.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <fstream>
#include <thread>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/scoped_env.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-runtime/home/custom_models.hpp"

namespace zqv::runtime {
namespace model_fit_test {

using namespace std::chrono_literals;
using test::ScopedEnv;
const std::filesystem::path kFixtures = ZQV_FIXTURES_DIR;

const ModelEntry& catalog_entry() { return catalog::builtin_model_catalog().models.front(); }

class ModelFitTest : public ::testing::Test {
 protected:
  ModelFitTest() {
    folders_.root = root_.path() / "data";
    folders_.programs = root_.path() / "programs";
    std::filesystem::create_directories(folders_.programs);
    std::filesystem::create_symlink(kFixtures / "fake-llama-fit-params", folders_.programs / "llama-fit-params");
    std::ofstream(file_) << "GGUF";
    const CustomModel custom{"file:mine", "Mine", CustomFile{file_, 4}, "llama", 131072};
    subject_.model = ModelView{home::custom_model_entry(custom, catalog_entry()), custom};
    subject_.weights = FileOnDisk{file_, 4};
    hardware_.ram_total_mib = 65536;
    hardware_.devices = {Device{"CUDA0", "CUDA", "RTX", 16000, 8000, false, std::nullopt}};
    runtime_settings_.ctx_per_slot = 65536;
  }

  std::optional<SlotsInfo> fit(std::chrono::milliseconds limit = server::kMeasureLimit) {
    return async::wait_on(runtime_.executor(),
                          model_fit(folders_, records_, subject_, hardware_, runtime_settings_, limit));
  }
  // The arguments of each run so far.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream recorded(record_);
    for (std::string line; std::getline(recorded, line);) {
      out.emplace_back();
      for (const json::Value& arg : json::parse(line).value_or(json::Value::array())) {
        out.back().push_back(arg.get<std::string>());
      }
    }
    return out;
  }

  test::TempDir root_;
  const std::filesystem::path file_ = root_.path() / "mine.gguf";
  const std::filesystem::path record_ = root_.path() / "fit-runs.jsonl";
  ScopedEnv env_{{"FAKE_FIT_RECORD", record_.string()}};
  async::Runtime runtime_;
  RuntimeFolders folders_;
  LaunchRecords records_;
  FitSubject subject_;
  Hardware hardware_;
  RuntimeSettings runtime_settings_;
};

TEST_F(ModelFitTest, AnAddedModelIsMeasuredInTheShapeItWouldBeServed) {
  runtime_settings_.kv = KvPrecision::f16;
  const std::optional<SlotsInfo> measured = fit();
  const std::vector<std::vector<std::string>> expected_runs = {{"-m", file_.string(), "-c", "131072", "-np", "2", "-fa",
                                                                "on", "-ctk", "f16", "-ctv", "f16", "--device", "CUDA0",
                                                                "--fit", "off", "-fitp", "on"}};
  EXPECT_EQ(runs(), expected_runs);
  // Host 100 20 5 and CUDA0 4000 900 300: 5200 MiB on the card, within its
  // 8000 MiB free less the 1024 kept free.
  const MemoryPlan plan{FitsInVram{5200}, "CUDA0", 4100, 920, 305};
  EXPECT_EQ(measured, (SlotsInfo{plan, 2, 65536, 65536}));
}

// What the person picks in the runtime form is what is measured: here the
// context takes 40 MiB for each 1024 tokens of it, and two slots of 65,536
// tokens need more than the 4096 MiB that 8192 leave usable, one does not.
TEST_F(ModelFitTest, TheAnswerFollowsTheContextAndSlotsPicked) {
  ScopedEnv context{{"FAKE_FIT_CONTEXT_MIB_PER_1K", "40"}};
  hardware_.devices.clear();
  hardware_.ram_total_mib = 8192;
  const std::optional<SlotsInfo> two = fit();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->slots, 1u);  // fewer conversations at once rather than less context each
  EXPECT_EQ(two->plan, (MemoryPlan{CpuOnly{2665}, std::nullopt, 100, 2560, 5}));
  EXPECT_EQ(two->default_ctx_per_slot, 131072u);
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[0][3], "131072");
  EXPECT_EQ(runs()[1][3], "65536");

  runtime_settings_.ctx_per_slot = 81920;
  runtime_settings_.slots = 1;
  const std::optional<SlotsInfo> longer = fit();
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->ctx_per_slot, 81920u);
  EXPECT_EQ(longer->plan.context_mib, 3200u);
}

TEST_F(ModelFitTest, AMeasurementIsKeptForItsFileDeviceAndShape) {
  ASSERT_TRUE(fit());
  ASSERT_TRUE(fit());
  EXPECT_EQ(runs().size(), 1u);

  // Each change is a new situation, measured once.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"kv", [&] { runtime_settings_.kv = KvPrecision::f16; }},
      {"slots", [&] { runtime_settings_.slots = 1; }},
      {"context", [&] { runtime_settings_.ctx_per_slot = 131072; }},
      {"margin", [&] { runtime_settings_.margin_mib = 2048; }},
      {"free memory", [&] { hardware_.devices[0].free_mib = 7000; }},
      {"device", [&] { runtime_settings_.device = "cpu"; }},
      {"file size",
       [&] {
         std::ofstream(file_) << "GGUF!";
         subject_.weights->size = 5;
       }},
  };
  std::size_t expected = 1;
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_TRUE(fit()) << what;
    EXPECT_TRUE(fit()) << what;
    EXPECT_EQ(runs().size(), ++expected) << what;
  }
  // The earlier situations stay known until the measurements are forgotten.
  runtime_settings_ = RuntimeSettings{};
  runtime_settings_.ctx_per_slot = 65536;
  subject_.weights->size = 4;
  hardware_.devices[0].free_mib = 8000;
  ASSERT_TRUE(fit());
  EXPECT_EQ(runs().size(), expected);
  records_.forget_measurements();
  ASSERT_TRUE(fit());
  EXPECT_EQ(runs().size(), expected + 1);
}

async::Task<std::optional<SlotsInfo>> unless_abandoned(async::CancelToken token,
                                                       async::Task<std::optional<SlotsInfo>> fitting) {
  auto racing = async::until_cancelled(std::move(token), std::move(fitting));
  std::optional<std::optional<SlotsInfo>> fit = co_await std::move(racing);
  co_return fit ? *fit : std::nullopt;
}

// The model list and the form ask for the fit of a file just added at the
// same moment: while the first ask's run is under way (held open by the
// fake) a second one waits for its answer instead of running the program
// beside it; a first ask abandoned meanwhile leaves the second to measure.
TEST_F(ModelFitTest, AnAskWhileTheSameMeasurementRunsTakesItsAnswer) {
  const auto gate = root_.path() / "gate";
  ScopedEnv held{{"FAKE_FIT_GATE", gate.string()}};
  const auto ask = [&](async::Task<std::optional<SlotsInfo>> task) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future);
  };
  // Whatever the tasks spawned before it do until they wait has been done.
  const auto settled = [&] { async::wait_on(runtime_.executor(), []() -> async::Task<void> { co_return; }()); };
  const auto wait_for_runs = [&](std::size_t count) {
    for (int i = 0; i < 600 && runs().size() < count; ++i) std::this_thread::sleep_for(50ms);
    return runs().size();
  };

  auto first = ask(model_fit(folders_, records_, subject_, hardware_, runtime_settings_));
  auto second = ask(model_fit(folders_, records_, subject_, hardware_, runtime_settings_));
  settled();
  ASSERT_EQ(wait_for_runs(1), 1u);
  std::ofstream(gate) << "go";
  const std::optional<SlotsInfo> answer = first.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(second.get(), answer);
  EXPECT_EQ(runs().size(), 1u);

  std::filesystem::remove(gate);
  records_.forget_measurements();
  async::CancelSource abandon;
  auto abandoned =
      ask(unless_abandoned(abandon.token(), model_fit(folders_, records_, subject_, hardware_, runtime_settings_)));
  auto waiting = ask(model_fit(folders_, records_, subject_, hardware_, runtime_settings_));
  settled();
  ASSERT_EQ(wait_for_runs(2), 2u);
  abandon.cancel();
  EXPECT_FALSE(abandoned.get());
  ASSERT_EQ(wait_for_runs(3), 3u);  // the waiting ask's own run
  std::ofstream(gate) << "go";
  EXPECT_EQ(waiting.get(), answer);
}

TEST_F(ModelFitTest, ACatalogModelIsPlannedWithoutMeasuring) {
  subject_.model = ModelView{catalog_entry(), std::nullopt};
  for (const std::optional<std::string>& device :
       {std::optional<std::string>(), std::optional<std::string>("cpu"), std::optional<std::string>("Vulkan1")}) {
    runtime_settings_.device = device;
    const std::optional<SlotsInfo> planned = fit();
    ASSERT_TRUE(planned) << device.value_or("(none)");
    // Only the device the settings leave to the runtime is the card; one
    // that isn't listed counts as none.
    EXPECT_EQ(planned->plan.device, device ? std::nullopt : std::optional<std::string>("CUDA0"));
  }
  EXPECT_TRUE(runs().empty());
}

TEST_F(ModelFitTest, AnUnlistedDeviceIsMeasuredAsNone) {
  runtime_settings_.device = "Vulkan1";
  const std::optional<SlotsInfo> measured = fit();
  ASSERT_TRUE(measured);
  EXPECT_FALSE(measured->plan.device);
  EXPECT_EQ(measured->plan.verdict, FitVerdict(CpuOnly{125}));  // the card's row isn't this machine's
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0][13], "none");
}

// No failure is the person's to read here: each gives no fit, and none is
// kept, so the next call runs the program again.
TEST_F(ModelFitTest, EachFailureGivesNoFitAndIsNotKept) {
  struct Case {
    const char* what;
    const char* variable;  // the fake's script
    const char* value;
  };
  const std::vector<Case> cases = {
      // "Host:" isn't the host's row, nor is a row of fewer than three
      // figures the card's; all zeros say nothing.
      {"no usable row", "FAKE_FIT_TABLE", "Host: 100 20 5\nCUDA0 4000 MiB\nHost 0 0 0\n"},
      {"an argument this build doesn't know", "FAKE_FIT_UNKNOWN_ARGS", "-fitp"},
      {"a run past the limit", "FAKE_FIT_SLEEP", "5"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(record_);
    ScopedEnv env{{c.variable, c.value}};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(fit(300ms)) << c.what;
    EXPECT_FALSE(fit(300ms)) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.what;  // the hanging run is killed
    EXPECT_EQ(runs().size(), 2u) << c.what;
  }

  // A non-zero exit with a usable printout still fits.
  {
    ScopedEnv failing{{"FAKE_FIT_EXIT", "3"}};
    EXPECT_TRUE(fit()) << "a non-zero exit";
  }
  records_.forget_measurements();
  std::filesystem::remove(record_);

  std::filesystem::remove(folders_.programs / "llama-fit-params");
  EXPECT_FALSE(fit()) << "no llama-fit-params";
  subject_.weights.reset();
  EXPECT_FALSE(fit()) << "no file";
  EXPECT_TRUE(runs().empty());
}

}  // namespace model_fit_test
}  // namespace zqv::runtime
