/*
 * Runs the chat gateway for the desktop and answers the page's gateway_call command. setup_gateway
 * loads the saved state, starts the hub with a host object and a launcher that runs this same
 * program again, then spawns a first reload of the tokens. A page call goes through gateway_call
 * to a method from the table, and the methods share one GatewayDesk. Token changes go to the
 * keyring first, then through reload_gateway into the hub, and a fresh snapshot is the answer.
 * Keyring access and the methods' dialogs run on the blocking pool.
 */
#include "apps/desktop/gateway_service.hpp"

#include <mutex>
#include <set>

#include "apps/desktop/commands.hpp"
#include "apps/desktop/confirm.hpp"
#include "apps/desktop/confirm_texts.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/events.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/gateway_values.hpp"
#include "apps/desktop/problems.hpp"
#include "apps/desktop/ui_language.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/semaphore.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/secrets/libsecret_store.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-hub/chat_store.hpp"
#include "zqv-hub/gateway_launcher.hpp"
#include "zqv-hub/gateway_service.hpp"
#include "zqv-hub/inbox.hpp"
#include "zqv-hub/known_threads.hpp"
#include "zqv-hub/relay.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::desktop {

// What `gateway_call` shares between calls: the service, the tokens last
// handed to it, and the lock that keeps reloads one at a time.
struct GatewayDesk {
  // The semaphore starts with one permit, so a second reload waits until the first has finished.
  GatewayDesk(Desktop& d, hub::GatewayHub hub, std::shared_ptr<secrets::CredentialStore> keyring,
              std::shared_ptr<const hub::KnownThreads> threads)
      : d(d), hub(std::move(hub)), keyring(std::move(keyring)), threads(std::move(threads)), reload_lock(1) {}

  Desktop& d;
  hub::GatewayHub hub;
  std::shared_ptr<secrets::CredentialStore> keyring;
  // The conversations the agent has named: only those are marked private.
  std::shared_ptr<const hub::KnownThreads> threads;
  // Guards configured, which a reload may rewrite while a snapshot call wants to read it.
  std::mutex configured_mutex;
  // Names of the channels whose token the last reload found, not the tokens themselves.
  std::set<std::string> configured;
  async::Semaphore reload_lock;

  // Returns a copy, so the caller can go on without holding the lock.
  std::set<std::string> configured_now() {
    std::lock_guard lock(configured_mutex);
    return configured;
  }
};

namespace {

namespace stdfs = std::filesystem;
using async::Task;

constexpr const char* kLog = "[gateway] ";
constexpr std::size_t kShownNameChars = 64;
// Ten minutes, passed to the page with a pairing code as valid_for_secs.
constexpr int kPairingValidSecs = 600;
// The channels a reload looks up in the keyring. channel_param checks for the same two names on
// its own, so a new channel has to be added in both places.
constexpr const char* kChannels[] = {"telegram", "slack"};

// Adds the strings under value to the table by dotted path: key "a" with {"b": {"c": "x"}} gives
// "a.b.c" = "x". Numbers, lists, booleans and nulls are left out.
void flatten(const json::Value& value, const std::string& key, hub::TextTable& table) {
  if (value.is_string()) {
    table[key] = value.get<std::string>();
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items()) flatten(member, key + "." + name, table);
  }
}

// A paired person's name as a dialog shows it: cleaned of what could
// disguise it, a line of at most 64 characters.
std::string shown_name(std::string_view display) {
  return text::text_line(text::clean_display_text(display), kShownNameChars);
}

// What the hub calls back into on the desktop: asking about a pairing, saving the chats' state and
// giving the run settings of a conversation.
class DesktopGatewayHost final : public hub::GatewayHost {
 public:
  DesktopGatewayHost(Desktop& d, std::shared_ptr<runtime::Manager> manager, stdfs::path state_path)
      : d_(d), manager_(std::move(manager)), state_path_(std::move(state_path)) {}

