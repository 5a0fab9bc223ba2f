#include "zqv-runtime/manager/offered_models.hpp"

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-runtime/home/model_lists.hpp"

namespace zqv::runtime {
namespace {

using Reader = std::optional<OfferedModel> (*)(const json::Value&);

const json::Value* list_member(const json::Value& reply, const char* name) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(name);
  return it != reply.end() && it->is_array() ? &*it : nullptr;
}

std::vector<OfferedModel> read_list(const json::Value& reply, const char* member, Reader reader) {
  std::vector<OfferedModel> out;
  if (const json::Value* list = list_member(reply, member)) {
    for (const json::Value& entry : *list) {
      if (auto model = reader(entry)) out.push_back(std::move(*model));
    }
  }
  sort_offered_models(out);
  return out;
}

std::vector<OfferedModel> read_data_models(const json::Value& reply) {
  return read_list(reply, "data", &home::remote_model_entry);
}

// xAI: the language-model list when there is one (context windows from the
// general list), else the general list without its image models.
std::vector<OfferedModel> read_xai_models(const std::optional<json::Value>& language, const json::Value& data) {
  std::vector<OfferedModel> table = read_data_models(data);
  const json::Value* models = language ? list_member(*language, "models") : nullptr;
  if (!models) {
    std::erase_if(table, [](const OfferedModel& m) { return m.id.find("imagine") != std::string::npos; });
    return table;
  }
  std::vector<OfferedModel> out;
  for (const json::Value& entry : *models) {
    if (auto model = read_xai_chat_model(entry, table)) out.push_back(std::move(*model));
  }
  sort_offered_models(out);
  return out;
}

std::string without_suffix(std::string_view text, std::string_view suffix) {
  return std::string(text.ends_with(suffix) ? text.substr(0, text.size() - suffix.size()) : text);
}

http::Headers key_headers(std::string_view service_id, const std::optional<std::string>& key) {
  http::Headers headers;
  if (!key) return headers;
  if (service_id == "anthropic") {
    headers.add("x-api-key", *key, true);
    headers.add("anthropic-version", "2023-06-01");
  } else if (service_id == "google") {
    headers.add("x-goog-api-key", *key, true);
  } else {
    headers.add("Authorization", "Bearer " + *key, true);
  }
  return headers;
}

Error endpoint_problem(const char* code, const std::string& url, std::optional<int> status) {
  Problem problem = Problem(code).with_str_param("url", url);
  if (status) problem = std::move(problem).with_u16_param("status", static_cast<std::uint16_t>(*status));
  return problem.into_error();
}

}  // namespace

std::optional<std::string> image_models_url(std::string_view service_id, std::string_view base_url) {
  if (service_id == "xai") return std::string(base_url) + "/v1/image-generation-models";
  if (service_id == "google") return without_suffix(base_url, "/openai") + "/models?pageSize=1000";
  if (service_id == "openai") return std::string(base_url) + "/v1/models";
  if (service_id == "openrouter") return std::string(base_url) + "/v1/images/models";
  return std::nullopt;
}

Result<std::vector<OfferedModel>> list_offered_models(const ModelService* service, std::string_view address,
                                                      const std::optional<std::string>& given_key, Purpose purpose,
                                                      const ListFetch& fetch) {
  std::string base;
  if (service) {
    base = std::string(service->base_url);
  } else {
    ZQV_TRY(base, normalize_endpoint_url(address));
  }
  std::optional<std::string> key;
  if (given_key && !text::trim(*given_key).empty()) key = std::string(text::trim(*given_key));
  const std::string_view id = service ? service->id : std::string_view();
  const http::Headers headers = key_headers(id, key);

  if (purpose == Purpose::image) {
    const std::optional<std::string> url = service ? image_models_url(id, base) : std::nullopt;
    if (!url) return fail(Problem("noImageModels").into_error());
    if (id == "openrouter") ZQV_CHECK(fetch(base + "/v1/key", headers));  // a rejected key ends here
    ZQV_TRY(json::Value reply, fetch(*url, headers));
    if (id == "xai") return read_list(reply, list_member(reply, "models") ? "models" : "data", &read_plain_image_model);
    if (id == "openai") return read_list(reply, "data", &read_openai_image_model);
    if (id == "google") return read_list(reply, "models", &read_google_image_model);
    return read_list(reply, "data", &read_openrouter_image_model);
  }

  if (id == "anthropic") {
    ZQV_TRY(json::Value reply, fetch(base + "/v1/models?limit=1000", headers));
    return read_list(reply, "data", &read_anthropic_model);
  }
  if (id == "google") {
    ZQV_TRY(json::Value reply, fetch(without_suffix(base, "/openai") + "/models?pageSize=1000", headers));
    return read_list(reply, "models", &read_google_chat_model);
  }
  ZQV_TRY(json::Value reply, fetch(base + "/v1/models", headers));
  if (id == "xai") {
    Result<json::Value> language = fetch(base + "/v1/language-models", headers);
    return read_xai_models(language ? std::optional(std::move(language).value()) : std::nullopt, reply);
  }
  return read_data_models(reply);
}

Result<json::Value> probe_endpoint(http::Client& client, const std::string& url, const http::Headers& headers) {
  http::Request request;
  request.url = url;
  request.headers = headers;
  request.timeouts.overall = std::chrono::seconds(30);
  request.redirects = http::RedirectPolicy::none();

  boost::asio::io_context io;
  Result<http::Response> response = async::block_on(io, client.fetch(std::move(request)));
  if (!response) {
    return fail(Problem("endpointUnreachable").with_str_param("url", url).with_detail(response.error().message()).into_error());
  }
  Result<json::Value> parsed = json::parse(response->body);
  const json::Value body = parsed ? std::move(parsed).value() : json::Value();
  const int status = response->status;
  if (status == 401 || status == 403) return fail(endpoint_problem("endpointKeyRejected", url, status));
  if (status == 400 && json::to_compact(body).find("API_KEY_INVALID") != std::string::npos) {
    return fail(endpoint_problem("endpointKeyRejected", url, status));
  }
  if (status >= 200 && status <= 299) return body;
  Problem problem = Problem("endpointNoModels").with_str_param("url", url).with_u16_param(
      "status", static_cast<std::uint16_t>(status));
  return fail(std::move(problem).with_detail(json::to_compact(body)).into_error());
}

}  // namespace zqv::runtime
