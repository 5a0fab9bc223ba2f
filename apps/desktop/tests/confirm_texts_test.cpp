/*
 * Checks the words of the questions the app asks before something risky or lasting: a title, a
 * body and the label of the agreeing button. Fixed records go through confirm_texts, and the
 * result is compared with whole texts or with the parts that matter. One test walks every kind of
 * question through every language in the catalog, looking for catalog keys that show through. The
 * rest cover the rounding of download sizes and the names and keys of the channel prompts.
 */
#include "apps/desktop/confirm_texts.hpp"

#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "apps/desktop/i18n.hpp"

namespace zqv::desktop {
namespace {

using runtime::AddOnDownload;
using runtime::ConfirmAddOnItem;
using runtime::Confirmation;
using runtime::ConfirmDelete;
using runtime::ConfirmDeleteSkill;
using runtime::ConfirmEndpoint;
using runtime::ConfirmMcpServer;
using runtime::ConfirmModelsDir;
using runtime::Place;
using runtime::ThisComputer;

// The paragraph that ends the English body of each add-on question below.
constexpr const char* kAsk = "\n\nContinue only if you asked for this.";

TEST(ConfirmTexts, RuntimeRequests) {
  auto t = confirm_texts("en", ConfirmDelete{"model.gguf"});
  EXPECT_EQ(t.title, "Delete model.gguf?");
  EXPECT_EQ(t.body, "model.gguf will be removed from this computer. You can download it again later.");
  EXPECT_EQ(t.ok, "Delete");
  t = confirm_texts("fr", ConfirmMcpServer{"files", "npx files-server"});
  EXPECT_EQ(t.title, "Let files run on this computer?");
  // The command line must stand unaltered in a paragraph of its own, with a blank line on either
  // side.
  EXPECT_NE(t.body.find("\n\nnpx files-server\n\n"), std::string::npos);
  EXPECT_EQ(t.ok, "Allow");
  t = confirm_texts("en", ConfirmEndpoint{"https://models.example"});
  // The full stop is part of the match: the address closes its sentence, with nothing added to it.
  EXPECT_NE(t.body.find("to https://models.example."), std::string::npos);
  EXPECT_EQ(t.ok, "Connect");
  // A folder that only serves the models it holds: the question says downloads can't go there.
  t = confirm_texts("en", ConfirmModelsDir{"/media/models"});
  EXPECT_EQ(t.body,
            "Models will be read from and downloaded to /media/models. Files already downloaded are not moved.");
  // The second field marks the folder as one that is only read from; left out, as in the case
  // before, it is false.
  t = confirm_texts("ko", ConfirmModelsDir{"/media/models", true});
  EXPECT_EQ(t.title, "모델 폴더를 변경할까요?");
  // Takes the body up to and including its first full stop, which is the first sentence as long as
  // the folder's path holds no dot. A full stop is one byte in UTF-8, so the cut can't split a
  // Korean character.
  EXPECT_EQ(t.body.substr(0, t.body.find('.') + 1), "모델을 /media/models에서 읽습니다.");
  EXPECT_NE(t.body.find("다운로드할 수 없습니다"), std::string::npos);
}

TEST(ConfirmTexts, AddOnItems) {
  // The item is filled by position: its name, its maker, the remote host, the places its tool may
  // reach, the download, then the update and skills flags.
  struct Case {
    const char* what;
    ConfirmAddOnItem item;
    std::string title, body, ok;
  };
  // Absent and empty places differ. Absent means there is no local tool to speak of; an empty list
  // means a tool that may connect nowhere, hence "shut off from ... the internet". With places
  // filled in, that phrase gives way to "can connect only to" and the list, where
  // ThisComputer{8123} reads "this computer (port 8123)". Items with a host or a tool are asked as
  // "Let Quorlin use", those bringing only skills or a download as "Add", and an update as
  // "Update".
  const std::vector<Case> cases = {
      {"skills only",
       {"Notes", "Acme", {}, {}, {}, false, true},
       "Add “Notes” to Quorlin?",
       "It adds instructions Acme wrote, which Quorlin follows when a request matches them. "
       "It works offline and sends nothing anywhere." +
           std::string(kAsk),
       "Add skill"},
      {"places present but empty",
       {"Calc", "Acme", {}, std::vector<Place>{}, {}, false, false},
       "Let Quorlin use Calc?",
       "It adds a tool Acme made. The tool runs inside Quorlin, shut off from your files, the rest of "
       "this computer and the internet." +
           std::string(kAsk),
       "Allow"},
      {"download only",
       {"Voices", "Acme", {}, {}, AddOnDownload{"voices", "cdn.example", 1'500'000'000}, false, false},
       "Add “Voices” to Quorlin?",
       "It downloads voices (1.5 GB) from cdn.example, once, and keeps it on this computer for the agent’s "
       "commands to use. When it is done the agent restarts, which starts a new conversation." +
           std::string(kAsk),
       "Add and download"},
      {"update with skills",
       {"Notes", "Acme", {}, {}, {}, true, true},
       "Update “Notes”?",
       "Acme has a newer version of “Notes”. It replaces the instructions it gives Quorlin. "
       "It works offline and sends nothing anywhere." +
           std::string(kAsk),
       "Update"},
      {"remote host and places",
       {"Maps",
        "Acme",
        std::string("maps.example"),
        std::vector<Place>{std::string("api.example"), ThisComputer{8123}},
        {},
        false,
        false},
       "Let Quorlin use Maps?",
       "When you ask for it, Quorlin will send requests to maps.example, which Acme runs, and show the agent "
       "what comes back. It adds a tool Acme made. The tool runs inside Quorlin, shut off from your files and "
       "the rest of this computer, and can connect only to api.example, this computer (port 8123)." +
           std::string(kAsk),
       "Allow"},
  };
  // The label names the failing row, since all rows share these three checks.
  for (const auto& c : cases) {
    const auto t = confirm_texts("en", c.item);
    EXPECT_EQ(t.title, c.title) << c.what;
    EXPECT_EQ(t.body, c.body) << c.what;
    EXPECT_EQ(t.ok, c.ok) << c.what;
  }
}

// Each of the runtime's questions, as it comes with nothing filled in.
template <std::size_t... I>
std::vector<Confirmation> one_of_each(std::index_sequence<I...>) {
  // Builds one value per index of the variant, each alternative with its default contents, so
  // every question record must be constructible from nothing.
  return {Confirmation(std::in_place_index<I>)...};
}

// The two ends share the records, and every question the runtime can ask is
// worded from texts of its own in every language: none falls back to its
// catalog key, and a read-only models folder says so, not the ordinary words.
TEST(ConfirmTexts, EveryRuntimeQuestionIsWordedInEveryLanguage) {
  // The count comes from the variant itself, so a question added to it joins this test without an
  // edit here.
  std::vector<Confirmation> questions = one_of_each(std::make_index_sequence<std::variant_size_v<Confirmation>>());
  // The add-on's question words each thing it brings in sentences of their own.
  for (ConfirmAddOnItem item : {ConfirmAddOnItem{.update = true, .skills = true},
                                ConfirmAddOnItem{.host = "maps.example", .places = std::vector<Place>{}},
                                ConfirmAddOnItem{.places = std::vector<Place>{ThisComputer{8123}}},
                                ConfirmAddOnItem{.download = AddOnDownload{"voices", "cdn.example", 1}}})
    questions.emplace_back(item);
  // Pins the number of languages: a catalog dropped from the map would otherwise just be skipped
  // by the loop and go unnoticed.
  ASSERT_EQ(catalog_map().size(), 5u);
  for (const auto& [lang, catalog] : catalog_map()) {
    for (const Confirmation& question : questions) {
      const ConfirmTexts t = confirm_texts(lang, question);
      for (const std::string* text : {&t.title, &t.body, &t.ok}) {
        // Must hold even for records with blank fields, so the words have to come from the catalog
        // and not only from what is filled in.
        EXPECT_FALSE(text->empty()) << lang << " question " << question.index();
        // A missing text is shown as its key, such as confirm.nothing.title, so "confirm."
        // anywhere in the words gives away a fallback.
        EXPECT_EQ(text->find("confirm."), std::string::npos)
            << lang << " question " << question.index() << ": " << *text;
      }
    }
    const ConfirmTexts ordinary = confirm_texts(lang, ConfirmModelsDir{"/media/models", false});
    // Same folder, only the flag differs, so any difference in the body comes from the read-only
    // wording.
    const ConfirmTexts read_only = confirm_texts(lang, ConfirmModelsDir{"/media/models", true});
    EXPECT_NE(read_only.body, ordinary.body) << lang;
    // The read-only text is a separate one in each language and must name the folder as well.
    EXPECT_NE(read_only.body.find("/media/models"), std::string::npos) << lang;
  }
}

TEST(ConfirmTexts, DownloadSizes) {
  // Sizes count in thousands, not 1024s: 250,000,000 bytes divided by 1,000,000 is 250.
  EXPECT_EQ(download_size_text(250'000'000), "250 MB");
  EXPECT_EQ(download_size_text(1'500'000), "2 MB");  // halves away from zero
  EXPECT_EQ(download_size_text(1'499'999), "1 MB");
  // The unit is chosen from the byte count before rounding. One byte short of 1,000,000,000 is
  // still in MB and rounds up to 1000; the next byte switches to GB, shown with one decimal.
  EXPECT_EQ(download_size_text(999'999'999), "1000 MB");
  EXPECT_EQ(download_size_text(1'000'000'000), "1.0 GB");
  EXPECT_EQ(download_size_text(1'500'000'000), "1.5 GB");
}

TEST(ChannelPrompt, DisplayNamesAndKeys) {
  // Only the exact lower-case names slack and telegram are replaced. Anything else comes back
  // unchanged, which is why "Slack" looks right while "SLACK" and "slacker" stay as they are.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"slack", "Slack"},
                                                                         {"telegram", "Telegram"},
                                                                         {"Slack", "Slack"},
                                                                         {"SLACK", "SLACK"},
                                                                         {"slacker", "slacker"},
                                                                         {"telegram2", "telegram2"},
                                                                         {"", ""}}) {
    EXPECT_EQ(channel_display_name(in), out) << in;
  }
  const auto channel = channel_prompt_texts("en", "telegram");
  // The channel is passed as telegram, so finding the capital T shows that the title uses the
  // display name.
  EXPECT_NE(channel.title.find("Telegram"), std::string::npos);
  EXPECT_EQ(channel.ok, "Connect");
  // Keys missing everywhere are shown as the keys themselves.
  const auto prefixed = prefix_prompt_texts("en", "confirm.nothing", "slack");
  EXPECT_EQ(prefixed.title, "confirm.nothing.title");
  EXPECT_EQ(prefixed.body, "confirm.nothing.body");
  EXPECT_EQ(prefixed.ok, "confirm.nothing.ok");
}

}  // namespace
}  // namespace zqv::desktop
