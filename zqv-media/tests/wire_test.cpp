// The four services' request forms and reply readers.

#include <gtest/gtest.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-media/detail/services.hpp"

namespace zqv::media::wire {
namespace {

// Unwraps the parse directly, so it suits only valid JSON; text that should fail to parse goes
// straight to read_reply instead.
json::Value js(std::string_view text) { return json::parse(text).value(); }

// Leaves count at 0 on purpose of the checks below: the bodies that carry "n" must show it raised
// to 1. Input i holds the bytes "img0", "img1" and so on, one digit each, so it serves at most ten
// inputs.
ImageRequest edit_request(std::size_t inputs) {
  ImageRequest r{"a cat", Shape::wide, 0, {}};
  for (std::size_t i = 0; i < inputs; ++i) r.inputs.push_back({std::string("img") + char('0' + i), "image/png"});
  return r;
}

// Must stay in step with the bytes and type that edit_request gives input i, since the tests
// compare the two as whole data URLs.
std::string url_of(std::size_t i) {
  return "data:image/png;base64," + crypto::base64_encode(std::string("img") + char('0' + i));
}

TEST(Requests, EachServicesForm) {
  // Both trailing slashes of the base have to go, or the URL would hold "h//" before "/v1". Wide
  // becomes 1536x1024.
  const Post openai = openai_post("http://h//", "gpt-image", "sk", edit_request(0));
  EXPECT_EQ(openai.url, "http://h/v1/images/generations");
  EXPECT_EQ(openai.body, js(R"({"model":"gpt-image","n":1,"prompt":"a cat","size":"1536x1024"})"));
  // Relies on the authorization header coming first in the list.
  EXPECT_EQ(openai.headers.front().second, "Bearer sk");

  // Inputs alone switch the route from generations to edits, and each of them must be in the body,
  // in order.
  const Post openai_edit = openai_post("http://h", "m", "sk", edit_request(2));
  EXPECT_EQ(openai_edit.url, "http://h/v1/images/edits");
  EXPECT_EQ(openai_edit.body["images"], (json::Value::array({{{"image_url", url_of(0)}}, {{"image_url", url_of(1)}}})));

  const Post xai = xai_post("http://h", "grok", "k", edit_request(0));
  EXPECT_EQ(xai.body,
            js(R"({"aspect_ratio":"16:9","model":"grok","n":1,"prompt":"a cat","response_format":"b64_json"})"));
  // Three inputs go in but the body carries just the first, under "image", and the shape is left
  // out of an edit.
  const Post xai_edit = xai_post("http://h", "grok", "k", edit_request(3));
  EXPECT_EQ(xai_edit.url, "http://h/v1/images/edits");
  EXPECT_FALSE(xai_edit.body.contains("aspect_ratio"));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(xai_edit.body["image"], (json::Value{{"type", "image_url"}, {"url", url_of(0)}}));

  // Here the route is the same with and without inputs, each input nests its URL one level deeper
  // than xai_post does, and no count is sent.
  const Post router = openrouter_post("http://h/", "m", "k", edit_request(3));
  EXPECT_EQ(router.url, "http://h/v1/images");
  EXPECT_EQ(router.body["aspect_ratio"], "16:9");
  ASSERT_EQ(router.body["input_references"].size(), 3u);
  EXPECT_EQ(router.body["input_references"][2],
            (json::Value{{"type", "image_url"}, {"image_url", {{"url", url_of(2)}}}}));
  EXPECT_FALSE(router.body.contains("n"));

  const Post google = google_post("https://g/v1beta/openai/", "imagen", "gk", edit_request(1));
  EXPECT_EQ(google.url, "https://g/v1beta/models/imagen:generateContent");
  EXPECT_EQ(google.headers.front(), (std::pair<std::string, std::string>{"x-goog-api-key", "gk"}));
  // Part 0 is the prompt, so the first image is part 1. Its data is bare base64, without the data
  // URL prefix.
  EXPECT_EQ(google.body["contents"][0]["parts"][1]["inlineData"]["data"], crypto::base64_encode("img0"));
  EXPECT_EQ(google.body["generationConfig"],
            js(R"({"imageConfig":{"aspectRatio":"16:9"},"responseModalities":["TEXT","IMAGE"]})"));
  // The suffix is cut once only: of two "/openai" endings, one stays.
  EXPECT_EQ(google_post("https://g/openai/openai", "m", "k", edit_request(0)).url,
            "https://g/openai/models/m:generateContent");
  EXPECT_EQ(openai_size(Shape::landscape), "1536x1024");
  EXPECT_EQ(openai_size(Shape::portrait), "1024x1536");
}

// The message is compared in full, so each row also fixes whether the "HTTP n: " prefix is there.
struct StatusCase {
  int status;
  std::string body;
  FailureKind kind;
  std::string message;
};

TEST(ReadReply, ClassifiesFailedReplies) {
  // The rows pair one status with different wording, since 400, 403, 422 and 451 are sorted by
  // their text. Only kind failed carries the status in its message. Matching ignores case, yet the
  // message keeps the service's own capitals, as the "API Key Not Valid" row shows.
  const StatusCase cases[] = {
      {429, R"({"error":"slow down"})", FailureKind::limit, "slow down"},
      {401, R"({"error":{"message":"no"}})", FailureKind::key_rejected, "no"},
      {400, R"({"error":{"message":"API Key Not Valid. pass one"}})", FailureKind::key_rejected,
       "API Key Not Valid. pass one"},
      {400, R"({"error":{"message":"User location is not supported"}})", FailureKind::blocked,
       "User location is not supported"},
      {400, R"({"error":{"message":"Safety system said no"}})", FailureKind::refused, "Safety system said no"},
      {400, R"({"error":{"message":"bad size"}})", FailureKind::failed, "HTTP 400: bad size"},
      {402, "{}", FailureKind::limit, "{}"},  // nothing readable in it: the body itself
      {403, R"({"error":{"message":"forbidden"}})", FailureKind::limit, "forbidden"},
      {403, R"({"error":{"message":"violates our policy"}})", FailureKind::refused, "violates our policy"},
      {403, R"({"error":{"message":"see terms of use"}})", FailureKind::blocked, "see terms of use"},
      {404, R"({"error":{"message":"nope"}})", FailureKind::failed, "HTTP 404: nope"},
      {422, R"({"error":{"message":"odd"}})", FailureKind::failed, "HTTP 422: odd"},
      {422, R"({"error":{"message":"inappropriate"}})", FailureKind::refused, "inappropriate"},
      {451, R"({"error":{"message":"not available in your country"}})", FailureKind::blocked,
       "not available in your country"},
      {451, R"({"error":{"message":"legal"}})", FailureKind::failed, "HTTP 451: legal"},
      {500, "", FailureKind::failed, "HTTP 500: "},
      {502, "  bad gateway \n", FailureKind::failed, "HTTP 502: bad gateway"},
      {307, R"({"error":"moved"})", FailureKind::failed, "HTTP 307: moved"},
      {500, R"({"error":{"message":"m","code":"c","metadata":{"raw":"x"}}})", FailureKind::failed,
       R"(HTTP 500: m c {"raw":"x"})"},
  };
  for (const StatusCase& c : cases) {
    auto result = read_reply(c.status, c.body);
    ASSERT_TRUE(std::holds_alternative<ServiceFailure>(result)) << c.status << c.body;
    EXPECT_EQ(std::get<ServiceFailure>(result), (ServiceFailure{c.kind, c.message})) << c.status << c.body;
  }
  // 600 characters are cut to 500 plus an ellipsis. Status 429 adds no prefix, so the length seen
  // is that of the text alone.
  auto long_error = std::get<ServiceFailure>(read_reply(429, "{\"error\":\"" + std::string(600, 'x') + "\"}"));
  EXPECT_EQ(long_error.message, std::string(500, 'x') + "\u2026");
  // A successful status with unreadable text is no failure at this stage: it becomes null, and the
  // image readers then report that nothing came back.
  EXPECT_EQ(std::get<json::Value>(read_reply(200, "not json")), json::Value(nullptr));
}

TEST(Replies, ImagesUsageAndRefusals) {
  const std::string png = crypto::base64_encode("PNGBYTES");
  // Four entries, two images: one behind a data URL prefix and one padded with spaces decode,
  // while the entry without b64_json and the one holding "!!" are skipped without failing the
  // batch.
  auto batch = std::get<ImageBatch>(openai_images(js(R"({"data":[{"b64_json":"data:image/png;base64,)" + png +
                                                     R"(","revised_prompt":"r"},{"b64_json":"  )" + png +
                                                     R"(  "},{"url":"x"},{"b64_json":"!!"}],
      "usage":{"input_tokens":3,"output_tokens":4,"cost":2},"quality":"high"})")));
  EXPECT_EQ(batch.images, (std::vector<std::string>{"PNGBYTES", "PNGBYTES"}));
  EXPECT_EQ(batch.revised_prompt, "r");
  EXPECT_EQ(batch.usage, (TokenUsage{3, 4}));
  EXPECT_EQ(batch.cost, 2.0);
  EXPECT_EQ(batch.quality, "high");

