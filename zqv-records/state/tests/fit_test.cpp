/*
 * Pins the JSON forms and file behaviour of the placement cache and the benchmark record. The
 * first tests compare exact text, since a changed member name or order also changes what stored
 * files hold and how cache entries are named. The later ones run real files in a temporary folder
 * through store, lookup, forget and reload, where each step works on what the one before left on
 * disk. Expected misses come back as empty results, so a missing or damaged file is an ordinary
 * case here.
 */
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/state/fit.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::get;
using testing::put;
using testing::read_error;
using ::testing::StartsWith;
using testing::value_text;

// Varies just the model and the runtime version; the other members stay fixed, so two keys from
// here differ only in what a test passes.
PlacementKey key(std::string model = "abc", std::string runtime_version = "b11073") {
  return PlacementKey{std::move(model), "cuda0", 24576, 2, 65536, KvPrecision::q8_0, 1024, std::move(runtime_version)};
}

TEST(FitVerdict, TextAndValueForms) {
  // The two writers order members differently: write_compact puts the kind tag first and then
  // follows the record, while value_text goes through a value tree whose keys come out sorted.
  EXPECT_EQ(json::write_compact(FitVerdict(FitsWithSpill{20000, 3000})).value(),
            R"({"kind":"fitsWithSpill","gpuMib":20000,"ramMib":3000})");
  EXPECT_EQ(json::write_compact(FitVerdict(WontFit{9000, 8000})).value(),
            R"({"kind":"wontFit","needGpuMib":9000,"haveGpuMib":8000})");
  EXPECT_EQ(value_text(FitVerdict(FitsWithSpill{20000, 3000})),
            R"({"gpuMib":20000,"kind":"fitsWithSpill","ramMib":3000})");
  EXPECT_EQ(value_text(FitVerdict(NeedsMoreRam{70000, 65536})),
            R"({"haveMib":65536,"kind":"needsMoreRam","needMib":70000})");
  EXPECT_EQ(value_text(FitVerdict(FitsInVram{1})), R"({"gpuMib":1,"kind":"fitsInVram"})");
  const MemoryPlan cpu{CpuOnly{30000}, std::nullopt, 21313, 4000, 500};
  EXPECT_EQ(
      value_text(cpu),
      R"({"computeMib":500,"contextMib":4000,"device":null,"verdict":{"kind":"cpuOnly","ramMib":30000},"weightsMib":21313})");
  // Covers the alternatives one by one, because the kind tag alone tells the reader which one to
  // rebuild.
  for (const FitVerdict& v : {FitVerdict(FitsInVram{1}), FitVerdict(FitsWithSpill{1, 2}), FitVerdict(CpuOnly{3}),
                              FitVerdict(NeedsMoreRam{4, 5}), FitVerdict(WontFit{6, 7})})
    EXPECT_EQ(json::read<FitVerdict>(json::write_compact(v).value()).value(), v);
}

TEST(PlacementCache, EntryNamesHashTheKeysCompactText) {
  // Pinned next to the names below because they are derived from this text: renaming or reordering
  // a member would orphan the entries already stored.
  EXPECT_EQ(json::write_compact(key()).value(),
            R"({"modelSha256":"abc","device":"cuda0","deviceTotalMib":24576,"slots":2,"ctxPerSlot":65536,)"
            R"("kv":"q8_0","marginMib":1024,"runtimeVersion":"b11073"})");
  EXPECT_EQ(placement_cache_key(key()), "20fbd60d9550270cfcf19f9cdc6382c0af98075a018647b739419304dbdb0a48");
  EXPECT_EQ(placement_cache_key(key("abc", "b11074")),
            "80426bb0aaa3f627f35a1d914414d0872b7f82c31172a08f30cf93165efbc293");
  // JSON escapes the backslashes in this model text, so the expected name also depends on how the
  // writer escapes.
  EXPECT_EQ(placement_cache_key(key("file:C:\\models\\m.gguf:5")),
            "ade10d3672aebe89ec57053e769364d1bde244c4191fa23536f3c04110a3e78b");
}

