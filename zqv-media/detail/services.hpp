#pragma once
// The four image services (OpenAI, xAI, OpenRouter, Google): one request of
// the image tool sent in each service's own form, and the reply read back as
// image files with usage, or as a failure of one of five kinds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/json/value.hpp"

namespace zqv::media {

enum class ImageService { openai, xai, openrouter, google };
enum class Shape { square, portrait, landscape, wide };

struct InputImage {
  std::string bytes;
  std::string mime;
};

struct ImageRequest {
  std::string prompt;
  Shape shape = Shape::square;
  std::uint8_t count = 1;  // 0 counts as 1
  std::vector<InputImage> inputs;
};

struct TokenUsage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  bool operator==(const TokenUsage&) const = default;
};

struct ImageBatch {
  std::vector<std::string> images;  // the files as the service sent them, in its order
  std::optional<TokenUsage> usage;
  std::optional<double> cost;
  std::optional<std::string> revised_prompt;
  std::optional<std::string> quality;
};

enum class FailureKind { key_rejected, refused, limit, blocked, failed };

struct ServiceFailure {
  FailureKind kind = FailureKind::failed;
  std::string message;
  bool operator==(const ServiceFailure&) const = default;
};

using ImageOutcome = std::variant<ImageBatch, ServiceFailure>;

// Blocks until every request of the call has ended (240 s at most each).
// Redirects are never followed: the key must not reach another origin.
ImageOutcome generate_images(ImageService service, std::string_view base, std::string_view model, std::string_view key,
                             const ImageRequest& request);

// The request forms and reply readers, without the network.
namespace wire {

struct Post {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  json::Value body;
};

std::string_view openai_size(Shape shape);
std::string_view aspect_ratio(Shape shape);
std::string trim_base(std::string_view base);  // every trailing "/" removed

Post openai_post(std::string_view base, std::string_view model, std::string_view key, const ImageRequest& request);
Post xai_post(std::string_view base, std::string_view model, std::string_view key, const ImageRequest& request);
Post openrouter_post(std::string_view base, std::string_view model, std::string_view key, const ImageRequest& request);
Post google_post(std::string_view base, std::string_view model, std::string_view key, const ImageRequest& request);

// A 2xx reply's parsed body (null when it isn't JSON), or the failure its
// status and error text make.
std::variant<json::Value, ServiceFailure> read_reply(int status, std::string_view body);

ImageOutcome openai_images(const json::Value& reply);
ImageOutcome xai_images(const json::Value& reply);
ImageOutcome openrouter_images(const json::Value& reply);
ImageOutcome google_images(const json::Value& reply);

// The workers' results in start order: every image, summed usage and cost,
// the first revised prompt and quality; the first failure when no image came.
ImageOutcome combine(std::vector<ImageOutcome> results);

}  // namespace wire
}  // namespace zqv::media
