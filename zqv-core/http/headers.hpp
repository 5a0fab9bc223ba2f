#pragma once
// Header lists shared by the HTTP client and the loopback server. Names
// compare without regard to ASCII case; order and repeats are kept as sent.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::http {

struct Header {
  std::string name;
  std::string value;
  // A credential: never logged, and dropped when a redirect leaves the
  // request's origin.
  bool sensitive = false;
};

bool iequals(std::string_view a, std::string_view b);

// Authorization, Proxy-Authorization, Cookie and x-api-key carry credentials
// whatever the caller says.
bool is_sensitive_by_default(std::string_view name);

// A name made of token characters and a value without CR, LF or NUL, so the
// header cannot smuggle another line into the message.
bool is_well_formed(const Header& header);

class Headers {
 public:
  using const_iterator = std::vector<Header>::const_iterator;

  Headers() = default;

  // Appends a header; it is sensitive when the caller says so or its name is
  // one of the credential headers.
  void add(std::string name, std::string value, bool sensitive = false);
  // Replaces every header of that name by this one.
  void set(std::string name, std::string value, bool sensitive = false);
  void remove(std::string_view name);
  void remove_sensitive();

  // The first value of that name.
  std::optional<std::string_view> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }

  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<Header> list_;
};

}  // namespace zqv::http
