#include "zqv-gateway/telegram/detail/poller.hpp"

// GCC 12 misreads the coroutine frame's own operator delete after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-gateway/media.hpp"
#include "zqv-hub/protocol/media_kind.hpp"

namespace zqv::gateway::telegram {
namespace {

using namespace std::chrono_literals;

wire::Part unsupported(std::string kind) { return wire::UnsupportedPart{std::move(kind)}; }

std::string_view sniffed_type(std::string_view bytes) { return hub::media_type(hub::sniff_media_kind(bytes)); }

class Poller {
 public:
  explicit Poller(PollerSetup setup) : s_(std::move(setup)), status_("telegram", s_.out) {
    if (!s_.sleep) s_.sleep = [](std::chrono::nanoseconds wait) { return async::sleep_for(wait); };
    if (!s_.now) s_.now = [] { return Clock::now(); };
  }

  async::Task<void> run() {
    co_await status_.report(wire::ChannelState::connecting, std::nullopt, std::nullopt);
    std::chrono::nanoseconds delay = 1s;
    for (;;) {
      json::Value none = json::Value::object();
      Outcome<User> me = co_await s_.client->call<User>("getMe", std::move(none));
      if (auto* bot = std::get_if<User>(&me)) {
        account_ = std::to_string(bot->id);
        username_ = bot->username.value_or("");
        break;
      }
      const auto& error = std::get<ChatApiError>(me);
      co_await status_.report(wire::ChannelState::error, std::string(telegram_error_kind(error)), std::nullopt);
      co_await s_.sleep(telegram_retry_delay(error, delay));
    }
    json::Value drop = {{"drop_pending_updates", true}};
    Outcome<bool> ignored =
        co_await s_.client->call<bool>("deleteWebhook", std::move(drop));  // the outcome changes nothing
    (void)ignored;
    for (const CommandMenu& menu : s_.menus) {
      json::Value commands = json::Value::array();
      for (const auto& [command, description] : menu.commands)
        commands.push_back({{"command", command}, {"description", description}});
      json::Value params = {{"commands", std::move(commands)}};
      if (menu.language) params["language_code"] = *menu.language;
      Outcome<bool> ignored =
          co_await s_.client->call<bool>("setMyCommands", std::move(params));  // the outcome changes nothing
      (void)ignored;
    }
    const std::string bot_name = "@" + username_;
    co_await status_.report(wire::ChannelState::connected, std::nullopt, bot_name);

    delay = 1s;
    for (;;) {
      const std::uint64_t wait =
          albums_.empty() ? s_.poll_timeout_secs : std::min<std::uint64_t>(1, s_.poll_timeout_secs);
      json::Value params = {{"offset", offset_}, {"timeout", wait}, {"allowed_updates", {"message", "callback_query"}}};
      Outcome<std::string> body = co_await s_.client->post_json("getUpdates", std::move(params));
      std::variant<UpdateBatch, ChatApiError> batch =
          std::holds_alternative<std::string>(body)
              ? read_updates(std::get<std::string>(body))
              : std::variant<UpdateBatch, ChatApiError>(std::get<ChatApiError>(body));
      if (auto* error = std::get_if<ChatApiError>(&batch)) {
        co_await status_.report(wire::ChannelState::error, std::string(telegram_error_kind(*error)), bot_name);
        co_await s_.sleep(telegram_retry_delay(*error, delay));
        continue;
      }
      delay = 1s;
      co_await status_.report(wire::ChannelState::connected, std::nullopt, bot_name);
      UpdateBatch& updates = std::get<UpdateBatch>(batch);
      // An update that didn't read still moves the offset past it.
      if (updates.last_id) offset_ = std::max(offset_, *updates.last_id + 1);
      for (Update& update : updates.updates) co_await handle(std::move(update));
      for (wire::Inbound& album : albums_.take_due(s_.now())) co_await send(std::move(album));
    }
  }

 private:
  async::Task<void> send(wire::FromGateway message) { co_await s_.out.send(std::move(message)); }

  async::Task<void> handle(Update update) {
    offset_ = std::max(offset_, update.update_id + 1);
    if (update.callback_query) {
      json::Value answer = {{"callback_query_id", update.callback_query->id}, {"text", nullptr}};
      Outcome<bool> ignored =
          co_await s_.client->call<bool>("answerCallbackQuery", std::move(answer));  // the outcome changes nothing
      (void)ignored;
      if (auto callback = telegram_callback(account_, *update.callback_query)) {
        wire::FromGateway line = std::move(*callback);
        co_await send(std::move(line));
      }
      co_return;
    }
    if (!update.message) co_return;
    Message& message = *update.message;
    if (!message.from || message.from->is_bot) co_return;
    wire::ChatRef chat = telegram_chat_ref(account_, message.chat);
    wire::Sender sender = telegram_sender(*message.from);
    if (message.text) {
      if (auto command = parse_telegram_command(*message.text, username_)) {
        wire::FromGateway line = wire::CommandMessage{std::move(chat), std::move(sender),
                                                      std::to_string(message.message_id), std::move(*command)};
        co_await send(std::move(line));
        co_return;
      }
    }
    std::vector<wire::Part> parts = co_await message_parts(message, sender.id);
    if (parts.empty()) co_return;
    wire::Inbound inbound{
        std::move(chat),
        std::move(sender),
        std::to_string(message.message_id),
        std::move(parts),
        message.reply_to_message ? std::optional(std::to_string(message.reply_to_message->message_id)) : std::nullopt,
        message.date * 1000};
    if (auto now = albums_.collect(message.media_group_id, std::move(inbound), s_.now())) {
      co_await send(std::move(*now));
    }
  }

