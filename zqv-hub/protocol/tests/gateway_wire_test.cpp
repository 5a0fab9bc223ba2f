/*
 * Pins the exact text written on the gateway wire and how strictly lines are read back, in both
 * directions. The write checks compare whole strings, so a change in field order or in the leaving
 * out of unset values fails here. The read tables go through to_error and from_error, which reduce
 * a result to one text: "(read)" on success, the error's message otherwise. kChat and kChatJson
 * are the same chat as a value and as JSON, and must change together.
 */
#include "zqv-hub/protocol/gateway_wire.hpp"

#include <gtest/gtest.h>

namespace zqv::wire {
namespace {

const ChatRef kChat{"telegram", "42", "-100", ChatKind::group, std::nullopt};
constexpr const char* kChatJson = R"({"channel":"telegram","account":"42","chat":"-100","kind":"group"})";

std::string to_error(std::string_view line) {
  auto r = read_to_gateway(line);
  return r ? "(read)" : r.error().message();
}
std::string from_error(std::string_view line) {
  auto r = read_from_gateway(line);
  return r ? "(read)" : r.error().message();
}

TEST(GatewayWire, WritesToGatewayInFieldOrder) {
  // The secrets and the strings go in out of order and come out sorted by key, and the unset
  // language leaves no member behind.
  EXPECT_EQ(
      write_to_gateway(
          Init{{{"telegram", "T"}, {"slack", "S"}}, {{"ja", {{"gateway.b", "x"}, {"gateway.a", "y"}}}}, {}}),
      R"({"type":"init","secrets":{"slack":"S","telegram":"T"},"strings":{"ja":{"gateway.a":"y","gateway.b":"x"}}})");
  EXPECT_EQ(write_to_gateway(Stream{kChat, "t1", Typing{}}),
            std::string(R"({"type":"stream","chat":)") + kChatJson + R"(,"turn":"t1","event":{"kind":"typing"}})");
  // An empty image list is left out, not written as [].
  EXPECT_EQ(write_to_gateway(Stream{kChat, "t1", FinalEvent{"done", {}}}),
            std::string(R"({"type":"stream","chat":)") + kChatJson +
                R"(,"turn":"t1","event":{"kind":"final","text":"done"}})");
  // The two bytes "ab" travel as base64 "YWI=". The width is written because it is set; the unset
  // height is not.
  EXPECT_EQ(
      write_to_gateway(Stream{kChat, "t", FinalEvent{"x", {Media{"image/png", {"ab"}, 3, std::nullopt}}}}),
      std::string(R"({"type":"stream","chat":)") + kChatJson +
          R"(,"turn":"t","event":{"kind":"final","text":"x","images":[{"mime":"image/png","data":"YWI=","width":3}]}})");
  EXPECT_EQ(write_to_gateway(Shutdown{}), R"({"type":"shutdown"})");
  ChatRef threaded = kChat;
  threaded.thread = "th";
  // The newline in the prompt is escaped, while the non-ASCII letters stay as plain UTF-8. A set
  // thread comes last in the chat object.
  EXPECT_EQ(write_to_gateway(Ask{threaded, "tok", "line\none \u00e9\u65e5", {{"a", "Yes"}}}),
            R"({"type":"ask","chat":{"channel":"telegram","account":"42","chat":"-100","kind":"group","thread":"th"},)"
            R"("token":"tok","prompt":"line\none )"
            "\u00e9\u65e5"
            R"(","choices":[{"id":"a","label":"Yes"}]})");
  EXPECT_EQ(write_to_gateway(Owners{{{"telegram", {"7", "8"}}}}),
            R"({"type":"owners","owners":{"telegram":["7","8"]}})");
}

