/*
 * Brings the cached copy of one folder in line with the server: it selects the folder, updates
 * flags, downloads new messages in batches and drops those the server no longer has. The
 * UIDVALIDITY decides whether the saved state still applies, and the highest UID seen marks where
 * new mail begins. Fetch answers are turned into item records, matched with the listing by UID and
 * written to the store one batch at a time. The folder state is saved only at the very end, so a
 * run that fails earlier starts again from the old mark.
 */
#include "zqv-mail/imap/sync.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-mail/imap/folders.hpp"
#include "zqv-mail/text_filters.hpp"

#include <algorithm>
#include <set>

namespace zqv::mail::imap {
namespace {

std::string failed(std::string_view step) { return "the mail server did not answer well (" + std::string(step) + ")"; }

// What the SELECT answer told. An empty `uidnext` or `highest_modseq` means the server gave no
// usable number.
struct Opened {
  std::uint32_t uidvalidity = 0;
  std::optional<std::uint32_t> uidnext;
  std::optional<std::int64_t> highest_modseq;
  bool condstore = true;
};

// SELECT with CONDSTORE; a server that refuses the parameter gets a plain
// SELECT, and then flags are compared instead of asked for by modseq.
Task<std::optional<Opened>> open_folder(ImapSession& session, const std::string& folder) {
  if (!usable_argument(folder)) co_return std::nullopt;
  Answer answer = co_await session.run("SELECT", [&](CommandBuilder& b) {
    if (!b.astring(folder)) return false;
    b.raw("(CONDSTORE)");
    return true;
  });
  Opened opened;
  // Only a refusal is tried again; after a broken or oversized answer the connection is of no more
  // use.
  if (answer.outcome == Answer::Outcome::no || answer.outcome == Answer::Outcome::bad) {
    answer = co_await session.run("SELECT", [&](CommandBuilder& b) { return b.astring(folder); });
    opened.condstore = false;
  }
  if (!answer.ok()) co_return std::nullopt;
  const auto validity = code_number(answer, "UIDVALIDITY");
  // A missing or oversized UIDVALIDITY becomes 0.
  opened.uidvalidity = validity && *validity <= UINT32_MAX ? static_cast<std::uint32_t>(*validity) : 0;
  if (auto next = code_number(answer, "UIDNEXT"); next && *next <= UINT32_MAX)
    opened.uidnext = static_cast<std::uint32_t>(*next);
  // The modseq is stored signed, hence the upper bound. After a plain SELECT it is left out, so
  // the next sync has none to ask from.
  if (auto modseq = code_number(answer, "HIGHESTMODSEQ"); opened.condstore && modseq && *modseq <= INT64_MAX)
    opened.highest_modseq = static_cast<std::int64_t>(*modseq);
  co_return opened;
}

// The items of each FETCH answer, in order.
struct FetchItems {
  // The pointers lead into the Answer the items were read from, so it must outlive them. An item
  // the server left out stays empty or null.
  std::optional<std::uint32_t> uid;
  const Value* flags = nullptr;
  std::optional<std::uint32_t> size;
  std::optional<std::string> internal_date;
  const Value* whole = nullptr;
  const Value* header = nullptr;
  const Value* structure = nullptr;
};

std::vector<FetchItems> fetch_items(const Answer& answer) {
  std::vector<FetchItems> out;
  for (const Response& r : answer.untagged) {
    if (r.name != "FETCH" || r.data.empty() || r.data[0].kind != Value::Kind::list) continue;
    FetchItems items;
    const auto& list = r.data[0].items;
    // The list alternates names and values, so it is walked in pairs; a last name without a value
    // is ignored.
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      const Value& name = list[i];
      const Value& value = list[i + 1];
      if (name.kind != Value::Kind::atom) continue;
      if (name.is_atom("UID") && value.kind == Value::Kind::number && value.number <= UINT32_MAX) {
        items.uid = static_cast<std::uint32_t>(value.number);
      } else if (name.is_atom("FLAGS") && value.kind == Value::Kind::list) {
        items.flags = &value;
      } else if (name.is_atom("RFC822.SIZE") && value.kind == Value::Kind::number) {
        // Clamped and not dropped, so that a huge message still counts as large: 5,000,000,000
        // becomes 4,294,967,295.
        items.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(value.number, UINT32_MAX));
      } else if (name.is_atom("INTERNALDATE") && value.kind == Value::Kind::string) {
        items.internal_date = value.text;
      } else if (name.is_atom("BODYSTRUCTURE") && value.kind == Value::Kind::list) {
        items.structure = &value;
      } else if (name.is_atom("BODY[]")) {
        items.whole = &value;
      } else if (name.text.size() >= 12 &&
                 text::equal_ascii_ci(std::string_view(name.text).substr(0, 12), "BODY[HEADER]")) {
        // Compared by its first 12 characters because the answer to a partial fetch adds the start
        // offset, as in "BODY[HEADER]<0>".
        items.header = &value;
      }
    }
    out.push_back(items);
  }
  return out;
}

