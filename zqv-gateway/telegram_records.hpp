#pragma once
// The Telegram Bot API's records as the gateway reads them, the reply
// envelope around every result, and the outcome of a call read from a reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-gateway/chat_error.hpp"

namespace zqv::gateway::telegram {

// Keys whose value only tells that something is there ("video", "poll"...):
// present when the key holds anything but null.
using Presence = std::optional<json::Value>;

struct User {
  std::int64_t id = 0;
  bool is_bot = false;
  std::string first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> username;
  std::optional<std::string> language_code;
};
inline json::Fields<User> describe(json::Tag<User>) {
  return json::Fields<User>("User")
      .req("id", &User::id)
      .def("is_bot", &User::is_bot)
      .req("first_name", &User::first_name)
      .def("last_name", &User::last_name)
      .def("username", &User::username)
      .def("language_code", &User::language_code);
}

struct Chat {
  std::int64_t id = 0;
  std::string type;  // "private", "group", "supergroup", "channel"
};
inline json::Fields<Chat> describe(json::Tag<Chat>) {
  return json::Fields<Chat>("Chat").req("id", &Chat::id).req("type", &Chat::type);
}

struct PhotoSize {
  std::string file_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint64_t> file_size;
};
inline json::Fields<PhotoSize> describe(json::Tag<PhotoSize>) {
  return json::Fields<PhotoSize>("PhotoSize")
      .req("file_id", &PhotoSize::file_id)
      .req("width", &PhotoSize::width)
      .req("height", &PhotoSize::height)
      .def("file_size", &PhotoSize::file_size);
}

// A voice note, or an audio file read the same way.
struct Voice {
  std::string file_id;
  std::uint32_t duration = 0;
  std::optional<std::uint64_t> file_size;
};
inline json::Fields<Voice> describe(json::Tag<Voice>) {
  return json::Fields<Voice>("Voice")
      .req("file_id", &Voice::file_id)
      .req("duration", &Voice::duration)
      .def("file_size", &Voice::file_size);
}

struct Document {
  std::string file_id;
  std::optional<std::string> file_name;
  std::optional<std::uint64_t> file_size;
};
inline json::Fields<Document> describe(json::Tag<Document>) {
  return json::Fields<Document>("Document")
      .req("file_id", &Document::file_id)
      .def("file_name", &Document::file_name)
      .def("file_size", &Document::file_size);
}

struct Sticker {
  std::string file_id;
  bool is_animated = false;
  bool is_video = false;
};
inline json::Fields<Sticker> describe(json::Tag<Sticker>) {
  return json::Fields<Sticker>("Sticker")
      .req("file_id", &Sticker::file_id)
      .def("is_animated", &Sticker::is_animated)
      .def("is_video", &Sticker::is_video);
}

// A message known by its id alone (a reply's target, what sendMessage made).
struct MessageRef {
  std::int64_t message_id = 0;
};
inline json::Fields<MessageRef> describe(json::Tag<MessageRef>) {
  return json::Fields<MessageRef>("MessageRef").req("message_id", &MessageRef::message_id);
}

struct Message {
  std::int64_t message_id = 0;
  std::optional<User> from;
  Chat chat;
  std::int64_t date = 0;  // Unix seconds
  std::optional<std::string> text;
  std::optional<std::string> caption;
  std::optional<std::vector<PhotoSize>> photo;
  std::optional<Voice> voice;
  std::optional<Voice> audio;
  std::optional<Document> document;
  std::optional<Sticker> sticker;
  std::optional<std::string> media_group_id;
  std::optional<MessageRef> reply_to_message;
  Presence video, video_note, animation, location, contact, poll;
};
inline json::Fields<Message> describe(json::Tag<Message>) {
  return json::Fields<Message>("Message")
      .req("message_id", &Message::message_id)
      .def("from", &Message::from)
      .req("chat", &Message::chat)
      .req("date", &Message::date)
      .def("text", &Message::text)
      .def("caption", &Message::caption)
      .def("photo", &Message::photo)
      .def("voice", &Message::voice)
      .def("audio", &Message::audio)
      .def("document", &Message::document)
      .def("sticker", &Message::sticker)
      .def("media_group_id", &Message::media_group_id)
      .def("reply_to_message", &Message::reply_to_message)
      .def("video", &Message::video)
      .def("video_note", &Message::video_note)
      .def("animation", &Message::animation)
      .def("location", &Message::location)
      .def("contact", &Message::contact)
      .def("poll", &Message::poll);
}

struct CallbackMessage {
  std::int64_t message_id = 0;
  Chat chat;
};
inline json::Fields<CallbackMessage> describe(json::Tag<CallbackMessage>) {
  return json::Fields<CallbackMessage>("CallbackMessage")
      .req("message_id", &CallbackMessage::message_id)
      .req("chat", &CallbackMessage::chat);
}

struct CallbackQuery {
  std::string id;
  User from;
  std::optional<CallbackMessage> message;
  std::optional<std::string> data;
};
inline json::Fields<CallbackQuery> describe(json::Tag<CallbackQuery>) {
  return json::Fields<CallbackQuery>("CallbackQuery")
      .req("id", &CallbackQuery::id)
      .req("from", &CallbackQuery::from)
      .def("message", &CallbackQuery::message)
      .def("data", &CallbackQuery::data);
}

struct Update {
  std::int64_t update_id = 0;
  std::optional<Message> message;
  std::optional<CallbackQuery> callback_query;
};
inline json::Fields<Update> describe(json::Tag<Update>) {
  return json::Fields<Update>("Update")
      .req("update_id", &Update::update_id)
      .def("message", &Update::message)
      .def("callback_query", &Update::callback_query);
}

// The result of getFile.
struct File {
  std::optional<std::string> file_path;
  std::optional<std::uint64_t> file_size;
};
inline json::Fields<File> describe(json::Tag<File>) {
  return json::Fields<File>("File").def("file_path", &File::file_path).def("file_size", &File::file_size);
}

struct ReplyParameters {
  std::optional<std::uint64_t> retry_after;
};
inline json::Fields<ReplyParameters> describe(json::Tag<ReplyParameters>) {
  return json::Fields<ReplyParameters>("ReplyParameters").def("retry_after", &ReplyParameters::retry_after);
}

// The envelope of every Bot API reply; `Result` is what the method returns
// (json::Value for the results nobody reads).
template <class Result>
struct Reply {
  bool ok = false;
  std::optional<Result> result;
  std::int64_t error_code = 0;
  std::string description;
  std::optional<ReplyParameters> parameters;
};
template <class Result>
json::Fields<Reply<Result>> describe(json::Tag<Reply<Result>>) {
  return json::Fields<Reply<Result>>("Reply")
      .req("ok", &Reply<Result>::ok)
      .def("result", &Reply<Result>::result)
      .def("error_code", &Reply<Result>::error_code)
      .def("description", &Reply<Result>::description)
      .def("parameters", &Reply<Result>::parameters);
}

template <class Result>
zqv::Result<Reply<Result>> parse_telegram_reply(std::string_view body) {
  return json::read<Reply<Result>>(body);
}

// What a call came to: its result, or the error (a refusal with its code,
// description and wait; an unexpected reply when the body doesn't read or
// an "ok" reply has no result). The envelope is read first, so a refusal
// reads whatever "result" it carries along.
template <class Result>
std::variant<Result, ChatApiError> telegram_outcome(std::string_view method, std::string_view body) {
  if constexpr (!std::is_same_v<Result, json::Value>) {
    // The common case in one reading: an "ok" reply whose result reads.
    if (auto typed = parse_telegram_reply<Result>(body); typed && typed->ok && typed->result)
      return std::move(*typed->result);
  }
  auto reply = parse_telegram_reply<json::Value>(body);
  if (!reply) return ChatApiError::unexpected_reply(ChatService::Telegram, method);
  if (!reply->ok) {
    return ChatApiError::refused(ChatService::Telegram, method, std::move(reply->description),
                                 reply->parameters ? reply->parameters->retry_after : std::nullopt, reply->error_code);
  }
  if (!reply->result || reply->result->is_null()) return ChatApiError::unexpected_reply(ChatService::Telegram, method);
  if constexpr (std::is_same_v<Result, json::Value>) {
    return std::move(*reply->result);
  } else {
    auto result = json::from_value<Result>(*reply->result);
    if (!result) return ChatApiError::unexpected_reply(ChatService::Telegram, method);
    return std::move(*result);
  }
}

// The new message's id from a sendMessage reply, with every error exactly as
// telegram_outcome<MessageRef> reads it.
std::variant<std::int64_t, ChatApiError> read_sent_message_id(std::string_view body);

// A getUpdates result. One update that doesn't read is skipped (logged by
// its id alone), so it can't hold back the chat: `last_id` still passes it.
struct UpdateBatch {
  std::vector<Update> updates;
  std::optional<std::int64_t> last_id;  // the highest update id seen, readable or not
};
std::variant<UpdateBatch, ChatApiError> read_updates(std::string_view body);

}  // namespace zqv::gateway::telegram
