/*
 * Finds, fetches, verifies and installs updates on Linux. A check turns the first feed that
 * answers into a FeedUpdate; the download and package steps take that record and hold the artifact
 * against its signature and the configured public key. Installing accepts only a CheckedPackage,
 * which carries the verified bytes together with the planned steps, and restarting replaces the
 * running process. The methods are const and share just the section, running version and program
 * details given at construction.
 */
#include "apps/desktop/update/io/linux_updater.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "apps/desktop/update/app_layout.hpp"
#include "apps/desktop/update/io/detail/install.hpp"
#include "apps/desktop/update/problems.hpp"
#include "apps/desktop/update/version.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/minisign.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/program.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-records/state/download.hpp"

// GCC 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::update {
namespace {

Error bad_signature() { return signature_refused_problem().into_error(); }

// A failed fetch of the artifact as the downloader words one.
Error connection_error(std::string text) {
  return runtime::download_failure_problem(runtime::NetworkFailure{std::move(text)}).into_error();
}

// The feed's text, or the problem that kept it.
async::Task<Result<std::string>> fetch_feed(http::Client& client, const std::string& url) {
  http::Request request;
  request.url = url;
  request.headers.set("Accept", "application/json");
  Result<http::Response> reply = co_await client.fetch(std::move(request));
  if (!reply) co_return fail(feed_unreachable_problem(url, reply.error()).into_error());
  // Anything but 200 is a failure, even another success status, because only a 200 body is taken
  // as the feed's text.
  if (reply->status != 200) co_return fail(feed_answered_problem(url, reply->status).into_error());
  co_return std::move(reply->body);
}

// Hashes a file's bytes for the digest and the signature in one pass.
struct FileDigests {
  // The sha256 is hex text, while blake2b stays as the hasher returns it, the form in which
  // verify_prehash takes it.
  std::uint64_t size = 0;
  std::string sha256;
  std::string blake2b;
};
// Minisign's prehashed signatures cover the BLAKE2b-512 hash of the file, not its bytes, so this
// hash is all a later signature check needs. Reading through a 1 MiB buffer keeps memory use flat
// for large artifacts.
Result<FileDigests> digest_file(const std::filesystem::path& path) {
  ZQV_TRY(fs::File file, fs::open_file(path, fs::Open::read));
  crypto::Sha256 sha;
  crypto::minisign::Blake2b512 blake;
  FileDigests out;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    ZQV_TRY(const std::size_t got, file.read_some(buffer.data(), buffer.size()));
    if (got == 0) break;
    // A read may return less than the buffer holds, so only the first `got` bytes count; the rest
    // is left over from an earlier read.
    const std::string_view piece(buffer.data(), got);
    sha.update(piece);
    blake.update(piece);
    out.size += got;
  }
  out.sha256 = crypto::hex_encode(crypto::digest_bytes(sha.finish()));
  std::optional<std::string> prehash = blake.finish();
  if (!prehash) return fail("the update file couldn't be hashed");
  out.blake2b = std::move(*prehash);
  return out;
}

}  // namespace

RunningProgram current_program(std::vector<std::string> modules) {
  RunningProgram program;
  // An unknown program file becomes an empty path, which check_package later turns into an error.
  program.program = fs::this_program().value_or(std::filesystem::path());
  if (!program.program.empty()) program.executable = fs::launch_path_for(program.program);
  program.modules = std::move(modules);
  // The kernel ends each argument with a NUL. For "app\0--x\0" the loop cuts at 3 and 7 and yields
  // "app" and "--x". Two NULs in a row give an empty argument, which is kept so that the later
  // ones don't shift.
  if (Result<std::string> cmdline = fs::read_file("/proc/self/cmdline")) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < cmdline->size(); ++i) {
      if ((*cmdline)[i] != '\0') continue;
      program.args.push_back(cmdline->substr(start, i - start));
      start = i + 1;
    }
  }
  // A program expects at least its own name in argv[0], so an unreadable or empty command line is
  // replaced by the executable's path.
  if (program.args.empty()) program.args.push_back(program.executable.string());
  return program;
}

LinuxUpdater::LinuxUpdater(std::optional<UpdaterSection> section, std::string running_version, RunningProgram program)
    : section_(std::move(section)), running_version_(std::move(running_version)), program_(std::move(program)) {}

