/*
 * Declares the messages of the line protocol and, beside most of them, the `describe` that sets
 * their JSON keys. The outer variant of a line is told apart by "type"; the variants inside it
 * have tags of their own, "kind" for a stream event, "type" for a part and "name" for a command.
 * Fields that may be left off the line are declared with .def, so that their absence isn't an
 * error on reading. Both directions name a chat by the same ChatRef, and a `token` ties a question
 * to the later messages about it. A changed key or tag text changes the protocol for both
 * processes.
 */
#pragma once
// The gateway line protocol: one compact JSON object per line between the
// desktop's hub (ToGateway, on the gateway's standard input) and the
// "--gateway" process (FromGateway, on its standard output). Both sides read
// and write the lines through these declarations alone.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::wire {

// File bytes; base64 (standard alphabet, padded, canonical only) on the line.
struct Bytes {
  // The raw bytes, not their base64 text. They may include zero bytes, so the length is size(),
  // not that of a C string.
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

}  // namespace zqv::wire

// Stands outside zqv::wire because a specialization of a zqv::json template must be declared in a
// namespace that encloses zqv::json. It comes before Media so that it is known before anything
// first uses the codec for Bytes.
template <>
struct zqv::json::Custom<zqv::wire::Bytes> {
  using As = std::string;  // base64
  // Three bytes become four characters, so a file of 3,000 bytes takes 4,000 on the line.
  static Result<void> write(const wire::Bytes& bytes, Sink& out);
  static Result<wire::Bytes> read(const Content& in);
};

