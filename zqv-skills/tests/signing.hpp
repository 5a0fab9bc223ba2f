#pragma once
// Keys and signatures made by the real minisign program, so the envelope
// check is tested against the published format rather than against itself.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::skills::test {

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class Minisign {
 public:
  explicit Minisign(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    ok_ = run(std::string(ZQV_MINISIGN) + " -G -W -f -p " + (dir_ / "key.pub").string() + " -s " +
              (dir_ / "key.sec").string()) == 0;
  }
  bool ok() const { return ok_; }

  // The key text alone (the second line of the public key file).
  std::string public_key() const {
    std::ifstream in(dir_ / "key.pub");
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    return line;
  }

  // A signature file's text for `payload`; `legacy` signs the raw payload ("Ed").
  std::string sign(const std::string& payload, bool legacy = false) const {
    const auto message = dir_ / "message";
    zqv::test::put(message, payload);
    std::filesystem::remove(dir_ / "message.minisig");
    run(std::string(ZQV_MINISIGN) + " -S" + (legacy ? " -l" : "") + " -s " + (dir_ / "key.sec").string() + " -m " +
        message.string() + " -t 'test signature'");
    return zqv::test::get(dir_ / "message.minisig");
  }

  // minisign's own verdict on a signature of `payload`.
  bool oracle_verifies(const std::string& payload, const std::string& signature) const {
    zqv::test::put(dir_ / "check", payload);
    zqv::test::put(dir_ / "check.minisig", signature);
    return run(std::string(ZQV_MINISIGN) + " -V -p " + (dir_ / "key.pub").string() + " -m " +
               (dir_ / "check").string()) == 0;
  }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

inline std::string envelope(const std::string& payload, const std::vector<std::string>& signatures) {
  json::Value sigs = json::Value::array();
  for (const std::string& s : signatures) sigs.push_back(s);
  return json::to_compact(json::Value{{"payload", crypto::base64_encode(payload)}, {"signatures", sigs}});
}

}  // namespace zqv::skills::test
