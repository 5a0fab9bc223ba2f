#include "zqv-mail/page/mail_call.hpp"

#include <algorithm>
#include <array>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/async/semaphore.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/json/scalars.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/calendar_service/methods.hpp"
#include "zqv-mail/digest.hpp"
#include "zqv-mail/imap/folders.hpp"
#include "zqv-mail/imap/sync.hpp"
#include "zqv-mail/oauth/tokens.hpp"
#include "zqv-mail/page/detail/drafts.hpp"
#include "zqv-mail/render.hpp"
#include "zqv-mail/servers.hpp"

namespace zqv::mail {
namespace {

constexpr std::array<std::string_view, 21> kMethods{
    "sync",        "read",        "send",        "pick",         "check",        "draft",        "events",
    "remove",      "accounts",    "messages",    "settings",     "markSent",     "editDraft",    "calendars",
    "addPassword", "beginSignIn", "setSettings", "finishSignIn", "cancelSignIn", "startSorting", "requestDrafts"};

const json::Value* key(const json::Value& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(std::string(name));
  return it == params.end() ? nullptr : &*it;
}

std::optional<std::int64_t> integer(const json::Value& params, std::string_view name) {
  const json::Value* v = key(params, name);
  return v ? json::json_as_i64(*v) : std::nullopt;
}

std::optional<bool> boolean(const json::Value& params, std::string_view name) {
  const json::Value* v = key(params, name);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Runs blocking store work on the pool; its failure is "internal".
template <class F>
async::Task<MailReply> on_pool(MailCallContext& c, F work) {
  try {
    Result<json::Value> done = co_await async::run_blocking(c.pool, std::move(work));
    if (!done) co_return internal_problem(done.error());
    co_return std::move(*done);
  } catch (const std::exception& e) {
    co_return Problem("internal").with_detail(e.what());
  }
}

async::Task<MailReply> calendars_method(MailCallContext& c, const json::Value& params) {
  if (boolean(params, "retry") == true) c.calendars.clear();
  auto accounts = calendar_accounts(c.mail.accounts());
  CalendarsReply reply = co_await list_all_calendars(c.calendars, std::move(accounts));
  co_return as_value(reply);
}

async::Task<MailReply> events_method(MailCallContext& c, const json::Value& params) {
  const auto from = integer(params, "fromMs");
  if (!from) co_return Problem::bad_request("'fromMs' is missing");
  const auto to = integer(params, "toMs");
  if (!to) co_return Problem::bad_request("'toMs' is missing");
  if (boolean(params, "retry") == true) c.calendars.clear();
  if (!events_range_ok(*from, *to))
    co_return Problem::bad_request("that is not a range of days a calendar can be read for");
  auto accounts = calendar_accounts(c.mail.accounts());
  EventsReply reply = co_await read_all_events(c.calendars, std::move(accounts), *from, *to);
  co_return as_value(reply);
}

std::optional<Provider> provider_named(const json::Value& params) {
  const json::Value* v = key(params, "provider");
  if (!v) return std::nullopt;
  auto provider = json::from_value<Provider>(*v);
  return provider ? std::optional<Provider>(*provider) : std::nullopt;
}

async::Task<MailReply> sign_in_method(MailCallContext& c, const std::string& method, const json::Value& params) {
  if (!c.sign_ins) co_return Problem("internal").with_detail("signing in isn't available in this process");
  if (method == "cancelSignIn") {
    c.sign_ins->cancel();
    co_return json::Value::object();
  }
  if (method == "beginSignIn") {
    const auto provider = provider_named(params);
    if (!provider) co_return Problem::bad_request("'provider' is missing");
    auto begun = co_await c.sign_ins->begin(*provider);
    if (auto* error = std::get_if<AccountError>(&begun)) co_return mail_add_problem(*error);
    json::Value v = json::Value::object();
    v["url"] = std::move(std::get<std::string>(begun));
    co_return v;
  }
  auto finished = co_await c.sign_ins->finish();
  if (auto* error = std::get_if<AccountError>(&finished)) co_return mail_add_problem(*error);
  json::Value v = json::Value::object();
  v["account"] = as_value(std::get<AccountView>(finished));
  co_return v;
}

constexpr auto kFolderSyncLimit = std::chrono::seconds(300);
constexpr auto kLogoutLimit = std::chrono::seconds(10);

bool has_account(const MailService& mail, const std::string& id) {
  const auto accounts = mail.accounts();
  return std::any_of(accounts.begin(), accounts.end(), [&](const Record& r) { return r.id == id; });
}

json::Value state_value(std::optional<AccountState> state) {
  if (!state) return json::Value();
  return as_value(*state);
}

// Sets an account's state on the pool: the cache keeps it for the next start.
// (A view, not a string: GCC 12 would destroy a string argument made in the
// co_await expression twice.)
async::Task<void> record_state(MailCallContext& c, std::string_view id, AccountState state) {
  auto set = [&mail = c.mail, id = std::string(id), state] { mail.set_account_state(id, state); };
  co_await async::run_blocking(c.pool, std::move(set));
}

// One account's step of the page's sync, under the service's sync lock.
async::Task<json::Value> sync_account(MailCallContext& c, const CredentialContext& credentials, const Record& account) {
  std::uint64_t added = 0, removed = 0, flags_changed = 0;
  std::optional<AccountState> state;
  auto result = [&] {
    json::Value r = json::Value::object();
    r["accountId"] = account.id;
    r["new"] = added;
    r["removed"] = removed;
    r["flagsChanged"] = flags_changed;
    r["state"] = state_value(state);
    return r;
  };
  async::Permit held = co_await c.mail.sync_lock().acquire();
  if (!has_account(c.mail, account.id)) co_return result();
  auto store = c.mail.open_store();
  auto opened = co_await open_account_session(credentials, account);
  if (auto* failed = std::get_if<AccountState>(&opened)) {
    state = *failed;
    co_await record_state(c, account.id, *state);
    co_return result();
  }
  if (!store) {
    state = AccountState::error;
    co_return result();
  }
  auto& session = std::get<imap::ImapSession>(opened);
  auto synced = co_await async::with_timeout(imap::sync_folder(account.id, "INBOX", session, *store), kFolderSyncLimit);
  co_await imap::logout(session, kLogoutLimit);
  if (!has_account(c.mail, account.id)) {
    (void)store->forget_account(account.id);
    co_return result();
  }
  if (!synced || std::holds_alternative<std::string>(*synced)) {
    state = AccountState::error;
    co_await record_state(c, account.id, *state);
    co_return result();
  }
  const imap::SyncCounts& counts = std::get<imap::SyncCounts>(*synced);
  added = counts.added;
  removed = counts.removed;
  flags_changed = counts.flags_changed;
  c.mail.rank_by_rules(*store);
  co_await record_state(c, account.id, AccountState::ok);
  co_return result();
}

async::Task<MailReply> sync_method(MailCallContext& c) {
  const CredentialContext credentials{c.mail, c.http, c.pool};
  json::Value results = json::Value::array();
  for (const Record& account : c.mail.accounts()) results.push_back(co_await sync_account(c, credentials, account));
  json::Value v = json::Value::object();
  v["results"] = std::move(results);
  co_return v;
}

async::Task<MailReply> check_method(MailCallContext& c) {
  const CredentialContext credentials{c.mail, c.http, c.pool};
  json::Value views = json::Value::array();
  for (const Record& account : c.mail.accounts()) {
    AccountState state = AccountState::ok;
    auto login = co_await account_credentials(credentials, account);
    if (auto* failed = std::get_if<AccountState>(&login)) {
      state = *failed;
    } else if (auto refused = co_await imap::check_imap_login(std::get<net::ServerLogin>(login))) {
      state = refused->kind == MailServerError::Kind::sign_in ? AccountState::needs_sign_in : AccountState::error;
    }
    co_await record_state(c, account.id, state);
    views.push_back(as_value(c.mail.account_view(account)));
  }
  json::Value v = json::Value::object();
  v["accounts"] = std::move(views);
  co_return v;
}

constexpr auto kOpenMessageLimit = std::chrono::seconds(30);
constexpr std::size_t kMaxViewTextChars = 200000;

unsigned list_limit(const json::Value& params) {
  const json::Value* v = key(params, "limit");
  if (!v || !v->is_number_integer()) return 300;
  const auto n = json::json_as_i64(*v);
  if (!n || *n < 0) return 300;
  return static_cast<unsigned>(std::clamp<std::int64_t>(*n, 1, 2000));
}

async::Task<MailReply> messages_method(MailCallContext& c, const json::Value& params) {
  auto work = [&mail = c.mail, limit = list_limit(params)]() -> Result<json::Value> {
    ZQV_TRY(auto items, mail.inbox_items(limit));
    ZQV_TRY(auto summary, mail.summary());
    ZQV_TRY(auto waiting, mail.waiting_for_agent());
    json::Value v = json::Value::object();
    v["messages"] = json::Value::array();
    for (const MailListItem& item : items) v["messages"].push_back(as_value(item));
    v["summary"] = json::Value();
    if (summary) v["summary"] = {{"generatedMs", summary->generated_ms}, {"headline", summary->headline}};
    v["waitingForAgent"] = waiting;
    return v;
  };
  co_return co_await on_pool(c, std::move(work));
}

async::Task<MailReply> read_method(MailCallContext& c, const json::Value& params) {
  const auto id = integer(params, "id");
  if (!id) co_return Problem::bad_request("'id' is missing");
  auto store = c.mail.open_store();
  if (!store) co_return mail_read_problem("other", store.error().full_text());
  auto row = store->message(*id);
  if (!row) co_return mail_read_problem("other", row.error().full_text());
  if (!*row) co_return mail_read_problem("gone");
  const auto accounts = c.mail.accounts();
  auto account =
      std::find_if(accounts.begin(), accounts.end(), [&](const Record& r) { return r.id == (*row)->account; });
  if (account == accounts.end()) co_return mail_read_problem("gone");

  const CredentialContext credentials{c.mail, c.http, c.pool};
  auto opened = co_await open_account_session(credentials, *account);
  if (auto* failed = std::get_if<AccountState>(&opened))
    co_return mail_read_problem(*failed == AccountState::needs_sign_in ? "needsSignIn" : "unreachable");
  auto& session = std::get<imap::ImapSession>(opened);
  auto fetched = co_await async::with_timeout(imap::fetch_message_within_limit(session, **row), kOpenMessageLimit);
  co_await imap::logout(session, kLogoutLimit);
  if (!fetched) co_return mail_read_problem("other", "the mail server took too long");
  if (auto* failure = std::get_if<imap::ReadFailure>(&*fetched)) {
    if (failure->kind == imap::ReadFailure::Kind::not_on_server) co_return mail_read_problem("notOnServer");
    if (failure->kind == imap::ReadFailure::Kind::gone) co_return mail_read_problem("gone");
    co_return mail_read_problem("other", failure->text);
  }
  auto open = [raw = std::move(std::get<std::string>(*fetched))] { return open_fetched_message(raw); };
  std::optional<OpenedMessage> opened_message;
  try {
    opened_message = co_await async::run_blocking(c.pool, std::move(open));
  } catch (const std::exception& e) {
    co_return mail_read_problem("other", e.what());
  }
  if (!opened_message) co_return mail_read_problem("other", "that message could not be read");
  const RenderedMail& view = opened_message->body;
  json::Value v = json::Value::object();
  v["attachments"] = json::Value::array();
  for (const AttachmentInfo& a : opened_message->attachments) {
    v["attachments"].push_back(
        {{"contentType", a.content_type}, {"name", a.name ? json::Value(*a.name) : json::Value()}, {"size", a.size}});
  }
  v["blocked"] = view.blocked_images;
  v["html"] = view.html ? json::Value(*view.html) : json::Value();
  v["remoteHtml"] = view.remote_html ? json::Value(*view.remote_html) : json::Value();
  v["text"] = std::string(text::take_chars(view.text, kMaxViewTextChars));
  co_return v;
}

// The ids of "requestDrafts": the integers of the list, in order.
std::vector<std::int64_t> draft_ids(const json::Value& params) {
  std::vector<std::int64_t> ids;
  const json::Value* list = key(params, "ids");
  if (!list || !list->is_array()) return ids;
  for (const json::Value& item : *list) {
    if (auto id = json::json_as_i64(item)) ids.push_back(*id);
  }
  return ids;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

async::Task<MailReply> add_password_method(MailCallContext& c, const json::Value& params) {
  const json::Value* given = key(params, "request");
  auto request = json::from_value<PasswordRequest>(given ? *given : json::Value());
  if (!request) co_return Problem::bad_request_owned("the account can't be read: " + request.error().message());
  auto added = co_await add_password_account(c.mail, c.pool, c.password_steps, std::move(*request), now_ms());
  if (auto* error = std::get_if<AccountError>(&added)) co_return mail_add_problem(*error);
  json::Value v = json::Value::object();
  v["account"] = as_value(std::get<AccountView>(added));
  co_return v;
}

}  // namespace

Problem mail_read_problem(std::string_view reason, std::string_view detail) {
  Problem problem = Problem("mailRead").with_param("reason", std::string(reason));
  if (!detail.empty()) problem = std::move(problem).with_detail(detail);
  return problem;
}

Problem mail_add_problem(const AccountError& error) {
  auto [reason, own] = account_error_params(error);
  Problem problem = Problem("mailAdd").with_param("reason", std::string(reason));
  for (auto& [name, value] : own.items()) problem = std::move(problem).with_param(name, value);
  return problem;
}

bool is_mail_method(std::string_view name) {
  return std::find(kMethods.begin(), kMethods.end(), name) != kMethods.end();
}

async::Task<MailReply> mail_dispatch(MailCallContext& c, std::string method, json::Value params) {
  if (!is_mail_method(method)) co_return Problem::bad_request_owned("mail method '" + method + "' is not available");

  if (method == "calendars") co_return co_await calendars_method(c, params);
  if (method == "events") co_return co_await events_method(c, params);

  if (method == "beginSignIn" || method == "finishSignIn" || method == "cancelSignIn")
    co_return co_await sign_in_method(c, method, params);
  if (method == "sync") co_return co_await sync_method(c);
  if (method == "read") co_return co_await read_method(c, params);
  if (method == "messages") co_return co_await messages_method(c, params);
  if (method == "check") co_return co_await check_method(c);
  if (method == "accounts") {
    auto work = [&mail = c.mail]() -> Result<json::Value> {
      json::Value v = json::Value::object();
      v["accounts"] = json::Value::array();
      for (const AccountView& view : mail.account_views()) v["accounts"].push_back(as_value(view));
      v["canSignIn"] = {{"google", mail.can_sign_in(Provider::google)},
                        {"microsoft", mail.can_sign_in(Provider::microsoft)}};
      return v;
    };
    co_return co_await on_pool(c, std::move(work));
  }
  if (method == "remove") {
    const json::Value* id = key(params, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty())
      co_return Problem::bad_request("'id' is missing");
    auto work = [&mail = c.mail, id = id->get<std::string>()]() -> Result<json::Value> {
      ZQV_CHECK(mail.remove_account(id));
      return json::Value::object();
    };
    co_return co_await on_pool(c, std::move(work));
  }
  if (method == "settings") {
    auto work = [&mail = c.mail]() -> Result<json::Value> {
      ZQV_TRY(const bool drafts, mail.drafts_in_chats_enabled());
      ZQV_TRY(const bool actions, mail.agent_actions_enabled());
      json::Value v = json::Value::object();
      v["agentActions"] = actions;
      v["draftsInChats"] = drafts;
      return v;
    };
    co_return co_await on_pool(c, std::move(work));
  }
  if (method == "setSettings") {
    const auto drafts = boolean(params, "draftsInChats");
    const auto actions = boolean(params, "agentActions");
    if (!drafts && !actions) co_return Problem::bad_request("nothing to set");
    auto work = [&mail = c.mail, drafts, actions]() -> Result<json::Value> {
      if (drafts) ZQV_CHECK(mail.set_drafts_in_chats(*drafts));
      if (actions) ZQV_CHECK(mail.set_agent_actions(*actions));
      return json::Value::object();
    };
    co_return co_await on_pool(c, std::move(work));
  }
  if (method == "pick") {
    const auto id = integer(params, "id");
    if (!id) co_return Problem::bad_request("'id' is missing");
    const json::Value* picked_value = key(params, "picked");
    const bool picked = !(picked_value && picked_value->is_boolean() && !picked_value->get<bool>());
    auto work = [&mail = c.mail, id = *id, picked]() -> Result<json::Value> {
      ZQV_CHECK(mail.pick_message(id, picked));
      return json::Value::object();
    };
    co_return co_await on_pool(c, std::move(work));
  }
  if (method == "startSorting") {
    auto work = [&mail = c.mail]() -> Result<json::Value> {
      ZQV_TRY(std::string code, mail.start_sorting());
      json::Value v = json::Value::object();
      v["code"] = std::move(code);
      return v;
    };
    co_return co_await on_pool(c, std::move(work));
  }
  if (method == "addPassword") co_return co_await add_password_method(c, params);
  if (method == "requestDrafts") {
    auto work = [&mail = c.mail, ids = draft_ids(params)]() { return request_drafts_reply(mail, ids); };
    co_return co_await on_pool(c, std::move(work));
  }
  if (method == "draft" || method == "editDraft" || method == "markSent" || method == "send") {
    const auto id = integer(params, "id");
    if (!id) co_return Problem::bad_request("'id' is missing");
    if (method == "markSent") co_return mark_sent_reply(c.mail, *id);
    const CredentialContext credentials{c.mail, c.http, c.pool};
    if (method == "draft") co_return co_await saved_draft_reply(credentials, *id);
    if (method == "editDraft") {
      auto edit = json::from_value<Edit>(params);
      if (!edit) co_return Problem::bad_request_owned("the reply can't be read: " + edit.error().message());
      co_return co_await edit_draft_reply(credentials, *id, std::move(*edit));
    }
    co_return co_await send_reply(credentials, *id);
  }
  co_return Problem::bad_request_owned("mail method '" + method + "' is not available");
}

}  // namespace zqv::mail
