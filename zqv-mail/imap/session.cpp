/*
 * Runs IMAP commands over one mail stream and builds sign-in, certificate lookup and logout on top
 * of them. Each command carries its own tag; bytes go from the stream into the reader, which hands
 * back parsed responses, and these are gathered until the one bearing that tag arrives. The
 * connection owns the stream, the reader and the tag counter, so answers must be collected in the
 * order their commands were sent. Opening a session goes from TCP through an optional STARTTLS
 * step to the TLS handshake, and credentials are sent only after that. The free functions at the
 * end build UID FETCH commands and pick numbers out of collected answers.
 */
#include "zqv-mail/imap/session.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "zqv-core/async/select.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail::imap {
namespace {

using State = ResponseReader::Next::State;

// Relies on the first piece starting with the tag and a space: "z7 NOOP" gives "z7".
std::string tag_of(const Command& command) {
  const std::string& first = command.pieces.front();
  return first.substr(0, first.find(' '));
}

// A tagged response without a status counts as bad, and so does any status other than ok and no,
// so an odd completion is never taken for success.
Answer::Outcome outcome_of(const Response& done) {
  switch (done.status.value_or(Status::bad)) {
    case Status::ok: return Answer::Outcome::ok;
    case Status::no: return Answer::Outcome::no;
    default: return Answer::Outcome::bad;
  }
}

}  // namespace

// Gives false both for a failed read and for the end of the stream; only a read of zero bytes sets
// `ended_`, which is how callers tell the two apart.
Task<bool> Connection::fill() {
  std::array<char, 16384> chunk;
  auto n = co_await stream_.read_some(chunk.data(), chunk.size());
  if (!n) co_return false;
  if (*n == 0) {
    ended_ = true;
    co_return false;
  }
  reader_.feed(std::string_view(chunk.data(), *n));
  co_return true;
}

Task<std::optional<Response>> Connection::read_response() {
  while (true) {
    // The reader is asked before the stream, because one chunk can hold several responses; reading
    // first could wait for bytes the server has no reason to send.
    auto next = reader_.next();
    if (next.state == State::response) co_return std::move(next.response);
    if (next.state == State::error) {
      codec_error_ = next.error;
      co_return std::nullopt;
    }
    if (!co_await fill()) co_return std::nullopt;
  }
}

std::string Connection::next_tag() { return "z" + std::to_string(++tags_); }

// Takes a partly filled answer so that `run` can pass on the untagged responses it met while
// waiting to send a literal.
Task<Answer> Connection::collect(std::string tag, Answer answer) {
  while (true) {
    auto response = co_await read_response();
    if (!response) {
      // An ended stream or a failed read leaves no codec error and so counts as broken; a codec
      // error other than malformed means that a cap was passed.
      const bool too_large = codec_error_ && *codec_error_ != CodecError::malformed;
      answer.outcome = too_large ? Answer::Outcome::too_large : Answer::Outcome::broken;
      co_return answer;
    }
    if (response->kind == Response::Kind::tagged && response->tag == tag) {
      answer.outcome = outcome_of(*response);
      answer.completion = std::move(*response);
      co_return answer;
    }
    if (response->kind == Response::Kind::untagged) answer.untagged.push_back(std::move(*response));
    // A stray continuation or another tag is not ours: skipped.
  }
}

Task<Answer> Connection::run(Command command, std::size_t literal_limit) {
  reader_.begin_answer(literal_limit);
  Answer answer;
  const std::string tag = tag_of(command);
  for (std::size_t i = 0; i < command.pieces.size(); ++i) {
    // An answer starts out as broken, so returning it untouched reports the failed write.
    if (!co_await stream_.write_all(command.pieces[i])) co_return answer;
    // No continuation is awaited after the last piece: three pieces mean two waits.
    if (i + 1 == command.pieces.size()) break;
    // A synchronising literal: the server must ask for it.
    while (true) {
      auto response = co_await read_response();
      if (!response) co_return answer;
      if (response->kind == Response::Kind::continuation) break;
      // The server may refuse the literal with a tagged reply. The remaining pieces must then stay
      // unsent, since it would read them as new commands.
      if (response->kind == Response::Kind::tagged && response->tag == tag) {
        answer.outcome = outcome_of(*response);
        answer.completion = std::move(*response);
        co_return answer;
      }
      if (response->kind == Response::Kind::untagged) answer.untagged.push_back(std::move(*response));
    }
  }
  co_return co_await collect(tag, std::move(answer));
}

