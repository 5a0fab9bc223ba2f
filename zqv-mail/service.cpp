#include "zqv-mail/service.hpp"

#include "zqv-core/async/semaphore.hpp"
#include "zqv-core/base/clock.hpp"

#include <algorithm>
#include <chrono>

#include "zqv-core/base/log.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/rules.hpp"

namespace zqv::mail {

namespace {

constexpr std::int64_t kDraftErrandAge = 1800;
constexpr std::int64_t kWaitingWindow = 2592000;  // 30 days
constexpr std::int64_t kScanLimit = 10000;
constexpr std::string_view kInbox = "INBOX";

// An account's state as the cache keeps it.
struct KeptState {
  AccountState state = AccountState::ok;
  std::int64_t at_ms = 0;
};
json::Fields<KeptState> describe(json::Tag<KeptState>) {
  return json::Fields<KeptState>("KeptState").req("state", &KeptState::state).req("atMs", &KeptState::at_ms);
}

std::vector<std::string> lowered_addresses(const std::vector<Record>& accounts) {
  std::vector<std::string> out;
  out.reserve(accounts.size());
  for (const Record& r : accounts) out.push_back(text::to_lower(r.address));
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

SendError other(const Error& e) { return {SendError::Kind::other, e.message()}; }

Result<bool> write_outcome(MailStore& store, std::int64_t id, const MailService::UnrecordedSend& send) {
  using Outcome = MailService::UnrecordedSend::Outcome;
  switch (send.outcome) {
    case Outcome::sent: return store.mark_draft_sent(id, send.claimed_at);
    case Outcome::unsure: return store.mark_draft_unsure(id, send.claimed_at);
    case Outcome::not_sent: break;
  }
  return store.release_sending_draft(id, send.previous, send.claimed_at);
}

}  // namespace

MailService::MailService(std::filesystem::path mail_dir, std::shared_ptr<SecretStore> secrets, OAuthProviders providers)
    : mail_dir_(std::move(mail_dir)),
      secrets_(std::move(secrets)),
      providers_(std::move(providers)),
      sync_lock_(std::make_shared<async::Semaphore>(1)) {}

Result<MailStore> MailService::open_store() const { return MailStore::open_in(mail_dir_); }

// ---- accounts

std::vector<Record> MailService::accounts() const {
  std::lock_guard guard(accounts_lock_);
  return read_accounts_file(accounts_path(mail_dir_));
}

Result<void> MailService::edit_accounts(const std::function<void(std::vector<Record>&)>& change) {
  std::lock_guard guard(accounts_lock_);
  return edit_accounts_file(accounts_path(mail_dir_), change);
}

Result<void> MailService::add_account(const Record& record) {
  return edit_accounts([&](std::vector<Record>& list) { put_record(list, record); });
}

std::variant<AccountView, AccountError> MailService::add_password_account(const Record& record, std::string_view entry,
                                                                          std::string_view password) {
  return add_account_with_secret(record, entry, password, refresh_entry_name(record.id));
}

std::variant<AccountView, AccountError> MailService::add_account_with_secret(const Record& record,
                                                                             std::string_view entry,
                                                                             std::string_view secret,
                                                                             std::string_view stale_entry,
                                                                             std::string_view keep_failure) {
  auto before = secrets_->get(entry);
  if (!before) return AccountError::other("couldn't read the saved sign-in: " + before.error().message());
  if (auto kept = secrets_->set(entry, secret); !kept) {
    return AccountError::other(std::string(keep_failure) + kept.error().message());
  }
  if (auto saved = add_account(record); !saved) {
    const std::optional<std::string>& old = *before;
    (void)secrets_->set(entry, old ? std::optional<std::string_view>(*old) : std::nullopt);
    return AccountError::other("couldn't save the account: " + saved.error().message());
  }
  (void)secrets_->set(stale_entry, std::nullopt);
  forget_account_cache(record.id);
  set_account_state(record.id, AccountState::ok);
  return account_view(record);
}

Result<void> MailService::remove_account(std::string_view id) {
  ZQV_CHECK(secrets_->set(password_entry_name(id), std::nullopt));
  ZQV_CHECK(secrets_->set(refresh_entry_name(id), std::nullopt));
  ZQV_CHECK(edit_accounts([&](std::vector<Record>& list) { drop_record(list, id); }));
  {
    std::lock_guard guard(states_lock_);
    if (auto it = states_.find(id); it != states_.end()) states_.erase(it);
  }
  forget_account_cache(id);
  // The account is gone even when its cached mail can't be cleaned.
  if (auto store = open_store()) (void)store->forget_account(id);
  return ok();
}

AccountView MailService::account_view(const Record& record) const {
  AccountView view{record.id, record.address, record.provider, record.via, record.server, AccountState::ok, {}};
  if (auto known = known_state(record.id)) {
    view.state = known->first;
    view.updated_ms = known->second;
  }
  return view;
}

std::vector<AccountView> MailService::account_views() const {
  std::vector<AccountView> views;
  for (const Record& r : accounts()) views.push_back(account_view(r));
  return views;
}

void MailService::set_account_state(std::string_view id, AccountState state) {
  const std::pair<AccountState, std::int64_t> known{state, unix_time_ms()};
  {
    std::lock_guard guard(states_lock_);
    states_.insert_or_assign(std::string(id), known);
  }
  Result<void> written = [&]() -> Result<void> {
    ZQV_TRY(const std::string kept, json::write_compact(KeptState{known.first, known.second}));
    ZQV_TRY(MailStore store, open_store());
    return store.set_setting(account_state_setting(id), kept);
  }();
  if (!written) log::line("[mail] ", "couldn't keep an account's state: " + written.error().full_text());
}

std::optional<std::pair<AccountState, std::int64_t>> MailService::known_state(std::string_view id) const {
  {
    std::lock_guard guard(states_lock_);
    if (auto it = states_.find(id); it != states_.end()) return it->second;
  }
  // Not asked about since the start: the state the cache kept, if it reads.
  Result<KeptState> read = [&]() -> Result<KeptState> {
    ZQV_TRY(MailStore store, open_store());
    ZQV_TRY(std::optional<std::string> text, store.setting(account_state_setting(id)));
    if (!text) return fail("none kept");
    return json::read<KeptState>(*text);
  }();
  std::optional<std::pair<AccountState, std::int64_t>> kept;
  if (read) kept = std::pair{read->state, read->at_ms};
  std::lock_guard guard(states_lock_);
  // A state set meanwhile is newer than the one read.
  return states_.try_emplace(std::string(id), kept).first->second;
}

std::vector<std::string> MailService::account_addresses() const { return lowered_addresses(accounts()); }

void MailService::forget_account_cache(std::string_view id) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard guard(hook_lock_);
    hook = forget_hook_;
  }
  if (hook) hook(id);
}

