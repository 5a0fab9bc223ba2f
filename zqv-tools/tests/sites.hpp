#pragma once
// Test sites for tools that make requests: nginx on 127.0.0.1 with "/hello",
// a redirect and an upload folder, over TLS with a test authority made by
// openssl for a name that resolves to this machine.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "zqv-core/testing/minisign.hpp"
#include "zqv-core/testing/nginx.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::tools::test {

inline constexpr const char* kTestHost = "tool.localhost";

inline bool have_nginx() { return std::string(ZQV_NGINX).find("NOTFOUND") == std::string::npos; }

// "/hello", a redirect to it, and a folder that takes uploads; over TLS when
// `tls` holds the certificate and key lines.
struct Site {
  explicit Site(const std::string& tls = "") {
    std::filesystem::create_directories(dir / "www" / "upload");
    zqv::test::put(dir / "www" / "hello", "hello world");
    nginx = std::make_unique<zqv::test::Nginx>(dir / "nginx",
                                               fmt::format(R"(
    root {};
    {}
    location = /moved {{ return 302 /hello; }}
    location /upload/ {{ dav_methods PUT; client_max_body_size 64m; }})",
                                                           (dir / "www").string(), tls),
                                               tls.empty() ? "" : "ssl");
  }
  zqv::test::TempDir dir;
  std::unique_ptr<zqv::test::Nginx> nginx;
};

#define ZQV_NEEDS_NGINX() \
  if (!::zqv::tools::test::have_nginx()) GTEST_SKIP() << "nginx isn't installed"

// A test authority and a certificate from it for kTestHost.
struct TestAuthority {
  TestAuthority() {
    const std::string openssl = ZQV_OPENSSL;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    zqv::test::put(dir / "ext", fmt::format("subjectAltName=DNS:{}\n", kTestHost));
    ok = zqv::test::run_quietly(openssl + " req -x509" + ec + "-days 2 -subj /CN=Test-CA -keyout " + path("ca.key") +
                                " -out " + path("ca.pem")) == 0 &&
         zqv::test::run_quietly(openssl + " req" + ec + "-subj /CN=" + kTestHost + " -keyout " + path("server.key") +
                                " -out " + path("server.csr")) == 0 &&
         zqv::test::run_quietly(openssl + " x509 -req -days 2 -in " + path("server.csr") + " -CA " + path("ca.pem") +
                                " -CAkey " + path("ca.key") + " -CAcreateserial -extfile " + path("ext") + " -out " +
                                path("server.pem")) == 0;
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  std::string roots() const { return zqv::test::get(dir / "ca.pem"); }
  std::string nginx_lines() const {
    return fmt::format("ssl_certificate {}; ssl_certificate_key {};", path("server.pem"), path("server.key"));
  }

  zqv::test::TempDir dir;
  bool ok = false;
};

}  // namespace zqv::tools::test
