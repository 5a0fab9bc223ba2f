#pragma once
// nginx serving one folder on a free 127.0.0.1 port, with a configuration of
// its own in a work folder (never the system's service). Its access log
// records the Range header of every request. `server_config` adds directives
// inside the server block (locations, gzip...). For tests and benchmarks.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zqv-core/testing/nginx.hpp"

namespace zqv::test {

class LoopbackNginx {
 public:
  // `rate_limit`: bytes per second per connection, 0 for none.
  LoopbackNginx(std::filesystem::path root, std::filesystem::path work, std::uint64_t rate_limit = 0,
                const std::string& server_config = {})
      : work_(std::move(work)),
        nginx_(work_,
               "    root " + root.string() + ";\n" +
                   (rate_limit ? "    limit_rate " + std::to_string(rate_limit) + ";\n" : "") + server_config,
               // A small send buffer keeps the kernel from absorbing a
               // rate-limited answer in one burst.
               rate_limit ? "sndbuf=65536" : "",
               "  log_format ranges '$status $http_range';\n  access_log " + (work_ / "logs/access.log").string() +
                   " ranges;\n  sendfile on;\n") {}

  bool ready() const { return nginx_.ready(); }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(nginx_.port()) + "/" + name;
  }
  // The Range headers of the requests logged so far ("-" for none).
  std::vector<std::string> ranges() const {
    std::ifstream in(work_ / "logs/access.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

 private:
  std::filesystem::path work_;
  Nginx nginx_;
};

}  // namespace zqv::test