// Records read from an object or from an array in member order. Variant names are case-sensitive,
// so F16 is refused where f16 reads. In the last row the single element is read before the length
// is judged, so the error is the inner key's missing field and not a wrong length.
TEST(PlacementCache, ReadingRules) {
  const struct {
    std::string (*read)(std::string_view);
    const char* text;
    const char* error;  // the message's start; "(read)" when it reads
  } cases[] = {
      {read_error<PlacementKey>, R"({"modelSha256": "a", "device": "d", "deviceTotalMib": 1, "slots": 1,
                                     "ctxPerSlot": 1, "kv": "F16", "marginMib": 1, "runtimeVersion": ""})",
       "unknown variant `F16`, expected `q8_0` or `f16`"},
      {read_error<PlacementKey>, R"(["a", "d", 1, 1, 1, "f16", 1])",
       "invalid length 7, expected struct PlacementKey with 8 elements"},
      {read_error<Placement>, R"({"args": [], "gpuMib": 1})", "missing field `spilledMib`"},
      {read_error<Placement>, R"([["-ngl", "99"], 1])", "invalid length 2, expected struct Placement with 3 elements"},
      {read_error<Placement>, R"({"args": [], "gpuMib": 1, "spilledMib": 0, "gpuMib": 2})", "duplicate field `gpuMib`"},
      {read_error<Cached>, R"({"key": null})", "invalid type: null, expected struct PlacementKey"},
      {read_error<Cached>, R"([{}])", "missing field `modelSha256`"},
  };
  // Only the start of the message is compared, so whatever the parser appends after it is free to
  // change.
  for (const auto& c : cases) EXPECT_THAT(c.read(c.text), StartsWith(c.error)) << c.text;
}

TEST(PlacementCache, StoresLooksUpAndForgets) {
  testing::TempDir dir;
  const auto file = dir / "runtime" / "placements.json";
  const Placement gpu{{"-ngl", "99", "--override-tensor", "exps=CPU"}, 18000, 3400};
  // Nothing has been written yet, not even the runtime folder: lookup treats that as a miss, and
  // the store that follows has to create the folder itself.
  EXPECT_FALSE(lookup_placement(file, key()));
  ASSERT_TRUE(store_placement(file, key(), gpu));
  ASSERT_TRUE(store_placement(file, key("other"), Placement{{}, 0, 0}));
  // Compares the whole file with the golden copy, so entry order and whitespace count as well as
  // content.
  EXPECT_EQ(get(file), testing::golden("placements.json"));
  EXPECT_EQ(lookup_placement(file, key()), gpu);
  EXPECT_FALSE(lookup_placement(file, key("abc", "b11074")));  // a new runtime misses
  // The temporary file beside the target must be gone once a store has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir / "runtime" / "placements.json.tmp"));

  // Forgetting a fingerprint nobody carries doesn't rewrite the file.
  std::filesystem::last_write_time(file, std::filesystem::file_time_type{});
  // The file time was set to the clock's epoch just before, a value that a rewrite would replace
  // with the current time. Matching nothing still counts as success.
  ASSERT_TRUE(forget_model_placements(file, "nobody"));
  EXPECT_EQ(std::filesystem::last_write_time(file), std::filesystem::file_time_type{});

  // An entry under a foreign name is kept, never found, and forgotten by its key.
  PlacementCache cache = load_placements(file);
  // The cache now holds three entries, two of them carrying the model "other": the one stored
  // above and this one. Forgetting compares the key inside the entry and not its name, so both go
  // and one is left.
  cache["hand-written"] = Cached{key("other"), Placement{{"-x"}, 1, 1}};
  ASSERT_TRUE(save_placements(file, cache));
  ASSERT_TRUE(forget_model_placements(file, "other"));
  cache = load_placements(file);
  // Asserted rather than expected, since begin() on an empty cache must not be dereferenced.
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.begin()->first, "20fbd60d9550270cfcf19f9cdc6382c0af98075a018647b739419304dbdb0a48");
}

TEST(PlacementCache, AnyDamageMakesAnEmptyCache) {
  testing::TempDir dir;
  const auto file = dir / "placements.json";
  const std::string entry = json::write_compact(Cached{key(), Placement{{}, 1, 2}}).value();
  // The name "n" appears twice. Unlike a repeated record field, a repeated map name is accepted
  // and the last one wins, so gpu_mib is 3 and not 1.
  put(file,
      R"({"n": )" + entry + R"(, "n": )" + json::write_compact(Cached{key("b"), Placement{{}, 3, 4}}).value() + "}");
  ASSERT_EQ(load_placements(file).size(), 1u);
  EXPECT_EQ(load_placements(file).at("n").placement.gpu_mib, 3u);
  // Entry "m" lacks spilledMib. The good entry "n" is dropped with it, because the cache loads as
  // a whole or comes back empty.
  put(file, R"({"n": )" + entry + R"(, "m": {"key": )" + json::write_compact(key()).value() +
                R"(, "placement": {"args": [], "gpuMib": 1}}})");
  EXPECT_TRUE(load_placements(file).empty());
  // Storing over the damaged file starts from the empty cache. Had "n" been salvaged, the size
  // below would be 2.
  ASSERT_TRUE(store_placement(file, key(), Placement{{}, 5, 6}));
  EXPECT_EQ(load_placements(file).size(), 1u);
}

