/*
 * Finds a chat text for a language, fills in its placeholders, and reduces a client's language tag
 * to one the app has texts for. Nothing here keeps state: the tables belong to the caller and are
 * only read.
 */
#include "zqv-hub/protocol/texts.hpp"

namespace zqv::hub {

std::string fill_placeholder(std::string text, std::string_view name, std::string_view value) {
  std::string placeholder;
  placeholder.reserve(name.size() + 2);
  placeholder.append("{").append(name).append("}");
  std::string out;
  std::size_t from = 0;
  // The search runs over the original text while values go to out, so a value holding its own
  // placeholder is not expanded again.
  for (std::size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
    out.append(text, from, at - from).append(value);
  }
  // A match is at least two characters long and moves from past zero, so zero means nothing was
  // found.
  if (from == 0) return text;
  out.append(text, from);
  return out;
}

std::string gateway_text(const LanguageTables& tables, const TextTable& english, std::string_view lang,
                         std::string_view key, const TextArgs& args) {
  // A pointer, so that a text that is present but empty differs from a missing one and stops the
  // fallback.
  const std::string* found = nullptr;
  if (auto table = tables.find(lang); table != tables.end()) {
    if (auto own = table->second.find(key); own != table->second.end()) found = &own->second;
  }
  if (!found) {
    if (auto fallback = english.find(key); fallback != english.end()) found = &fallback->second;
  }
  std::string text = found ? *found : std::string(key);
  for (const auto& [name, value] : args) text = fill_placeholder(std::move(text), name, value);
  return text;
}

std::string_view normalize_lang(std::optional<std::string_view> tag) {
  std::string folded(tag.value_or(""));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  std::string_view text = folded;
  const std::size_t dash = text.find('-');
  // Without a dash the position is npos, and substr takes the whole tag.
  std::string_view first = text.substr(0, dash);
  std::string_view second;
  if (dash != std::string_view::npos) {
    std::string_view rest = text.substr(dash + 1);
    second = rest.substr(0, rest.find('-'));
  }
  // The results are literals and not views into folded, which ends with this call.
  if (first == "zh") {
    if (second == "tw" || second == "hk" || second == "mo" || second == "hant") return "zh-Hant";
    return "zh-Hans";
  }
  if (first == "ja") return "ja";
  if (first == "ko") return "ko";
  return "en";
}

}  // namespace zqv::hub
