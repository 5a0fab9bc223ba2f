// Mail HTML made safe: an allow-list walk over the parsed tree that writes
// the clean fragment as it goes. The walk is iterative; every text and
// attribute value is escaped on output.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/regex.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/detail/css_inline.hpp"
#include "zqv-mail/detail/html_tree.hpp"
#include "zqv-mail/render.hpp"

namespace zqv::mail {

namespace {

// The tag window bounds the search for ">" after each "<", so text full of stray "<" doesn't get
// scanned to its end every time.
constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kTagWindow = 300;
constexpr std::size_t kMaxDataChars = 6000000;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Elements that have no end tag, or whose end tag HTML lets a writer omit. Counting their start
// tags would push the depth up without nesting: 300 line breaks in a row would look 300 deep.
constexpr std::array<std::string_view, 29> kUncounted = {
    "area",   "base",   "br",    "col",   "embed", "hr",       "img",  "input", "link", "meta",
    "source", "track",  "wbr",   "param", "p",     "li",       "td",   "th",    "tr",   "dt",
    "dd",     "option", "tbody", "thead", "tfoot", "colgroup", "html", "head",  "body"};

// An element missing here loses only its tags; its children are still walked and written.
constexpr std::array<std::string_view, 80> kAllowedElements = {
    "a",     "abbr",       "acronym", "address", "area",   "article", "aside", "b",     "bdi",        "bdo",
    "big",   "blockquote", "br",      "caption", "center", "cite",    "code",  "col",   "colgroup",   "data",
    "dd",    "del",        "details", "dfn",     "div",    "dl",      "dt",    "em",    "figcaption", "figure",
    "font",  "footer",     "h1",      "h2",      "h3",     "h4",      "h5",    "h6",    "header",     "hgroup",
    "hr",    "i",          "img",     "ins",     "kbd",    "li",      "map",   "mark",  "nav",        "ol",
    "p",     "pre",        "q",       "rp",      "rt",     "rtc",     "ruby",  "s",     "samp",       "section",
    "small", "span",       "strike",  "strong",  "sub",    "summary", "sup",   "table", "tbody",      "td",
    "tfoot", "th",         "thead",   "time",    "tr",     "tt",      "u",     "ul",    "var",        "wbr"};

// Their whole subtree is skipped, since walking it would print code or style rules as visible
// text.
constexpr std::array<std::string_view, 3> kDroppedWithContent = {"script", "style", "title"};
constexpr std::array<std::string_view, 6> kVoid = {"area", "br", "col", "hr", "img", "wbr"};

// Allowed on every element that is written. Neither this list nor the per-element rules admit
// class, id or event handler attributes.
constexpr std::array<std::string_view, 17> kGlobalAttributes = {
    "align",  "bgcolor", "border",  "cellpadding", "cellspacing", "color", "colspan", "dir",  "face",
    "height", "lang",    "rowspan", "size",        "style",       "title", "valign",  "width"};

bool element_attribute_allowed(std::string_view element, std::string_view attr) {
  if (listed(kGlobalAttributes, attr)) return true;
  static constexpr std::array<std::string_view, 3> cells = {"align", "char", "charoff"};
  if (element == "a") return attr == "href" || attr == "hreflang";
  if (element == "bdo") return attr == "dir";
  if (element == "blockquote" || element == "q") return attr == "cite";
  if (element == "col" || element == "colgroup") return listed(cells, attr) || attr == "span";
  if (element == "del" || element == "ins") return attr == "cite" || attr == "datetime";
  if (element == "hr") return attr == "align" || attr == "size" || attr == "width";
  if (element == "img") return attr == "align" || attr == "alt" || attr == "height" || attr == "src" || attr == "width";
  if (element == "ol") return attr == "start";
  if (element == "table") return listed(cells, attr) || attr == "summary";
  if (element == "tbody" || element == "tfoot" || element == "thead" || element == "tr") return listed(cells, attr);
  if (element == "td" || element == "th") {
    return listed(cells, attr) || attr == "colspan" || attr == "headers" || attr == "rowspan" ||
           (element == "th" && attr == "scope");
  }
  return false;
}

using text::ascii_lower;

// Compares exactly, so callers pass a lower-cased string. A string shorter than the prefix is
// simply unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A URL attribute other than href and src (cite): a scheme, when it has one,
// must be one of ours. Browsers skip tabs, line breaks and controls in a
// scheme, so they are dropped before looking.
bool url_scheme_allowed(std::string_view value) {
  // For example "java", a tab, then "script:x" becomes "javascript:x" and is refused.
  std::string squeezed;
  for (char c : value)
    if (static_cast<unsigned char>(c) > 0x20) squeezed += c;
  const std::size_t colon = squeezed.find(':');
  // Without a colon the value is relative and names no scheme.
  if (colon == std::string::npos) return true;
  const std::string scheme = ascii_lower(std::string_view(squeezed).substr(0, colon));
  if (scheme.find_first_of("/?#") != std::string::npos) return true;  // the colon is past the scheme
  static constexpr std::array<std::string_view, 5> schemes = {"http", "https", "mailto", "cid", "data"};
  return listed(schemes, scheme);
}

// Splits at every semicolon and keeps the declarations that pass, in their order: "color:red;;
// position:fixed; margin:0" becomes "color:red; margin:0". The result may be empty.
std::string safe_style(std::string_view style) {
  const std::string without_comments = html::strip_css_comments(style);
  std::string out;
  std::size_t from = 0;
  const std::string_view all = without_comments;
  while (from <= all.size()) {
    std::size_t semi = all.find(';', from);
    if (semi == std::string_view::npos) semi = all.size();
    const std::string_view piece = text::trim(all.substr(from, semi - from));
    if (!piece.empty() && css_declaration_allowed(piece)) {
      if (!out.empty()) out += "; ";
      out += piece;
    }
    from = semi + 1;
  }
  return out;
}

// The parser has already decoded entities, so "&lt;b&gt;" in the source arrives as "<b>" and must
// be encoded again or it would turn into a tag. Quotes matter only inside attribute values, which
// the walk puts in double quotes.
void escape_into(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
}

// The state of one sanitizing run. It holds a reference to the images, so they must outlive it.
// data_chars adds up the inline images across the whole message, and held_back counts the HTTPS
// images left out because remote content is off.
struct Pass {
  bool allow_remote;
  const InlineImages& images;
  std::size_t data_chars = 0;
  std::uint64_t held_back = 0;

