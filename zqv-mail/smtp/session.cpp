#include "zqv-mail/smtp/session.hpp"

#include <array>
#include <chrono>

#include "zqv-core/async/select.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail::smtp {
namespace {

using async::Task;
using namespace std::chrono_literals;

constexpr auto kDataLimit = 90s;

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && text::is_ascii_space(line[i])) ++i;
    const std::size_t from = i;
    while (i < line.size() && !text::is_ascii_space(line[i])) ++i;
    if (i > from) out.emplace_back(line.substr(from, i - from));
  }
  return out;
}

const std::string kBusy = "the server could not sign you in just now: try again in a moment";

std::optional<SmtpError> auth_outcome(const Reply& reply) {
  if (reply.code == 235) return std::nullopt;
  if (reply.code == 534 || reply.code == 535 || reply.code == 538) return SmtpError{SmtpError::Kind::sign_in, {}};
  return SmtpError{SmtpError::Kind::other, kBusy};
}

SmtpError other_step(std::string_view step) { return SmtpError::from(not_a_mail_server(step)); }
SmtpError unreachable() { return {SmtpError::Kind::unreachable, {}}; }

// A connection with its reply reader.
class Stream {
 public:
  explicit Stream(net::MailStream stream) : stream_(std::move(stream)) {}

  struct Read {
    std::optional<Reply> reply;
    std::string step;  // when there is no reply
  };

  Task<Read> read_reply() {
    while (true) {
      auto next = reader_.next(ended_);
      if (next.state == ReplyReader::Next::State::reply) co_return Read{std::move(next.reply), {}};
      if (next.state == ReplyReader::Next::State::error) co_return Read{std::nullopt, next.step};
      std::array<char, 8192> chunk;
      auto n = co_await stream_.read_some(chunk.data(), chunk.size());
      if (!n) co_return Read{std::nullopt, "reading"};
      if (*n == 0) ended_ = true;
      reader_.feed(std::string_view(chunk.data(), *n));
    }
  }

  Task<bool> write(std::string_view bytes) { co_return co_await stream_.write_all(bytes); }

  net::MailStream take() { return std::move(stream_); }

 private:
  net::MailStream stream_;
  ReplyReader reader_;
  bool ended_ = false;
};

// A reply within 20 seconds, or the error of its step.
Task<std::variant<Reply, SmtpError>> reply_within(Stream& stream, std::chrono::seconds limit = net::kStepLimit) {
  auto read = co_await async::with_timeout(stream.read_reply(), limit);
  if (!read) co_return unreachable();
  if (!read->reply) co_return other_step(read->step);
  co_return std::move(*read->reply);
}

Task<std::optional<SmtpError>> write_line(Stream& stream, std::string line) {
  line += "\r\n";
  auto written = co_await async::with_timeout(stream.write(line), net::kStepLimit);
  if (!written) co_return unreachable();
  if (!*written) co_return other_step("sending");
  co_return std::nullopt;
}

// Reply codes a step accepts; none given: any.
struct Codes {
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  bool any() const { return first == 0; }
  bool has(std::uint16_t code) const { return code == first || (second != 0 && code == second); }
};

// Writes a line and reads its reply; a code outside `accepted` fails with
// the command's verb as the step.
Task<std::variant<Reply, SmtpError>> command(Stream& stream, std::string line, Codes accepted = {}) {
  const std::string verb = line.substr(0, line.find(' '));
  if (auto e = co_await write_line(stream, std::move(line))) co_return std::move(*e);
  auto reply = co_await reply_within(stream);
  if (auto* r = std::get_if<Reply>(&reply)) {
    if (!accepted.any() && !accepted.has(r->code)) co_return other_step(verb);
  }
  co_return std::move(reply);
}

// A step that hands the codes it does not want to smtp_unexpected_reply.
Task<std::optional<SmtpError>> envelope(Stream& stream, std::string line, Codes accepted) {
  auto reply = co_await command(stream, std::move(line));
  if (auto* e = std::get_if<SmtpError>(&reply)) co_return std::move(*e);
  const Reply& r = std::get<Reply>(reply);
  if (accepted.has(r.code)) co_return std::nullopt;
  co_return smtp_unexpected_reply(r);
}

Task<std::variant<Extensions, SmtpError>> ehlo(Stream& stream) {
  auto reply = co_await command(stream, "EHLO localhost", Codes{250});
  if (auto* e = std::get_if<SmtpError>(&reply)) co_return std::move(*e);
  co_return read_extensions(std::get<Reply>(reply));
}

