#pragma once
// What is done inside a signed-in IMAP session beyond the sync: the special
// folders (drafts, sent, trash) found by their marks, moving mail to the
// trash, removing and fetching the server copy of a saved reply, and opening
// a cached message. Nothing here opens or ends the session.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/server_error.hpp"
#include "zqv-mail/store.hpp"

namespace zqv::mail::imap {

struct FolderEntry {
  std::string name;  // as the server lists it
  std::vector<std::string> attributes;
  bool has(std::string_view attribute) const;  // ASCII case ignored
};

inline constexpr auto kListLimit = std::chrono::seconds(20);
inline constexpr auto kFolderStepLimit = std::chrono::seconds(60);
inline constexpr std::uint64_t kMaxOpenedMessage = 25'000'000;

// Every folder of the account, in the server's order; none when LIST fails.
Task<std::optional<std::vector<FolderEntry>>> list_all_folders(ImapSession& session);

// The first folder marked \Drafts, else "Drafts".
Task<std::string> find_drafts_folder(ImapSession& session);
// The first folder marked \Sent / \Trash, else none. Never by name.
Task<std::optional<std::string>> find_sent_folder(ImapSession& session);
Task<std::optional<std::string>> find_trash_folder(ImapSession& session);

// UID MOVE, else (with UIDPLUS) COPY, STORE \Deleted and UID EXPUNGE.
Task<std::optional<MailServerError>> move_to_trash(ImapSession& session, std::string source, std::uint32_t uidvalidity,
                                                   std::vector<std::uint32_t> uids, std::string trash);

// APPEND of a whole message (CRLF line ends) with a flag list such as
// "(\\Seen)", no internal date, within 60 seconds; whether the server took it.
Task<bool> append_message(ImapSession& session, std::string folder, std::string flags, std::string message);

// Marks and expunges every message of the folder with that Message-ID;
// the number removed.
Task<std::variant<std::uint64_t, MailServerError>> delete_server_draft(ImapSession& session, std::string folder,
                                                                       std::string message_id);

// Why a message could not be opened.
struct ReadFailure {
  enum class Kind { gone, not_on_server, other };
  Kind kind = Kind::other;
  std::string text;  // for `other`
  friend bool operator==(const ReadFailure&, const ReadFailure&) = default;
};
inline constexpr std::string_view kTooLargeToOpen = "that message is too large to open here";
inline constexpr std::string_view kConnectionEnded = "the mail server ended the connection before the message was read";

// The raw bytes of a cached message, asked for by size first so one over
// 25,000,000 bytes is never downloaded. Never marks it seen. A connection
// that ends, or a server that says goodbye, before the message is in is
// `other` with kConnectionEnded. Once the body is in, the session is logged
// out: it is left for `logout` to close.
Task<std::variant<std::string, ReadFailure>> fetch_message_within_limit(ImapSession& session, const MessageRow& row);

// The newest message of the folder that answers `message_id` (In-Reply-To);
// none on any failure.
Task<std::optional<std::string>> fetch_raw_message(ImapSession& session, std::string folder, std::string message_id);

// UIDs in decimal joined by ",", in the given order, without ranges.
std::string uid_list_text(const std::vector<std::uint32_t>& uids);

}  // namespace zqv::mail::imap