  // Two zero counts are treated as no usage at all, even next to a real cost.
  EXPECT_FALSE(std::get<ImageBatch>(
                   openrouter_images(js(R"({"data":[{"b64_json":")" + png +
                                        R"("}],"usage":{"prompt_tokens":0,"completion_tokens":0,"cost":0.5}})")))
                   .usage);
  EXPECT_EQ(std::get<ServiceFailure>(openai_images(json::Value(nullptr))).message, "no image came back");

  // Refused only because both entries carry the flag as false; the next case adds one image and
  // the batch succeeds with it.
  EXPECT_EQ(std::get<ServiceFailure>(
                xai_images(js(R"({"data":[{"respect_moderation":false},{"respect_moderation":false}]})"))),
            (ServiceFailure{FailureKind::refused, "the service's moderation stopped this image"}));
  EXPECT_EQ(
      std::get<ImageBatch>(xai_images(js(R"({"data":[{"respect_moderation":false},{"b64_json":")" + png + R"("}]})")))
          .images.size(),
      1u);

  // The text part is passed over, the snake_case spelling of the image field is accepted, and the
  // output count is 30 + 5 = 35.
  auto google = std::get<ImageBatch>(google_images(
      js(R"({"candidates":[{"content":{"parts":[{"text":"t"},
      {"inline_data":{"data":")" +
         png + R"("}}]}}],"usageMetadata":{"promptTokenCount":7,"candidatesTokenCount":30,"thoughtsTokenCount":5}})")));
  EXPECT_EQ(google.images.size(), 1u);
  EXPECT_EQ(google.usage, (TokenUsage{7, 35}));
  EXPECT_EQ(std::get<ServiceFailure>(google_images(js(R"({"promptFeedback":{"blockReason":"OTHER"}})"))),
            (ServiceFailure{FailureKind::refused, "OTHER"}));
  // With no reason to append, the message must not end in a space.
  EXPECT_EQ(std::get<ServiceFailure>(google_images(js("{}"))),
            (ServiceFailure{FailureKind::failed, "no image came back"}));
  EXPECT_EQ(std::get<ServiceFailure>(google_images(js(R"({"candidates":[{"finishReason":"STOP"}]})"))),
            (ServiceFailure{FailureKind::failed, "no image came back STOP"}));
  // The finish reason decides the kind, but the text of the first part replaces it as the message.
  EXPECT_EQ(std::get<ServiceFailure>(google_images(
                js(R"({"candidates":[{"finishReason":"IMAGE_SAFETY","content":{"parts":[{"text":"can't"}]}}]})"))),
            (ServiceFailure{FailureKind::refused, "can't"}));
}

TEST(Combine, StartOrderDecides) {
  std::vector<ImageOutcome> mixed;
  // A failure that comes first must not hide the images of the batches after it.
  mixed.emplace_back(ServiceFailure{FailureKind::limit, "first"});
  mixed.emplace_back(ImageBatch{{"a"}, TokenUsage{1, 2}, 0.5, std::nullopt, "q1"});
  mixed.emplace_back(ImageBatch{{"b"}, std::nullopt, 0.25, "r", "q2"});
  auto batch = std::get<ImageBatch>(combine(std::move(mixed)));
  EXPECT_EQ(batch.images, (std::vector<std::string>{"a", "b"}));
  // The second batch has no usage and leaves the sum alone, while both costs add up: 0.5 + 0.25 =
  // 0.75.
  EXPECT_EQ(batch.usage, (TokenUsage{1, 2}));
  EXPECT_EQ(batch.cost, 0.75);
  // The first batch has no revised prompt, so the second one's is used; quality is already set by
  // the first and stays "q1".
  EXPECT_EQ(batch.revised_prompt, "r");
  EXPECT_EQ(batch.quality, "q1");

  // With no image at all, the earliest failure is reported, whatever the kinds are.
  std::vector<ImageOutcome> failed;
  failed.emplace_back(ServiceFailure{FailureKind::refused, "first"});
  failed.emplace_back(ServiceFailure{FailureKind::limit, "second"});
  EXPECT_EQ(std::get<ServiceFailure>(combine(std::move(failed))).message, "first");
}

}  // namespace
}  // namespace zqv::media::wire
