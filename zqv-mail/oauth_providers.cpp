/*
 * Decides which OAuth providers this installation can use and with which client ids. Ids come from
 * the environment first, then from values compiled in. Only when that yields no Google client does
 * oauth_providers_load look at google-client.json in the mail directory, which read_google_client
 * checks and unpacks. A provider without a client id is left out of the set, so find returns null
 * for it. A file that can't be used is logged and skipped, and loading still returns the remaining
 * providers.
 */
#include "zqv-mail/oauth_providers.hpp"

#include <cstdlib>
#include <system_error>

#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/servers.hpp"

#ifndef ZQV_GOOGLE_CLIENT_ID
#define ZQV_GOOGLE_CLIENT_ID ""
#endif
#ifndef ZQV_GOOGLE_CLIENT_SECRET
#define ZQV_GOOGLE_CLIENT_SECRET ""
#endif

namespace zqv::mail {

namespace {

// Upper limit in bytes, tested before the file is read into memory; a file of exactly 65536 bytes
// is still accepted.
constexpr std::uintmax_t kMaxClientFile = 65536;

// Maps an undefined build value to nullopt, so callers test for one kind of absence.
std::optional<std::string_view> built_in(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// The pointer refers into the map, so it is valid only while this set and its entry exist. Copy
// the provider before handing it to another thread.
const OAuthProvider* OAuthProviders::find(Provider provider) const {
  auto it = providers.find(provider);
  return it == providers.end() ? nullptr : &it->second;
}

Server OAuthProviders::server_for(Provider provider) const { return server_preset(provider); }

// The values are positional and must follow the field order of OAuthProvider. access_type=offline
// asks Google for a refresh token, and prompt=consent makes it issue one again for an account that
// had already agreed.
OAuthProvider google_provider(std::string client_id, std::string client_secret) {
  return {"Google",
          "https://accounts.google.com/o/oauth2/v2/auth",
          "https://oauth2.googleapis.com/token",
          std::move(client_id),
          std::move(client_secret),
          {"https://mail.google.com/", "https://www.googleapis.com/auth/calendar", "openid", "email"},
          {{"access_type", "offline"}, {"prompt", "consent"}},
          "127.0.0.1"};
}

// There is no client secret, so token requests leave that field out. The offline_access scope is
// what makes Microsoft return a refresh token.
OAuthProvider microsoft_provider(std::string client_id) {
  return {"Microsoft",
          "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
          "https://login.microsoftonline.com/common/oauth2/v2.0/token",
          std::move(client_id),
          std::nullopt,
          {"https://outlook.office.com/IMAP.AccessAsUser.All", "https://outlook.office.com/SMTP.Send", "offline_access",
           "openid", "email"},
          {{"prompt", "select_account"}},
          "localhost"};
}

std::optional<std::string_view> builtin_google_client_id() { return built_in(ZQV_GOOGLE_CLIENT_ID); }
std::optional<std::string_view> builtin_google_client_secret() { return built_in(ZQV_GOOGLE_CLIENT_SECRET); }

// A variable that is set wins over the compiled-in value, unless it isn't valid UTF-8, in which
// case the compiled-in value is used.
std::optional<std::string> env_or_default(const char* name, std::optional<std::string_view> builtin) {
  std::optional<std::string> taken;
  const char* value = std::getenv(name);
  if (value && text::is_valid_utf8(value)) {
    taken = value;
  } else if (builtin) {
    taken = std::string(*builtin);
  }
  // Runs after the choice is made, so a variable holding only spaces doesn't fall back: it hides
  // the compiled-in value and the result is nullopt. Trimming serves only this test; the value is
  // returned as it was given.
  if (!taken || text::trim(*taken).empty()) return std::nullopt;
  return taken;
}

OAuthProviders default_oauth_providers() {
  OAuthProviders set;
  if (auto id = env_or_default("ZQV_GOOGLE_CLIENT_ID", builtin_google_client_id())) {
    auto secret = env_or_default("ZQV_GOOGLE_CLIENT_SECRET", builtin_google_client_secret());
    set.providers.emplace(Provider::google, google_provider(*id, secret.value_or("")));
  }
  // Microsoft has no compiled-in id, so it is offered only when the variable is set.
  if (auto id = env_or_default("ZQV_MICROSOFT_CLIENT_ID", std::nullopt)) {
    set.providers.emplace(Provider::microsoft, microsoft_provider(*id));
  }
  return set;
}

// Returns the id and secret, or else the reason as a plain string, worded to follow "is not used:
// " in the log line of oauth_providers_load.
std::variant<std::pair<std::string, std::string>, std::string> read_google_client(std::string_view text) {
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto parsed = json::read<json::Value>(text);
  if (!parsed) return std::string("it is not JSON");
  const json::Value& top = *parsed;
  const bool object = top.is_object();
  // Refused only when "web" stands alone; a file that also has "installed" goes on with that
  // section.
  if (object && top.contains("web") && !top.contains("installed")) {
    return std::string("it is for a Web application; make the client a Desktop app in Google's console");
  }
  // Accepts both the nested form, {"installed": {"client_id": ...}}, and a flat object with
  // client_id at the top. A top level that isn't an object falls through to the check below.
  const json::Value& client = object && top.contains("installed") ? top["installed"] : top;
  if (!client.is_object() || !client.contains("client_id") || !client["client_id"].is_string()) {
    return std::string("it has no client_id");
  }
  const std::string id(text::trim(client["client_id"].get<std::string>()));
  // The length test has to come first: for an id shorter than the suffix, the subtraction in
  // compare would wrap around to a huge position.
  if (id.size() < kGoogleClientSuffix.size() ||
      id.compare(id.size() - kGoogleClientSuffix.size(), kGoogleClientSuffix.size(), kGoogleClientSuffix) != 0) {
    return "its client_id does not end in " + std::string(kGoogleClientSuffix);
  }
  std::string secret;
  // The secret is optional: a missing or non-string one doesn't reject the file.
  if (client.contains("client_secret") && client["client_secret"].is_string()) {
    secret = std::string(text::trim(client["client_secret"].get<std::string>()));
  }
  return std::pair{id, secret};
}

OAuthProviders oauth_providers_load(const std::filesystem::path& mail_dir) {
  OAuthProviders set = default_oauth_providers();
  // A Google client from the environment or the build ends the search, so the file isn't even
  // opened.
  if (set.find(Provider::google)) return set;
  const std::filesystem::path path = mail_dir / "google-client.json";
  const std::string shown = text::path_text(path);
  std::error_code ec;
  // symlink_status doesn't follow links, so a link shows up as a link and can be turned down
  // below.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    // A missing file is the normal case and stays silent; other errors, such as denied access, are
    // logged.
    if (ec && ec != std::errc::no_such_file_or_directory) log::write("[zqv-mail] ", "{}: {}", shown, ec.message());
    return set;
  }
  std::string reason;
  // The checks run from cheap to costly: kind, size, reading, encoding, then content. The first
  // that fails sets the reason, and only the last branch can add the provider.
  if (std::filesystem::is_directory(status) || std::filesystem::is_symlink(status)) {
    reason = "it is not a file";
  } else if (std::filesystem::file_size(path, ec) > kMaxClientFile) {
    reason = "it is too big to be a client file";
  } else if (auto bytes = fs::read_file(path); !bytes) {
    reason = bytes.error().message();
  } else if (!text::is_valid_utf8(*bytes)) {
    reason = "stream did not contain valid UTF-8";
  } else {
    auto client = read_google_client(*bytes);
    if (auto* why = std::get_if<std::string>(&client)) {
      reason = *why;
    } else {
      auto& [id, secret] = std::get<std::pair<std::string, std::string>>(client);
      set.providers.emplace(Provider::google, google_provider(id, secret));
      return set;
    }
  }
  // Reached by each refusal above; the set goes back without Google but keeps Microsoft if it was
  // configured.
  log::write("[zqv-mail] ", "{} is not used: {}", shown, reason);
  return set;
}

}  // namespace zqv::mail
