#include "zqv-web/detail/readability.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "zqv-core/html/tree.hpp"
#include "zqv-core/text/linear_regex.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-web/detail/ascii.hpp"

namespace zqv::web {
namespace {

using html::attribute;
using html::children_of;
using html::is_element;
using html::tag_name;

const text::LinearRegex& unlikely() {
  static const text::LinearRegex p = *text::LinearRegex::compile(
      "-ad-|ai2html|banner|breadcrumbs|combx|comment|community|cover-wrap|disqus|extra|footer|gdpr|header|legends|"
      "menu|related|remark|replies|rss|shoutbox|sidebar|skyscraper|social|sponsor|supplemental|ad-break|agegate|"
      "pagination|pager|popup|yom-remote",
      {.caseless = true});
  return p;
}
const text::LinearRegex& maybe_candidate() {
  static const text::LinearRegex p =
      *text::LinearRegex::compile("and|article|body|column|content|main|shadow", {.caseless = true});
  return p;
}
const text::LinearRegex& positive() {
  static const text::LinearRegex p = *text::LinearRegex::compile(
      "article|body|content|entry|hentry|h-entry|main|page|pagination|post|text|blog|story", {.caseless = true});
  return p;
}
const text::LinearRegex& negative() {
  static const text::LinearRegex p = *text::LinearRegex::compile(
      "-ad-|hidden|^hid$| hid$| hid |^hid |banner|combx|comment|com-|contact|footer|gdpr|masthead|media|meta|"
      "outbrain|promo|related|scroll|share|shoutbox|sidebar|skyscraper|sponsor|shopping|tags|widget",
      {.caseless = true});
  return p;
}

std::string class_and_id(const GumboNode* node) {
  std::string out;
  if (const GumboAttribute* c = attribute(node, "class")) out += c->value;
  out += ' ';
  if (const GumboAttribute* i = attribute(node, "id")) out += i->value;
  return out;
}

int class_weight(const GumboNode* node) {
  int weight = 0;
  for (const char* name : {"class", "id"}) {
    const GumboAttribute* a = attribute(node, name);
    if (!a || !*a->value) continue;
    if (negative().matches(a->value)) weight -= 25;
    if (positive().matches(a->value)) weight += 25;
  }
  return weight;
}

// Characters, characters inside links, and commas of each element's text.
struct TextStats {
  std::uint64_t chars = 0;
  std::uint64_t link_chars = 0;
  std::uint64_t commas = 0;
};

class Measure {
 public:
  Measure(const GumboNode* document, const NodeFilter& dropped) {
    // Post-order without recursion: children are summed before parents.
    struct Step {
      const GumboNode* node;
      bool leaving;
    };
    std::vector<Step> stack{{document, false}};
    std::vector<const GumboNode*> links;
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const GumboNode* node = step.node;
      if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
        const std::string_view t(node->v.text.text);
        TextStats own{text::char_count(t), 0, static_cast<std::uint64_t>(std::count(t.begin(), t.end(), ','))};
        if (!links.empty()) own.link_chars = own.chars;
        add_to_parent(node, own);
        continue;
      }
      if (step.leaving) {
        if (tag_name(node) == "a") links.pop_back();
        if (node->parent) add_to_parent(node, stats_[node]);
        continue;
      }
      if (node->type != GUMBO_NODE_DOCUMENT && (dropped(node) || skipped_by_converter(node))) continue;
      const GumboVector* kids = children_of(node);
      if (!kids) continue;
      if (is_element(node)) elements_.push_back(node);
      if (tag_name(node) == "a") links.push_back(node);
      stack.push_back({node, true});
      for (unsigned i = kids->length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(kids->data[i]), false});
    }
  }

  const TextStats& of(const GumboNode* node) { return stats_[node]; }
  double link_density(const GumboNode* node) {
    const TextStats& s = of(node);
    return s.chars ? static_cast<double>(s.link_chars) / static_cast<double>(s.chars) : 0.0;
  }
  const std::vector<const GumboNode*>& elements() const { return elements_; }

 private:
  void add_to_parent(const GumboNode* node, const TextStats& s) {
    if (!node->parent) return;
    TextStats& p = stats_[node->parent];
    p.chars += s.chars;
    p.link_chars += s.link_chars;
    p.commas += s.commas;
  }
  std::unordered_map<const GumboNode*, TextStats> stats_;
  std::vector<const GumboNode*> elements_;  // document order
};

