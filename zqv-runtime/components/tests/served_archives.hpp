/*
 * Turns bytes into hex SHA-256 digests and serves named bodies from memory, whole or in part, so
 * that an install can run over real HTTP. The router's handler points back at the RangeFiles that
 * made it, which must therefore outlive the server using it.
 */
#pragma once
// Component archives built by tests (gzip-compressed tar) and a file server
// on 127.0.0.1 that answers Range requests, to install them from.

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/http/router.hpp"
#include "zqv-core/testing/archives.hpp"

namespace zqv::runtime::components::testing {

inline std::string sha256_hex(std::string_view bytes) {
  return crypto::hex_encode(crypto::digest_bytes(crypto::sha256(bytes)));
}

using zqv::test::tar_gz;

// Serves named files and answers "bytes=a-b" ranges with 206.
class RangeFiles {
 public:
  // Stored with a leading "/" so that the key equals the request path; adding a name again
  // replaces its body.
  void add(std::string name, std::string body) { files_["/" + name] = std::move(body); }

  http::Router router() {
    http::Router router;
    router.set_fallback([this](http::ServerRequest request) -> boost::asio::awaitable<http::ServerResponse> {
      const auto found = files_.find(request.path);
      if (found == files_.end()) co_return http::ServerResponse::text(404, "missing");
      const std::string& body = found->second;
      unsigned long long first = 0, last = 0;
      const std::string range(request.headers.find("Range").value_or(""));
      // Both ends of the range are needed: "bytes=5-" yields one number and gets the whole body
      // with 200, as does a start past the end. An empty body also leaves here, so size() - 1
      // below can't wrap round.
      if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || first >= body.size())
        co_return http::ServerResponse::text(200, body, "application/octet-stream");
      // For a body of 10 bytes, "bytes=4-99" is cut to 4-9 and returns 6 bytes.
      last = std::min<unsigned long long>(last, body.size() - 1);
      co_return http::ServerResponse::text(206, body.substr(first, last - first + 1), "application/octet-stream");
    });
    return router;
  }

 private:
  std::map<std::string, std::string> files_;
};

}  // namespace zqv::runtime::components::testing
