/*
 * Fetches packs and the catalog over HTTP, gathering each body piece by piece under a size limit
 * checked before the piece is added. A pack is handed back in memory once its size and digest
 * match the catalog's entry. The catalog must pass its signed reading and the version comparison
 * before it reaches the disk, so a failure at any earlier step leaves the stored one as it was.
 */
#include "zqv-runtime/addon_fetch/addon_fetch.hpp"

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/http/errors.hpp"
#include "zqv-core/http/status_text.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-skills/envelope.hpp"

namespace zqv::runtime::addons {
namespace {

Failure unreachable(std::string detail) { return fail(Problem("addonsUnreachable").with_detail(detail).into_error()); }
Failure damaged(std::string_view detail) { return fail(Problem("packDamaged").with_detail(detail).into_error()); }

}  // namespace

Result<http::Client> addon_http_client() {
  http::ClientOptions options;
  options.user_agent = app_user_agent();
  // A 302 therefore comes back as a plain response, and the status checks below report it as
  // addonsUnreachable.
  options.redirects = http::RedirectPolicy::none();
  options.timeouts.connect = std::chrono::seconds(15);
  options.timeouts.idle = std::chrono::seconds(60);
  return http::Client::create(std::move(options));
}

// The url and package are held by value across suspensions; client is a reference and must outlive
// the task.
async::Task<Result<std::string>> download_pack(http::Client& client, std::string url, Package package,
                                               std::chrono::milliseconds limit) {
  http::Request request;
  request.url = std::move(url);
  request.timeouts.overall = limit;
  // Whole seconds, rounded down: a limit of 1500 ms reads as 1.
  const std::string time_out = "nothing whole after " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                               " seconds";
  const auto transport = [&](const Error& error) {
    return http::error_kind(error) == http::ErrorKind::timeout ? unreachable(time_out) : unreachable(error.full_text());
  };
  Result<http::ResponseStream> stream = co_await client.open(std::move(request));
  if (!stream) co_return transport(stream.error());
  if (stream->status() < 200 || stream->status() > 299)
    co_return unreachable("HTTP " + http::numbered_status_text(stream->status()));
  std::string body;
  for (;;) {
    Result<std::optional<std::string>> piece = co_await stream->next();
    if (!piece) co_return transport(piece.error());
    if (!*piece) break;
    // Caps memory at the named size: with size 10 and 8 bytes held, a piece of 3 is refused
    // unadded.
    if (body.size() + (*piece)->size() > package.size) co_return damaged("more arrived than the catalog names");
    body += **piece;
  }
  // Catches a body that ended early as well as altered bytes. The catalog's digest is lowercased
  // so that its letter case doesn't matter.
  if (body.size() != package.size || skills::sha256_hex(body) != text::ascii_lower(package.sha256))
    co_return damaged("not the file the catalog names");
  co_return body;
}

async::Task<Result<void>> connect_addons(http::Client& client, std::optional<ServiceEndpoint> endpoint,
                                         std::filesystem::path addons_dir) {
  if (!endpoint) co_return fail(Problem("addonsNoBackend").into_error());
  http::Request request;
  request.url = catalog_url(endpoint->base);
  Result<http::ResponseStream> stream = co_await client.open(std::move(request));
  if (!stream) co_return unreachable(stream.error().full_text());
  if (stream->status() < 200 || stream->status() > 299)
    co_return unreachable("HTTP " + std::to_string(stream->status()));
  std::string body;
  for (;;) {
    Result<std::optional<std::string>> piece = co_await stream->next();
    if (!piece) co_return unreachable(piece.error().full_text());
    if (!*piece) break;
    // A body of exactly 4194304 bytes still passes.
    if (body.size() + (*piece)->size() > kMaxCatalogBody)
      co_return fail(Problem("addonsBadCatalog").with_detail("too large").into_error());
    body += **piece;
  }
  ZQV_CO_TRY(Catalog fetched, read_signed_catalog(body, *endpoint));
  // Runs after the signed reading, so the version compared is a checked one. With 7 stored, 6 is
  // refused and another 7 is written again; with no readable stored catalog, any version is taken.
  if (auto saved = load_cached_catalog(addons_dir, endpoint); saved && saved->catalog.version > fetched.version)
    co_return fail(Problem("addonsRollback").into_error());
  fs::WriteOptions options;
  options.create_folders = true;
  // Stores the bytes as received, not a rewriting of the parsed catalog.
  co_return fs::write_atomic(catalog_file_path(addons_dir), body, options);
}

}  // namespace zqv::runtime::addons
