// Custom models: the hub file a pattern names, local GGUF files, and their
// entries in the model list.

#include "zqv-runtime/home/custom_models.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "zqv-runtime/home/detail/hub_listing.hpp"
#include "zqv-runtime/home/gguf_header.hpp"
#include "zqv-runtime/home/model_lists.hpp"
#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;

// A GGUF header as llama.cpp writes it: magic, version, tensor count, then
// typed key-value pairs and the tensor table.
class GgufWriter {
 public:
  explicit GgufWriter(std::uint32_t version = 3) {
    bytes_ = "GGUF";
    u(version, 4);
  }
  // One entry of the tensor table: its data lies `offset` bytes into the data.
  GgufWriter& tensor(std::string_view name, std::vector<std::uint64_t> dims, std::uint32_t type, std::uint64_t offset) {
    std::swap(bytes_, table_);
    string(name);
    u(dims.size(), 4);
    for (std::uint64_t dim : dims) u(dim, 8);
    u(type, 4);
    u(offset, 8);
    std::swap(bytes_, table_);
    ++tensors_;
    return *this;
  }
  GgufWriter& text(std::string_view key, std::string_view value) {
    return pair(key, 8, [&] { string(value); });
  }
  GgufWriter& u32(std::string_view key, std::uint32_t value) {
    return pair(key, 4, [&] { u(value, 4); });
  }
  GgufWriter& i32(std::string_view key, std::int32_t value) {
    return pair(key, 5, [&] { u(static_cast<std::uint32_t>(value), 4); });
  }
  GgufWriter& u64(std::string_view key, std::uint64_t value) {
    return pair(key, 10, [&] { u(value, 8); });
  }
  GgufWriter& f32(std::string_view key, float value) {
    return pair(key, 6, [&] { bytes_.append(reinterpret_cast<const char*>(&value), 4); });
  }
  GgufWriter& floats(std::string_view key, std::size_t n) {
    return pair(key, 9, [&] {
      u(6, 4);
      u(n, 8);
      bytes_.append(n * 4, '\0');
    });
  }
  GgufWriter& strings(std::string_view key, std::vector<std::string> values) {
    return pair(key, 9, [&] {
      u(8, 4);
      u(values.size(), 8);
      for (const std::string& value : values) string(value);
    });
  }
  // A pair whose value is only begun: a string's length, an array's element
  // type and count, or nothing after the type. The test supplies what follows.
  GgufWriter& bare(std::string_view key, std::uint32_t type) {
    return pair(key, type, [] {});
  }
  GgufWriter& open_text(std::string_view key, std::uint64_t length) {
    return pair(key, 8, [&] { u(length, 8); });
  }
  GgufWriter& open_array(std::string_view key, std::uint32_t element_type, std::uint64_t n) {
    return pair(key, 9, [&] {
      u(element_type, 4);
      u(n, 8);
    });
  }
  // The header with `pairs` announced, whatever was written.
  std::string bytes(std::optional<std::uint64_t> pairs = std::nullopt) const {
    return bytes_ + le64(tensors_) + le64(pairs.value_or(pairs_)) + body_ + table_;
  }
  // The header, then the data: `data` bytes, from the next multiple of `alignment`.
  std::string file(std::size_t data, std::size_t alignment = 32) const {
    std::string out = bytes();
    out.resize((out.size() + alignment - 1) / alignment * alignment + data, '\0');
    return out;
  }

 private:
  template <class F>
  GgufWriter& pair(std::string_view key, std::uint32_t type, F value) {
    std::swap(bytes_, body_);
    string(key);
    u(type, 4);
    value();
    std::swap(bytes_, body_);
    ++pairs_;
    return *this;
  }
  void u(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  static std::string le64(std::uint64_t value) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
  }
  void string(std::string_view text) {
    u(text.size(), 8);
    bytes_ += text;
  }

  std::string bytes_;
  std::string body_;
  std::string table_;
  std::uint64_t pairs_ = 0;
  std::uint64_t tensors_ = 0;
};