std::string document_title(const GumboNode* document) {
  std::vector<const GumboNode*> stack{document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (tag_name(node) == "title") return std::string(text::trim(text_of(node)));
    if (tag_name(node) == "body") continue;
    if (const GumboVector* kids = children_of(node))
      for (unsigned i = kids->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
  }
  return {};
}

std::string meta_title(const GumboNode* document) {
  std::vector<const GumboNode*> stack{document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (tag_name(node) == "meta") {
      const GumboAttribute* property = attribute(node, "property");
      const GumboAttribute* content = attribute(node, "content");
      if (property && content && ascii_lower(property->value) == "og:title")
        return std::string(text::trim(content->value));
    }
    if (tag_name(node) == "body") continue;
    if (const GumboVector* kids = children_of(node))
      for (unsigned i = kids->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
  }
  return {};
}

// "Story name | Site" → "Story name", when the part kept is long enough.
std::string article_title(const GumboNode* document) {
  std::string title = document_title(document);
  for (std::string_view separator : {" | ", " - ", " \xE2\x80\x93 ", " \xE2\x80\x94 ", " :: "}) {
    const std::size_t at = title.rfind(separator);
    if (at == std::string::npos) continue;
    const std::string head = title.substr(0, at);
    if (std::count(head.begin(), head.end(), ' ') >= 2) return head;
  }
  return title;
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// What the cleaning drops, and blocks whose names or role mark them as the
// page's chrome (menus, sidebars, footers, comments).
NodeFilter dropped_or_chrome(const NodeFilter& dropped) {
  return [&dropped](const GumboNode* node) {
    if (dropped(node)) return true;
    if (!is_element(node)) return false;
    const std::string_view name = tag_name(node);
    if (name == "body" || name == "html" || name == "a" || name == "article" || name == "main") return false;
    const std::string names = class_and_id(node);
    if (names.size() <= 1) return false;
    if (const GumboAttribute* role = attribute(node, "role")) {
      const std::string r = ascii_lower(role->value);
      if (r == "menu" || r == "menubar" || r == "complementary" || r == "navigation" || r == "alert" || r == "dialog")
        return true;
    }
    return unlikely().matches(names) && !maybe_candidate().matches(names);
  };
}

}  // namespace

std::optional<FoundContent> find_article(const GumboNode* document, const NodeFilter& dropped) {
  const NodeFilter unlikely_too = dropped_or_chrome(dropped);
  Measure measure(document, unlikely_too);

  std::unordered_map<const GumboNode*, double> scores;
  std::vector<const GumboNode*> candidates;
  const auto initial = [&](const GumboNode* node) {
    if (scores.contains(node)) return;
    const std::string_view name = tag_name(node);
    double score = 0;
    if (name == "div") score = 5;
    else if (name == "pre" || name == "td" || name == "blockquote") score = 3;
    else if (name == "address" || name == "ol" || name == "ul" || name == "dl" || name == "dd" || name == "dt" ||
             name == "li" || name == "form")
      score = -3;
    else if (is_heading(name) || name == "th") score = -5;
    scores[node] = score + class_weight(node);
    candidates.push_back(node);
  };

  for (const GumboNode* node : measure.elements()) {
    const std::string_view name = tag_name(node);
    if (name != "p" && name != "pre" && name != "td" && name != "section" && !is_heading(name)) continue;
    if (is_heading(name)) continue;
    const TextStats& stats = measure.of(node);
    if (stats.chars < 25) continue;
    const double content =
        1.0 + static_cast<double>(stats.commas) + std::min(3.0, static_cast<double>(stats.chars) / 100.0);
    const GumboNode* parent = node->parent;
    for (int level = 0; parent && is_element(parent) && level < 3; ++level, parent = parent->parent) {
      initial(parent);
      const double divider = level == 0 ? 1.0 : level == 1 ? 2.0 : level * 3.0;
      scores[parent] += content / divider;
    }
  }
  const GumboNode* top = nullptr;
  double top_score = 0;
  for (const GumboNode* node : candidates) {
    const double score = scores[node] * (1.0 - measure.link_density(node));
    scores[node] = score;
    if (!top || score > top_score) {
      top = node;
      top_score = score;
    }
  }
  if (!top) return std::nullopt;

  FoundContent found;
  found.title = article_title(document);
  found.root = top;
  // Siblings that carry the same story: scored well, or paragraphs of
  // running text.
  if (const GumboNode* parent = top->parent; parent && is_element(parent)) {
    const double threshold = std::max(10.0, top_score * 0.2);
    const GumboVector& kids = parent->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* sibling = static_cast<const GumboNode*>(kids.data[i]);
      if (!is_element(sibling) || unlikely_too(sibling) || skipped_by_converter(sibling)) continue;
      bool take = sibling == top;
      if (!take && scores.contains(sibling) && scores[sibling] >= threshold) take = true;
      if (!take && tag_name(sibling) == "p") {
        const TextStats& s = measure.of(sibling);
        const double density = measure.link_density(sibling);
        take = (s.chars > 80 && density < 0.25) || (s.chars > 0 && density == 0 && s.commas > 0);
      }
      if (take) found.parts.push_back(sibling);
    }
    if (found.parts.size() == 1) found.parts.clear();
  }
  return found;
}

std::optional<FoundContent> find_main_block(const GumboNode* document, const NodeFilter& dropped) {
  // Chrome blocks count for nothing: a sidebar or footer beside the story
  // would otherwise pull the choice up to the whole page.
  const NodeFilter counted = dropped_or_chrome(dropped);
  Measure measure(document, counted);
  FoundContent found;
  found.title = meta_title(document);
  if (found.title.empty()) found.title = document_title(document);
  // The page's own mark of its main content comes first.
  for (const GumboNode* node : measure.elements()) {
    const std::string_view name = tag_name(node);
    const GumboAttribute* role = attribute(node, "role");
    const bool marked = name == "main" || name == "article" || (role && ascii_lower(role->value) == "main");
    if (marked && measure.of(node).chars - measure.of(node).link_chars >= 200) {
      found.root = node;
      return found;
    }
  }
  // Else the innermost block that holds most of the best block's running
  // text, among blocks with little of their text in links.
  const auto running = [&measure](const GumboNode* node) -> double {
    const std::string_view name = tag_name(node);
    if (name != "div" && name != "section" && name != "td" && name != "body") return -1;
    const TextStats& s = measure.of(node);
    if (s.chars < 140 || measure.link_density(node) > 0.33) return -1;
    return static_cast<double>(s.chars - s.link_chars);
  };
  double most = 0;
  for (const GumboNode* node : measure.elements()) most = std::max(most, running(node));
  const GumboNode* best = nullptr;
  for (const GumboNode* node : measure.elements())
    if (most > 0 && running(node) >= 0.8 * most) best = node;
  if (!best) return std::nullopt;
  found.root = best;
  return found;
}

}  // namespace zqv::web
