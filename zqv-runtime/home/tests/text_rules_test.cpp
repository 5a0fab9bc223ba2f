// The shared patterns and the small text readers.

#include <gtest/gtest.h>

#include "zqv-core/toml/document.hpp"
#include "zqv-runtime/home/detail/patterns.hpp"
#include "zqv-runtime/home/detail/text_readers.hpp"
#include "zqv-runtime/home/detail/toml_members.hpp"

namespace zqv::runtime::home {
namespace {

TEST(Patterns, WholeNames) {
  EXPECT_TRUE(is_skill_name(std::string(64, 'a')));
  EXPECT_FALSE(is_skill_name(std::string(65, 'a')));
  EXPECT_FALSE(is_skill_name("-lead"));
  // An end anchor that also matches just before a final newline would let this name through, so
  // the match has to cover the last byte too.
  EXPECT_FALSE(is_skill_name("name\n"));
  EXPECT_TRUE(is_mcp_server_name("My_Server-2"));
  EXPECT_FALSE(is_mcp_server_name(std::string(65, 'a')));
  EXPECT_FALSE(is_mcp_server_name("web\n"));
  EXPECT_TRUE(is_addon_id("ab"));
  EXPECT_FALSE(is_addon_id("a"));
  EXPECT_FALSE(is_addon_id(std::string(49, 'a')));
  EXPECT_TRUE(is_split_gguf_part("dir/m-00001-of-00003.gguf"));
  EXPECT_FALSE(is_split_gguf_part("m-00001-of-00003.gguf\n"));
  EXPECT_FALSE(is_split_gguf_part("m-0001-of-00003.gguf"));
}

TEST(Patterns, QuantTagsAndHeaderParameters) {
  // The tag comes back as the file name spells it, UD- prefix included, after either a dash or a
  // dot.
  EXPECT_EQ(quant_tag("Model-UD-IQ2_XXS.gguf"), "UD-IQ2_XXS");
  EXPECT_EQ(quant_tag("model.q4_k_m.gguf"), "q4_k_m");
  EXPECT_EQ(quant_tag("model-BF16.gguf"), "BF16");
  EXPECT_EQ(quant_tag("model.gguf"), std::nullopt);

  // The card's name has parentheses of its own, so group 3 must run on to the last pair, the one
  // with the memory figures. The space before that pair stays in the group.
  const auto device = device_line_pattern().find("  CUDA0: NVIDIA GeForce (RTX) 4090 (24564 MiB, 23000 MiB free)");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->group(1), "CUDA");
  EXPECT_EQ(device->group(2), "0");
  EXPECT_EQ(device->group(3), "NVIDIA GeForce (RTX) 4090 ");
  EXPECT_EQ(device->group(4), "24564");
  EXPECT_EQ(device->group(5), "23000");
  EXPECT_EQ(unified_memory_board_pattern().find("NVIDIA Jetson AGX orin")->group(1), "orin");
  EXPECT_FALSE(unified_memory_board_pattern().matches("Thorium"));
  EXPECT_EQ(scope_param_pattern().find(R"(Bearer realm="x", Scope="")")->group(1), "");
  const auto quoted = resource_metadata_param_pattern().find(R"(Bearer resource_metadata="https://a/b")");
  EXPECT_EQ(quoted->group(1), "https://a/b");
  // An unquoted value lands in group 2 and ends at the comma, so a reader has to look at both
  // groups.
  const auto bare = resource_metadata_param_pattern().find("Bearer resource_metadata=https://a/b, x=1");
  EXPECT_EQ(bare->group(2), "https://a/b");
}

TEST(ShellWords, SplitsAsAShellWould) {
  // Two spaces in a row make no empty word, but '' does. The backslash before the inner quote goes
  // away, while the one in e\f, outside quotes, stays.
  EXPECT_EQ(split_shell_words(R"(-m  'a b' "c\"d" e\f '')"),
            (std::vector<std::string>{"-m", "a b", "c\"d", "e\\f", ""}));
  EXPECT_TRUE(split_shell_words(" \t\n\u00a0").empty());
  // Inside double quotes \x keeps its backslash and \$ loses it. The single quote is never closed,
  // so its word runs to the end of the text.
  EXPECT_EQ(split_shell_words(R"("a\x\$" 'un"closed)"), (std::vector<std::string>{"a\\x$", "un\"closed"}));
  EXPECT_EQ(split_shell_words(R"(a"b"'c' end\)"), (std::vector<std::string>{"abc", "end\\"}));
}

TEST(GpuQuery, CsvLines) {
  // The comma in the name makes five fields: the last three are version, used and total, and the
  // first two are joined back into the name.
  EXPECT_EQ(parse_gpu_query_line("NVIDIA RTX, Laptop GPU, 550.54, 1024, 24576"),
            (GpuQueryRow{"NVIDIA RTX, Laptop GPU", "550.54", 1024, 24576}));
  // An unreadable figure leaves a gap in the row, whereas a missing field or an empty version, as
  // below, gives no row.
  EXPECT_EQ(parse_gpu_query_line("Card, 550.54, [N/A], +8"), (GpuQueryRow{"Card", "550.54", std::nullopt, 8}));
  EXPECT_EQ(parse_gpu_query_line("Card, 550.54, 1"), std::nullopt);
  EXPECT_EQ(parse_gpu_query_line("Card, , 1, 2"), std::nullopt);
}

TEST(WellKnownUrl, BuiltFromTheBase) {
  EXPECT_EQ(well_known_url("https://auth.example//", "oauth-authorization-server"),
            "https://auth.example/.well-known/oauth-authorization-server");
  EXPECT_EQ(well_known_url("https://auth.example/tenant/", "openid-configuration"),
            "https://auth.example/tenant/.well-known/openid-configuration");
  // Without a scheme the joined text doesn't parse as a URL.
  EXPECT_EQ(well_known_url("not a url", "x"), std::nullopt);
}

TEST(TomlMembers, StringsAndApprovalModes) {
  auto document = toml::Document::parse("a = \"x\"\nb = 1\nt = { approval_mode = \"prompt\" }\nu = { other = 1 }\n");
  const toml::Table& root = document->root();
  EXPECT_EQ(string_members("a", *root.get("a")), (std::pair<std::string, std::string>{"a", "x"}));
  EXPECT_EQ(string_members("b", *root.get("b")), std::nullopt);
  EXPECT_EQ(approval_mode_member("t", *root.get("t")), (std::pair<std::string, std::string>{"t", "prompt"}));
  // A table without the key and a value that is no table both give nothing.
  EXPECT_EQ(approval_mode_member("u", *root.get("u")), std::nullopt);
  EXPECT_EQ(approval_mode_member("a", *root.get("a")), std::nullopt);
}

}  // namespace
}  // namespace zqv::runtime::home
