/*
 * Turns a method name and JSON parameters into an answer: mail_dispatch finds the name in the
 * table built by mail_methods and runs the function stored there with the shared MailCallContext.
 * Methods that wait for servers are coroutines, added through awaiting; the others are plain
 * functions, added through blocking. Bad parameters are answered with their own problem, while a
 * store failure that passes through from_store becomes "internal". Reading and syncing open a
 * session, log it out before looking at the result, and then turn the outcome into a page problem
 * or an account state.
 */
#include "zqv-mail/page/mail_call.hpp"

#include <algorithm>
#include <chrono>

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
#include "zqv-mail/page/detail/replies.hpp"
#include "zqv-mail/render.hpp"
#include "zqv-mail/servers.hpp"

namespace zqv::mail {
namespace {

using dispatch::awaiting;
using dispatch::blocking;
using dispatch::Call;
namespace param = dispatch::param;

// A method that is a task, answering a T.
template <class T>
using MailTask = async::Task<Result<T>>;

// The Failure converts to whatever Result<T> the caller answers, so coroutines can co_return it
// and plain functions can return it.
Failure problem(const Problem& p) { return fail(p.into_error()); }

// Store work's failure is "internal".
template <class T>
Result<T> from_store(Result<T> done) {
  // Whatever error the store gave, the page sees the code "internal" with the full text as detail.
  // Parameter problems have to be returned outside this wrapper, or a "badRequest" would lose its
  // code.
  if (!done) return problem(internal_problem(done.error()));
  return done;
}

// A true "retry" clears the calendar service before the listing starts, so the accounts are listed
// against a cleared service.
MailTask<CalendarsReply> calendars_method(const Call& call, MailCallContext& c) {
  Result<bool> retry = call.params.flag("retry");
  if (!retry) co_return fail(std::move(retry).error());
  if (*retry) c.calendars.clear();
  auto accounts = calendar_accounts(c.mail.accounts());
  CalendarsReply reply = co_await list_all_calendars(c.calendars, std::move(accounts));
  co_return reply;
}

MailTask<EventsReply> events_method(const Call& call, MailCallContext& c) {
  // "fromMs" is checked before "toMs", so a call that has neither, or has only a bad "toMs", is
  // answered for "fromMs".
  Result<std::int64_t> from = call.params.required<std::int64_t>("fromMs");
  if (!from) co_return fail(std::move(from).error());
  Result<std::int64_t> to = call.params.required<std::int64_t>("toMs");
  if (!to) co_return fail(std::move(to).error());
  Result<bool> retry = call.params.flag("retry");
  if (!retry) co_return fail(std::move(retry).error());
  if (*retry) c.calendars.clear();
  // Two well-formed numbers can still be no range: 0 to 8640000000, which is 100 days, passes,
  // while one millisecond more, an end equal to the start or a negative start is refused.
  if (!events_range_ok(*from, *to))
    co_return problem(Problem::bad_request("that is not a range of days a calendar can be read for"));
  auto accounts = calendar_accounts(c.mail.accounts());
  EventsReply reply = co_await read_all_events(c.calendars, std::move(accounts), *from, *to);
  co_return reply;
}

// The context may carry no SignIns, so each sign-in method tests the pointer before using it and
// answers with this problem when it is null.
Problem no_sign_ins() { return Problem("internal").with_detail("signing in isn't available in this process"); }

MailTask<dispatch::EmptyObject> cancel_sign_in_method(const Call&, MailCallContext& c) {
  if (!c.sign_ins) co_return problem(no_sign_ins());
  c.sign_ins->cancel();
  co_return dispatch::EmptyObject{};
}

// The provider is read before sign_ins is tested, so a bad provider is a "badRequest" even where
// signing in isn't available. begin gives either an AccountError or a string, and the string
// becomes the SignInPage.
MailTask<SignInPage> begin_sign_in_method(const Call& call, MailCallContext& c) {
  Result<Provider> provider = call.params.required<Provider>("provider");
  if (!provider) co_return fail(std::move(provider).error());
  if (!c.sign_ins) co_return problem(no_sign_ins());
  auto begun = co_await c.sign_ins->begin(*provider);
  if (auto* error = std::get_if<AccountError>(&begun)) co_return problem(mail_add_problem(*error));
  co_return SignInPage{std::move(std::get<std::string>(begun))};
}

// Waits for the outcome of the sign-in that begin_sign_in_method started. With none started, the
// answer is "mailAdd" with the reason "cancelled".
MailTask<AddedAccount> finish_sign_in_method(const Call&, MailCallContext& c) {
  if (!c.sign_ins) co_return problem(no_sign_ins());
  auto finished = co_await c.sign_ins->finish();
  if (auto* error = std::get_if<AccountError>(&finished)) co_return problem(mail_add_problem(*error));
  co_return AddedAccount{std::move(std::get<AccountView>(finished))};
}

// Bounds the folder sync of one account, not the whole "sync" call, which goes through the
// accounts one after another.
constexpr auto kFolderSyncLimit = std::chrono::seconds(300);

// Asks the service again at each call; sync_account relies on this to notice an account that was
// removed while it waited.
bool has_account(const MailService& mail, const std::string& id) {
  const auto accounts = mail.accounts();
  return std::any_of(accounts.begin(), accounts.end(), [&](const Record& r) { return r.id == id; });
}

// Sets an account's state on the pool: the cache keeps it for the next start.
// (A view, not a string: GCC 12 would destroy a string argument made in the
// co_await expression twice.)
async::Task<void> record_state(MailCallContext& c, std::string_view id, AccountState state) {
  // The closure owns a copy of the id, because it runs on a pool thread and must not depend on the
  // caller's view. It holds the service by reference, so the service has to outlive the work.
  auto set = [&mail = c.mail, id = std::string(id), state] { mail.set_account_state(id, state); };
  co_await async::run_blocking(c.pool, std::move(set));
}

// One account's step of the page's sync, under the service's sync lock.
async::Task<AccountSync> sync_account(MailCallContext& c, const CredentialContext& credentials, const Record& account) {
  AccountSync step;
  step.account_id = account.id;
  // A reference into step, so setting state also sets what result() hands back.
  std::optional<AccountState>& state = step.state;
  // Copies step as it stands at the moment of the call: counts and state set by then are in the
  // answer, the rest keep their defaults.
  auto result = [&step] { return step; };
  // Held as a local until the coroutine ends, so the session, the store writes and the recorded
  // state of one account all fall under the lock.
  async::Permit held = co_await c.mail.sync_lock().acquire();
  // The list of accounts was read before the wait for the lock, so this one may be gone by now. It
  // is then answered with its id and no state is set or recorded.
  if (!has_account(c.mail, account.id)) co_return result();
  auto store = c.mail.open_store();
  auto opened = co_await open_account_session(credentials, account);
  // A session that can't be opened names the account's new state itself, such as needs_sign_in
  // when no password is kept. It goes into the answer and into the service.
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
  // synced has two levels: the outer one is empty when the time limit ran out, the inner one holds
  // either the counts or an error text.
  auto synced = co_await async::with_timeout(imap::sync_folder(account.id, "INBOX", session, *store), kFolderSyncLimit);
  // Comes before the result is looked at, so the session is also ended after a timeout or a failed
  // sync.
  co_await imap::logout(session, kLogoutLimit);
  // The account can be removed while its folder syncs. Rows the sync wrote after the removal would
  // stay behind without an account, so they are forgotten again and no state is recorded.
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
  step.added = counts.added;
  step.removed = counts.removed;
  step.flags_changed = counts.flags_changed;
  // Reached only after a successful sync, so new messages are ranked before the account is
  // recorded as ok.
  c.mail.rank_by_rules(*store);
  co_await record_state(c, account.id, AccountState::ok);
  co_return result();
}

// A failure of one account shows only in its own AccountSync; the loop goes on with the next
// account, and the call as a whole still succeeds.
MailTask<SyncReply> sync_method(const Call&, MailCallContext& c) {
  const CredentialContext credentials{c.mail, c.http, c.pool};
  SyncReply reply;
  for (const Record& account : c.mail.accounts())
    reply.results.push_back(co_await sync_account(c, credentials, account));
  co_return reply;
}

MailTask<CheckReply> check_method(const Call&, MailCallContext& c) {
  const CredentialContext credentials{c.mail, c.http, c.pool};
  CheckReply reply;
  for (const Record& account : c.mail.accounts()) {
    // Stays ok unless the credentials can't be had or the login check reports an error.
    AccountState state = AccountState::ok;
    auto login = co_await account_credentials(credentials, account);
    if (auto* failed = std::get_if<AccountState>(&login)) {
      state = *failed;
    } else if (auto refused = co_await imap::check_imap_login(std::get<net::ServerLogin>(login))) {
      // Only a refusal of the sign-in itself becomes needs_sign_in; an unreachable server and the
      // other kinds become error.
      state = refused->kind == MailServerError::Kind::sign_in ? AccountState::needs_sign_in : AccountState::error;
    }
    // Recorded before the view is made, so account_view can show the state just found and not the
    // one from before.
    co_await record_state(c, account.id, state);
    reply.accounts.push_back(c.mail.account_view(account));
  }
  co_return reply;
}

// Limits the fetch alone; opening the session before it and logging out after it are not part of
// these 30 seconds.
constexpr auto kOpenMessageLimit = std::chrono::seconds(30);
// Applies to each text on its own, the message's and that of each forwarded one, so a long text
// takes nothing from the others.
constexpr std::size_t kMaxViewTextChars = 200000;

// A non-negative JSON integer, at least 1 and at most 2000; anything else means 300.
unsigned list_limit(const json::Value* v) {
  if (!v || !v->is_number_integer()) return 300;
  const auto n = json::json_as_i64(*v);
  if (!n || *n < 0) return 300;
  // Zero is accepted and raised to 1, and 5000 comes down to 2000. The clamp also keeps the cast
  // to unsigned from changing the value.
  return static_cast<unsigned>(std::clamp<std::int64_t>(*n, 1, 2000));
}

Result<MessagesReply> messages_method(const Call& call, MailCallContext& c) {
  ZQV_TRY(const json::Value* limit, call.params.value("limit"));
  // ZQV_TRY leaves the function it stands in, so inside the lambda a failure ends only the lambda
  // and then reaches from_store. The limit is read outside it, where a parameter failure keeps its
  // own code.
  return from_store([&]() -> Result<MessagesReply> {
    MessagesReply reply;
    ZQV_TRY(reply.messages, c.mail.inbox_items(list_limit(limit)));
    ZQV_TRY(std::optional<MailSummary> summary, c.mail.summary());
    if (summary) reply.summary = InboxSummary{summary->generated_ms, summary->headline};
    ZQV_TRY(reply.waiting_for_agent, c.mail.waiting_for_agent());
    return reply;
  }());
}

// Goes from the cached row to its account, then to the server for the full message, and renders
// that on the pool. The stages answer with different "mailRead" reasons, and unlike sync and check
// this method records no account state.
MailTask<MessageView> read_method(const Call& call, MailCallContext& c) {
  Result<std::int64_t> id = call.params.required<std::int64_t>("id");
  if (!id) co_return fail(std::move(id).error());
  auto store = c.mail.open_store();
  if (!store) co_return problem(mail_read_problem("other", store.error().full_text()));
  // row has two levels: a lookup that failed is "other", while one that worked but found nothing,
  // as for the id -3, is "gone".
  auto row = store->message(*id);
  if (!row) co_return problem(mail_read_problem("other", row.error().full_text()));
  if (!*row) co_return problem(mail_read_problem("gone"));
  // Kept in the coroutine's frame because account is an iterator into it and is still in use while
  // the session opens.
  const auto accounts = c.mail.accounts();
  auto account =
      std::find_if(accounts.begin(), accounts.end(), [&](const Record& r) { return r.id == (*row)->account; });
  if (account == accounts.end()) co_return problem(mail_read_problem("gone"));

  const CredentialContext credentials{c.mail, c.http, c.pool};
  auto opened = co_await open_account_session(credentials, *account);
  // Any state other than needs_sign_in is told to the page as "unreachable".
  if (auto* failed = std::get_if<AccountState>(&opened))
    co_return problem(mail_read_problem(*failed == AccountState::needs_sign_in ? "needsSignIn" : "unreachable"));
  auto& session = std::get<imap::ImapSession>(opened);
  auto fetched = co_await async::with_timeout(imap::fetch_message_within_limit(session, **row), kOpenMessageLimit);
  // As in sync_account, the session is ended whatever the fetch gave, and only then is the result
  // examined.
  co_await imap::logout(session, kLogoutLimit);
  if (!fetched) co_return problem(mail_read_problem("other", "the mail server took too long"));
  if (auto* failure = std::get_if<imap::ReadFailure>(&*fetched)) {
    if (failure->kind == imap::ReadFailure::Kind::not_on_server) co_return problem(mail_read_problem("notOnServer"));
    if (failure->kind == imap::ReadFailure::Kind::gone) co_return problem(mail_read_problem("gone"));
    co_return problem(mail_read_problem("other", failure->text));
  }
  // The raw message is moved into the closure, which therefore owns the bytes while a pool thread
  // opens and renders them.
  auto open = [raw = std::move(std::get<std::string>(*fetched))] { return open_fetched_message(raw); };
  std::optional<OpenedMessage> opened_message;
  // An exception thrown on the pool comes out of the co_await here and is turned into an answer
  // instead of leaving the method. An empty result without an exception is dealt with after the
  // block.
  try {
    opened_message = co_await async::run_blocking(c.pool, std::move(open));
  } catch (const std::exception& e) {
    co_return problem(mail_read_problem("other", e.what()));
  }
  if (!opened_message) co_return problem(mail_read_problem("other", "that message could not be read"));
  const RenderedMail& body = opened_message->body;
  MessageView view;
  for (const AttachmentInfo& a : opened_message->attachments)
    view.attachments.push_back({a.content_type, a.name, a.size});
  for (const ForwardedMessage& f : opened_message->forwarded) {
    // The date is in seconds and the page gets milliseconds, so 1000 becomes 1000000; a missing
    // date stays missing.
    view.forwarded.push_back({.from = f.from,
                              .to = f.to,
                              .date_ms = f.date ? std::optional(*f.date * 1000) : std::nullopt,
                              .subject = f.subject,
                              .text = std::string(text::take_chars(f.text, kMaxViewTextChars))});
  }
  view.blocked = body.blocked_images;
  view.html = body.html;
  view.remote_html = body.remote_html;
  view.text = std::string(text::take_chars(body.text, kMaxViewTextChars));
  co_return view;
}

// The ids of "requestDrafts": the integers of the list, in order; anything but a list is none.
std::vector<std::int64_t> draft_ids(const json::Value* list) {
  std::vector<std::int64_t> ids;
  if (!list || !list->is_array()) return ids;
  for (const json::Value& item : *list) {
    // Items that aren't integers are passed over and don't fail the call: [4,"x",1.5,9] gives 4
    // and 9.
    if (auto id = json::json_as_i64(item)) ids.push_back(*id);
  }
  return ids;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The sign-in test comes from the context, so it can be replaced to run without a server. An
// unreadable request is a "badRequest"; a readable one that can't be added is a "mailAdd".
MailTask<AddedAccount> add_password_method(const Call& call, MailCallContext& c) {
  Result<PasswordRequest> request = call.params.required<PasswordRequest>("request");
  if (!request) co_return fail(std::move(request).error());
  auto added = co_await add_password_account(c.mail, c.pool, c.password_steps, std::move(*request), now_ms());
  if (auto* error = std::get_if<AccountError>(&added)) co_return problem(mail_add_problem(*error));
  co_return AddedAccount{std::move(std::get<AccountView>(added))};
}

Result<AccountsReply> accounts_method(const Call&, MailCallContext& c) {
  // The two flags are filled by position, so google and microsoft must stay in the order of the
  // reply's members.
  return AccountsReply{c.mail.account_views(),
                       {c.mail.can_sign_in(Provider::google), c.mail.can_sign_in(Provider::microsoft)}};
}

Result<dispatch::EmptyObject> remove_method(const Call& call, MailCallContext& c) {
  ZQV_TRY(const std::string id, call.params.required_text("id"));
  return from_store([&]() -> Result<dispatch::EmptyObject> {
    ZQV_CHECK(c.mail.remove_account(id));
    return dispatch::EmptyObject{};
  }());
}

Result<MailSettings> settings_method(const Call&, MailCallContext& c) {
  return from_store([&]() -> Result<MailSettings> {
    MailSettings settings;
    ZQV_TRY(settings.drafts_in_chats, c.mail.drafts_in_chats_enabled());
    ZQV_TRY(settings.agent_actions, c.mail.agent_actions_enabled());
    return settings;
  }());
}

Result<dispatch::EmptyObject> set_settings_method(const Call& call, MailCallContext& c) {
  // A value that isn't a boolean sets nothing.
  ZQV_TRY(const std::optional<bool> drafts, call.params.loose_boolean("draftsInChats"));
  ZQV_TRY(const std::optional<bool> actions, call.params.loose_boolean("agentActions"));
  // Refused only when neither value is usable: with "draftsInChats" as "yes" and "agentActions" as
  // true, the second is set and the first is left alone.
  if (!drafts && !actions) return problem(Problem::bad_request("nothing to set"));
  return from_store([&]() -> Result<dispatch::EmptyObject> {
    // The settings are written one after the other; if the first write fails, the second is not
    // tried.
    if (drafts) ZQV_CHECK(c.mail.set_drafts_in_chats(*drafts));
    if (actions) ZQV_CHECK(c.mail.set_agent_actions(*actions));
    return dispatch::EmptyObject{};
  }());
}

Result<dispatch::EmptyObject> pick_method(const Call& call, MailCallContext& c) {
  ZQV_TRY(const std::int64_t id, call.params.required<std::int64_t>("id"));
  // Only false unpicks.
  ZQV_TRY(const std::optional<bool> picked, call.params.loose_boolean("picked"));
  return from_store([&]() -> Result<dispatch::EmptyObject> {
    // A "picked" that is missing or isn't a boolean has no value here and so picks the message: 0
    // and "no" act like true.
    ZQV_CHECK(c.mail.pick_message(id, picked.value_or(true)));
    return dispatch::EmptyObject{};
  }());
}

Result<SortingStarted> start_sorting_method(const Call&, MailCallContext& c) {
  return from_store([&]() -> Result<SortingStarted> {
    ZQV_TRY(std::string code, c.mail.start_sorting());
    return SortingStarted{std::move(code)};
  }());
}

Result<DraftsRequested> request_drafts_method(const Call& call, MailCallContext& c) {
  ZQV_TRY(const json::Value* ids, call.params.value("ids"));
  // Failures of request_drafts_reply are all told as "internal". Unusable ids are no failure;
  // draft_ids has dropped them by then.
  return from_store(request_drafts_reply(c.mail, draft_ids(ids)));
}

Result<dispatch::EmptyObject> mark_sent_method(const Call& call, MailCallContext& c) {
  ZQV_TRY(const std::int64_t id, call.params.required<std::int64_t>("id"));
  // Not wrapped in from_store, because mark_sent_reply answers with "mailSend" problems, such as
  // the reason "gone", whose code the wrapper would replace.
  return mark_sent_reply(c.mail, id);
}

MailTask<SavedDraft> draft_method(const Call& call, MailCallContext& c) {
  Result<std::int64_t> id = call.params.required<std::int64_t>("id");
  if (!id) co_return fail(std::move(id).error());
  const CredentialContext credentials{c.mail, c.http, c.pool};
  // Awaited here and not handed back as a task, so credentials, a local of this frame, lives until
  // the reply is made.
  co_return co_await saved_draft_reply(credentials, *id);
}

MailTask<EditedDraft> edit_draft_method(const Call& call, MailCallContext& c) {
  // The id is read before the edit, so a call in which both are bad is answered for its id.
  Result<std::int64_t> id = call.params.required<std::int64_t>("id");
  if (!id) co_return fail(std::move(id).error());
  // The person's edit: the parameters beside "id", read as one record.
  Result<Edit> edit = call.params.whole<Edit>();
  if (!edit) co_return fail(std::move(edit).error());
  const CredentialContext credentials{c.mail, c.http, c.pool};
  co_return co_await edit_draft_reply(credentials, *id, std::move(*edit));
}

MailTask<SentReply> send_method(const Call& call, MailCallContext& c) {
  Result<std::int64_t> id = call.params.required<std::int64_t>("id");
  if (!id) co_return fail(std::move(id).error());
  // A value such as "yes" reads as false and doesn't fail the call; only true lets an unrecorded
  // send go out again.
  Result<bool> anyway = call.params.flag("anyway");
  if (!anyway) co_return fail(std::move(anyway).error());
  const CredentialContext credentials{c.mail, c.http, c.pool};
  co_return co_await send_reply(credentials, *id, *anyway);
}

}  // namespace

Problem mail_read_problem(std::string_view reason, std::string_view detail) {
  Problem problem = Problem("mailRead").with_param("reason", std::string(reason));
  // Without a text the problem gets no detail at all, not an empty one.
  if (!detail.empty()) problem = std::move(problem).with_detail(detail);
  return problem;
}

// account_error_params splits the error into its reason and a JSON object of further parameters,
// each of which is added under its own name. An unreachable server gives "reason" as "unreachable"
// beside "host" as "imap.example.org".
Problem mail_add_problem(const AccountError& error) {
  auto [reason, own] = account_error_params(error);
  Problem problem = Problem("mailAdd").with_param("reason", std::string(reason));
  for (auto& [name, value] : own.items()) problem = std::move(problem).with_param(name, value);
  return problem;
}

// The table is built on the first call and then shared until the program ends; the language runs
// that build once even when several threads arrive together. mail_dispatch can therefore keep a
// pointer to an entry across its waits.
const MailTable& mail_methods() {
  static const MailTable table = [] {
    // Shared by the methods that take a message id. It has separate texts for a missing and a
    // wrong value; a parameter with only missing_as, like "fromMs", answers a wrong value with
    // that text too.
    const auto id = param::integer("id").missing_as("'id' is missing").wrong_as("'id' isn't a message id");
    const auto retry = param::boolean("retry").optional().like("false");
    // Longer than the 300 seconds of kFolderSyncLimit, which leaves a single folder sync room to
    // end by its own limit.
    const auto minutes = std::chrono::seconds(330);
    MailTable t("mail_call", {"mail method"});
    // A coroutine goes in through awaiting and a plain function through blocking. The texts for
    // bad parameters are given here, so a parameter added to a method needs its entry here as
    // well.
    t.add("calendars", awaiting(calendars_method), {.params = {retry}})
        .add("events", awaiting(events_method),
             {.params = {param::integer("fromMs").like("0").missing_as("'fromMs' is missing"),
                         param::integer("toMs").like("86400000").missing_as("'toMs' is missing"), retry},
              .within = std::chrono::seconds(60)})
        .add("beginSignIn", awaiting(begin_sign_in_method),
             {.params = {param::choice<Provider>("provider", R"("google")").missing_as("'provider' is missing")}})
        .add("finishSignIn", awaiting(finish_sign_in_method), {.within = minutes})
        .add("cancelSignIn", awaiting(cancel_sign_in_method))
        .add("sync", awaiting(sync_method), {.within = minutes})
        .add("check", awaiting(check_method), {.within = std::chrono::seconds(60)})
        .add("read", awaiting(read_method), {.params = {id}, .within = std::chrono::seconds(60)})
        .add("messages", blocking(messages_method), {.params = {param::integer("limit").optional().like("300")}})
        .add("accounts", blocking(accounts_method))
        .add("remove", blocking(remove_method),
             {.params = {param::id("id").missing_as("'id' is missing").wrong_as("'id' isn't an account id")}})
        .add("settings", blocking(settings_method))
        .add("setSettings", blocking(set_settings_method),
             {.params = {param::boolean("draftsInChats").optional(), param::boolean("agentActions").optional()}})
        .add("pick", blocking(pick_method), {.params = {id, param::boolean("picked").optional()}})
        .add("startSorting", blocking(start_sorting_method))
        .add("addPassword", awaiting(add_password_method),
             {.params = {param::object<PasswordRequest>(
                             "request", R"({"provider":"other","address":"sweep@example.invalid","password":"x",)"
                                        R"("server":{"imapHost":"127.0.0.1","imapPort":9,"security":"tls"}})")
                             .unreadable_as("the account can't be read: ")},
              .within = std::chrono::seconds(60)})
        .add("requestDrafts", blocking(request_drafts_method),
             {.params = {param::list<std::int64_t>("ids").optional()}})
        .add("draft", awaiting(draft_method), {.params = {id}, .within = std::chrono::seconds(80)})
        .add("editDraft", awaiting(edit_draft_method),
             {.params =
                  {id, param::list<std::string>("to", R"(["sweep@example.invalid"])").holding(dispatch::TextKind::line),
                   param::list<std::string>("cc").holding(dispatch::TextKind::line).optional(), param::line("subject"),
                   param::body("body")},
              .within = std::chrono::seconds(80),
              .whole_unreadable = "the reply can't be read: "})
        .add("markSent", blocking(mark_sent_method), {.params = {id}})
        .add("send", awaiting(send_method),
             {.params = {id, param::boolean("anyway").optional().like("false")}, .within = std::chrono::seconds(120)});
    return t;
  }();
  return table;
}

async::Task<dispatch::Reply> mail_dispatch(MailCallContext& c, std::string method, json::Value params) {
  ZQV_CO_TRY(const MailTable::Entry* entry, mail_methods().page_entry(method));
  const Call call(params, entry->about(), &c.pool);
  // Awaited and not handed on as a task: the method gets call by reference, and call and params
  // live in this frame, so the frame must last until the method has answered.
  co_return co_await entry->run(c, call);
}

}  // namespace zqv::mail