void MailService::set_forget_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard guard(hook_lock_);
  forget_hook_ = std::move(hook);
}

// ---- store operations

Result<bool> MailService::setting_on(std::string_view key) const {
  ZQV_TRY(MailStore store, open_store());
  ZQV_TRY(auto value, store.setting(key));
  return value && *value == "1";
}

Result<void> MailService::set_setting_on(std::string_view key, bool on) const {
  ZQV_TRY(MailStore store, open_store());
  return store.set_setting(key, on ? "1" : "0");
}

Result<bool> MailService::agent_actions_enabled() const { return setting_on("agent_actions"); }
Result<bool> MailService::drafts_in_chats_enabled() const { return setting_on("drafts_in_chats"); }
Result<void> MailService::set_agent_actions(bool on) const { return set_setting_on("agent_actions", on); }
Result<void> MailService::set_drafts_in_chats(bool on) const { return set_setting_on("drafts_in_chats", on); }

Result<std::string> MailService::start_sorting() const {
  ZQV_TRY(MailStore store, open_store());
  return store.begin_errand("sort", now_seconds());
}

Result<std::int64_t> MailService::request_drafts(const std::vector<std::int64_t>& ids) const {
  ZQV_TRY(MailStore store, open_store());
  const std::int64_t now = now_seconds();
  std::int64_t changed = 0;
  for (std::int64_t id : ids) {
    ZQV_TRY(bool moved, store.request_draft(id, now));
    changed += moved ? 1 : 0;
  }
  if (changed > 0) ZQV_CHECK(store.begin_errand("draft", now));
  return changed;
}