Task<std::vector<Answer>> Connection::run_pipelined(std::vector<Command> commands) {
  std::vector<Answer> answers;
  answers.reserve(commands.size());
  const bool without_literals =
      std::all_of(commands.begin(), commands.end(), [](const Command& c) { return c.pieces.size() == 1; });
  if (!without_literals) {
    for (Command& command : commands) {
      Answer answer = co_await run(std::move(command));
      answers.push_back(std::move(answer));
    }
    co_return answers;
  }
  std::string all;
  for (const Command& command : commands) all += command.pieces.front();
  const bool sent = co_await stream_.write_all(all);
  // After a broken or oversized answer the reader's place in the stream is lost, so nothing more
  // is read for the later commands.
  const auto spent = [&answers] {
    if (answers.empty()) return false;
    const Answer::Outcome last = answers.back().outcome;
    return last == Answer::Outcome::broken || last == Answer::Outcome::too_large;
  };
  for (const Command& command : commands) {
    if (!sent || spent()) {
      // A default answer, which is broken, keeps answers[i] paired with commands[i]. If the second
      // of three is too large, the outcomes are for example ok, too_large, broken.
      answers.emplace_back();
      continue;
    }
    reader_.begin_answer();
    // Named, not temporaries: GCC 12 destroys temporaries of a co_await
    // expression twice.
    std::string tag = tag_of(command);
    Answer fresh;
    Answer answer = co_await collect(std::move(tag), std::move(fresh));
    answers.push_back(std::move(answer));
  }
  co_return answers;
}

Task<std::optional<std::string>> Connection::send_ahead(Command command) {
  if (command.pieces.size() != 1) co_return std::nullopt;
  std::string tag = tag_of(command);
  if (!co_await stream_.write_all(command.pieces.front())) co_return std::nullopt;
  co_return tag;
}

// Must be called in sending order. `collect` skips completions with another tag, so asking for z5
// while z4 is outstanding would swallow the completion of z4 and mix its untagged data into the
// answer for z5.
Task<Answer> Connection::answer_of(std::string tag, std::size_t literal_limit) {
  reader_.begin_answer(literal_limit);
  Answer fresh;
  co_return co_await collect(std::move(tag), std::move(fresh));
}

Task<void> Connection::send_logout() {
  // Set before the write, so even when that fails `logout` sends no second LOGOUT and only closes.
  logged_out_ = true;
  CommandBuilder leaving(next_tag(), "LOGOUT");
  const Command command = leaving.finish();
  (void)co_await stream_.write_all(command.pieces.front());
}

Task<Answer> Connection::run(std::string_view verb, const std::function<bool(CommandBuilder&)>& build,
                             std::size_t literal_limit) {
  CommandBuilder builder(next_tag(), verb);
  // Nothing has been sent when an argument is refused, so the connection stays usable; only a tag
  // number is used up.
  if (!build(builder)) {
    Answer refused;
    refused.outcome = Answer::Outcome::invalid_argument;
    co_return refused;
  }
  co_return co_await run(builder.finish(), literal_limit);
}

Task<Answer> Connection::authenticate(std::string_view mechanism, const std::function<std::string()>& respond) {
  reader_.begin_answer();
  const std::string tag = next_tag();
  Answer answer;
  if (!co_await stream_.write_all(tag + " AUTHENTICATE " + std::string(mechanism) + "\r\n")) co_return answer;
  while (true) {
    auto response = co_await read_response();
    if (!response) co_return answer;
    if (response->kind == Response::Kind::continuation) {
      // The server's challenge is not looked at. A server that rejects an XOAUTH2 token sends its
      // error as another continuation and waits for a reply before the tagged NO, so the loop has
      // to keep answering.
      if (!co_await stream_.write_all(crypto::base64_encode(respond()) + "\r\n")) co_return answer;
      continue;
    }
    if (response->kind == Response::Kind::tagged && response->tag == tag) {
      answer.outcome = outcome_of(*response);
      answer.completion = std::move(*response);
      co_return answer;
    }
    if (response->kind == Response::Kind::untagged) answer.untagged.push_back(std::move(*response));
  }
}

