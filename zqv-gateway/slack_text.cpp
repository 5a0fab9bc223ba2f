/*
 * Turns Slack's markup and slash command words into the gateway's own text and commands, and lays
 * out outgoing text as block JSON. The functions share no state and depend only on their
 * arguments. Notices, questions and button labels pass through truncate_chars before they are
 * wrapped, which keeps them inside the limits of the header. markdown_blocks doesn't cut, so the
 * length of its text is up to the caller.
 */
#include "zqv-gateway/slack_text.hpp"

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::gateway {
namespace {

// Works in one pass from left to right and doesn't search the inserted text again. The searched
// string must not be empty, or the position would never advance.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size())
    out.append(text, at, found - at).append(to);
  return out.append(text, at);
}

// The words of the text, split at Unicode white space.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  text::for_each_char(text, [&](char32_t c) {
    if (text::is_white_space(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      text::append_utf8(word, c);
    }
  });
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

json::Value plain_text(std::string_view text) { return {{"type", "plain_text"}, {"text", text}}; }

}  // namespace

// Rewrites each "<target|label>" item and copies the rest. "<@U1|bob>" becomes "@bob", "<!here>"
// becomes "@here", and a link with a differing label becomes "label (target)". A "<" without a
// later ">" ends the scan, and the remainder is kept as it stands.
std::string slack_plain_text(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto open = text.find('<');
    if (open == std::string_view::npos) break;
    const auto close = text.find('>', open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    const std::string_view item = text.substr(open + 1, close - open - 1);
    const auto bar = item.find('|');
    const std::string_view target = item.substr(0, bar);
    const std::optional<std::string_view> label =
        bar == std::string_view::npos ? std::nullopt : std::optional(item.substr(bar + 1));
    if (target.starts_with('!')) {
      out += label ? std::string(*label) : "@" + std::string(target.substr(1));
    } else if (target.starts_with('#') || target.starts_with('@')) {
      if (label) {
        // The label may already carry the mark, so leading ones are stripped and exactly one is
        // put back.
        std::string_view name = *label;
        while (name.starts_with(target[0])) name.remove_prefix(1);
        out.push_back(target[0]);
        out += name;
      } else {
        out += target;
      }
    } else if (!label || *label == target) {
      out += target;
    } else {
      out.append(*label).append(" (").append(target).append(")");
    }
    text.remove_prefix(close + 1);
  }
  out += text;
  // Entities are decoded after the markup, so an escaped bracket isn't taken for an item. "&amp;"
  // goes last: "&amp;lt;" must end as "&lt;", not as "<".
  return replace_all(replace_all(replace_all(std::move(out), "&lt;", "<"), "&gt;", ">"), "&amp;", "&");
}

// Only the first word is lowercased, and only its ASCII letters, so an argument keeps its case:
// "Pair AbC" gives a StartCommand with "AbC". Empty and unknown input both ask for help.
wire::Command parse_slack_command_text(std::string_view text) {
  const auto w = words(text);
  if (w.empty()) return wire::HelpCommand{};
  std::string first = w[0];
  for (char& c : first)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (first == "new") return wire::NewCommand{};
  if (first == "stop") return wire::StopCommand{};
  if (first == "resume") return wire::ResumeCommand{};
  if (first == "status") return wire::StatusCommand{};
  if (first == "pair" || first == "start") return wire::StartCommand{w.size() > 1 ? std::optional(w[1]) : std::nullopt};
  return wire::HelpCommand{};
}

// The fallback account is used only when the team is absent; an empty team is kept as given.
wire::ChatRef slack_chat_ref(std::string_view fallback_account, std::optional<std::string_view> team,
                             std::string_view channel) {
  return {"slack", std::string(team.value_or(fallback_account)), std::string(channel),
          channel.starts_with('D') ? wire::ChatKind::dm : wire::ChatKind::group, std::nullopt};
}

// Counts characters, not bytes. One place is reserved for the ellipsis, so max must be at least 1:
// with 5, "abcdefg" becomes "abcd…".
std::string truncate_chars(std::string_view text, std::size_t max) {
  if (text::char_count(text) <= max) return std::string(text);
  return std::string(text::take_chars(text, max - 1)) + "\u2026";
}

// Packs paragraphs into a chunk while they fit. With a limit of 10, paragraphs of 4, 3 and 5
// characters give two chunks: 4 + 2 + 3 is 9, and adding 2 + 5 would make 16. The limit must be
// above 0, or the cutting loop would not end.
std::vector<std::string> split_paragraph_chunks(std::string_view text, std::size_t limit) {
  std::vector<std::string> chunks;
  std::string current;
  std::size_t current_chars = 0;
  while (true) {
    const auto end = text.find("\n\n");
    const std::string_view paragraph = text.substr(0, end);
    const std::size_t chars = text::char_count(paragraph);
    if (!current.empty()) {
      if (current_chars + chars + 2 > limit) {
        chunks.push_back(std::move(current));
        current.clear();
        current_chars = 0;
      } else {
        current += "\n\n";
        current_chars += 2;
      }
    }
    current += paragraph;
    current_chars += chars;
    // Reached only by a paragraph that is too long by itself: 25 characters at a limit of 10 give
    // two full chunks, and the last 5 stay open for the next paragraph.
    while (current_chars > limit) {
      const std::string_view head = text::take_chars(current, limit);
      // The head is a view into current, so it has to be copied out before the erase.
      chunks.emplace_back(head);
      current.erase(0, head.size());
      current_chars -= limit;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  if (!text::trim(current).empty()) chunks.push_back(std::move(current));
  return chunks;
}

json::Value markdown_blocks(std::string_view text) {
  return json::Value::array({{{"type", "markdown"}, {"text", text}}});
}

json::Value notice_blocks(std::string_view main, std::string_view note) {
  return json::Value::array(
      {{{"type", "section"}, {"text", plain_text(truncate_chars(main, kSlackSectionChars))}},
       {{"type", "context"},
        {"elements", json::Value::array({plain_text(truncate_chars(note, kSlackContextChars))})}}});
}

// Choices beyond the button limit are dropped. With the token "t1", a first choice with the id
// "yes" gets the action id "zqv-0" and the value "t1:yes".
json::Value choice_buttons(const std::vector<wire::Choice>& choices, std::string_view token) {
  json::Value buttons = json::Value::array();
  for (std::size_t i = 0; i < choices.size() && i < kSlackButtons; ++i) {
    buttons.push_back({{"type", "button"},
                       {"action_id", "zqv-" + std::to_string(i)},
                       {"value", std::string(token) + ":" + choices[i].id},
                       {"text", plain_text(truncate_chars(choices[i].label, kSlackButtonChars))}});
  }
  return buttons;
}

json::Value question_blocks(std::string_view prompt, std::string_view token, const std::vector<wire::Choice>& choices) {
  return json::Value::array({{{"type", "section"}, {"text", plain_text(truncate_chars(prompt, kSlackSectionChars))}},
                             {{"type", "actions"}, {"elements", choice_buttons(choices, token)}}});
}

}  // namespace zqv::gateway
