/*
 * Makes the manager's HTTP client with a cap on redirects and separate limits for connecting and
 * for idle time, setting no total time limit here.
 */
#include "zqv-runtime/manager/detail/http_client.hpp"

#include <chrono>

#include "zqv-core/version/app_version.hpp"

namespace zqv::runtime {

Result<http::Client> manager_http_client() {
  http::ClientOptions options;
  options.user_agent = app_user_agent();
  options.redirects = http::RedirectPolicy::up_to(kManagerRedirects);
  options.timeouts.connect = std::chrono::seconds(15);
  options.timeouts.idle = std::chrono::seconds(60);
  return http::Client::create(std::move(options));
}

}  // namespace zqv::runtime
