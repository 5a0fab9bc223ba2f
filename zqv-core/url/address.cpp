#include "zqv-core/url/address.hpp"

#include <vector>

#include "zqv-core/text/ascii.hpp"

namespace zqv::url {
namespace {

bool is_scheme_char(char c) {
  return text::is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

enum class Part { path, query, special_query, fragment };

bool needs_escape(unsigned char c, Part part) {
  if (c <= 0x20 || c > 0x7E) return true;
  switch (part) {
    case Part::path:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case Part::query: return c == '"' || c == '#' || c == '<' || c == '>';
    case Part::special_query: return c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Part::fragment: return c == '"' || c == '<' || c == '>' || c == '`';
  }
  return false;
}

void append_escaped(std::string& out, std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c, part)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_single_dot(std::string_view segment) {
  const std::string s = lower_ascii(segment);
  return s == "." || s == "%2e";
}

bool is_double_dot(std::string_view segment) {
  const std::string s = lower_ascii(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// "/a/./b/../c" → "/a/c", encoded; backslashes count as slashes.
std::string normalized_path(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::vector<std::string> segments;
  std::string_view rest(slashed);
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = rest.find('/', pos);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = rest.substr(pos, last ? std::string_view::npos : slash - pos);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string escaped;
      append_escaped(escaped, segment, Part::path);
      segments.push_back(std::move(escaped));
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

std::string normalized_rest(std::string_view rest) {
  std::string_view fragment;
  bool has_fragment = false;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    has_fragment = true;
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  bool has_query = false;
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    has_query = true;
    rest = rest.substr(0, mark);
  }
  std::string out = normalized_path(rest);
  if (has_query) {
    out.push_back('?');
    append_escaped(out, query, Part::special_query);
  }
  if (has_fragment) {
    out.push_back('#');
    append_escaped(out, fragment, Part::fragment);
  }
  return out;
}

std::string authority_of(const Url& url) {
  std::string out;
  if (!url.username.empty() || !url.password.empty()) {
    out += url.username;
    if (!url.password.empty()) out += ":" + url.password;
    out += "@";
  }
  out += host_text(url.host);
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

std::string_view strip_controls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

}  // namespace

Url normalized(Url url) {
  if (is_special(url.scheme) && url.scheme != "file") url.rest = normalized_rest(url.rest);
  return url;
}

Result<Url> parse_address(std::string_view text) {
  ZQV_TRY(Url url, parse(text));
  return normalized(std::move(url));
}

std::string serialize(const Url& url) {
  const bool authority = is_special(url.scheme) || !std::holds_alternative<NoHost>(url.host);
  if (!authority) return url.scheme + ":" + url.rest;
  return url.scheme + "://" + authority_of(url) + url.rest;
}

std::string_view path_of(const Url& url) {
  const std::string_view rest(url.rest);
  return rest.substr(0, rest.find_first_of("?#"));
}

Result<Url> resolve(const Url& base, std::string_view reference) {
  std::string ref;
  for (const char c : strip_controls(reference))
    if (c != '\t' && c != '\n' && c != '\r') ref.push_back(c);

  std::size_t scheme_end = 0;
  while (scheme_end < ref.size() && is_scheme_char(ref[scheme_end])) ++scheme_end;
  const bool has_scheme =
      !ref.empty() && text::is_ascii_alpha(ref[0]) && scheme_end < ref.size() && ref[scheme_end] == ':';
  if (has_scheme) {
    const std::string scheme = lower_ascii(std::string_view(ref).substr(0, scheme_end));
    const std::string_view after = std::string_view(ref).substr(scheme_end + 1);
    // "http:x" against an http base is relative, as browsers read it.
    const bool relative =
        scheme == base.scheme && is_special(scheme) && !after.starts_with('/') && !after.starts_with('\\');
    if (!relative) return parse_address(ref);
    ref = std::string(after);
  }
  if (!is_special(base.scheme) || base.scheme == "file") return parse_address(ref);

  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (ref.size() >= 2 && slash(ref[0]) && slash(ref[1])) return parse_address(base.scheme + ":" + ref);
  const std::string origin = base.scheme + "://" + authority_of(base);
  const std::string_view base_rest(base.rest);
  const std::string_view base_path = path_of(base);
  const std::string_view base_path_query = base_rest.substr(0, base_rest.find('#'));
  std::string joined;
  if (ref.empty()) {
    joined = origin + std::string(base_path_query);
  } else if (slash(ref[0])) {
    joined = origin + ref;
  } else if (ref[0] == '?') {
    joined = origin + std::string(base_path) + ref;
  } else if (ref[0] == '#') {
    joined = origin + std::string(base_path_query) + ref;
  } else {
    const std::size_t last = base_path.rfind('/');
    const std::string_view directory = last == std::string_view::npos ? "/" : base_path.substr(0, last + 1);
    joined = origin + std::string(directory) + ref;
  }
  return parse_address(joined);
}

}  // namespace zqv::url
