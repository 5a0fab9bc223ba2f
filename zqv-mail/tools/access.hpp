#pragma once
// Whether and how a tool call may use the person's mail: a live errand from
// the Mail page, or a conversation the person let in on the consent card;
// the stricter gate of sending and moving to Trash, and the approval card.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-mail/oauth/tokens.hpp"
#include "zqv-mail/service.hpp"
#include "zqv-mail/store.hpp"
#include "zqv-mcp/frame.hpp"

namespace zqv::mail {

// Puts one question to the person and gives the answer's "result", or none.
using PersonAsker = mcp::Asker;

// The mail role's tool service: the mail service, the role's own cache
// connection, the account addresses when the role started, and what a
// server step needs to sign an account in.
struct MailTools {
  MailService& mail;
  MailStore& store;
  std::vector<std::string> startup_addresses;  // lowercased, in account order
  CredentialContext credentials;
};

// A refusal: the text the model reads.
struct Refusal {
  std::string text;
};

struct ErrandAccess {
  std::vector<std::string> kinds;  // the accepted kinds whose live code the call carries
};
struct ChatAccess {
  std::string thread;
  bool may_draft = false;
};
using MailAccess = std::variant<ErrandAccess, ChatAccess, Refusal>;

std::string not_open_text(const MailTools& tools);

// The person's own addresses, lowercased: those at the role's start, then
// any added since.
std::vector<std::string> own_addresses(const MailTools& tools);

MailAccess ensure_chat_mail_access(MailTools& tools, const json::Value& meta, PersonAsker& asker,
                                   const json::Value& arguments, const std::vector<std::string>& errand_kinds,
                                   bool conversations);

// The conversation's thread id when it may send or move mail.
std::variant<std::string, Refusal> check_agent_may_act(MailTools& tools, const json::Value& meta, PersonAsker& asker,
                                                       const json::Value& arguments);

// Shows the card; whether the person chose to allow it for this chat for a
// while, or the refusal.
std::variant<bool, Refusal> ask_person_to_approve(PersonAsker& asker, json::Value card, std::string_view question);

std::optional<std::string> answer_action(const std::optional<json::Value>& answer);

}  // namespace zqv::mail
