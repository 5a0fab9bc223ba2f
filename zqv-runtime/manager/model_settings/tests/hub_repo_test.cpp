// The repository name a person types into the hub form.
#include "zqv-runtime/manager/model_settings/detail/hub_repo.hpp"
#include "zqv-runtime/manager/model_settings/detail/hub_lookup.hpp"

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime::hub_repo_test {
namespace {

// Pins down which repository names are accepted and how a typed name is cleaned before that check.
// The first test feeds exact names to the yes-or-no check, the second goes through cleaning and
// inspects the refusal.
TEST(HubRepo, TakesOwnerSlashNameAndNothingElse) {
  // Two bytes below the limit, so adding "/m" lands exactly on it and "/mm" goes one byte over.
  const std::string longest_owner(kMaxHubRepoBytes - 2, 'o');
  // The name with a zero byte is built with its length, 11, because a plain literal would end at
  // that byte and pass as "owner/na".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"owner/model", true},
      {"a/b", true},
      {"0wner/Model-7B_v0.1", true},
      {"a._-/._-", true},  // only the owner's first character is held to a letter or digit
      {longest_owner + "/m", true},
      {longest_owner + "/mm", false},
      {"owner", false},
      {"owner/", false},
      {"/model", false},
      {"-x/y", false},
      {"_x/y", false},
      {".x/y", false},
      {"owner/name/extra", false},
      {"owner//name", false},
      {"own er/name", false},
      {"owner/na~me", false},
      {"own\xc3\xa9r/name", false},
      {std::string("owner/na\0me", 11), false},
      {"", false},
  };
  for (const auto& [name, taken] : cases) EXPECT_EQ(is_hub_repo(name), taken) << name;
}

TEST(HubRepo, CleansTheEndsAndNamesTheRefusedName) {
  // Spaces, a no-break space, slashes and a newline are mixed at the ends; the inner slash must
  // survive.
  const Result<std::string> cleaned = clean_hub_repo(" \u00a0/owner/model/ \n");
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, "owner/model");

  // A pasted name is quoted cut, as any outside text a refusal repeats.
  const std::string pasted = "owner/" + std::string(50'000, 'a');
  const std::string megabyte(1 << 20, 'x');
  // The first case shows that the refusal quotes the cleaned name: " /owner/ " becomes "owner",
  // which has no slash left.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" /owner/ ", "owner"},
      {pasted, text::quoted_input(pasted)},
      {megabyte, text::quoted_input(megabyte)},
  };
  for (const auto& [typed, quoted] : cases) {
    const Result<std::string> refused = clean_hub_repo(typed);
    // Prints the size, as one input is a megabyte long.
    ASSERT_FALSE(refused) << typed.size();
    const Problem problem = Problem::from_error(refused.error());
    EXPECT_EQ(problem.code, "hubBadRepo");
    EXPECT_EQ(problem.params.at("repo"), quoted);
  }
}

}  // namespace
}  // namespace zqv::runtime::hub_repo_test