bool LinuxUpdater::configured() const { return updater_configured(section_); }

std::optional<std::string> LinuxUpdater::feed_url() const { return updater_feed_urls(section_, running_version_); }

// Three outcomes aren't errors: an update, a default FeedCheck when the feed's version isn't
// newer, and no_platform when the feed lists platforms but not this one. Failures come back as a
// FeedCheck of kind error, not as a failed Result.
async::Task<FeedCheck> LinuxUpdater::check(http::Client& client) const {
  const auto failed = [](Problem why) { return FeedCheck{FeedCheck::Kind::error, std::nullopt, std::move(why)}; };
  // Must stay ahead of the loop, which dereferences section_.
  if (!configured()) co_return failed(not_configured_problem());
  // This is what gets reported if the endpoint list is empty.
  Problem last_error = step_problem(UpdateStep::check, Error("no update address answered"));
  std::optional<std::string> text;
  // Endpoints are tried in order and the first body ends the search, even if it then fails to
  // parse. When none answers, the last failure is reported: an insecure first address followed by
  // a 404 from the second gives the 404.
  for (const std::string& endpoint : section_->endpoints) {
    const std::string url = fill_feed_template(endpoint, running_version_);
    if (!url_is_secure(url)) {
      last_error = feed_insecure_problem(url);
      continue;
    }
    Result<std::string> body = co_await fetch_feed(client, url);
    if (body) {
      text = std::move(*body);
      break;
    }
    last_error = step_problem(UpdateStep::check, body.error());
  }
  if (!text) co_return failed(std::move(last_error));
  Result<FeedDocument> feed = parse_feed(*text);
  if (!feed) co_return failed(feed_unreadable_problem(feed.error().message()));
  // The version is checked before it is compared or handed on, since it comes from the network and
  // callers use it as a folder name.
  if (!feed->version || !is_safe_version_text(*feed->version))
    co_return failed(feed_unreadable_problem("the update feed names no valid version"));
  // Comes before the platform lookup, so an old or equal version without a usable entry counts as
  // no update rather than an error.
  if (!version_newer(*feed->version, running_version_)) co_return FeedCheck{};
  std::optional<FeedEntry> entry = feed_entry_for_platform(*feed);
  if (!entry) {
    if (feed->has_platforms) co_return FeedCheck{FeedCheck::Kind::no_platform, std::nullopt, {}};
    co_return failed(feed_unreadable_problem("the update feed names no download"));
  }
  FeedUpdate update;
  update.version = *feed->version;
  update.notes = feed->notes;
  update.pub_date = feed->pub_date;
  update.download_url = *entry->url;
  update.signature = *entry->signature;
  // The feed is moved last because the lines above still copy its version, notes and date.
  update.feed = std::move(*feed);
  co_return FeedCheck{FeedCheck::Kind::update, std::move(update), {}};
}

// An empty optional means the download was cancelled, an error that it failed or was refused, and
// a string holds bytes whose signature has been verified. The whole artifact is held in memory.
async::Task<Result<std::optional<std::string>>> LinuxUpdater::download(http::Client& client, const FeedUpdate& update,
                                                                       ChunkHook on_chunk,
                                                                       async::CancelToken cancel) const {
  // The coroutine reaches its captures through this closure, so the closure has to be a named
  // local that outlives the co_await below.
  auto fetch = [&]() -> async::Task<Result<std::string>> {
    http::Request request;
    request.url = update.download_url;
    Result<http::ResponseStream> stream = co_await client.open(std::move(request));
    if (!stream) co_return fail(connection_error(stream.error().full_text()));
    if (stream->status() != 200)
      co_return fail(connection_error("the update download answered with status " + std::to_string(stream->status())));
    // Zero stands for an unknown length, also when the header isn't a number. The hook gets each
    // piece's own size with this total, so the listener must add up the pieces itself.
    std::uint64_t total = 0;
    if (auto length = stream->headers().find("content-length"))
      total = std::strtoull(std::string(*length).c_str(), nullptr, 10);
    std::string body;
    // The length is just the server's claim, so it serves as a hint: at 4 GiB or more nothing is
    // reserved and the body grows as pieces arrive.
    if (total > 0 && total < (1ull << 32)) body.reserve(total);
    for (;;) {
      Result<std::optional<std::string>> piece = co_await stream->next();
      if (!piece) co_return fail(connection_error(piece.error().full_text()));
      if (!*piece) break;
      body += **piece;
      if (on_chunk) on_chunk((*piece)->size(), total);
    }
    co_return body;
  };
  // Two layers come back: the outer optional is empty on cancelling, and the inner Result tells a
  // finished fetch from a failed one.
  std::optional<Result<std::string>> got = co_await async::until_cancelled(cancel, fetch());
  if (!got) co_return std::optional<std::string>();
  if (!*got) co_return fail(got->error());
  const std::optional<std::string> prehash = crypto::minisign::blake2b512(**got);
  if (!prehash || !signature_verifies(update, *prehash)) co_return fail(bad_signature());
  co_return std::optional<std::string>(std::move(**got));
}

