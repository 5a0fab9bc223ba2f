#pragma once
// One folder of one account brought from its IMAP server into "mail.db":
// flags refreshed (by CONDSTORE when the server has it), new mail fetched in
// batches (header only over 1 MB, the newest 500 on a first sync), vanished
// mail removed, and the folder's state recorded last.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-mail/digest.hpp"
#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/store.hpp"

namespace zqv::mail::imap {

struct SyncCounts {
  std::uint64_t added = 0;  // "new"
  std::uint64_t flags_changed = 0;
  std::uint64_t removed = 0;
  std::uint64_t header_only = 0;
  bool reset = false;
  friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

// The counts, or "the mail server did not answer well (<step>)".
Task<std::variant<SyncCounts, std::string>> sync_folder(std::string account, std::string folder, ImapSession& session,
                                                        MailStore& store);

// ---- the pure pieces

inline constexpr std::size_t kFirstSyncKeep = 500;
inline constexpr std::size_t kBodyBatch = 25;
inline constexpr std::uint32_t kWholeMessageLimit = 1'000'000;

// A FETCH answer's flags as the cache keeps them: system flags spelled
// canonically, keywords as sent, \Recent and \* dropped, one space between.
std::string flags_text(const std::vector<Value>& flags);

// INTERNALDATE ("17-Jul-1996 02:44:25 -0700") as seconds since the epoch.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

// The Date header unless it is missing, not positive or over a day after
// the internal date (then the internal date; that, when below 1, is now).
std::int64_t message_date(std::optional<std::int64_t> header_date, std::int64_t internal_date, std::int64_t now);

struct ListedMessage {
  std::string flags;
  std::uint32_t uid = 0;
  std::uint32_t size = 0;
  std::int64_t internal_date = 0;
};

// Whether a message's BODYSTRUCTURE (RFC 3501) holds a part the digest would
// list as an attachment: a part sent as one, a forwarded message, or any
// part but a text body and an invitation's own calendar. A large message is
// synced by its header, and this marks its row.
bool structure_has_attachment(const Value& structure);

// The cache row of a fetched message.
MessageRow row_of(const FetchedMessage& digest, const ListedMessage& listed, std::string_view account,
                  std::string_view folder, std::uint32_t uidvalidity, bool header_only, std::int64_t now);

}  // namespace zqv::mail::imap
