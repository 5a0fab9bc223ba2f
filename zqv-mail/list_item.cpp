/*
 * Turns a cached message row into the item the list shows, judging a reply draft by its age
 * against the caller's clock. from_row copies the columns, scales seconds to milliseconds and
 * reads the unread and flagged marks from the flag string. Stored labels and settled draft states
 * become enum values through choice_named, which gives none for an unknown name. No state is kept
 * between calls.
 */
#include "zqv-mail/list_item.hpp"

#include "zqv-mail/rules.hpp"

namespace zqv::mail {

namespace {

constexpr std::int64_t kSilentWorking = 600;

// The choice `text` names, or none.
template <class Choice>
std::optional<Choice> choice_named(const std::string& text) {
  Result<Choice> read = json::from_value<Choice>(json::Value(text));
  return read ? std::optional<Choice>(*read) : std::nullopt;
}

// A row without a request time counts as too old. The limit itself still passes: a working draft
// requested at 1000 shows at 1600 and is gone at 1601.
std::optional<ListedDraft> shown_draft(const MessageRow& row, std::int64_t now) {
  if (!row.draft_status) return std::nullopt;
  const std::string& status = *row.draft_status;
  auto older_than = [&](std::int64_t limit) { return !row.draft_requested || now - *row.draft_requested > limit; };
  if (status == draft_status::saving) {
    if (older_than(STALE_SAVING_SECONDS)) return std::nullopt;
    return ListedDraft::working;
  }
  if (status == draft_status::working) {
    if (older_than(kSilentWorking)) return std::nullopt;
    return ListedDraft::working;
  }
  if (status == draft_status::sending)
    return older_than(STALE_SENDING_SECONDS) ? ListedDraft::unsure : ListedDraft::sending;
  return choice_named<ListedDraft>(status);
}

}  // namespace

MailListItem MailListItem::from_row(const MessageRow& row, std::int64_t now) {
  MailListItem item;
  item.id = row.id;
  item.account_id = row.account;
  item.from_name = row.from_name;
  item.from_addr = row.from_addr;
  item.subject = row.subject;
  item.snippet = row.snippet;
  item.date_ms = row.date * 1000;
  item.unread = row.flags.find("\\Seen") == std::string::npos;
  item.flagged = row.flags.find("\\Flagged") != std::string::npos;
  item.has_attachments = row.has_attachments;
  item.has_invite = row.has_calendar;
  if (row.invite_start) item.invite_start_ms = *row.invite_start * 1000;
  item.invite_all_day = row.invite_all_day;
  item.priority = row.priority;
  if (row.label) item.label = choice_named<Label>(*row.label);
  item.reason = row.reason;
  // Any ranker other than "agent" reads as "rules", and the reason codes below depend on that.
  if (row.prioritized_by) item.by = *row.prioritized_by == "agent" ? "agent" : "rules";
  if (item.by == "rules" && row.reason) item.reason_codes = rule_reason_codes(*row.reason);
  item.header_only = row.snippet == kLargeMessageSnippet;
  item.picked = row.selected;
  item.draft = shown_draft(row, now);
  return item;
}

}  // namespace zqv::mail