  bool may_fetch(const std::string& sender) const { return s_.owners && s_.owners->contains(sender); }

  async::Task<std::optional<wire::Media>> prepare_image(std::string bytes) {
    co_return co_await prepare_image_on(s_.pool, std::move(bytes));
  }

  async::Task<wire::Part> fetch_image_part(const std::string& file_id) {
    Outcome<std::string> bytes = co_await s_.client->download_file(file_id, kDownloadLimit);
    if (auto* error = std::get_if<ChatApiError>(&bytes)) co_return unfetched_file_part(*error);
    const bool heic = hub::sniff_media_kind(std::get<std::string>(bytes)) == hub::MediaKind::Heic;
    std::optional<wire::Media> image = co_await prepare_image(std::move(std::get<std::string>(bytes)));
    if (image) co_return wire::ImagePart{std::move(*image)};
    co_return unsupported(heic ? "heic" : "unreadableImage");
  }

  async::Task<std::vector<wire::Part>> message_parts(const Message& message, const std::string& sender) {
    std::vector<wire::Part> parts;
    if (message.text) parts.push_back(wire::TextPart{*message.text});
    else if (message.caption) parts.push_back(wire::TextPart{*message.caption});
    // Files only from paired people: nothing is fetched for anyone else.
    const bool fetch = may_fetch(sender);
    if (message.photo) {
      auto chosen = choose_photo_size(*message.photo, kDownloadLimit);
      if (!chosen) parts.push_back(unsupported("tooLarge"));
      else if (!fetch) parts.push_back(unsupported("unavailable"));
      else parts.push_back(co_await fetch_image_part((*message.photo)[*chosen].file_id));
    }
    if (const auto& voice = message.voice ? message.voice : message.audio) {
      if (!fetch) {
        parts.push_back(unsupported("unavailable"));
      } else {
        Outcome<std::string> bytes = co_await s_.client->download_file(voice->file_id, kDownloadLimit);
        if (auto* error = std::get_if<ChatApiError>(&bytes)) {
          parts.push_back(unfetched_file_part(*error));
        } else {
          std::string& data = std::get<std::string>(bytes);
          std::string type(sniffed_type(data));
          parts.push_back(
              wire::AudioPart{{std::move(type), {std::move(data)}, std::nullopt, std::nullopt}, voice->duration});
        }
      }
    }
    if (message.document) {
      if (!fetch) {
        parts.push_back(unsupported("unavailable"));
      } else {
        Outcome<std::string> bytes = co_await s_.client->download_file(message.document->file_id, kDownloadLimit);
        if (auto* error = std::get_if<ChatApiError>(&bytes)) {
          parts.push_back(unfetched_file_part(*error));
        } else {
          std::string& data = std::get<std::string>(bytes);
          std::optional<wire::Media> image = co_await prepare_image(data);
          if (image) {
            parts.push_back(wire::ImagePart{std::move(*image)});
          } else {
            std::string type(sniffed_type(data));
            parts.push_back(wire::FilePart{{std::move(type), {std::move(data)}, std::nullopt, std::nullopt},
                                           message.document->file_name.value_or("")});
          }
        }
      }
    }
    if (message.sticker) {
      if (message.sticker->is_animated) parts.push_back(unsupported("animatedSticker"));
      else if (message.sticker->is_video) parts.push_back(unsupported("videoSticker"));
      else if (!fetch) parts.push_back(unsupported("unavailable"));
      else parts.push_back(co_await fetch_image_part(message.sticker->file_id));
    }
    for (std::string& kind : presence_kinds(message)) parts.push_back(unsupported(std::move(kind)));
    co_return parts;
  }

  PollerSetup s_;
  StatusReporter status_;
  std::string account_;
  std::string username_;
  std::int64_t offset_ = 0;
  AlbumBuffer albums_;
};

}  // namespace

async::Task<void> telegram_poller(PollerSetup setup) {
  Poller poller(std::move(setup));
  co_await poller.run();
}

}  // namespace zqv::gateway::telegram
