#pragma once
// The mail cache "mail.db": one SQLite connection behind a lock. Every call
// prepares its statement anew, binds by position and finalises before it
// returns; several stores may be open on one file, in one process or two,
// and SQLite's write-ahead log with a 5 s busy timeout orders them.
// Failures come back as the store's error text (SQLite's message, or a short
// description of a binding or reading fault).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::mail {

// Whole seconds since the Unix epoch by the system clock; 0 before 1970.
std::int64_t now_seconds();

// The setting under which an account's last known state is kept (the Mail
// page's "ok", "needsSignIn" or "error" with its time), so that a restart
// still shows it; the account's removal from the cache removes it too.
std::string account_state_setting(std::string_view account);

// The snippet of a message synced by its header alone (over 1 MB).
inline constexpr std::string_view kLargeMessageSnippet = "(large message: open it to read)";

// One row of table `message`, every column but `draft_text`.
struct MessageRow {
  std::int64_t id = 0;
  std::string account;
  std::string folder;
  std::uint32_t uid = 0;
  std::uint32_t uidvalidity = 0;
  std::string flags;
  std::string message_id;
  std::string in_reply_to;
  std::int64_t date = 0;
  std::string from_addr;
  std::string from_name;
  std::string to_addrs;
  std::string subject;
  std::string snippet;
  bool has_attachments = false;
  bool has_calendar = false;
  std::optional<std::int64_t> invite_start;
  bool invite_all_day = false;
  bool bulk = false;
  bool auto_ = false;
  bool important = false;
  std::optional<std::int64_t> priority;
  std::optional<std::string> label;
  std::optional<std::string> reason;
  std::optional<std::string> prioritized_by;
  bool selected = false;
  std::optional<std::string> draft_status;
  std::optional<std::int64_t> draft_requested;
};

// The column list of every full-row read, in MessageRow's order.
inline constexpr std::string_view MESSAGE_COLUMNS =
    "id, account, folder, uid, uidvalidity, flags, message_id, in_reply_to, date, from_addr, from_name, "
    "to_addrs, subject, snippet, has_attachments, has_calendar, invite_start, invite_all_day, bulk, auto, "
    "important, priority, label, reason, prioritized_by, selected, draft_status, draft_requested";

struct FolderState {
  std::uint32_t uidvalidity = 0;
  std::optional<std::int64_t> highest_modseq;
  std::uint32_t last_uid = 0;
};

struct MailSummary {
  std::string headline;
  std::int64_t generated_ms = 0;
};

// Reply-draft statuses as the `draft_status` column stores them.
namespace draft_status {
inline constexpr std::string_view working = "working";
inline constexpr std::string_view saving = "saving";
inline constexpr std::string_view drafted = "drafted";
inline constexpr std::string_view sending = "sending";
inline constexpr std::string_view unsure = "unsure";
inline constexpr std::string_view sent = "sent";
}  // namespace draft_status

// A step left in "saving" / "sending" longer than this may be taken over
// (a send whose outcome is unsettled excepted).
inline constexpr std::int64_t STALE_SAVING_SECONDS = 120;
inline constexpr std::int64_t STALE_SENDING_SECONDS = 900;

// The limits on the agent's sending, checked together with the log row.
struct SendLimits {
  std::int64_t per_thread_hour = 20;
  std::int64_t per_day = 60;
  std::int64_t repeat_window = 600;
};

// The outcome of `MailStore::reserve_send`.
struct SendReservation {
  enum class Outcome { Reserved, ThreadLimit, DayLimit, Repeat };
  Outcome outcome = Outcome::Reserved;
  std::int64_t log_id = 0;  // the sent_log row, when reserved
};

class MailStore {
 public:
  // Opens (creating when missing) the database at `path`: folder, connection
  // settings, schema and column migration. The error text names the path
  // when the file cannot be opened.
  static Result<MailStore> open_at(const std::filesystem::path& path);
  // "mail.db" in the mail folder.
  static Result<MailStore> open_in(const std::filesystem::path& mail_dir);

  MailStore(MailStore&&) noexcept;
  MailStore& operator=(MailStore&&) noexcept;
  ~MailStore();

  // -- message rows
  Result<void> upsert_message(const MessageRow& row);
  // The rows in order, in one write; when one fails, those before it stay.
  Result<void> upsert_messages(const std::vector<MessageRow>& rows);
  Result<std::optional<MessageRow>> message(std::int64_t id);
  Result<std::optional<MessageRow>> message_by_message_id(std::string_view message_id);
  Result<std::vector<MessageRow>> thread_messages(std::string_view parent_id, std::string_view own_id,
                                                  std::int64_t limit);
  Result<std::vector<MessageRow>> recent_in_folder(std::string_view folder, std::int64_t limit);
  Result<std::vector<MessageRow>> unsorted_since(std::string_view folder, std::int64_t since, std::int64_t limit);
  Result<std::vector<MessageRow>> unprioritized(std::int64_t limit);
  Result<std::vector<MessageRow>> selected_messages();

