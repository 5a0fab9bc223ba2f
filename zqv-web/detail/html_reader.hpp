#pragma once
// What the fetch tool answers for an HTML page once its text was extracted:
// a sign-in page, a bot wall, an error page, a page that builds its text with
// scripts and a body cut at the size cap each get their own answer. A pure
// decision over its inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-web/detail/page_kind.hpp"

namespace zqv::web {

struct HtmlStop {
  std::string message;
};
struct HtmlOwnData {
  std::string text;
};
struct HtmlExtracted {
  std::optional<std::string> note;
};
struct HtmlWholePage {
  std::string text;
  std::optional<std::string> note;
};
struct HtmlRender {
  bool browser_check = false;
};
using HtmlOutcome = std::variant<HtmlStop, HtmlOwnData, HtmlExtracted, HtmlWholePage, HtmlRender>;

struct HtmlPage {
  const url::Url& address;  // after redirects
  std::uint16_t status = 200;
  bool truncated = false;
  std::string_view html;
  std::string_view text;  // the extracted text
};

HtmlOutcome read_html_page(const HtmlPage& page, const RenderNeed& need, bool browser);

// The host as the address writes it, or "The site".
std::string site_name(const url::Url& address);

bool url_looks_like_login(const url::Url& address);
bool looks_like_login_wall(const url::Url& address, std::string_view text, std::uint64_t chars);

// Strings of 200 bytes or more, depth first, object members in key order.
void collect_long_strings(const json::Value& value, std::vector<std::string>& parts);

}  // namespace zqv::web
