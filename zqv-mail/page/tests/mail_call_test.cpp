/*
 * Drives the page's methods through PageCalls with JSON text and checks the answers, mostly as
 * exact text. MailCall starts without accounts, AddPassword replaces the steps that would contact
 * a server, and WithAccount adds one password account and makes cached messages in a chosen draft
 * state. No password is stored for that account, so methods that need its server stop at the
 * sign-in, and the tests can check what state they leave behind. Expected JSON is compact, with
 * its keys in alphabetical order.
 */
#include <gtest/gtest.h>

#include "zqv-mail/page/tests/page_calls.hpp"

namespace zqv::mail {
namespace {

// Takes parameters as text, so a case can send values that aren't an object, such as null or [5].
class MailCall : public ::testing::Test, public test::PageCalls {
 protected:
  test::PageReply call(std::string method, std::string params) {
    return PageCalls::call(std::move(method), json::Value::parse(params));
  }
  // Gives code and detail in one string. A call that succeeded gives "no problem", which then
  // shows up in the failed comparison.
  std::string detail_of(const test::PageReply& r) {
    const auto* p = std::get_if<Problem>(&r);
    return p ? p->code + ": " + p->detail.value_or("") : "no problem";
  }
};

// Each case is answered from the name or the parameters alone. The texts are part of what is
// tested, since they tell a missing value from a wrong one: for an id, null counts as missing
// while 5.0, "abc" and a number beyond 64 signed bits count as wrong. "fromMs" and "provider" have
// one text for both.
TEST_F(MailCall, ParameterErrorsComeBeforeAnyWork) {
  struct Case {
    const char* method;
    const char* params;
    const char* problem;
  };
  const Case cases[] = {
      {"nope", "{}", "badRequest: mail method 'nope' is not available"},
      {"Events", "{}", "badRequest: mail method 'Events' is not available"},
      {"Sync", "{}", "badRequest: mail method 'Sync' is not available"},
      {"SYNC", "{}", "badRequest: mail method 'SYNC' is not available"},
      {"sync ", "{}", "badRequest: mail method 'sync ' is not available"},
      // Parameters that aren't an object have no members.
      {"read", "null", "badRequest: 'id' is missing"},
      {"read", "[5]", "badRequest: 'id' is missing"},
      {"read", "5", "badRequest: 'id' is missing"},
      // An id that was sent but isn't one is not a missing one.
      {"read", R"({"id":5.0})", "badRequest: 'id' isn't a message id"},
      {"read", R"({"id":"abc"})", "badRequest: 'id' isn't a message id"},
      {"read", R"({"id":18446744073709551615})", "badRequest: 'id' isn't a message id"},
      {"send", "{}", "badRequest: 'id' is missing"},
      {"pick", R"({"id":"3"})", "badRequest: 'id' isn't a message id"},
      {"draft", R"({"id":null})", "badRequest: 'id' is missing"},
      {"markSent", "null", "badRequest: 'id' is missing"},
      {"editDraft", R"({"to":["a@b.c"],"subject":"s","body":"b"})", "badRequest: 'id' is missing"},
      {"editDraft", R"({"id":"7","to":["a@b.c"],"subject":"s","body":"b"})", "badRequest: 'id' isn't a message id"},
      {"editDraft", R"([["a@b.c"],[],"s","b"])", "badRequest: 'id' is missing"},
      {"remove", R"({"id":""})", "badRequest: 'id' is missing"},
      {"remove", R"({"id":42})", "badRequest: 'id' isn't an account id"},
      {"events", "{}", "badRequest: 'fromMs' is missing"},
      {"events", "[1]", "badRequest: 'fromMs' is missing"},
      {"events", R"({"fromMs":1.5,"toMs":10})", "badRequest: 'fromMs' is missing"},
      {"events", R"({"fromMs":"0","toMs":10})", "badRequest: 'fromMs' is missing"},
      {"events", R"({"toMs":"10"})", "badRequest: 'fromMs' is missing"},
      {"events", R"({"fromMs":0})", "badRequest: 'toMs' is missing"},
      {"events", R"({"fromMs":0,"toMs":8640000001})",
       "badRequest: that is not a range of days a calendar can be read for"},
      {"events", R"({"fromMs":5,"toMs":5})", "badRequest: that is not a range of days a calendar can be read for"},
      {"events", R"({"fromMs":-1,"toMs":5})", "badRequest: that is not a range of days a calendar can be read for"},
      {"events", R"({"fromMs":7258118400000,"toMs":7258118400001})",
       "badRequest: that is not a range of days a calendar can be read for"},
      {"beginSignIn", "{}", "badRequest: 'provider' is missing"},
      {"beginSignIn", R"({"provider":"aol"})", "badRequest: 'provider' is missing"},
      {"beginSignIn", R"({"provider":"Google"})", "badRequest: 'provider' is missing"},
      {"beginSignIn", R"({"provider":7})", "badRequest: 'provider' is missing"},
      {"setSettings", "{}", "badRequest: nothing to set"},
      {"setSettings", R"({"draftsInChats":"yes"})", "badRequest: nothing to set"},
      {"setSettings", R"({"agentActions":1})", "badRequest: nothing to set"},
      {"addPassword", "null", "badRequest: the account can't be read: invalid type: null, expected an object"},
      {"addPassword", R"({"request":null})",
       "badRequest: the account can't be read: invalid type: null, expected an object"},
      {"addPassword", R"({"request":"ann@example.org"})",
       "badRequest: the account can't be read: invalid type: string \"ann@example.org\", expected an object"},
  };
  // The method and parameters are added to the message because the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(detail_of(call(c.method, c.params)), c.problem) << c.method << c.params;
}

// A negative id is still an integer, so it passes the parameter check and is looked up. No row has
// it, and the two methods answer "gone" under their own codes.
TEST_F(MailCall, AReadableIdGoesToTheMethod) {
  EXPECT_EQ(text_of(call("read", R"({"id":-3})")), R"(mailRead {"reason":"gone"})");
  EXPECT_EQ(text_of(call("markSent", R"({"id":-3})")), R"(mailSend {"reason":"gone"})");
}

// With no accounts there is nothing to ask, and the answers are complete empty lists and not
// problems.
TEST_F(MailCall, CalendarsWithoutCalendarAccountsAreEmpty) {
  auto calendars_reply = call("calendars", "null");
  ASSERT_TRUE(std::holds_alternative<json::Value>(calendars_reply)) << detail_of(calendars_reply);
  EXPECT_EQ(json::to_compact(std::get<json::Value>(calendars_reply)),
            R"({"calendars":[],"failed":false,"problems":[]})");
  // 8640000000 is the longest range that is accepted; ParameterErrorsComeBeforeAnyWork has
  // 8640000001 refused. The "retry" sent as a string doesn't fail the call either.
  auto events_reply = call("events", R"({"fromMs":0,"toMs":8640000000,"retry":"true"})");
  ASSERT_TRUE(std::holds_alternative<json::Value>(events_reply)) << detail_of(events_reply);
  EXPECT_EQ(json::to_compact(std::get<json::Value>(events_reply)), R"({"events":[],"incomplete":false,"problems":[]})");
}

TEST_F(MailCall, SettingsRoundTrip) {
  // Only one of the two settings is sent, which is enough for the call to be accepted.
  auto set = call("setSettings", R"({"agentActions":true})");
  ASSERT_TRUE(std::holds_alternative<json::Value>(set)) << detail_of(set);
  auto got = call("settings", "{}");
  ASSERT_TRUE(std::holds_alternative<json::Value>(got)) << detail_of(got);
  EXPECT_EQ(std::get<json::Value>(got)["agentActions"], true);
}

// The sign-in answers also show that this fixture supplies sign_ins: without it all three methods
// would answer "internal".
TEST_F(MailCall, AccountsAndSignInWithoutProviders) {
  auto accounts = call("accounts", "{}");
  ASSERT_TRUE(std::holds_alternative<json::Value>(accounts)) << detail_of(accounts);
  EXPECT_EQ(json::to_compact(std::get<json::Value>(accounts)),
            R"({"accounts":[],"canSignIn":{"google":false,"microsoft":false}})");
  // A provider this build has no client for, and nothing to finish.
  auto begun = call("beginSignIn", R"({"provider":"microsoft"})");
  ASSERT_TRUE(std::holds_alternative<Problem>(begun));
  EXPECT_EQ(std::get<Problem>(begun).text(), R"(mailAdd {"provider":"microsoft","reason":"notConfigured"})");
  // Finishing without a sign-in under way answers at once as cancelled, and cancelling without one
  // is no error.
  auto finished = call("finishSignIn", "{}");
  ASSERT_TRUE(std::holds_alternative<Problem>(finished));
  EXPECT_EQ(std::get<Problem>(finished).text(), R"(mailAdd {"reason":"cancelled"})");
  EXPECT_TRUE(std::holds_alternative<json::Value>(call("cancelSignIn", "{}")));
}

// Covers both methods first with no accounts and then with one that can't sign in, where the call
// succeeds and the trouble shows only in the account's state.
TEST_F(MailCall, SyncAndCheckGiveEachAccountItsState) {
  // Gives the JSON of a success or the problem's text, so a failed call is readable in the
  // comparison.
  auto text = [&](const char* method) {
    auto reply = call(method, "{}");
    return std::holds_alternative<json::Value>(reply) ? json::to_compact(std::get<json::Value>(reply))
                                                      : detail_of(reply);
  };
  EXPECT_EQ(text("sync"), R"({"results":[]})");
  EXPECT_EQ(text("check"), R"({"accounts":[]})");
  // A password account whose password isn't in the store: sign in again,
  // without any connection.
  Record ann{"a1", "ann@example.org", Provider::other, Via::password, {"127.0.0.1", 1, Security::tls, ""}, {}, 1};
  ASSERT_TRUE(mail.add_account(ann));
  // The counts are zero because sync_account returns as soon as the session can't be opened,
  // before any folder is synced.
  EXPECT_EQ(text("sync"),
            R"({"results":[{"accountId":"a1","flagsChanged":0,"new":0,"removed":0,"state":"needsSignIn"}]})");
  // std::get throws if the reply is a Problem, which fails the test here.
  auto checked = std::get<json::Value>(call("check", "{}"));
  EXPECT_EQ(checked["accounts"][0]["state"], "needsSignIn");
  EXPECT_TRUE(checked["accounts"][0].contains("updatedMs"));
}

// A password request as the page sends it; `extra` goes inside "request".
std::string password_request(
    const std::string& extra = "", const std::string& address = "ann@example.org",
    const std::string& server = R"({"imapHost":"imap.example.org","imapPort":993,"security":"tls"})") {
  // The raw string keeps \r\n as JSON escapes, so the parsed password ends in a real line break.
  // `extra` follows the server value directly and must therefore begin with a comma.
  return R"({"request":{"provider":"other","address":")" + address + R"(","password":"pw\r\n","server":)" + server +
         extra + "}}";
}

// Replaces the two steps that would contact a server. By default the login succeeds and no
// certificate is presented; a test sets outcome and presented before its call to change that.
class AddPassword : public MailCall {
 protected:
  AddPassword() {
    // The login is copied into logins because the parameter is only a reference. A coroutine
    // lambda reaches `this` through its closure, so the closure must live until the task has
    // ended.
    context.password_steps.check_login =
        [this](const net::ServerLogin& login) -> async::Task<std::optional<MailServerError>> {
      logins.push_back(login);
      co_return outcome;
    };
    // Answers with the fingerprint of the certificate the server is said to show, or with none.
    context.password_steps.look_at_certificate =
        [this](const ServerEndpoint&) -> async::Task<std::optional<Fingerprint>> { co_return presented; };
  }
  std::vector<net::ServerLogin> logins;
  // Empty means that the login worked.
  std::optional<MailServerError> outcome;
  std::optional<Fingerprint> presented;
};

// The first cases can't be read as a request and are a "badRequest" naming the field. The later
// ones can be read but fail a check of their content and are a "mailAdd". The port shows the line
// between them: 65536 doesn't fit u16, while 0 fits and is then refused as a port.
TEST_F(AddPassword, RequestsThatFailBeforeAnyConnection) {
  struct Case {
    std::string params;
    std::string problem;  // the start of the answer's text
  };
  const Case cases[] = {
      {"{}", "badRequest: the account can't be read: invalid type: null, expected an object"},
      {password_request("", "a@b.c", R"({"imapHost":"h","imapPort":993,"security":"plain"})"),
       "badRequest: the account can't be read: field `server.security`: unknown variant `plain`, expected `tls` or "
       "`starttls`"},
      {password_request("", "a@b.c", R"({"imapHost":"h","imapPort":993,"security":"TLS"})"),
       "badRequest: the account can't be read: field `server.security`: unknown variant `TLS`, expected `tls` or "
       "`starttls`"},
      {password_request("", "a@b.c", R"({"imapHost":"h","imapPort":"993","security":"tls"})"),
       "badRequest: the account can't be read: field `server.imapPort`: invalid type: string \"993\", expected u16"},
      {password_request("", "a@b.c", R"({"imapHost":"h","imapPort":65536,"security":"tls"})"),
       "badRequest: the account can't be read: field `server.imapPort`: invalid value: integer `65536`, expected u16"},
      {password_request("", "a@b.c", R"({"imapHost":"h","imapPort":993.0,"security":"tls"})"),
       "badRequest: the account can't be read: field `server.imapPort`: invalid type: floating point `993.0`, expected "
       "u16"},
      {R"({"request":{"provider":"google","address":"a@b.c","password":"x"}})",
       "badRequest: the account can't be read: missing field `server`"},
      {R"({"request":{"address":"a@b.c"}})", "badRequest: the account can't be read: missing field `provider`"},
      {password_request("", "no-at-sign"), R"(mailAdd {"field":"address","reason":"invalid"})"},
      {password_request("", "a@b.c", R"({"imapHost":"h","imapPort":0,"security":"tls"})"),
       R"(mailAdd {"field":"port","reason":"invalid"})"},
      {password_request("", "a@b.c", R"({"imapHost":"h","imapPort":1,"security":"tls","caldavUrl":"http://h/"})"),
       R"(mailAdd {"field":"caldav","reason":"invalid"})"},
      {password_request(R"(,"trustCertificate":"AB:CD")"),
       R"(mailAdd {"message":"that is not a certificate fingerprint","reason":"other"})"},
  };
  for (const Case& c : cases) {
    const std::string got = text_of(call("addPassword", c.params));
    // Compares only as many characters as the case gives, so an answer may go on after the
    // expected start.
    EXPECT_EQ(got.substr(0, c.problem.size()), c.problem) << c.params << " gave " << got;
  }
  // An empty list of logins shows that the sign-in test was never reached, and the empty secrets
  // show that no password was kept.
  EXPECT_TRUE(logins.empty());
  EXPECT_TRUE(secrets->entries.empty());
}

// Runs the sign-in test with each kind of failure and checks that neither an account nor a
// password is left behind.
TEST_F(AddPassword, FailedSignInTestsSaveNothing) {
  // One byte is set so that the fingerprint in the answer is recognisably this one.
  Fingerprint seen{};
  seen[0] = 0xab;
  struct Case {
    std::optional<MailServerError> outcome;
    std::optional<Fingerprint> presented;
    std::string problem;
  };
  // The two certificate cases differ only in what the second step presents: with a fingerprint the
  // answer carries it, without one it has the reason alone.
  const Case cases[] = {
      {MailServerError::unreachable(), {}, R"(mailAdd {"host":"imap.example.org","reason":"unreachable"})"},
      {MailServerError::sign_in(), {}, R"(mailAdd {"reason":"badCredentials"})"},
      {MailServerError::other("the server is busy"),
       {},
       R"(mailAdd {"message":"the server is busy","reason":"other"})"},
      {MailServerError::certificate(), {}, R"(mailAdd {"reason":"certificate"})"},
      {MailServerError::certificate(), seen,
       R"(mailAdd {"fingerprint":")" + format_fingerprint(seen) + R"(","reason":"certificate"})"},
  };
  for (const Case& c : cases) {
    // Set before the call, because the fakes read these members when the method reaches them.
    outcome = c.outcome;
    presented = c.presented;
    // The host is sent with spaces around it, and the "unreachable" case expects it without them.
    EXPECT_EQ(text_of(call("addPassword",
                           password_request("", "ann@example.org",
                                            R"({"imapHost":" imap.example.org ","imapPort":993,"security":"tls"})"))),
              c.problem);
  }
  EXPECT_TRUE(mail.accounts().empty());
  EXPECT_TRUE(secrets->entries.empty());
}

// Follows one request through all that it leaves behind: the answer, the login that was tried, the
// stored password and the stored account. A second request then replaces the account.
TEST_F(AddPassword, SavesTheTidiedAccountWithItsPin) {
  // 64 hex digits without separators and in small letters, which is a readable fingerprint;
  // "AB:CD" in the cases above is not.
  const std::string lower_pin(64, 'a');
  auto added =
      call("addPassword", password_request(R"(,"trustCertificate":")" + lower_pin + "\"", "  Ann@Example.org "));
  ASSERT_TRUE(std::holds_alternative<json::Value>(added)) << text_of(added);
  const std::string id = account_id_for_address("ann@example.org");
  json::Value account = std::get<json::Value>(added)["account"];
  EXPECT_EQ(account["id"], id);
  EXPECT_EQ(account["address"], "Ann@Example.org");
  EXPECT_EQ(account["state"], "ok");
  EXPECT_EQ(account["via"], "password");

  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "Ann@Example.org");
  EXPECT_EQ(logins[0].secret, "pw");  // only the line break at the end went
  // The pin must already be in place for the sign-in test, not only in the account that is saved
  // after it.
  EXPECT_EQ(logins[0].endpoint.pin, parse_fingerprint(lower_pin));
  EXPECT_EQ(secrets->entries[password_entry_name(id)], "pw");
  auto stored = mail.accounts();
  ASSERT_EQ(stored.size(), 1u);
  // Stored in the form format_fingerprint gives, not as it was sent.
  EXPECT_EQ(stored[0].pinned_sha256, format_fingerprint(*parse_fingerprint(lower_pin)));

