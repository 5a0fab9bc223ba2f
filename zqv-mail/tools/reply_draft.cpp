/*
 * Builds a reply to a cached message and saves it twice: as a message in the server's Drafts
 * folder and as a record in the cache. save_reply_draft fetches the original afresh for its
 * Reply-To, recipients, references and text, while subject, sender, date and Message-ID come from
 * the cached row. The small functions before it each make one part of the Draft. The server copy
 * is written first, and nothing here sends the reply.
 */
#include "zqv-mail/tools/detail/reply_draft.hpp"

#include <algorithm>
#include <chrono>

#include "zqv-core/async/timer.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/compose.hpp"
#include "zqv-mail/digest.hpp"
#include "zqv-mail/imap/folders.hpp"
#include "zqv-mail/text_filters.hpp"
#include "zqv-mail/tools/detail/server_read.hpp"
#include "zqv-mail/tools/detail/sessions.hpp"
#include "zqv-mail/tools/detail/texts.hpp"
#include "zqv-mail/tools/untrusted.hpp"

namespace zqv::mail {
namespace {

constexpr std::size_t kQuotedLines = 40;
constexpr std::size_t kQuotedLineChars = 300;
constexpr std::size_t kKeptReferences = 10;
constexpr int kKeepAttempts = 3;
constexpr auto kKeepPause = std::chrono::milliseconds(300);

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Only the first Reply-To entry counts; if it carries no address, the sender is used. `sender_key`
// must be lower case, or an equal address would be reported as differing.
ReplyAddress reply_address(const std::vector<MimeAddress>& reply_to, std::string_view sender_key) {
  if (!reply_to.empty() && reply_to.front().address) {
    std::string address = text::to_lower(*reply_to.front().address);
    const bool differs = address != sender_key;
    return {std::move(address), differs};
  }
  return {std::string(sender_key), false};
}

// Goes through To, then Cc, dropping own addresses, those already in `to` and repeats. The
// comparison is exact, so `own` and `to` must be lower case.
std::vector<std::string> reply_all_cc(const ParsedMessage& original, const std::vector<std::string>& own,
                                      const std::vector<std::string>& to) {
  std::vector<std::string> cc;
  for (const auto* header : {&original.to, &original.cc})
    for (const MimeAddress& entry : *header) {
      if (!entry.address) continue;
      std::string address = text::to_lower(*entry.address);
      if (!is_email_address(address) || contains(own, address) || contains(to, address) || contains(cc, address))
        continue;
      // Holds To and Cc together to kMaxRecipients; later addresses are left out without an error.
      if (to.size() + cc.size() > kMaxRecipients - 1) continue;
      cc.push_back(std::move(address));
    }
  return cc;
}

std::string reply_subject(std::string_view subject) {
  const std::string lower = text::to_lower(subject);
  // The case of "re:" does not matter, so "RE: hi" stays as it is, while "Fwd: hi" becomes "Re:
  // Fwd: hi".
  const bool answered = lower.size() >= 3 && lower.compare(0, 3, "re:") == 0;
  const std::string prefixed = answered ? std::string(subject) : "Re: " + std::string(subject);
  return strip_control_chars(prefixed, kMaxSubjectChars);
}

// Quotes at most 40 lines, each cut to 300 characters. For "a\r\nb\n" it gives "> a" and "> b":
// the last line feed starts no further line. An empty body leaves no quoted line after "wrote:".
std::string quoted_original(std::string_view body_text, const MessageRow& row) {
  std::string quoted = "On " + local_time_text(row.date) + ", " + sender_label(row) + " wrote:\n";
  std::string lines;
  std::size_t taken = 0, start = 0;
  while (start < body_text.size() && taken < kQuotedLines) {
    const std::size_t feed = body_text.find('\n', start);
    std::string_view line = body_text.substr(start, feed == std::string_view::npos ? feed : feed - start);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines += (taken++ ? "\n> " : "> ") + std::string(text::take_chars(line, kQuotedLineChars));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return quoted + lines + "\n";
}

std::vector<std::string> reply_references(const std::vector<std::string>& references,
                                          const std::optional<std::string>& in_reply_to) {
  std::vector<std::string> kept;
  for (const std::string& id : references)
    if (auto clean = strip_angle_brackets(id);
        clean && usable_message_id(*clean) && (!in_reply_to || *clean != *in_reply_to))
      kept.push_back(std::move(*clean));
  // Keeps the first id, by convention the start of the thread, and the last nine: of 15 ids, those
  // at index 1 to 5 go, while 0 and 6 to 14 stay.
  if (kept.size() > kKeptReferences) kept.erase(kept.begin() + 1, kept.end() - std::ptrdiff_t(kKeptReferences - 1));
  return kept;
}

async::Task<std::variant<SavedDraft, Refusal>> save_reply_draft(MailTools& tools, MessageRow row, std::string body,
                                                                bool reply_all, std::int64_t claimed_at) {
  const std::vector<std::string> own = own_addresses(tools);

  auto raw = co_await read_message_from_server(tools.credentials, row);
  if (auto* refused = std::get_if<Refusal>(&raw)) co_return *refused;
  const std::string& original_text = std::get<std::string>(raw);
  const std::optional<ParsedMessage> original = parse_message(original_text);
  if (!original) co_return Refusal{"The original could not be read."};

  const std::string sender_key = text::to_lower(row.from_addr);
  const ReplyAddress to = reply_address(original->reply_to, sender_key);
  if (!is_email_address(to.address)) co_return Refusal{"There is no address to answer on that message."};

  Draft draft;
  draft.to = {to.address};
  // draft.to must be filled first: its addresses are kept out of Cc and count towards the limit.
  if (reply_all) draft.cc = reply_all_cc(*original, own, draft.to);
  draft.subject = reply_subject(row.subject);
  const std::optional<FetchedMessage> digest = digest_fetched_message(original_text);
  // Without a digest the quote has no lines of the original, but the reply is still saved.
  draft.quoted = quoted_original(digest ? std::string_view(digest->text) : std::string_view(), row);

  // Read after the fetch, so an account disconnected in the meantime is noticed.
  const std::vector<Record> accounts = tools.mail.accounts();
  auto account = std::find_if(accounts.begin(), accounts.end(), [&](const Record& a) { return a.id == row.account; });
  if (account == accounts.end()) co_return Refusal{std::string(kTextAccountGone)};
  draft.in_reply_to = strip_angle_brackets(row.message_id);
  draft.references = reply_references(original->references, draft.in_reply_to);
  draft.body = clean_body_text(body);
  // Set before both the message and the record are made: send_saved_reply later takes this id from
  // the record to delete the draft on the server.
  draft.message_id = new_message_id(account->address);

  auto composed = compose_message(draft, account->address);
  if (!composed) co_return Refusal{"The reply could not be put together."};
  const std::string record = draft_text_of(draft);

  auto opened = co_await open_imap_session(tools.credentials, *account);
  if (!std::holds_alternative<imap::ImapSession>(opened))
    co_return Refusal{"The account could not be signed in to just now."};
  imap::ImapSession& session = std::get<imap::ImapSession>(opened);
  std::string drafts = co_await imap::find_drafts_folder(session);
  const bool appended = co_await imap::append_message(session, std::move(drafts), "(\\Draft \\Seen)", *composed);
  // Comes before the result is looked at, so a failed append ends the session too.
  co_await imap::logout(session, kToolLogoutLimit);
  if (!appended) co_return Refusal{"The draft could not be saved in the Drafts folder."};

  // The draft is on the server now: a cache that refuses the record is
  // retried, then left be rather than reported as a failed save.
  for (int attempt = 0; attempt < kKeepAttempts; ++attempt) {
    if (tools.store.store_draft(row.id, record, claimed_at)) break;
    // No pause follows the last attempt: three tries wait at most twice, 600 ms in all.
    if (attempt + 1 < kKeepAttempts) co_await async::sleep_for(kKeepPause);
  }
  // The "draft" errand ends only when the count was read and is zero; a count that cannot be read
  // leaves it open.
  if (auto waiting = tools.store.drafts_in_progress(); waiting && *waiting == 0) (void)tools.store.end_errand("draft");

  std::string recipients;
  // These addresses can come from the original's headers, so they pass through untrusted_one_line
  // before the model reads them.
  for (const std::string& r : all_recipients(draft))
    recipients += (recipients.empty() ? "" : ", ") + untrusted_one_line(r, 120);
  std::string text = "Saved a draft reply to [" + std::to_string(row.id) + "] in the Drafts folder, addressed to " +
                     recipients + ". It has not been sent; the person will read it and send it.";
  if (to.differs)
    text += " Note: that is the address the sender asked replies to (Reply-To), not the one it was sent from (" +
            untrusted_one_line(row.from_addr, 120) + ").";
  json::Value structured{{"drafted", true}, {"id", row.id}, {"replyToDiffers", to.differs}, {"sent", false}};
  co_return SavedDraft{std::move(text), std::move(structured)};
}

}  // namespace zqv::mail
