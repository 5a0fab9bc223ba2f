#pragma once
// Outgoing messages: the checks of what was asked for (recipients, subject,
// body) into a Draft, its Message-ID, its RFC 5322 text with one text/plain
// body, its envelope recipients and the digest that recognises a message
// already sent.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-mail/draft.hpp"

namespace zqv::mail {

// Why a requested message can't be sent; `reason` is the Mail page's name.
struct DraftProblem {
  enum class Kind { no_recipient, too_many, address, no_subject, no_body, body_too_long };
  Kind kind = Kind::no_recipient;
  std::string entry;  // `address`: the offending entry, cut to 80 characters
  std::string_view reason() const;
};

inline constexpr std::size_t kMaxRecipients = 10;
inline constexpr std::size_t kMaxSubjectChars = 300;
inline constexpr std::size_t kMaxBodyChars = 20000;

// The addresses of the entries (trimmed; blank entries skipped; repeats,
// ASCII case ignored, dropped), or the first entry that isn't one.
std::variant<std::vector<std::string>, std::string> parse_recipients(const std::vector<std::string>& entries);

// One line: invisible characters dropped, controls as spaces, white space
// runs as one space, none at the ends.
std::string clean_subject(std::string_view subject);

// `template_draft` with checked to, cc, subject and body (its own are ignored).
std::variant<Draft, DraftProblem> validate_outgoing(Draft template_draft, const std::vector<std::string>& to,
                                                    const std::vector<std::string>& cc, std::string_view subject,
                                                    std::string_view body);

// "zqv." + 24 random hex digits + "@" + the sender's domain ("localhost" when it has none).
std::string new_message_id(std::string_view sender);

// The envelope recipients: to, then cc.
std::vector<std::string> all_recipients(const Draft& draft);

// SHA-256 of to, cc, subject and body (not the quoted text), as 64 hex digits.
std::string sent_digest(const Draft& draft);

// The message as it goes to the SMTP server's DATA step.
Result<std::string> compose_message(const Draft& draft, std::string_view sender);

}  // namespace zqv::mail