namespace zqv::wire {

enum class ChatKind { dm, group };
// The texts are matched to the enumerators by position, so a new enumerator needs its text at the
// same place in this list.
inline json::Names<ChatKind> describe(json::Tag<ChatKind>) { return {"dm", "group"}; }

// One chat on one chat service. Two refs name the same chat only when every
// field is equal.
struct ChatRef {
  std::string channel;  // "telegram", "slack"
  std::string account;  // the bot account the chat is reached through
  std::string chat;
  // The default serves records built in code; on the line "kind" is required.
  ChatKind kind = ChatKind::dm;
  // Part of the chat's identity: a chat without a thread and the same chat with thread "5" are two
  // chats, and the hub binds each on its own.
  std::optional<std::string> thread;
  friend auto operator<=>(const ChatRef&, const ChatRef&) = default;
};
inline json::Fields<ChatRef> describe(json::Tag<ChatRef>) {
  return json::Fields<ChatRef>("ChatRef")
      .req("channel", &ChatRef::channel)
      .req("account", &ChatRef::account)
      .req("chat", &ChatRef::chat)
      .req("kind", &ChatRef::kind)
      .def("thread", &ChatRef::thread, json::omit_none);
}

// Serves both directions: the images of a final reply to the gateway, and the image, audio and
// file parts from it.
struct Media {
  std::string mime;
  Bytes data;
  // Absent differs from 0 here and in `height`: an empty optional is left off the line, while a 0
  // is written.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  friend bool operator==(const Media&, const Media&) = default;
};
inline json::Fields<Media> describe(json::Tag<Media>) {
  return json::Fields<Media>("Media")
      .req("mime", &Media::mime)
      .req("data", &Media::data)
      .def("width", &Media::width, json::omit_none)
      .def("height", &Media::height, json::omit_none);
}

struct Choice {
  std::string id;
  std::string label;
  friend bool operator==(const Choice&, const Choice&) = default;
};
inline json::Fields<Choice> describe(json::Tag<Choice>) {
  return json::Fields<Choice>("Choice").req("id", &Choice::id).req("label", &Choice::label);
}

// ---- hub to gateway ----

struct Typing {
  // Has no fields; that the variant holds this type is the whole event.
  friend bool operator==(const Typing&, const Typing&) = default;
};
// The events that carry one text: a progress line, the reply so far, a notice.
template <int N>
struct TextEvent {
  // `N` isn't used in the body. It makes distinct types of one shape, so that StreamEvent can pick
  // each by its type and give it its own tag; with one shared type the three would be the same
  // alternative.
  std::string text;
  friend bool operator==(const TextEvent&, const TextEvent&) = default;
};
using StatusEvent = TextEvent<0>;
using DraftEvent = TextEvent<1>;
using NoticeEvent = TextEvent<2>;
// One description serves all three events, so a key added here appears in each of them.
template <int N>
json::Fields<TextEvent<N>> describe(json::Tag<TextEvent<N>>) {
  return json::Fields<TextEvent<N>>().req("text", &TextEvent<N>::text);
}
struct FinalEvent {
  std::string text;
  std::vector<Media> images;
  friend bool operator==(const FinalEvent&, const FinalEvent&) = default;
};
// A reply without images leaves the key out, and .def turns the missing key back into an empty
// list. With .req the reader would refuse such a reply.
inline json::Fields<FinalEvent> describe(json::Tag<FinalEvent>) {
  return json::Fields<FinalEvent>().req("text", &FinalEvent::text).def("images", &FinalEvent::images, json::omit_empty);
}
using StreamEvent = std::variant<Typing, StatusEvent, DraftEvent, FinalEvent, NoticeEvent>;
inline json::Tagged<StreamEvent> describe(json::Tag<StreamEvent>) {
  return json::Tagged<StreamEvent>("StreamEvent", "kind")
      .variant<Typing>("typing")
      .variant<StatusEvent>("status")
      .variant<DraftEvent>("draft")
      .variant<FinalEvent>("final")
      .variant<NoticeEvent>("notice");
}

using Strings = std::map<std::string, std::map<std::string, std::string>>;

// The "slack" secret is {"app": the app-level token, "bot": the bot token};
// Slack starts each kind with its own prefix.
inline constexpr std::string_view kSlackAppTokenPrefix = "xapp-";
inline constexpr std::string_view kSlackBotTokenPrefix = "xoxb-";

struct Init {
  // Each value is a single string, so Slack's pair of tokens travels as text inside it.
  std::map<std::string, std::string> secrets;  // channel -> its secret
  Strings strings;                             // language -> "gateway.*" key -> text
  std::optional<std::string> lang;
  friend bool operator==(const Init&, const Init&) = default;
};
inline json::Fields<Init> describe(json::Tag<Init>) {
  return json::Fields<Init>("ToGateway::Init")
      .req("secrets", &Init::secrets)
      .def("strings", &Init::strings)
      .def("lang", &Init::lang, json::omit_none);
}
struct Stream {
  ChatRef chat;
  std::string turn;
  // Kept as an object of its own, so the event's "kind" stays apart from the "type" of the line: a
  // draft is a line of type "stream" whose event has kind "draft".
  StreamEvent event;
  friend bool operator==(const Stream&, const Stream&) = default;
};
inline json::Fields<Stream> describe(json::Tag<Stream>) {
  return json::Fields<Stream>("ToGateway::Stream")
      .req("chat", &Stream::chat)
      .req("turn", &Stream::turn)
      .req("event", &Stream::event);
}
// A question with buttons: an approval or question (ask), or the list of
// conversations to resume (menu).
template <int N>
struct Question {
  ChatRef chat;
  // Resolve and Callback carry a token too, which is how they refer to this question without
  // repeating its prompt or choices.
  std::string token;
  std::string prompt;
  std::vector<Choice> choices;
  friend bool operator==(const Question&, const Question&) = default;
};
using Ask = Question<0>;
using Menu = Question<1>;
// `N` picks only the record's name here; the "ask" or "menu" on the line comes from ToGateway. Any
// `N` other than 0 would be named as a Menu.
template <int N>
json::Fields<Question<N>> describe(json::Tag<Question<N>>) {
  return json::Fields<Question<N>>(N == 0 ? "ToGateway::Ask" : "ToGateway::Menu")
      .req("chat", &Question<N>::chat)
      .req("token", &Question<N>::token)
      .req("prompt", &Question<N>::prompt)
      .req("choices", &Question<N>::choices);
}
// Holds the question's chat and token but not its prompt or choices, so a reader that wants to
// show those again must have kept them.
struct Resolve {
  ChatRef chat;
  std::string token;
  std::string outcome;
  friend bool operator==(const Resolve&, const Resolve&) = default;
};
inline json::Fields<Resolve> describe(json::Tag<Resolve>) {
  return json::Fields<Resolve>("ToGateway::Resolve")
      .req("chat", &Resolve::chat)
      .req("token", &Resolve::token)
      .req("outcome", &Resolve::outcome);
}
struct Shutdown {
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
// The paired people of each channel: the clients fetch files only for them.
struct Owners {
  // Plain lists of ids: nothing marks an entry as added or removed, so a message can't express a
  // change to an earlier one.
  std::map<std::string, std::vector<std::string>> owners;  // channel -> user ids
  friend bool operator==(const Owners&, const Owners&) = default;
};
inline json::Fields<Owners> describe(json::Tag<Owners>) {
  return json::Fields<Owners>("ToGateway::Owners").req("owners", &Owners::owners);
}
using ToGateway = std::variant<Init, Stream, Ask, Resolve, Menu, Shutdown, Owners>;
// A new alternative needs an entry here as well as in the variant. The tag text goes on the line,
// not the position, but the order still matters in code: a default-constructed ToGateway is an
// Init.
inline json::Tagged<ToGateway> describe(json::Tag<ToGateway>) {
  return json::Tagged<ToGateway>("ToGateway", "type")
      .variant<Init>("init")
      .variant<Stream>("stream")
      .variant<Ask>("ask")
      .variant<Resolve>("resolve")
      .variant<Menu>("menu")
      .variant<Shutdown>("shutdown")
      .variant<Owners>("owners");
}

// ---- gateway to hub ----

enum class ChannelState { connecting, connected, error };
inline json::Names<ChannelState> describe(json::Tag<ChannelState>) { return {"connecting", "connected", "error"}; }

// `id` is what the hub's Owner keeps as `user` and is looked up by; `display` takes no part in
// that lookup.
struct Sender {
  std::string id;
  std::string display;
  std::optional<std::string> locale;
  friend bool operator==(const Sender&, const Sender&) = default;
};
inline json::Fields<Sender> describe(json::Tag<Sender>) {
  return json::Fields<Sender>("Sender")
      .req("id", &Sender::id)
      .req("display", &Sender::display)
      .def("locale", &Sender::locale, json::omit_none);
}

struct TextPart {
  std::string text;
  friend bool operator==(const TextPart&, const TextPart&) = default;
};
struct ImagePart {
  Media media;
  friend bool operator==(const ImagePart&, const ImagePart&) = default;
};
struct AudioPart {
  Media media;
  // Absent is distinct from a length of 0, which is written.
  std::optional<std::uint32_t> seconds;
  friend bool operator==(const AudioPart&, const AudioPart&) = default;
};
struct FilePart {
  Media media;
  std::string name;
  friend bool operator==(const FilePart&, const FilePart&) = default;
};
// What the message held that the gateway doesn't carry ("video", "tooLarge"...).
struct UnsupportedPart {
  // A free text and not an enum, so the gateway can report a new kind without a change to the
  // reader.
  std::string kind;
  friend bool operator==(const UnsupportedPart&, const UnsupportedPart&) = default;
};
inline json::Fields<TextPart> describe(json::Tag<TextPart>) {
  return json::Fields<TextPart>("Part::Text").req("text", &TextPart::text);
}
inline json::Fields<ImagePart> describe(json::Tag<ImagePart>) {
  return json::Fields<ImagePart>("Part::Image").req("media", &ImagePart::media);
}
inline json::Fields<AudioPart> describe(json::Tag<AudioPart>) {
  return json::Fields<AudioPart>("Part::Audio")
      .req("media", &AudioPart::media)
      .def("seconds", &AudioPart::seconds, json::omit_none);
}
inline json::Fields<FilePart> describe(json::Tag<FilePart>) {
  return json::Fields<FilePart>("Part::File").req("media", &FilePart::media).req("name", &FilePart::name);
}
inline json::Fields<UnsupportedPart> describe(json::Tag<UnsupportedPart>) {
  return json::Fields<UnsupportedPart>("Part::Unsupported").req("kind", &UnsupportedPart::kind);
}
using Part = std::variant<TextPart, ImagePart, AudioPart, FilePart, UnsupportedPart>;
// The tag is "type" because UnsupportedPart has a field "kind" of its own, which a tag of that
// name would collide with.
inline json::Tagged<Part> describe(json::Tag<Part>) {
  return json::Tagged<Part>("Part", "type")
      .variant<TextPart>("text")
      .variant<ImagePart>("image")
      .variant<AudioPart>("audio")
      .variant<FilePart>("file")
      .variant<UnsupportedPart>("unsupported");
}

// The chat commands; all but start take nothing.
template <int N>
struct BareCommand {
  // As with TextEvent, `N` only makes the commands distinct types, and the type held is all there
  // is to know.
  friend bool operator==(const BareCommand&, const BareCommand&) = default;
};
using NewCommand = BareCommand<0>;
using StopCommand = BareCommand<1>;
using ResumeCommand = BareCommand<2>;
using StatusCommand = BareCommand<3>;
using HelpCommand = BareCommand<4>;
struct StartCommand {
  // Optional, so a bare start is valid and is written without the key.
  std::optional<std::string> payload;  // a pairing code
  friend bool operator==(const StartCommand&, const StartCommand&) = default;
};
inline json::Fields<StartCommand> describe(json::Tag<StartCommand>) {
  return json::Fields<StartCommand>("Command::Start").def("payload", &StartCommand::payload, json::omit_none);
}
using Command = std::variant<NewCommand, StopCommand, ResumeCommand, StatusCommand, HelpCommand, StartCommand>;
// Tagged by "name", so a command message has "command" as its line's type and, inside, an object
// whose name is for example "resume".
inline json::Tagged<Command> describe(json::Tag<Command>) {
  return json::Tagged<Command>("Command", "name")
      .variant<NewCommand>("new")
      .variant<StopCommand>("stop")
      .variant<ResumeCommand>("resume")
      .variant<StatusCommand>("status")
      .variant<HelpCommand>("help")
      .variant<StartCommand>("start");
}

// Channel and state are required. Nothing ties `detail` or `bot` to a particular state, so a
// reader must be ready for either to be absent in any of them.
struct Status {
  std::string channel;
  ChannelState state = ChannelState::connecting;
  std::optional<std::string> detail;
  std::optional<std::string> bot;
  friend bool operator==(const Status&, const Status&) = default;
};
inline json::Fields<Status> describe(json::Tag<Status>) {
  return json::Fields<Status>("FromGateway::Status")
      .req("channel", &Status::channel)
      .req("state", &Status::state)
      .def("detail", &Status::detail, json::omit_none)
      .def("bot", &Status::bot, json::omit_none);
}
struct Inbound {
  ChatRef chat;
  Sender sender;
  std::string msg_id;
  // Keeps its order and may mix kinds, such as a text followed by two images. The key is required
  // but the type allows an empty list, so check before taking the first part.
  std::vector<Part> parts;
  std::optional<std::string> reply_to;
  // Required on the line; the 0 is only the starting value of a record built in code.
  std::int64_t at_ms = 0;
  friend bool operator==(const Inbound&, const Inbound&) = default;
};
inline json::Fields<Inbound> describe(json::Tag<Inbound>) {
  return json::Fields<Inbound>("FromGateway::Inbound")
      .req("chat", &Inbound::chat)
      .req("sender", &Inbound::sender)
      .req("msgId", &Inbound::msg_id)
      .req("parts", &Inbound::parts)
      .def("replyTo", &Inbound::reply_to, json::omit_none)
      .req("atMs", &Inbound::at_ms);
}
// Shares chat, sender and msg_id with Inbound but has no parts, reply or time, so code that
// handles both can count on those three alone.
struct CommandMessage {
  ChatRef chat;
  Sender sender;
  std::string msg_id;
  Command command;
  friend bool operator==(const CommandMessage&, const CommandMessage&) = default;
};
inline json::Fields<CommandMessage> describe(json::Tag<CommandMessage>) {
  return json::Fields<CommandMessage>("FromGateway::Command")
      .req("chat", &CommandMessage::chat)
      .req("sender", &CommandMessage::sender)
      .req("msgId", &CommandMessage::msg_id)
      .req("command", &CommandMessage::command);
}
// Has no msg_id, unlike the two messages above, so it can't be told from a repeat by a message
// key; the chat and token say which question it answers.
struct Callback {
  ChatRef chat;
  Sender sender;
  std::string token;
  std::string choice;
  friend bool operator==(const Callback&, const Callback&) = default;
};
inline json::Fields<Callback> describe(json::Tag<Callback>) {
  return json::Fields<Callback>("FromGateway::Callback")
      .req("chat", &Callback::chat)
      .req("sender", &Callback::sender)
      .req("token", &Callback::token)
      .req("choice", &Callback::choice);
}
using FromGateway = std::variant<Status, Inbound, CommandMessage, Callback>;
// "status" is also a stream event and a command. The repeats don't clash, since each variant looks
// up its tag in its own object.
inline json::Tagged<FromGateway> describe(json::Tag<FromGateway>) {
  return json::Tagged<FromGateway>("FromGateway", "type")
      .variant<Status>("status")
      .variant<Inbound>("inbound")
      .variant<CommandMessage>("command")
      .variant<Callback>("callback");
}

// One line each way: compact JSON without the line feed. Writing cannot fail
// for these records.
std::string write_to_gateway(const ToGateway& message);
std::string write_from_gateway(const FromGateway& message);
// A line to the gateway may carry its secrets and people's messages: a
// failure's text names the field and what was expected, never a value.
Result<ToGateway> read_to_gateway(std::string_view line);
// A line that fits none of the four messages gives an error in the Result, not a partly filled
// message.
Result<FromGateway> read_from_gateway(std::string_view line);

}  // namespace zqv::wire