  // The same address in other letters replaces the account.
  ASSERT_TRUE(std::holds_alternative<json::Value>(call("addPassword", password_request("", "ANN@example.org"))));
  stored = mail.accounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].address, "ANN@example.org");
  // The second request named no certificate, so the pin of the first one must not carry over to
  // the account that replaces it.
  EXPECT_EQ(stored[0].pinned_sha256, std::nullopt);
}

// One account without a stored password. What needs its server ends at the sign-in with no
// connection made, which is what the edit and send tests build on.
class WithAccount : public MailCall {
 protected:
  WithAccount() {
    Record account{"acc1", "me@example.com", Provider::other, Via::password, {"127.0.0.1", 1, Security::tls, ""}, {},
                   1};
    EXPECT_TRUE(mail.add_account(account));
  }
  // A cached message in the given draft state; its row id.
  // `at`: when its status began (seconds).
  std::int64_t message(std::uint32_t uid, std::optional<std::string_view> status = std::nullopt,
                       std::optional<std::string> text = std::nullopt, std::int64_t at = std::time(nullptr)) {
    // The row goes in with a fixed folder and uidvalidity; the uid alone tells messages apart and
    // is also part of the Message-ID, so a test must use each uid once.
    auto store = mail.open_store();
    MessageRow row;
    row.account = "acc1";
    row.folder = "INBOX";
    row.uidvalidity = 7;
    row.uid = uid;
    row.message_id = "m" + std::to_string(uid) + "@example.com";
    row.date = 1000;
    row.from_addr = "ann@example.com";
    row.subject = "Hello";
    EXPECT_TRUE(store->upsert_message(row));
    // The row's id is looked up again by its Message-ID, which is unique per uid here.
    const std::int64_t id = (*store->message_by_message_id(row.message_id))->id;
    const std::int64_t now = at;
    // The state is reached by the store's own steps and not written directly: saving begins, the
    // draft is stored, and for sending or unsure it is then claimed. Any other status stops at the
    // stored draft.
    if (status) {
      EXPECT_TRUE(store->begin_saving_draft(id, now));
      // A test can pass a text that is no draft, to get a "drafted" row whose draft can't be read.
      EXPECT_TRUE(store->store_draft(id, text.value_or(saved_text), now));
      if (*status == draft_status::sending) {
        EXPECT_TRUE(*store->claim_draft_for_send(id, now));
      }
      if (*status == draft_status::unsure) {
        EXPECT_TRUE(*store->claim_draft_for_send(id, now));
        // Only a claimed draft is marked unsure here, so the claim above has to come first.
        EXPECT_TRUE(*store->mark_draft_unsure(id, now));
      }
    }
    return id;
  }
  // "none" stands for a row without a draft status.
  std::string status_of(std::int64_t id) { return (*mail.open_store()->message(id))->draft_status.value_or("none"); }
  // `fields` is the inside of a JSON object without braces and follows the id after a comma.
  std::string edit(std::int64_t id, const std::string& fields) {
    return text_of(call("editDraft", R"({"id":)" + std::to_string(id) + "," + fields + "}"));
  }
  // A complete draft as the store keeps it; its messageId is null until an edit gives it one.
  const std::string saved_text =
      R"({"to":["ann@example.com"],"cc":[],"subject":"Re: Hello","body":"Hi","quoted":"","inReplyTo":"m1@example.com","references":[],"messageId":null})";
};

