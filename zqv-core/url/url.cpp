/*
 * Splits an absolute URL into its parts, with the host as a typed value, and turns hosts back into
 * text. Control runs from parse, which cuts scheme, user information and port away, to parse_host,
 * which gets what is left of the authority. For a special scheme the host is percent-decoded,
 * mapped to ASCII, checked for forbidden characters and then tested for an IPv4 ending; the order
 * matters, since each step judges the output of the one before. Failures come back as Result
 * errors. The end of the file vets loopback origins that tests take from the environment.
 */
#include "zqv-core/url/url.hpp"

#include <unicode/uidna.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "zqv-core/base/log.hpp"
#include "zqv-core/text/ascii.hpp"

namespace zqv::url {
namespace {

// Changes A to Z and nothing else, whatever the locale, so the bytes of a UTF-8 sequence pass
// through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Applied on its own to hosts of non-special schemes, where "%" has to stay legal because such a
// host is kept undecoded.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// For hosts that are already percent-decoded. A "%" still present is refused, not decoded a second
// time: "%2541" becomes "%41" and fails here.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part, as in "1..2", is no number, while a bare "0x" counts as 0 further down.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    // "010" is 8, and "08" is refused because 8 is not below the radix. A lone "0" is too short
    // for this branch and stays decimal.
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  // The cap is applied after each digit, so the next step computes at most 2^40 * 16 + 15, which
  // fits 64 bits. Without it a long run of digits could wrap round to a small, valid-looking
  // number.
  std::uint64_t value = 0;
  for (char c : part) {
    // The helper reads a to f as well, so the comparison with the radix is what keeps "1a" from
    // passing as decimal.
    const int digit = text::hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Past 2^32 the exact value no longer matters: the address is refused.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Whether the domain's last label is a number, making it an IPv4 address.
bool ends_in_number(std::string_view domain) {
  std::string_view last = domain;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), text::is_ascii_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
}

// Accepts one to four parts. The last part fills all the bytes the earlier ones leave: "127.1" has
// two parts, so 1 covers the low 24 bits and the result is 127.0.0.1.
Result<Ipv4> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed, as in "1.2.3.4.". A lone empty part is kept, so that it fails
  // below and numbers is not empty when back() is called.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  // With four parts the last must be below 2^8, with two below 2^24, with one below 2^32. This
  // also guarantees that the sum fits the 32-bit cast.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return Ipv4{static_cast<std::uint32_t>(value)};
}

// Fills the pieces from the left and remembers in compress where "::" stood. The pieces written
// after it are moved to the right end once the length is known.
Result<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address;
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives a NUL, which is neither a colon, a dot nor a digit, so the
  // look-ahead below needs no bounds checks.
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("invalid IPv6 address");
    p += 2;
    // The "::" itself uses up one piece, which stays zero; compress is the index of the first
    // piece after it.
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return fail("invalid IPv6 address");
    if (at(p) == ':') {
      // A second "::" would leave it open how many zeros each one stands for.
      if (compress) return fail("invalid IPv6 address");
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && text::hex_digit_value(at(p)) >= 0) {
      value = value * 16 + text::hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // The dotted form fills two pieces, so it can start at piece 6 at the latest.
      if (length == 0 || piece > 6) return fail("invalid IPv6 address");
      // The digits were read as hexadecimal; going back lets them be read again as decimal.
      p -= length;
      unsigned seen = 0;
      while (p < input.size()) {
        std::optional<unsigned> v;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return fail("invalid IPv6 address");
        }
        if (!text::is_ascii_digit(at(p))) return fail("invalid IPv6 address");
        while (text::is_ascii_digit(at(p))) {
          const unsigned d = at(p) - '0';
          if (!v) v = d;
          else if (*v == 0) return fail("invalid IPv6 address");
          else v = *v * 10 + d;
          if (*v > 255) return fail("invalid IPv6 address");
          ++p;
        }
        // Two decimal numbers share a piece, the first as the high byte: 192.168 gives 192 * 256 +
        // 168 = 0xC0A8.
        address.pieces[piece] = static_cast<std::uint16_t>(address.pieces[piece] * 0x100 + *v);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail("invalid IPv6 address");
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end promises a piece that does not come. In "1::" the second colon
      // is still ahead, so that passes.
      if (p >= input.size()) return fail("invalid IPv6 address");
    } else if (p < input.size()) {
      return fail("invalid IPv6 address");
    }
    address.pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // For "::1", compress is 1 and piece is 2, so one swap exchanges piece 1 with piece 7 and
    // leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address.pieces[piece], address.pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("invalid IPv6 address");
  }
  return address;
}