Result<std::optional<std::string>> MailService::draft_errand_code() const {
  ZQV_TRY(MailStore store, open_store());
  return store.errand_code("draft", now_seconds(), kDraftErrandAge);
}

Result<bool> MailService::pick_message(std::int64_t id, bool picked) const {
  ZQV_TRY(MailStore store, open_store());
  return store.set_selected(id, picked);
}

Result<void> MailService::allow_scheduled_chat(std::string_view thread) const {
  ZQV_TRY(MailStore store, open_store());
  return store.record_chat_access(thread, now_seconds(), true);
}

Result<std::optional<MailSummary>> MailService::summary() const {
  ZQV_TRY(MailStore store, open_store());
  return store.summary();
}

Result<std::optional<Draft>> MailService::draft_of(std::int64_t id) const {
  ZQV_TRY(MailStore store, open_store());
  ZQV_TRY(auto text, store.draft_text(id));
  if (!text) return std::optional<Draft>();
  auto draft = parse_draft_text(*text);
  if (!draft) return std::optional<Draft>();
  return std::optional<Draft>(std::move(draft).value());
}

Result<std::vector<MailListItem>> MailService::inbox_items(unsigned limit) const {
  ZQV_TRY(MailStore store, open_store());
  settle_unrecorded_sends(store);
  std::vector<std::string> ids;
  for (const Record& r : accounts()) ids.push_back(r.id);
  ZQV_TRY(auto rows, store.recent_in_folder(kInbox, 2 * std::int64_t{std::max(limit, 1u)}));
  const std::int64_t now = now_seconds();
  const std::vector<std::string> own = account_addresses();
  std::vector<MailListItem> items;
  for (const MessageRow& row : rows) {
    if (items.size() >= limit) break;
    if (!contains(ids, row.account)) continue;  // left from a removed account
    MailListItem item = MailListItem::from_row(row, now);
    item.from_me = contains(own, text::to_lower(row.from_addr));
    items.push_back(std::move(item));
  }
  return items;
}

Result<std::int64_t> MailService::waiting_for_agent() const {
  const std::vector<Record> accounts_now = accounts();
  const std::vector<std::string> own = lowered_addresses(accounts_now);
  ZQV_TRY(MailStore store, open_store());
  const std::int64_t now = now_seconds();
  ZQV_TRY(auto rows, store.unsorted_since(kInbox, now - kWaitingWindow, kScanLimit));
  std::int64_t count = 0;
  for (const MessageRow& row : rows) {
    // Rows left from a removed account are not the agent's to sort, as in the list.
    if (std::none_of(accounts_now.begin(), accounts_now.end(), [&](const Record& r) { return r.id == row.account; })) {
      continue;
    }
    if (!contains(own, text::to_lower(row.from_addr))) ++count;
  }
  return count;
}

void MailService::rank_by_rules(MailStore& store) const {
  RuleContext context;
  context.own_addresses = account_addresses();
  context.wrote = [&](std::string_view message_id) {
    auto found = store.message_by_message_id(message_id);
    return found && found->has_value() && contains(context.own_addresses, text::to_lower((*found)->from_addr));
  };
  auto rows = store.unprioritized(kScanLimit);
  if (!rows) return;
  for (const MessageRow& row : *rows) {
    RuleVerdict verdict = rule_priority(row, context);
    (void)store.set_priority(row.id, verdict.score, verdict.label, rule_reason_text(verdict.reasons), "rules");
  }
}

void MailService::note_unrecorded_send(std::int64_t id, UnrecordedSend send) const {
  std::lock_guard guard(unrecorded_lock_);
  unrecorded_sends_.insert_or_assign(id, std::move(send));
}

