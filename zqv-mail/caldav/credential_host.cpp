#include "zqv-mail/caldav/detail/credential_host.hpp"

#include <libpsl.h>

#include <string>

#include "zqv-mail/servers.hpp"

namespace zqv::mail {
namespace {

const psl_ctx_t* suffix_list() {
  // The system's current list when there is one, the library's own otherwise.
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

}  // namespace

std::string registrable_domain(std::string_view host) {
  const psl_ctx_t* list = suffix_list();
  if (!list || host.empty()) return {};
  const std::string name(host);
  const char* found = psl_registrable_domain(list, name.c_str());
  return found ? std::string(found) : std::string();
}

bool credentials_may_go_to(const url::Url& home, std::string_view target) {
  auto to = url::parse(target);
  if (!to) return false;
  // A test run's own plain calendar server has the sign-in on its own origin only.
  if (home.scheme == "http")
    return is_test_calendar_origin(target) && to->scheme == "http" && to->host == home.host && to->port == home.port;
  if (to->scheme != "https" || home.scheme != "https") return false;
  if (!to->username.empty() || !to->password.empty()) return false;
  if (std::holds_alternative<url::NoHost>(to->host)) return false;
  if (to->host == home.host) return true;
  const auto* to_name = std::get_if<url::Domain>(&to->host);
  const auto* home_name = std::get_if<url::Domain>(&home.host);
  if (!to_name || !home_name) return false;  // addresses must match exactly
  const std::string domain = registrable_domain(home_name->name);
  return !domain.empty() && domain == registrable_domain(to_name->name);
}

}  // namespace zqv::mail