// Pure ASCII names without either spelling of the prefix searched for below are just lower-cased;
// the others go through ICU's UTS #46 mapping.
Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool plain =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
      domain.find("xn--") == std::string::npos && domain.find("XN--") == std::string::npos;
  if (plain) {
    std::string out(domain);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and kept for the life of the process.
  static const UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (idna == nullptr) return fail("IDNA is unavailable");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // ICU functions return at once when handed a failed status, so it is reset before the
  // conversion.
  status = U_ZERO_ERROR;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  // Hyphen rules and DNS lengths are not checked for URLs.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports buffer and argument trouble in status and problems with the name in info.errors,
  // so both have to be looked at. A result too long for the buffer is a failure as well.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return fail("invalid domain");
  out.resize(static_cast<std::size_t>(length));
  if (out.empty()) return fail("invalid domain");
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end falls through and is copied as it
    // is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = text::hex_digit_value(text[i + 1]), lo = text::hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<Host> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // The input "[" alone stops here, because its last character is not "]"; the substr below
    // therefore has at least two characters to work with.
    if (input.back() != ']') return fail("invalid IPv6 address");
    ZQV_TRY(Ipv6 address, parse_ipv6(input.substr(1, input.size() - 2)));
    return Host{address};
  }
  if (!special) {
    for (unsigned char c : input)
      if (is_forbidden_host_char(c)) return fail("invalid host");
    if (input.empty()) return Host{NoHost{}};
    return Host{Opaque{std::string(input)}};
  }
  if (input.empty()) return fail("empty host");
  // Decoding comes before the checks, so an escaped "/" or "@" in the host is refused like a plain
  // one.
  ZQV_TRY(std::string ascii, domain_to_ascii(percent_decode(input)));
  for (unsigned char c : ascii)
    if (is_forbidden_domain_char(c)) return fail("invalid host");
  // From here there is no way back to a domain: "example.1" ends in a number and is an error.
  if (ends_in_number(ascii)) {
    ZQV_TRY(Ipv4 address, parse_ipv4(ascii));
    return Host{address};
  }
  return Host{Domain{std::move(ascii)}};
}

Result<Url> parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks
  // inside are removed.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  Url url;
  std::size_t p = 0;
  if (input.empty() || !text::is_ascii_alpha(input[0])) return fail("missing scheme");
  while (p < input.size() && (text::is_ascii_alpha(input[p]) || text::is_ascii_digit(input[p]) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.'))
    url.scheme.push_back(lower(input[p++]));
  if (p >= input.size() || input[p] != ':') return fail("missing scheme");
  ++p;
  const bool special = is_special(url.scheme);
  std::string_view rest = std::string_view(input).substr(p);
  if (url.scheme == "file") {
    // "file:" takes a host only after exactly two slashes.
    const bool two = rest.size() >= 2 && (rest[0] == '/' || rest[0] == '\\') && (rest[1] == '/' || rest[1] == '\\');
    if (!two) {
      url.rest = std::string(rest);
      return url;
    }
    rest.remove_prefix(2);
  } else if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    url.rest = std::string(rest);
    return url;  // no authority: "mailto:x", "about:blank"
  }
  // Backslash ends the authority for special schemes alone. Elsewhere it stays in the authority,
  // and parse_host refuses it in a host.
  const std::string_view ends = special ? std::string_view("/\\?#") : std::string_view("/?#");
  const std::size_t end = rest.find_first_of(ends);
  std::string_view authority = rest.substr(0, end);
  url.rest = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
  // The last "@" divides, so "a@b@c" has the user name "a@b" and the host "c". The first colon
  // before it starts the password, which may hold more colons.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // Colons inside brackets belong to the IPv6 address: "[::1]" has no port, "[::1]:80" has port
  // 80.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    std::uint32_t value = 0;
    for (char c : port) {
      if (!text::is_ascii_digit(c)) return fail("invalid port");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked at each digit, so value stays far from overflowing however many digits follow.
      if (value > 65535) return fail("port out of range");
    }
    // "https" with 443 leaves the port unset, as if it had not been written. A scheme without a
    // default compares unequal to every number, so its port is kept.
    if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
  }
  if (url.scheme == "file") {
    if (host.empty()) return url;
    ZQV_TRY(url.host, parse_host(host, true));
    // A file URL naming localhost ends up equal to one with an empty host.
    if (const auto* domain = std::get_if<Domain>(&url.host); domain && domain->name == "localhost") url.host = NoHost{};
    return url;
  }
  if (special && host.empty()) return fail("empty host");
  ZQV_TRY(url.host, parse_host(host, special));
  return url;
}

std::string ipv4_text(Ipv4 address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out.push_back('.');
    out += std::to_string((address.value >> shift) & 0xFF);
  }
  return out;
}

std::string ipv6_text(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address.pieces[j] == 0) ++j;
    // Strictly greater, starting from 1: a single zero is not compressed, and of two equally long
    // runs the first wins.
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before has already written one colon, so a second completes "::"; at the start
      // there is none yet. 1:0:0:2:0:0:0:3 becomes "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    std::uint16_t v = address.pieces[i];
    // Runs at least once, so a zero piece outside the compressed run is written as "0".
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::string host_text(const Host& host) {
  struct Visit {
    std::string operator()(const NoHost&) const { return {}; }
    std::string operator()(const Domain& d) const { return d.name; }
    std::string operator()(const Ipv4& a) const { return ipv4_text(a); }
    std::string operator()(const Ipv6& a) const { return "[" + ipv6_text(a) + "]"; }
    std::string operator()(const Opaque& o) const { return o.text; }
  };
  return std::visit(Visit{}, host);
}

}  // namespace zqv::url

namespace zqv::url {

bool is_loopback_test_origin(std::string_view value) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!value.starts_with(prefix)) return false;
  const std::string_view port = value.substr(prefix.size());
  // An empty port is refused, and since digits alone may follow the prefix, a path or an "@" fails
  // too.
  return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
}

// An unset variable gives nothing and logs nothing. The log lines name the variable but leave out
// its value.
std::optional<std::string> test_origin_from_env(const char* variable, std::string_view log_prefix) {
  const char* value = std::getenv(variable);
  if (!value) return std::nullopt;
  if (!is_loopback_test_origin(value)) {
    log::line(log_prefix, fmt::format("ignoring {}: not a loopback address", variable));
    return std::nullopt;
  }
  log::line(log_prefix, fmt::format("using {} for tests", variable));
  // Copied, because the environment's own storage can change with a later setenv.
  return std::string(value);
}

}  // namespace zqv::url
