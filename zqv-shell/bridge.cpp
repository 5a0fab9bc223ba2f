#include "zqv-shell/bridge.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/json/format.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-shell/detail/log.hpp"

namespace zqv::shell {

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) complete(Kind::error, std::string(kDroppedError));
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) complete(Kind::error, std::string(kDroppedError));
}

void Reply::ok(std::string json_text) { complete(Kind::value, std::move(json_text)); }
void Reply::err(std::string json_text) { complete(Kind::error, std::move(json_text)); }
void Reply::ok_bytes(std::string bytes) { complete(Kind::bytes, std::move(bytes)); }

void Reply::complete(Kind kind, std::string body) {
  if (!sink_) {
    zqv::log::line(kShellLog, "a command reply was completed twice; the second one is ignored");
    return;
  }
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(Outcome{kind, std::move(body)});
}

std::string reply_envelope(const Reply::Outcome& outcome) {
  std::string out;
  switch (outcome.kind) {
    case Reply::Kind::value: out = R"({"ok":true,"value":)" + outcome.body; break;
    case Reply::Kind::error: out = R"({"ok":false,"error":)" + outcome.body; break;
    case Reply::Kind::bytes: out = R"({"ok":true,"bytes":")" + zqv::crypto::base64_encode(outcome.body) + '"'; break;
  }
  out += '}';
  return out;
}

std::string json_string(std::string_view text) {
  std::string out;
  zqv::json::format::append_quoted(out, zqv::text::to_valid_utf8(text));
  return out;
}

std::optional<BridgeRequest> read_bridge_request(std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto text = [&](const char* name) {
    auto found = parsed->find(name);
    return found != parsed->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  return BridgeRequest{text("token"), text("cmd"), text("args"), text("open")};
}

std::string page_event_batch(const std::vector<PageEvent>& events) {
  std::string out = "[";
  for (const PageEvent& event : events) {
    if (out.size() > 1) out += ',';
    out += '[';
    out += json_string(event.name);
    out += ',';
    out += json_string(event.payload_json);
    out += ']';
  }
  out += ']';
  return out;
}

bool is_external_link(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kSchemes{"http:", "https:", "mailto:", "tel:"};
  return std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view scheme) {
    return url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char s, char u) {
             return s == std::tolower(static_cast<unsigned char>(u));
           });
  });
}

std::string bridge_script(std::string_view token) {
  // The token lives only in this closure; frames on other origins can post to
  // the bridge's addresses but cannot learn it, so their calls are refused.
  static constexpr std::string_view kBefore = R"JS((() => {
  'use strict';
  const send = window.fetch.bind(window);
  const parse = JSON.parse, stringify = JSON.stringify;
  const token = )JS";
  static constexpr std::string_view kAfter = R"JS(;
  const request = (path, message) => send(path, { method: 'POST', body: stringify({ ...message, token }),
                                                  cache: 'no-store' });
  // A refused call rejects with the shell's reason ("forbidden").
  const post = (message) => request('/.bridge/call', message).then(async (r) => {
    if (r.status !== 200) throw new Error(await r.text());
    return r.text();
  });
  const listeners = new Map();
  const fromBase64 = Uint8Array.fromBase64 ? Uint8Array.fromBase64.bind(Uint8Array) : (text) => {
    const raw = atob(text), bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  };
  const settle = (reply) => {
    const r = parse(reply);
    if (!r.ok) throw r.error;
    return 'bytes' in r ? fromBase64(r.bytes).buffer : r.value;
  };
  const api = {
    invoke(cmd, args) {
      let text;
      try { text = stringify(args === undefined || args === null ? {} : args); }
      catch (e) { return Promise.reject(String(e)); }
      return post({ cmd: String(cmd), args: text }).then(settle);
    },
    listen(name, cb) {
      const key = String(name);
      let set = listeners.get(key);
      if (!set) { set = new Set(); listeners.set(key, set); }
      set.add(cb);
      return () => { set.delete(cb); };
    },
  };
  Object.defineProperty(window, 'zqv', { value: Object.freeze(api) });
  const emit = (name, payload) => {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    let value;
    try { value = parse(payload); } catch (e) { console.error(e); return; }
    for (const cb of [...set]) {
      try { cb(value); } catch (e) { console.error(e); }
    }
  };
  // One events request always waits in the shell, answered with what has
  // come meanwhile: the next one is sent before a batch is handed out, so
  // that events keep coming while the page works on it. A refusal ends it, a
  // failure tries again a second later.
  const collect = async () => {
    const ask = () => request('/.bridge/events', {});
    for (let asked = ask(); ;) {
      let batch;
      try {
        const r = await asked;
        if (r.status === 403) return;
        if (r.status !== 200) throw new Error(await r.text());
        batch = parse(await r.text());
      } catch (e) {
        await new Promise((resolve) => setTimeout(resolve, 1000));
        asked = ask();
        continue;
      }
      asked = ask();
      for (const [name, payload] of batch) emit(name, payload);
    }
  };
  collect();
  // Links meant for a new window (target _blank, or Ctrl/Shift held) open in
  // the system's handler when the page did not handle the click itself.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!(a instanceof HTMLAnchorElement)) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(a.href, document.baseURI); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    post({ open: url.href }).catch(() => {});
  });
})();
)JS";
  static_assert(kAfter.find(kBridgeCallPath) != std::string_view::npos);
  static_assert(kAfter.find(kBridgeEventsPath) != std::string_view::npos);
  std::string script(kBefore);
  script += json_string(token);
  script += kAfter;
  return script;
}

}  // namespace zqv::shell
