/*
 * Carries out folder and message operations on one IMAP session, each as a chain of commands that
 * stops at the first failure. UIDs belong to one folder, so an operation that uses them selects
 * the folder first and, where the caller supplies them, compares UIDVALIDITY before trusting them.
 * The helpers in the unnamed namespace send the commands and pick values out of the untagged
 * responses gathered in an Answer. The functions below them are the entry points, and several wrap
 * a whole chain in a time limit.
 */
#include "zqv-mail/imap/folders.hpp"

#include <algorithm>

#include "zqv-core/async/select.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail::imap {
namespace {

// The UIDVALIDITY a SELECT answer reports, if any.
std::optional<std::uint32_t> uidvalidity_of(const Answer& answer) {
  auto value = code_number(answer, "UIDVALIDITY");
  // UIDVALIDITY is a 32-bit number in IMAP. A larger value counts as missing, since cutting it
  // down could make it match by chance.
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The folder is held by reference here and in the lambda. That works because the callers await
// this at once, while the string is still alive in their frames.
Task<Answer> select(ImapSession& session, const std::string& folder) {
  co_return co_await session.run("SELECT", [&](CommandBuilder& b) { return b.astring(folder); });
}

// UID command on a set of UIDs with one more argument (a folder or flags).
Task<Answer> uid_command(ImapSession& session, std::string_view verb, const std::string& set,
                         const std::string& folder) {
  co_return co_await session.run(verb, [&](CommandBuilder& b) {
    b.raw(set);
    return b.astring(folder);
  });
}

Task<Answer> mark_deleted(ImapSession& session, const std::string& set) {
  co_return co_await session.run("UID STORE", [&](CommandBuilder& b) {
    b.raw(set).raw("+FLAGS (\\Deleted)");
    return true;
  });
}

// Removes only those messages of the set that are already marked deleted, so mark_deleted has to
// come first. Messages outside the set stay, even if another client has marked them.
Task<Answer> uid_expunge(ImapSession& session, const std::string& set) {
  co_return co_await session.run("UID EXPUNGE", [&](CommandBuilder& b) {
    b.raw(set);
    return true;
  });
}

// The capability has to be given in upper case, as is_atom requires.
bool announces(const Answer& answer, std::string_view capability) {
  for (const Response& r : answer.untagged) {
    if (r.name != "CAPABILITY") continue;
    for (const Value& v : r.data)
      if (v.is_atom(capability)) return true;
  }
  return false;
}

// UID SEARCH HEADER <name> "<id>".
Task<std::optional<std::vector<std::uint32_t>>> search_header(ImapSession& session, std::string_view header,
                                                              const std::string& id) {
  Answer answer = co_await session.run("UID SEARCH", [&](CommandBuilder& b) {
    b.raw("HEADER").raw(header);
    // The id comes in without angle brackets and gets them here.
    return b.quoted_or_literal("<" + id + ">");
  });
  // None means that the command failed, whereas an empty list means that nothing matched;
  // delete_by_message_id treats the two differently.
  if (!answer.ok()) co_return std::nullopt;
  co_return searched_uids(answer);
}

// The value after `item` in the first FETCH response of the message `uid`.
// A UID FETCH answer may hold other messages' responses too (changes the
// server reports on its own), and those are not the one asked for.
const Value* fetched(const Answer& answer, std::uint32_t uid, std::string_view item) {
  for (const Response& r : answer.untagged) {
    if (r.name != "FETCH" || r.data.empty() || r.data[0].kind != Value::Kind::list) continue;
    const auto& items = r.data[0].items;
    bool asked_for = false;
    const Value* value = nullptr;
    // Items come as name and value pairs: in (UID 42 RFC822.SIZE 1000) the names are at 0 and 2.
    // The UID may follow the wanted item, so the value is remembered and judged only after the
    // whole list. A last name without a value is left out.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      if (items[i].is_atom("UID")) asked_for = items[i + 1].kind == Value::Kind::number && items[i + 1].number == uid;
      else if (!value && items[i].is_atom(item)) value = &items[i + 1];
    }
    // Points into the answer, so it is good only while the answer is alive and unchanged.
    if (asked_for && value) return value;
  }
  return nullptr;
}

// The message of a whole-message fetch, moved out of the answer (it can be megabytes).
std::optional<std::string> take_body(Answer& answer, std::uint32_t uid) {
  // The fetch asks for BODY.PEEK[], but servers name the item BODY[] in the answer. A NIL body is
  // refused, so it is not mistaken for an empty message.
  const Value* body = fetched(answer, uid, "BODY[]");
  if (!body || body->kind != Value::Kind::string) return std::nullopt;
  // The answer is the caller's own, not const: only `fetched` hands it out so.
  return std::move(const_cast<Value*>(body)->text);
}

// Why a step of opening a message failed: a connection that ended or a
// server that said goodbye tells nothing about the message; any other
// failure means it is not where the cache says.
ReadFailure failure_of(const Answer& answer) {
  const bool said_bye = std::any_of(answer.untagged.begin(), answer.untagged.end(),
                                    [](const Response& r) { return r.status == Status::bye; });
  if (answer.outcome == Answer::Outcome::broken || said_bye)
    return ReadFailure{ReadFailure::Kind::other, std::string(kConnectionEnded)};
  return ReadFailure{ReadFailure::Kind::not_on_server, {}};
}

Task<std::optional<std::string>> find_marked(ImapSession& session, std::string_view mark) {
  auto listed = co_await async::with_timeout(list_all_folders(session), kListLimit);
  // The outer optional is empty after a timeout, the inner one when LIST failed. Callers see both
  // as if no folder had the mark.
  if (!listed || !*listed) co_return std::nullopt;
  for (const FolderEntry& entry : **listed)
    if (entry.has(mark)) co_return entry.name;
  co_return std::nullopt;
}

Task<std::optional<MailServerError>> move_steps(ImapSession& session, const std::string& source,
                                                std::uint32_t uidvalidity, const std::string& set,
                                                const std::string& trash) {
  Answer selected = co_await select(session, source);
  if (!selected.ok()) co_return not_a_mail_server("selecting the folder");
  // An empty optional differs from every number, so a server that reports no UIDVALIDITY is
  // refused too. After a renumbering the old UIDs could name other messages.
  if (uidvalidity_of(selected) != uidvalidity) co_return not_a_mail_server("the folder was renumbered");
  // Tried without asking for the capability first; if it fails, the copy path below takes over.
  if ((co_await uid_command(session, "UID MOVE", set, trash)).ok()) co_return std::nullopt;
  Answer capabilities = co_await session.run("CAPABILITY", [](CommandBuilder&) { return true; });
  if (!capabilities.ok()) co_return not_a_mail_server("capabilities");
  // UID EXPUNGE belongs to UIDPLUS. A plain EXPUNGE would also remove other messages marked
  // deleted in the folder. Asking before the copy means that a server without it is left unchanged
  // by the steps below.
  if (!announces(capabilities, "UIDPLUS"))
    co_return not_a_mail_server("this server can neither move nor safely expunge");
  // Nothing is marked until the copy has succeeded. A failure in the two steps after it can leave
  // the messages in both folders.
  if (!(co_await uid_command(session, "UID COPY", set, trash)).ok()) co_return not_a_mail_server("copying");
  if (!(co_await mark_deleted(session, set)).ok()) co_return not_a_mail_server("marking");
  if (!(co_await uid_expunge(session, set)).ok()) co_return not_a_mail_server("expunging");
  co_return std::nullopt;
}

Task<std::variant<std::uint64_t, MailServerError>> delete_by_message_id(ImapSession& session, const std::string& folder,
                                                                        const std::string& id) {
  if (!(co_await select(session, folder)).ok()) co_return not_a_mail_server("selecting the folder");
  auto found = co_await search_header(session, "Message-ID", id);
  if (!found) co_return not_a_mail_server("searching");
  // Finding nothing is a success with count 0, and it has to end here because an empty set is no
  // valid argument.
  if (found->empty()) co_return std::uint64_t{0};
  const std::string set = uid_list_text(*found);
  if (!(co_await mark_deleted(session, set)).ok()) co_return not_a_mail_server("marking");
  if (!(co_await uid_expunge(session, set)).ok()) co_return not_a_mail_server("expunging");
  // Counts what the search found: if several messages match the id, all of them are in the set.
  co_return std::uint64_t{found->size()};
}

}  // namespace