  // The dialog's answer is the result. The display name goes through shown_name first, while the
  // user id is passed on unchanged.
  bool confirm_pairing(const std::string& channel, const std::string& user, const std::string& display) override {
    const std::string lang = d_.ui_lang->get();
    const TextParams args = {{"name", shown_name(display)}, {"channel", channel_display_name(channel)}, {"user", user}};
    // The window is shown from a posted task, which captures the app and not this host, so it
    // doesn't depend on the host still being there. Without a main window it does nothing.
    d_.app.post([&app = d_.app] {
      if (shell::Window* main = app.window("main")) main->show();
    });
    return confirm_dialog(d_.app, lang,
                          {translate(lang, "confirm.pairing.title", args),
                           translate(lang, "confirm.pairing.body", args), translate(lang, "confirm.pairing.ok")});
  }

  // Saves the state on each call but sends the event only when the reachability differs from the
  // last one. A failed save is logged and doesn't hold back the event.
  void save_links(const hub::State& state) override {
    if (auto saved = hub::save_chat_state(state, state_path_); !saved)
      log::write(kLog, "couldn't save the chats' state: {}", saved.error().full_text());
    hub::Reachability links = state.reachability();
    // Held while comparing, sending and remembering, so two calls at once can't both send the same
    // links, or send in one order and remember in the other.
    std::lock_guard lock(links_mutex_);
    if (last_links_ && *last_links_ == links) return;
    (void)send_event(d_.app, kChatLinksEvent, links);
    last_links_ = std::move(links);
  }

  // Nothing is cached here: each call asks the manager again.
  hub::RouterSetup chat_context(const std::optional<std::string>& thread) override {
    // A conversation not started yet has no id, and so the defaults.
    runtime::ChatRunContext c = manager_->chat_run_context(thread.value_or(""));
    return {std::move(c.mcp_servers), manager_->images_accepted(), {c.online, c.tools}};
  }

 private:
  Desktop& d_;
  std::shared_ptr<runtime::Manager> manager_;
  stdfs::path state_path_;
  std::mutex links_mutex_;
  // Empty until the first save_links call, which therefore sends its links whatever they are.
  std::optional<hub::Reachability> last_links_;
};

// Reads the tokens again and restarts the gateway with them.
Task<void> reload_gateway(std::shared_ptr<GatewayDesk> desk) {
  // Held until the coroutine ends. If two reloads overlapped, the one that read the older tokens
  // could configure the hub last and undo the newer ones.
  auto permit = co_await desk->reload_lock.acquire();
  // Runs on a pool thread and holds its own share of the keyring.
  auto read = [keyring = desk->keyring] {
    std::map<std::string, std::string> secrets;
    for (const char* channel : kChannels) {
      auto token = keyring->get(gateway_secret_entry(channel));
      // A failed lookup and an entry that doesn't exist are treated alike: the channel is left out
      // and counts as not configured.
      if (token && *token) secrets.emplace(channel, std::move(**token));
    }
    return secrets;
  };
  std::map<std::string, std::string> secrets =
      co_await async::run_blocking(desk->d.runtime->blocking_pool(), std::move(read));
  {
    // The lock covers only this block, with no co_await inside, so the thread that took it also
    // releases it. The names are copied here because secrets is moved into configure below.
    std::lock_guard lock(desk->configured_mutex);
    desk->configured.clear();
    for (const auto& [channel, token] : secrets) desk->configured.insert(channel);
  }
  hub::LanguageTables commands = catalog_section_tables("gateway.command");
  wire::Strings strings;
  for (const auto& [tag, table] : commands)
    strings[tag] = std::map<std::string, std::string>(table.begin(), table.end());
  desk->hub.configure(desk->d.ui_lang->get(), std::move(secrets), std::move(strings));
}

// The configured names are read after the hub has answered, so a reload that finished during the
// wait is already counted.
Task<GatewaySnapshot> snapshot_of(std::shared_ptr<GatewayDesk> desk) {
  hub::HubSnapshot snapshot = co_await desk->hub.snapshot();
  co_return gateway_snapshot(snapshot, desk->configured_now());
}

Task<hub::Reachability> links_of(std::shared_ptr<GatewayDesk> desk) {
  hub::HubSnapshot snapshot = co_await desk->hub.snapshot();
  co_return std::move(snapshot.reachability);
}