  // The attribute filter: the value to write, or nothing to drop it.
  std::optional<std::string> filter(std::string_view element, std::string_view attr, std::string_view value) {
    if (attr == "style") return safe_style(value);
    // The lower-cased copy is for comparing only; the trimmed original is what gets written, so
    // the case of paths and queries survives.
    const std::string_view v = text::trim(value);
    const std::string l = ascii_lower(v);
    if (element == "a" && attr == "href") {
      // Relative links and other schemes lose their href, but the link's text and its tag stay.
      if (starts_with(l, "http://") || starts_with(l, "https://") || starts_with(l, "mailto:")) return std::string(v);
      return std::nullopt;
    }
    if (element == "img" && attr == "src") {
      if (starts_with(l, "cid:")) {
        // The id comes from the lower-cased copy and is normalized, so the map's keys have to be
        // in that same form to be found.
        auto found = images.find(normalize_content_id(std::string_view(l).substr(4)));
        if (found == images.end()) return std::nullopt;
        // Counted per use, before the test: an image of 3,500,000 characters shown twice passes
        // once, then the total of 7,000,000 drops the second. The total never goes down, so later
        // cid images are dropped as well.
        data_chars += found->second.size();
        if (data_chars > kMaxDataChars) return std::nullopt;
        return found->second;
      }
      // Data URLs written in the mail itself pass only for these raster types, which leaves out
      // SVG. They don't count towards data_chars.
      for (std::string_view kind : {"data:image/png;", "data:image/jpeg;", "data:image/gif;", "data:image/webp;"}) {
        if (starts_with(l, kind)) return std::string(v);
      }
      if (starts_with(l, "https://")) {
        if (allow_remote) return std::string(v);
        // Only HTTPS images are counted; a plain HTTP image is dropped whatever allow_remote says.
        ++held_back;
        return std::nullopt;
      }
      return std::nullopt;
    }
    // The remaining attributes go out as written, untrimmed, and rely on the escaping done by the
    // caller.
    if (attr == "cite" && !url_scheme_allowed(v)) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

// Estimates the depth from the raw text, so that deeply nested input is turned away before a tree
// is built from it. The 257th element open at once makes it return true.
bool html_nesting_too_deep(std::string_view html) {
  std::size_t depth = 0;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    // The next search starts right after this "<", not after the tag's end.
    const std::size_t lt = pos++;
    const std::size_t close = html.substr(lt + 1, kTagWindow).find('>');
    if (close == std::string_view::npos || close == 0) continue;
    std::size_t i = lt + 1;
    const char first = html[i];
    if (first == '!' || first == '?') continue;
    const bool end_tag = first == '/';
    if (end_tag) ++i;
    std::string name;
    while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i]))) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i])));
      ++i;
    }
    if (name.empty() || listed(kUncounted, name)) continue;
    if (end_tag) {
      // A stray end tag must not wrap the unsigned depth below zero.
      if (depth > 0) --depth;
      continue;
    }
    // close counts from lt + 1, so this is the byte before ">". In "<x/>" with lt at 0, close is 2
    // and html[2] is the slash.
    if (html[lt + close] == '/') continue;  // the byte before ">" closes the tag itself
    if (++depth > kMaxDepth) return true;
  }
  return false;
}