// Takes the BLAKE2b-512 hash, not the artifact. A missing configuration, an unreadable key and an
// unreadable signature all give false, just like a signature that doesn't match.
bool LinuxUpdater::signature_verifies(const FeedUpdate& update, std::string_view prehash) const {
  if (!configured()) return false;
  const std::optional<crypto::minisign::PublicKey> key = crypto::minisign::parse_public_key_file(section_->pubkey);
  const std::optional<crypto::minisign::Signature> sig = crypto::minisign::parse_signature_any(update.signature);
  return key && sig && crypto::minisign::verifies_prehashed(*sig, *key, prehash);
}

Result<void> LinuxUpdater::verify_prehash(const FeedUpdate& update, std::string_view prehash) const {
  if (!signature_verifies(update, prehash)) return fail(bad_signature());
  return ok();
}

// A file that can't be read keeps its own error and isn't reported as a refused signature.
Result<void> LinuxUpdater::verify_file_signature(const FeedUpdate& update, const std::filesystem::path& file) const {
  ZQV_TRY(FileDigests digests, digest_file(file));
  return verify_prehash(update, digests.blake2b);
}

// The artifact is taken by value and moved into the result, so the bytes installed are the very
// ones checked here, whatever happens to the file they came from. The cheap size test runs before
// the hashing.
Result<CheckedPackage> LinuxUpdater::check_package(const FeedUpdate& update, std::string artifact, std::uint64_t size,
                                                   std::string_view sha256) const {
  if (program_.program.empty()) return fail("the running program's file can't be found");
  if (artifact.size() != size) return fail(package_damaged_problem("the update file has the wrong size").into_error());
  // The given digest may be in capitals, as a feed's text is kept unchanged, so it is lowered to
  // match hex_encode's output.
  if (crypto::hex_encode(crypto::digest_bytes(crypto::sha256(artifact))) != ascii_lower(sha256))
    return fail(package_damaged_problem("the update file's checksum doesn't match").into_error());
  const std::optional<std::string> prehash = crypto::minisign::blake2b512(artifact);
  // Size and digest come from the caller; this check is what ties the bytes to the configured key.
  if (!prehash || !signature_verifies(update, *prehash)) return fail(bad_signature());

  AppFiles files{program_.program.filename().string(), program_.modules};
  const InstalledApp app = installed_app_for(program_.program, files);
  // Tested while nothing has been changed yet, so a folder the user can't write to is refused
  // before any install step runs.
  if (::access(app.folder.c_str(), W_OK) != 0) return fail(folder_not_writable_problem(app.folder).into_error());
  ZQV_TRY(std::vector<InstallStep> steps, plan_install(app, running_version_, update.version));
  return CheckedPackage(std::move(artifact), std::move(steps), std::move(files));
}

// Doesn't verify again: it relies on check_package having produced the package.
Result<void> LinuxUpdater::install(const CheckedPackage& package) const {
  return run_install(package.steps_, package.files_, package.bytes_);
}

// On success this never returns, since execv replaces the process image, so anything that must be
// saved has to be saved beforehand.
Result<void> LinuxUpdater::restart() const {
  std::vector<char*> argv;
  // The pointers lead into program_.args, which outlives the call. The const_cast is there because
  // execv's signature wants char*, though it doesn't change the strings.
  for (const std::string& arg : program_.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program_.executable.c_str(), argv.data());
  // Reached only when execv failed; the old process then carries on and reports the reason.
  return fail(std::string("the app couldn't restart: ") + std::strerror(errno));
}

}  // namespace zqv::update
