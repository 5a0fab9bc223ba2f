/*
 * Walks the parsed tree twice: the first walk feeds the text of each style element to the sheet
 * parser, which fills one rule list shared by the whole document, and the second tests that list
 * against every element. Matching needs the element's ancestors, so the second walk keeps a path
 * from the root in step with its own stack. The declarations of the rules that match are sorted by
 * specificity, then order, and joined into one string per element. The rule list must be complete
 * before the second walk, which holds pointers into it.
 */
#include "zqv-mail/detail/css_inline.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

#include "zqv-core/text/ascii.hpp"

namespace zqv::mail::html {

namespace {

// Bounds on the inliner's work: beyond these, further rules are ignored.
constexpr std::size_t kMaxSelectors = 2000;
constexpr std::size_t kMaxCompounds = 16;

struct Compound {
  std::string type;  // empty: any
  std::vector<std::string> classes;
  std::string id;
};

// A list such as "h1, h2" becomes two of these, each with its own copy of the declarations. There
// is one combinator fewer than there are compounds: combinators[k] stands between compounds[k] and
// compounds[k + 1].
struct Selector {
  std::vector<Compound> compounds;  // left to right
  std::vector<char> combinators;    // between compounds: ' ' or '>'
  // Counts of ids, classes and types, compared left to right: "div.a.b #x" gives (1, 2, 1). The
  // universal selector adds nothing.
  std::tuple<int, int, int> specificity{0, 0, 0};
  std::size_t order = 0;
  std::string declarations;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Bytes from 0x80 up are parts of UTF-8 characters and count as name characters; the cast matters
// because plain char may be signed. A backslash is not accepted, so a selector with an escaped
// name is refused.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// One selector of a list; false when it uses anything we don't handle.
bool parse_selector(std::string_view text, Selector& out) {
  text = trim(text);
  if (text.empty()) return false;
  std::size_t i = 0;
  char pending = 0;
  while (i < text.size()) {
    if (is_space(text[i]) || text[i] == '>') {
      // The whole run of spaces and ">" is read as one combinator, so "ul > li" yields a single
      // '>' and not a descendant step on either side of it.
      char comb = ' ';
      while (i < text.size() && (is_space(text[i]) || text[i] == '>')) {
        if (text[i] == '>') comb = '>';
        ++i;
      }
      // The text is trimmed, so only a leading ">" gets here, and it has no compound on its left.
      if (out.compounds.empty()) return false;
      pending = comb;
      continue;
    }
    Compound c;
    bool any = false;
    while (i < text.size() && !is_space(text[i]) && text[i] != '>') {
      const char lead = text[i];
      if (lead == '*') {
        ++i;
        any = true;
        continue;
      }
      std::size_t start = (lead == '.' || lead == '#') ? i + 1 : i;
      std::size_t end = start;
      while (end < text.size() && is_name_char(text[end])) ++end;
      if (end == start) return false;  // pseudo-classes, attributes, + and ~
      const std::string_view name = text.substr(start, end - start);
      if (lead == '.') {
        c.classes.emplace_back(name);
        std::get<1>(out.specificity)++;
      } else if (lead == '#') {
        c.id = std::string(name);
        std::get<0>(out.specificity)++;
      } else {
        // A type name may only open its compound: "*div" is refused because something was already
        // read. The name is lowercased so that it can be compared directly with the tag name.
        if (!c.type.empty() || any) return false;
        c.type = text::ascii_lower(name);
        std::get<2>(out.specificity)++;
      }
      any = true;
      i = end;
    }
    if (!any) return false;
    if (!out.compounds.empty()) out.combinators.push_back(pending ? pending : ' ');
    pending = 0;
    out.compounds.push_back(std::move(c));
    if (out.compounds.size() > kMaxCompounds) return false;
  }
  // A combinator still pending here means that the selector ended in ">", with nothing on its
  // right.
  return pending == 0 && !out.compounds.empty();
}

void parse_sheet(std::string_view css_text, std::vector<Selector>& rules) {
  const std::string css = strip_css_comments(css_text);
  std::size_t i = 0;
  while (i < css.size() && rules.size() < kMaxSelectors) {
    while (i < css.size() && is_space(css[i])) ++i;
    if (i >= css.size()) break;
    if (css[i] == '@') {
      // An at-rule: up to its ";" or through its balanced block.
      std::size_t j = i;
      int depth = 0;
      for (; j < css.size(); ++j) {
        // A ";" ends the at-rule only outside braces, as in "@import x;". For "@media x { a{} b{}
        // }" the depth runs 1, 2, 1, 2, 1, 0 and the rule ends at the last brace, so the rules
        // inside are skipped with it. An unclosed block takes the rest of the sheet.
        if (css[j] == ';' && depth == 0) break;
        if (css[j] == '{') ++depth;
        if (css[j] == '}' && --depth <= 0) break;
      }
      i = j + 1;
      continue;
    }
    const std::size_t open = css.find('{', i);
    if (open == std::string::npos) break;
    const std::size_t close = css.find('}', open + 1);
    if (close == std::string::npos) break;
    const std::string_view selectors(css.data() + i, open - i);
    const std::string declarations(trim(std::string_view(css.data() + open + 1, close - open - 1)));
    i = close + 1;
    if (declarations.empty()) continue;
    std::size_t from = 0;
    // Each selector of the list stands alone: from "a, b:hover" the first is kept and the second
    // dropped. The last round sets `from` past the end, which stops the loop.
    while (from <= selectors.size()) {
      std::size_t comma = selectors.find(',', from);
      if (comma == std::string_view::npos) comma = selectors.size();
      Selector s;
      if (parse_selector(selectors.substr(from, comma - from), s)) {
        // The list spans all style elements, so its size gives a position in the whole document
        // and no two selectors share an order.
        s.order = rules.size();
        s.declarations = declarations;
        rules.push_back(std::move(s));
      }
      from = comma + 1;
    }
  }
}

// Compares whole words of the class attribute, case included: "note" is found in "big note" but
// not in "notebook".
bool has_class(const GumboNode* node, std::string_view cls) {
  const GumboAttribute* a = attribute(node, "class");
  if (!a) return false;
  std::string_view v = a->value;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && is_space(v[i])) ++i;
    std::size_t j = i;
    while (j < v.size() && !is_space(v[j])) ++j;
    if (j > i && v.substr(i, j - i) == cls) return true;
    i = j;
  }
  return false;
}

// Parts the compound leaves empty are not tested, so "*" matches every HTML element.
bool matches(const Compound& c, const GumboNode* node) {
  if (!is_html_element(node)) return false;
  if (!c.type.empty() && tag_name(node) != c.type) return false;
  if (!c.id.empty()) {
    const GumboAttribute* id = attribute(node, "id");
    if (!id || c.id != id->value) return false;
  }
  return std::all_of(c.classes.begin(), c.classes.end(), [&](const std::string& k) { return has_class(node, k); });
}

// Right to left from the element at the end of `path`. A descendant step
// takes the nearest ancestor that matches (no backtracking), which keeps the
// work linear in the depth and is exact for chains of descendant steps.
bool matches_path(const Selector& s, const std::vector<const GumboNode*>& path) {
  std::size_t at = path.size() - 1;
  std::size_t k = s.compounds.size() - 1;
  if (!matches(s.compounds[k], path[at])) return false;
  while (k > 0) {
    const char comb = s.combinators[k - 1];
    --k;
    if (comb == '>') {
      if (at == 0 || !matches(s.compounds[k], path[at - 1])) return false;
      --at;
      continue;
    }
    bool found = false;
    // `at` moves up before each test, so an element never serves as its own ancestor. The search
    // ends after the root.
    while (at > 0) {
      --at;
      if (matches(s.compounds[k], path[at])) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::string strip_css_comments(std::string_view css) {
  std::string out;
  for (std::size_t i = 0; i < css.size();) {
    if (css.compare(i, 2, "/*") == 0) {
      const std::size_t end = css.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    out += css[i++];
  }
  return out;
}

InlinedStyles inline_styles(const Tree& tree) {
  InlinedStyles out;
  std::vector<Selector> rules;
  // Style elements anywhere, in document order.
  std::vector<const GumboNode*> path{tree.root()};
  auto visit = [&](const GumboNode* node) {
    if (tag_name(node) == "style") {
      const GumboVector& kids = node->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        const auto* t = static_cast<const GumboNode*>(kids.data[i]);
        if (t->type == GUMBO_NODE_TEXT || t->type == GUMBO_NODE_WHITESPACE || t->type == GUMBO_NODE_CDATA) {
          parse_sheet(t->v.text.text, rules);
        }
      }
    }
  };
  visit(tree.root());
  // First pass: gather the rules.
  {
    std::vector<std::pair<const GumboNode*, unsigned>> walk{{tree.root(), 0}};
    while (!walk.empty()) {
      // These are references into the stack, and `next` is advanced through them. The emplace_back
      // below may move the stack's storage, so it has to stay the last step of the round.
      auto& [node, next] = walk.back();
      const GumboVector& kids = node->v.element.children;
      if (next >= kids.length) {
        walk.pop_back();
        continue;
      }
      const auto* child = static_cast<const GumboNode*>(kids.data[next++]);
      if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE) continue;
      visit(child);
      walk.emplace_back(child, 0);
    }
  }
  if (rules.empty()) return out;

  // Second pass: match every element, keeping its path from the root.
  std::vector<std::pair<const GumboNode*, unsigned>> walk{{tree.root(), 0}};
  std::vector<const Selector*> hits;
  auto apply = [&](const std::vector<const GumboNode*>& at) {
    hits.clear();
    for (const Selector& s : rules) {
      if (matches_path(s, at)) hits.push_back(&s);
    }
    if (hits.empty()) return;
    // Weakest first, because a later declaration overrides an earlier one in a style attribute. A
    // "p" rule (0, 0, 1) goes before a ".x" rule (0, 1, 0) even when it comes later in the
    // document.
    std::stable_sort(hits.begin(), hits.end(), [](const Selector* a, const Selector* b) {
      return std::tie(a->specificity, a->order) < std::tie(b->specificity, b->order);
    });
    std::string& style = out[at.back()];
    for (const Selector* s : hits) {
      if (!style.empty()) style += "; ";
      style += s->declarations;
    }
  };
  // The loop below applies rules to children as it reaches them, so the root needs its own call.
  apply(path);
  while (!walk.empty()) {
    auto& [node, next] = walk.back();
    const GumboVector& kids = node->v.element.children;
    if (next >= kids.length) {
      walk.pop_back();
      // Path and stack shrink together; otherwise the next sibling would be matched under the
      // wrong ancestors.
      path.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(kids.data[next++]);
    if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE) continue;
    path.push_back(child);
    apply(path);
    walk.emplace_back(child, 0);
  }
  return out;
}

}  // namespace zqv::mail::html