// The count is of messages that changed state, not of ids sent. A string in place of the list asks
// for nothing and gives no code.
TEST_F(WithAccount, RequestCountsOnlyTheMessagesItSwitches) {
  EXPECT_EQ(text_of(call("requestDrafts", R"({"ids":"7"})")), R"({"code":null,"count":0})");
  const std::int64_t fresh = message(1), drafted = message(2, draft_status::drafted);
  // "x" and 1.5 are skipped, and the drafted message is not switched, so of four items only the
  // fresh one counts.
  auto asked =
      call("requestDrafts", R"({"ids":[)" + std::to_string(fresh) + R"(,"x",1.5,)" + std::to_string(drafted) + "]}");
  ASSERT_TRUE(std::holds_alternative<json::Value>(asked)) << text_of(asked);
  EXPECT_EQ(std::get<json::Value>(asked)["count"], 1);
  const std::string code = std::get<json::Value>(asked)["code"];
  EXPECT_EQ(code.size(), 16u);
  EXPECT_EQ(status_of(fresh), "working");
  EXPECT_EQ(status_of(drafted), "drafted");
  // Nothing switched: the errand of the earlier call is still current.
  EXPECT_EQ(text_of(call("requestDrafts", "{}")), R"({"code":")" + code + R"(","count":0})");
  // A "working" message is switched again, with a new errand.
  auto again = std::get<json::Value>(call("requestDrafts", R"({"ids":[)" + std::to_string(fresh) + "]}"));
  EXPECT_EQ(again["count"], 1);
  EXPECT_NE(again["code"], code);
}

