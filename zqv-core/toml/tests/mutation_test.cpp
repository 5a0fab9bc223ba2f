// Damaged documents: random mutations of the corpus (fixed seed) never crash
// or hang the reader, whatever it accepts prints back byte for byte, and it
// accepts exactly what tomllib accepts, with the same values.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "zqv-core/toml/document.hpp"
#include "zqv-core/toml/tests/oracle.hpp"

namespace zqv::toml {
namespace {

namespace fs = std::filesystem;

// Characters that matter to TOML, so mutations reach deep into the grammar.
constexpr std::string_view kSyntax = "[]{}\"'=.,#\n\r\\ \t_+-:0123456789eExobTZtfin";

// One generator runs through all calls, so each mutant depends on the seed and on every call made
// before it. The standard fixes the output of mt19937 but not that of uniform_int_distribution, so
// another standard library may produce other mutants.
class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  // Works on its own copy and applies one to three edits in a row.
  std::string mutate(std::string text) {
    const int edits = 1 + pick(3);
    for (int i = 0; i < edits; ++i) mutate_once(text);
    return text;
  }

 private:
  // Gives 0 to `count - 1`, so `count` must be at least 1.
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  // An empty text gives 0, which is still a valid position for the insert, erase, substr and
  // resize calls below.
  std::size_t at(const std::string& text) {
    return text.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(text.size())));
  }
  char syntax_char() { return kSyntax[static_cast<std::size_t>(pick(static_cast<int>(kSyntax.size())))]; }

  // Six equally likely edits. Replacing a character needs one to replace, hence the check; erase
  // and substr stop at the end of the text by themselves, and the default case cuts the text off
  // at `pos`.
  void mutate_once(std::string& text) {
    const std::size_t pos = at(text);
    switch (pick(6)) {
      case 0:
        if (!text.empty()) text[pos] = syntax_char();
        break;
      case 1: text.insert(pos, 1, syntax_char()); break;
      // Any byte from 0 to 255, so NUL and broken UTF-8 turn up as well.
      case 2: text.insert(pos, 1, static_cast<char>(pick(256))); break;
      case 3: text.erase(pos, 1 + static_cast<std::size_t>(pick(8))); break;
      case 4: {
        // Copying up to 40 bytes to another place can repeat whole keys and headers, which
        // exercises the rules on duplicates.
        const std::string piece = text.substr(pos, 1 + static_cast<std::size_t>(pick(40)));
        text.insert(at(text), piece);
        break;
      }
      default: text.resize(pos); break;
    }
  }

  std::mt19937 random_;
};

TEST(TomlMutation, ReaderAgreesWithTomllibOnDamagedDocuments) {
  std::vector<std::string> originals;
  for (const auto& entry : fs::directory_iterator(testing::corpus_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".toml") && !name.ends_with(".golden.toml"))
      originals.push_back(testing::read_file(entry.path()));
  }
  // Directory order is unspecified, so without sorting the same seed would give different mutants.
  std::sort(originals.begin(), originals.end());
  ASSERT_FALSE(originals.empty());

  Mutator mutator(20240527);
  std::vector<std::string> mutants;
  for (int round = 0; round < 80; ++round)
    for (const std::string& original : originals) mutants.push_back(mutator.mutate(original));

  std::vector<std::optional<nlohmann::json>> ours;
  std::size_t accepted = 0;
  for (const std::string& text : mutants) {
    auto doc = Document::parse(text);
    if (!doc) {
      // `rfind` with position 0 tests only the start of the message.
      EXPECT_EQ(doc.error().message().rfind("line ", 0), 0u) << doc.error().message();
      // The empty entry keeps `ours` in step with `mutants`, as both are indexed together below.
      ours.emplace_back();
      continue;
    }
    ++accepted;
    EXPECT_EQ(doc->to_string(), text);
    ours.emplace_back(testing::tagged(*doc));
  }
  EXPECT_GT(accepted, mutants.size() / 10);  // the mutations leave plenty of valid documents

  const auto readings = testing::read_with_tomllib(mutants);
  ASSERT_EQ(readings.size(), mutants.size());
  int disagreements = 0;
  // Stops after five disagreements to keep the output readable.
  for (std::size_t i = 0; i < mutants.size() && disagreements < 5; ++i) {
    // The first comparison makes both present or both absent, so `readings[i].value` is there
    // whenever `ours[i]` is.
    const bool same =
        ours[i].has_value() == readings[i].value.has_value() && (!ours[i] || *ours[i] == *readings[i].value);
    if (same) continue;
    ++disagreements;
    ADD_FAILURE() << "tomllib " << (readings[i].value ? "accepts" : "refuses (" + readings[i].error + ")") << ", we "
                  << (ours[i] ? "accept" : "refuse (" + Document::parse(mutants[i]).error().message() + ")")
                  << (ours[i] && readings[i].value ? " with other values" : "") << ":\n"
                  << mutants[i];
  }
}

}  // namespace
}  // namespace zqv::toml
