// The model catalog file and its built-in template.

#include "zqv-runtime/home/detail/model_catalog_file.hpp"

#include <gtest/gtest.h>

#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

using testing::sample_input;

// The tests judge the built-in model template on its own, then catalogs built from an input, then
// the printed text. An input goes through build_model_catalog, which makes one entry per model,
// and print_model_catalog turns the result into the text that is checked. No state is shared
// between the tests, so each makes its own input. The counting helper resumes its search one
// character after each hit, so overlapping hits count too, and it needs a non-empty part to look
// for.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ModelCatalogFile, TemplateCarriesWhatTheAgentRequires) {
  const json::Value family = model_family_template();
  ASSERT_TRUE(family.is_object());
  EXPECT_EQ(family.size(), 40u);
  for (const char* key : {"supported_reasoning_levels", "shell_type", "visibility", "supported_in_api", "priority",
                          "support_verbosity", "truncation_policy", "experimental_supported_tools"})
    EXPECT_TRUE(family.contains(key)) << key;
  EXPECT_EQ(family["available_in_plans"].size(), 19u);
  EXPECT_EQ(family["model_messages"].size(), 9u);
  const std::string instructions = family["model_messages"]["instructions_template"];
  // Each placeholder must occur exactly once. A catalog build replaces the memory one with the
  // file's path, and the next test checks that none is left.
  EXPECT_EQ(occurrences(instructions, "{{zqv_memory_file}}"), 1u);
  EXPECT_EQ(occurrences(instructions, "{{ personality }}"), 1u);
  // The headings must come in this order. The comparison is strict and starts from 0, so some text
  // has to stand before the first heading as well.
  std::size_t last = 0;
  for (const char* heading : {"# Identity", "# Memory", "# General", "## Research on the web", "## Working with files",
                              "## Special user requests", "## Autonomy and persistence", "# Working with the user",
                              "## Formatting rules", "## Final answer instructions", "## Intermediary updates"}) {
    // The line feeds on both sides make the heading fill a whole line. Without the leading one, "#
    // General" would also be found inside a line reading "## General".
    const std::size_t at = instructions.find(std::string("\n") + heading + "\n");
    // Stops the test here, since npos is the largest value: it would pass the order check below
    // and then make all later headings fail.
    ASSERT_NE(at, std::string::npos) << heading;
    EXPECT_GT(at, last) << heading;
    last = at;
  }
  EXPECT_EQ(family["model_messages"]["instructions_variables"]["personality_default"], "");
}

TEST(ModelCatalogFile, EntriesTakeTheModelsOwnValuesElseTheInputs) {
  CodexHomeInput input = sample_input();
  input.vision = true;
  input.memory_file = R"(C:\Users\A B\memory.md)";
  // Each model leaves out one value the other sets: "own" has a context window but no word on
  // vision, "shared" refuses vision but has no window. What is left out must come from the input.
  input.models = {{"own", "Own", "d", 8192, std::nullopt}, {"shared", "Shared", "e", std::nullopt, false}};
  const json::Value catalog = build_model_catalog(input);
  ASSERT_EQ(catalog["models"].size(), 2u);
  const json::Value& own = catalog["models"][0];
  EXPECT_EQ(own["slug"], "own");
  EXPECT_EQ(own["context_window"], 8192);
  EXPECT_EQ(own["max_context_window"], 8192);
  // The limit is 70 percent of the context window, rounded down: 8192 gives 5734.4 and so 5734;
  // 65536 below gives 45875.2 and so 45875.
  EXPECT_EQ(own["auto_compact_token_limit"], 5734);
  EXPECT_EQ(own["input_modalities"], json::Value::parse(R"(["text", "image"])"));
  const json::Value& shared = catalog["models"][1];
  EXPECT_EQ(shared["context_window"], 65536);
  // A model without its own window gets two different figures from the input, while one with its
  // own window has it used for both.
  EXPECT_EQ(shared["max_context_window"], 131072);
  EXPECT_EQ(shared["auto_compact_token_limit"], 45875);
  // The model's own "false" wins over the input's vision = true; only an absent value falls back.
  EXPECT_EQ(shared["input_modalities"], json::Value::parse(R"(["text"])"));

  const std::string instructions = own["model_messages"]["instructions_template"];
  // The path stands in the instructions as it is, with single backslashes and its space. Only
  // printing as JSON doubles the backslashes, as the last check shows.
  EXPECT_NE(instructions.find(R"(at C:\Users\A B\memory.md.)"), std::string::npos);
  EXPECT_EQ(instructions.find("{{zqv_memory_file}}"), std::string::npos);
  EXPECT_NE(print_model_catalog(catalog).find(R"(C:\\Users\\A B\\memory.md)"), std::string::npos);
}

TEST(ModelCatalogFile, PrintedSortedIndentedAndStable) {
  CodexHomeInput input = sample_input();
  input.models.clear();
  // An empty list stays on one line and is still a valid catalog, not an error.
  EXPECT_EQ(print_model_catalog(build_model_catalog(input)), "{\n  \"models\": []\n}");
  input = sample_input();
  const std::string printed = print_model_catalog(build_model_catalog(input));
  // Two separate builds must give the same bytes; a refresh with unchanged input could not leave
  // the file alone otherwise.
  EXPECT_EQ(printed, print_model_catalog(build_model_catalog(input)));
  EXPECT_FALSE(printed.ends_with("\n"));
  EXPECT_LT(printed.find("\"additional_speed_tiers\""), printed.find("\"apply_patch_tool_type\""));
  EXPECT_LT(printed.find("\"apply_patch_tool_type\""), printed.find("\"auto_compact_token_limit\""));
}

}  // namespace
}  // namespace zqv::runtime::home