GgufHeader named(std::string name) {
  GgufHeader header;
  header.name = std::move(name);
  return header;
}

TEST(GgufHeader, ReadsTheArchitecturesFactsAndSkipsTheRest) {
  testing::TempDir dir;
  struct Case {
    const char* file;
    std::string bytes;
    GgufHeader header;
  };
  const std::vector<Case> cases{
      {"qwen3.gguf",
       GgufWriter()
           .text("general.architecture", "qwen3")
           .floats("tokenizer.scores", 1000)
           .strings("tokenizer.tokens", {"a", "bb"})
           .text("general.name", "Qwen3 8B")
           .u32("qwen3.context_length", 40960)
           .i32("qwen3.block_count", 36)
           .bytes(),
       {40960, 36, "qwen3", "Qwen3 8B"}},
      // The projector's own context length doesn't stand for the model's,
      // whichever comes first; the architecture may come last.
      {"clip-first.gguf",
       GgufWriter()
           .u32("clip.context_length", 512)
           .u64("llama.context_length", 131072)
           .text("general.architecture", "llama")
           .bytes(),
       {131072, std::nullopt, "llama", std::nullopt}},
      {"other-arch.gguf",
       GgufWriter()
           .u32("clip.context_length", 512)
           .u32("llama.context_length", 8192)
           .text("general.architecture", "qwen3")
           .bytes(),
       {std::nullopt, std::nullopt, "qwen3", std::nullopt}},
      // A block count that isn't an integer, a negative one, and a number
      // whose architecture isn't a text are all left out.
      {"float-blocks.gguf",
       GgufWriter()
           .text("general.architecture", "llama")
           .f32("llama.block_count", 32.0f)
           .i32("llama.context_length", -5)
           .bytes(),
       {std::nullopt, std::nullopt, "llama", std::nullopt}},
      {"arch-number.gguf", GgufWriter().u32("general.architecture", 7).u32("llama.context_length", 4096).bytes(), {}},
      // A later text replaces an earlier one; one of another type does not.
      {"arch-twice.gguf",
       GgufWriter()
           .text("general.architecture", "llama")
           .text("general.architecture", "qwen3")
           .u32("general.architecture", 1)
           .u32("qwen3.block_count", 40)
           .bytes(),
       {std::nullopt, 40, "qwen3", std::nullopt}},
      {"bad-utf8.gguf", GgufWriter().text("general.name", "Caf\xc3 \xff").bytes(),
       named("Caf\xef\xbf\xbd \xef\xbf\xbd")},
      {"v2.gguf", GgufWriter(2).text("general.name", "two").bytes(), named("two")},
      {"v4.gguf", GgufWriter(4).text("general.name", "four").bytes(), named("four")},
      // An empty array of an unknown type holds nothing to read.
      {"empty-odd-array.gguf", GgufWriter().open_array("x.list", 13, 0).text("general.name", "after").bytes(),
       named("after")},
      // A skipped string of exactly 16 MiB is passed over.
      {"16mib.gguf",
       GgufWriter()
           .text("tokenizer.chat_template", std::string(16 * 1024 * 1024, ' '))
           .text("general.name", "n")
           .bytes(),
       named("n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::put(dir / c.file, c.bytes);
    const Result<GgufHeader> header = read_gguf_header(dir / c.file);
    ASSERT_TRUE(header) << header.error().full_text();
    EXPECT_EQ(*header, c.header);
  }
}

TEST(GgufHeader, RefusesOldOddAndCutFiles) {
  testing::TempDir dir;
  std::string cut = GgufWriter().text("general.name", "cut").bytes();
  cut.resize(cut.size() - 2);
  const std::vector<std::pair<std::string, std::string>> cases{
      {GgufWriter(1).u32("llama.context_length", 2048).bytes(), "GGUF v1 is too old"},
      {GgufWriter(0).bytes(), "GGUF v0 is too old"},
      {"hello world", "not a GGUF file"},
      {GgufWriter().open_array("x.list", 13, 1).bytes(), "unknown GGUF type 13"},
      // Arrays inside arrays follow the same rules.
      {GgufWriter().open_array("x.list", 9, 1).bytes() + std::string("\x0d\0\0\0\x01\0\0\0\0\0\0\0", 12),
       "unknown GGUF type 13"},
      {GgufWriter().bare("x.odd", 14).bytes(), "unknown GGUF type 14"},
      {GgufWriter().open_text("tokenizer.chat_template", 16 * 1024 * 1024 + 1).bytes(),
       "implausible GGUF string length"},
      // A file cut short is damaged.
      {cut, "the GGUF header ends early"},
      // The metadata count promises pairs that never come.
      {GgufWriter().bytes(3), "the GGUF header ends early"},
      // A string length far beyond the file is refused before anything is allocated.
      {GgufWriter().bytes(1) + std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8),
       "the GGUF header holds a key longer than 4096 bytes"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second);
    const stdfs::path path = dir / ("case" + std::to_string(i) + ".gguf");
    testing::put(path, cases[i].first);
    const Result<GgufHeader> header = read_gguf_header(path);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().full_text(), cases[i].second);
    EXPECT_EQ(gguf_cut_short(header.error()), cases[i].second == "the GGUF header ends early");
  }
  EXPECT_FALSE(read_gguf_header(dir / "missing.gguf"));
}

