/*
 * Checks how Telegram Bot API replies are read: single records, the envelope around a result, the
 * id of a sent message, and batches of updates. An envelope ends as the value asked for or as a
 * ChatApiError, which tells a refusal by Telegram from a reply that doesn't read. The reader of
 * sent ids is held against the full reader, so a change to one has to be matched in the other. In
 * a batch, one bad update must not cost the good ones.
 */
#include "zqv-gateway/telegram_records.hpp"

#include <gtest/gtest.h>

namespace zqv::gateway::telegram {
namespace {

// Puts `extra` right after the date, so it has to start with a comma. The chat id doesn't fit in
// 32 bits, which catches a field that is too narrow.
std::string message_with(const std::string& extra) {
  return R"({"message_id":5,"chat":{"id":-1001234567890,"type":"private"},"date":1700000000)" + extra + "}";
}

TEST(TelegramRecords, Messages) {
  // Null reads as absent, like a missing member, while an empty list is present. The video {} and
  // the poll 3 show that those two are read for their presence, not their contents.
  auto m = json::read<Message>(message_with(
      R"(,"from":null,"photo":[],"video":{},"poll":3,"location":null,"reply_to_message":{"message_id":4,"text":"x"},)"
      R"("audio":{"file_id":"a","duration":3,"performer":"p","title":"t","mime_type":"audio/mpeg"},"entities":[[{"deep":1}]])"));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_FALSE(m->from);
  EXPECT_EQ(m->chat.id, -1001234567890);
  ASSERT_TRUE(m->photo);
  EXPECT_TRUE(m->photo->empty());
  EXPECT_TRUE(m->video);
  EXPECT_TRUE(m->poll);
  EXPECT_FALSE(m->location);
  EXPECT_FALSE(m->contact);
  EXPECT_EQ(m->reply_to_message->message_id, 4);
  EXPECT_EQ(m->audio->duration, 3u);

  // In turn: a repeated date, a repeated text whose first value is null, a nested message without
  // its id, a negative width, a sender without a first name, a null flag, and broken JSON under a
  // name the record doesn't know. A missing is_bot is fine, as the callback queries below show,
  // but a null one is not.
  for (const char* bad : {R"(,"date":1)", R"(,"text":null,"text":"a")", R"(,"reply_to_message":{"text":"x"})",
                          R"(,"photo":[{"file_id":"f","width":-1,"height":1}])", R"(,"from":{"id":1})",
                          R"(,"from":{"id":1,"first_name":"a","is_bot":null})", R"(,"x":[1,})"})
    EXPECT_FALSE(json::read<Message>(message_with(bad))) << bad;
  // 1.7e9 is a whole number in value, but an integer field refuses the exponent form.
  EXPECT_FALSE(json::read<Message>(R"({"message_id":5,"chat":{"id":1,"type":"private"},"date":1.7e9})"));
  EXPECT_FALSE(json::read<Message>(R"({"message_id":5,"chat":null,"date":1})"));
  auto sticker = json::read<Sticker>(R"({"file_id":"s"})");
  ASSERT_TRUE(sticker);
  EXPECT_FALSE(sticker->is_animated);
  EXPECT_FALSE(json::read<CallbackQuery>(R"({"id":"q"})"));
}

TEST(TelegramRecords, Outcomes) {
  auto empty = read_updates(R"({"ok":true,"result":[]})");
  ASSERT_TRUE(std::holds_alternative<UpdateBatch>(empty));
  EXPECT_TRUE(std::get<UpdateBatch>(empty).updates.empty());

  // None of these counts as a refusal, not even those with "ok":false: a null description, a
  // fractional code or a negative wait makes the whole reply unexpected. A repeated "ok" and text
  // after the closing brace do the same.
  for (const char* body :
       {R"({"ok":true})", R"({"ok":true,"result":null})", "<html>502</html>", R"({"ok":false,"description":null})",
        R"({"ok":true,"ok":true,"result":true})", R"({"ok":false,"error_code":1.5})",
        R"({"ok":false,"parameters":{"retry_after":-1}})", R"({"ok":true,"result":true} x)"}) {
    auto outcome = telegram_outcome<bool>("sendChatAction", body);
    ASSERT_TRUE(std::holds_alternative<ChatApiError>(outcome)) << body;
    EXPECT_EQ(std::get<ChatApiError>(outcome).kind, ChatApiError::Kind::UnexpectedReply) << body;
    EXPECT_EQ(std::get<ChatApiError>(outcome).method, "sendChatAction");
  }
  // A bare "ok":false is a complete refusal; the missing code reads as 0 and the missing
  // description as an empty text.
  auto refused = telegram_outcome<bool>("sendMessage", R"({"ok":false})");
  const auto& plain = std::get<ChatApiError>(refused);
  EXPECT_EQ(plain.kind, ChatApiError::Kind::Refused);
  EXPECT_EQ(plain.error_code, 0);
  EXPECT_EQ(plain.text, "");
  EXPECT_FALSE(plain.retry_after);
  auto limited = telegram_outcome<MessageRef>(
      "sendMessage",
      R"({"ok":false,"error_code":429,"description":"Too Many Requests","parameters":{"retry_after":5}} )");
  EXPECT_EQ(std::get<ChatApiError>(limited).retry_after, 5u);
  EXPECT_EQ(std::get<ChatApiError>(limited).display(), "Telegram refused sendMessage (429): Too Many Requests");
  // A false result is a value, not an error, so callers have to look at the bool as well as at the
  // variant.
  EXPECT_EQ(std::get<bool>(telegram_outcome<bool>("x", R"({"ok":true,"result":false})")), false);
  EXPECT_TRUE(std::holds_alternative<ChatApiError>(telegram_outcome<bool>("x", R"({"ok":true,"result":1})")));
  // Read as json::Value, the result may have any of these shapes, including 0 and an empty text,
  // which must not be taken for a missing result.
  for (const char* result : {"true", R"({"message_id":1})", "[]", "0", R"("")"})
    EXPECT_TRUE(std::holds_alternative<json::Value>(
        telegram_outcome<json::Value>("sendPhoto", std::string(R"({"ok":true,"result":)") + result + "}")))
        << result;
  auto file = telegram_outcome<File>("getFile", R"({"ok":true,"result":{"file_id":"x"}})");
  EXPECT_FALSE(std::get<File>(file).file_path);
}

TEST(TelegramRecords, ASentMessageIdReadsAsTheWholeReplyWould) {
  const std::string sent = R"({"message_id":%,"date":1700000000,"chat":{"id":5,"type":"private"},)"
                           R"("from":{"id":1,"is_bot":true,"first_name":"Bot"},"text":"a \"b\" \u00e9"})";
  // Puts the id in as raw JSON text, so a case can pass a quoted id or even smuggle in a second
  // member.
  auto with_id = [&](std::string_view id) {
    std::string message = sent;
    return message.replace(message.find('%'), 1, id);
  };
  const std::vector<std::string> bodies = {
      R"({"ok": true, "result": )" + with_id("42") + "}",
      R"({"ok":true,"result":)" + with_id("-7") + "}\n",
      R"({"ok":true,"result":)" + with_id("9223372036854775807") + "}",
      R"({"ok":true,"result":)" + with_id("9223372036854775808") + "}",  // past 64 bits
      R"({"ok":true,"result":)" + with_id("1.0") + "}",
      R"({"ok":true,"result":)" + with_id("1e3") + "}",
      R"({"ok":true,"result":)" + with_id("\"1\"") + "}",
      R"({"ok":true,"result":)" + with_id("1,\"message_id\":2") + "}",  // the last counts
      R"({"ok":true,"result":{"message\u005fid":3}})",
      R"({"result":{"message_id":4},"ok":true})",
      R"({"ok":true,"result":{"message_id":5},"description":"x"})",
      R"({"ok":true,"ok":true,"result":{"message_id":6}})",
      R"({"ok":1,"result":{"message_id":7}})",
      R"({"ok":true,"result":{"message_id":8}} junk)",
      R"({"ok":true,"result":{"message_id":9})",
      R"({"ok":true,"result":[{"message_id":10}]})",
      R"({"ok":true,"result":{}})",
      R"({"ok":true,"result":null})",
      R"({"ok":true})",
      R"({"ok":false})",
      R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse entities","result":{"message_id":1}})",
      R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 5","parameters":{"retry_after":5}})",
      R"({"ok":false,"error_code":400,"description":"Bad Request: group chat was upgraded to a supergroup chat",)"
      R"("parameters":{"migrate_to_chat_id":-1001234567890}})",
      "<html><body>Bad Gateway</body></html>",
      "",
      // Ids further down are not the message's.
      R"({"ok":true,"result":{"chat":{"message_id":1},"message_id":3,"reply_to_message":{"message_id":2}}})",
  };
  // Flattens an outcome to one text, so that a mismatch prints readably. The wait is added by
  // itself because the display text doesn't carry the retry_after member.
  auto shown = [](const std::variant<std::int64_t, ChatApiError>& outcome) {
    if (auto* id = std::get_if<std::int64_t>(&outcome)) return "id " + std::to_string(*id);
    const ChatApiError& error = std::get<ChatApiError>(outcome);
    return error.display() + " / " + std::to_string(error.error_code) + " / " +
           (error.retry_after ? std::to_string(*error.retry_after) : "-");
  };
  for (const std::string& body : bodies) {
    // The full reader sets the expectation; no result is written out by hand for these bodies, so
    // the two checks after the loop pin actual values in case both readers go wrong alike.
    auto whole = telegram_outcome<MessageRef>("sendMessage", body);
    const std::variant<std::int64_t, ChatApiError> expected =
        std::holds_alternative<MessageRef>(whole)
            ? std::variant<std::int64_t, ChatApiError>(std::get<MessageRef>(whole).message_id)
            : std::get<ChatApiError>(whole);
    EXPECT_EQ(shown(read_sent_message_id(body)), shown(expected)) << body;
  }
  EXPECT_EQ(shown(read_sent_message_id(bodies[0])), "id 42");
  EXPECT_EQ(shown(read_sent_message_id(bodies[21])),
            "Telegram refused sendMessage (429): Too Many Requests: retry after 5 / 429 / 5");
}

