/*
 * Chooses what to do with a fetched HTML page: use the extracted text, convert the whole page, use
 * text from its embedded data, render it in a browser, or stop with a reason. read_html_page tries
 * the cases in a fixed order and returns the first that fits: login wall, other wall, HTTP error,
 * page that needs no rendering, embedded data, and last the browser. The amount of extracted text
 * decides many of them, since a refusal page is usually short. Later cases rely on the earlier
 * ones having returned.
 */
#include "zqv-web/detail/html_reader.hpp"

#include "zqv-core/text/linear_regex.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/address.hpp"
#include "zqv-web/detail/ascii.hpp"
#include "zqv-web/detail/extract.hpp"

namespace zqv::web {
namespace {

// Starts with a comma because it is appended to a sentence that names the site and the reason.
constexpr std::string_view kNothingToRead =
    ", so there is nothing to read. Don't try the same address again; look for another source.";

// Group 1 is the script's body. The lazy match stops at the first closing tag, and dot_all lets it
// run over line breaks. The pattern must compile, as its result is dereferenced unchecked.
const text::LinearRegex& next_data_pattern() {
  static const text::LinearRegex p = *text::LinearRegex::compile(
      R"(<script[^>]+id=["']__NEXT_DATA__["'][^>]*>(.*?)</script>)", {.caseless = true, .dot_all = true});
  return p;
}

const text::LinearRegex& ld_json_pattern() {
  static const text::LinearRegex p = *text::LinearRegex::compile(
      R"(<script[^>]+type=["']application/ld\+json["'][^>]*>(.*?)</script>)", {.caseless = true, .dot_all = true});
  return p;
}

std::string wall_reason(const std::string& wall) {
  if (wall == "http_401") return "asks for a login";
  if (wall == "http_403") return "refused the request";
  if (wall == "http_429") return "says there were too many requests";
  // Matches part of the name, so any wall with "challenge" in it gets this reason. Names that fit
  // no test end at the general refusal.
  const auto has = [&wall](std::string_view part) { return wall.find(part) != std::string::npos; };
  if (has("captcha") || has("challenge") || has("robot")) return "asks to prove the visitor is a person";
  if (wall == "datadome" || wall == "incapsula" || wall == "perimeterx") return "asks to prove the visitor is a person";
  if (wall == "http_503") return "is turning away automated requests right now";
  return "refused the request";
}

// The text the page's own data blocks carry: long strings of Next.js's data
// and the "articleBody" of structured data, joined by blank lines.
std::string own_data_text(std::string_view html) {
  std::vector<std::string> parts;
  if (auto next = next_data_pattern().find_group(html, 0, 1); next && next->group) {
    const auto [from, to] = *next->group;
    // A block that isn't valid JSON is passed over and adds no text.
    if (Result<json::Value> value = json::parse(html.substr(from, to - from))) collect_long_strings(*value, parts);
  }
  for (std::size_t pos = 0; pos <= html.size();) {
    const auto match = ld_json_pattern().find_group(html, pos, 1);
    if (!match) break;
    if (match->group) {
      const auto [from, to] = *match->group;
      Result<json::Value> value = json::parse(html.substr(from, to - from));
      if (value && value->is_object()) {
        const auto body = value->find("articleBody");
        if (body != value->end() && body->is_string()) parts.push_back(body->get<std::string>());
      }
    }
    // The search resumes after the match. The extra step covers an empty match, which would
    // otherwise be found again at the same place forever.
    pos = match->whole.second > match->whole.first ? match->whole.second : match->whole.second + 1;
  }
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? "\n\n" : "") + parts[i];
  return joined;
}

}  // namespace

std::string site_name(const url::Url& address) {
  const std::string host = url::host_text(address.host);
  return host.empty() ? "The site" : host;
}

// Compares whole path segments in lower case, cut at the first dot: "/account/Login.php" matches
// through "login", while "/login-help" does not.
bool url_looks_like_login(const url::Url& address) {
  const std::string path = ascii_lower(url::path_of(address));
  if (path.starts_with("/i/jf/onboarding")) return true;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = path.find('/', pos);
    std::string_view segment =
        std::string_view(path).substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    segment = segment.substr(0, segment.find('.'));
    if (segment == "login" || segment == "signin" || segment == "sign-in") return true;
    if (slash == std::string::npos) return false;
    pos = slash + 1;
  }
}

