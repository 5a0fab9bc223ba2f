/*
 * Words each confirmation as a title, a body and an OK label by looking up translation keys.
 * Runtime questions enter through confirm_texts, which picks the wording by the question's type:
 * most use a fixed key family, while an add-on's body is put together sentence by sentence. Chat
 * channel prompts have their own entry points, which put the channel's display name into the
 * texts. Nothing here keeps state between calls.
 */
#include "apps/desktop/confirm_texts.hpp"

#include "apps/desktop/i18n.hpp"

namespace zqv::desktop {
namespace {

// Joins several lambdas into one callable, so std::visit can choose the right one by the type of
// the alternative held.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Title and body take separate parameters because some families name the subject in only one of
// them; the OK label gets none.
ConfirmTexts family(std::string_view lang, std::string_view prefix, const TextParams& title_params,
                    const TextParams& body_params) {
  const std::string p(prefix);
  return {translate(lang, p + ".title", title_params), translate(lang, p + ".body", body_params),
          translate(lang, p + ".ok")};
}

ConfirmTexts add_on_texts(std::string_view lang, const runtime::ConfirmAddOnItem& item) {
  std::string places;
  if (item.places) {
    const std::string separator = translate(lang, "confirm.item.list");
    for (const std::string& place : confirm_place_texts(lang, *item.places)) {
      if (!places.empty()) places += separator;
      places += place;
    }
  }
  // One list serves every sentence, so parts the item lacks become empty text; the checks below
  // keep out the sentences that are about a missing part.
  const TextParams params = {
      {"name", item.name},
      {"publisher", item.publisher},
      {"host", item.host.value_or("")},
      {"places", places},
      {"what", item.download ? item.download->what : ""},
      {"from", item.download ? item.download->from : ""},
      {"size", item.download ? download_size_text(item.download->size) : ""},
  };
  auto text = [&](std::string_view word) { return translate(lang, "confirm.item." + std::string(word), params); };

  std::vector<std::string> sentences;
  if (item.update) sentences.push_back(text("update"));
  if (item.host) sentences.push_back(text("reaches"));
  // A list that is present but empty differs from no list: the first says "runsNowhere", the
  // second adds no sentence here and counts towards goes_nowhere.
  if (item.places) sentences.push_back(text(item.places->empty() ? "runsNowhere" : "runs"));
  if (item.skills) sentences.push_back(text(item.update ? "skillsUpdate" : "skills"));
  const bool goes_nowhere = !item.host && !item.places;
  // "offline" is said only without host, places and download, so it never stands beside a sentence
  // that contradicts it.
  if (item.download) sentences.push_back(text("downloads"));
  else if (goes_nowhere) sentences.push_back(text("offline"));

  std::string body;
  const std::string join = text("join");
  for (const std::string& sentence : sentences) {
    if (!body.empty()) body += join;
    body += sentence;
  }
  body += "\n\n" + text("ask");

  // An update takes its own title and button whatever else the item has. Otherwise, an item with
  // only a download gets "titleAdd" with "okDownload", and one with a host or a places list gets
  // "titleUse" with "okAllow".
  if (item.update) return {text("titleUpdate"), body, text("okUpdate")};
  if (goes_nowhere) return {text("titleAdd"), body, text(item.download ? "okDownload" : "okAdd")};
  return {text("titleUse"), body, text("okAllow")};
}

}  // namespace

ConfirmTexts confirm_texts(std::string_view lang, const runtime::Confirmation& question) {
  return std::visit(
      Overloaded{
          [&](const runtime::ConfirmEndpoint& r) {
            return family(lang, "confirm.endpoint", {}, {{"origin", r.origin}});
          },
          [&](const runtime::ConfirmDelete& r) {
            return family(lang, "confirm.delete", {{"name", r.name}}, {{"name", r.name}});
          },
          [&](const runtime::ConfirmModelsDir& r) {
            ConfirmTexts texts = family(lang, "confirm.modelsDir", {}, {{"path", r.path}});
            // Only the body changes for a read-only folder; title and OK label stay those of the
            // family.
            if (r.read_only) texts.body = translate(lang, "confirm.modelsDir.bodyReadOnly", {{"path", r.path}});
            return texts;
          },
          [&](const runtime::ConfirmMcpServer& r) {
            return family(lang, "confirm.mcpServer", {{"name", r.name}}, {{"name", r.name}, {"runs", r.runs}});
          },
          [&](const runtime::ConfirmDeleteSkill& r) {
            return family(lang, "confirm.deleteSkill", {{"name", r.name}}, {{"name", r.name}});
          },
          [&](const runtime::ConfirmAddOnItem& r) { return add_on_texts(lang, r); },
      },
      question);
}

std::string download_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kGigabyte = 1'000'000'000;
  // Adding half a megabyte before dividing rounds to nearest: 1,500,000 gives "2 MB", 499,999
  // gives "0 MB", and 999,999,999 gives "1000 MB", not "1.0 GB".
  if (bytes < kGigabyte) return std::to_string((bytes + 500'000) / 1'000'000) + " MB";
  // Counts tenths of a gigabyte, rounded by the remainder so that nothing is added to bytes and no
  // size can overflow. 1,950,000,000 gives 19 plus 1, so 20 tenths, shown as "2.0 GB".
  const std::uint64_t tenths = bytes / 100'000'000 + (bytes % 100'000'000 >= 50'000'000 ? 1 : 0);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

std::vector<std::string> confirm_place_texts(std::string_view lang, const std::vector<runtime::Place>& places) {
  std::vector<std::string> texts;
  texts.reserve(places.size());
  for (const runtime::Place& place : places) {
    if (const auto* host = std::get_if<std::string>(&place)) {
      texts.push_back(*host);
    } else {
      texts.push_back(translate(lang, "confirm.item.thisComputer",
                                {{"port", std::to_string(std::get<runtime::ThisComputer>(place).port)}}));
    }
  }
  return texts;
}

std::string channel_display_name(std::string_view channel) {
  if (channel == "slack") return "Slack";
  if (channel == "telegram") return "Telegram";
  return std::string(channel);
}

ConfirmTexts channel_prompt_texts(std::string_view lang, std::string_view channel) {
  const TextParams params = {{"channel", channel_display_name(channel)}};
  // The button text takes no arguments.
  return {translate(lang, "confirm.channel.title", params), translate(lang, "confirm.channel.body", params),
          translate(lang, "confirm.channel.ok")};
}

// Unlike family, this passes the parameters to the OK label too, so a button may name the channel.
ConfirmTexts prefix_prompt_texts(std::string_view lang, std::string_view prefix, std::string_view channel) {
  const TextParams params = {{"channel", channel_display_name(channel)}};
  const std::string p(prefix);
  return {translate(lang, p + ".title", params), translate(lang, p + ".body", params),
          translate(lang, p + ".ok", params)};
}

}  // namespace zqv::desktop
