#pragma once
// The maker's add-on service: where it is, the keys that sign what it sends,
// the addresses of its catalog and archives, and the signed catalog it sends
// (kept byte for byte as "catalog.json" in the add-ons folder).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-runtime/addons/catalog.hpp"

namespace zqv::runtime::addons {

struct ServiceEndpoint {
  std::string base;               // absolute address, no trailing "/"
  std::vector<std::string> keys;  // trusted Minisign public keys; never empty
  friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

// None when the base, trimmed and without trailing "/", is empty or has
// neither "https://" nor "http://" in front, or when the key list is empty.
std::optional<ServiceEndpoint> service_endpoint_from(std::string_view base, std::string_view key_list);

// The endpoint of this build's settings. Tests point it at a loopback
// service with ZQV_TEST_ADDONS_URL and ZQV_TEST_ADDONS_KEY, taken only
// together and only for an "http://127.0.0.1:<port>" address (logged).
std::optional<ServiceEndpoint> addon_service_endpoint();
// addon_service_endpoint(), made once for the process.
const std::optional<ServiceEndpoint>& process_service_endpoint();
// The endpoint of this build's settings alone, never the test one: the keys
// the "--skills" and "--tools" roles trust.
std::optional<ServiceEndpoint> builtin_service_endpoint();
// The choice above on given values (the test variables as read).
std::optional<ServiceEndpoint> endpoint_with_test_override(std::optional<ServiceEndpoint> builtin,
                                                           const std::optional<std::string>& test_url,
                                                           const std::optional<std::string>& test_key);

std::string catalog_url(std::string_view base);
std::string pack_url(std::string_view base, std::string_view id, std::string_view version);
std::string tool_url(std::string_view base, std::string_view id, std::string_view version);
std::filesystem::path catalog_file_path(const std::filesystem::path& addons_dir);

// Checks the signature of a catalog envelope and reads the catalog in it,
// entries that don't read left out. Problems: "addonsBadSignature",
// "addonsBadCatalog" (detail "envelope: ...", "payload: ..." or
// "catalog: ..."), "addonsNeedsNewerApp".
Result<Catalog> read_signed_catalog(std::string_view bytes, const ServiceEndpoint& endpoint);

struct SavedCatalog {
  Catalog catalog;
  std::optional<std::uint64_t> saved_at;  // the file's modification time, Unix seconds
};
// "catalog.json" read and checked against the endpoint's current keys; none
// when it is missing, unreadable, not signed by a current key, or there is
// no endpoint.
std::optional<SavedCatalog> load_cached_catalog(const std::filesystem::path& addons_dir,
                                                const std::optional<ServiceEndpoint>& endpoint);

// The built-in catalog with the acceptable new entries of a fetched one.
Catalog merge_with_builtin_catalog(const Catalog* fetched);

// The catalog the person sees: the built-in one with the new entries of the
// saved copy, when one is there and signed by a current key.
Catalog current_catalog(const std::filesystem::path& addons_dir, const std::optional<ServiceEndpoint>& endpoint);

}  // namespace zqv::runtime::addons