void MailService::settle_unrecorded_sends(MailStore& store) const {
  std::lock_guard guard(unrecorded_lock_);
  for (auto it = unrecorded_sends_.begin(); it != unrecorded_sends_.end();) {
    const auto& [id, send] = *it;
    auto written = write_outcome(store, id, send);
    // Written, or the row is no longer this send's to write.
    it = written ? unrecorded_sends_.erase(it) : std::next(it);
  }
}

SendResult<SendableDraft> MailService::sendable_draft(MailStore& store, std::int64_t id, std::int64_t now) const {
  settle_unrecorded_sends(store);
  {
    std::lock_guard guard(unrecorded_lock_);
    if (unrecorded_sends_.count(id) > 0) return SendError{SendError::Kind::not_saved, {}};
  }
  auto found = store.message(id);
  if (!found) return other(found.error());
  if (!found->has_value()) return SendError{SendError::Kind::gone, {}};
  MessageRow row = std::move(**found);
  std::optional<Record> account;
  for (Record& r : accounts()) {
    if (r.id == row.account) account = std::move(r);
  }
  if (!account) return SendError{SendError::Kind::gone, {}};

  const std::string status = row.draft_status.value_or("");
  std::string previous;
  if (status == draft_status::drafted || status == draft_status::unsure) {
    previous = status;
  } else if (status == draft_status::sending &&
             (!row.draft_requested || now - *row.draft_requested > STALE_SENDING_SECONDS)) {
    previous = draft_status::unsure;
  } else {
    return SendError{SendError::Kind::not_saved, {}};
  }

  auto text = store.draft_text(id);
  if (!text) return other(text.error());
  if (!text->has_value()) return SendError{SendError::Kind::no_text, {}};
  auto draft = parse_draft_text(**text);
  if (!draft) return SendError{SendError::Kind::no_text, {}};
  return SendableDraft{std::move(row), std::move(*account), std::move(draft).value(), std::move(previous)};
}

SendResult<std::monostate> MailService::mark_sent(std::int64_t id) const {
  auto store = open_store();
  if (!store) return other(store.error());
  settle_unrecorded_sends(*store);
  auto found = store->message(id);
  if (!found) return other(found.error());
  if (!found->has_value()) return SendError{SendError::Kind::gone, {}};
  const MessageRow& row = **found;
  // A send whose claim went stale (its process stopped mid-send) may have
  // gone out just like an unsure one: the person's word settles both.
  const bool stale_sending = row.draft_status == draft_status::sending &&
                             (!row.draft_requested || now_seconds() - *row.draft_requested > STALE_SENDING_SECONDS);
  if (row.draft_status != draft_status::unsure && !stale_sending) return SendError{SendError::Kind::not_saved, {}};
  auto marked = store->mark_draft_sent(id, row.draft_requested);
  if (!marked) return other(marked.error());
  // Another actor moved the row between the read and the mark.
  if (!*marked) return SendError{SendError::Kind::not_saved, {}};
  return std::monostate{};
}

SendResult<std::monostate> MailService::release_unsettled_send(std::int64_t id) const {
  auto store = open_store();
  if (!store) return other(store.error());
  settle_unrecorded_sends(*store);
  {
    std::lock_guard guard(unrecorded_lock_);
    unrecorded_sends_.erase(id);
  }
  // Nothing to release (an "unsure" row, a send still under way, one now
  // recorded) is no failure: the send that follows decides.
  auto released = store->release_unsettled_send(id, now_seconds());
  if (!released) return other(released.error());
  return std::monostate{};
}

bool MailService::server_draft_missing(std::int64_t id) const {
  std::lock_guard guard(missing_drafts_lock_);
  return missing_server_drafts_.count(id) > 0;
}

void MailService::note_server_draft_missing(std::int64_t id) {
  std::lock_guard guard(missing_drafts_lock_);
  missing_server_drafts_.insert(id);
}

}  // namespace zqv::mail
