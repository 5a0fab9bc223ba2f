// The page's methods against a real Dovecot, through mail_call: sync and
// check, adding a password account behind a self-signed certificate, and
// the saved replies read from and put into the server's drafts folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/page/tests/page_calls.hpp"

namespace zqv::mail {
namespace {

using test::PageCalls;

TEST(MailCallWithDovecot, SyncAndCheck) {
  testing::Dovecot server;
  ASSERT_TRUE(server.ready());
  server.save(testing::kAnn, "INBOX",
              "From: Sender <s@example.org>\nTo: ann@example.org\nSubject: Hello\nMessage-ID: <h@x>\n\nHi Ann.\n");
  PageCalls page;
  // For calls that should succeed: std::get throws if the method answers with a Problem. Where the
  // Problem itself is of interest, the test uses page.call directly.
  auto call = [&](const char* method) { return std::get<json::Value>(page.call(method, json::Value::object())); };

  const ServerEndpoint endpoint = server.endpoint(Security::tls);
  // The record goes straight into the service, without the addPassword method, so the test
  // supplies what that would have gathered: the pinned fingerprint here and the password entry
  // below.
  Record ann{"a1",
             testing::kAnn,
             Provider::other,
             Via::password,
             {endpoint.host, endpoint.port, Security::tls, ""},
             format_fingerprint(*endpoint.pin),
             1};
  ASSERT_TRUE(page.mail.add_account(ann));
  page.secrets->entries[password_entry_name("a1")] = testing::kAnnPassword;

  // The whole answer is compared as text, with its keys in alphabetical order. A null state means
  // the sync met no trouble, whereas check says "ok" for the same account.
  EXPECT_EQ(json::to_compact(call("sync")),
            R"({"results":[{"accountId":"a1","flagsChanged":0,"new":1,"removed":0,"state":null}]})");
  auto items = page.mail.inbox_items(10);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].subject, "Hello");
  EXPECT_EQ(call("check")["accounts"][0]["state"], "ok");

  // The list, and the message opened from the server (left unread there).
  json::Value listed = call("messages");
  ASSERT_EQ(listed["messages"].size(), 1u);
  EXPECT_EQ(listed["summary"], json::Value());
  // The store's own row id, not the IMAP UID; it is what the read method takes.
  const std::int64_t id = listed["messages"][0]["id"];
  auto opened = page.call("read", json::Value{{"id", id}});
  ASSERT_TRUE(std::holds_alternative<json::Value>(opened)) << std::get<Problem>(opened).text();
  // Only the beginning is compared, so a line end after the text does not matter.
  EXPECT_EQ(std::get<json::Value>(opened)["text"].get<std::string>().rfind("Hi Ann.", 0), 0u);
  // A message without an HTML part gives null, while its attachments and forwarded messages are
  // empty arrays.
  EXPECT_EQ(std::get<json::Value>(opened)["html"], json::Value());
  EXPECT_EQ(std::get<json::Value>(opened)["attachments"], json::Value::array());
  EXPECT_EQ(std::get<json::Value>(opened)["forwarded"], json::Value::array());
  // Opening the message must not mark it as seen on the server, so the flag has to be absent after
  // the read.
  EXPECT_EQ(server.doveadm("fetch -u " + testing::kAnn + " flags mailbox INBOX uid 1").find("\\Seen"),
            std::string::npos);
  // The store holds a single message, so this id belongs to no row.
  auto gone = page.call("read", json::Value{{"id", id + 100}});
  EXPECT_EQ(std::get<Problem>(gone).text(), R"(mailRead {"reason":"gone"})");

  // Replacing the entry is enough to make the next login fail: the running service picks up the
  // changed password without being rebuilt.
  page.secrets->entries[password_entry_name("a1")] = "wrong";
  EXPECT_EQ(call("check")["accounts"][0]["state"], "needsSignIn");
  EXPECT_EQ(call("sync")["results"][0]["state"], "needsSignIn");
  // The next start shows what was found last until it checks again.
  MailService restarted(page.dir.path(), page.secrets);
  // The new service opens the same directory and has checked nothing yet, so this state can only
  // come from what the first one saved.
  EXPECT_EQ(restarted.account_views().at(0).state, AccountState::needs_sign_in);
}

// Without trust the request has no trustCertificate key at all, as when a person has not yet been
// shown the certificate.
json::Value password_request(const testing::Dovecot& server, Security security, const std::string& password,
                             std::optional<std::string> trust = std::nullopt) {
  const ServerEndpoint endpoint = server.endpoint(security);
  json::Value request{{"provider", "other"},
                      {"address", testing::kAnn},
                      {"password", password},
                      {"server",
                       {{"imapHost", endpoint.host},
                        {"imapPort", endpoint.port},
                        {"security", security == Security::tls ? "tls" : "starttls"}}}};
  if (trust) request["trustCertificate"] = *trust;
  return json::Value{{"request", request}};
}

