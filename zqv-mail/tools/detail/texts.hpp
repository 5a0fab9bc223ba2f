#pragma once
// The fixed sentences the mail tools answer the model with, and the
// wording of a send's outcome.

#include <string>
#include <string_view>
#include <vector>

#include "zqv-mail/tools/sending.hpp"

namespace zqv::mail {

inline constexpr std::string_view kTextAccountGone = "That message's account is no longer connected.";
inline constexpr std::string_view kTextReplySavedWithoutText =
    "That reply was saved before the app kept its text: the person can send it from the Mail page.";
inline constexpr std::string_view kTextReplyNotAssembled = "The reply could not be put together.";
inline constexpr std::string_view kTextReplyNotKept = "The reply could not be kept.";

inline constexpr std::string_view kTextSendLimit =
    "That is as much mail as the agent may send for now. Tell the person; they can send the rest from the Mail "
    "page.";
inline constexpr std::string_view kTextSentAMomentAgo =
    "That exact message was sent a moment ago, so it was not sent again.";
inline constexpr std::string_view kTextNotFiled =
    " (Its copy in the person's Sent folder could not be filed; they can ignore that.)";

// "The mail cache could not be used: " and the store's error.
std::string mail_cache_error(std::string_view error);

// What the model is told when a send did not surely go out.
std::string send_failure_text(const SendFailure& failure);

// "Sent to a, b." with the note when the sent copy could not be filed.
std::string sent_text(const std::vector<std::string>& recipients, bool filed);

}  // namespace zqv::mail
