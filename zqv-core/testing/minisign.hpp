#pragma once
// Keys and signatures made by the real minisign program, so signature checks
// are tested against the published format rather than against themselves.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zqv-core/testing/temp_dir.hpp"

#ifndef ZQV_MINISIGN
#define ZQV_MINISIGN "minisign"
#endif

namespace zqv::test {

inline int run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class Minisign {
 public:
  explicit Minisign(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    ok_ = run_quietly(std::string(ZQV_MINISIGN) + " -G -W -f -p " + (dir_ / "key.pub").string() + " -s " +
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
  // The whole public key file.
  std::string public_key_file() const { return get(dir_ / "key.pub"); }
  std::filesystem::path public_key_path() const { return dir_ / "key.pub"; }

  // A signature file's text for `payload`; `legacy` signs the raw payload ("Ed").
  std::string sign(const std::string& payload, bool legacy = false) const {
    const auto message = dir_ / "message";
    put(message, payload);
    return sign_file(message, legacy);
  }

  // The signature file's text for a file already on disk.
  std::string sign_file(const std::filesystem::path& file, bool legacy = false) const {
    std::filesystem::path sig = file;
    sig += ".minisig";
    std::filesystem::remove(sig);
    run_quietly(std::string(ZQV_MINISIGN) + " -S" + (legacy ? " -l" : "") + " -s " + (dir_ / "key.sec").string() +
                " -m " + file.string() + " -t 'test signature'");
    return get(sig);
  }

  // minisign's own verdict on a signature of `payload`.
  bool oracle_verifies(const std::string& payload, const std::string& signature) const {
    put(dir_ / "check", payload);
    put(dir_ / "check.minisig", signature);
    return run_quietly(std::string(ZQV_MINISIGN) + " -V -p " + (dir_ / "key.pub").string() + " -m " +
                       (dir_ / "check").string()) == 0;
  }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace zqv::test
