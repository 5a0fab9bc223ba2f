#include "zqv-gateway/slack/events.hpp"

// GCC 12 misreads the coroutine frame's own operator delete after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>

#include "zqv-core/text/unicode.hpp"
#include "zqv-gateway/channel_common.hpp"
#include "zqv-gateway/slack_text.hpp"
#include "zqv-hub/protocol/media_kind.hpp"

namespace zqv::gateway::slack {
namespace {

// Payloads are read loosely: a missing key, or a key on a value that is not
// an object, reads as null.
const json::Value& at(const json::Value& value, std::string_view key) {
  static const json::Value null;
  if (!value.is_object()) return null;
  auto found = value.find(key);
  return found == value.end() ? null : *found;
}

std::optional<std::string> text_of(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

class Worker {
 public:
  explicit Worker(WorkerSetup setup) : s_(std::move(setup)) {}

  async::Task<void> run() {
    while (std::optional<SocketEvent> event = co_await s_.events.receive()) {
      std::optional<wire::FromGateway> message = co_await convert(*event);
      if (!message) continue;
      const bool sent = co_await s_.out.send(std::move(*message));
      if (!sent) {
        s_.events.close();
        co_return;
      }
    }
  }

 private:
  async::Task<std::optional<wire::FromGateway>> convert(const SocketEvent& event) {
    if (event.type == "events_api") co_return co_await message_event(event.payload);
    if (event.type == "interactive") co_return co_await button_press(event.payload);
    if (event.type == "slash_commands") co_return co_await slash_command(event.payload);
    co_return std::nullopt;
  }

  wire::ChatRef chat_ref(const json::Value& team, const std::string& channel) const {
    std::optional<std::string> team_id = text_of(team);
    return slack_chat_ref(s_.team_id, team_id ? std::optional<std::string_view>(*team_id) : std::nullopt, channel);
  }

  async::Task<wire::Sender> sender(const std::string& user) {
    wire::Sender found = co_await slack_sender(users_, *s_.client, user);
    co_return found;
  }

  async::Task<std::optional<wire::FromGateway>> message_event(const json::Value& payload) {
    const json::Value& event = at(payload, "event");
    if (at(event, "type") != "message") co_return std::nullopt;
    if (!at(event, "bot_id").is_null()) co_return std::nullopt;
    if (auto subtype = text_of(at(event, "subtype")); subtype && *subtype != "file_share") co_return std::nullopt;
    std::optional<std::string> user = text_of(at(event, "user"));
    if (!user || *user == s_.bot_user_id) co_return std::nullopt;
    std::optional<std::string> channel = text_of(at(event, "channel"));
    std::optional<std::string> ts = text_of(at(event, "ts"));
    if (!channel || !ts) co_return std::nullopt;

    std::vector<wire::Part> parts;
    if (auto text = text_of(at(event, "text")); text && !text::is_blank(*text))
      parts.emplace_back(wire::TextPart{slack_plain_text(*text)});
    if (const json::Value& files = at(event, "files"); files.is_array()) {
      // Files only from paired people: nothing is fetched for anyone else.
      const bool fetch = s_.owners && s_.owners->contains(*user);
      for (const json::Value& file : files) {
        wire::Part part = co_await file_part(file, fetch);
        parts.push_back(std::move(part));
      }
    }
    if (parts.empty()) co_return std::nullopt;
    wire::ChatRef chat = chat_ref(at(payload, "team_id"), *channel);
    wire::Sender from = co_await sender(*user);
    const std::int64_t at_ms = slack_ts_to_ms(*ts);
    co_return wire::Inbound{std::move(chat), std::move(from), std::move(*ts), std::move(parts), std::nullopt, at_ms};
  }

  async::Task<wire::Part> file_part(const json::Value& file, bool fetch) {
    const std::string mimetype = text_of(at(file, "mimetype")).value_or("");
    if (const json::Value& size = at(file, "size");
        size.is_number_unsigned() && size.get<std::uint64_t>() > kSlackFileLimit) {
      co_return wire::UnsupportedPart{"tooLarge"};
    }
    std::optional<std::string> url = text_of(at(file, "url_private_download"));
    if (!url) url = text_of(at(file, "url_private"));
    if (!url || !fetch) co_return wire::UnsupportedPart{"unavailable"};
    Outcome<std::string> fetched = co_await s_.client->download(std::move(*url), kSlackFileLimit);
    if (auto* error = std::get_if<ChatApiError>(&fetched)) co_return unfetched_file_part(*error);
    std::string& bytes = std::get<std::string>(fetched);
    const hub::MediaKind kind = hub::sniff_media_kind(bytes);
    std::string mime(hub::media_type(kind));
    if (mimetype.starts_with("audio/") || kind == hub::MediaKind::Ogg || kind == hub::MediaKind::M4a) {
      co_return wire::AudioPart{{std::move(mime), {std::move(bytes)}, std::nullopt, std::nullopt}, std::nullopt};
    }
    std::optional<wire::Media> image = co_await prepare_image_on(s_.pool, bytes);
    if (image) co_return wire::ImagePart{std::move(*image)};
    std::string name = text_of(at(file, "name")).value_or("");
    co_return wire::FilePart{{std::move(mime), {std::move(bytes)}, std::nullopt, std::nullopt}, std::move(name)};
  }

  async::Task<std::optional<wire::FromGateway>> button_press(const json::Value& payload) {
    if (at(payload, "type") != "block_actions") co_return std::nullopt;
    const json::Value& actions = at(payload, "actions");
    if (!actions.is_array() || actions.empty()) co_return std::nullopt;
    std::optional<std::string> value = text_of(at(actions[0], "value"));
    if (!value) co_return std::nullopt;
    const auto colon = value->find(':');
    if (colon == std::string::npos) co_return std::nullopt;
    std::optional<std::string> channel = text_of(at(at(payload, "channel"), "id"));
    if (!channel) channel = text_of(at(at(payload, "container"), "channel_id"));
    if (!channel) co_return std::nullopt;
    std::optional<std::string> user = text_of(at(at(payload, "user"), "id"));
    if (!user) co_return std::nullopt;
    wire::ChatRef chat = chat_ref(at(at(payload, "team"), "id"), *channel);
    wire::Sender from = co_await sender(*user);
    co_return wire::Callback{std::move(chat), std::move(from), value->substr(0, colon), value->substr(colon + 1)};
  }

  async::Task<std::optional<wire::FromGateway>> slash_command(const json::Value& payload) {
    if (at(payload, "command") != "/zqv") co_return std::nullopt;
    std::optional<std::string> channel = text_of(at(payload, "channel_id"));
    std::optional<std::string> user = text_of(at(payload, "user_id"));
    if (!channel || !user) co_return std::nullopt;
    wire::Command command = parse_slack_command_text(text_of(at(payload, "text")).value_or(""));
    std::string msg_id = text_of(at(payload, "trigger_id")).value_or("");
    wire::ChatRef chat = chat_ref(at(payload, "team_id"), *channel);
    wire::Sender from = co_await sender(*user);
    co_return wire::CommandMessage{std::move(chat), std::move(from), std::move(msg_id), std::move(command)};
  }

  WorkerSetup s_;
  SlackUserCache users_;
};

}  // namespace

CachedUser user_from_info(std::string_view user_id, const json::Value& reply) {
  const json::Value& user = at(reply, "user");
  const json::Value& profile = at(user, "profile");
  CachedUser found{std::string(user_id), text_of(at(user, "locale"))};
  for (const json::Value* name :
       {&at(profile, "display_name"), &at(profile, "real_name"), &at(user, "real_name"), &at(user, "name")}) {
    if (name->is_string() && !text::is_blank(name->get_ref<const std::string&>())) {
      found.display = name->get<std::string>();
      break;
    }
  }
  return found;
}

async::Task<wire::Sender> slack_sender(SlackUserCache& cache, SlackClient& client, std::string user_id) {
  auto cached = cache.find(user_id);
  if (cached == cache.end()) {
    Outcome<json::Value> reply = co_await client.user_info(user_id);
    // A failed look-up is kept as well: the id stands in for the name.
    CachedUser user = std::holds_alternative<json::Value>(reply) ? user_from_info(user_id, std::get<json::Value>(reply))
                                                                 : CachedUser{user_id, std::nullopt};
    cached = cache.emplace(user_id, std::move(user)).first;
  }
  co_return wire::Sender{std::move(user_id), cached->second.display, cached->second.locale};
}

std::int64_t slack_ts_to_ms(std::string_view ts) {
  std::string_view seconds = ts.substr(0, ts.find('.'));
  if (seconds.starts_with('+')) seconds.remove_prefix(1);
  if (seconds.empty()) return 0;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  if (error != std::errc() || end != seconds.data() + seconds.size()) return 0;
  // A second sign ("+-5") is no number.
  if (ts.starts_with('+') && seconds.starts_with('-')) return 0;
  if (value > INT64_MAX / 1000 || value < INT64_MIN / 1000) return 0;
  return value * 1000;
}

async::Task<void> slack_event_worker(WorkerSetup setup) {
  Worker worker(std::move(setup));
  co_await worker.run();
}

}  // namespace zqv::gateway::slack
