#pragma once
// A Dovecot IMAP server of a test's own: configuration, a test CA and its
// leaf certificate made by openssl for each run, 127.0.0.1 on two free
// ports (implicit TLS and STARTTLS, plain text refused), a passwd-file of
// test users and the special-use folders. Stopped by its master.pid.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zqv-core/testing/loopback.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/integration/certificates.hpp"
#include "zqv-mail/servers.hpp"

namespace zqv::mail::testing {

using zqv::test::loopback_port_open;

// The test users and their secrets.
inline const std::string kAnn = "ann@example.org";
inline const std::string kAnnPassword = "s3cret \"quoted\" \\ back";
inline const std::string kUmlaut = "joerg@example.org";
inline const std::string kUmlautPassword = "p\xc3\xa4ssw\xc3\xb6rd";
inline const std::string kTokenUser = "token@example.org";
inline const std::string kAccessToken = "ya29.fake-access-token";
// The address and access token of scripts/fixtures/fake-oauth.py's sign-in.
inline const std::string kSignInUser = "person@example.com";
inline const std::string kSignInToken = "at-signin";

class Dovecot {
 public:
  Dovecot() {
    const auto& root = dir_.path();
    std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    for (const char* sub : {"run", "state", "mail", "home"}) std::filesystem::create_directories(root / sub);
    certificates_ = make_test_certificates(root);
    // Dovecot's login processes must not run as root; as root the test
    // uses the package's own users.
    Users users;
    if (::geteuid() == 0) {
      const passwd* dv = ::getpwnam("dovecot");
      users.login = "dovenull";
      users.internal = "dovecot";
      users.uid = std::to_string(dv ? dv->pw_uid : 0);
      users.gid = std::to_string(dv ? dv->pw_gid : 0);
      run_command("chown -R dovecot:dovecot " + quote_arg((root / "mail").string()) + " " +
                  quote_arg((root / "home").string()));
    } else {
      const passwd* me = ::getpwuid(::geteuid());
      users.login = users.internal = me ? me->pw_name : "nobody";
      users.uid = std::to_string(::geteuid());
      users.gid = std::to_string(::getegid());
    }
    std::ofstream(root / "passwd") << kAnn << ":{PLAIN}" << kAnnPassword << "\n"
                                   << kUmlaut << ":{PLAIN}" << kUmlautPassword << "\n"
                                   << kTokenUser << ":{PLAIN}" << kAccessToken << "\n"
                                   << kSignInUser << ":{PLAIN}" << kSignInToken << "\n";
    const auto ports = zqv::test::start_on_free_ports(
        2, [&](const std::vector<std::uint16_t>& picked) { return start(picked[0], picked[1], users); });
    ready_ = !ports.empty();
    if (ready_) {
      tls_port_ = ports[0];
      starttls_port_ = ports[1];
    }
  }

  ~Dovecot() {
    std::ifstream in(dir_ / "run/master.pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  bool ready() const { return ready_; }
  std::uint16_t tls_port() const { return tls_port_; }
  std::uint16_t starttls_port() const { return starttls_port_; }
  std::filesystem::path conf() const { return dir_ / "dovecot.conf"; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const CertificateFiles& certificates() const { return certificates_; }

  // The leaf certificate's SHA-256 as openssl prints it ("AB:CD:...").
  std::string leaf_fingerprint() const { return certificate_fingerprint(certificates_.cert); }
  Fingerprint leaf_pin() const { return *parse_fingerprint(leaf_fingerprint()); }

  // doveadm with this server's configuration.
  std::string doveadm(const std::string& args, const std::string& input = {}) const {
    std::string command = "doveadm -c " + quote_arg(conf().string()) + " " + args + " 2>&1";
    if (!input.empty()) {
      const auto file = dir_ / "doveadm-input";
      zqv::test::put(file, input);
      command += " < " + quote_arg(file.string());
    }
    return run_command(command);
  }
  // Delivers a message into a user's folder.
  void save(const std::string& user, const std::string& folder, const std::string& message) const {
    doveadm("save -u " + quote_arg(user) + " -m " + quote_arg(folder), message);
  }

  ServerEndpoint endpoint(Security security) const {
    return {"127.0.0.1", security == Security::tls ? tls_port_ : starttls_port_, security, leaf_pin()};
  }

 private:
  // Who Dovecot's processes run as, and the owner of the mail.
  struct Users {
    std::string login, internal, uid, gid;
  };

  // Runs Dovecot on the two ports; false when it didn't start there.
  bool start(std::uint16_t tls_port, std::uint16_t starttls_port, const Users& users) const {
    const std::string r = dir_.path().string();
    std::ofstream(conf())
        << "base_dir = " << r << "/run\nstate_dir = " << r << "/state\n"
        << "log_path = " << r << "/dovecot.log\n"
        << "protocols = imap\nlisten = 127.0.0.1\nssl = required\n"
        << "ssl_cert = <" << r << "/leaf.crt\nssl_key = <" << r << "/leaf.key\n"
        << "disable_plaintext_auth = yes\nauth_mechanisms = plain login xoauth2\nauth_failure_delay = 0\n"
        << "default_login_user = " << users.login << "\ndefault_internal_user = " << users.internal
        << "\ndefault_internal_group = " << users.internal << "\nfirst_valid_uid = 1\n"
        << "mail_location = maildir:" << r << "/mail/%u\n"
        << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << r << "/passwd\n}\n"
        << "userdb {\n  driver = static\n  args = uid=" << users.uid << " gid=" << users.gid << " home=" << r
        << "/home/%u\n}\n"
        << "service imap-login {\n  inet_listener imap {\n    port = " << starttls_port
        << "\n  }\n  inet_listener imaps {\n    port = " << tls_port << "\n    ssl = yes\n  }\n}\n"
        << "namespace inbox {\n  inbox = yes\n"
        << "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = subscribe\n  }\n"
        << "  mailbox Sent {\n    special_use = \\Sent\n    auto = subscribe\n  }\n"
        << "  mailbox Trash {\n    special_use = \\Trash\n    auto = subscribe\n  }\n}\n";
    // The daemon keeps whatever output it inherits: none. It listens on
    // its ports before it leaves for the background, and fails at once
    // when one is taken.
    return std::system(
               ("/usr/sbin/dovecot -c " + quote_arg(conf().string()) + " </dev/null >/dev/null 2>&1").c_str()) == 0;
  }

  zqv::test::TempDir dir_;
  CertificateFiles certificates_;
  std::uint16_t tls_port_ = 0;
  std::uint16_t starttls_port_ = 0;
  bool ready_ = false;
};

}  // namespace zqv::mail::testing