Task<std::optional<SmtpError>> sign_in(Stream& stream, const SmtpLogin& login, const Extensions& ext) {
  if (login.kind == SmtpLogin::Kind::access_token) {
    auto reply = co_await command(
        stream, "AUTH XOAUTH2 " + crypto::base64_encode(net::xoauth2_string(login.user, login.secret)));
    if (auto* e = std::get_if<SmtpError>(&reply)) co_return std::move(*e);
    if (std::get<Reply>(reply).code != 334) co_return auth_outcome(std::get<Reply>(reply));
    // The error challenge: an empty line ends the exchange.
    auto after = co_await command(stream, "");
    if (auto* e = std::get_if<SmtpError>(&after)) co_return std::move(*e);
    if (std::get<Reply>(after).code == 235) co_return std::nullopt;
    co_return SmtpError{SmtpError::Kind::sign_in, {}};
  }
  const auto& mechanisms = ext.auth_mechanisms;
  if (std::find(mechanisms.begin(), mechanisms.end(), "PLAIN") != mechanisms.end()) {
    std::string plain;
    plain.push_back('\0');
    plain += login.user;
    plain.push_back('\0');
    plain += login.secret;
    auto reply = co_await command(stream, "AUTH PLAIN " + crypto::base64_encode(plain));
    if (auto* e = std::get_if<SmtpError>(&reply)) co_return std::move(*e);
    co_return auth_outcome(std::get<Reply>(reply));
  }
  if (auth_offers_login(mechanisms)) {
    const std::vector<std::string> lines = {"AUTH LOGIN", crypto::base64_encode(login.user)};
    for (const std::string& line : lines) {
      // (Never a conditional expression inside co_await: GCC 12 destroys its
      // temporary twice.)
      auto reply = co_await command(stream, line);
      if (auto* e = std::get_if<SmtpError>(&reply)) co_return std::move(*e);
      if (std::get<Reply>(reply).code != 334) co_return other_step("sign-in");
    }
    auto reply = co_await command(stream, crypto::base64_encode(login.secret));
    if (auto* e = std::get_if<SmtpError>(&reply)) co_return std::move(*e);
    co_return auth_outcome(std::get<Reply>(reply));
  }
  co_return SmtpError{SmtpError::Kind::other, "the server offers no way to sign in that this app can use"};
}

Task<std::variant<Stream, SmtpError>> handshake(net::tcp::socket socket, const ServerEndpoint& endpoint) {
  auto settings = net::TlsSettings::for_mail(endpoint.pin, endpoint.pin_or_roots);
  if (auto* e = std::get_if<MailServerError>(&settings)) co_return SmtpError::from(*e);
  auto tls = co_await net::tls_handshake(std::move(socket), endpoint.host,
                                         std::get<std::shared_ptr<net::TlsSettings>>(std::move(settings)));
  if (auto* e = std::get_if<MailServerError>(&tls)) co_return SmtpError::from(*e);
  co_return Stream(std::get<net::MailStream>(std::move(tls)));
}

Task<std::optional<SmtpError>> converse(const SmtpLogin& login, const std::string& from,
                                        const std::vector<std::string>& recipients, const std::string& message) {
  const ServerEndpoint& endpoint = login.endpoint;
  auto tcp = co_await net::connect_within_limit(endpoint.host, endpoint.port);
  if (auto* e = std::get_if<MailServerError>(&tcp)) co_return SmtpError::from(*e);
  auto socket = std::get<net::tcp::socket>(std::move(tcp));
  std::optional<Stream> stream;
  if (endpoint.security == Security::tls) {
    auto secured = co_await handshake(std::move(socket), endpoint);
    if (auto* e = std::get_if<SmtpError>(&secured)) co_return std::move(*e);
    stream.emplace(std::get<Stream>(std::move(secured)));
  } else {
    stream.emplace(net::MailStream(std::move(socket)));
  }
  auto greeting = co_await reply_within(*stream);
  if (auto* e = std::get_if<SmtpError>(&greeting)) co_return std::move(*e);
  if (std::get<Reply>(greeting).code != 220) co_return other_step("greeting");
  auto ext = co_await ehlo(*stream);
  if (auto* e = std::get_if<SmtpError>(&ext)) co_return std::move(*e);
  if (endpoint.security == Security::starttls) {
    if (!std::get<Extensions>(ext).starttls) co_return other_step("STARTTLS");
    auto started = co_await command(*stream, "STARTTLS", Codes{220});
    if (auto* e = std::get_if<SmtpError>(&started)) co_return std::move(*e);
    // Bytes read ahead stay behind with the old reader.
    auto secured = co_await handshake(stream->take().take_socket(), endpoint);
    if (auto* e = std::get_if<SmtpError>(&secured)) co_return std::move(*e);
    stream.emplace(std::get<Stream>(std::move(secured)));
    ext = co_await ehlo(*stream);
    if (auto* e = std::get_if<SmtpError>(&ext)) co_return std::move(*e);
  }
  if (auto e = co_await sign_in(*stream, login, std::get<Extensions>(ext))) co_return e;
  if (auto e = co_await envelope(*stream, "MAIL FROM:<" + from + ">", Codes{250})) co_return e;
  for (const std::string& to : recipients) {
    if (auto e = co_await envelope(*stream, "RCPT TO:<" + to + ">", Codes{250, 251})) co_return e;
  }
  if (auto e = co_await envelope(*stream, "DATA", Codes{354})) co_return e;
  const std::string payload = smtp_data_text(message);
  auto written = co_await async::with_timeout(stream->write(payload), kDataLimit);
  if (!written || !*written) co_return SmtpError{SmtpError::Kind::unsure, {}};
  auto final_reply = co_await async::with_timeout(stream->read_reply(), kDataLimit);
  if (!final_reply || !final_reply->reply) co_return SmtpError{SmtpError::Kind::unsure, {}};
  if (final_reply->reply->code != 250) co_return smtp_unexpected_reply(*final_reply->reply);
  // The message is taken; QUIT's outcome does not matter.
  auto quit = [&]() -> Task<bool> {
    (void)co_await command(*stream, "QUIT", Codes{221});
    co_return true;
  };
  (void)co_await async::with_timeout(quit(), net::kStepLimit);
  co_return std::nullopt;
}

}  // namespace