// A file cut short after its header (a download or a copy that stopped)
// still reads as a header: the tensor table tells that data is missing.
TEST(GgufTensorData, EveryTensorsDataMustBeInTheFile) {
  testing::TempDir dir;
  const GgufWriter f32 = GgufWriter().text("general.architecture", "llama").tensor("a", {4, 2}, 0, 0);
  const GgufWriter q8 = GgufWriter().tensor("a", {8}, 0, 0).tensor("blk.1.attn_v.weight", {64}, 8, 32);
  const GgufWriter aligned = GgufWriter().u32("general.alignment", 256).tensor("a", {4}, 0, 0);
  const GgufWriter unknown_type = GgufWriter().tensor("odd", {512}, 40, 100);
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> damaged;  // the tensor named, or whole
  };
  const Case cases[] = {
      {"whole", f32.file(32), std::nullopt},
      {"a byte short", f32.file(31), "a"},
      {"no tensors", GgufWriter().text("general.name", "x").bytes(), std::nullopt},
      {"two 34-byte blocks after the first tensor", q8.file(32 + 68), std::nullopt},
      {"the last block short", q8.file(32 + 67), "blk.1.attn_v.weight"},
      {"the data starts at the header's alignment", aligned.file(16, 256), std::nullopt},
      {"data at the default alignment only", aligned.file(16), "a"},
      {"a type of unknown size begins in the file", unknown_type.file(101), std::nullopt},
      {"a type of unknown size begins past the end", unknown_type.file(100), "odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const stdfs::path path = dir / "model.gguf";
    testing::put(path, c.bytes);
    const Result<void> whole = check_gguf_tensor_data(path);
    EXPECT_EQ(whole.ok(), !c.damaged);
    if (!c.damaged) continue;
    EXPECT_TRUE(gguf_cut_short(whole.error()));
    EXPECT_NE(whole.error().message().find("tensor '" + *c.damaged + "' lies past the end"), std::string::npos)
        << whole.error().message();
  }
}

// The process's peak resident memory in KiB.
long peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A file of `size` bytes that begins with `head`; the rest is a hole, so
// it takes no disk space.
void put_sparse(const stdfs::path& path, const std::string& head, std::uintmax_t size) {
  testing::put(path, head);
  stdfs::resize_file(path, size);
}