TEST(TelegramRecords, AnUnreadableUpdateIsSkipped) {
  testing::internal::CaptureStderr();
  // Four updates go in and two come out: 7 is of a kind the record doesn't know and stays, without
  // a message; 8 has a text for its date and is skipped; the third has no update_id and is
  // skipped; 9 reads in full.
  auto batch =
      read_updates(R"({"ok":true,"result":[{"update_id":7,"edited_message":{}},)"
                   R"({"update_id":8,"message":{"message_id":1,"date":"secret text"}},{"message":{}},)"
                   R"({"update_id":9,"callback_query":{"id":"q","from":{"id":1,"first_name":"A"},"data":"k:a"}}]})");
  // Taken before the first ASSERT, since an early return from the test would leave stderr
  // captured.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<UpdateBatch>(batch));
  const auto& b = std::get<UpdateBatch>(batch);
  ASSERT_EQ(b.updates.size(), 2u);
  EXPECT_FALSE(b.updates[0].message);
  EXPECT_EQ(b.updates[1].callback_query->data, "k:a");
  EXPECT_EQ(b.last_id, 9);
  EXPECT_NE(log.find("skipped an update that doesn't read: 8"), std::string::npos) << log;
  // The log may name the update's id but must not quote what people wrote.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST(TelegramRecords, ABatchReadsAlikeWhateverItsEnvelope) {
  // A repeated member keeps its last value, in a plain envelope as in one with more members.
  const std::string updates = R"([{"update_id":7,"update_id":8,"callback_query":{"id":"q","from":{"id":1,)"
                              R"("first_name":"A"},"data":"k:a","data":"k:b"}}])";
  // The same updates go in twice, the second time behind an extra first member, so a reader with a
  // quicker way for the plain envelope must still give the same batch. The last of each repeated
  // pair wins: id 8 over 7, k:b over k:a.
  for (const std::string& body :
       {R"({"ok":true,"result":)" + updates + "}", R"({"description":"","ok":true,"result":)" + updates + "}"}) {
    auto batch = read_updates(body);
    ASSERT_TRUE(std::holds_alternative<UpdateBatch>(batch)) << body;
    const auto& b = std::get<UpdateBatch>(batch);
    ASSERT_EQ(b.updates.size(), 1u) << body;
    EXPECT_EQ(b.updates[0].update_id, 8) << body;
    EXPECT_EQ(b.updates[0].callback_query->data, "k:b") << body;
    EXPECT_EQ(b.last_id, 8) << body;
  }
}

}  // namespace
}  // namespace zqv::gateway::telegram
