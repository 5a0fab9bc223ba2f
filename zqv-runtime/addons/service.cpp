#include "zqv-runtime/addons/service.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-skills/envelope.hpp"

#ifndef ZQV_ADDONS_URL
#define ZQV_ADDONS_URL ""
#endif
#ifndef ZQV_ADDONS_KEY
#define ZQV_ADDONS_KEY ""
#endif

namespace zqv::runtime::addons {
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Error catalog_problem(std::string detail) { return Problem("addonsBadCatalog").with_detail(detail).into_error(); }

}  // namespace

std::optional<ServiceEndpoint> service_endpoint_from(std::string_view base, std::string_view key_list) {
  std::string_view trimmed = text::trim(base);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::vector<std::string> keys = skills::split_comma_list(key_list);
  if (trimmed.empty() || keys.empty()) return std::nullopt;
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) return std::nullopt;
  return ServiceEndpoint{std::string(trimmed), std::move(keys)};
}

std::optional<ServiceEndpoint> builtin_service_endpoint() {
  return service_endpoint_from(ZQV_ADDONS_URL, ZQV_ADDONS_KEY);
}

std::optional<ServiceEndpoint> endpoint_with_test_override(std::optional<ServiceEndpoint> builtin,
                                                           const std::optional<std::string>& test_url,
                                                           const std::optional<std::string>& test_key) {
  if (!test_url && !test_key) return builtin;
  if (!test_url || !test_key) {
    log::write("[addons] ",
               "ignoring the test add-on service: ZQV_TEST_ADDONS_URL and ZQV_TEST_ADDONS_KEY go together");
    return builtin;
  }
  if (!url::is_loopback_test_origin(*test_url)) {
    log::write("[addons] ", "ignoring ZQV_TEST_ADDONS_URL: not a loopback address");
    return builtin;
  }
  std::optional<ServiceEndpoint> test = service_endpoint_from(*test_url, *test_key);
  if (!test) return builtin;
  log::write("[addons] ", "using the test add-on service at {}", test->base);
  return test;
}

std::optional<ServiceEndpoint> addon_service_endpoint() {
  return endpoint_with_test_override(builtin_service_endpoint(), env_text("ZQV_TEST_ADDONS_URL"),
                                     env_text("ZQV_TEST_ADDONS_KEY"));
}

const std::optional<ServiceEndpoint>& process_service_endpoint() {
  static const std::optional<ServiceEndpoint> endpoint = addon_service_endpoint();
  return endpoint;
}

std::string catalog_url(std::string_view base) { return std::string(base) + "/v1/catalog.json"; }

std::string pack_url(std::string_view base, std::string_view id, std::string_view version) {
  return std::string(base) + "/v1/packs/" + std::string(id) + "/" + std::string(version);
}

std::string tool_url(std::string_view base, std::string_view id, std::string_view version) {
  return std::string(base) + "/v1/tools/" + std::string(id) + "/" + std::string(version);
}

std::filesystem::path catalog_file_path(const std::filesystem::path& addons_dir) { return addons_dir / "catalog.json"; }

Result<Catalog> read_signed_catalog(std::string_view bytes, const ServiceEndpoint& endpoint) {
  auto opened = skills::verify_signed_envelope(bytes, endpoint.keys);
  if (auto* error = std::get_if<skills::EnvelopeError>(&opened)) {
    if (auto* unreadable = std::get_if<skills::Unreadable>(error)) return fail(catalog_problem(unreadable->text));
    return fail(Problem("addonsBadSignature").into_error());
  }
  Result<Loose> loose = read_loose_catalog(std::get<skills::Opened>(opened).payload);
  if (!loose) return fail(catalog_problem("catalog: " + loose.error().message()));
  if (loose->schema > 1) return fail(Problem("addonsNeedsNewerApp").into_error());
  LooseEntries entries = convert_loose_entries(*loose);
  return Catalog{loose->schema, loose->version, std::move(entries.categories), std::move(entries.items)};
}

std::optional<SavedCatalog> load_cached_catalog(const std::filesystem::path& addons_dir,
                                                const std::optional<ServiceEndpoint>& endpoint) {
  const std::filesystem::path file = catalog_file_path(addons_dir);
  Result<std::string> bytes = fs::read_file(file);
  if (!bytes || !endpoint) return std::nullopt;
  Result<Catalog> catalog = read_signed_catalog(*bytes, *endpoint);
  if (!catalog) return std::nullopt;
  SavedCatalog saved{std::move(*catalog), std::nullopt};
  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(file, ec);
  if (!ec) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified).time_since_epoch());
    if (seconds.count() >= 0) saved.saved_at = static_cast<std::uint64_t>(seconds.count());
  }
  return saved;
}

Catalog merge_with_builtin_catalog(const Catalog* fetched) {
  if (fetched == nullptr) return merge_addon_catalogs(builtin_addon_catalog(), nullptr);
  LooseEntries entries{fetched->categories, fetched->items};
  return merge_addon_catalogs(builtin_addon_catalog(), &entries);
}

Catalog current_catalog(const std::filesystem::path& addons_dir, const std::optional<ServiceEndpoint>& endpoint) {
  const std::optional<SavedCatalog> saved = load_cached_catalog(addons_dir, endpoint);
  return merge_with_builtin_catalog(saved ? &saved->catalog : nullptr);
}

}  // namespace zqv::runtime::addons
