#pragma once
// The mail service handle: one per process that uses mail (the desktop app
// and the "--mail" role). It knows the mail folder, the credential store and
// the account states, and guards "accounts.json". It holds no MailStore:
// each operation that needs the cache opens its own. Every operation blocks
// (files, SQLite, the credential store): callers on the service thread run
// them through run_blocking.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-mail/accounts.hpp"
#include "zqv-mail/draft.hpp"
#include "zqv-mail/errors.hpp"
#include "zqv-mail/list_item.hpp"
#include "zqv-mail/oauth_providers.hpp"
#include "zqv-mail/secret_store.hpp"
#include "zqv-mail/store.hpp"

namespace zqv::async {
class Semaphore;
}

namespace zqv::mail {

// One account as the Mail page lists it.
struct AccountView {
  std::string id;
  std::string address;
  Provider provider = Provider::other;
  Via via = Via::password;
  Server server;
  AccountState state = AccountState::ok;
  std::optional<std::int64_t> updated_ms;
};
inline json::Fields<AccountView> describe(json::Tag<AccountView>) {
  return json::Fields<AccountView>("AccountView")
      .req("id", &AccountView::id)
      .req("address", &AccountView::address)
      .req("provider", &AccountView::provider)
      .req("via", &AccountView::via)
      .req("server", &AccountView::server)
      .req("state", &AccountView::state)
      .opt("updatedMs", &AccountView::updated_ms);
}

// What a saved reply needs to be sent. `previous` is the status the row had
// before the sender's claim; a stale "sending" may have gone out and counts
// as "unsure".
struct SendableDraft {
  MessageRow message;
  Record account;
  Draft draft;
  std::string previous;
};

template <class T>
using SendResult = std::variant<T, SendError>;

class MailService {
 public:
  MailService(std::filesystem::path mail_dir, std::shared_ptr<SecretStore> secrets, OAuthProviders providers = {});

  const std::filesystem::path& mail_dir() const { return mail_dir_; }
  SecretStore& secrets() { return *secrets_; }
  std::shared_ptr<SecretStore> shared_secrets() const { return secrets_; }
  const OAuthProviders& providers() const { return providers_; }
  bool can_sign_in(Provider provider) const { return providers_.find(provider) != nullptr; }
  Result<MailStore> open_store() const;

  // -- accounts
  std::vector<Record> accounts() const;
  std::vector<Record> read_accounts() const { return accounts(); }
  Result<void> add_account(const Record& record);
  std::variant<AccountView, AccountError> add_password_account(const Record& record, std::string_view entry,
                                                               std::string_view password);
  // Keeps `secret` in the credential entry `entry`, then records the
  // account; a failed save puts the entry back as it was. On success the
  // account's other secret, `stale_entry`, is removed.
  std::variant<AccountView, AccountError> add_account_with_secret(const Record& record, std::string_view entry,
                                                                  std::string_view secret, std::string_view stale_entry,
                                                                  std::string_view keep_failure = kKeepFailure);
  static constexpr std::string_view kKeepFailure = "couldn't keep the sign-in: ";
  Result<void> remove_account(std::string_view id);
  AccountView account_view(const Record& record) const;
  std::vector<AccountView> account_views() const;
  // The account's state as of now, in memory and in the mail cache, where a
  // restart finds it again (blocking: it writes the cache).
  void set_account_state(std::string_view id, AccountState state);
  std::vector<std::string> account_addresses() const;
  // Drops what the calendars keep for an account, through the hook the
  // calendars set.
  void forget_account_cache(std::string_view id);
  void set_forget_hook(std::function<void(std::string_view)> hook);
  // Held by each account step of the page's sync: one account at a time.
  async::Semaphore& sync_lock() { return *sync_lock_; }

  // -- store operations of the Mail page, the mail tools and the scheduler
  Result<bool> agent_actions_enabled() const;
  Result<bool> drafts_in_chats_enabled() const;
  Result<void> set_agent_actions(bool on) const;
  Result<void> set_drafts_in_chats(bool on) const;
  Result<std::string> start_sorting() const;
  Result<std::int64_t> request_drafts(const std::vector<std::int64_t>& ids) const;
  Result<std::optional<std::string>> draft_errand_code() const;
  Result<bool> pick_message(std::int64_t id, bool picked) const;
  Result<void> allow_scheduled_chat(std::string_view thread) const;
  Result<std::optional<MailSummary>> summary() const;
  Result<std::optional<Draft>> draft_of(std::int64_t id) const;
  Result<std::vector<MailListItem>> inbox_items(unsigned limit) const;
  Result<std::int64_t> waiting_for_agent() const;
  void rank_by_rules(MailStore& store) const;
  SendResult<SendableDraft> sendable_draft(MailStore& store, std::int64_t id, std::int64_t now) const;
  SendResult<std::monostate> mark_sent(std::int64_t id) const;
  // The person's word that a reply whose send outcome was never written may
  // go again (they were told it may arrive twice): what this process still
  // knows of that send is written first, then forgotten, and an unsettled
  // claim older than 900 s leaves the row "unsure", which a send takes.
  SendResult<std::monostate> release_unsettled_send(std::int64_t id) const;

  // A send whose outcome could not be written to the store: it went out,
  // perhaps went out, or surely did not (the claim is to be put back to
  // `previous`). The row's unsettled mark keeps every process from taking
  // it; this process also keeps the outcome, and the next send check, "mark
  // sent" or inbox listing that finds the store writable again writes it.
  struct UnrecordedSend {
    enum class Outcome { sent, unsure, not_sent };
    std::int64_t claimed_at = 0;
    Outcome outcome = Outcome::unsure;
    std::string previous;
  };
  void note_unrecorded_send(std::int64_t id, UnrecordedSend send) const;
  void settle_unrecorded_sends(MailStore& store) const;

  // Messages whose saved reply was looked for in the server's drafts folder
  // and not found: not asked for again while the service lives.
  bool server_draft_missing(std::int64_t id) const;
  void note_server_draft_missing(std::int64_t id);

 private:
  Result<bool> setting_on(std::string_view key) const;
  Result<void> set_setting_on(std::string_view key, bool on) const;
  Result<void> edit_accounts(const std::function<void(std::vector<Record>&)>& change);

  std::filesystem::path mail_dir_;
  std::shared_ptr<SecretStore> secrets_;
  OAuthProviders providers_;
  mutable std::mutex accounts_lock_;
  mutable std::mutex states_lock_;
  mutable std::mutex hook_lock_;
  mutable std::mutex unrecorded_lock_;
  mutable std::map<std::int64_t, UnrecordedSend> unrecorded_sends_;
  mutable std::mutex missing_drafts_lock_;
  std::set<std::int64_t> missing_server_drafts_;
  std::function<void(std::string_view)> forget_hook_;
  std::shared_ptr<async::Semaphore> sync_lock_;
  // The last state set and its time (milliseconds), by account id; none
  // for an account whose state the cache did not keep either. An account
  // not yet asked about is read from the cache once.
  std::optional<std::pair<AccountState, std::int64_t>> known_state(std::string_view id) const;
  mutable std::map<std::string, std::optional<std::pair<AccountState, std::int64_t>>, std::less<>> states_;
};

}  // namespace zqv::mail
