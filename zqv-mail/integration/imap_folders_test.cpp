// Folder operations and opening messages inside a signed-in session: against
// a real Dovecot, and against scripted servers for what Dovecot never does.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-mail/imap/folders.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/integration/scripted_server.hpp"

namespace zqv::mail::imap {

// Failures print as their kind and text in test output.
inline void PrintTo(const ReadFailure& f, std::ostream* out) {
  *out << "ReadFailure(" << int(f.kind) << ", " << f.text << ")";
}

namespace {

namespace asio = boost::asio;
using testing::Dovecot;

// `id` comes without angle brackets. `extra` goes in behind the Message-ID, so it must hold whole
// header lines with their own line ends, such as "In-Reply-To: <orig@x>\n"; the blank line that
// ends the headers follows it.
std::string message(const std::string& id, const std::string& subject, const std::string& extra = {}) {
  return "From: a@example.org\nTo: ann@example.org\nSubject: " + subject + "\nMessage-ID: <" + id + ">\n" + extra +
         "\nHello.\n";
}

MessageRow row_at(std::string folder, std::uint32_t uid, std::uint32_t uidvalidity) {
  MessageRow row;
  row.folder = std::move(folder);
  row.uid = uid;
  row.uidvalidity = uidvalidity;
  return row;
}

// One Dovecot serves the whole suite, so what a test changes stays changed for the rest. The tests
// keep apart by message: opening reads UID 1 of INBOX, moving takes UID 2 out of it, and the
// deletion in Drafts removes only the two copies of same@x.
class DovecotFolders : public ::testing::Test {
 protected:
  // Delivery order matters: a fresh folder hands out UIDs from 1 upwards, so m1@x becomes UID 1
  // and m2@x UID 2 in INBOX, the numbers the tests use. A server that didn't start gets no mail,
  // and SetUp then fails each test.
  static void SetUpTestSuite() {
    server = new Dovecot();
    if (!server->ready()) return;
    server->save(testing::kAnn, "INBOX", message("m1@x", "First"));
    server->save(testing::kAnn, "INBOX", message("m2@x", "Second"));
    server->save(testing::kAnn, "Drafts", message("d1@x", "Re: older", "In-Reply-To: <orig@x>\n"));
    server->save(testing::kAnn, "Drafts", message("d2@x", "Re: newer", "In-Reply-To: <orig@x>\n"));
    server->save(testing::kAnn, "Drafts", message("same@x", "copy 1"));
    server->save(testing::kAnn, "Drafts", message("same@x", "copy 2"));
  }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override { ASSERT_TRUE(server->ready()); }

  // T must be named at the call, since it can't be deduced from a lambda. Each call signs in anew
  // and logs out, so no selected folder carries over from one operation to the next.
  template <class T>
  T in_session(std::function<Task<T>(ImapSession&)> work) {
    asio::io_context io;
    return async::block_on(io, [&]() -> Task<T> {
      // Named first: GCC 12 destroys temporaries of a co_await expression twice.
      const ImapLogin login{ImapLogin::Kind::password, testing::kAnn, testing::kAnnPassword,
                            server->endpoint(Security::tls)};
      auto opened = co_await imap_login(login);
      // Refers into `opened`, which has to stay alive until the logout is over. A failed sign-in
      // holds no session: std::get then throws, and the test fails with that exception.
      auto& session = std::get<ImapSession>(opened);
      T result = co_await work(session);
      co_await logout(session, std::chrono::seconds(5));
      co_return result;
    }());
  }

  // doveadm prints a line such as "INBOX uidvalidity=1712"; the number is read from behind the
  // "=". The folder isn't quoted for the shell, so it must be a plain word.
  std::uint32_t uidvalidity(const std::string& folder) {
    const std::string out = server->doveadm("mailbox status -u " + testing::kAnn + " uidvalidity " + folder);
    return static_cast<std::uint32_t>(std::stoul(out.substr(out.find('=') + 1)));
  }
  std::string flags(const std::string& folder, int uid) {
    return server->doveadm("fetch -u " + testing::kAnn + " flags mailbox " + folder + " uid " + std::to_string(uid));
  }