// Only a readable stored draft is answered with its content; an unknown id, a row without a draft
// and a draft with unreadable text all answer null and not a problem.
TEST_F(WithAccount, ReadingASavedDraft) {
  // The second message is made without any draft status, despite the variable's name.
  const std::int64_t drafted = message(1, draft_status::drafted), working = message(2);
  auto read = std::get<json::Value>(call("draft", R"({"id":)" + std::to_string(drafted) + "}"));
  EXPECT_EQ(read["draft"]["subject"], "Re: Hello");
  EXPECT_EQ(read["draft"]["messageId"], json::Value());
  EXPECT_EQ(text_of(call("draft", R"({"id":)" + std::to_string(working) + "}")), R"({"draft":null})");
  EXPECT_EQ(text_of(call("draft", R"({"id":999})")), R"({"draft":null})");
  // "drafted" without a text: the server is asked, but the session can't be
  // opened (no password), so a later call asks again.
  const std::int64_t untexted = message(3, draft_status::drafted, "not a draft");
  EXPECT_EQ(text_of(call("draft", R"({"id":)" + std::to_string(untexted) + "}")), R"({"draft":null})");
  // Not being able to ask the server must not be remembered as the draft being missing there.
  EXPECT_FALSE(mail.server_draft_missing(untexted));
}