// Asks the person at the computer with the "<prefix>.title|body|ok" texts.
Task<bool> ask_confirm(std::shared_ptr<GatewayDesk> desk, std::string prefix, std::string channel) {
  // The lambda runs on a pool thread, so it owns its language, prefix and channel. The language is
  // read here, before the switch.
  auto ask = [&app = desk->d.app, lang = desk->d.ui_lang->get(), prefix = std::move(prefix),
              channel = std::move(channel)] {
    // Connecting a channel has its own function for the texts; the other prompts are looked up by
    // their prefix.
    if (prefix == "confirm.channel") return confirm_dialog(app, lang, channel_prompt_texts(lang, channel));
    return confirm_dialog(app, lang, prefix_prompt_texts(lang, prefix, channel));
  };
  // The dialog waits for a person, which would hold up an executor thread.
  const bool accepted = co_await async::run_blocking(desk->d.runtime->blocking_pool(), std::move(ask));
  co_return accepted;
}

using dispatch::awaiting;
using dispatch::Call;
namespace param = dispatch::param;

// A method's task, answering a T.
template <class T>
using MethodTask = Task<Result<T>>;

// Only the two known names pass. A missing channel is refused like an unknown one, with nothing
// between the quotes in the message.
Result<std::string> channel_param(const Call& call) {
  ZQV_TRY(std::optional<std::string> given, call.params.optional<std::string>("channel"));
  if (given == "telegram" || given == "slack") return *given;
  return fail(
      Problem::bad_request_owned("no chat app called '" + text::quoted_input(given.value_or("")) + "'").into_error());
}

// A missing value and an empty one give the same error, so callers that go on have at least one
// character.
Result<std::string> required_text_param(const Call& call, std::string_view name) {
  ZQV_TRY(std::optional<std::string> given, call.params.optional<std::string>(name));
  if (given && !given->empty()) return std::move(*given);
  return fail(Problem::bad_request_owned("'" + std::string(name) + "' is missing").into_error());
}

// Unlike required_text_param, this lets a missing value through as an empty text and leaves
// judging it to token_looks_valid.
Result<std::string> token_text(const Call& call, std::string_view name) {
  ZQV_TRY(std::optional<std::string> given, call.params.optional<std::string>(name));
  return given.value_or("");
}

Problem keychain_problem(const Error& error) { return Problem("keychain").with_detail(error.message()); }

Problem channel_problem(std::string_view code, std::string_view channel) {
  return Problem(code).with_string_param("channel", channel_display_name(channel));
}

// Shared by setting and removing: a token is written to the keyring, nullopt removes the entry.
// The arguments are taken by value, so the coroutine's frame owns them across its waits.
MethodTask<GatewaySnapshot> store_token(DeskHandle desk, std::string channel, std::optional<std::string> token) {
  auto write = [keyring = desk->keyring, entry = gateway_secret_entry(channel), token = std::move(token)] {
    return token ? keyring->set(entry, *token) : keyring->remove(entry);
  };
  Result<void> written = co_await async::run_blocking(desk->d.runtime->blocking_pool(), std::move(write));
  // Returns before the reload, so after a failed write the hub keeps the tokens it was last given.
  if (!written) co_return fail(keychain_problem(written.error()).into_error());
  // Has to finish before the snapshot, since the reload fills in the configured channels the
  // snapshot reports.
  co_await reload_gateway(desk);
  GatewaySnapshot snapshot = co_await snapshot_of(desk);
  co_return snapshot;
}

// The desk comes by reference here and in the other methods: it lives in gateway_call's frame,
// which waits until the method is done.
MethodTask<GatewaySnapshot> snapshot_method(const Call&, DeskHandle& desk) {
  GatewaySnapshot snapshot = co_await snapshot_of(desk);
  co_return snapshot;
}

MethodTask<hub::Reachability> links_method(const Call&, DeskHandle& desk) {
  hub::Reachability links = co_await links_of(desk);
  co_return links;
}

// The token as given, the Slack app's two joined into one.
Result<std::string> given_token(const Call& call, std::string_view channel) {
  // Slack needs two fields, appToken and botToken. The joined text is then checked, stored and
  // read back as a single token.
  if (channel != "slack") return token_text(call, "token");
  ZQV_TRY(std::string app, token_text(call, "appToken"));
  ZQV_TRY(std::string bot, token_text(call, "botToken"));
  return slack_tokens_text(app, bot);
}

