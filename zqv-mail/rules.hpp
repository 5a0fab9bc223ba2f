#pragma once
// Ranking a cached message by fixed rules, without a model.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-mail/store.hpp"

namespace zqv::mail {

struct RuleContext {
  std::vector<std::string> own_addresses;   // lower case
  std::vector<std::string> correspondents;  // compared exactly
  std::function<bool(std::string_view message_id)> wrote;
};

// What the rules weigh, by the code the Mail page words it with and the
// text the cache keeps (and the agent reads) in the message's reason.
struct RuleReason {
  std::string_view code;
  std::string_view text;
};
inline constexpr RuleReason kMassMailing{"massMailing", "mass mailing"};
inline constexpr RuleReason kAutomated{"automated", "automated message"};
inline constexpr RuleReason kMarkedImportant{"markedImportant", "marked high importance"};
inline constexpr RuleReason kDeadline{"deadline", "mentions a deadline"};
inline constexpr RuleReason kAsksSomething{"asksSomething", "asks something of you"};
inline constexpr RuleReason kAddressedToYou{"addressedToYou", "addressed to you"};
inline constexpr RuleReason kReplyToYou{"replyToYou", "a reply to something you wrote"};
inline constexpr RuleReason kFromCorrespondent{"fromCorrespondent", "from someone you write to"};
inline constexpr RuleReason kInvitation{"invitation", "a meeting invitation"};
inline constexpr RuleReason kHasAttachment{"hasAttachment", "has an attachment"};
inline constexpr RuleReason kFlagged{"flagged", "flagged by you"};
inline constexpr RuleReason kNothingStandsOut{"nothingStandsOut", "nothing stands out"};

// The reason kept for a message the rules ranked: their texts joined by ", ".
std::string rule_reason_text(const std::vector<std::string>& reasons);
// The codes of a reason the rules wrote, in its order; nothing when a piece
// of it isn't theirs (the agent's own words).
std::optional<std::vector<std::string>> rule_reason_codes(std::string_view reason);

struct RuleVerdict {
  std::vector<std::string> reasons;
  std::string label;
  int score = 0;
};

RuleVerdict rule_priority(const MessageRow& row, const RuleContext& context);

}  // namespace zqv::mail