TEST(BenchFile, ReadingAndWriting) {
  testing::TempDir dir;
  const auto file = dir / "runtime" / "bench.json";
  EXPECT_FALSE(read_bench_file(file));
  const BenchResult result{1700000000, "qwen", std::nullopt, 512, 1234.5, 128, 42.0};
  ASSERT_TRUE(write_bench_file(file, result));
  // The file is indented by two spaces and ends without a newline. An absent device is written as
  // null, and a whole rate keeps its fraction, so 42 appears as 42.0.
  EXPECT_EQ(get(file),
            "{\n  \"at\": 1700000000,\n  \"model\": \"qwen\",\n  \"device\": null,\n  \"promptTokens\": 512,\n"
            "  \"promptTps\": 1234.5,\n  \"genTokens\": 128,\n  \"genTps\": 42.0\n}");
  EXPECT_EQ(read_bench_file(file), result);

  // The integer at refuses 1.7e9 although it is a whole number, while the floating point rates
  // accept a plain 512. A rate may not be null, but device may be null or left out. Text after the
  // record makes the read fail.
  const struct {
    const char* text;
    bool reads;
  } cases[] = {
      {R"({"at": 1.7e9, "model": "m", "promptTokens": 1, "promptTps": 1, "genTokens": 1, "genTps": 1})", false},
      {R"({"at": 1700000000, "model": "m", "promptTokens": 1, "promptTps": null, "genTokens": 1, "genTps": 1})", false},
      {R"({"at": 1700000000, "model": "m", "promptTokens": 1, "promptTps": 512, "genTokens": 1, "genTps": 1})", true},
      {R"([1700000000, "m", null, 1, 2.5, 1, 3.5])", true},
      {R"([{"at": 1, "model": "m", "promptTokens": 1, "promptTps": 1, "genTokens": 1, "genTps": 1}])", false},
      {R"({"at": 1, "model": "m", "promptTokens": 1, "promptTps": 1, "genTokens": 1, "genTps": 1} [])", false},
  };
  for (const auto& c : cases) {
    put(file, c.text);
    EXPECT_EQ(read_bench_file(file).has_value(), c.reads) << c.text;
  }
  // Written again because the loop ended on a text that doesn't read, and the next two lines
  // dereference the result.
  put(file, R"({"at": 1700000000, "model": "m", "promptTokens": 1, "promptTps": 512, "genTokens": 1, "genTps": 1})");
  EXPECT_EQ(read_bench_file(file)->prompt_tps, 512.0);
  EXPECT_FALSE(read_bench_file(file)->device);
  // JSON has no NaN, so this rate is written as null, a form that the table above refuses for
  // promptTps.
  const BenchResult nan{1, "m", "cuda0", 1, std::numeric_limits<double>::quiet_NaN(), 1, 2.0};
  EXPECT_EQ(json::write_compact(nan).value(),
            R"({"at":1,"model":"m","device":"cuda0","promptTokens":1,"promptTps":null,"genTokens":1,"genTps":2.0})");
}

TEST(BenchFile, KeysMatchExactlyAfterUnescaping) {
  // Names are compared after unescaping, so the escaped spelling of at matches. Model,
  // prompt_tokens and "device " with its trailing space are unknown names: they are skipped with
  // their values, however deeply nested, which leaves device empty.
  const BenchResult r = testing::must_read<BenchResult>(
      R"({"\u0061t": 5, "Model": "wrong", "model": "m", "prompt_tokens": 99, "promptTokens": 1, "promptTps": 2,
          "genTokens": 3, "genTps": 4, "skipped": {"deep": [1, {"x": null}]}, "device ": "x"})");
  EXPECT_EQ(r, (BenchResult{5, "m", std::nullopt, 1, 2.0, 3, 4.0}));
}

}  // namespace
}  // namespace zqv::runtime