TEST(GatewayWire, ReadsToGateway) {
  // The type stands last here, so a reader must not count on it coming first. A null language
  // reads as an unset one.
  auto init = read_to_gateway(R"({"secrets":{"telegram":"T"},"lang":null,"type":"init"})");
  ASSERT_TRUE(init) << init.error().message();
  EXPECT_EQ(std::get<Init>(*init), (Init{{{"telegram", "T"}}, {}, std::nullopt}));

  // One line with many things the reader has to put up with: unknown members at two levels, nested
  // ones included, members in another order than the writer's, a null thread, and a space and
  // carriage return after the object. The width 4294967295 is the largest 32-bit unsigned value;
  // the table below refuses one more.
  auto final_event =
      read_to_gateway(std::string(R"({"type":"stream","turn":"t","x":[1,{"y":2}],"chat":)") +
                      R"({"channel":"c","account":"a","chat":"1","kind":"dm","thread":null,"z":1})" +
                      R"(,"event":{"text":"hi","kind":"final","images":[{"mime":"m","data":"","width":4294967295}]}} )"
                      "\r");
  ASSERT_TRUE(final_event) << final_event.error().message();
  const auto& stream = std::get<Stream>(*final_event);
  EXPECT_FALSE(stream.chat.thread);
  const auto& images = std::get<FinalEvent>(stream.event).images;
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].data.data, "");
  EXPECT_EQ(images[0].width, 4294967295u);

  auto menu = read_to_gateway(std::string(R"({"type":"menu","chat":)") + kChatJson +
                              R"(,"token":"k","prompt":"p","choices":[]})");
  ASSERT_TRUE(menu);
  EXPECT_TRUE(std::holds_alternative<Menu>(*menu));
  EXPECT_TRUE(read_to_gateway(R"({"type":"shutdown","anything":[1,2]})"));

  const std::string chat = std::string(R"("chat":)") + kChatJson;
  // Wraps one image in an otherwise valid line, so that only the image decides the outcome. The
  // base64 must be exact: "YWI" lacks its padding, and "YWJ=" has a leftover bit set after the
  // second byte, so it would decode to "ab" like "YWI=" but is refused. Spaces and newlines within
  // the data are refused too.
  const auto media_line = [&](const char* media) {
    return std::string(R"({"type":"stream",)") + chat + R"(,"turn":"t","event":{"kind":"final","text":"x","images":[)" +
           media + "]}}";
  };
  struct Case {
    std::string line;
    bool read;
  };
  // Null may stand for an unset single value such as the language or a width, but not for the
  // strings or the image list, which must be left out instead. A repeated type, anything but
  // whitespace after the object, and names in another letter case are refused as well. Sizes must
  // be whole numbers from 0 to 4294967295.
  const Case cases[] = {
      {R"({"type":"init"})", false},
      {R"({"type":"init","secrets":{},"strings":null})", false},
      {R"({"type":"Init","secrets":{}})", false},
      {R"({"type":"init","type":"init","secrets":{}})", false},
      {R"({"secrets":{}})", false},
      {R"({"type":"init","secrets":{}} {})", false},
      {R"({"type":"init","secrets":{}}x)", false},
      {std::string(R"({"type":"stream","turn":"t","event":{"kind":"final","text":"x","images":null},)") + chat + "}",
       false},
      {std::string(R"({"type":"stream","turn":"t","event":{"kind":"Typing"},)") + chat + "}", false},
      {R"({"type":"stream","turn":"t","event":{"kind":"typing"},"chat":{"channel":"c","account":"a","chat":"1","kind":"DM"}})",
       false},
      {R"({"type":"stream","turn":"t","event":{"kind":"typing"},"chat":{"channel":"c","account":"a","chat":"1"}})",
       false},
      {media_line(R"({"mime":"m","data":"YWI"})"), false},
      {media_line(R"({"mime":"m","data":"YWJ="})"), false},
      {media_line(R"({"mime":"m","data":"YW I="})"), false},
      {media_line(R"({"mime":"m","data":"YWI=\n"})"), false},
      {media_line(R"({"mime":"m","data":"YWI="})"), true},
      {media_line(R"({"mime":"m","data":"","width":-1})"), false},
      {media_line(R"({"mime":"m","data":"","width":4294967296})"), false},
      {media_line(R"({"mime":"m","data":"","width":1.5})"), false},
      {media_line(R"({"mime":"m","data":"","width":null,"height":0})"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(to_error(c.line) == "(read)", c.read) << c.line << " -> " << to_error(c.line);
  // The turn is missing too, but the chat is the one named. The line is 43 characters long, so the
  // column is that of the closing brace, where the reader can first be sure that the field won't
  // come.
  EXPECT_EQ(to_error(R"({"type":"stream","event":{"kind":"typing"}})"), "missing field `chat` at line 1 column 43");
}

TEST(GatewayWire, FromGatewayBothWays) {
  EXPECT_EQ(write_from_gateway(Status{"slack", ChannelState::error, std::nullopt, std::nullopt}),
            R"({"type":"status","channel":"slack","state":"error"})");
  // The time is signed, hence -5. The empty parts list is written as [], unlike the images of a
  // final event, because the reader requires the member; the unset reply is left out.
  Inbound inbound{kChat, Sender{"7", "Ann", std::nullopt}, "41", {}, std::nullopt, -5};
  EXPECT_EQ(write_from_gateway(inbound),
            std::string(R"({"type":"inbound","chat":)") + kChatJson +
                R"(,"sender":{"id":"7","display":"Ann"},"msgId":"41","parts":[],"atMs":-5})");
  // The byte 0xff is not valid UTF-8, so the round trip holds only if media data is carried as
  // encoded bytes and not as text. The empty audio data and the unset sizes and length must come
  // back unchanged as well.
  inbound.parts = {TextPart{"cap"}, ImagePart{Media{"image/jpeg", {"\xff"}, 1, 2}},
                   AudioPart{Media{"audio/ogg", {""}, {}, {}}, {}},
                   FilePart{Media{"application/pdf", {"x"}, {}, {}}, "a.pdf"}, UnsupportedPart{"video"}};
  inbound.reply_to = "40";
  const std::string line = write_from_gateway(inbound);
  auto back = read_from_gateway(line);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(std::get<Inbound>(*back), inbound);
  EXPECT_EQ(write_from_gateway(CommandMessage{kChat, Sender{"7", "Ann", "ja"}, "9", StartCommand{}}),
            std::string(R"({"type":"command","chat":)") + kChatJson +
                R"(,"sender":{"id":"7","display":"Ann","locale":"ja"},"msgId":"9","command":{"name":"start"}})");

  // The sender carries an unknown member "x", so each accepted row built on this also shows that
  // it is ignored.
  const std::string head = std::string(R"("chat":)") + kChatJson + R"(,"sender":{"id":"7","display":"A","x":1})";
  struct Case {
    std::string line;
    bool read;
  };
  // The message id must be a string, and the time a whole number written as one: 1.0 is refused
  // where -1 is read. A part type the reader doesn't know refuses the whole line, so a video has
  // to come as "unsupported" with its kind beside it. Null stands for an unset detail, bot or
  // reply, but not for the message id.
  const Case cases[] = {
      {R"({"type":"status","channel":"c","state":"connected","detail":null,"bot":null})", true},
      {R"({"type":"status","channel":"c","state":"Connected"})", false},
      {R"({"channel":"c","state":"connected","type":"status"})", true},
      {"{\"type\":\"inbound\"," + head + R"(,"msgId":41,"parts":[],"atMs":1})", false},
      {"{\"type\":\"inbound\"," + head + R"(,"msgId":null,"parts":[],"atMs":1})", false},
      {"{\"type\":\"inbound\"," + head + R"(,"msgId":"1","atMs":1})", false},
      {"{\"type\":\"inbound\"," + head + R"(,"msgId":"1","parts":[]})", false},
      {"{\"type\":\"inbound\"," + head + R"(,"msgId":"1","parts":[],"atMs":1.0})", false},
      {"{\"type\":\"inbound\"," + head + R"(,"msgId":"1","msgId":"2","parts":[],"atMs":1})", false},
      {"{\"type\":\"inbound\"," + head + R"(,"msgId":"1","parts":[{"type":"video"}],"atMs":1})", false},
      {"{\"type\":\"inbound\"," + head +
           R"(,"msgId":"1","parts":[{"type":"unsupported","kind":"video","q":0}],"replyTo":null,"atMs":-1})",
       true},
      {"{\"type\":\"inbound\"," + head +
           R"(,"msgId":"1","parts":[{"type":"audio","media":{"mime":"m","data":""},"seconds":4294967295}],"atMs":1})",
       true},
      {"{\"type\":\"inbound\"," + head +
           R"(,"msgId":"1","parts":[{"type":"audio","media":{"mime":"m","data":""},"seconds":-1}],"atMs":1})",
       false},
      {"{\"type\":\"command\"," + head + R"(,"msgId":"1","command":{"name":"stop","payload":"x"}})", true},
      {"{\"type\":\"command\"," + head + R"(,"msgId":"1","command":"stop"})", false},
      {"{\"type\":\"callback\"," + head +
           R"(,"token":"k","choice":"c"}  )"
           "\r",
       true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(from_error(c.line) == "(read)", c.read) << c.line << " -> " << from_error(c.line);
  // The payload is unknown to the stop command: the line is read, and the command is still a plain
  // StopCommand.
  auto stop =
      read_from_gateway("{\"type\":\"command\"," + head + R"(,"msgId":"1","command":{"name":"stop","payload":"x"}})");
  EXPECT_TRUE(std::holds_alternative<StopCommand>(std::get<CommandMessage>(*stop).command));
}

}  // namespace
}  // namespace zqv::wire
