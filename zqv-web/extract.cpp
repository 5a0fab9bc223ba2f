/*
 * Turns a page's HTML into tidy Markdown by running two content finders over one parsed tree and
 * keeping the better text. When neither finds any, the whole tree is converted with a stricter
 * filter. page_markdown skips the choice and converts everything the ordinary filter leaves.
 */
#include "zqv-web/detail/extract.hpp"

#include "zqv-core/html/tree.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-web/detail/html_markdown.hpp"
#include "zqv-web/detail/page_tree.hpp"
#include "zqv-web/detail/readability.hpp"
#include "zqv-web/detail/tidy.hpp"

namespace zqv::web {
namespace {

struct PassResult {
  std::string text;
  std::optional<std::string> title;
};

// A find made of several parts is joined with blank lines, so that the last paragraph of one
// doesn't run into the next; without parts its root is converted.
std::string markdown_of_found(const FoundContent& found, const NodeFilter& drop) {
  if (found.parts.empty()) return markdown_of(found.root, drop);
  std::string out;
  for (const GumboNode* part : found.parts) {
    if (!out.empty()) out += "\n\n";
    out += markdown_of(part, drop);
  }
  return out;
}

// Blank text counts as no find, so choose never weighs an empty candidate against a real one.
std::optional<PassResult> run_pass(const std::optional<FoundContent>& found, const NodeFilter& drop) {
  if (!found) return std::nullopt;
  std::string text = markdown_of_found(*found, drop);
  if (text::is_blank(text)) return std::nullopt;
  std::optional<std::string> title;
  if (!found->title.empty()) title = found->title;
  return PassResult{std::move(text), std::move(title)};
}

// Readability's text wins when it is long and well over the other's.
PassResult choose(std::optional<PassResult> boilerplate, std::optional<PassResult> article) {
  if (boilerplate && article) {
    const double article_chars = static_cast<double>(text::char_count(article->text));
    const double boilerplate_chars = static_cast<double>(text::char_count(boilerplate->text));
    // An article of 1,000 characters counts as 600: it beats a main block of 500 but not one of
    // 700. Below 400 characters it never beats one.
    if (article_chars >= 400 && 0.6 * article_chars > boilerplate_chars) return std::move(*article);
    return std::move(*boilerplate);
  }
  if (boilerplate) return std::move(*boilerplate);
  // At least one of the two must be set, which extract_page checks before calling.
  return std::move(*article);
}

}  // namespace

ExtractedPage extract_page(std::string_view html, std::optional<std::string_view>) {
  const std::unique_ptr<html::Tree> tree = parse_page(html);
  if (!tree) return {};
  const NodeFilter cleaned = [](const GumboNode* node) { return cleaned_away(node, false); };
  // Gumbo's root is the html element and its parent the document node; the finders start from the
  // latter where there is one.
  const GumboNode* document = tree->root()->parent ? tree->root()->parent : tree->root();
  std::optional<PassResult> boilerplate = run_pass(find_main_block(document, cleaned), cleaned);
  std::optional<PassResult> article = run_pass(find_article(document, cleaned), cleaned);
  PassResult taken;
  if (boilerplate || article) taken = choose(std::move(boilerplate), std::move(article));
  // Also true when neither pass gave a result, since `taken` is then still empty. This way out
  // carries no title.
  if (text::is_blank(taken.text)) {
    const NodeFilter chrome = [](const GumboNode* node) { return cleaned_away(node, true); };
    taken = {markdown_of(tree->root(), chrome), std::nullopt};
  }
  return {tidy_markdown(taken.text), std::move(taken.title)};
}

std::string page_markdown(std::string_view html) {
  const std::unique_ptr<html::Tree> tree = parse_page(html);
  if (!tree) return {};
  const NodeFilter cleaned = [](const GumboNode* node) { return cleaned_away(node, false); };
  return tidy_markdown(markdown_of(tree->root(), cleaned));
}

}  // namespace zqv::web
