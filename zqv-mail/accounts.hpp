#pragma once
// Mail accounts: the records of "accounts.json" in the mail folder and the
// file's reading, writing and setting aside. Passwords and refresh tokens
// never go into this file; they live in the credential store.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::mail {

enum class AccountState { ok, syncing, needs_sign_in, error };
inline json::Names<AccountState> describe(json::Tag<AccountState>) { return {"ok", "syncing", "needsSignIn", "error"}; }

enum class Via { oauth, password };
inline json::Names<Via> describe(json::Tag<Via>) { return {"oauth", "password"}; }

enum class Provider { google, microsoft, icloud, yahoo, other };
inline json::Names<Provider> describe(json::Tag<Provider>) {
  return {"google", "microsoft", "icloud", "yahoo", "other"};
}

enum class Security { tls, starttls };
inline json::Names<Security> describe(json::Tag<Security>) { return {"tls", "starttls"}; }

struct Server {
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security security = Security::tls;
  std::string caldav_url;
  bool operator==(const Server&) const = default;
};
inline json::Fields<Server> describe(json::Tag<Server>) {
  return json::Fields<Server>("Server")
      .req("imapHost", &Server::imap_host, json::holds(json::TextKind::line))
      .req("imapPort", &Server::imap_port)
      .req("security", &Server::security)
      .def("caldavUrl", &Server::caldav_url, json::holds(json::TextKind::line));
}

// One account of "accounts.json".
struct Record {
  std::string id;
  std::string address;
  Provider provider = Provider::other;
  Via via = Via::password;
  Server server;
  std::optional<std::string> pinned_sha256;
  std::int64_t added_ms = 0;
  bool operator==(const Record&) const = default;
};
inline json::Fields<Record> describe(json::Tag<Record>) {
  return json::Fields<Record>("Record")
      .req("id", &Record::id)
      .req("address", &Record::address)
      .req("provider", &Record::provider)
      .req("via", &Record::via)
      .req("server", &Record::server)
      .opt("pinnedSha256", &Record::pinned_sha256, json::omit_none)
      .req("addedMs", &Record::added_ms);
}

namespace accounts {

struct File {
  std::optional<json::Value> version;  // not read: any value is accepted
  std::vector<Record> accounts;
};

}  // namespace accounts

// The account id of an address: the first 6 bytes of the SHA-256 of the
// trimmed, lower-cased address, as 12 lower-case hex digits.
std::string account_id_for_address(std::string_view address);

std::filesystem::path accounts_path(const std::filesystem::path& mail_dir);

Result<accounts::File> parse_accounts_file(std::string_view bytes);
// The accounts in file order; a missing or unreadable file gives none.
std::vector<Record> read_accounts_file(const std::filesystem::path& path);
Result<void> write_accounts_file(const std::filesystem::path& path, const std::vector<Record>& accounts);
// Renames an unparsable file to "accounts.json.damaged" (or, when that is
// taken, "accounts.json.damaged-<ms>"); nothing happens to a missing or good file.
Result<void> set_aside_accounts_file(const std::filesystem::path& path);
// Set aside, read, change, write: the frame of every change to the list,
// under the lock file "accounts.json.lock" beside it against other
// processes. The caller holds the accounts lock against its own threads.
Result<void> edit_accounts_file(const std::filesystem::path& path,
                                const std::function<void(std::vector<Record>&)>& change);

// The two edits: drop the records of an id (and append a new record).
void put_record(std::vector<Record>& list, const Record& record);
void drop_record(std::vector<Record>& list, std::string_view id);

}  // namespace zqv::mail