bool FolderEntry::has(std::string_view attribute) const {
  return std::any_of(attributes.begin(), attributes.end(),
                     [&](const std::string& a) { return text::equal_ascii_ci(a, attribute); });
}

// Keeps order and duplicates, unlike sequence_set. No UIDs give an empty text, so move_to_trash
// and delete_by_message_id test for that first.
std::string uid_list_text(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (std::uint32_t uid : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(uid);
  }
  return out;
}

Task<std::optional<std::vector<FolderEntry>>> list_all_folders(ImapSession& session) {
  Answer answer = co_await session.run("LIST", [](CommandBuilder& b) {
    b.raw("\"\" \"*\"");
    return true;
  });
  if (!answer.ok()) co_return std::nullopt;
  std::vector<FolderEntry> entries;
  for (const Response& r : answer.untagged) {
    // LIST data holds the attributes, the hierarchy delimiter and the name, in that order. A name
    // can arrive as an atom, a string or bare digits, and is_text takes all three. Other shapes
    // are skipped without failing the listing.
    if (r.name != "LIST" || r.data.size() < 3 || r.data[0].kind != Value::Kind::list || !r.data[2].is_text()) continue;
    FolderEntry entry{r.data[2].text, {}};
    for (const Value& attribute : r.data[0].items)
      if (attribute.kind == Value::Kind::atom) entry.attributes.push_back(attribute.text);
    entries.push_back(std::move(entry));
  }
  co_return entries;
}

