/*
 * Keeps the table of named model services and the rules for the addresses, names and limits of
 * remote models. A model's address comes either from that table or from typed text, which goes
 * through one normalizer that refuses user info before anything else. The functions that take
 * Settings choose the default model, turn it into a slug and move an external source into the
 * model list. They change the Settings in place and leave saving to the caller.
 */
#include "zqv-runtime/manager/detail/endpoints.hpp"

#include <algorithm>
#include <array>

#include "codex-responses-shim/server/routes.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/net/address.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/url.hpp"

namespace zqv::runtime {
namespace {

// model_services and provider_by_id hand out views and pointers into this array, so it must stay
// in static storage.
constexpr std::array<ModelService, 5> kServices{{
    {"anthropic", "Anthropic", "https://api.anthropic.com", "https://console.anthropic.com/settings/keys", false},
    {"google", "Google", "https://generativelanguage.googleapis.com/v1beta/openai",
     "https://aistudio.google.com/apikey", true},
    {"openai", "OpenAI", "https://api.openai.com", "https://platform.openai.com/api-keys", true},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api", "https://openrouter.ai/keys", true},
    {"xai", "SpaceXAI", "https://api.x.ai", "https://console.x.ai", true},
}};

Error bad_url(std::string_view url) { return Problem("endpointBadUrl").with_str_param("url", url).into_error(); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The host part of an origin ("https://box:9000" -> "box").
std::string origin_host(std::string_view origin) {
  // Needs a "://" in the text: without one, npos + 3 wraps round to 2 and the host would start at
  // the third character.
  std::string_view rest = origin.substr(origin.find("://") + 3);
  // An IPv6 host has colons of its own, so it ends at the bracket: in "[::1]:9000" the ']' is at
  // 4, and three characters from 1 give "::1".
  if (starts_with(rest, "[")) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

std::span<const ModelService> model_services() { return kServices; }

// The id must match exactly, case included. The pointer stays valid for the whole run; an unknown
// id gives null.
const ModelService* provider_by_id(std::string_view id) {
  auto it = std::find_if(kServices.begin(), kServices.end(), [&](const ModelService& s) { return s.id == id; });
  return it == kServices.end() ? nullptr : &*it;
}

// The environment is read on the first call only, since the static keeps the result.
std::string service_base_url(const ModelService& service) {
  // Tests point the named services at a fake on loopback, keeping each one's path.
  static const std::optional<std::string> test_origin =
      url::test_origin_from_env("ZQV_TEST_SERVICE_ORIGIN", "[runtime] ");
  const std::string_view base = service.base_url;
  if (!test_origin) return std::string(base);
  // The search starts after "://" so that its slashes don't count as a path. Google keeps
  // "/v1beta/openai" behind the test origin; OpenAI has no path, so the origin stands alone.
  const std::size_t path = base.find('/', base.find("://") + 3);
  return *test_origin + std::string(path == std::string_view::npos ? std::string_view() : base.substr(path));
}

// Takes the address from the table itself, so a test origin doesn't show here.
ProviderEntry provider_entry(const ModelService& service) {
  return ProviderEntry{std::string(service.id), std::string(service.label), std::string(service.base_url),
                       std::string(service.keys_url), service.images};
}

std::optional<std::size_t> user_info_end(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // Cutting at the first '/', '?' or '#' keeps an '@' in a path or query from being taken for user
  // info. If none is found, the count is larger than what is left and substr clamps it.
  const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  // The last '@' counts, so a password that holds an '@' itself is covered in full.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return start + at;
}

bool has_user_info(std::string_view url) { return user_info_end(url).has_value(); }

Result<void> refuse_user_info(std::string_view url) {
  if (!has_user_info(url)) return {};
  // The error is built from the rule alone, without the address, which may hold a password.
  return fail(Problem::bad_request(kUserInfoRule).into_error());
}

std::string without_user_info(std::string_view url) {
  const std::optional<std::size_t> at = user_info_end(url);
  if (!at) return std::string(url);
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  return std::string(url.substr(0, start)) + std::string(url.substr(*at + 1));
}

bool drop_address_user_info(Settings& settings) {
  bool changed = false;
  auto clean = [&changed](std::string& url) {
    if (!has_user_info(url)) return;
    url = without_user_info(url);
    changed = true;
  };
  for (RemoteModel& model : settings.models) clean(model.base_url);
  if (auto* external = std::get_if<ExternalSource>(&settings.source)) clean(external->base_url);
  return changed;
}

Result<std::string> normalize_endpoint_url(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  // Before anything that could echo the address.
  ZQV_CHECK(refuse_user_info(trimmed));
  // `url` is shortened step by step while `trimmed` stays whole, so that an error shows the
  // address as it was typed.
  std::string_view url = trimmed;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.size() < 3) return fail(bad_url(trimmed));
  if (url.ends_with("/v1")) url.remove_suffix(3);
  const bool http = url.size() >= 7 && starts_with(url, "http://");
  const bool https = url.size() >= 8 && starts_with(url, "https://");
  if (!http && !https) return fail(bad_url(trimmed));
  return std::string(url);
}

std::optional<std::string> endpoint_origin(std::string_view url) { return net::normalize_http_url(url); }

Result<std::string> resolve_endpoint_base(const std::optional<std::string>& provider,
                                          const std::optional<std::string>& base_url) {
  // A provider wins over an address when both are given, and an unknown one is an error even then.
  if (provider) {
    const ModelService* service = provider_by_id(*provider);
    if (!service)
      return fail(Problem::bad_request_owned("no service called " + text::quoted_input(*provider)).into_error());
    return service_base_url(*service);
  }
  if (base_url) return normalize_endpoint_url(*base_url);
  return fail(Problem::bad_request("a model needs a service or an address").into_error());
}

std::optional<BoundKey> read_bound_key(std::string_view text) {
  Result<BoundKey> key = json::read<BoundKey>(text);
  if (!key) return std::nullopt;
  return std::move(key).value();
}

std::string write_bound_key(const BoundKey& key) {
  Result<std::string> text = json::write_compact(key);
  return text ? std::move(text).value() : std::string();  // two strings always write
}

std::string model_key_entry(std::string_view id) { return "\nmodel-key:" + std::string(id); }

Result<std::string> validate_model_name(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  const std::size_t length = text::char_count(trimmed);
  // The limit applies to the trimmed name, so one made of spaces has length 0 and is refused.
  if (length < 1 || length > 60) return fail(Problem("modelNameInvalid").into_error());
  return std::string(trimmed);
}

// Only a missing value gets the default; a given 0 is raised to 4096.
std::uint32_t clamp_context_window(std::optional<std::uint32_t> given) {
  if (!given) return 32768;
  return std::clamp<std::uint32_t>(*given, 4096, 10'000'000);
}

std::string effective_default_model(const Settings& settings) {
  const auto is_chat = [](const RemoteModel& m) { return m.purpose == Purpose::chat; };
  if (settings.default_model) {
    // "local" is answered before the list is searched, even when no source is set.
    if (*settings.default_model == "local") return "local";
    for (const RemoteModel& m : settings.models) {
      if (is_chat(m) && m.id == *settings.default_model) return m.id;
    }
  }
  // Reached without a stored choice, or when the stored id names no chat model. The first chat
  // model stands in only if there is no source; otherwise the source itself is the default, as
  // "local".
  if (std::holds_alternative<NoSource>(settings.source)) {
    auto first = std::find_if(settings.models.begin(), settings.models.end(), is_chat);
    if (first != settings.models.end()) return first->id;
  }
  return "local";
}

std::string remote_model_slug(std::string_view id) { return shim::remote_route_model_name(id); }

std::string default_model_slug(const Settings& settings) {
  const std::string id = effective_default_model(settings);
  return id == "local" ? std::string(shim::precise_model_name) : remote_model_slug(id);
}

ModelChoice remote_model_status_entry(const RemoteModel& model) {
  ModelChoice entry;
  entry.id = model.id;
  entry.name = model.name;
  entry.kind = model.kind == RemoteKind::service ? "service" : "server";
  entry.provider = model.provider;
  entry.model = model.model;
  entry.origin = endpoint_origin(model.base_url);
  entry.slug = remote_model_slug(model.id);
  entry.vision = model.vision;
  entry.edits = model.edits;
  if (model.purpose == Purpose::chat) entry.context_window = model.context_window;
  // A fixed value: the model's server isn't asked.
  entry.state = "ready";
  return entry;
}

std::optional<std::string> migrate_endpoint_models(Settings& settings, std::string_view new_id) {
  const auto* external = std::get_if<ExternalSource>(&settings.source);
  if (!external) return std::nullopt;
  Result<std::string> base = normalize_endpoint_url(external->base_url);
  if (!base) return std::nullopt;
  const std::optional<std::string> origin = endpoint_origin(*base);
  std::string name = origin ? origin_host(*origin) : std::string();
  if (name.empty()) name = *base;

  RemoteModel model;
  model.id = std::string(new_id);
  model.name = std::move(name);
  model.kind = RemoteKind::server;
  model.base_url = *base;
  model.model = external->model;
  model.context_window = external->context_window;
  settings.models.push_back(std::move(model));
  // A stored "local" would otherwise still be the answer of effective_default_model, with no
  // source behind it.
  settings.default_model = std::string(new_id);
  // This destroys the ExternalSource that `external` points to, so its fields must have been
  // copied before.
  settings.source = NoSource{};
  return std::string(new_id);
}

std::string new_model_id() { return crypto::random_hex(4); }

}  // namespace zqv::runtime
