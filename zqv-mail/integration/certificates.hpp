#pragma once
// Certificates made by openssl for one test run: a test CA with a leaf for
// localhost and 127.0.0.1, and on request an expired self-signed one for
// another name. Also the shell helpers the mail server fixtures share.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zqv::mail::testing {

// The standard output of a shell command.
inline std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

inline std::string quote_arg(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

struct CertificateFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// "ca.crt" and the leaf "leaf.crt" / "leaf.key" it signed, in `dir`.
inline CertificateFiles make_test_certificates(const std::filesystem::path& dir) {
  run_command("cd " + quote_arg(dir.string()) +
              " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj '/CN=Test CA'"
              " 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr"
              " -subj '/CN=localhost' 2>/dev/null && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext"
              " && openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out leaf.crt"
              " -days 2 -extfile ext 2>/dev/null");
  std::filesystem::permissions(dir / "leaf.key",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return {dir / "leaf.crt", dir / "leaf.key"};
}

// A self-signed certificate for "elsewhere.example" that ran out in 2020,
// in its own folder under `dir`.
inline CertificateFiles make_expired_elsewhere(const std::filesystem::path& dir) {
  const auto ca = dir / "expired";
  std::filesystem::create_directories(ca / "newcerts");
  std::ofstream(ca / "index.txt");
  std::ofstream(ca / "serial") << "01\n";
  std::ofstream(ca / "ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndir=" << ca.string()
                               << "\ndatabase=$dir/index.txt\nnew_certs_dir=$dir/newcerts\nserial=$dir/serial\n"
                                  "default_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n";
  run_command("cd " + quote_arg(ca.string()) +
              " && openssl req -new -newkey rsa:2048 -nodes -keyout e.key -out e.csr -subj '/CN=elsewhere.example'"
              " 2>/dev/null && openssl ca -batch -config ca.cnf -selfsign -keyfile e.key -in e.csr -out e.crt"
              " -startdate 20200101000000Z -enddate 20200201000000Z >/dev/null 2>&1");
  return {ca / "e.crt", ca / "e.key"};
}

// The certificate's SHA-256 as openssl prints it ("AB:CD:...").
inline std::string certificate_fingerprint(const std::filesystem::path& cert) {
  std::string out = run_command("openssl x509 -noout -fingerprint -sha256 -in " + quote_arg(cert.string()));
  out = out.substr(out.find('=') + 1);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace zqv::mail::testing