std::string uids_text(const std::vector<ListedMessage>& group) {
  std::vector<std::uint32_t> uids;
  for (const ListedMessage& m : group) uids.push_back(m.uid);
  return uid_list_text(uids);
}

// One FETCH of bodies: a group of messages, whole or their headers only.
struct BodyFetch {
  std::vector<ListedMessage> group;
  bool header_only = false;
};

// The bodies, 25 at a time: whole ones first, then headers of large ones.
std::vector<BodyFetch> body_fetches(const std::vector<ListedMessage>& listed) {
  std::vector<BodyFetch> fetches;
  for (std::size_t start = 0; start < listed.size(); start += kBodyBatch) {
    // 60 messages make groups starting at 0, 25 and 50. Each is split by size into at most two
    // fetches, so at most six come out, and an empty half is left out.
    BodyFetch whole, headers{{}, true};
    for (std::size_t i = start; i < std::min(listed.size(), start + kBodyBatch); ++i)
      (listed[i].size > kWholeMessageLimit ? headers : whole).group.push_back(listed[i]);
    for (BodyFetch* fetch : {&whole, &headers})
      if (!fetch->group.empty()) fetches.push_back(std::move(*fetch));
  }
  return fetches;
}

Task<std::optional<std::string>> send_body_fetch(ImapSession& session, const BodyFetch& fetch) {
  const std::string set = uids_text(fetch.group);
  // PEEK keeps the server from marking the messages seen. For large ones only the first 65,536
  // bytes of the header are asked for, with the structure, which later tells whether there are
  // attachments.
  const std::string items = fetch.header_only ? "(UID BODYSTRUCTURE BODY.PEEK[HEADER]<0.65536>)" : "(UID BODY.PEEK[])";
  co_return co_await send_uid_fetch(session, set, items);
}

}  // namespace