TEST(GgufHeader, HostileHeadersAreRefusedInSmallMemory) {
  testing::TempDir dir;
  constexpr std::uintmax_t kGiB = 1024ull * 1024 * 1024;
  struct Case {
    const char* file;
    std::string head;
    std::uintmax_t size;
    std::string refusal;
  };
  const std::vector<Case> cases{
      // A 1.5 GB name is refused before anything of it is read.
      {"long-name.gguf", GgufWriter().open_text("general.name", 1'500'000'000).bytes(), kGiB * 3 / 2 + 64,
       "the GGUF header holds a general.name longer than 4096 bytes"},
      {"long-arch.gguf", GgufWriter().open_text("general.architecture", 5000).bytes(), 8192,
       "the GGUF header holds a general.architecture longer than 4096 bytes"},
      {"long-key.gguf", GgufWriter().text(std::string(4097, 'k'), "x").bytes(), 8192,
       "the GGUF header holds a key longer than 4096 bytes"},
      // A skipped string is passed over unread, but not a huge one.
      {"long-template.gguf", GgufWriter().open_text("tokenizer.chat_template", 20'000'000).bytes(), 20'100'000,
       "implausible GGUF string length"},
      // Zero bytes read as an endless run of empty arrays: each costs a walk.
      {"empty-arrays.gguf", GgufWriter().open_array("tokenizer.merges", 9, 1ull << 40).bytes(), kGiB,
       "the GGUF header holds more than 8388608 values"},
      // Fixed-size elements cost nothing to pass over, but the metadata is bounded.
      {"huge-array.gguf", GgufWriter().open_array("tokenizer.scores", 6, 40'000'000).bytes(), kGiB,
       "the GGUF header's metadata is larger than 128 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    put_sparse(dir / c.file, c.head, c.size);
    const long before = peak_memory_kib();
    const Result<GgufHeader> header = read_gguf_header(dir / c.file);
    EXPECT_LT(peak_memory_kib() - before, 32 * 1024);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().full_text(), c.refusal);
  }

  // What real files hold passes: a name at the limit, and a large template
  // passed over on the way to the context length.
  const std::string name(4096, 'n');
  testing::put(dir / "fine.gguf", GgufWriter()
                                      .text("general.name", name)
                                      .text("tokenizer.chat_template", std::string(1'000'000, ' '))
                                      .text("general.architecture", "llama")
                                      .u32("llama.context_length", 8192)
                                      .bytes());
  EXPECT_EQ(*read_gguf_header(dir / "fine.gguf"), (GgufHeader{8192, std::nullopt, "llama", name}));

  // The picker's refusal carries the reader's sentence.
  const Problem refused = testing::problem_of(inspect_model_file(dir / "long-name.gguf"));
  EXPECT_EQ(refused.code, "notGguf");
  EXPECT_EQ(refused.detail, "the GGUF header holds a general.name longer than 4096 bytes");
}

TEST(CustomModels, LocalFileBecomesACustomModel) {
  testing::TempDir dir;
  const stdfs::path path = dir / "Qwen3-8B-Q4_K_M.gguf";
  testing::put(path, GgufWriter().text("general.architecture", "qwen3").u32("qwen3.context_length", 2048).bytes());
  const Result<CustomModel> model = inspect_model_file(path);
  ASSERT_TRUE(model) << model.error().full_text();
  EXPECT_EQ(model->id.size(), 21u);
  EXPECT_EQ(model->id.substr(0, 5), "file:");
  EXPECT_EQ(model->display_name, "Qwen3-8B-Q4_K_M");
  EXPECT_EQ(model->architecture, "qwen3");
  EXPECT_EQ(model->context_length, 2048u);
  EXPECT_EQ(model->source, CustomSource(CustomFile{path, stdfs::file_size(path)}));
  EXPECT_EQ(inspect_model_file(path)->id, model->id);
  EXPECT_NE(inspect_model_file(dir / "." / "Qwen3-8B-Q4_K_M.gguf")->id, model->id);

  EXPECT_EQ(testing::problem_code(inspect_model_file(dir / "missing.gguf")), "modelFileUnreadable");
  testing::put(dir / "notes.txt", "plain text");
  const Problem not_gguf = testing::problem_of(inspect_model_file(dir / "notes.txt"));
  EXPECT_EQ(not_gguf.code, "notGguf");
  EXPECT_EQ(not_gguf.detail, "not a GGUF file");

  // Cut short: refused as damaged, by name, whether in its header or its data.
  const std::string whole = GgufWriter().text("general.architecture", "llama").tensor("t", {8}, 0, 0).file(32);
  for (const std::size_t kept : {whole.size() - 1, std::size_t{40}}) {
    testing::put(dir / "cut.gguf", whole.substr(0, kept));
    const Problem damaged = testing::problem_of(inspect_model_file(dir / "cut.gguf"));
    EXPECT_EQ(damaged.code, "modelFileDamaged") << kept;
    EXPECT_EQ(damaged.params.at("file"), "cut.gguf");
  }
}

TEST(CustomModels, EntryInTheModelList) {
  ModelEntry base;
  base.sampling.precise.temperature = 0.6;
  base.reasoning_budget.vram = 4096;
  struct Case {
    std::optional<std::uint64_t> context;
    std::uint32_t max_context;
    std::uint32_t pool;
  };
  // The pool: twice the context, at most two slots of what the agent needs.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 32768, 65536}, {2048, 4096, 8192}, {65536, 65536, 131072}, {1000000, 262144, 131072}}) {
    const CustomModel model{"file:x", "My Model (v2)!", CustomFile{"/m/my-iq2_xs.gguf", 4700000000}, std::nullopt,
                            c.context};
    const ModelEntry entry = custom_model_entry(model, base);
    EXPECT_EQ(entry.max_context, c.max_context);
    ASSERT_EQ(entry.context_pool.size(), 1u);
    EXPECT_EQ(entry.context_pool[0], (ContextTier{0, c.pool}));
    EXPECT_EQ(entry.memory.weights_mib, 4482u);
    EXPECT_EQ(entry.memory.dense_mib, 512u);
    EXPECT_EQ(entry.quant, "iq2_xs");
    EXPECT_EQ(entry.arch, "unknown");
    EXPECT_EQ(entry.server_alias, "my-model--v2");
    EXPECT_EQ(entry.source, (FileSource{"", "", "my-iq2_xs.gguf", 4700000000, ""}));
    EXPECT_EQ(entry.license_url, "");
    EXPECT_EQ(entry.placement, PlacementMode::layers);
    EXPECT_FALSE(entry.tuned);
    EXPECT_EQ(entry.sampling, base.sampling);
    EXPECT_EQ(entry.reasoning_budget, base.reasoning_budget);
  }
  const FileSource hub{"org/Repo-GGUF", "abc", "Repo-BF16.gguf", 10, "ff"};
  const ModelEntry hub_entry = custom_model_entry({"hub:1", "%%%", CustomHub{hub}, "llama", 8192}, base);
  EXPECT_EQ(hub_entry.license_url, "https://huggingface.co/org/Repo-GGUF");
  EXPECT_EQ(hub_entry.source, hub);
  EXPECT_EQ(hub_entry.quant, "BF16");
  EXPECT_EQ(hub_entry.server_alias, "custom-model");
  EXPECT_EQ(hub_entry.arch, "llama");

  std::vector<ModelRow> rows;
  collect_catalog_models(std::vector<ModelEntry>{base}, rows);
  collect_custom_models(std::vector<CustomModel>{{"hub:1", "H", CustomHub{hub}, {}, {}}}, base, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].custom, std::nullopt);
  EXPECT_EQ(rows[1].custom, "hub");
  EXPECT_EQ(rows[1].entry.id, "hub:1");
}

