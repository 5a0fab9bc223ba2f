// Sending a saved reply against a real Dovecot and aiosmtpd: the claim and
// its status steps, the send log, the draft copy taken off the server and
// the sent copy filed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/compose.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/integration/smtp_fixture.hpp"
#include "zqv-mail/tests/fake_secrets.hpp"
#include "zqv-mail/tools/sending.hpp"

namespace zqv::mail {
namespace {

// Every draft from reply_to carries this id, and the first test gives it to the copy in Drafts
// too, so one string ties draft, server copy and filed copy together.
const std::string kDraftId = "zqv.0123456789abcdef01234567@example.org";

// One Dovecot and one aiosmtpd for the file: the SMTP test switch is read
// once per process.
struct Servers {
  // smtp is built from imap, whose directory holds its certificate, so imap has to stay declared
  // first; it is then also destroyed last.
  testing::Dovecot imap;
  testing::SmtpServer smtp{imap, false, "PLAIN,LOGIN"};
  // Both members are complete before this body runs, so the port is known. The variable has to be
  // set before the first send reads it, which holds because SetUp calls servers().
  Servers() {
    ::setenv("ZQV_TEST_SMTP_ORIGIN", ("http://127.0.0.1:" + std::to_string(smtp.port())).c_str(), 1);
  }
};
Servers& servers() {
  // Built on the first call and kept until the process ends, so mailboxes and message numbers
  // carry over from test to test, while each test gets a new store.
  static Servers s;
  return s;
}

class SavedReply : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers().imap.ready());
    ASSERT_TRUE(servers().smtp.ready());
    const ServerEndpoint endpoint = servers().imap.endpoint(Security::tls);
    // The id "a1" has to agree here, in the password entry below and in the rows saved_reply
    // writes.
    account = {"a1", testing::kAnn, Provider::other, Via::password,
               {endpoint.host, endpoint.port, Security::tls, ""}, format_fingerprint(*endpoint.pin), 1};
    ASSERT_TRUE(mail.add_account(account));
    secrets->entries[password_entry_name("a1")] = testing::kAnnPassword;
    // Opens the same directory as `mail`, so what a send writes to the status or the log shows in
    // the checks made through `store`.
    auto opened = MailStore::open_in(dir.path());
    ASSERT_TRUE(opened);
    store.emplace(std::move(opened).value());
  }

  // A message of the inbox with a saved reply `draft`; its id.
  std::int64_t saved_reply(const Draft& draft, std::uint32_t uid) {
    MessageRow row;
    row.account = "a1";
    row.folder = "INBOX";
    row.uidvalidity = 1;
    row.uid = uid;
    row.message_id = "asked" + std::to_string(uid) + "@example.net";
    row.from_addr = "bob@example.net";
    row.subject = "Question";
    EXPECT_TRUE(store->upsert_message(row));
    // The id is looked up by uid among the folder's rows, so each reply in a test needs its own
    // uid; with no match it stays 0.
    auto rows = store->recent_in_folder("INBOX", 1000);
    std::int64_t id = 0;
    for (const MessageRow& r : *rows)
      if (r.uid == uid) id = r.id;
    EXPECT_TRUE(*store->request_draft(id, 10));
    EXPECT_TRUE(*store->begin_saving_draft(id, 20));
    EXPECT_TRUE(*store->store_draft(id, draft_text_of(draft), 20));
    return id;
  }

  std::variant<SavedReplySent, SendFailure> send(std::int64_t id, std::optional<std::string> digest,
                                                 std::optional<SendBooking> booking = {}) {
    const CredentialContext context{mail, nullptr, runtime.blocking_pool()};
    return async::wait_on(runtime.executor(), send_saved_reply(context, id, std::move(digest), std::move(booking)));
  }
  std::string status(std::int64_t id) { return (*store->message(id))->draft_status.value_or("-"); }
  std::int64_t logged(std::string_view thread) { return *store->thread_sends_since(thread, 0); }

  // `mail` takes the directory and the secrets in its initializer, so both have to be declared
  // before it. Destruction runs in reverse: the store goes first and the directory last.
  zqv::test::TempDir dir;
  async::Runtime runtime;
  std::shared_ptr<test::FakeSecrets> secrets = std::make_shared<test::FakeSecrets>();
  MailService mail{dir.path(), secrets};
  Record account;
  std::optional<MailStore> store;
};

Draft reply_to(std::string to, std::string body) {
  Draft d;
  d.to = {std::move(to)};
  d.subject = "Re: Question";
  d.body = std::move(body);
  d.quoted = "> What now?";
  d.in_reply_to = "asked@example.net";
  d.message_id = kDraftId;
  return d;
}