// Needs a signed-in session and leaves the folder selected on it. The string in the result is the
// text of the error; batches stored before a failure stay in the cache.
Task<std::variant<SyncCounts, std::string>> sync_folder(std::string account, std::string folder, ImapSession& session,
                                                        MailStore& store) {
  SyncCounts counts;
  // 1. Open.
  auto opened = co_await open_folder(session, folder);
  if (!opened) co_return failed("opening the folder");

  // 2. Saved state.
  auto saved = store.folder_state(account, folder);
  if (!saved) co_return failed("the cache");
  std::uint32_t last_uid = 0;
  std::optional<std::int64_t> saved_modseq;
  bool same_folder = false;
  if (*saved && (*saved)->uidvalidity == opened->uidvalidity) {
    same_folder = true;
    last_uid = (*saved)->last_uid;
    if (opened->condstore) saved_modseq = (*saved)->highest_modseq;
  } else if (*saved) {
    // With another UIDVALIDITY the old UIDs no longer name the same messages, so the cached ones
    // are dropped. `last_uid` stays 0, and the rest runs as a first sync.
    if (!store.drop_folder(account, folder)) co_return failed("the cache");
    counts.reset = true;
  }

  // 3. Flags of what is cached.
  if (same_folder && last_uid != 0) {
    // Filled only when there is no modseq to ask from. The server then sends the flags of every
    // message, and the cached ones serve to filter out those that did not change.
    std::optional<std::map<std::uint32_t, std::string>> cached;
    std::string items = "(UID FLAGS)";
    if (saved_modseq) {
      items += " (CHANGEDSINCE " + std::to_string(*saved_modseq) + ")";
    } else {
      auto read = store.folder_flags(account, folder);
      if (!read) co_return failed("the cache");
      cached = std::move(*read);
    }
    Answer answer = co_await uid_fetch(session, "1:*", items);
    if (!answer.ok()) co_return failed("flags");
    std::set<std::uint32_t> seen;
    std::vector<std::pair<std::uint32_t, std::string>> changes;
    for (const FetchItems& item : fetch_items(answer)) {
      // A server may send several FETCH responses for one message; the first one counts.
      if (!item.uid || !seen.insert(*item.uid).second) continue;
      std::string text = item.flags ? flags_text(item.flags->items) : std::string();
      if (cached) {
        auto it = cached->find(*item.uid);
        if (it != cached->end() && it->second == text) continue;
      }
      changes.emplace_back(*item.uid, std::move(text));
    }
    auto changed = store.set_flags_of(account, folder, opened->uidvalidity, changes);
    if (!changed) co_return failed("the cache");
    counts.flags_changed += *changed;
  }

  // 4. New mail?
  std::uint32_t new_last = last_uid;
  const std::int64_t now = now_seconds();
  // Without the check the highest UID would wrap around to 0 and list the whole folder again.
  const std::uint32_t next = last_uid == UINT32_MAX ? UINT32_MAX : last_uid + 1;
  // UIDNEXT is the lowest UID a new message can get. With `last_uid` 56, a UIDNEXT of 57 means
  // nothing new and the listing is skipped; 58 means there may be. Without a UIDNEXT the folder is
  // listed to find out.
  const std::uint32_t limit = opened->uidnext.value_or(UINT32_MAX);
  if (limit > next) {
    // 5. List.
    // While the server lists the new mail, the store's write-ahead log goes
    // into its file: else one of the batches' commits below stops for that.
    // A checkpoint that fails is left to the automatic one.
    const std::string range = std::to_string(next) + ":*";
    const std::string items = "(UID FLAGS RFC822.SIZE INTERNALDATE)";
    std::optional<std::string> listing = co_await send_uid_fetch(session, range, items);
    if (!listing) co_return failed("the list");
    (void)store.checkpoint();
    std::string tag = std::move(*listing);
    Answer answer = co_await session.answer_of(std::move(tag));
    if (!answer.ok()) co_return failed("the list");
    std::vector<ListedMessage> listed;
    for (const FetchItems& item : fetch_items(answer)) {
      // In IMAP a range ending in "*" always takes in the last message, so "57:*" returns UID 56
      // when that is the highest; it is already known and left out here.
      if (!item.uid || *item.uid <= last_uid) continue;
      // A message without a size gets 0 and is therefore fetched whole.
      listed.push_back({item.flags ? flags_text(item.flags->items) : std::string(), *item.uid, item.size.value_or(0),
                        item.internal_date ? parse_internal_date(*item.internal_date).value_or(0) : 0});
    }
    // The server may list in any order; the cut below needs the oldest first.
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
    if (last_uid == 0 && listed.size() > kFirstSyncKeep) {
      const auto dropped = listed.size() - kFirstSyncKeep;
      // The mark moves past the messages left out, or the next sync would download them as new.
      // With ten too many, `dropped` is 10 and listed[9], the newest of those, sets it.
      new_last = std::max(new_last, listed[dropped - 1].uid);
      listed.erase(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(dropped));
    }

    // 6. Bodies, 25 at a time: whole ones first, then headers of large ones.
    // Each fetch goes out as soon as the answer before it is read, so the
    // server works on it while that answer's messages are parsed and
    // written: still one command at a time, without the wait in between.
    const std::vector<BodyFetch> fetches = body_fetches(listed);
    std::optional<std::string> in_flight;
    if (!fetches.empty()) in_flight = co_await send_body_fetch(session, fetches.front());
    for (std::size_t i = 0; i < fetches.size(); ++i) {
      const BodyFetch& fetch = fetches[i];
      // Empty when the send failed. That shows only here, one round later, so the batch read
      // before it has still been stored.
      if (!in_flight) co_return failed("messages");
      std::string tag = std::move(*in_flight);
      in_flight.reset();
      Answer bodies = co_await session.answer_of(std::move(tag), fetch.header_only ? kHeaderLiteralLimit : 0);
      if (!bodies.ok()) co_return failed("messages");
      // Sent only once the answer before it was read whole, which keeps a single command
      // outstanding, as `answer_of` needs.
      if (i + 1 < fetches.size()) in_flight = co_await send_body_fetch(session, fetches[i + 1]);
      std::vector<MessageRow> rows;
      for (const FetchItems& item : fetch_items(bodies)) {
        if (!item.uid) continue;
        auto entry =
            std::find_if(fetch.group.begin(), fetch.group.end(), [&](const auto& m) { return m.uid == *item.uid; });
        // Servers may send FETCH responses nobody asked for, such as flag changes; a UID outside
        // this group is ignored.
        if (entry == fetch.group.end()) continue;
        const Value* text = item.whole ? item.whole : item.header;
        auto digest = digest_fetched_message(text && text->kind == Value::Kind::string ? text->text : "");
        if (!digest) continue;
        rows.push_back(row_of(*digest, *entry, account, folder, opened->uidvalidity, fetch.header_only, now));
        // Only the header came: the attachments are known from the message's structure.
        if (fetch.header_only)
          rows.back().has_attachments = item.structure && structure_has_attachment(*item.structure);
      }
      // The group in one write: a commit per message is most of a sync's time.
      if (!store.upsert_messages(rows)) co_return failed("the cache");
      // Counted and marked only after the write went through, so `new_last` never rises on account
      // of a row that was not stored.
      for (const MessageRow& row : rows) {
        ++counts.added;
        if (fetch.header_only) ++counts.header_only;
        new_last = std::max(new_last, row.uid);
      }
    }
  }

  // 8. Keep-alive, 9. vanished mail.
  if (!(co_await session.run("NOOP", [](CommandBuilder&) { return true; })).ok()) co_return failed("the folder");
  Answer all = co_await session.run("UID SEARCH", [](CommandBuilder& b) {
    b.raw("ALL");
    return true;
  });
  // A failed search must end the sync here: its empty UID list would otherwise have every cached
  // message deleted below.
  if (!all.ok()) co_return failed("the folder");
  const std::vector<std::uint32_t> listed_uids = searched_uids(all);
  const std::set<std::uint32_t> on_server(listed_uids.begin(), listed_uids.end());
  auto cached_uids = store.folder_uids(account, folder);
  if (!cached_uids) co_return failed("the cache");
  for (std::uint32_t uid : *cached_uids) {
    // Messages left out of a first sync are not in the cache, so they do not come up here.
    if (on_server.count(uid)) continue;
    auto deleted = store.delete_uids(account, folder, {uid});
    if (!deleted) co_return failed("the cache");
    counts.removed += static_cast<std::uint64_t>(*deleted);
  }

  // 10. The folder's state, last.
  if (!store.save_folder_state(account, folder, FolderState{opened->uidvalidity, opened->highest_modseq, new_last}))
    co_return failed("the cache");
  co_return counts;
}

}  // namespace zqv::mail::imap