Task<std::string> find_drafts_folder(ImapSession& session) {
  auto found = co_await find_marked(session, "\\Drafts");
  // A timeout, a failed LIST and a missing mark all end in "Drafts", which need not exist on the
  // server. The sent and trash lookups have no such fallback.
  co_return found.value_or("Drafts");
}

Task<std::optional<std::string>> find_sent_folder(ImapSession& session) {
  co_return co_await find_marked(session, "\\Sent");
}

Task<std::optional<std::string>> find_trash_folder(ImapSession& session) {
  co_return co_await find_marked(session, "\\Trash");
}

Task<std::optional<MailServerError>> move_to_trash(ImapSession& session, std::string source, std::uint32_t uidvalidity,
                                                   std::vector<std::uint32_t> uids, std::string trash) {
  // The names are compared without ASCII case, so moving from "trash" to "Trash" is refused as
  // well.
  if (uids.empty() || text::equal_ascii_ci(source, trash)) co_return not_a_mail_server("moving");
  const std::string set = uid_list_text(uids);
  auto moved = co_await async::with_timeout(move_steps(session, source, uidvalidity, set, trash), kFolderStepLimit);
  // After a timeout it is unknown how many steps the server carried out, so the messages may have
  // moved already.
  if (!moved) co_return MailServerError::unreachable();
  // What is left is the inner optional: an error, or none when the move succeeded.
  co_return *moved;
}

Task<bool> append_message(ImapSession& session, std::string folder, std::string flags, std::string message) {
  CommandBuilder builder(session.next_tag(), "APPEND");
  if (!builder.astring(folder)) co_return false;
  // The flags go out as they are, so they have to come with their parentheses. The literal splits
  // the command, and the message waits for the server's go-ahead.
  builder.raw(flags).literal(message);
  auto append = session.run(builder.finish());
  auto answer = co_await async::with_timeout(std::move(append), kFolderStepLimit);
  // False covers a refusal and a timeout alike; after a timeout the server may still have stored
  // the message.
  co_return answer && answer->ok();
}