bool looks_like_html(std::string_view text) {
  static const auto tag = text::Regex::compile(
      R"((?i)<\s*/?\s*(br|p|div|span|table|tr|td|th|b|i|u|strong|em|a|ul|ol|li|h[1-6]|font|img|hr|center|blockquote)(?:\s[^<>\n]*)?/?>)");
  static const auto block =
      text::Regex::compile(R"((?i)^<\s*/?\s*(br|p|div|table|tr|td|th|ul|ol|li|h[1-6]|hr|center|blockquote)\b)");
  if (!tag || !block) return false;
  const auto found = tag->find_all(text);
  // One tag may be chance in plain text, so two are needed, and one of them must be a block tag:
  // "<p>Hi</p>" passes, while "<b>Hi</b>" doesn't.
  if (found.size() < 2) return false;
  return std::any_of(found.begin(), found.end(), [&](const text::Match& m) { return block->matches(m.text()); });
}

// White space and ASCII case are removed first, so "Position : Fixed" is compared as
// "position:fixed".
bool css_declaration_allowed(std::string_view declaration) {
  std::string squeezed;
  text::for_each_char(declaration, [&](char32_t c) {
    if (text::is_white_space(c)) return;
    if (c >= 'A' && c <= 'Z') c += 32;
    text::append_utf8(squeezed, c);
  });
  // Searched anywhere in the declaration, so "scroll-behavior" is refused too. The backslash is
  // refused because a CSS escape can spell a forbidden word: "\75rl(" reads as "url(".
  for (std::string_view bad : {"url(", "image-set(", "@import", "expression(", "behavior", "-moz-binding", "\\"}) {
    if (squeezed.find(bad) != std::string::npos) return false;
  }
  return !starts_with(squeezed, "position:fixed") && !starts_with(squeezed, "position:sticky");
}

