/*
 * Keeps headers in one flat list that is searched linearly, with names compared by ASCII case
 * folding; add is where the credential flag is settled, and set goes through it too.
 */
#include "zqv-core/http/headers.hpp"

#include <algorithm>
#include <array>

namespace zqv::http {
namespace {

// Independent of the locale; bytes outside A-Z pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since std::equal reads as many characters from `b` as `a`
  // has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_sensitive_by_default(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kCredentialHeaders = {"authorization", "proxy-authorization",
                                                                         "cookie", "x-api-key"};
  return std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                     [&](std::string_view known) { return iequals(known, name); });
}

bool is_well_formed(const Header& header) {
  if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char)) return false;
  // The explicit length 3 keeps the NUL in the set; without it the literal would end there.
  return header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

void Headers::add(std::string name, std::string value, bool sensitive) {
  // Must run before `name` is moved from. Passing false cannot unmark a credential header.
  sensitive = sensitive || is_sensitive_by_default(name);
  list_.push_back(Header{std::move(name), std::move(value), sensitive});
}

void Headers::set(std::string name, std::string value, bool sensitive) {
  // The replacement goes to the end of the list, not to the old header's place.
  remove(name);
  add(std::move(name), std::move(value), sensitive);
}

void Headers::remove(std::string_view name) {
  std::erase_if(list_, [&](const Header& h) { return iequals(h.name, name); });
}

void Headers::remove_sensitive() {
  std::erase_if(list_, [](const Header& h) { return h.sensitive; });
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const Header& h : list_)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

}  // namespace zqv::http
