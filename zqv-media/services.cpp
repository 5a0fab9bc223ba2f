/*
 * Sends an image request over HTTP and turns what happens into images or a ServiceFailure. OpenAI
 * and xAI get a single POST; the other two get one POST per wanted image on parallel threads, and
 * wire::combine merges the outcomes. Each POST blocks its thread until the reply is checked and
 * handed to that service's reader. All of them share one client, which outlives the threads.
 */
#include "zqv-media/detail/services.hpp"

#include <exception>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/http/errors.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::media {
namespace {

constexpr auto kRequestLimit = std::chrono::seconds(240);

std::string client_error_text(const Error& error) {
  if (http::error_kind(error) == http::ErrorKind::timeout) return "the service took too long";
  return error.full_text();
}

// One POST on this thread's own loop; the transfer runs on the client's thread.
ImageOutcome send(http::Client& client, const wire::Post& post, ImageOutcome (*read)(const json::Value&)) {
  http::Request request;
  request.method = "POST";
  request.url = post.url;
  for (const auto& [name, value] : post.headers) {
    // The flag sets apart the headers that carry the key. Names are compared exactly, so the
    // request forms must write these two in lower case.
    request.headers.add(name, value, name == "authorization" || name == "x-goog-api-key");
  }
  request.body = json::to_compact(post.body);
  request.redirects = http::RedirectPolicy::none();
  boost::asio::io_context io;
  Result<http::Response> response = [&]() -> Result<http::Response> {
    try {
      return async::block_on(io, client.fetch(std::move(request)));
    } catch (const std::exception& e) {
      // A thrown exception becomes an ordinary error, so it takes the same path as a failed
      // transfer.
      return fail(Error(e.what()));
    }
  }();
  if (!response) return ServiceFailure{FailureKind::failed, client_error_text(response.error())};
  auto reply = wire::read_reply(response->status, response->body);
  if (auto* failure = std::get_if<ServiceFailure>(&reply)) return std::move(*failure);
  // A 2xx body that isn't JSON arrives as null, so each reader must cope with that.
  return read(std::get<json::Value>(reply));
}

}  // namespace

ImageOutcome generate_images(ImageService service, std::string_view base, std::string_view model, std::string_view key,
                             const ImageRequest& request) {
  http::ClientOptions options;
  options.timeouts.overall = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestLimit);
  options.redirects = http::RedirectPolicy::none();
  Result<http::Client> made = http::Client::create(std::move(options));
  if (!made) return ServiceFailure{FailureKind::failed, made.error().full_text()};
  http::Client& client = *made;
  switch (service) {
    case ImageService::openai: return send(client, wire::openai_post(base, model, key, request), wire::openai_images);
    case ImageService::xai: return send(client, wire::xai_post(base, model, key, request), wire::xai_images);
    case ImageService::openrouter:
    case ImageService::google: break;
  }
  // One image per request: every request at once, results in start order.
  const bool google = service == ImageService::google;
  const std::size_t workers = request.count == 0 ? 1 : request.count;
  // Sized before any thread starts and never resized while they run. Each thread writes only its
  // own slot, so no lock is needed.
  std::vector<std::optional<ImageOutcome>> results(workers);
  {
    // The jthreads join when this block closes, so every slot is final before it is read below.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < workers; ++i) {
      threads.emplace_back([&, i] {
        try {
          results[i] = google ? send(client, wire::google_post(base, model, key, request), wire::google_images)
                              : send(client, wire::openrouter_post(base, model, key, request), wire::openrouter_images);
        } catch (...) {
        }
      });
    }
  }
  std::vector<ImageOutcome> ended;
  for (auto& result : results) {
    // With count 3 and a throw in the second thread, combine still gets three outcomes, the middle
    // one being this failure.
    ended.push_back(result ? std::move(*result)
                           : ImageOutcome(ServiceFailure{FailureKind::failed, "the request stopped"}));
  }
  return wire::combine(std::move(ended));
}

}  // namespace zqv::media
