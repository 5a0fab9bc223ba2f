// Reply-draft steps: each is one guarded UPDATE whose changed-row count tells
// the caller whether the step was its to take.
#include "zqv-mail/detail/store_state.hpp"

namespace zqv::mail {

using detail::locked;

namespace {

// The changed-row count covers everything the WHERE clause tests, so false can mean a missing id,
// a status the step does not accept or a claim that has passed to another actor. SQLite counts
// matched rows even when the new values equal the old ones, so repeating a request on a 'working'
// row still gives true.
Result<bool> moved(MailStore::State& state, std::string_view text, std::initializer_list<sql::Param> params) {
  return locked(state, [&](sqlite3* db) -> Result<bool> {
    ZQV_TRY(std::int64_t n, sql::execute(db, text, params));
    return n > 0;
  });
}

}  // namespace

// A missing claim time counts as 0, so a 'saving' row without one is stale at once. With now =
// 1000 the bound is 1000 - 120 = 880: a claim from 879 is taken over, one from 880 is not. A row
// already 'working' is accepted again and gets the new time.
Result<bool> MailStore::request_draft(std::int64_t id, std::int64_t now) {
  return moved(*state_,
               "UPDATE message SET selected = 1, draft_status = 'working', draft_requested = ?2 WHERE id = ?1 AND "
               "(draft_status IS NULL OR draft_status = 'working' OR (draft_status = 'saving' AND "
               "COALESCE(draft_requested, 0) < ?2 - ?3))",
               {id, now, STALE_SAVING_SECONDS});
}

// Of two racing callers the second finds 'saving' and gets false. The `now` written here is the
// claim time the winner must pass to `store_draft`, `back_to_working` or `cancel_saving`.
Result<bool> MailStore::begin_saving_selected(std::int64_t id, std::int64_t now) {
  return moved(*state_,
               "UPDATE message SET draft_status = 'saving', draft_requested = ?2 WHERE id = ?1 AND selected = 1 AND "
               "draft_status = 'working'",
               {id, now});
}

// Unlike `begin_saving_selected`, this needs no selection and no earlier request. Taking over a
// stale claim writes a new `draft_requested`, which is what makes the former holder's later steps
// miss the row.
Result<bool> MailStore::begin_saving_draft(std::int64_t id, std::int64_t now) {
  return moved(*state_,
               "UPDATE message SET draft_status = 'saving', draft_requested = ?2 WHERE id = ?1 AND (draft_status IS "
               "NULL OR draft_status = 'working' OR (draft_status = 'saving' AND COALESCE(draft_requested, 0) < ?2 - "
               "?3))",
               {id, now, STALE_SAVING_SECONDS});
}

// The row does not record whether it was 'drafted' or 'unsure' before, so the caller has to
// remember that for `release_sending_draft`. With now = 10000, a settled claim from 9099 may be
// taken over, one from 9100 not yet.
Result<bool> MailStore::claim_draft_for_send(std::int64_t id, std::int64_t now) {
  return moved(
      *state_,
      "UPDATE message SET draft_status = 'sending', draft_requested = ?2, send_unsettled = 0 WHERE id = ?1 AND "
      "(draft_status IN ('drafted', 'unsure') OR (draft_status = 'sending' AND send_unsettled = 0 AND "
      "COALESCE(draft_requested, 0) < ?2 - ?3))",
      {id, now, STALE_SENDING_SECONDS});
}

// Only a NULL text is filled; an empty string already counts as text and stays.
Result<bool> MailStore::fill_draft_text(std::int64_t id, std::string_view text) {
  return moved(*state_,
               "UPDATE message SET draft_text = ?2 WHERE id = ?1 AND draft_text IS NULL AND draft_status = 'drafted'",
               {id, text});
}

// The accepted states mirror `claim_draft_for_send`, so text cannot change under a send that is
// recent or unsettled. The status itself is left alone.
Result<bool> MailStore::edit_draft_text(std::int64_t id, std::string_view text, std::int64_t now) {
  return moved(*state_,
               "UPDATE message SET draft_text = ?2 WHERE id = ?1 AND (draft_status IN ('drafted', 'unsure') OR "
               "(draft_status = 'sending' AND send_unsettled = 0 AND COALESCE(draft_requested, 0) < ?3 - ?4))",
               {id, text, now, STALE_SENDING_SECONDS});
}

// The steps below leave a status that their caller entered; `draft_requested
// IS ?` (true for two NULLs) holds them to the caller's own claim.

Result<bool> MailStore::back_to_working(std::int64_t id, std::optional<std::int64_t> claimed_at) {
  // Selection and `draft_requested` stay, so a row still selected can be claimed again by
  // `begin_saving_selected`.
  return moved(*state_,
               "UPDATE message SET draft_status = 'working' WHERE id = ? AND draft_status = 'saving' AND "
               "draft_requested IS ?",
               {id, sql::opt(claimed_at)});
}

// With the status back to NULL, `begin_saving_selected` passes the row by even if it is still
// selected; `request_draft` or `begin_saving_draft` can take it.
Result<bool> MailStore::cancel_saving(std::int64_t id, std::optional<std::int64_t> claimed_at) {
  return moved(*state_,
               "UPDATE message SET draft_status = NULL WHERE id = ? AND draft_status = 'saving' AND draft_requested "
               "IS ?",
               {id, sql::opt(claimed_at)});
}

// Text, status and selection change in one statement, so no reader sees the new status without its
// text. The plain `?` marks bind in order of appearance, hence text before id.
Result<bool> MailStore::store_draft(std::int64_t id, std::string_view text, std::optional<std::int64_t> claimed_at) {
  return moved(*state_,
               "UPDATE message SET draft_status = 'drafted', selected = 0, draft_text = ? WHERE id = ? AND "
               "draft_requested IS ?",
               {text, id, sql::opt(claimed_at)});
}

// False means the claim no longer stands, which the sender has to learn before handing the message
// over.
Result<bool> MailStore::mark_send_unsettled(std::int64_t id, std::int64_t claimed_at) {
  return moved(*state_,
               "UPDATE message SET send_unsettled = 1 WHERE id = ? AND draft_status = 'sending' AND draft_requested "
               "IS ?",
               {id, claimed_at});
}

// `draft_requested` is kept, so `mark_draft_sent` can still match this claim later, while a new
// send may claim the row without waiting for it to age.
Result<bool> MailStore::mark_draft_unsure(std::int64_t id, std::optional<std::int64_t> claimed_at) {
  return moved(
      *state_,
      "UPDATE message SET draft_status = 'unsure', send_unsettled = 0 WHERE id = ? AND draft_status = 'sending' "
      "AND draft_requested IS ?",
      {id, sql::opt(claimed_at)});
}

Result<bool> MailStore::release_sending_draft(std::int64_t id, std::string_view previous,
                                              std::optional<std::int64_t> claimed_at) {
  // Any `previous` other than "unsure" becomes 'drafted', so the caller's string never reaches the
  // column itself.
  const std::string_view back = previous == draft_status::unsure ? draft_status::unsure : draft_status::drafted;
  return moved(
      *state_,
      "UPDATE message SET draft_status = ?2, send_unsettled = 0 WHERE id = ?1 AND draft_status = 'sending' AND "
      "draft_requested IS ?3",
      {id, back, sql::opt(claimed_at)});
}

// 'unsure' is accepted too, for a send whose success becomes known only later.
Result<bool> MailStore::mark_draft_sent(std::int64_t id, std::optional<std::int64_t> claimed_at) {
  return moved(*state_,
               "UPDATE message SET draft_status = 'sent', send_unsettled = 0 WHERE id = ? AND draft_status IN "
               "('sending', 'unsure') AND draft_requested IS ?",
               {id, sql::opt(claimed_at)});
}

// This requires `send_unsettled = 1` where the takeover in `claim_draft_for_send` requires 0, so
// the two never compete for one old row.
Result<bool> MailStore::release_unsettled_send(std::int64_t id, std::int64_t now) {
  return moved(*state_,
               "UPDATE message SET draft_status = 'unsure', send_unsettled = 0 WHERE id = ?1 AND draft_status = "
               "'sending' AND send_unsettled = 1 AND COALESCE(draft_requested, 0) < ?2 - ?3",
               {id, now, STALE_SENDING_SECONDS});
}

Result<std::optional<std::string>> MailStore::draft_text(std::int64_t id) {
  return locked(*state_, [&](sqlite3* db) -> Result<std::optional<std::string>> {
    ZQV_TRY(auto found,
            sql::query_one<std::optional<std::string>>(db, "SELECT draft_text FROM message WHERE id = ?", {id},
                                                       [](const sql::Stmt& s) { return s.opt_text(0); }));
    // The outer optional is empty when no row has this id, the inner one when the column is NULL;
    // callers see both as no text.
    if (!found) return std::optional<std::string>();
    return std::move(*found);
  });
}

// Rows in 'sending' are not counted.
Result<std::int64_t> MailStore::drafts_in_progress() {
  return locked(*state_, [&](sqlite3* db) -> Result<std::int64_t> {
    ZQV_TRY(auto count,
            sql::query_one<std::int64_t>(db, "SELECT COUNT(*) FROM message WHERE draft_status IN ('working', 'saving')",
                                         {}, [](const sql::Stmt& s) { return s.i64(0); }));
    return count.value_or(0);
  });
}

}  // namespace zqv::mail
