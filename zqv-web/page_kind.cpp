#include "zqv-web/detail/page_kind.hpp"

#include <array>

#include "zqv-core/text/linear_regex.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::web {
namespace {

using text::LinearRegex;

LinearRegex compiled(std::string_view pattern) { return *LinearRegex::compile(pattern); }

struct Wall {
  const char* kind;
  LinearRegex pattern;
};

struct Patterns {
  std::array<Wall, 7> walls{{
      {"cloudflare_challenge",
       compiled(R"((?i)just a moment\.\.\.|cf-chl|cf_chl_opt|challenge-platform|attention required! \| cloudflare)")},
      {"datadome", compiled(R"((?i)datadome|dd_cookie_test|geo\.captcha-delivery\.com)")},
      {"perimeterx", compiled(R"((?i)px-captcha|_pxhd|perimeterx|press & hold)")},
      {"incapsula", compiled(R"((?i)_incapsula_resource|incapsula incident)")},
      {"captcha",
       compiled(
           R"((?i)g-recaptcha|h-captcha|hcaptcha\.com|cf-turnstile|are you a robot|unusual traffic from your computer)")},
      {"robot_check",
       compiled(
           R"((?i)automated access to amazon data|api-services-support@amazon|enter the characters you see below|not a robot)")},
      {"access_denied", compiled(R"((?i)<title>\s*(access denied|forbidden|403 forbidden|blocked))")},
  }};
  LinearRegex script_source = compiled(R"((?i)<script[^>]+src\s*=)");
  LinearRegex inline_script = compiled(R"((?is)<script[^>]*>(.*?)</script>)");
  LinearRegex noscript = compiled(R"((?is)<noscript[^>]*>(.*?)</noscript>)");
  LinearRegex enable_scripts = compiled(
      R"((?is)(enable|requires?|need|turn on).{0,40}javascript|javascript.{0,40}(disabled|required|must be enabled))");
  LinearRegex empty_mount_root = compiled(
      R"((?is)<(div|main|section)[^>]+id=["'](root|app|__next|__nuxt|app-root|svelte|q-app|react-root|main-app)["'][^>]*>\s*(<!--.*?-->\s*)*(<(script|noscript|style)[^>]*>.*?</(script|noscript|style)>\s*)*</(div|main|section)>)");
  LinearRegex title = compiled(R"((?is)<title[^>]*>(.*?)</title>)");
  LinearRegex generic_title =
      compiled(R"((?i)^\s*(loading\.{0,3}|please wait|redirecting\.{0,3}|just a moment\.{0,3}|\s*)\s*$)");
  LinearRegex skeleton_class =
      compiled(R"((?i)class=["'][^"']*(skeleton|shimmer|placeholder|loading-|is-loading)[^"']*["'])");
  LinearRegex meta_refresh = compiled(R"((?i)<meta[^>]+http-equiv=["']refresh["'])");
  LinearRegex script_redirect = compiled(R"((?i)(window\.|document\.)?location(\.href)?\s*(=|\.replace\())");
  LinearRegex style_or_comment = compiled(R"((?is)<style[^>]*>.*?</style>|<!--.*?-->)");
  LinearRegex any_tag = compiled(R"((?s)<[^>]*>)");
};

const Patterns& patterns() {
  static const Patterns compiled_once;
  return compiled_once;
}

std::uint64_t inline_script_bytes(std::string_view html) {
  std::uint64_t total = 0;
  for (std::size_t from = 0; from <= html.size();) {
    const auto match = patterns().inline_script.find_group(html, from, 1);
    if (!match) break;
    if (match->group) total += match->group->second - match->group->first;
    from = match->whole.second > match->whole.first ? match->whole.second : match->whole.second + 1;
  }
  return total;
}

bool noscript_asks_for_scripts(std::string_view html) {
  for (std::size_t from = 0; from <= html.size();) {
    const auto match = patterns().noscript.find_group(html, from, 1);
    if (!match) return false;
    if (match->group &&
        patterns().enable_scripts.matches(html.substr(match->group->first, match->group->second - match->group->first)))
      return true;
    from = match->whole.second > match->whole.first ? match->whole.second : match->whole.second + 1;
  }
  return false;
}

bool generic_title(std::string_view html) {
  const auto match = patterns().title.find_group(html, 0, 1);
  if (!match || !match->group) return false;
  return patterns().generic_title.matches(html.substr(match->group->first, match->group->second - match->group->first));
}

float thin_extraction(std::uint64_t t, std::size_t h, bool has_scripts) {
  if (t < 200 && h <= 5000 && has_scripts) return 3;
  if (t < 200 && h > 5000) return 4;
  if (t >= 200 && t < 500 && h <= 20000 && has_scripts) return 1.5f;
  if (t >= 200 && t < 500 && h > 20000) return 3;
  return 0;
}

}  // namespace

std::uint64_t visible_text_length(std::string_view html) {
  const Patterns& p = patterns();
  std::string text = p.inline_script.replace_all(html, " ");
  text = p.style_or_comment.replace_all(text, " ");
  text = p.noscript.replace_all(text, " ");
  text = p.any_tag.replace_all(text, " ");
  std::uint64_t total = 0;
  std::uint64_t word = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::DecodedChar c = text::decode_at(text, pos);
    if (text::is_white_space(c.code_point)) {
      if (word) total += word + 1;
      word = 0;
    } else {
      word += c.length;
    }
    pos += c.length;
  }
  if (word) total += word + 1;
  return total;
}

RenderNeed needs_renderer(std::string_view html, std::uint16_t status, std::uint64_t t) {
  const Patterns& p = patterns();
  RenderNeed verdict;
  const std::size_t h = html.size();
  const bool refusing = status == 403 || status == 429 || status == 503;
  if (refusing || h < 20000) {
    for (const Wall& wall : p.walls) {
      if (wall.pattern.matches(html)) {
        verdict.wall = wall.kind;
        break;
      }
    }
  }
  if (!verdict.wall && (refusing || status == 401)) verdict.wall = "http_" + std::to_string(status);

  const std::uint64_t s = inline_script_bytes(html);
  const bool has_scripts = s >= 151 || p.script_source.matches(html);
  float score = t < 500 ? thin_extraction(t, h, has_scripts) : 0;
  if (t < 1500) {
    if (p.empty_mount_root.matches(html)) score += 3;
    if (noscript_asks_for_scripts(html)) score += 3;
  }
  const std::uint64_t v = visible_text_length(html);
  if (t < 1500 && s >= 50001 && s > 20 * (v + 1)) score += 1.5f;
  if (status == 200 && generic_title(html)) score += 1;
  if (t < 1500 && p.skeleton_class.count(html) >= 3) score += 1;
  if (v < 400 && (p.meta_refresh.matches(html) || p.script_redirect.matches(html))) score += 2;
  verdict.need = !verdict.wall && score >= 3.0f;
  return verdict;
}

}  // namespace zqv::web
