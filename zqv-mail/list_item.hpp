#pragma once
// A cached message as the Mail page lists it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/json/record.hpp"
#include "zqv-mail/store.hpp"

namespace zqv::mail {

// How the message was ranked, as the list draws it.
enum class Label { urgent, action, fyi, ignore };
inline json::Names<Label> describe(json::Tag<Label>) { return {"urgent", "action", "fyi", "ignore"}; }

// Where the message's reply draft stands, as the list shows it.
enum class ListedDraft { working, drafted, sending, unsure, sent };
inline json::Names<ListedDraft> describe(json::Tag<ListedDraft>) {
  return {"working", "drafted", "sending", "unsure", "sent"};
}

struct MailListItem {
  std::int64_t id = 0;
  std::string account_id;
  std::string from_name;
  std::string from_addr;
  bool from_me = false;
  std::string subject;
  std::string snippet;
  std::int64_t date_ms = 0;
  bool unread = false;
  bool flagged = false;
  bool has_attachments = false;
  bool has_invite = false;
  std::optional<std::int64_t> invite_start_ms;
  bool invite_all_day = false;
  std::optional<std::int64_t> priority;
  std::optional<Label> label;  // none too for a stored label the list doesn't know
  std::optional<std::string> reason;
  // The reason in the codes the page words it with, when the rules wrote it.
  std::optional<std::vector<std::string>> reason_codes;
  std::optional<std::string> by;
  bool header_only = false;  // synced by its header alone: the snippet says so
  bool picked = false;
  std::optional<ListedDraft> draft;

  // `now` in seconds. A drafting job silent too long shows as none; a send
  // that stopped midway may have gone out, so it shows as "unsure". A stored
  // label or draft state the list doesn't know shows as none.
  static MailListItem from_row(const MessageRow& row, std::int64_t now);
};
inline json::Fields<MailListItem> describe(json::Tag<MailListItem>) {
  using M = MailListItem;
  return json::Fields<M>("MailListItem")
      .req("id", &M::id)
      .req("accountId", &M::account_id)
      .req("fromName", &M::from_name)
      .req("fromAddr", &M::from_addr)
      .req("fromMe", &M::from_me)
      .req("subject", &M::subject)
      .req("snippet", &M::snippet)
      .req("dateMs", &M::date_ms)
      .req("unread", &M::unread)
      .req("flagged", &M::flagged)
      .req("hasAttachments", &M::has_attachments)
      .req("hasInvite", &M::has_invite)
      .opt("inviteStartMs", &M::invite_start_ms)
      .req("inviteAllDay", &M::invite_all_day)
      .opt("priority", &M::priority)
      .opt("label", &M::label)
      .opt("reason", &M::reason)
      .opt("reasonCodes", &M::reason_codes)
      .opt("by", &M::by)
      .req("headerOnly", &M::header_only)
      .req("picked", &M::picked)
      .opt("draft", &M::draft);
}

}  // namespace zqv::mail
