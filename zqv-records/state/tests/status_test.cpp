/*
 * Pins the JSON that the runtime status, its events and the smaller replies are sent as. Most
 * checks go one of two ways: write_compact keeps the order in which the records write their
 * members, while value_text and to_value go through a tree with sorted keys. The same record can
 * therefore have two expected texts that differ only in order. Several tests also read the result
 * back and compare it with the original. The status() helper supplies the base record that the
 * RuntimeStatus tests change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/state/hardware.hpp"
#include "zqv-records/state/offered_models.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::value_text;

// Copies the label of the state as text, so the choice doesn't follow later changes of the phase.
ModelChoice local_choice(const ServerState& state) {
  return ModelChoice{"local",
                     std::nullopt,
                     "local",
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     "zqv-precise",
                     true,
                     false,
                     131072,
                     std::string(server_state_label(state))};
}

// The phase is set before the models because local_choice reads it. A test that changes the phase
// afterwards keeps "notSetUp" in the model's state.
RuntimeStatus status() {
  RuntimeStatus s;
  s.phase = NotConfigured{};
  s.models_dir = "/home/u/app/models";
  s.workspace = "/home/u/app/workspace";
  s.models = {local_choice(s.phase)};
  s.default_model = "local";
  return s;
}

TEST(ServerState, FormsAndLabels) {
  // The kind tag and the label are separate vocabularies: NotConfigured is "notConfigured" in JSON
  // but "notSetUp" as a label.
  const struct {
    ServerState state;
    const char* text;
    const char* label;
  } cases[] = {
      {NotConfigured{}, R"({"kind":"notConfigured"})", "notSetUp"},
      {Stopped{}, R"({"kind":"stopped"})", "stopped"},
      {Starting{Step::loading}, R"({"kind":"starting","step":"loading"})", "starting"},
      {Ready{}, R"({"kind":"ready"})", "ready"},
      {ServerError{Problem("notEnoughFreeRam").with_u64_param("needMib", 9).with_u64_param("freeMib", 4)},
       R"({"kind":"error","problem":{"code":"notEnoughFreeRam","params":{"freeMib":4,"needMib":9}}})", "error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write_compact(c.state).value(), c.text);
    EXPECT_EQ(server_state_label(c.state), c.label);
    // Reads back through the value tree, where kind is no longer the first member, so the reader
    // must not rely on its position.
    EXPECT_EQ(json::from_value<ServerState>(json::to_value(c.state).value()).value(), c.state);
  }
  EXPECT_EQ(json::write_compact(Step::connecting).value(), R"("connecting")");
}

TEST(RuntimeStatus, AbsentMembersAreNullAndEventsAreFlat) {
  const RuntimeStatus s = status();
  const json::Value value = json::to_value(s).value();
  // at() needs the key to exist, so this checks that absent members are written as null and not
  // omitted.
  for (const char* key : {"active", "download", "apiKeyOrigin", "defaultImageModel"})
    EXPECT_TRUE(value.at(key).is_null()) << key;
  EXPECT_EQ(value.at("sandbox"), "ready");
  EXPECT_EQ(json::to_compact(value.at("models")),
            R"([{"contextWindow":131072,"edits":false,"id":"local","kind":"local","model":null,"name":null,)"
            R"("origin":null,"provider":null,"slug":"zqv-precise","state":"notSetUp","vision":true}])");

  // The members of the status stand beside type at the top level, not under a member of their own.
  const std::string event = json::write_compact(Event(s)).value();
  // The three partial matches fix the member order around the settings and the model list without
  // repeating those two in full.
  EXPECT_THAT(event,
              StartsWith(R"({"type":"status","phase":{"kind":"notConfigured"},"settings":{"source":{"kind":"none"},)"));
  EXPECT_THAT(event, HasSubstr(R"(,"hasApiKey":false,"apiKeyOrigin":null,"active":null,"download":null,)"
                               R"("modelsDir":"/home/u/app/models","workspace":"/home/u/app/workspace","models":[)"));
  EXPECT_THAT(
      event,
      HasSubstr(R"(],"defaultModel":"local","imageModels":[],"defaultImageModel":null,)"
                R"("configGeneration":0,"toolsGeneration":0,"sandbox":"ready","webRender":false,"webKey":false})"));
  // Reading an event back must pick the right alternative from type and then take the remaining
  // members from the same object.
  EXPECT_EQ(json::read<Event>(event).value(), Event(s));

  // An event without data consists of its type alone.
  EXPECT_EQ(json::write_compact(Event(UsageChanged{})).value(), R"({"type":"usage"})");
  EXPECT_EQ(json::write_compact(Event(QueueStatus{{"t1", "t2"}, {{"t3", 2048, 47000}}})).value(),
            R"({"type":"queue","waiting":["t1","t2"],"reading":[{"conversation":"t3","done":2048,"total":47000}]})");
  // The empty braces give a default progress, which is still written in full with the phase
  // downloading and zero counts, whereas the absent error becomes null.
  const DownloadStatus download{"m", DownloadComponent::model, "f", DownloadState::running, {}, std::nullopt};
  EXPECT_EQ(json::write_compact(Event(download)).value(),
            R"({"type":"download","modelId":"m","component":"model","file":"f","state":"running",)"
            R"("progress":{"phase":"downloading","done":0,"total":0,"rate":0},"error":null})");
}

TEST(RuntimeStatus, ActiveModelAndPathFailures) {
  RuntimeStatus s = status();
  s.phase = Starting{Step::fitting};
  s.active = ModelFit{"Qwen",
                      true,
                      131072,
                      2,
                      "cuda0",
                      FitVerdict(FitsInVram{20000}),
                      Placement{{"-ngl", "99"}, 20000, 0},
                      {Problem("samplingDrift")}};
  // The warning has no params member at all: a problem without parameters omits it instead of
  // writing null or an empty object.
  EXPECT_EQ(json::to_compact(json::to_value(s).value().at("active")),
            R"({"contextWindow":131072,"device":"cuda0","label":"Qwen","placement":{"args":["-ngl","99"],)"
            R"("gpuMib":20000,"spilledMib":0},"slots":2,"verdict":{"gpuMib":20000,"kind":"fitsInVram"},)"
            R"("vision":true,"warnings":[{"code":"samplingDrift"}]})");
  EXPECT_EQ(json::from_value<RuntimeStatus>(json::to_value(s).value()).value(), s);

  // These three bytes would encode a surrogate, which UTF-8 forbids, while a Linux path may hold
  // them. The writer reports an error instead of replacing the bytes, so one such path makes the
  // whole event fail.
  s.settings.workspaces = {std::filesystem::path("/home/\xed\xa0\x80")};
  Result<std::string> text = json::write_compact(Event(s));
  // Asserted first because error() is only meaningful on a failed result.
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

TEST(ModelRow, CatalogMembersComeFirstAndInline) {
  ModelRow row;
  row.entry.id = "custom-1";
  row.entry.placement = PlacementMode::layers;
  row.entry.tuned = false;
  row.custom = "file";
  row.fit = SlotsInfo{MemoryPlan{WontFit{9000, 8000}, "cuda0", 1, 2, 3}, 2, 8192, 16384};
  const json::Value value = json::to_value(row).value();
  // Set on row.entry but found at the top level: the catalog members are inlined into the row.
  EXPECT_EQ(value.at("placement"), "layers");
  // Unset single values such as vision and path are null, but an unset list is an empty array.
  EXPECT_TRUE(value.at("vision").is_null());
  EXPECT_TRUE(value.at("path").is_null());
  EXPECT_EQ(value.at("contextPool"), json::Value::array());
  // The memory plan is flattened into fit, so verdict and device sit next to slots and ctxPerSlot.
  EXPECT_EQ(json::to_compact(value.at("fit")),
            R"({"computeMib":3,"contextMib":2,"ctxPerSlot":8192,"defaultCtxPerSlot":16384,"device":"cuda0","slots":2,)"
            R"("verdict":{"haveGpuMib":8000,"kind":"wontFit","needGpuMib":9000},"weightsMib":1})");
  const std::string text = json::write_compact(row).value();
  // In written order the catalog members come first: id opens the text, and tuned is directly
  // followed by the row's own custom, path and installed.
  EXPECT_THAT(text, StartsWith(R"({"id":"custom-1","displayName":"",)"));
  EXPECT_THAT(text, HasSubstr(R"("tuned":false,"custom":"file","path":null,"installed":false,)"));
  // The reader has to split the flat object again into the catalog entry and the row's own
  // members.
  EXPECT_EQ(json::from_value<ModelRow>(value).value(), row);
}

TEST(SmallReplies, ValueForms) {
  // env is an array of name and value pairs, which keeps order and repeated names.
  EXPECT_EQ(value_text(LaunchInfo{"/home/u/.marrowby", "/w", {{"CODEX_HOME", "/home/u/.marrowby"}}}),
            R"({"codexHome":"/home/u/.marrowby","env":[["CODEX_HOME","/home/u/.marrowby"]],"workspace":"/w"})");
  // arguments is a string that contains JSON, so its quotes are escaped; it isn't parsed into an
  // object.
  EXPECT_EQ(value_text(SmokeResult{true, "get_weather", R"({"city":"Oslo"})", 850, std::nullopt}),
            R"({"arguments":"{\"city\":\"Oslo\"}","latencyMs":850,"ok":true,"problem":null,"toolCall":"get_weather"})");
  EXPECT_EQ(
      value_text(ProviderEntry{"openai", "OpenAI", "https://api.openai.com/v1", "https://k", true}),
      R"({"baseUrl":"https://api.openai.com/v1","id":"openai","images":true,"keysUrl":"https://k","name":"OpenAI"})");
  EXPECT_EQ(value_text(OfferedModel{"m", "M", std::nullopt, false, std::nullopt, false}),
            R"({"contextWindow":null,"edits":false,"id":"m","name":"M","tools":null,"vision":false})");
}

TEST(Hardware, ValueForms) {
  // Only the RAM figures are set. The arch and os in the expected text come from the record
  // itself, and the unknown core counts are null.
  Hardware none;
  none.ram_total_mib = 32768;
  none.ram_available_mib = 20000;
  EXPECT_EQ(value_text(none),
            R"({"arch":"x86_64","devices":[],"os":"linux","performanceCores":null,"performanceCpuMask":null,)"
            R"("physicalCores":null,"ramAvailableMib":20000,"ramTotalMib":32768})");
  EXPECT_EQ(
      value_text(Device{"cuda0", "CUDA", "RTX 4090", 24564, 23000, false, std::nullopt}),
      R"({"backend":"CUDA","freeMib":23000,"id":"cuda0","name":"RTX 4090","runtime":null,"totalMib":24564,"unified":false})");
  EXPECT_EQ(
      json::write_compact(GpuOffer(GpuAddOnOffer{"RTX 4090", AddOn{"cuda-13.4", "NVIDIA CUDA 13.4", 573629282}}))
          .value(),
      R"({"kind":"offer","card":"RTX 4090","addOn":{"id":"cuda-13.4","label":"NVIDIA CUDA 13.4","size":573629282}})");
  // have is the driver version as text, need is a bare number.
  EXPECT_EQ(value_text(GpuOffer(DriverTooOld{"RTX", "550.54", 580})),
            R"({"card":"RTX","have":"550.54","kind":"driverTooOld","need":580})");
  EXPECT_EQ(value_text(GpuOffer(GpuNotWorking{"RTX"})), R"({"card":"RTX","kind":"notWorking"})");

  // The component's members are inlined beside installed and bundled. An empty files list is still
  // written, and kind has the default "backend".
  ComponentRow row;
  row.component.id = "cuda-13.4";
  row.component.backend = "CUDA";
  row.installed = true;
  EXPECT_EQ(value_text(row),
            R"({"backend":"CUDA","bundled":false,"files":[],"id":"cuda-13.4","installed":true,"kind":"backend",)"
            R"("label":"","platform":""})");
}

}  // namespace
}  // namespace zqv::runtime