// The order matters: a malformed token is refused before the person sees a dialog, and nothing is
// written until they accept.
MethodTask<GatewaySnapshot> set_token_method(const Call& call, DeskHandle& desk) {
  ZQV_CO_TRY(std::string channel, channel_param(call));
  ZQV_CO_TRY(std::string raw, given_token(call, channel));
  // White space around a pasted token is dropped before the check, so the text checked is also the
  // text stored.
  std::string token(text::trim(raw));
  if (!token_looks_valid(channel, token)) co_return fail(channel_problem("badToken", channel).into_error());
  const bool accepted = co_await ask_confirm(desk, "confirm.channel", channel);
  if (!accepted) co_return fail(Problem("declined").into_error());
  Result<GatewaySnapshot> answer = co_await store_token(desk, std::move(channel), std::move(token));
  co_return answer;
}

// Runs without a dialog. The nullopt makes store_token remove the entry and reload the gateway
// without it.
MethodTask<GatewaySnapshot> remove_token_method(const Call& call, DeskHandle& desk) {
  ZQV_CO_TRY(std::string channel, channel_param(call));
  Result<GatewaySnapshot> answer = co_await store_token(desk, std::move(channel), std::nullopt);
  co_return answer;
}

MethodTask<Pairing> pairing_code_method(const Call& call, DeskHandle& desk) {
  ZQV_CO_TRY(std::string channel, channel_param(call));
  std::string code = co_await desk->hub.pairing_code(channel);
  // The call has no error of its own, so an empty code is turned into the "internal" problem.
  if (code.empty()) co_return fail(Problem("internal").into_error());
  hub::HubSnapshot snapshot = co_await desk->hub.snapshot();
  std::optional<std::string> bot;
  // The bot's name is there only if the snapshot has a status for the channel; otherwise
  // pairing_link is given nullopt.
  if (auto status = snapshot.statuses.find(channel); status != snapshot.statuses.end()) bot = status->second.bot;
  const auto link = pairing_link(channel, bot, code);
  // Without a link there is no QR code either, but the page still gets the code and the command.
  Pairing pairing{.code = code,
                  .command = pairing_command(channel, code),
                  .link = link,
                  .qr = link ? pairing_qr(*link) : std::nullopt,
                  .valid_for_secs = kPairingValidSecs};
  co_return pairing;
}

MethodTask<GatewaySnapshot> unpair_method(const Call& call, DeskHandle& desk) {
  ZQV_CO_TRY(std::string channel, channel_param(call));
  ZQV_CO_TRY(std::string user, required_text_param(call, "user"));
  desk->hub.unpair(channel, user);
  GatewaySnapshot snapshot = co_await snapshot_of(desk);
  co_return snapshot;
}

// Asks the person only when access widens: allow is true and the channel is in chats_only now.
// Otherwise the setting goes to the hub at once.
MethodTask<GatewaySnapshot> set_resume_desktop_method(const Call& call, DeskHandle& desk) {
  ZQV_CO_TRY(std::string channel, channel_param(call));
  ZQV_CO_TRY(const json::Value* given, call.params.value("allow"));
  ZQV_CO_TRY(bool allow, read_allow_flag(given));
  hub::HubSnapshot snapshot = co_await desk->hub.snapshot();
  const auto& only = snapshot.chats_only;
  if (allow && std::find(only.begin(), only.end(), channel) != only.end()) {
    const bool accepted = co_await ask_confirm(desk, "confirm.resumeDesktop", channel);
    if (!accepted) co_return fail(Problem("declined").into_error());
  }
  desk->hub.set_resume_desktop(channel, allow);
  GatewaySnapshot after = co_await snapshot_of(desk);
  co_return after;
}

// Asks only when privacy is given up: private is false and the thread is marked now. Marking a
// known thread, or unmarking one that isn't marked, goes to the hub without a dialog.
MethodTask<hub::Reachability> set_private_method(const Call& call, DeskHandle& desk) {
  ZQV_CO_TRY(const json::Value* given, call.params.value("private"));
  ZQV_CO_TRY(bool keep_private, read_private_flag(given));
  ZQV_CO_TRY(std::string thread, required_text_param(call, "thread"));
  // Unmarking one that isn't there stores nothing, so it needs no conversation.
  if (keep_private && !desk->threads->contains(thread)) {
    co_return fail(Problem("conversationUnknown")
                       .with_detail("no conversation '" + text::quoted_input(thread) + "'")
                       .into_error());
  }
  hub::HubSnapshot snapshot = co_await desk->hub.snapshot();
  const auto& marked = snapshot.reachability.private_threads;
  if (!keep_private && std::find(marked.begin(), marked.end(), thread) != marked.end()) {
    const bool accepted = co_await ask_confirm(desk, "confirm.shareThread", "");
    if (!accepted) co_return fail(Problem("declined").into_error());
  }
  desk->hub.set_private(thread, keep_private);
  hub::Reachability links = co_await links_of(desk);
  co_return links;
}

