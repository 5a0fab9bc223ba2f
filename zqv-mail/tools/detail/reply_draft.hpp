#pragma once
// A reply the agent writes to an inbox message, saved as a draft: who it
// goes to, its subject, the quoted original and threading ids (pure), and
// the flow that appends it to the account's Drafts folder and keeps it in
// the cache. Nothing is sent from here.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-mail/mime.hpp"
#include "zqv-mail/store.hpp"
#include "zqv-mail/tools/access.hpp"

namespace zqv::mail {

struct ReplyAddress {
  std::string address;   // lowercased
  bool differs = false;  // a Reply-To other than the sender's address
};

// The first Reply-To entry's address part, else the sender key.
ReplyAddress reply_address(const std::vector<MimeAddress>& reply_to, std::string_view sender_key);

// Everyone else on To, then Cc: usable, not the person's, not repeated,
// at most ten recipients with `to`.
std::vector<std::string> reply_all_cc(const ParsedMessage& original, const std::vector<std::string>& own,
                                      const std::vector<std::string>& to);

// "Re: " unless it already starts with "re:"; controls dropped, 300 characters.
std::string reply_subject(std::string_view subject);

// The attribution line and the first 40 lines of `body_text`, each "> "
// and at most 300 characters.
std::string quoted_original(std::string_view body_text, const MessageRow& row);

// The usable ids of References without `in_reply_to`; of more than ten,
// the first and the last nine.
std::vector<std::string> reply_references(const std::vector<std::string>& references,
                                          const std::optional<std::string>& in_reply_to);

struct SavedDraft {
  std::string text;
  json::Value structured;
};

// `body` is already tidied, trimmed and within its limits; the row is claimed
// ("saving" since `claimed_at`). The failure is the sentence for the model.
async::Task<std::variant<SavedDraft, Refusal>> save_reply_draft(MailTools& tools, MessageRow row, std::string body,
                                                                bool reply_all, std::int64_t claimed_at);

}  // namespace zqv::mail