// Returns the fragment with the number of images held back, or nothing when the nesting is too
// deep or parsing fails. Style sheets are resolved to per-element styles before the walk, because
// the walk drops the style elements they come from.
std::optional<std::pair<std::string, std::uint64_t>> sanitize_mail_html(std::string_view html, bool allow_remote,
                                                                        const InlineImages& images) {
  if (html_nesting_too_deep(html)) return std::nullopt;
  const auto tree = html::Tree::parse(html);
  if (!tree) return std::nullopt;
  const html::InlinedStyles inlined = html::inline_styles(*tree);
  // A body written in the source becomes a div, so its attributes and
  // inlined style stay; the body the parser adds on its own leaves no trace.
  static const auto body_tag = text::Regex::compile(R"((?i)<body\b)");
  // When this is false, a body element is handled like any unlisted one: no tags, content kept.
  const bool body_as_div = body_tag && body_tag->matches(html);
  Pass pass{allow_remote, images};
  std::string out;
  out.reserve(html.size());

  // One open element on the explicit stack that stands in for recursion. close is a view, so the
  // name it points to must outlive the frame.
  struct Frame {
    const GumboNode* node;
    unsigned next = 0;
    std::string_view close;  // the end tag to write when done, if any
  };
  // The root's own tags are never written, since only children pass through open_element.
  std::vector<Frame> stack{{tree->root(), 0, {}}};
  // Writes the start tag and returns the name for the end tag. The name is empty for void elements
  // and for elements whose tags are left out; the caller pushes a frame in both cases.
  auto open_element = [&](const GumboNode* node) -> std::string_view {
    std::string_view name = html::tag_name(node);
    if (name == "body" && body_as_div) name = "div";
    // A listed name isn't enough: an element that fails is_html_element loses its tags as well.
    if (!html::is_html_element(node) || !listed(kAllowedElements, name)) return {};
    out += '<';
    out += name;
    const auto styled = inlined.find(node);
    bool style_written = false;
    const GumboVector& attrs = node->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      const std::string_view attr = a->name;
      // Attributes in a foreign namespace, such as xlink:href, are refused whatever their name.
      if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE || !element_attribute_allowed(name, attr)) continue;
      std::string raw = a->value;
      if (attr == "style") {
        if (style_written) continue;
        // Sheet styles go first because the later of two equal declarations wins in CSS, so the
        // element's own style overrides them. The joined text is then filtered as one.
        if (styled != inlined.end()) raw = styled->second + "; " + raw;
        style_written = true;
      }
      auto value = pass.filter(name, attr, raw);
      if (!value) continue;
      out += ' ';
      out += attr;
      out += "=\"";
      escape_into(out, *value, true);
      out += '"';
    }
    // The element had no style attribute to merge into. The dereference holds because the filter
    // returns a value for every style, even an empty one.
    if (!style_written && styled != inlined.end()) {
      out += " style=\"";
      escape_into(out, *pass.filter(name, "style", styled->second), true);
      out += '"';
    }
    // Keeps the opened page from reaching the opener window and from getting a referrer. The
    // mail's own rel isn't an allowed attribute, so it can't appear twice.
    if (name == "a") out += " rel=\"noopener noreferrer\"";
    out += '>';
    return listed(kVoid, name) ? std::string_view() : name;
  };

  while (!stack.empty()) {
    // This reference is invalid once push_back below grows the stack, so the child index is
    // advanced before the push and the frame isn't used after it.
    Frame& frame = stack.back();
    const GumboVector* kids = html::children_of(frame.node);
    if (!kids || frame.next >= kids->length) {
      if (!frame.close.empty()) {
        out += "</";
        out += frame.close;
        out += '>';
      }
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(kids->data[frame.next++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: escape_into(out, child->v.text.text, false); break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        // Tested by name alone, so a style or title inside an SVG is dropped too.
        if (listed(kDroppedWithContent, html::tag_name(child))) break;
        const std::string_view close = open_element(child);
        stack.push_back({child, 0, close});
        break;
      }
      default:  // comments, the document
        break;
    }
  }
  return std::pair{std::move(out), pass.held_back};
}

}  // namespace zqv::mail
