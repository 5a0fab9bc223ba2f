// A password account added and removed with the real keyring behind the
// mail service: the password is in the keyring only, never in the mail folder.
#include <gtest/gtest.h>

#include <fstream>

#include "zqv-core/secrets/libsecret_store.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::mail {
namespace {

TEST(MailKeyring, PasswordLivesOnlyInTheKeyring) {
  zqv::test::TempDir dir;
  auto keyring = std::make_shared<secrets::LibsecretStore>();
  MailService service(dir.path() / "mail", secret_store_over(keyring));
  Record r;
  r.address = "ann@example.com";
  r.id = account_id_for_address(r.address);
  r.server = {"imap.example.com", 993, Security::tls, ""};
  const std::string password = "p4ss-unique-7c1e";

  auto added = service.add_password_account(r, password_entry_name(r.id), password);
  ASSERT_TRUE(std::holds_alternative<AccountView>(added));
  EXPECT_EQ(**keyring->get(password_entry_name(r.id)), password);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
  }

  ASSERT_TRUE(service.remove_account(r.id));
  EXPECT_FALSE(keyring->get(password_entry_name(r.id))->has_value());
  EXPECT_TRUE(service.accounts().empty());
}

}  // namespace
}  // namespace zqv::mail