MethodTask<hub::Reachability> continue_in_method(const Call& call, DeskHandle& desk) {
  ZQV_CO_TRY(std::string channel, channel_param(call));
  ZQV_CO_TRY(std::string thread, required_text_param(call, "thread"));
  ZQV_CO_TRY(std::string user, required_text_param(call, "user"));
  const std::uint8_t code = co_await desk->hub.continue_thread(thread, channel, user);
  if (code != hub::kContinueDone) {
    // Codes 0, 1 and 2 have a problem of their own; any other code that isn't kContinueDone is
    // reported as "channelOffline". Code 1 for Slack, for example, becomes "notPaired" with
    // Slack's display name as the parameter.
    const char* problem = code == 0   ? "threadPrivate"
                          : code == 1 ? "notPaired"
                          : code == 2 ? "noChat"
                                      : "channelOffline";
    co_return fail(channel_problem(problem, channel).into_error());
  }
  hub::Reachability links = co_await links_of(desk);
  co_return links;
}

// The Chats page's one command: the desk is the coroutine's parameter, kept in its frame.
dispatch::ReplyTask gateway_call(DeskHandle desk, const Call& page_call) {
  // Comes before the call is parsed, so the language is recorded even when the method or its
  // parameters are then refused.
  if (std::optional<std::string> lang = page_language(page_call)) record_ui_language(desk->d, *lang);
  ZQV_CO_TRY(TableCall read, read_table_call(page_call, json::Value()));
  ZQV_CO_TRY(const GatewayTable::Entry* entry, gateway_methods().page_entry(read.method));
  // The method takes this by reference, so it has to stay in this frame until the awaited run is
  // done.
  const Call call(read.params, entry->about().params, nullptr);
  dispatch::Reply answer = co_await entry->run(desk, call);
  co_return value_or_problem(dispatch::value_of(std::move(answer)));
}

}  // namespace

// Built on the first call and shared after that; the language runs such an initialiser once even
// with several threads. gateway_call finds its methods only here, so a new one must be added to
// this table.
const GatewayTable& gateway_methods() {
  static const GatewayTable table = [] {
    const auto channel = param::name("channel").like(R"("telegram")");
    const auto thread = param::id("thread");
    const auto user = param::id("user");
    // A method that asks the person waits for their answer.
    const auto asking = std::chrono::seconds(330);
    GatewayTable t("gateway_call", {"gateway method", " to the UI"});
    t.add("snapshot", awaiting(snapshot_method))
        .add("links", awaiting(links_method))
        .add("setToken", awaiting(set_token_method),
             {.params = {channel, param::line("token").optional(), param::line("appToken").optional(),
                         param::line("botToken").optional()},
              .within = asking})
        .add("removeToken", awaiting(remove_token_method), {.params = {channel}})
        .add("pairingCode", awaiting(pairing_code_method), {.params = {channel}})
        .add("unpair", awaiting(unpair_method), {.params = {channel, user}})
        .add("setResumeDesktop", awaiting(set_resume_desktop_method),
             {.params = {channel, param::boolean("allow")}, .within = asking})
        .add("setPrivate", awaiting(set_private_method),
             {.params = {param::boolean("private"), thread}, .within = asking})
        .add("continueIn", awaiting(continue_in_method), {.params = {channel, thread, user}});
    return t;
  }();
  return table;
}

