#pragma once
// The steps before a send: the limits, the repeat guard, the grants of the
// conversation and the person's approval on a card showing the whole message.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-mail/draft.hpp"
#include "zqv-mail/tools/access.hpp"

namespace zqv::mail {

bool all_recipients_granted(const std::vector<std::string>& recipients, MailStore& store, std::string_view thread,
                            std::int64_t now);

// The message's digest when the send may go ahead; it sends nothing itself.
// `how` is "new" or "reply".
std::variant<std::string, Refusal> send_new_message(MailTools& tools, PersonAsker& asker, std::string_view thread,
                                                    std::string_view from, const Draft& message, std::string_view how);

}  // namespace zqv::mail
