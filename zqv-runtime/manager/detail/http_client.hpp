#pragma once
// The manager's HTTP client for outside services: the app's User-Agent,
// redirects followed (at most 10; credentials stay with their origin), 15 s
// to connect and at most 60 s between data, proxies from the system.

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/client.hpp"

namespace zqv::runtime {

inline constexpr int kManagerRedirects = 10;  // release downloads answer with a redirect to their file store

Result<http::Client> manager_http_client();

}  // namespace zqv::runtime