json::Value listing(std::initializer_list<const char*> paths) {
  json::Value entries = json::Value::array();
  for (const char* path : paths) entries.push_back({{"type", "file"}, {"path", path}});
  entries.push_back({{"type", "directory"}, {"path", "sub.gguf"}});
  return entries;
}

TEST(HubFiles, PickingTheFileAPatternNames) {
  const json::Value files =
      listing({"README.md", "sub/Model-Q4_K_M.gguf", "Model-Q8_0.gguf", "mmproj-Model-F16.gguf", "MODEL-Q5.GGUF",
               "split/Model-Q6_K-00001-of-00005.gguf", "split/Model-Q6_K-00002-of-00005.gguf", "Model-Q6_K.gguf"});
  auto picked = [&](std::string_view pattern) {
    Result<json::Value> entry = pick_hub_file(files, "org/repo", pattern);
    return entry ? (*entry)["path"].get<std::string>() : testing::problem_code(entry);
  };
  EXPECT_EQ(picked("model-q4_k_m.gguf"), "sub/Model-Q4_K_M.gguf");
  EXPECT_EQ(picked("Q8_0"), "Model-Q8_0.gguf");
  EXPECT_EQ(picked("mmproj"), "hubNoMatch");
  EXPECT_EQ(picked("Q5"), "hubNoMatch");  // a capital ".GGUF" isn't listed
  EXPECT_EQ(picked("model-q6_k-0000"), "hubSplitUnsupported");
  EXPECT_EQ(picked("q6_k"), "hubAmbiguous");

  const Problem none = testing::problem_of(pick_hub_file(files, "org/repo", "Q3"));
  EXPECT_EQ(none.params.at("repo"), "org/repo");
  EXPECT_EQ(none.params.at("pattern"), "Q3");
  EXPECT_EQ(none.detail,
            "sub/Model-Q4_K_M.gguf\nModel-Q8_0.gguf\nsplit/Model-Q6_K-00001-of-00005.gguf\n"
            "split/Model-Q6_K-00002-of-00005.gguf\nModel-Q6_K.gguf");
  const Problem split = testing::problem_of(pick_hub_file(files, "org/repo", "00005"));
  EXPECT_EQ(split.params.at("file"), "split/Model-Q6_K-00001-of-00005.gguf");
  const Problem ambiguous = testing::problem_of(pick_hub_file(files, "org/repo", "q6_k"));
  EXPECT_EQ(ambiguous.params.at("count"), 3);
  // The person chooses among the matches next, so the sentence names them.
  EXPECT_EQ(ambiguous.params.at("files"),
            "split/Model-Q6_K-00001-of-00005.gguf, split/Model-Q6_K-00002-of-00005.gguf, Model-Q6_K.gguf");
  EXPECT_EQ(ambiguous.detail,
            "split/Model-Q6_K-00001-of-00005.gguf\nsplit/Model-Q6_K-00002-of-00005.gguf\nModel-Q6_K.gguf");

  // A repository without a GGUF file matches no pattern, the empty one included.
  for (const json::Value& none_listed : {json::Value::object(), listing({"README.md", "mmproj-F16.gguf"})}) {
    const Problem no_gguf = testing::problem_of(pick_hub_file(none_listed, "nu/no-gguf", ""));
    EXPECT_EQ(no_gguf.code, "hubNoGguf");
    EXPECT_EQ(no_gguf.params, (std::map<std::string, json::Value>{{"repo", "nu/no-gguf"}}));
  }

  EXPECT_EQ(hub_file_paths(json::Value::parse(R"([{"path": "a"}, {"path": 3}, 7])")),
            (std::vector<std::string>{"a", "", ""}));
  EXPECT_FALSE(hub_gguf_listed(json::Value::parse(R"({"path": "MMPROJ-x.gguf"})")));
  EXPECT_FALSE(hub_gguf_listed(json::Value::parse(R"({"path": "x.GGUF"})")));
  EXPECT_TRUE(hub_gguf_listed(json::Value::parse(R"({"path": "x.gguf"})")));
}

}  // namespace
}  // namespace zqv::runtime::home