// First the refusals, one per rule, then an edit at the very edge of the limits that has to pass,
// and last a repeated edit.
TEST_F(WithAccount, EditChecksTheReplyAndKeepsIt) {
  const std::int64_t id = message(1, draft_status::drafted);
  std::string many;
  // Eleven recipients, one more than the ten that the edit further down is allowed.
  for (int i = 0; i < 11; ++i) many += std::string(i ? "," : "") + "\"p" + std::to_string(i) + "@example.com\"";
  struct Case {
    std::string fields;
    std::string problem;
  };
  const Case cases[] = {
      {R"("subject":"s","body":"b")", "badRequest: the reply can't be read: missing field `to`"},
      {R"("to":"a@example.com","subject":"s","body":"b")",
       "badRequest: the reply can't be read: field `to`: invalid type: string \"a@example.com\", expected a sequence"},
      {R"("to":["a@example.com"],"cc":["b@example.com",5],"subject":"s","body":"b")",
       "badRequest: the reply can't be read: field `cc`: invalid type: integer `5`, expected a string"},
      {R"("to":["a@example.com"],"body":"b")", "badRequest: the reply can't be read: missing field `subject`"},
      {R"("to":[],"subject":"s","body":"b")", R"(mailSend {"reason":"noRecipient"})"},
      {R"("to":["not an address"],"subject":"s","body":"b")", R"(mailSend {"reason":"address"}: not an address)"},
      {R"("to":[)" + many + R"(],"subject":"s","body":"b")", R"(mailSend {"reason":"tooManyRecipients"})"},
      {R"("to":["a@example.com"],"subject":" ","body":"b")", R"(mailSend {"reason":"noSubject"})"},
      {R"("to":["a@example.com"],"subject":"s","body":" \n ")", R"(mailSend {"reason":"noBody"})"},
      {R"("to":["a@example.com"],"subject":"s","body":")" + std::string(20001, 'x') + "\"",
       R"(mailSend {"reason":"bodyTooLong"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(edit(id, c.fields), c.problem) << c.fields.substr(0, 60);

  // Ten recipients once the cc repeating a "to" is dropped; the server
  // can't be reached, so the draft is kept only here.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += std::string(i ? "," : "") + "\"p" + std::to_string(i) + "@example.com\"";
  auto edited = call("editDraft", R"({"id":)" + std::to_string(id) + R"(,"to":[)" + ten +
                                      R"(],"cc":["P0@Example.com"],"subject":"New","body":" )" +
                                      std::string(20000, 'y') + " \"}");
  ASSERT_TRUE(std::holds_alternative<json::Value>(edited)) << text_of(edited);
  json::Value reply = std::get<json::Value>(edited);
  // False because the server's copy could not be saved; the edit itself still succeeds.
  EXPECT_EQ(reply["inDrafts"], false);
  EXPECT_EQ(reply["draft"]["cc"], json::Value::array());
  EXPECT_EQ(reply["draft"]["inReplyTo"], "m1@example.com");
  const std::string message_id = reply["draft"]["messageId"];
  EXPECT_NE(message_id.find("@example.com"), std::string::npos);
  EXPECT_EQ(status_of(id), "drafted");
  auto kept = std::get<json::Value>(call("draft", R"({"id":)" + std::to_string(id) + "}"));
  // Reading the draft back gives exactly what the edit answered.
  EXPECT_EQ(kept["draft"], reply["draft"]);
  // A second edit keeps the Message-ID.
  auto second = std::get<json::Value>(
      call("editDraft", R"({"id":)" + std::to_string(id) + R"(,"to":["a@example.com"],"subject":"s","body":"b"})"));
  EXPECT_EQ(second["draft"]["messageId"], message_id);
}

