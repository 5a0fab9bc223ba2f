#pragma once
// Requests to the add-on service: the signed catalog refreshed into
// "catalog.json", and pack and tool archives fetched whole into memory and
// accepted only when they are exactly the file the catalog names. The
// service's client follows no redirects.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-runtime/addons/parts.hpp"
#include "zqv-runtime/addons/service.hpp"

namespace zqv::runtime::addons {

inline constexpr std::size_t kMaxCatalogBody = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds kArchiveTimeLimit{120};

Result<http::Client> addon_http_client();

// One GET of `url`. Problems: "addonsUnreachable" (the client's error text,
// "HTTP 404 Not Found", or "nothing whole after 120 seconds"), "packDamaged"
// ("more arrived than the catalog names", "not the file the catalog names").
async::Task<Result<std::string>> download_pack(http::Client& client, std::string url, Package package,
                                               std::chrono::milliseconds limit = kArchiveTimeLimit);

// Fetches the catalog, checks it and stores it unless the stored one is of a
// later version. Problems: "addonsNoBackend", "addonsUnreachable",
// "addonsBadCatalog" ("too large", or the reading's), "addonsBadSignature",
// "addonsNeedsNewerApp", "addonsRollback".
async::Task<Result<void>> connect_addons(http::Client& client, std::optional<ServiceEndpoint> endpoint,
                                         std::filesystem::path addons_dir);

}  // namespace zqv::runtime::addons
