#pragma once
// The IMAP client on one connection: commands one at a time (or several
// sent together), each answer collected whole under the codec's caps; the opening of a signed-in
// session (TLS or STARTTLS, greeting, LOGIN or XOAUTH2) and its check.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-mail/imap/codec.hpp"
#include "zqv-mail/net/stream.hpp"
#include "zqv-mail/servers.hpp"

namespace zqv::mail::imap {

using async::Task;

// How a command ended.
struct Answer {
  enum class Outcome { ok, no, bad, broken, too_large, invalid_argument };
  Outcome outcome = Outcome::broken;
  std::vector<Response> untagged;
  Response completion;  // the tagged response for ok, no and bad

  bool ok() const { return outcome == Outcome::ok; }
};

class Connection {
 public:
  explicit Connection(net::MailStream stream, Limits limits = {}) : stream_(std::move(stream)), reader_(limits) {}

  // The next response; none when the stream ended (`ended()`), a read
  // failed or the bytes were not a response.
  Task<std::optional<Response>> read_response();
  bool ended() const { return ended_; }

  std::string next_tag();
  // Sends the command's pieces (waiting for a continuation before each
  // literal) and collects the answer up to its tagged completion.
  // `literal_limit` lowers the literal cap for this answer (0: the general cap).
  Task<Answer> run(Command command, std::size_t literal_limit = 0);
  // A command with arguments made by `build`; `invalid_argument` when it
  // refuses one.
  Task<Answer> run(std::string_view verb, const std::function<bool(CommandBuilder&)>& build,
                   std::size_t literal_limit = 0);
  // Sends the commands one behind the other without waiting in between and
  // collects their answers in order, so the wait on the server is paid once
  // for all of them. A command with a literal waits for the server's
  // continuation, so a list holding one runs one command at a time. After a
  // broken or oversized answer the later ones are broken.
  Task<std::vector<Answer>> run_pipelined(std::vector<Command> commands);
  // A command sent without waiting for its answer, which `answer_of` collects
  // later: the next command can go out as soon as the answer before it is
  // read, so that the server works on it while that answer is dealt with.
  // Gives the command's tag; none when it holds a literal (the server must
  // ask for that first) or the write failed.
  Task<std::optional<std::string>> send_ahead(Command command);
  // The answer to a command sent ahead, as `run` collects it.
  Task<Answer> answer_of(std::string tag, std::size_t literal_limit = 0);
  // SASL: each continuation is answered with the base64 of `respond`'s answer.
  Task<Answer> authenticate(std::string_view mechanism, const std::function<std::string()>& respond);

  // The stream, without whatever was read ahead (the STARTTLS upgrade).
  net::MailStream take_stream() { return std::move(stream_); }
  void close() { stream_.close(); }
  // Sends a LOGOUT without waiting for its answer, for a session whose last
  // answer is in: `logout` then only closes.
  Task<void> send_logout();
  bool logged_out() const { return logged_out_; }

 private:
  Task<bool> fill();
  Task<Answer> collect(std::string tag, Answer answer);

  net::MailStream stream_;
  ResponseReader reader_;
  unsigned tags_ = 0;
  bool ended_ = false;
  bool logged_out_ = false;
  std::optional<CodecError> codec_error_;
};

// The number of an untagged OK's response code, e.g. 57 of "[UIDNEXT 57]".
std::optional<std::uint64_t> code_number(const Answer& answer, std::string_view word);

using ImapLogin = net::ServerLogin;

using ImapSession = Connection;

// UID FETCH of a UID set with the given data items, the answer collected whole.
Task<Answer> uid_fetch(ImapSession& session, const std::string& set, const std::string& items,
                       std::size_t literal_limit = 0);
// The same sent ahead (Connection::send_ahead): its tag, or none.
Task<std::optional<std::string>> send_uid_fetch(ImapSession& session, const std::string& set, const std::string& items);
// The UIDs of an answer's SEARCH responses.
std::vector<std::uint32_t> searched_uids(const Answer& answer);

Task<std::variant<ImapSession, MailServerError>> imap_login(const ImapLogin& login);
// Signs in and logs out again; the error is exactly imap_login's.
Task<std::optional<MailServerError>> check_imap_login(const ImapLogin& login);
// The fingerprint of the certificate the server presents, whatever it is:
// connect, greeting and STARTTLS as a login would, then a handshake that
// accepts any certificate; no sign-in. None when the server never showed one.
Task<std::optional<Fingerprint>> look_at_certificate(ServerEndpoint endpoint);
// LOGOUT within `limit` (none when one already went out); its outcome does
// not matter. The session is closed after it.
Task<void> logout(ImapSession& session, std::chrono::seconds limit);

// Answers an XOAUTH2 exchange: the string first, then empty answers.
class Xoauth2Responder {
 public:
  explicit Xoauth2Responder(std::string text) : text_(std::move(text)) {}
  std::string respond() {
    if (used_) return {};
    used_ = true;
    return text_;
  }

 private:
  std::string text_;
  bool used_ = false;
};

}  // namespace zqv::mail::imap