  static Dovecot* server;
};
Dovecot* DovecotFolders::server = nullptr;

TEST_F(DovecotFolders, SpecialFoldersByTheirMarks) {
  EXPECT_EQ(in_session<std::string>([](ImapSession& s) { return find_drafts_folder(s); }), "Drafts");
  using Name = std::optional<std::string>;
  EXPECT_EQ(in_session<Name>([](ImapSession& s) { return find_sent_folder(s); }), "Sent");
  EXPECT_EQ(in_session<Name>([](ImapSession& s) { return find_trash_folder(s); }), "Trash");
}

TEST_F(DovecotFolders, OpeningLeavesTheMessageUnread) {
  using Opened = std::variant<std::string, ReadFailure>;
  const MessageRow row = row_at("INBOX", 1, uidvalidity("INBOX"));
  auto opened = in_session<Opened>([&](ImapSession& s) { return fetch_message_within_limit(s, row); });
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_NE(std::get<std::string>(opened).find("Subject: First"), std::string::npos);
  EXPECT_EQ(flags("INBOX", 1).find("\\Seen"), std::string::npos);

  const ReadFailure not_there{ReadFailure::Kind::not_on_server, {}};
  // UID 1 exists, but under another UIDVALIDITY it may be a different message: the fetch has to
  // refuse it, not return what now has that number.
  MessageRow renumbered = row;
  renumbered.uidvalidity += 1;
  EXPECT_EQ(std::get<ReadFailure>(
                in_session<Opened>([&](ImapSession& s) { return fetch_message_within_limit(s, renumbered); })),
            not_there);
  MessageRow gone = row;
  gone.uid = 999;
  EXPECT_EQ(
      std::get<ReadFailure>(in_session<Opened>([&](ImapSession& s) { return fetch_message_within_limit(s, gone); })),
      not_there);
  MessageRow no_folder = row;
  no_folder.folder = "Nowhere";
  EXPECT_EQ(std::get<ReadFailure>(
                in_session<Opened>([&](ImapSession& s) { return fetch_message_within_limit(s, no_folder); })),
            not_there);
}

TEST_F(DovecotFolders, SavedReplyCopies) {
  using Raw = std::optional<std::string>;
  auto newest = in_session<Raw>([](ImapSession& s) { return fetch_raw_message(s, "Drafts", "orig@x"); });
  ASSERT_TRUE(newest);
  EXPECT_NE(newest->find("Re: newer"), std::string::npos);
  EXPECT_FALSE(in_session<Raw>([](ImapSession& s) { return fetch_raw_message(s, "Drafts", "nobody@x"); }));
  EXPECT_FALSE(in_session<Raw>([](ImapSession& s) { return fetch_raw_message(s, "Drafts", "orig x"); }));

  using Deleted = std::variant<std::uint64_t, MailServerError>;
  EXPECT_EQ(std::get<std::uint64_t>(
                in_session<Deleted>([](ImapSession& s) { return delete_server_draft(s, "Drafts", "same@x"); })),
            2u);
  EXPECT_EQ(std::get<std::uint64_t>(
                in_session<Deleted>([](ImapSession& s) { return delete_server_draft(s, "Drafts", "same@x"); })),
            0u);
  // Refused as errors, not answered with 0. An empty id matters most: IMAP's HEADER search with an
  // empty string matches every message that has the header.
  for (const char* bad : {"", "a b@x", "a\"b@x", "<a@x>", "a\\b@x"}) {
    EXPECT_EQ(std::get<MailServerError>(
                  in_session<Deleted>([&](ImapSession& s) { return delete_server_draft(s, "Drafts", bad); })),
              not_a_mail_server("the message id"))
        << bad;
  }
}

TEST_F(DovecotFolders, MovingToTrash) {
  using Moved = std::optional<MailServerError>;
  const std::uint32_t validity = uidvalidity("INBOX");
  EXPECT_EQ(in_session<Moved>([&](ImapSession& s) { return move_to_trash(s, "INBOX", validity, {2}, "Trash"); }),
            std::nullopt);
  EXPECT_NE(server->doveadm("search -u " + testing::kAnn + " mailbox Trash header Message-ID m2@x"), "");
  // INBOX is case-insensitive in IMAP, so "inbox" is the source folder itself. The refusal leaves
  // UID 1 where the opening test needs it.
  EXPECT_EQ(in_session<Moved>([&](ImapSession& s) { return move_to_trash(s, "INBOX", validity, {1}, "inbox"); }),
            not_a_mail_server("moving"));
  EXPECT_EQ(in_session<Moved>([&](ImapSession& s) { return move_to_trash(s, "INBOX", validity, {}, "Trash"); }),
            not_a_mail_server("moving"));
  EXPECT_EQ(in_session<Moved>([&](ImapSession& s) { return move_to_trash(s, "INBOX", validity + 1, {1}, "Trash"); }),
            not_a_mail_server("the folder was renumbered"));
}

// ---- scripted servers

// Answers each command by the first rule whose prefix its text (after the
// tag) starts with; records what was asked. A rule's answer is its untagged
// lines and a status: "OK", "NO" or "BAD" for the tagged completion, or
// "BYE" for a goodbye, after which the server leaves.
struct Rules {
  // The first match wins, so a specific prefix must stand before a shorter one that covers it:
  // "UID FETCH" alone answers both the size and the body request.
  std::vector<std::pair<std::string, std::string>> rules;  // prefix, untagged lines + status
  // Shared, so that the script's copies write into the list the test reads afterwards. A copied
  // Rules object records into the same list too.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