Task<std::variant<std::uint64_t, MailServerError>> delete_server_draft(ImapSession& session, std::string folder,
                                                                       std::string message_id) {
  if (!usable_message_id(message_id)) co_return not_a_mail_server("the message id");
  auto deleted = co_await async::with_timeout(delete_by_message_id(session, folder, message_id), kFolderStepLimit);
  if (!deleted) co_return MailServerError::unreachable();
  co_return std::move(*deleted);
}

Task<std::variant<std::string, ReadFailure>> fetch_message_within_limit(ImapSession& session, const MessageRow& row) {
  const ReadFailure not_there{ReadFailure::Kind::not_on_server, {}};
  const ReadFailure too_large{ReadFailure::Kind::other, std::string(kTooLargeToOpen)};
  // The size is asked for right behind the SELECT: one wait on the server
  // for both. Its answer counts only once the folder proved to be the one
  // the row was cached from.
  CommandBuilder selecting(session.next_tag(), "SELECT");
  if (!selecting.astring(row.folder)) co_return not_there;
  CommandBuilder sizing(session.next_tag(), "UID FETCH");
  sizing.raw(std::to_string(row.uid)).raw("(UID RFC822.SIZE)");
  std::vector<Command> commands;
  commands.push_back(selecting.finish());
  commands.push_back(sizing.finish());
  const std::vector<Answer> answers = co_await session.run_pipelined(std::move(commands));
  // The indexes rely on one answer for each command, in the order they were sent.
  const Answer& selected = answers[0];
  const Answer& sized = answers[1];
  if (!selected.ok()) co_return failure_of(selected);
  if (uidvalidity_of(selected) != row.uidvalidity) co_return not_there;
  const Value* size = sized.ok() ? fetched(sized, row.uid, "RFC822.SIZE") : nullptr;
  // A server answers OK without a FETCH response when the UID is gone, so a good answer with no
  // size becomes not_on_server in failure_of.
  if (!size || size->kind != Value::Kind::number) co_return failure_of(sized);
  // Tested before the body is requested; a message of exactly the limit still passes.
  if (size->number > kMaxOpenedMessage) co_return too_large;
  CommandBuilder taking(session.next_tag(), "UID FETCH");
  // PEEK leaves the \Seen flag alone, so this fetch does not mark the message as read.
  taking.raw(std::to_string(row.uid)).raw("(UID BODY.PEEK[])");
  Command take = taking.finish();
  Answer whole = co_await session.run(std::move(take));
  // The LOGOUT goes out only once the body is in, unanswered: a server may
  // end the connection as soon as a LOGOUT arrives, leaving unsent what it
  // still had of the body. The caller's logout then only closes.
  co_await session.send_logout();
  // The size it gave was not the size it sent.
  if (whole.outcome == Answer::Outcome::too_large) co_return too_large;
  // The too_large outcome has to be dealt with before this, because failure_of would report it as
  // not_on_server unless the server had also said BYE.
  auto body = whole.ok() ? take_body(whole, row.uid) : std::nullopt;
  if (!body) co_return failure_of(whole);
  co_return std::move(*body);
}

Task<std::optional<std::string>> fetch_raw_message(ImapSession& session, std::string folder, std::string message_id) {
  if (!usable_message_id(message_id)) co_return std::nullopt;
  if (!(co_await select(session, folder)).ok()) co_return std::nullopt;
  // Looks for a reply to message_id, not for the message that carries that id.
  auto found = co_await search_header(session, "In-Reply-To", message_id);
  if (!found || found->empty()) co_return std::nullopt;
  // UIDs rise as messages are added to a folder, so the largest one is the latest match. The list
  // must not be empty here, as max_element would return the end iterator.
  const std::uint32_t newest = *std::max_element(found->begin(), found->end());
  Answer whole = co_await uid_fetch(session, std::to_string(newest), "(UID BODY.PEEK[])");
  if (!whole.ok()) co_return std::nullopt;
  co_return take_body(whole, newest);
}

}  // namespace zqv::mail::imap
