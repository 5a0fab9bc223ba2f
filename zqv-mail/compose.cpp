/*
 * Turns what was asked for into a checked Draft and a Draft into message text. validate_outgoing
 * cleans and limits each field and stops at the first problem. The Draft then serves
 * all_recipients, sent_digest and compose_message, which share no state. compose_message checks
 * the addresses again and takes the message id from the draft, so an id from new_message_id has to
 * be put there first.
 */
#include "zqv-mail/compose.hpp"

#include <algorithm>
#include <iterator>

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/mime.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail {
namespace {

// The separator depends on the text so far, not on the position, so empty items at the start would
// leave no separator.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

std::string_view DraftProblem::reason() const {
  switch (kind) {
    case Kind::no_recipient: return "noRecipient";
    case Kind::too_many: return "tooManyRecipients";
    case Kind::address: return "address";
    case Kind::no_subject: return "noSubject";
    case Kind::no_body: return "noBody";
    case Kind::body_too_long: return "bodyTooLong";
  }
  // Reached only by a value outside the enum; the switch has no default, which lets a compiler
  // warn about a new kind without a name.
  return "noRecipient";
}

std::variant<std::vector<std::string>, std::string> parse_recipients(const std::vector<std::string>& entries) {
  std::vector<std::string> addresses;
  for (const std::string& entry : entries) {
    const std::string_view trimmed = text::trim(entry);
    if (trimmed.empty()) continue;
    // One bad entry fails the whole list, even after good ones, so no message goes to just a part
    // of those asked for.
    if (!is_email_address(trimmed)) return std::string(text::take_chars(trimmed, 80));
    const bool seen = std::any_of(addresses.begin(), addresses.end(),
                                  [&](const std::string& a) { return text::equal_ascii_ci(a, trimmed); });
    if (!seen) addresses.emplace_back(trimmed);
  }
  return addresses;
}

std::string clean_subject(std::string_view subject) {
  return text::collapsed_white_space(safe_one_line_chars(subject));
}

// The order of the checks decides which problem is told when there are several: addresses, then
// the number of recipients, the subject and the body.
std::variant<Draft, DraftProblem> validate_outgoing(Draft draft, const std::vector<std::string>& to,
                                                    const std::vector<std::string>& cc, std::string_view subject,
                                                    std::string_view body) {
  auto parsed_to = parse_recipients(to);
  if (auto* bad = std::get_if<std::string>(&parsed_to)) return DraftProblem{DraftProblem::Kind::address, *bad};
  auto parsed_cc = parse_recipients(cc);
  if (auto* bad = std::get_if<std::string>(&parsed_cc)) return DraftProblem{DraftProblem::Kind::address, *bad};
  draft.to = std::move(std::get<std::vector<std::string>>(parsed_to));
  // `draft.to` has to be set before this line, since the cc list is filtered against it.
  draft.cc = retain_unlisted_ci(std::move(std::get<std::vector<std::string>>(parsed_cc)), draft.to);
  if (draft.to.empty()) return DraftProblem{DraftProblem::Kind::no_recipient, {}};
  // Counted after repeats are gone, so eleven entries with one repeat still pass as ten.
  if (draft.to.size() + draft.cc.size() > kMaxRecipients) return DraftProblem{DraftProblem::Kind::too_many, {}};

  // A long subject is cut without a problem, whereas a long body is refused below.
  draft.subject = std::string(text::take_chars(clean_subject(subject), kMaxSubjectChars));
  if (draft.subject.empty()) return DraftProblem{DraftProblem::Kind::no_subject, {}};
  // The trimmed view points into the temporary cleaned text, so it must be copied within this same
  // statement.
  draft.body = std::string(text::trim(clean_body_text(body)));
  if (draft.body.empty()) return DraftProblem{DraftProblem::Kind::no_body, {}};
  if (text::char_count(draft.body) > kMaxBodyChars) return DraftProblem{DraftProblem::Kind::body_too_long, {}};
  return draft;
}

std::string new_message_id(std::string_view sender) {
  const auto at = sender.rfind('@');
  // A sender without "@" is taken whole as the domain; "localhost" steps in only when nothing is
  // left, as for "ann@".
  std::string_view domain = at == std::string_view::npos ? sender : sender.substr(at + 1);
  if (domain.empty()) domain = "localhost";
  return "zqv." + crypto::random_hex(12) + "@" + std::string(domain);
}

std::vector<std::string> all_recipients(const Draft& draft) {
  std::vector<std::string> all = draft.to;
  all.insert(all.end(), draft.cc.begin(), draft.cc.end());
  return all;
}

std::string sent_digest(const Draft& draft) {
  // Recipients count in their order and spelling, so a change of case gives another digest.
  // Changing this layout would stop new digests from matching earlier ones for the same message.
  const std::string text = join(draft.to, ",") + "|" + join(draft.cc, ",") + "|" + draft.subject + "|" + draft.body;
  return crypto::hex_encode(crypto::digest_bytes(crypto::sha256(text)));
}

Result<std::string> compose_message(const Draft& draft, std::string_view sender) {
  const auto bad_address = [](const std::string& a) { return !is_email_address(a); };
  if (!is_email_address(sender) || std::any_of(draft.to.begin(), draft.to.end(), bad_address) ||
      std::any_of(draft.cc.begin(), draft.cc.end(), bad_address))
    return fail("an address is not one");
  // An unusable id of the message itself is an error, unlike the thread's ids below, which are
  // left out.
  if (draft.message_id && !usable_message_id(*draft.message_id)) return fail("a message id is not usable");

  OutgoingText message;
  message.from = std::string(sender);
  message.subject = clean_subject(draft.subject);
  message.to = draft.to;
  message.cc = draft.cc;
  message.message_id = draft.message_id;
  // The ids of the thread come from other people's mail: one that could end
  // the header line or open another is left out, and the reply goes without it.
  if (draft.in_reply_to && usable_message_id(*draft.in_reply_to)) {
    message.in_reply_to = draft.in_reply_to;
    std::copy_if(draft.references.begin(), draft.references.end(), std::back_inserter(message.references),
                 usable_message_id);
    // The answered message comes last, after the usable references. Without a usable `in_reply_to`
    // the references are dropped as well.
    message.references.push_back(*draft.in_reply_to);
  }
  // The quoted text follows after a blank line and is cleaned with the body; the length limit in
  // validate_outgoing doesn't count it.
  message.body = clean_body_text(draft.quoted.empty() ? draft.body : draft.body + "\n\n" + draft.quoted);
  return write_text_message(message);
}

}  // namespace zqv::mail
