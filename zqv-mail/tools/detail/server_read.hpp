#pragma once
// A cached message's whole text, fetched again from its server in a
// session of its own, left unread there; failures as sentences for the model.

#include <string>
#include <variant>

#include "zqv-mail/oauth/tokens.hpp"
#include "zqv-mail/store.hpp"
#include "zqv-mail/tools/access.hpp"

namespace zqv::mail {

async::Task<std::variant<std::string, Refusal>> read_message_from_server(const CredentialContext& context,
                                                                         MessageRow row);

}  // namespace zqv::mail