// Goes through the states for both methods: an edit is possible in "drafted" and "unsure", marking
// as sent in "unsure" or after an old claim.
TEST_F(WithAccount, StatesThatAllowNoEditOrMark) {
  // The first message has no draft status at all, and the claim of the second was made just now.
  const std::int64_t working = message(1), sending = message(2, draft_status::sending),
                     unsure = message(3, draft_status::unsure), drafted = message(4, draft_status::drafted);
  const std::string fields = R"("to":["a@example.com"],"subject":"s","body":"b")";
  EXPECT_EQ(edit(working, fields), R"(mailSend {"reason":"notSaved"})");
  EXPECT_EQ(edit(sending, fields), R"(mailSend {"reason":"notSaved"})");  // a send holds it
  EXPECT_EQ(edit(999, fields), R"(mailSend {"reason":"gone"})");
  // rfind from position 0 tests how the text begins. The edit of an unsure draft is accepted but
  // leaves it unsure, since it doesn't settle whether the earlier send went out.
  EXPECT_EQ(edit(unsure, fields).rfind(R"({"draft":)", 0), 0u);
  EXPECT_EQ(status_of(unsure), "unsure");

  auto mark = [&](std::int64_t id) { return text_of(call("markSent", R"({"id":)" + std::to_string(id) + "}")); };
  EXPECT_EQ(mark(drafted), R"(mailSend {"reason":"notSaved"})");
  EXPECT_EQ(mark(999), R"(mailSend {"reason":"gone"})");
  EXPECT_EQ(mark(unsure), "{}");
  EXPECT_EQ(status_of(unsure), "sent");
  // Marking is not repeatable: the first call made it "sent", which is no longer a state that can
  // be marked.
  EXPECT_EQ(mark(unsure), R"(mailSend {"reason":"notSaved"})");
  EXPECT_EQ(mark(sending), R"(mailSend {"reason":"notSaved"})");  // its send is still running
  // A claim left for longer than 900 seconds may have gone out like an unsure one.
  const std::int64_t stale = message(5, draft_status::sending, std::nullopt, std::time(nullptr) - 901);
  EXPECT_EQ(mark(stale), "{}");
  EXPECT_EQ(status_of(stale), "sent");
}