TEST_F(SavedReply, SendsRemovesTheDraftCopyAndFilesTheSentOne) {
  const Draft draft = reply_to("bob@example.net", "Tomorrow works.");
  servers().imap.save(testing::kAnn, "Drafts",
                      "From: ann@example.org\nTo: bob@example.net\nSubject: Re: Question\nMessage-ID: <" + kDraftId +
                          ">\n\nTomorrow works.\n");
  const std::int64_t id = saved_reply(draft, 1);

  auto sent = send(id, sent_digest(draft), SendBooking{"thread-1", {}});
  // The streamed std::get runs only when the assertion fails, which is when the variant does hold
  // a SendFailure; on success it would throw.
  ASSERT_TRUE(std::holds_alternative<SavedReplySent>(sent)) << std::get<SendFailure>(sent).kind;
  EXPECT_TRUE(std::get<SavedReplySent>(sent).filed);
  EXPECT_EQ(std::get<SavedReplySent>(sent).recipients, std::vector<std::string>{"bob@example.net"});
  EXPECT_EQ(status(id), "sent");
  EXPECT_EQ(logged("thread-1"), 1);

  // Counts on this being the first message the shared server has accepted.
  const std::string received = servers().smtp.message(1);
  EXPECT_NE(received.find("Tomorrow works.\r\n\r\n> What now?"), std::string::npos) << received;
  EXPECT_EQ(servers().imap.doveadm("search -u " + testing::kAnn + " mailbox Drafts all"), "");
  const std::string filed = servers().imap.doveadm("fetch -u " + testing::kAnn + " 'flags hdr.message-id' mailbox Sent all");
  EXPECT_NE(filed.find("\\Seen"), std::string::npos) << filed;
  EXPECT_NE(filed.find(kDraftId), std::string::npos) << filed;

  // Sent is final: neither sender can take it again.
  EXPECT_EQ(std::get<SendFailure>(send(id, std::nullopt)).kind, SendFailure::NotSendable);
}

TEST_F(SavedReply, FailuresPutTheClaimBackAndKeepOnlyAnUnsureSendInTheLog) {
  // One row for each way to fail. The reject@ and close@ addresses bring out a refusal and a lost
  // answer from the server, while the carol@ rows fail on the digest or on the seeded log. Only
  // the unconfirmed send adds to the log, since that message may have gone out.
  struct Case {
    std::string to;
    bool approve_other_text;
    std::int64_t seeded_sends;
    SendFailure::Kind kind;
    std::string status_after;
    std::int64_t log_after;
  } cases[] = {
      {"carol@example.net", true, 0, SendFailure::Changed, "drafted", 0},
      {"reject@example.net", false, 0, SendFailure::Refused, "drafted", 0},
      {"carol@example.net", false, 20, SendFailure::Limited, "drafted", 20},
      {"close@example.net", false, 0, SendFailure::Unconfirmed, "unsure", 1},
  };
  std::uint32_t uid = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to + " " + std::to_string(c.kind));
    // uid goes up only when the row is saved, so the first case has thread-10, the text "Case 10"
    // and a row with uid 11. A thread for each case keeps the 20 seeded sends from counting
    // against the others.
    const std::string thread = "thread-" + std::to_string(uid);
    // Logged at the current time so that they count as recent. With 20 of them the next send is
    // held back, and the log stays at 20.
    for (std::int64_t i = 0; i < c.seeded_sends; ++i) ASSERT_TRUE(store->log_sent(thread, now_seconds(), "d" + std::to_string(i)));
    const Draft draft = reply_to(c.to, "Case " + std::to_string(uid));
    const std::int64_t id = saved_reply(draft, ++uid);
    const std::string approved = c.approve_other_text ? sent_digest(reply_to(c.to, "other")) : sent_digest(draft);
    auto sent = send(id, approved, SendBooking{thread, {}});
    ASSERT_TRUE(std::holds_alternative<SendFailure>(sent));
    EXPECT_EQ(std::get<SendFailure>(sent).kind, c.kind);
    EXPECT_EQ(status(id), c.status_after);
    EXPECT_EQ(logged(thread), c.log_after);
  }
  // The limit said which one it was; the refusal carries the server's words.
  EXPECT_EQ(std::get<SendFailure>(send(saved_reply(reply_to("reject@example.net", "again"), 99), std::nullopt)).text,
            "554 transaction failed");
}

TEST_F(SavedReply, AnUnsureReplyGoesOnlyWithoutAnApprovedDigest) {
  const Draft draft = reply_to("close@example.net", "Maybe sent.");
  const std::int64_t id = saved_reply(draft, 40);
  ASSERT_EQ(std::get<SendFailure>(send(id, sent_digest(draft))).kind, SendFailure::Unconfirmed);
  EXPECT_EQ(status(id), "unsure");
  // The agent's approval was of a reply in another state.
  EXPECT_EQ(std::get<SendFailure>(send(id, sent_digest(draft))).kind, SendFailure::Changed);
  EXPECT_EQ(status(id), "unsure");
  // A claim another sender holds keeps the row from both.
  ASSERT_TRUE(*store->claim_draft_for_send(id, now_seconds()));
  EXPECT_EQ(std::get<SendFailure>(send(id, std::nullopt)).kind, SendFailure::NotSendable);
  // The sender that lost leaves "sending" in place: the claim belongs to the other one, so it must
  // not be put back here.
  EXPECT_EQ(status(id), "sending");
}

TEST_F(SavedReply, ProvidersThatFileThemselvesNeedNoConnection) {
  Record google = account;
  google.provider = Provider::google;
  // A port picked as free, so a connection attempt should find no server; success then shows that
  // none was needed.
  google.server.imap_port = testing::free_loopback_port();
  const CredentialContext context{mail, nullptr, runtime.blocking_pool()};
  EXPECT_TRUE(async::wait_on(runtime.executor(), file_sent_copy(context, google, "Subject: x\r\n\r\ny\r\n")));
  // The counterpart: with the provider left at `other`, an unreachable IMAP port makes filing
  // return false, so the success above comes from the provider alone.
  Record closed = account;
  closed.server.imap_port = testing::free_loopback_port();
  EXPECT_FALSE(async::wait_on(runtime.executor(), file_sent_copy(context, closed, "Subject: x\r\n\r\ny\r\n")));
}

}  // namespace
}  // namespace zqv::mail