  testing::Scripted script() const {
    const auto command_of = [](const std::string& line) {
      std::string command = line.substr(testing::tag_of(line).size() + 1);
      if (!command.empty() && command.back() == '\r') command.pop_back();
      return command;
    };
    // Owns a copy of the rules, so the script can outlive this object. The returned pointer leads
    // into the copy inside the closure and holds only as long as that closure does.
    const auto rule_for = [rules = rules](const std::string& command) -> const std::string* {
      for (const auto& [prefix, answer] : rules)
        if (command.rfind(prefix, 0) == 0) return &answer;
      return nullptr;
    };
    // `asked = asked` copies the shared pointer; a bare [=] would capture `this` for it, and the
    // script would dangle once the Rules object is gone.
    testing::Scripted script{
        "", [=, asked = asked](const std::string& line) {
          const std::string command = command_of(line);
          asked->push_back(command);
          const std::string* answer = rule_for(command);
          if (!answer) return testing::tag_of(line) + " BAD unknown\r\n";
          // The last line break parts the two: "* 3 EXISTS\nOK" gives the untagged line "* 3
          // EXISTS\n" and the status "OK"; "NO no move" has no break and is the status as a whole.
          const auto last = answer->rfind('\n');
          const std::string untagged = last == std::string::npos ? "" : answer->substr(0, last + 1);
          const std::string status = last == std::string::npos ? *answer : answer->substr(last + 1);
          std::string out;
          // Turns each "\n" into CRLF, so a literal written in a rule must hold no line break: the
          // added CR would make it longer than its announced size. `untagged` ends in "\n" when it
          // isn't empty, so find succeeds on each round.
          for (std::size_t pos = 0; pos < untagged.size();) {
            const auto end = untagged.find('\n', pos);
            out += untagged.substr(pos, end - pos) + "\r\n";
            pos = end + 1;
          }
          if (status.starts_with("BYE")) return out + "* " + status + "\r\n";
          return out + testing::tag_of(line) + " " + status + " done\r\n";
        }};
    script.leave_after = [=](const std::string& line) {
      // The same split as in the reply. Without a line break rfind gives npos, and npos + 1 wraps
      // to 0, so the whole answer is the status.
      const std::string* answer = rule_for(command_of(line));
      return answer && answer->substr(answer->rfind('\n') + 1).starts_with("BYE");
    };
    return script;
  }
};

// The session on a scripted server; once the work is done the client
// leaves, and the server reads to the end, so that `asked` holds all the
// client sent.
template <class T>
T scripted(const testing::Scripted& script, std::function<Task<T>(ImapSession&)> work) {
  asio::io_context io;
  ImapSession session = testing::scripted_session(io, script);
  T result = async::block_on(io, work(session));
  session.close();
  // On a stopped context run would return at once; restart clears that. run then lets the server
  // read what is left and ends when nothing remains to do, so the test can compare `asked` as a
  // full list.
  io.restart();
  io.run();
  return result;
}

template <class T>
T scripted(const Rules& rules, std::function<Task<T>(ImapSession&)> work) {
  return scripted<T>(rules.script(), std::move(work));
}

TEST(ScriptedFolders, FindersLookOnlyAtMarks) {
  // The first folder has the name Trash but no mark, Bin has the mark, and Papierkorb has it too
  // but can't be selected.
  Rules two_trash{{{"LIST",
                    "* LIST (\\HasNoChildren) \"/\" Trash\n* LIST (\\Trash) \"/\" Bin\n"
                    "* LIST (\\Trash \\Noselect) \"/\" Papierkorb\nOK"}}};
  using Name = std::optional<std::string>;
  EXPECT_EQ(scripted<Name>(two_trash, [](ImapSession& s) { return find_trash_folder(s); }), "Bin");
  EXPECT_EQ(scripted<Name>(two_trash, [](ImapSession& s) { return find_sent_folder(s); }), std::nullopt);
  // No \Drafts mark is in the list: the name "Drafts" is assumed, even though the server shows no
  // such folder.
  EXPECT_EQ(scripted<std::string>(two_trash, [](ImapSession& s) { return find_drafts_folder(s); }), "Drafts");
  Rules failing{{{"LIST", "NO no lists"}}};
  EXPECT_EQ(scripted<std::string>(failing, [](ImapSession& s) { return find_drafts_folder(s); }), "Drafts");
}

TEST(ScriptedFolders, MoveFallsBackOnlyWithUidplus) {
  using Moved = std::optional<MailServerError>;
  const std::string select = "* OK [UIDVALIDITY 42] ok\nOK";
  Rules uidplus{{{"SELECT", select},
                 {"UID MOVE", "NO no move"},
                 {"CAPABILITY", "* CAPABILITY IMAP4rev1 UIDPLUS\nOK"},
                 {"UID COPY", "OK"},
                 {"UID STORE", "OK"},
                 {"UID EXPUNGE", "OK"}}};
  EXPECT_EQ(scripted<Moved>(uidplus,
                            [](ImapSession& s) {
                              return move_to_trash(s, "INBOX", 42, {7, 3, 9}, "Bin");
                            }),
            std::nullopt);
  // The order protects the mail: nothing is marked deleted before its copy is made, and UID
  // EXPUNGE removes only the named messages. CAPABILITY is asked only once UID MOVE has failed.
  // The UIDs go out as given, 7,3,9, unsorted.
  EXPECT_EQ(*uidplus.asked,
            (std::vector<std::string>{"SELECT INBOX", "UID MOVE 7,3,9 Bin", "CAPABILITY", "UID COPY 7,3,9 Bin",
                                      "UID STORE 7,3,9 +FLAGS (\\Deleted)", "UID EXPUNGE 7,3,9"}));

  Rules plain{{{"SELECT", select}, {"UID MOVE", "BAD what"}, {"CAPABILITY", "* CAPABILITY IMAP4rev1\nOK"}}};
  EXPECT_EQ(scripted<Moved>(plain, [](ImapSession& s) { return move_to_trash(s, "INBOX", 42, {1}, "Bin"); }),
            not_a_mail_server("this server can neither move nor safely expunge"));
  // It stops behind CAPABILITY, with nothing copied or marked. A plain EXPUNGE would also remove
  // messages that someone else had marked as deleted.
  EXPECT_EQ(plain.asked->size(), 3u);

  Rules no_validity{{{"SELECT", "* 3 EXISTS\nOK"}}};
  EXPECT_EQ(scripted<Moved>(no_validity, [](ImapSession& s) { return move_to_trash(s, "INBOX", 42, {1}, "Bin"); }),
            not_a_mail_server("the folder was renumbered"));
  Rules copy_fails{{{"SELECT", select},
                    {"UID MOVE", "NO"},
                    {"CAPABILITY", "* CAPABILITY UIDPLUS\nOK"},
                    {"UID COPY", "NO over quota"}}};
  EXPECT_EQ(scripted<Moved>(copy_fails, [](ImapSession& s) { return move_to_trash(s, "INBOX", 42, {1}, "Bin"); }),
            not_a_mail_server("copying"));
}

TEST(ScriptedFolders, SizeIsAskedBeforeTheBody) {
  using Opened = std::variant<std::string, ReadFailure>;
  const MessageRow row = row_at("INBOX", 5, 42);
  // 25,000,000 bytes is the last size that opens; one byte more is refused.
  for (const auto& [size, opens] : {std::pair{25'000'000, true}, std::pair{25'000'001, false}}) {
    Rules server{{{"SELECT", "* OK [UIDVALIDITY 42] ok\nOK"},
                  {"UID FETCH 5 (UID RFC822.SIZE)", "* 1 FETCH (UID 5 RFC822.SIZE " + std::to_string(size) + ")\nOK"},
                  {"UID FETCH 5 (UID BODY.PEEK[])", "* 1 FETCH (UID 5 BODY[] \"Subject: hi\")\nOK"}}};
    auto opened = scripted<Opened>(server, [&](ImapSession& s) { return fetch_message_within_limit(s, row); });
    if (opens) {
      EXPECT_EQ(std::get<std::string>(opened), "Subject: hi");
      // The LOGOUT went out behind the body's FETCH.
      EXPECT_EQ(*server.asked, (std::vector<std::string>{"SELECT INBOX", "UID FETCH 5 (UID RFC822.SIZE)",
                                                         "UID FETCH 5 (UID BODY.PEEK[])", "LOGOUT"}));
    } else {
      EXPECT_EQ(std::get<ReadFailure>(opened), (ReadFailure{ReadFailure::Kind::other, std::string(kTooLargeToOpen)}));
      EXPECT_EQ(server.asked->size(), 2u);  // the body was never asked for
    }
  }
  // A server that gives a small size and then announces a body over the
  // literal cap: refused at the announcement, with the size sentence.
  Rules lying{{{"SELECT", "* OK [UIDVALIDITY 42] ok\nOK"},
               {"UID FETCH 5 (UID RFC822.SIZE)", "* 1 FETCH (UID 5 RFC822.SIZE 10)\nOK"},
               {"UID FETCH 5 (UID BODY.PEEK[])", "* 1 FETCH (UID 5 BODY[] {26000001}\nOK"}}};
  // The announced 26,000,001 bytes don't follow, only the tagged line does, so the refusal has to
  // come from the number alone.
  EXPECT_EQ(std::get<ReadFailure>(
                scripted<Opened>(lying, [&](ImapSession& s) { return fetch_message_within_limit(s, row); })),
            (ReadFailure{ReadFailure::Kind::other, std::string(kTooLargeToOpen)}));
  // The size asked for behind a SELECT that failed counts for nothing.
  Rules no_folder{{{"SELECT", "NO"}, {"UID FETCH 5 (UID RFC822.SIZE)", "* 1 FETCH (UID 5 RFC822.SIZE 10)\nOK"}}};
  EXPECT_EQ(std::get<ReadFailure>(
                scripted<Opened>(no_folder, [&](ImapSession& s) { return fetch_message_within_limit(s, row); }))
                .kind,
            ReadFailure::Kind::not_on_server);
  // SELECT and the size request went out together, so the server saw both although the first
  // failed; the body wasn't asked for.
  EXPECT_EQ(no_folder.asked->size(), 2u);
  Rules expunged{{{"SELECT", "* OK [UIDVALIDITY 42] ok\nOK"}, {"UID FETCH", "OK"}}};
  EXPECT_EQ(std::get<ReadFailure>(
                scripted<Opened>(expunged, [&](ImapSession& s) { return fetch_message_within_limit(s, row); }))
                .kind,
            ReadFailure::Kind::not_on_server);
}

// The body's answer names the message it is for: only the one asked for
// is taken. A server that leaves before the message is in has not said
// the message is gone.
TEST(ScriptedFolders, OpeningTakesOnlyTheAskedMessageWhileTheServerStays) {
  using Opened = std::variant<std::string, ReadFailure>;
  const MessageRow row = row_at("INBOX", 5, 42);
  const Opened not_there = ReadFailure{ReadFailure::Kind::not_on_server, {}};
  const Opened cut_off = ReadFailure{ReadFailure::Kind::other, std::string(kConnectionEnded)};
  const std::string size_of_5 = "* 1 FETCH (UID 5 RFC822.SIZE 11)\nOK";
  struct Case {
    const char* what;
    std::string size;
    std::string body;
    Opened opened;
  };
  // The sequence numbers 1 and 2 prove nothing, only the UID in the line counts: a body without
  // one is dropped, though it came in answer to the request. Where `body` is empty, the case ends
  // at the size.
  const Case cases[] = {
      {"another message's body first", size_of_5,
       "* 2 FETCH (UID 9 BODY[] \"not this\")\n* 1 FETCH (UID 5 BODY[] \"Subject: hi\")\nOK", "Subject: hi"},
      {"only another message's body", size_of_5, "* 2 FETCH (UID 9 BODY[] \"not this\")\nOK", not_there},
      {"a body without its UID", size_of_5, "* 1 FETCH (BODY[] \"Subject: hi\")\nOK", not_there},
      {"only another message's size", "* 2 FETCH (UID 9 RFC822.SIZE 11)\nOK", "", not_there},
      {"goodbye before the body", size_of_5, "* 1 FETCH (UID 5 FLAGS ())\nBYE shutting down", cut_off},
      {"goodbye before the size", "BYE shutting down", "", cut_off},
  };
  for (const Case& c : cases) {
    Rules server{{{"SELECT", "* OK [UIDVALIDITY 42] ok\nOK"},
                  {"UID FETCH 5 (UID RFC822.SIZE)", c.size},
                  {"UID FETCH 5 (UID BODY.PEEK[])", c.body}}};
    EXPECT_EQ(scripted<Opened>(server, [&](ImapSession& s) { return fetch_message_within_limit(s, row); }), c.opened)
        << c.what;
  }
}

// Dovecot ends the session as soon as it reads a LOGOUT, dropping what it
// still had to send: a LOGOUT sent together with the body's FETCH lost the
// end of a large body now and then.
TEST(ScriptedFolders, TheLogoutWaitsForTheWholeBody) {
  using Opened = std::variant<std::string, ReadFailure>;
  std::string body;
  // The pieces join without line breaks, since script() would turn each into CRLF and the
  // literal's count would be off. The loop ends at 4007 characters: 10 × 21, 90 × 22 and 79 × 23.
  // The literal announces body.size(), not the round 4000 of the size answer.
  for (int i = 0; body.size() < 4000; ++i) body += "line " + std::to_string(i) + " of the message";
  Rules rules{{{"SELECT", "* OK [UIDVALIDITY 42] ok\nOK"},
               {"UID FETCH 5 (UID RFC822.SIZE)", "* 1 FETCH (UID 5 RFC822.SIZE 4000)\nOK"},
               {"UID FETCH 5 (UID BODY.PEEK[])",
                "* 1 FETCH (UID 5 BODY[] {" + std::to_string(body.size()) + "}\n" + body + ")\nOK"},
               {"LOGOUT", "BYE logging out"}}};
  testing::Scripted server = rules.script();
  // The answer is over 4000 bytes, so in pieces of 1000 its end is still to come when the first
  // part arrives. A LOGOUT sent by then would cut it off.
  server.piece = 1000;
  server.leaves_at_logout = true;
  const MessageRow row = row_at("INBOX", 5, 42);
  EXPECT_EQ(scripted<Opened>(server, [&](ImapSession& s) { return fetch_message_within_limit(s, row); }), Opened(body));
  EXPECT_EQ(rules.asked->back(), "LOGOUT");
}

}  // namespace
}  // namespace zqv::mail::imap