// A send claims the draft before it signs in, so a failed sign-in has to undo the claim. The two
// states it can start from are checked apart, because each must come back as it was.
TEST_F(WithAccount, SendGivesThePagesReasonsAndPutsTheClaimBack) {
  const std::int64_t working = message(1), drafted = message(2, draft_status::drafted),
                     unsure = message(3, draft_status::unsure), sending = message(4, draft_status::sending);
  auto send = [&](std::int64_t id) { return text_of(call("send", R"({"id":)" + std::to_string(id) + "}")); };
  EXPECT_EQ(send(999), R"(mailSend {"reason":"gone"})");
  EXPECT_EQ(send(working), R"(mailSend {"reason":"notSaved"})");
  // Another send already holds this draft, so the claim fails before any sign-in is tried.
  EXPECT_EQ(send(sending), R"(mailSend {"reason":"notSaved"})");
  // No password kept for the account: nothing went out, and each draft is
  // back in the state it had before the claim.
  EXPECT_EQ(send(drafted), R"(mailSend {"reason":"needsSignIn"})");
  EXPECT_EQ(send(unsure), R"(mailSend {"reason":"needsSignIn"})");
  EXPECT_EQ(status_of(drafted), "drafted");
  EXPECT_EQ(status_of(unsure), "unsure");
}

