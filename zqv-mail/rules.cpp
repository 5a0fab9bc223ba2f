/*
 * Scores a message by adding points for each cue found in its row and in the caller's context,
 * then maps the sum to a label and a clamped score. Each cue that fires also leaves its text.
 * rule_reason_text joins those texts into one string, and rule_reason_codes later splits that
 * string and looks each piece up again, so the texts, the separator and the lookup table have to
 * stay in step.
 */
#include "zqv-mail/rules.hpp"

#include <algorithm>
#include <array>

#include "zqv-core/text/unicode.hpp"

namespace zqv::mail {

namespace {

// Matched as substrings of lower-cased text, so Latin entries must be lower case.
constexpr std::array<std::string_view, 19> kUrgencyWords = {
    "urgent",      "asap",    "deadline", "by 5pm", "by end of day", "eod",  "today", "tomorrow morning",
    "immediately", "overdue", "至急",     "急ぎ",   "締切",          "紧急", "尽快",  "截止",
    "긴급",        "마감",    "기한"};
constexpr std::array<std::string_view, 15> kRequestWords = {
    "can you",  "could you",      "please", "would you", "let me know", "need you", "?",        "お願い",
    "ください", "可能でしょうか", "请",     "请问",      "부탁",        "주시겠",   "해 주세요"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// rule_reason_codes knows only what is listed here: a reason left out makes it reject the whole
// string.
constexpr std::array<RuleReason, 12> kRuleReasons = {
    kMassMailing, kAutomated,         kMarkedImportant, kDeadline,      kAsksSomething, kAddressedToYou,
    kReplyToYou,  kFromCorrespondent, kInvitation,      kHasAttachment, kFlagged,       kNothingStandsOut};

// No reason text may contain this, since parsing splits on it before looking anything up.
constexpr std::string_view kJoin = ", ";

}  // namespace

std::string rule_reason_text(const std::vector<std::string>& reasons) {
  std::string text;
  for (const std::string& r : reasons) text += (text.empty() ? "" : std::string(kJoin)) + r;
  return text.empty() ? std::string(kNothingStandsOut.text) : text;
}

// "flagged by you, has an attachment" gives {"flagged", "hasAttachment"}. An empty string matches
// no text and gives nothing.
std::optional<std::vector<std::string>> rule_reason_codes(std::string_view reason) {
  std::vector<std::string> codes;
  while (true) {
    const std::size_t end = reason.find(kJoin);
    const std::string_view piece = reason.substr(0, end);
    const auto known =
        std::find_if(kRuleReasons.begin(), kRuleReasons.end(), [&](const RuleReason& r) { return r.text == piece; });
    if (known == kRuleReasons.end()) return std::nullopt;
    codes.emplace_back(known->code);
    if (end == std::string_view::npos) return codes;
    reason.remove_prefix(end + kJoin.size());
  }
}

RuleVerdict rule_priority(const MessageRow& row, const RuleContext& context) {
  RuleVerdict verdict;
  const std::string searched = text::to_lower(row.subject + " " + row.snippet);
  // With no cue at all, 30 lands in "fyi"; an automated message alone drops to 5, "ignore".
  int raw = 30;
  auto cue = [&](bool fires, int points, const RuleReason& reason) {
    if (!fires) return;
    raw += points;
    verdict.reasons.emplace_back(reason.text);
  };
  // Must run before the cues, because it replaces the sum; later cues still add to it, so 0 + 25 +
  // 10 = 35 makes "fyi".
  if (row.bulk) {
    raw = 0;
    verdict.reasons.emplace_back(kMassMailing.text);
  }
  cue(row.auto_, -25, kAutomated);
  cue(row.important, 20, kMarkedImportant);
  cue(contains_any(searched, kUrgencyWords), 25, kDeadline);
  cue(contains_any(searched, kRequestWords), 10, kAsksSomething);
  const std::string to_lower = text::to_lower(row.to_addrs);
  cue(!row.bulk && std::any_of(context.own_addresses.begin(), context.own_addresses.end(),
                               [&](const std::string& a) { return to_lower.find(a) != std::string::npos; }),
      5, kAddressedToYou);
  // wrote may be unset, and calling an empty std::function throws, so it is tested first.
  cue(!row.in_reply_to.empty() && context.wrote && context.wrote(row.in_reply_to), 20, kReplyToYou);
  cue(std::find(context.correspondents.begin(), context.correspondents.end(), row.from_addr) !=
          context.correspondents.end(),
      10, kFromCorrespondent);
  cue(row.has_calendar, 15, kInvitation);
  cue(row.has_attachments, 3, kHasAttachment);
  cue(row.flags.find("\\Flagged") != std::string::npos, 10, kFlagged);

  // The label reads the unclamped sum: 30 + 25 + 10 + 5 = 70 is just "urgent".
  verdict.label = raw >= 70 ? "urgent" : raw >= 40 ? "action" : raw >= 20 ? "fyi" : "ignore";
  verdict.score = std::clamp(raw, 0, 100);
  return verdict;
}

}  // namespace zqv::mail