bool looks_like_login_wall(const url::Url& address, std::string_view text, std::uint64_t chars) {
  if (url_looks_like_login(address)) return true;
  // A long page is taken as content even if its menu offers a login.
  if (chars >= 800) return false;
  const std::string lowered = ascii_lower(text);
  int phrases = 0;
  for (std::string_view phrase :
       {"log in", "sign in", "sign up", "create account", "create new account", "continue with"})
    if (lowered.find(phrase) != std::string::npos) ++phrases;
  // Each phrase counts once however often it occurs. "Log in or sign up" has two and counts as a
  // wall; a lone "Sign in" link does not.
  return phrases >= 2;
}

void collect_long_strings(const json::Value& root, std::vector<std::string>& parts) {
  // Depth first without recursion; children pushed in reverse keep the order.
  std::vector<const json::Value*> stack{&root};
  while (!stack.empty()) {
    const json::Value* value = stack.back();
    stack.pop_back();
    if (value->is_string()) {
      const auto& s = value->get_ref<const std::string&>();
      // The length is in bytes, so text outside ASCII reaches it with fewer characters. Short
      // strings are mostly labels, identifiers and addresses.
      if (s.size() >= 200) parts.push_back(s);
    } else if (value->is_array() || value->is_object()) {
      std::vector<const json::Value*> children;
      for (const auto& child : *value) children.push_back(&child);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
  }
}

HtmlOutcome read_html_page(const HtmlPage& page, const RenderNeed& need, bool browser) {
  const std::uint64_t chars = text::char_count(page.text);
  const std::string site = site_name(page.address);
  const std::string address = url::serialize(page.address);
  // False when there is no wall. Such a page skips the login test, so that a browser can still be
  // tried on it below.
  const bool challenge = need.wall == "cloudflare_challenge";

  if (!challenge && looks_like_login_wall(page.address, page.text, chars)) {
    std::string whole = page_markdown(page.html);
    // The extraction may have dropped most of a readable page. With 500 characters extracted, the
    // full conversion must have at least 700 to be used. An address that is itself a login page
    // doesn't get this chance.
    if (!url_looks_like_login(page.address) && text::char_count(whole) >= chars + 200)
      return HtmlWholePage{std::move(whole),
                           site + " asks for a login for most of this page; this is what shows without one."};
    return HtmlStop{site + " asks for a login" + std::string(kNothingToRead)};
  }
  if (need.wall) {
    // Tested before the stop below, which covers the same lengths; in the other order the browser
    // would not be reached.
    if (challenge && browser && chars <= 299) return HtmlRender{true};
    const std::string reason = wall_reason(*need.wall);
    if (chars < 300) return HtmlStop{site + " " + reason + std::string(kNothingToRead)};
    return HtmlExtracted{site + " " + reason + "; this may be only part of the page."};
  }
  // A longer error page goes on, because its text may explain the failure; if it needs no
  // rendering, the note below gives the status.
  if (page.status >= 400 && chars < 200)
    return HtmlStop{"The site answered HTTP " + std::to_string(page.status) + " for " + address +
                    (page.status == 404 ? ": there is no such page." : ".")};
  if (!need.need) {
    std::string note;
    if (page.status >= 400)
      note = "The site answered HTTP " + std::to_string(page.status) +
             ": this is probably its error page, not the page asked for.";
    if (page.truncated)
      note += (note.empty() ? "" : " ") + std::string("The page is very large: only its first 5 MB was read.");
    // An empty note becomes no note, so the answer has no bare "Note:" line.
    return HtmlExtracted{note.empty() ? std::nullopt : std::optional<std::string>(note)};
  }
  std::string own = own_data_text(page.html);
  // Tried before the browser, since the text is already at hand. The size is in bytes, unlike the
  // character counts above.
  if (own.size() > 299) return HtmlOwnData{std::move(own)};
  if (browser) return HtmlRender{false};
  // With no browser, under 200 characters is treated as nothing to show; from 200 on, the text is
  // returned with a warning that it may be partial.
  if (chars < 200)
    return HtmlStop{address +
                    " builds its content with scripts and shows nothing without running them, which is turned off "
                    "(Settings \xE2\x96\xB8 Web). Look for another source for this, or tell the person the page "
                    "can't be read."};
  return HtmlExtracted{"This page fills in more of its text with scripts; what follows may be only part of it."};
}

}  // namespace zqv::web