  // -- folder sync
  Result<std::optional<FolderState>> folder_state(std::string_view account, std::string_view folder);
  Result<void> save_folder_state(std::string_view account, std::string_view folder, const FolderState& state);
  Result<std::int64_t> drop_folder(std::string_view account, std::string_view folder);
  Result<std::vector<std::uint32_t>> folder_uids(std::string_view account, std::string_view folder);
  Result<std::map<std::uint32_t, std::string>> folder_flags(std::string_view account, std::string_view folder);
  Result<std::int64_t> set_flags(std::string_view account, std::string_view folder, std::uint32_t uid,
                                 std::string_view flags);
  // Several UIDs' flags under one UIDVALIDITY in one write; how many found
  // a row. When one fails, those before it stay.
  Result<std::uint64_t> set_flags_of(std::string_view account, std::string_view folder, std::uint32_t uidvalidity,
                                     const std::vector<std::pair<std::uint32_t, std::string>>& flags);
  Result<std::int64_t> delete_uids(std::string_view account, std::string_view folder,
                                   const std::vector<std::uint32_t>& uids);
  // Moves what the write-ahead log holds into the file, without waiting for
  // readers: a sync does it while the server works, so that none of its
  // commits stops for the automatic one. What the database holds stays the same.
  Result<void> checkpoint();

  // -- ranking, picking, removal
  Result<bool> set_priority(std::int64_t id, std::int64_t priority, std::string_view label, std::string_view reason,
                            std::string_view prioritized_by);
  Result<bool> set_selected(std::int64_t id, bool selected);
  Result<void> delete_message(std::int64_t id);
  Result<std::int64_t> forget_account(std::string_view account);

  // -- reply drafts. The steps that begin a status report whether they took
  // the row. The steps that leave "saving" or "sending" also match the
  // caller's claim time (`draft_requested` as the claim set it), so an actor
  // whose claim was taken over never overwrites the newer one; they report
  // whether the row moved.
  //
  // A send marks its claim unsettled just before its message goes to the
  // mail server (`mark_send_unsettled`); from then on the row is not taken
  // over when its claim grows old, by any process, until its outcome is
  // written: by the sender (sent, unsure, or put back) or by the person's
  // word: that it went out, or that it may go again
  // (`release_unsettled_send`, for a claim older than 900 s, which leaves
  // the row "unsure"). Every step that leaves "sending" settles it.
  Result<bool> request_draft(std::int64_t id, std::int64_t now);
  Result<bool> begin_saving_selected(std::int64_t id, std::int64_t now);
  Result<bool> begin_saving_draft(std::int64_t id, std::int64_t now);
  Result<bool> claim_draft_for_send(std::int64_t id, std::int64_t now);
  Result<bool> fill_draft_text(std::int64_t id, std::string_view text);
  Result<bool> edit_draft_text(std::int64_t id, std::string_view text, std::int64_t now);
  Result<bool> back_to_working(std::int64_t id, std::optional<std::int64_t> claimed_at);
  Result<bool> cancel_saving(std::int64_t id, std::optional<std::int64_t> claimed_at);
  Result<bool> store_draft(std::int64_t id, std::string_view text, std::optional<std::int64_t> claimed_at);
  Result<bool> mark_send_unsettled(std::int64_t id, std::int64_t claimed_at);
  Result<bool> mark_draft_unsure(std::int64_t id, std::optional<std::int64_t> claimed_at);
  Result<bool> release_sending_draft(std::int64_t id, std::string_view previous,
                                     std::optional<std::int64_t> claimed_at);
  Result<bool> mark_draft_sent(std::int64_t id, std::optional<std::int64_t> claimed_at);
  Result<bool> release_unsettled_send(std::int64_t id, std::int64_t now);
  Result<std::optional<std::string>> draft_text(std::int64_t id);
  Result<std::int64_t> drafts_in_progress();

  // -- chat access, errands, grants, send log, settings, summary
  Result<std::optional<bool>> chat_access(std::string_view thread, std::int64_t now);
  Result<void> record_chat_access(std::string_view thread, std::int64_t now, bool draft);
  Result<void> mark_read_in_chat(std::string_view thread, std::int64_t message_id);
  Result<bool> read_in_chat(std::string_view thread, std::int64_t message_id);
  Result<std::string> begin_errand(std::string_view kind, std::int64_t now);
  Result<std::optional<std::string>> errand_code(std::string_view kind, std::int64_t now, std::int64_t max_age);
  Result<void> end_errand(std::string_view kind);
  Result<void> hand_messages(const std::vector<std::int64_t>& ids, std::int64_t at);
  Result<bool> is_handed(std::int64_t message_id);
  Result<void> grant(std::string_view thread, std::string_view key, std::int64_t now, std::int64_t until);
  Result<bool> has_grant(std::string_view thread, std::string_view key, std::int64_t now);
  Result<void> log_sent(std::string_view thread, std::int64_t at, std::string_view digest);
  Result<void> log_sent_batch(std::string_view thread, std::int64_t at, unsigned count);
  Result<bool> sent_recently(std::string_view digest, std::int64_t since);
  Result<std::int64_t> sends_since(std::int64_t since);
  Result<std::int64_t> thread_sends_since(std::string_view thread, std::int64_t since);
  Result<std::int64_t> trash_count_since(std::string_view thread, std::int64_t since);
  // The send limits and the log row in one write transaction, so two
  // senders racing in two processes cannot both pass a limit; the row is
  // written before the message goes out. `release_send` takes it back when
  // the server surely did not take the message.
  Result<SendReservation> reserve_send(std::string_view thread, std::int64_t now, std::string_view digest,
                                       const SendLimits& limits = {});
  Result<void> release_send(std::int64_t log_id);
  Result<std::optional<std::string>> setting(std::string_view key);
  Result<void> set_setting(std::string_view key, std::string_view value);
  Result<std::optional<MailSummary>> summary();
  Result<void> save_summary(std::string_view headline, std::int64_t generated_ms);

  struct State;

 private:
  explicit MailStore(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zqv::mail