// A send whose outcome was never written: the row stays "sending" in every
// process until the person answers. "It was sent" settles it; "send it
// anyway" lets it go first (here the send then fails at the sign-in, which
// puts the claim back to "unsure").
TEST_F(WithAccount, AnUnrecordedSendWaitsForThePersonsWord) {
  // 1000 seconds is beyond the 900 after which a claim counts as left behind; the message claimed
  // at `now` is well within them.
  const std::int64_t now = std::time(nullptr), old = now - 1000;
  const std::int64_t sent = message(1, draft_status::sending, std::nullopt, old),
                     again = message(2, draft_status::sending, std::nullopt, old),
                     fresh = message(3, draft_status::sending, std::nullopt, now);
  for (std::int64_t id : {sent, again}) ASSERT_TRUE(*mail.open_store()->mark_send_unsettled(id, old));
  ASSERT_TRUE(*mail.open_store()->mark_send_unsettled(fresh, now));
  // `more` is put straight after the id and has to bring its own comma.
  auto send = [&](std::int64_t id, const char* more = "") {
    return text_of(call("send", R"({"id":)" + std::to_string(id) + more + "}"));
  };
  // Without "anyway" even an old claim is not sent again, and an edit is refused as well.
  EXPECT_EQ(send(again), R"(mailSend {"reason":"notSaved"})");
  EXPECT_EQ(edit(again, R"("to":["a@example.com"],"subject":"s","body":"b")"), R"(mailSend {"reason":"notSaved"})");
  EXPECT_EQ(send(again, R"(,"anyway":"yes")"), R"(mailSend {"reason":"notSaved"})") << "only true lets it go";
  EXPECT_EQ(status_of(again), "sending");

  EXPECT_EQ(send(again, R"(,"anyway":true)"), R"(mailSend {"reason":"needsSignIn"})");
  // It was "sending" before, but comes back as "unsure": the failed sign-in settles nothing about
  // the first send.
  EXPECT_EQ(status_of(again), "unsure");
  EXPECT_EQ(text_of(call("markSent", R"({"id":)" + std::to_string(sent) + "}")), "{}");
  EXPECT_EQ(status_of(sent), "sent");
  // A claim of the last quarter of an hour may be a send still under way.
  EXPECT_EQ(send(fresh, R"(,"anyway":true)"), R"(mailSend {"reason":"notSaved"})");
  EXPECT_EQ(status_of(fresh), "sending");
}

// Each value that isn't false follows a call with false, so the message is unpicked at that point
// and a true result can only come from the call being tested.
TEST_F(WithAccount, OnlyFalseUnpicks) {
  const std::int64_t id = message(1);
  // Opens the store and reads the row at every use, so it sees what the last call wrote.
  auto picked = [&] { return (*mail.open_store()->message(id))->selected; };
  const std::pair<std::string, bool> cases[] = {
      {R"("picked":false)", false}, {R"("picked":"no")", true},   {R"("picked":false)", false},
      {R"("picked":0)", true},      {R"("picked":false)", false}, {R"("picked":null)", true},
  };
  for (const auto& [picked_param, expected] : cases) {
    EXPECT_EQ(text_of(call("pick", R"({"id":)" + std::to_string(id) + "," + picked_param + "}")), "{}");
    EXPECT_EQ(picked(), expected) << picked_param;
  }
}

// With three messages, a count of 3 stands for any limit that is large enough. Only 0, raised to
// 1, and 2 cut the list; 5000 is capped but still above three, and the unusable values fall back
// to the default.
TEST_F(WithAccount, MessagesLimitTakesOnlyANonNegativeInteger) {
  for (std::uint32_t uid = 1; uid <= 3; ++uid) message(uid);
  const std::pair<const char*, std::size_t> cases[] = {
      {R"({"limit":0})", 1},   {R"({"limit":2})", 2},   {R"({"limit":5000})", 3}, {R"({"limit":-3})", 3},
      {R"({"limit":2.5})", 3}, {R"({"limit":"1"})", 3}, {R"({"limit":null})", 3}, {"[1]", 3},
  };
  for (const auto& [params, count] : cases) {
    auto listed = call("messages", params);
    ASSERT_TRUE(std::holds_alternative<json::Value>(listed)) << text_of(listed);
    EXPECT_EQ(std::get<json::Value>(listed)["messages"].size(), count) << params;
  }
}

}  // namespace
}  // namespace zqv::mail