TEST(MailCallWithDovecot, AddPasswordShowsTheCertificateAndTrustsIt) {
  testing::Dovecot server;
  ASSERT_TRUE(server.ready());
  PageCalls page;
  const std::string fingerprint = server.leaf_fingerprint();
  // The password is right in both rounds, yet the answer is the certificate: it has to be accepted
  // first, whether TLS starts at once or after STARTTLS.
  for (Security security : {Security::tls, Security::starttls}) {
    EXPECT_EQ(page.text_of(page.call("addPassword", password_request(server, security, testing::kAnnPassword))),
              R"(mailAdd {"fingerprint":")" + fingerprint + R"(","reason":"certificate"})");
  }
  // The person accepts it, written any way they like.
  std::string lower;
  // Drops the colons and lowers the letters, so "AB:CD" becomes "abcd". The cast is needed because
  // std::tolower is undefined for negative char values.
  for (char c : fingerprint)
    if (c != ':') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // With the certificate accepted, the answer moves on to the password. This failed attempt leaves
  // no account behind, as the count of one further down shows.
  EXPECT_EQ(page.text_of(page.call("addPassword", password_request(server, Security::tls, "wrong", lower))),
            R"(mailAdd {"reason":"badCredentials"})");
  auto added = page.call("addPassword", password_request(server, Security::starttls, testing::kAnnPassword, lower));
  ASSERT_TRUE(std::holds_alternative<json::Value>(added)) << page.text_of(added);
  EXPECT_EQ(std::get<json::Value>(added)["account"]["state"], "ok");
  const auto accounts = page.mail.accounts();
  ASSERT_EQ(accounts.size(), 1u);
  // What is stored is the fingerprint in the server's own notation, not the way it was typed.
  EXPECT_EQ(accounts[0].pinned_sha256, fingerprint);
  EXPECT_EQ(std::get<json::Value>(page.call("check", json::Value::object()))["accounts"][0]["state"], "ok");
}

TEST(MailCallWithDovecot, SavedRepliesAndTheDraftsFolder) {
  testing::Dovecot server;
  ASSERT_TRUE(server.ready());
  PageCalls page;
  // The fingerprint is sent with the first request, so the account is added without the round that
  // shows the certificate.
  ASSERT_TRUE(std::holds_alternative<json::Value>(page.call(
      "addPassword", password_request(server, Security::tls, testing::kAnnPassword, server.leaf_fingerprint()))));
  server.save(testing::kAnn, "INBOX",
              "From: Bob <bob@example.org>\nTo: ann@example.org\nSubject: Lunch?\nMessage-ID: <lunch@x>\n\nLunch?\n");
  server.save(testing::kAnn, "INBOX",
              "From: Cy <cy@example.org>\nTo: ann@example.org\nSubject: Tea?\nMessage-ID: <tea@x>\n\nTea?\n");
  // In-Reply-To ties this draft to the lunch message. Bob appears in To and, in capitals, again in
  // Cc, to test that he is listed once.
  server.save(testing::kAnn, "Drafts",
              "From: ann@example.org\nTo: Bob <bob@example.org>\nCc: BOB@example.org, dee@example.org\n"
              "Subject: Re: Lunch?\nMessage-ID: <reply1@x>\nIn-Reply-To: <lunch@x>\nReferences: <lunch@x>\n\n"
              "Sure, at noon.\n\nOn Mon, Bob wrote:\n> Lunch?\n");
  page.call("sync", json::Value::object());
  auto store = page.mail.open_store();
  ASSERT_TRUE(store);
  // The store is asked for Message-IDs without their angle brackets.
  const std::int64_t lunch = (*store->message_by_message_id("lunch@x"))->id;
  const std::int64_t tea = (*store->message_by_message_id("tea@x"))->id;
  // Both "drafted" with no text kept here, as when the agent saved them elsewhere.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((page.dir.path() / "mail.db").c_str(), &db), SQLITE_OK);
  // There is no WHERE, so both messages are changed. With draft_text empty, the draft method has
  // to look in the server's Drafts folder.
  ASSERT_EQ(
      sqlite3_exec(db, "UPDATE message SET draft_status = 'drafted', draft_text = NULL", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);

  auto read = page.call("draft", json::Value{{"id", lunch}});
  ASSERT_TRUE(std::holds_alternative<json::Value>(read)) << page.text_of(read);
  EXPECT_EQ(json::to_compact(std::get<json::Value>(read)["draft"]),
            R"({"body":"Sure, at noon.","cc":["dee@example.org"],"inReplyTo":"lunch@x","messageId":"reply1@x",)"
            R"("quoted":"On Mon, Bob wrote:\n> Lunch?\n","references":[],"subject":"Re: Lunch?",)"
            R"("to":["bob@example.org"]})");
  // Nothing on the server for the other: not asked again while the service lives.
  EXPECT_EQ(page.text_of(page.call("draft", json::Value{{"id", tea}})), R"({"draft":null})");
  // The service remembers that its search for the tea reply found nothing.
  EXPECT_TRUE(page.mail.server_draft_missing(tea));

  auto edited = page.call(
      "editDraft",
      json::Value{
          {"id", lunch}, {"to", {"bob@example.org"}}, {"subject", "Re: Lunch?"}, {"body", "Make it one o'clock."}});
  ASSERT_TRUE(std::holds_alternative<json::Value>(edited)) << page.text_of(edited);
  EXPECT_EQ(std::get<json::Value>(edited)["inDrafts"], true);
  // The edit gave no Message-ID, so this one was carried over from the draft read before.
  EXPECT_EQ(std::get<json::Value>(edited)["draft"]["messageId"], "reply1@x");
  // The old copy gave way to the new one, under the same Message-ID.
  const std::string drafts = server.doveadm("fetch -u " + testing::kAnn + " body mailbox Drafts all");
  // Both checks use one listing of the whole folder: the old text must be gone and the new text
  // there, since adding a copy without removing the old one would leave two drafts.
  EXPECT_EQ(drafts.find("Sure, at noon."), std::string::npos) << drafts;
  EXPECT_NE(drafts.find("Make it one o'clock."), std::string::npos) << drafts;
  // The stored copy must carry the \Draft flag, which is how IMAP marks an unfinished message.
  EXPECT_NE(server.doveadm("fetch -u " + testing::kAnn + " flags mailbox Drafts all").find("\\Draft"),
            std::string::npos);
}

}  // namespace
}  // namespace zqv::mail