namespace {

// Any response is the greeting; its content is not looked at.
Task<std::optional<MailServerError>> read_greeting(Connection& connection) {
  auto greeting = co_await async::with_timeout(connection.read_response(), net::kStepLimit);
  // The outer optional is empty when the time ran out, the inner one when no response could be
  // read; the two give different errors.
  if (!greeting) co_return MailServerError::unreachable();
  if (*greeting) co_return std::nullopt;
  co_return not_a_mail_server(connection.ended() ? "no greeting" : "greeting");
}

// Points into the variant, which must outlive the pointer; null when it holds a value.
template <class T>
MailServerError* error_of(std::variant<T, MailServerError>& v) {
  return std::get_if<MailServerError>(&v);
}

// Connect, greeting and STARTTLS as the endpoint asks, then the handshake
// with the given settings. The greeting of an implicit-TLS server is read
// only when `read_tls_greeting`.
Task<std::variant<Connection, MailServerError>> open_secured(const ServerEndpoint& endpoint,
                                                             std::shared_ptr<net::TlsSettings> settings,
                                                             bool read_tls_greeting) {
  auto tcp = co_await net::connect_within_limit(endpoint.host, endpoint.port);
  if (auto* e = error_of(tcp)) co_return std::move(*e);
  net::tcp::socket socket = std::move(std::get<net::tcp::socket>(tcp));
  if (endpoint.security == Security::starttls) {
    Connection plain{net::MailStream(std::move(socket))};
    if (auto e = co_await read_greeting(plain)) co_return std::move(*e);
    CommandBuilder starttls(plain.next_tag(), "STARTTLS");
    auto answer = co_await async::with_timeout(plain.run(starttls.finish()), net::kStepLimit);
    if (!answer) co_return MailServerError::unreachable();
    // Any answer but OK ends the attempt; there is no fallback to an unencrypted session.
    if (!answer->ok()) co_return not_a_mail_server("STARTTLS");
    // Whatever the server sent after its OK stays behind with the old reader.
    socket = plain.take_stream().take_socket();
  }
  auto tls = co_await net::tls_handshake(std::move(socket), endpoint.host, std::move(settings));
  if (auto* e = error_of(tls)) co_return std::move(*e);
  Connection connection{std::get<net::MailStream>(std::move(tls))};
  // After STARTTLS the greeting was already read in plain text and the server sends no second one,
  // so waiting for it here would run into the time limit.
  if (endpoint.security == Security::tls && read_tls_greeting) {
    if (auto e = co_await read_greeting(connection)) co_return std::move(*e);
  }
  co_return std::move(connection);
}

Task<Answer> sign_in(Connection& connection, const ImapLogin& login) {
  if (login.kind == ImapLogin::Kind::access_token) {
    // Held by a shared pointer because the lambda becomes a std::function, which may be copied:
    // all copies then share one used flag, and the token string goes out once.
    auto responder = std::make_shared<Xoauth2Responder>(net::xoauth2_string(login.user, login.secret));
    auto respond = [responder] { return responder->respond(); };
    co_return co_await connection.authenticate("XOAUTH2", std::move(respond));
  }
  co_return co_await connection.run(
      "LOGIN", [&](CommandBuilder& b) { return b.quoted_or_literal(login.user) && b.quoted_or_literal(login.secret); });
}

}  // namespace

