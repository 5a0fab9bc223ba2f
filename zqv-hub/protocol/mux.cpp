/*
 * Lets many clients share one app-server connection. Each client request that is forwarded gets a
 * hub id and an entry in pending_, by which from_server returns the reply under the client's own
 * id; notifications and the app-server's requests go to everyone. begin_handshake comes first, and
 * client lines that arrive before its reply wait in held_lines_. threads_ holds each thread's
 * clients with the config they wished for, loaded_ the config it was last opened with, active_
 * those running a turn, and held_back_ resumes to redo once idle. Nothing is written to a
 * connection here: the lines to send are handed back in order.
 */
#include "zqv-hub/protocol/mux.hpp"

#include <algorithm>

#include "zqv-core/json/outline.hpp"
#include "zqv-hub/protocol/detail/line_checks.hpp"
#include "zqv-hub/protocol/detail/rpc_line.hpp"

namespace zqv::hub {
namespace {

bool opens_thread(std::string_view method) {
  return method == "thread/start" || method == "thread/resume" || method == "thread/fork";
}

// result.thread.id, when it is a string.
std::optional<std::string> opened_thread(const json::Value& reply) {
  // An error reply has no "result" and gives nothing, so a failed start, resume or fork never
  // makes the client a holder.
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return std::nullopt;
  auto thread = result->find("thread");
  if (thread == result->end() || !thread->is_object()) return std::nullopt;
  auto id = thread->find("id");
  if (id == thread->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::optional<std::uint64_t> hub_id_of(const json::Value& id) {
  // The hub numbers its own requests, so a text or a negative number can't be the id of one.
  if (id.is_number_unsigned()) return id.get<std::uint64_t>();
  if (id.is_number_integer() && id.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(id.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// Forgets what belonged to an earlier app-server session; the clients stay connected.
MuxOutputs Mux::begin_handshake(const json::Value& client_info) {
  early_notifications_.clear();
  held_lines_.clear();
  initialize_result_.reset();
  refusal_.reset();
  pending_.clear();
  threads_.clear();
  loaded_.clear();
  active_.clear();
  held_back_.clear();
  open_server_requests_.clear();
  ready_ = false;

  // Id 0 is kept for the handshake. Forwarded requests count from 1, so their replies can't be
  // taken for it.
  pending_[0] = MuxPending{.kind = PendingKind::Handshake};
  next_id_ = 1;
  json::Value initialize = {
      {"id", 0},
      {"method", "initialize"},
      {"params",
       {{"clientInfo", client_info}, {"capabilities", {{"experimentalApi", true}, {"requestAttestation", false}}}}}};
  return {ToServer{json::to_compact(initialize)}};
}

MuxOutputs Mux::from_client(ClientId client, std::string_view line) {
  if (!clients_.contains(client)) return {};
  // After a refused handshake each request is answered with the stored error. Lines without a
  // request id have nobody waiting and are dropped.
  if (refusal_) {
    auto id = request_id_of(line);
    if (!id) return {};
    json::Value reply = {{"id", *id}, {"error", *refusal_}};
    return {ToClient{client, json::to_compact(reply)}};
  }
  if (!ready_) {
    // Kept as raw text: replay_held passes it through from_client again, where it gets its full
    // reading.
    held_lines_.emplace_back(client, std::string(line));
    return {};
  }

  auto object = parse_object(line);
  if (!object) return {};
  std::optional<std::string> method;
  if (auto m = object->find("method"); m != object->end() && m->is_string()) method = m->get<std::string>();
  auto id = object->find("id");
  const bool has_id = id != object->end();

  if (!method) {
    if (!has_id) return {};
    // A client's answer to an app-server request: only the first one counts.
    if (open_server_requests_.erase(id_text(*id)) == 0) return {};
    // The id is the app-server's own, so the line goes on unchanged.
    return {ToServer{std::string(line)}};
  }
  if (!has_id) {
    // The hub already said "initialized" for everybody.
    if (*method == "initialized") return {};
    return {ToServer{std::string(line)}};
  }
  // A copy, because `id` points into the object that the next call moves away.
  json::Value request_id = *id;
  return from_client_request(client, std::move(*object), request_id, *method);
}

MuxOutputs Mux::from_client_request(ClientId client, json::Value request, const json::Value& id,
                                    const std::string& method) {
  MuxOutputs out;
  // The app-server was initialized once, by the hub, so later clients get that stored result.
  if (method == "initialize") {
    json::Value reply = {{"id", id}, {"result", initialize_result_.value_or(nullptr)}};
    out.push_back(ToClient{client, json::to_compact(reply)});
    // Notifications that came before the handshake ended were stored, not broadcast. Each client
    // gets them here, after its own initialize reply.
    for (const auto& note : early_notifications_) out.push_back(ToClient{client, note});
    return out;
  }

  // Holders are counted so that the app-server hears only of the last one leaving. With A and B on
  // a thread, A's request is answered here and B's is forwarded.
  if (method == "thread/unsubscribe") {
    std::string thread;
    if (auto params = request.find("params"); params != request.end() && params->is_object()) {
      if (auto t = params->find("threadId"); t != params->end() && t->is_string()) thread = t->get<std::string>();
    }
    auto holders = threads_.find(thread);
    if (holders == threads_.end()) {
      json::Value reply = {{"id", id}, {"result", {{"status", "notSubscribed"}}}};
      out.push_back(ToClient{client, json::to_compact(reply)});
      return out;
    }
    holders->second.erase(client);
    if (!holders->second.empty()) {
      // Others still hold the thread: the app-server must keep it.
      json::Value reply = {{"id", id}, {"result", {{"status", "unsubscribed"}}}};
      out.push_back(ToClient{client, json::to_compact(reply)});
      return out;
    }
    // Dropped before the reply arrives; the app-server's own answer then goes to the client.
    threads_.erase(holders);
    forward(out, client, std::move(request), method);
    return out;
  }

  // A resumed or forked thread runs in the app's workspace unless told otherwise.
  if (default_working_folder_ && (method == "thread/resume" || method == "thread/fork")) {
    auto params = request.find("params");
    if (params == request.end()) params = request.emplace("params", json::Value::object()).first;
    if (params->is_object()) {
      auto cwd = params->find("cwd");
      // A folder the client named is kept; only a missing or null one is filled in.
      if (cwd == params->end() || cwd->is_null()) (*params)["cwd"] = *default_working_folder_;
    }
  }
  if (method == "thread/resume") resume(out, client, std::move(request));
  else forward(out, client, std::move(request), method);
  return out;
}

// Combines this client's wished config with those of the thread's other holders and compares the
// result with what is loaded. If they match, the request is forwarded as it is. If they differ and
// the thread is held but idle, it is unsubscribed first and resumed with the combined config. If
// it runs a turn, the client joins now and configure_held_back does the rest later.
void Mux::resume(MuxOutputs& out, ClientId client, json::Value request) {
  json::Value* params = request.contains("params") ? &request["params"] : nullptr;
  const json::Value* thread =
      params && params->is_object() && params->contains("threadId") ? &(*params)["threadId"] : nullptr;
  // Without a thread id there is nothing to combine, so the app-server answers the request itself.
  if (!thread || !thread->is_string()) {
    forward(out, client, std::move(request), "thread/resume");
    return;
  }
  // Copied, since `thread` points into the request that is moved into forward below.
  const std::string id = thread->get<std::string>();
  const json::Value* config = present_member(*params, "config");
  MuxPending pending{.wish = ThreadConfig::read(config ? *config : json::Value()),
                     .wish_version = settings_version(id)};
  // The client's own earlier wish is left out because the one in this request replaces it.
  std::vector<ConfigWish> wishes = holder_wishes(id, client);
  wishes.push_back({pending.wish, true});
  const ThreadConfig target = combined_config(wishes);
  auto loaded = loaded_.find(id);
  const bool as_loaded = loaded != loaded_.end() && loaded->second == target;
  if (threads_.contains(id)) {
    // pending.configures stays empty on this path, so the reply won't change loaded_. The stored
    // params are copied before the request is moved.
    if (as_loaded || active_.contains(id)) {
      // Joins the thread as the app-server holds it; one that runs a turn
      // is configured once it is idle.
      if (!as_loaded) held_back_[id] = *params;
      forward(out, client, std::move(request), "thread/resume", std::move(pending));
      return;
    }
    // Must come before the resume in `out`. The holders stay in threads_, as they lose the thread
    // only for the moment between the two requests.
    unsubscribe(out, id);
  }
  // This resume sets the combined config itself, so an older one still waiting would only repeat
  // the work.
  held_back_.erase(id);
  // A resume without a config of its own would keep what the thread was
  // loaded with; one that combines with others' says what it gets.
  if (!as_loaded && (target != pending.wish || (!config && loaded != loaded_.end())))
    (*params)["config"] = target.to_json();
  // Only noted here: loaded_ changes when the reply names the opened thread, so a failed resume
  // leaves it as it was.
  pending.configures = target;
  forward(out, client, std::move(request), "thread/resume", std::move(pending));
}

std::vector<ConfigWish> Mux::holder_wishes(const std::string& thread, std::optional<ClientId> except) const {
  std::vector<ConfigWish> wishes;
  auto holders = threads_.find(thread);
  if (holders == threads_.end()) return wishes;
  const std::uint64_t version = settings_version(thread);
  for (const auto& [holder, held] : holders->second) {
    // The flag tells whether the wish is as recent as the thread's settings: one made at version 3
    // is marked false once they are at 4. With `except` empty, no holder is left out.
    if (holder != except) wishes.push_back({held.config, held.version >= version});
  }
  return wishes;
}

std::uint64_t Mux::settings_version(const std::string& thread) const {
  // Without the callback all versions are 0, so each recorded wish counts as recent.
  return settings_version_ ? settings_version_(thread) : 0;
}

// Fills in the routing fields and keeps the wish, version and config that resume put into
// `pending`.
void Mux::forward(MuxOutputs& out, ClientId client, json::Value request, const std::string& method,
                  MuxPending pending) {
  const std::uint64_t n = next_id_++;
  pending.kind = PendingKind::Client;
  pending.opens_thread = opens_thread(method);
  pending.lists_threads = method == "thread/list";
  pending.client = client;
  // Must be read before the id is overwritten below. A client's "a7" may go out as 12, and the
  // reply to 12 comes back to it as "a7".
  pending.client_request_id = request["id"];
  // A thread started or forked is new: loaded with what it asks for.
  if (method == "thread/start" || method == "thread/fork") {
    const json::Value* config = request.contains("params") && request["params"].is_object()
                                    ? present_member(request["params"], "config")
                                    : nullptr;
    // The new thread's id isn't known yet, so the wish waits in the pending entry until the reply
    // brings it.
    pending.wish = ThreadConfig::read(config ? *config : json::Value());
    pending.configures = pending.wish;
  }
  pending_[n] = std::move(pending);
  request["id"] = n;
  out.push_back(ToServer{json::to_compact(request)});
}

// The app-server keeps a thread it let go of loaded, with the configuration
// it had: that is kept for the thread's next resume.
void Mux::note_opened(const std::string& thread, const MuxPending& pending) {
  // Empty when a resume merely joined a thread, which leaves its configuration as it was.
  if (pending.configures) loaded_[thread] = *pending.configures;
}

void Mux::note_status(MuxOutputs& out, const json::Value& params) {
  if (!params.is_object()) return;
  auto thread = params.find("threadId");
  auto status = params.find("status");
  if (thread == params.end() || !thread->is_string() || status == params.end() || !status->is_object()) return;
  const std::string id = thread->get<std::string>();
  auto type = status->find("type");
  // Only "active" means a turn is running. Any other status object, even one without a type,
  // counts as idle.
  if (type != status->end() && *type == "active") {
    active_.insert(id);
    return;
  }
  // Comes first, because configure_held_back does nothing while the thread is in active_.
  active_.erase(id);
  configure_held_back(out, id);
}

// A thread that a resume wanted configured otherwise while it ran a turn,
// now idle: let go of and resumed with what its holders share now.
void Mux::configure_held_back(MuxOutputs& out, const std::string& thread) {
  auto held = held_back_.find(thread);
  if (held == held_back_.end() || active_.contains(thread)) return;
  // Taken out before anything else, so one held-back resume is acted on once at most.
  json::Value params = std::move(held->second);
  held_back_.erase(held);
  // Everyone left in the meantime, so there is nobody to resume it for.
  if (!threads_.contains(thread)) return;
  // Worked out afresh, since holders may have come or gone since the resume was held back.
  const ThreadConfig target = combined_config(holder_wishes(thread, std::nullopt));
  if (auto loaded = loaded_.find(thread); loaded != loaded_.end() && loaded->second == target) return;

  unsubscribe(out, thread);
  // No client sees this reply, so it is asked for without turns.
  params.erase("initialTurnsPage");
  params["excludeTurns"] = true;
  params["config"] = target.to_json();
  const std::uint64_t n = next_id_++;
  // The kind keeps the reply inside the hub, where it only updates loaded_.
  pending_[n] = MuxPending{.kind = PendingKind::HubResume, .configures = target};
  json::Value request = {{"id", n}, {"method", "thread/resume"}, {"params", std::move(params)}};
  out.push_back(ToServer{json::to_compact(request)});
}

// A reply's "result.thread.id", and for a listing every "result.data[].id".
void Mux::note_named_threads(const json::Value& reply, bool listed) {
  if (std::optional<std::string> thread = opened_thread(reply)) named_threads_.push_back(std::move(*thread));
  if (!listed) return;
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return;
  auto data = result->find("data");
  if (data == result->end() || !data->is_array()) return;
  for (const json::Value& entry : *data) {
    // A malformed entry is passed over without giving up the rest of the list.
    if (!entry.is_object()) continue;
    if (auto id = entry.find("id"); id != entry.end() && id->is_string())
      named_threads_.push_back(id->get<std::string>());
  }
}

void Mux::unsubscribe(MuxOutputs& out, const std::string& thread) {
  const std::uint64_t n = next_id_++;
  // The entry lets from_server recognise the reply and swallow it. Neither threads_ nor loaded_ is
  // touched here; that is the caller's part.
  pending_[n] = MuxPending{.kind = PendingKind::HubUnsubscribe};
  json::Value request = {{"id", n}, {"method", "thread/unsubscribe"}, {"params", {{"threadId", thread}}}};
  out.push_back(ToServer{json::to_compact(request)});
}

void Mux::broadcast(MuxOutputs& out, std::string_view line) const {
  for (ClientId client : clients_) out.push_back(ToClient{client, std::string(line)});
}

// An empty optional sends the line back for a full reading. An empty list means it was dealt with
// and nothing is to be sent.
std::optional<MuxOutputs> Mux::pass_notification(std::string_view line) {
  const Result<json::Outline> outline = json::outline(line);
  if (!outline || !*outline) return MuxOutputs{};
  const std::vector<json::OutlineMember>& top = **outline;
  if (json::find_member(top, "id")) return std::nullopt;  // written with escapes
  const json::OutlineMember* method = json::find_member(top, "method");
  if (!method) return MuxOutputs{};
  if (!ready_) {
    // Stored for each client's own initialize; see from_client_request.
    early_notifications_.emplace_back(line);
    return MuxOutputs{};
  }
  // A request closed or a thread's status: read in full.
  if (method->text == "serverRequest/resolved" || method->text == "thread/status/changed") return std::nullopt;
  MuxOutputs out;
  broadcast(out, line);
  return out;
}

MuxOutputs Mux::from_server(std::string_view line) {
  // Most lines are streamed notifications that everyone gets as they are. A
  // line that quotes no "id" anywhere (replies and requests always do) is
  // read by its top level only, not built into a tree for every delta.
  if (line.find("\"id\"") == std::string_view::npos) {
    if (std::optional<MuxOutputs> passed = pass_notification(line)) return std::move(*passed);
  }

  auto object = parse_object(line);
  if (!object) return {};
  auto id = object->find("id");
  auto method = object->find("method");
  MuxOutputs out;

  if (id == object->end()) {
    if (method == object->end()) return {};
    if (!ready_) {
      early_notifications_.emplace_back(line);
      return {};
    }
    if (method->is_string() && *method == "serverRequest/resolved") {
      if (auto params = object->find("params"); params != object->end() && params->is_object()) {
        // Once the request is closed, a client's late answer no longer finds its id and is
        // dropped.
        if (auto resolved = params->find("requestId"); resolved != params->end())
          open_server_requests_.erase(id_text(*resolved));
      }
    }
    // Goes ahead of whatever note_status adds, so clients' copies of the status precede the hub's
    // own unsubscribe and resume in the output.
    broadcast(out, line);
    if (method->is_string() && *method == "thread/status/changed")
      note_status(out, object->value("params", json::Value()));
    return out;
  }

  if (method != object->end()) {
    // The app-server's own request (an approval, a question): everyone sees it.
    open_server_requests_.insert(id_text(*id));
    broadcast(out, line);
    return out;
  }

  auto n = hub_id_of(*id);
  if (!n) return {};
  auto entry = pending_.find(*n);
  // The reply to a request the hub doesn't know, or one answered already, is dropped.
  if (entry == pending_.end()) return {};
  // Taken out before it is handled, as the cases below may add new entries to pending_.
  MuxPending pending = std::move(entry->second);
  pending_.erase(entry);

  // Replies to the hub's own requests are left out; those of clients that have gone still count.
  if (pending.kind == PendingKind::Client || pending.kind == PendingKind::Orphaned) {
    note_named_threads(*object, pending.lists_threads);
  }
  switch (pending.kind) {
    case PendingKind::Client: {
      std::optional<std::string> opened = pending.opens_thread ? opened_thread(*object) : std::nullopt;
      if (opened) {
        // A client becomes a holder only here, once the app-server has confirmed the thread.
        // Resuming it again overwrites that client's earlier wish.
        threads_[*opened][pending.client] = HeldWish{pending.wish, pending.wish_version};
        note_opened(*opened, pending);
      }
      if (clients_.contains(pending.client)) {
        (*object)["id"] = pending.client_request_id;
        out.push_back(ToClient{pending.client, json::to_compact(*object)});
      }
      // A resume held back while a turn ran, answered once the thread is idle.
      if (opened) configure_held_back(out, *opened);
      return out;
    }
    case PendingKind::HubUnsubscribe: return out;
    case PendingKind::HubResume: {
      // An error reply names no thread and leaves loaded_ unchanged.
      if (auto thread = opened_thread(*object)) note_opened(*thread, pending);
      return out;
    }
    case PendingKind::Orphaned: {
      // Nobody wants the thread this reply opened: let the app-server close it.
      if (pending.opens_thread) {
        // If another client holds the thread by now, it must stay subscribed.
        if (auto thread = opened_thread(*object); thread && !threads_.contains(*thread)) {
          note_opened(*thread, pending);
          unsubscribe(out, *thread);
        }
      }
      return out;
    }
    case PendingKind::Handshake: return accept_handshake(*object);
  }
  return out;
}

MuxOutputs Mux::accept_handshake(const json::Value& reply) {
  MuxOutputs out;
  if (auto result = reply.find("result"); result != reply.end()) {
    initialize_result_ = *result;
    // Either ready_ or refusal_ is set before the replay below; with neither, from_client would
    // put the lines straight back into held_lines_. "initialized" also goes out ahead of the
    // replayed lines.
    ready_ = true;
    out.push_back(ToServer{json::to_compact(json::Value{{"method", "initialized"}})});
  } else {
    auto error = reply.find("error");
    // Falls back to the hub's own error when the reply has neither a result nor an error, so
    // clients always get something to show.
    refusal_ = error != reply.end() ? *error
                                    : json::Value{{"code", kHubErrorCode}, {"message", std::string(kHandshakeRefused)}};
    initialize_result_.reset();
  }
  // Held lines now go through as if just sent: forwarded, or refused.
  MuxOutputs held = replay_held();
  out.insert(out.end(), std::make_move_iterator(held.begin()), std::make_move_iterator(held.end()));
  return out;
}

MuxOutputs Mux::replay_held() {
  MuxOutputs out;
  // Moved out first, since from_client may append to held_lines_, and that must not happen to the
  // container being walked.
  auto held = std::exchange(held_lines_, {});
  for (auto& [client, line] : held) {
    MuxOutputs more = from_client(client, line);
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

// Answers what can no longer be answered: each client request still pending and each held one gets
// an error under its own id. The hub's own requests, orphaned ones and lines without an id end
// silently.
MuxOutputs Mux::server_gone(std::string_view message) {
  MuxOutputs out;
  auto pending = std::exchange(pending_, {});
  for (auto& [n, request] : pending) {
    if (request.kind == PendingKind::Client && clients_.contains(request.client))
      out.push_back(ToClient{request.client, error_reply_line(request.client_request_id, message)});
  }
  auto held = std::exchange(held_lines_, {});
  for (auto& [client, line] : held) {
    if (auto id = request_id_of(line)) out.push_back(ToClient{client, error_reply_line(*id, message)});
  }
  // The thread records go too, since they describe a process that no longer runs.
  ready_ = false;
  threads_.clear();
  loaded_.clear();
  active_.clear();
  held_back_.clear();
  open_server_requests_.clear();
  return out;
}

// Drops the client's waiting lines and its hold on threads. A thread that others still hold keeps
// its configuration.
MuxOutputs Mux::remove_client(ClientId client) {
  clients_.erase(client);
  std::erase_if(held_lines_, [client](const auto& held) { return held.first == client; });
  for (auto& [n, request] : pending_) {
    if (request.kind == PendingKind::Client && request.client == client) {
      // The entry is kept, not erased: the reply may open a thread, and from_server must then
      // unsubscribe it if nobody else holds it.
      request.kind = PendingKind::Orphaned;
      request.client_request_id = nullptr;
    }
  }
  MuxOutputs out;
  for (auto it = threads_.begin(); it != threads_.end();) {
    it->second.erase(client);
    if (!it->second.empty()) {
      ++it;
      continue;
    }
    // Copied before the erase destroys the key.
    std::string thread = it->first;
    it = threads_.erase(it);
    // Without a finished handshake there is no session to send the request to.
    if (ready_) unsubscribe(out, thread);
  }
  return out;
}

}  // namespace zqv::hub
