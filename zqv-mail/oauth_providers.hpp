#pragma once
// The OAuth providers an account can sign in with: endpoints, the client
// the app is registered as, scopes, extra authorization parameters and the
// loopback redirect host. Built once at start and only read afterwards.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-mail/accounts.hpp"

namespace zqv::mail {

struct OAuthProvider {
  std::string name;
  std::string authorize_url;
  std::string token_url;
  std::string client_id;
  std::optional<std::string> client_secret;  // Google's, possibly empty; Microsoft has none
  std::vector<std::string> scopes;
  std::vector<std::pair<std::string, std::string>> extra_params;
  std::string redirect_host;
};

struct OAuthProviders {
  std::map<Provider, OAuthProvider> providers;
  const OAuthProvider* find(Provider provider) const;
  Server server_for(Provider provider) const;
};

// Google's suffix of every installed-app client id.
inline constexpr std::string_view kGoogleClientSuffix = ".apps.googleusercontent.com";

OAuthProvider google_provider(std::string client_id, std::string client_secret);
OAuthProvider microsoft_provider(std::string client_id);

// The variable's value when set and valid UTF-8, else the built-in text;
// nothing when that is missing, empty or only white space.
std::optional<std::string> env_or_default(const char* name, std::optional<std::string_view> builtin);

// The Google client built into this build (CMake cache settings
// ZQV_GOOGLE_CLIENT_ID / ZQV_GOOGLE_CLIENT_SECRET, empty by default).
std::optional<std::string_view> builtin_google_client_id();
std::optional<std::string_view> builtin_google_client_secret();

OAuthProviders default_oauth_providers();
// The defaults, and when they hold no Google client, "google-client.json" in
// the mail folder. Never fails: a file that can't be used is logged and skipped.
OAuthProviders oauth_providers_load(const std::filesystem::path& mail_dir);

// The (client id, client secret) of Google's client file, or why it can't be used.
std::variant<std::pair<std::string, std::string>, std::string> read_google_client(std::string_view text);

}  // namespace zqv::mail