Task<std::variant<ImapSession, MailServerError>> imap_login(const ImapLogin& login) {
  auto settings = net::TlsSettings::for_mail(login.endpoint.pin, login.endpoint.pin_or_roots);
  if (auto* e = error_of(settings)) co_return std::move(*e);
  auto opened =
      co_await open_secured(login.endpoint, std::get<std::shared_ptr<net::TlsSettings>>(std::move(settings)), true);
  if (auto* e = error_of(opened)) co_return std::move(*e);
  Connection connection = std::get<Connection>(std::move(opened));
  // One limit covers the whole sign-in exchange, not each step of it.
  auto answer = co_await async::with_timeout(sign_in(connection, login), net::kStepLimit);
  if (!answer) co_return MailServerError::unreachable();
  // Only a NO, or a login that cannot be written as an argument, is reported as a sign-in error. A
  // NO whose text says the server is busy is kept apart, and bad, broken or oversized answers
  // count as not being a mail server.
  switch (answer->outcome) {
    case Answer::Outcome::ok: co_return std::move(connection);
    case Answer::Outcome::no:
      if (is_busy_reply(answer->completion.status_text())) co_return MailServerError::other(std::string(kBusySignIn));
      co_return MailServerError::sign_in();
    case Answer::Outcome::invalid_argument: co_return MailServerError::sign_in();
    default: co_return not_a_mail_server("sign-in");
  }
}

Task<void> logout(ImapSession& session, std::chrono::seconds limit) {
  if (!session.logged_out()) {
    CommandBuilder command(session.next_tag(), "LOGOUT");
    (void)co_await async::with_timeout(session.run(command.finish()), limit);
  }
  // Closed even when LOGOUT failed or ran out of time.
  session.close();
}

Task<std::optional<Fingerprint>> look_at_certificate(ServerEndpoint endpoint) {
  auto seen = std::make_shared<net::SeenSlot>();
  auto settings = net::TlsSettings::for_look(seen);
  if (error_of(settings)) co_return std::nullopt;
  // Whether the handshake finished does not matter: the certificate was
  // recorded when the server presented it. Nothing is sent after it.
  (void)co_await open_secured(endpoint, std::get<std::shared_ptr<net::TlsSettings>>(std::move(settings)), false);
  // The slot is shared with the TLS settings, so it is read under its mutex.
  std::lock_guard lock(seen->mutex);
  co_return seen->fingerprint;
}

Task<std::optional<MailServerError>> check_imap_login(const ImapLogin& login) {
  auto session = co_await imap_login(login);
  if (auto* e = error_of(session)) co_return std::move(*e);
  co_await logout(std::get<ImapSession>(session), net::kStepLimit);
  co_return std::nullopt;
}

std::optional<std::uint64_t> code_number(const Answer& answer, std::string_view word) {
  for (const Response& r : answer.untagged) {
    // The length check keeps code[word.size()] in range and requires at least one character after
    // the space.
    if (r.status != Status::ok || r.code.size() <= word.size() + 1) continue;
    std::string_view code = r.code;
    if (!text::equal_ascii_ci(code.substr(0, word.size()), word) || code[word.size()] != ' ') continue;
    code.remove_prefix(word.size() + 1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
    // The number must fill the rest of the code: "UIDNEXT 57" gives 57, while "UIDNEXT 57x" is
    // passed over and the search goes on. The first match wins.
    if (error == std::errc() && end == code.data() + code.size()) return value;
  }
  return std::nullopt;
}

Task<Answer> uid_fetch(ImapSession& session, const std::string& set, const std::string& items,
                       std::size_t literal_limit) {
  co_return co_await session.run(
      "UID FETCH",
      [&](CommandBuilder& b) {
        // Both go out as they are, without quoting, so callers must pass only text that is already
        // valid IMAP syntax.
        b.raw(set).raw(items);
        return true;
      },
      literal_limit);
}

Task<std::optional<std::string>> send_uid_fetch(ImapSession& session, const std::string& set,
                                                const std::string& items) {
  CommandBuilder builder(session.next_tag(), "UID FETCH");
  builder.raw(set).raw(items);
  Command command = builder.finish();
  // With no literal in the command, an empty result here means that the write failed.
  co_return co_await session.send_ahead(std::move(command));
}

// Joins several SEARCH responses in the order received and keeps duplicates. An answer without any
// gives an empty list, so callers must check `ok()` first to tell an empty folder from a failure.
std::vector<std::uint32_t> searched_uids(const Answer& answer) {
  std::vector<std::uint32_t> uids;
  for (const Response& r : answer.untagged) {
    if (r.name != "SEARCH") continue;
    for (const Value& v : r.data)
      if (v.kind == Value::Kind::number && v.number <= UINT32_MAX) uids.push_back(static_cast<std::uint32_t>(v.number));
  }
  return uids;
}

}  // namespace zqv::mail::imap
