/*
 * Runs MailService on a temporary directory with a fake secret store, and checks what each call
 * leaves in the account file, the secrets and the message rows. Tests seed rows through the
 * fixture's store or raw SQL, call the service, then read the outcome back from either side, since
 * both work on the same data. Failures are injected by flags on the fake secrets or by blocking
 * the file that saving needs. Several tests depend on order: an account must be added before its
 * rows count as belonging to anyone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "zqv-core/secrets/memory_store.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/service.hpp"
#include "zqv-mail/tests/fake_secrets.hpp"
#include "zqv-mail/tests/store_fixture.hpp"

namespace zqv::mail::test {
namespace {

// The id is computed from the address, so a test can name an account's secret entries before the
// service has seen the account.
Record account(const std::string& address, Via via = Via::password) {
  Record r;
  r.id = account_id_for_address(address);
  r.address = address;
  r.via = via;
  r.server = {"imap.example.com", 993, Security::tls, ""};
  r.added_ms = 1;
  return r;
}

class ServiceTest : public StoreTest {
 protected:
  // Members are initialised in declaration order, so secrets must stay declared before service,
  // whose constructor takes the pointer. The test keeps its own share of that pointer to edit
  // entries behind the service's back.
  ServiceTest() : secrets(std::make_shared<FakeSecrets>()), service(dir.path() / "mail", secrets) {}
  std::shared_ptr<FakeSecrets> secrets;
  MailService service;
};

TEST_F(ServiceTest, PasswordAccountsKeepTheirSecretOnlyInTheStore) {
  const Record ann = account("Ann@Example.com");
  // A token left from an earlier OAuth sign-in. Adding the same account with a password has to
  // remove it, or two kinds of sign-in would remain for one account.
  secrets->entries[refresh_entry_name(ann.id)] = "old-refresh";
  auto added = service.add_password_account(ann, password_entry_name(ann.id), "pw");
  ASSERT_TRUE(std::holds_alternative<AccountView>(added));
  EXPECT_EQ(std::get<AccountView>(added).state, AccountState::ok);
  EXPECT_TRUE(std::get<AccountView>(added).updated_ms.has_value());
  EXPECT_EQ(secrets->entries.count(refresh_entry_name(ann.id)), 0u);
  EXPECT_EQ(secrets->entries[password_entry_name(ann.id)], "pw");
  // Reads the raw file, not the service's view of it. The search is for the bare letters "pw", so
  // a key or value in the file containing them would fail this test too.
  std::ifstream file(dir.path() / "mail" / "accounts.json");
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(text.find("pw"), std::string::npos);
  ASSERT_EQ(service.account_views().size(), 1u);
  EXPECT_EQ(service.account_addresses(), std::vector<std::string>{"ann@example.com"});

  // The row carries the account's id, so removal has to take the messages as well as the record
  // and the secret.
  ASSERT_TRUE(store->upsert_message(sample_row(1, 1, ann.id)));
  ASSERT_TRUE(service.remove_account(ann.id));
  EXPECT_TRUE(service.accounts().empty());
  EXPECT_TRUE(secrets->entries.empty());
  EXPECT_TRUE(store->recent_in_folder("INBOX", 10)->empty());
  // An id not in the file removes as well.
  EXPECT_TRUE(service.remove_account("000000000000"));
}

// A restart keeps what the last check found, with its time; an account never
// checked is "ok" without one, and a removed account's state goes with it.
TEST_F(ServiceTest, AccountStatesOutliveTheService) {
  const Record ann = account("ann@example.com");
  const Record bo = account("bo@example.com");
  ASSERT_TRUE(service.add_account(ann));
  ASSERT_TRUE(service.add_account(bo));
  service.set_account_state(ann.id, AccountState::error);

  // A second service on the same directory while the first is still alive. It knows nothing of the
  // first one's memory, so the state must come from what was saved.
  MailService restarted(dir.path() / "mail", secrets);
  const auto views = restarted.account_views();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].state, AccountState::error);
  // The time has to be that of the check, as the first service still reports it, and not the time
  // of the restart.
  EXPECT_EQ(views[0].updated_ms, service.account_view(ann).updated_ms);
  EXPECT_TRUE(views[0].updated_ms.has_value());
  EXPECT_EQ(views[1].state, AccountState::ok);
  EXPECT_EQ(views[1].updated_ms, std::nullopt);

  restarted.set_account_state(ann.id, AccountState::needs_sign_in);
  EXPECT_EQ(MailService(dir.path() / "mail", secrets).account_view(ann).state, AccountState::needs_sign_in);
  ASSERT_TRUE(restarted.remove_account(ann.id));
  // account_view takes the record itself, so it can be asked about a removed account. A missing
  // time shows that no old state is waiting for an account added again with the same id.
  EXPECT_EQ(MailService(dir.path() / "mail", secrets).account_view(ann).updated_ms, std::nullopt);
}

TEST_F(ServiceTest, FailedStepsRollBack) {
  const Record ann = account("ann@example.com");
  // The earlier entry is read before it is replaced, because undoing a failed save needs it. If
  // that read fails, the add ends there.
  secrets->fail_get = true;
  auto read_failed = service.add_password_account(ann, password_entry_name(ann.id), "pw");
  ASSERT_TRUE(std::holds_alternative<AccountError>(read_failed));
  EXPECT_EQ(account_error_params(std::get<AccountError>(read_failed)).second["message"],
            "couldn't read the saved sign-in: keyring locked");
  secrets->fail_get = false;

  // The file can't be written: the entry holds its earlier value again.
  secrets->entries[password_entry_name(ann.id)] = "earlier";
  // Must match the temporary name that saving uses, process id included. A directory of that name
  // stops the file from being written, and the "x" inside keeps a plain remove from clearing it
  // away.
  const auto temp = dir.path() / "mail" / (".accounts.json." + std::to_string(::getpid()) + ".part");
  std::filesystem::create_directories(temp / "x");
  auto save_failed = service.add_password_account(ann, password_entry_name(ann.id), "new");
  ASSERT_TRUE(std::holds_alternative<AccountError>(save_failed));
  const auto [code, params] = account_error_params(std::get<AccountError>(save_failed));
  EXPECT_EQ(code, "other");
  // rfind with position 0 is a prefix test; the rest of the message depends on the system's error.
  EXPECT_EQ(params["message"].get<std::string>().rfind("couldn't save the account: ", 0), 0u);
  EXPECT_EQ(secrets->entries[password_entry_name(ann.id)], "earlier");
  // With no earlier entry, undoing means removing the new one, not leaving it or an empty value
  // behind.
  secrets->entries.clear();
  auto none_before = service.add_password_account(ann, password_entry_name(ann.id), "new");
  EXPECT_TRUE(std::holds_alternative<AccountError>(none_before));
  EXPECT_TRUE(secrets->entries.empty());
  // Unblocks saving, which the add_account below needs.
  std::filesystem::remove_all(temp);

  ASSERT_TRUE(service.add_account(ann));
  // When the secret can't be removed, the account stays listed, so the removal can be tried again,
  // and the store's own error is passed on unchanged.
  secrets->fail_set = true;
  auto removed = service.remove_account(ann.id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "keyring gone");
  EXPECT_EQ(service.accounts().size(), 1u);
}

TEST_F(ServiceTest, SettingsErrandsAndDrafts) {
  EXPECT_FALSE(*service.agent_actions_enabled());
  // Only the exact stored value counts as on: "1" with a trailing blank still reads as off, as
  // does a setting never stored.
  ASSERT_TRUE(store->set_setting("agent_actions", "1 "));
  EXPECT_FALSE(*service.agent_actions_enabled());
  ASSERT_TRUE(service.set_agent_actions(true));
  EXPECT_TRUE(*service.agent_actions_enabled());
  EXPECT_FALSE(*service.drafts_in_chats_enabled());

  EXPECT_EQ(*service.request_drafts({}), 0);
  EXPECT_FALSE(service.draft_errand_code()->has_value());
  const std::int64_t a = add(sample_row(1));
  const std::int64_t b = add(sample_row(2));
  raw("UPDATE message SET draft_status = 'drafted' WHERE id = " + std::to_string(b));
  // The result counts the rows that moved: a is new, b is already drafted and 999 does not exist,
  // so it is 1.
  EXPECT_EQ(*service.request_drafts({a, b, 999}), 1);
  auto code = service.draft_errand_code();
  ASSERT_TRUE(code && code->has_value());
  // Nothing moved, so no new errand is made and the code handed out before stays valid.
  EXPECT_EQ(*service.request_drafts({b}), 0);
  EXPECT_EQ(*service.draft_errand_code(), *code);  // still current

  // This row was requested but has no text yet. That, like text that doesn't parse, reads as no
  // draft and not as an error.
  EXPECT_FALSE(service.draft_of(a)->has_value());
  raw("UPDATE message SET draft_text = 'not json' WHERE id = " + std::to_string(b));
  EXPECT_FALSE(service.draft_of(b)->has_value());
  raw(R"(UPDATE message SET draft_text = '{"to":["x@y.z"],"subject":"s","body":"b"}' WHERE id = )" + std::to_string(b));
  EXPECT_EQ((*service.draft_of(b))->to, std::vector<std::string>{"x@y.z"});
  ASSERT_TRUE(service.allow_scheduled_chat("task"));
  EXPECT_EQ(*store->chat_access("task", now_seconds()), true);
}

TEST_F(ServiceTest, InboxListAndWaitingCountSkipRemovedAccounts) {
  const Record ann = account("ann@example.com");
  ASSERT_TRUE(service.add_account(ann));
  const std::int64_t now = now_seconds();
  MessageRow mine = sample_row(1, now - 10, ann.id);
  mine.from_addr = "ANN@example.com";
  add(mine);
  MessageRow theirs = sample_row(2, now - 20, ann.id);
  theirs.from_addr = "bob@example.com";
  add(theirs);
  // The removed account's two rows are the newest, so they fill the front of what the list reads.
  add(sample_row(3, now - 5, "removed"));
  add(sample_row(5, now - 3, "removed"));
  // 30 days are 2592000 seconds, so this row is one second too old to be waiting. The inbox list
  // has no such limit and still shows it.
  add(sample_row(4, now - 2592001, ann.id));

  EXPECT_TRUE(service.inbox_items(0)->empty());
  EXPECT_TRUE(service.inbox_items(1)->empty());  // the 2 rows read are both the removed account's
  // Newest first, the rows are 3, 5, 10 and 20 seconds old, and the first two are dropped. Filling
  // a limit of 2 therefore means reading at least four rows.
  auto items = service.inbox_items(2);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_TRUE((*items)[0].from_me);
  EXPECT_FALSE((*items)[1].from_me);
  EXPECT_EQ(service.inbox_items(10)->size(), 3u);
  EXPECT_EQ(*service.waiting_for_agent(), 1);  // not mine, not removed, within 30 days
}

TEST_F(ServiceTest, RankByRulesStoresRulesVerdicts) {
  const Record ann = account("ann@example.com");
  ASSERT_TRUE(service.add_account(ann));
  MessageRow sent = sample_row(1, 1, ann.id);
  // Differs in case from the account's address and must still count as the person's own message,
  // or the reply below would not be seen as one.
  sent.from_addr = "Ann@Example.com";
  sent.message_id = "<mine@x>";
  const std::int64_t sent_id = add(sent);
  MessageRow reply = sample_row(2, 2, ann.id);
  reply.in_reply_to = "<mine@x>";
  // Subject, snippet and recipients are kept bare so that the reply link alone decides the
  // verdict.
  reply.subject = "Re";
  reply.snippet = "ok";
  reply.to_addrs = "";
  const std::int64_t reply_id = add(reply);
  // A verdict already given by the agent has to survive the ranking by rules.
  ASSERT_TRUE(store->set_priority(sent_id, 1, "ignore", "x", "agent"));
  service.rank_by_rules(*store);
  auto ranked = **store->message(reply_id);
  EXPECT_EQ(ranked.priority, 50);
  EXPECT_EQ(ranked.reason, "a reply to something you wrote");
  EXPECT_EQ(ranked.prioritized_by, "rules");
  EXPECT_EQ((*store->message(sent_id))->prioritized_by, "agent");
  MessageRow plain = sample_row(3, 3, ann.id);
  plain.subject = "hi";
  plain.snippet = "";
  plain.to_addrs = "";
  const std::int64_t plain_id = add(plain);
  // A second run picks up the row added since. With nothing to go on, it still stores a reason.
  service.rank_by_rules(*store);
  EXPECT_EQ((*store->message(plain_id))->reason, "nothing stands out");
}

TEST_F(ServiceTest, SendableDraftAndMarkSent) {
  const Record ann = account("ann@example.com");
  ASSERT_TRUE(service.add_account(ann));
  const std::int64_t id = add(sample_row(1, 1, ann.id));
  const std::int64_t orphan = add(sample_row(2, 1, "removed"));
  const std::string text = R"({"to":["x@y.z"],"subject":"s","body":"b"})";
  // The arguments are pasted in as SQL, so strings bring their own quotes and NULL can be passed
  // bare. The draft text must not contain a single quote.
  auto set = [&](const std::string& status, const std::string& requested, const std::string& draft) {
    raw("UPDATE message SET draft_status = " + status + ", draft_requested = " + requested + ", draft_text = " + draft +
        " WHERE id = " + std::to_string(id));
  };
  const std::int64_t now = 100000;
  // Reduces either outcome to one word: the error's reason, or "ok" for a sendable draft.
  auto kind = [&](std::int64_t which) {
    auto r = service.sendable_draft(*store, which, now);
    return std::holds_alternative<SendError>(r) ? std::get<SendError>(r).reason() : std::string_view("ok");
  };
  EXPECT_EQ(kind(424242), "gone");
  // The row exists but its account is not in the file, which gives the same answer as a missing
  // row.
  EXPECT_EQ(kind(orphan), "gone");
  set("'drafted'", "1", "'" + text + "'");
  EXPECT_EQ(kind(id), "ok");
  set("'sending'", std::to_string(now - 900), "'" + text + "'");
  // A claim exactly 900 seconds old, stamped 99100, still belongs to a running send. One second
  // older, it counts as abandoned and the draft may be sent.
  EXPECT_EQ(kind(id), "notSaved");
  set("'sending'", std::to_string(now - 901), "'" + text + "'");
  ASSERT_EQ(kind(id), "ok");
  // An abandoned send may have gone out, so its earlier status is reported as "unsure" and not as
  // "sending".
  EXPECT_EQ(std::get<SendableDraft>(service.sendable_draft(*store, id, now)).previous, "unsure");
  set("'drafted'", "1", "NULL");
  EXPECT_EQ(kind(id), "noText");
  set("'drafted'", "1", "'[1]'");
  // Valid JSON, but an array and not a draft object, so it counts as having no text.
  EXPECT_EQ(kind(id), "noText");
  set("'working'", "1", "'" + text + "'");
  // Text alone is not enough: the status must allow sending too.
  EXPECT_EQ(kind(id), "notSaved");

  auto mark = [&](std::int64_t which) {
    auto r = service.mark_sent(which);
    return std::holds_alternative<SendError>(r) ? std::get<SendError>(r).reason() : std::string_view("ok");
  };
  EXPECT_EQ(mark(424242), "gone");
  set("'drafted'", "1", "NULL");
  EXPECT_EQ(mark(id), "notSaved");
  set("'unsure'", "7", "NULL");
  // Only a send whose outcome is in doubt can be settled by hand; "drafted" was refused above, and
  // once "sent", a second call is refused as well.
  EXPECT_EQ(mark(id), "ok");
  EXPECT_EQ((*store->message(id))->draft_status, "sent");
  EXPECT_EQ(mark(id), "notSaved");
}

TEST(SecretStoreOver, SetWithoutValueRemoves) {
  auto memory = std::make_shared<secrets::MemoryCredentialStore>();
  auto store = secret_store_over(memory);
  ASSERT_TRUE(store->set("mail.x.password", "pw"));
  EXPECT_EQ(**store->get("mail.x.password"), "pw");
  ASSERT_TRUE(store->set("mail.x.password", std::nullopt));
  // A missing entry is a successful read without a value, while a store that fails makes the
  // result itself false, as below.
  EXPECT_FALSE(store->get("mail.x.password")->has_value());
  memory->fail_with("locked");
  EXPECT_FALSE(store->get("mail.x.password"));
}

}  // namespace
}  // namespace zqv::mail::test