SmtpError SmtpError::from(const MailServerError& e) {
  switch (e.kind) {
    case MailServerError::Kind::unreachable: return {Kind::unreachable, {}};
    case MailServerError::Kind::certificate: return {Kind::certificate, {}};
    case MailServerError::Kind::sign_in: return {Kind::sign_in, {}};
    case MailServerError::Kind::other: break;
  }
  return {Kind::other, e.text};
}

Extensions read_extensions(const Reply& reply) {
  Extensions out;
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    auto w = words(reply.lines[i]);
    if (w.empty()) continue;
    const std::string first = text::ascii_upper(w[0]);
    std::size_t rest = 1;
    if (first == "STARTTLS") {
      out.starttls = true;
      continue;
    }
    if (first.rfind("AUTH=", 0) == 0) {
      if (first.size() > 5) out.auth_mechanisms.push_back(first.substr(5));
    } else if (first != "AUTH") {
      continue;
    }
    for (; rest < w.size(); ++rest) out.auth_mechanisms.push_back(text::ascii_upper(w[rest]));
  }
  return out;
}

std::string smtp_data_text(std::string_view message) {
  std::string flat;
  flat.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r') {
      flat.push_back('\n');
      if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
    } else {
      flat.push_back(c == '\0' ? ' ' : c);
    }
  }
  if (!flat.empty() && flat.back() == '\n') flat.pop_back();
  std::string out;
  out.reserve(flat.size() + flat.size() / 40 + 8);
  if (!message.empty()) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t nl = flat.find('\n', pos);
      const std::string_view line =
          std::string_view(flat).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (!line.empty() && line.front() == '.') out.push_back('.');
      out.append(line);
      out += "\r\n";
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  out += ".\r\n";
  return out;
}

std::string smtp_refusal_text(const Reply& reply) {
  const std::string first = reply.lines.empty() ? std::string() : reply.lines.front();
  std::string spaced;
  text::for_each_char(first, [&](char32_t c) {
    if (is_control_char(c)) {
      spaced.push_back(' ');
    } else {
      text::append_utf8(spaced, c);
    }
  });
  std::string joined;
  for (const std::string& w : words(spaced)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += w;
  }
  std::string out = std::to_string(reply.code) + " " + std::string(text::take_chars(joined, 160));
  while (!out.empty() && text::is_ascii_space(out.back())) out.pop_back();
  return out;
}

SmtpError smtp_unexpected_reply(const Reply& reply) {
  if (reply.code <= 499)
    return {SmtpError::Kind::other,
            "the server could not take the message just now (" + std::to_string(reply.code) + ")"};
  return {SmtpError::Kind::refused, smtp_refusal_text(reply)};
}

bool auth_offers_login(const std::vector<std::string>& mechanisms) {
  return std::find(mechanisms.begin(), mechanisms.end(), "LOGIN") != mechanisms.end();
}

async::Task<std::optional<SmtpError>> send_via_smtp(SmtpLogin login, std::string from,
                                                    std::vector<std::string> recipients, std::string message) {
  bool usable = is_email_address(from) && !recipients.empty();
  for (const std::string& to : recipients) usable = usable && is_email_address(to);
  if (!usable) co_return SmtpError{SmtpError::Kind::other, "an address is not one"};
  co_return co_await converse(login, from, recipients, message);
}

}  // namespace zqv::mail::smtp
