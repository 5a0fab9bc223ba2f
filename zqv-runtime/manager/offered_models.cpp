#include "zqv-runtime/manager/detail/offered_models.hpp"

#include "zqv-core/http/client.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-runtime/home/model_lists.hpp"
#include "zqv-runtime/manager/detail/http_client.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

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

async::Task<Result<std::vector<OfferedModel>>> list_offered_models(const ModelService* service,
                                                                   std::string_view address,
                                                                   std::optional<std::string> given_key,
                                                                   Purpose purpose, ListFetch fetch) {
  std::string base;
  if (service) {
    base = service_base_url(*service);
  } else {
    ZQV_CO_TRY(std::string normalized, normalize_endpoint_url(address));
    base = std::move(normalized);
  }
  std::optional<std::string> key;
  if (given_key && !text::trim(*given_key).empty()) key = std::string(text::trim(*given_key));
  const std::string_view id = service ? service->id : std::string_view();
  const http::Headers headers = key_headers(id, key);

  if (purpose == Purpose::image) {
    const std::optional<std::string> url = service ? image_models_url(id, base) : std::nullopt;
    if (!url) co_return fail(Problem("noImageModels").into_error());
    if (id == "openrouter") {
      // A rejected key ends here.
      const std::string key_url = base + "/v1/key";
      ZQV_CO_TRY(co_await fetch(key_url, headers));
    }
    ZQV_CO_TRY(json::Value reply, co_await fetch(*url, headers));
    if (id == "xai")
      co_return read_list(reply, list_member(reply, "models") ? "models" : "data", &read_plain_image_model);
    if (id == "openai") co_return read_list(reply, "data", &read_openai_image_model);
    if (id == "google") co_return read_list(reply, "models", &read_google_image_model);
    co_return read_list(reply, "data", &read_openrouter_image_model);
  }

  if (id == "anthropic") {
    const std::string models_url = base + "/v1/models?limit=1000";
    ZQV_CO_TRY(json::Value reply, co_await fetch(models_url, headers));
    co_return read_list(reply, "data", &read_anthropic_model);
  }
  if (id == "google") {
    const std::string models_url = without_suffix(base, "/openai") + "/models?pageSize=1000";
    ZQV_CO_TRY(json::Value reply, co_await fetch(models_url, headers));
    co_return read_list(reply, "models", &read_google_chat_model);
  }
  const std::string models_url = base + "/v1/models";
  ZQV_CO_TRY(json::Value reply, co_await fetch(models_url, headers));
  if (id == "xai") {
    Result<json::Value> language = co_await fetch(base + "/v1/language-models", headers);
    co_return read_xai_models(language ? std::optional(std::move(language).value()) : std::nullopt, reply);
  }
  co_return read_data_models(reply);
}

async::Task<Result<json::Value>> probe_endpoint(http::Client& client, std::string url, std::string shown,
                                                http::Headers headers) {
  http::Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.timeouts.overall = std::chrono::seconds(30);

  Result<http::Response> response = co_await client.fetch(std::move(request));
  if (!response) {
    co_return fail(Problem("endpointUnreachable")
                       .with_str_param("url", shown)
                       .with_detail(response.error().message())
                       .into_error());
  }
  Result<json::Value> parsed = json::parse(response->body);
  const json::Value body = parsed ? std::move(parsed).value() : json::Value();
  const int status = response->status;
  if (status == 401 || status == 403) co_return fail(endpoint_problem("endpointKeyRejected", shown, status));
  if (status == 400 && json::to_compact(body).find("API_KEY_INVALID") != std::string::npos) {
    co_return fail(endpoint_problem("endpointKeyRejected", shown, status));
  }
  if (status >= 200 && status <= 299) co_return body;
  Problem problem = Problem("endpointNoModels")
                        .with_str_param("url", shown)
                        .with_u16_param("status", static_cast<std::uint16_t>(status));
  co_return fail(std::move(problem).with_detail(json::to_compact(body)).into_error());
}

async::Task<Result<std::vector<OfferedModel>>> offered_models(const ModelService* service, std::string address,
                                                              std::optional<std::string> key, Purpose purpose) {
  ZQV_CO_TRY(http::Client client, manager_http_client());
  // Problems name the address the person gave, not the list's.
  const std::string shown = service ? service_base_url(*service) : address;
  auto fetch = [&client, &shown](const std::string& url, const http::Headers& headers) {
    return probe_endpoint(client, url, shown, headers);
  };
  co_return co_await list_offered_models(service, address, std::move(key), purpose, std::move(fetch));
}

}  // namespace zqv::runtime