// Walks the dotted section down each language's catalog and flattens what it finds. For
// "gateway.command" the first step takes "gateway" and leaves "command", the second takes
// "command" and leaves nothing. A language without the section still gets a table, an empty one.
hub::LanguageTables catalog_section_tables(std::string_view section) {
  hub::LanguageTables tables;
  for (const auto& [tag, catalog] : catalog_map()) {
    hub::TextTable& table = tables[tag];
    const json::Value* at = &catalog;
    std::string_view rest = section;
    while (at && !rest.empty()) {
      const std::string segment(rest.substr(0, rest.find('.')));
      // The extra 1 skips the dot. The last segment has no dot after it, so the count is capped at
      // what is left: for "command" min(7, 8) is 7.
      rest.remove_prefix(std::min(rest.size(), segment.size() + 1));
      // A text or list in the middle of the path ends the walk as not found, since only an object
      // has named members.
      if (!at->is_object()) {
        at = nullptr;
        break;
      }
      auto member = at->find(segment);
      at = member == at->end() ? nullptr : &*member;
    }
    // The full section starts each key, so "gateway.command.x" has the same key whether "gateway"
    // or "gateway.command" was asked for.
    if (at) flatten(*at, std::string(section), table);
  }
  return tables;
}

const Command<dispatch::Answer> kGatewayCall{
    "gateway_call",
    dispatch::Mode::awaiting,
    {.params = table_command_params(R"("snapshot")", true), .reply = dispatch::returns_by_method}};

// Static, as the returned span points into the vector.
std::span<const CommandDeclaration> gateway_command_list() {
  static const std::vector<CommandDeclaration> list{kGatewayCall};
  return list;
}

namespace {

// The chat side's texts, and the words the window's cards name the app's own
// tools by, so that a chat asks about a tool in the same words.
hub::LanguageTables router_texts() {
  hub::LanguageTables texts = catalog_section_tables("gateway");
  // Moves over only the keys that are not there yet. These begin with "chat.tools" and the ones
  // above with "gateway", so none collide.
  for (auto& [tag, tools] : catalog_section_tables("chat.tools")) texts[tag].merge(tools);
  return texts;
}

}  // namespace

// The desktop must outlive the host and the desk, which keep references to it. The steps that
// return an error come before GatewayHub::start, so a failed setup leaves no hub running.
Result<void> setup_gateway(Desktop& d, std::shared_ptr<runtime::Manager> manager,
                           const std::shared_ptr<hub::Relay>& relay, std::shared_ptr<const hub::KnownThreads> threads) {
  ZQV_TRY(const stdfs::path data_dir, app_data_dir());
  const stdfs::path state_path = data_dir / "gateway" / "state.json";
  hub::State state = hub::load_chat_state(state_path);

  // Both paths are read before the manager is moved into the host, which leaves this pointer
  // empty.
  const stdfs::path workspace = manager->codex_env().workspace;
  const stdfs::path media = manager->folders().root / "media";
  auto host = std::make_shared<DesktopGatewayHost>(d, std::move(manager), state_path);
  // The router starts with the settings of a conversation not started yet. They come from the
  // host, so the host is made first.
  hub::Router router(std::move(state), host->chat_context(std::nullopt), router_texts(),
                     std::make_unique<hub::FolderInbox>(workspace, media));

  std::error_code ec;
  // The gateway is this same executable started with "--gateway"; on Linux this link leads to the
  // running program's file.
  const stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("can't find this program: " + ec.message());
  auto launcher =
      std::make_shared<hub::ProcessGatewayLauncher>(d.runtime->executor(), self, std::vector<std::string>{"--gateway"});
  hub::GatewayHub service = hub::GatewayHub::start(d.runtime->executor(), d.runtime->blocking_pool(), relay->link(),
                                                   host, launcher, std::move(router));
  // The lambda holds its own copy of the hub handle, so shutting down works after this function
  // has returned.
  d.shutdown.set(ShutdownStage::GatewayHub, [service] { service.shutdown(); });

  auto desk =
      std::make_shared<GatewayDesk>(d, service, std::make_shared<secrets::LibsecretStore>(), std::move(threads));
  // Not awaited, so start-up goes on while the keyring is read. Until this reload has filled
  // configured, a snapshot gets no configured channels.
  async::spawn(d.runtime->executor(), reload_gateway(desk), {kLog, "start-up reload"});

  // The handler's share of the desk keeps it alive between calls, and each call takes another
  // share into its own frame.
  CommandGroup(d.commands, gateway_command_list())
      .add(kGatewayCall, dispatch::awaiting([desk](const dispatch::Call& call) { return gateway_call(desk, call); }));
  return ok();
}

}  // namespace zqv::desktop
