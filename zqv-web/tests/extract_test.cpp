/*
 * Feeds small HTML pages to the extractor and checks the Markdown that comes out. Most tests go
 * through extract_page, which picks the main text and leaves out navigation, footers and other
 * chrome; a few go through page_markdown, which converts the page with its chrome. Both must drop
 * hidden text and give nothing for absurdly deep nesting. The helpers build pages whose sentences
 * are numbered, so a test can tell whether the start and the end of a story both survived.
 */
#include "zqv-web/detail/extract.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zqv::web {
namespace {

// Each paragraph is long and has commas, so it weighs as running text rather than as a menu or a
// caption. The number makes each one findable: a count of 8 gives sentences 0 to 7.
std::string paragraphs(const std::string& word, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "<p>" + word + " sentence " + std::to_string(i) +
           ", with enough running words, commas and length to count as the story's own text.</p>";
  return out;
}

// The default head always carries a title, which matters to tests that expect no title in the
// result.
std::string page(const std::string& body, const std::string& head = "<title>A story - Site</title>") {
  return "<!doctype html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ExtractPage, TakesTheArticleAndLeavesTheChrome) {
  const std::string html = page(
      "<header><nav><a href='/'>Home</a> <a href='/news'>News</a></nav></header>"
      "<div class='sidebar'><a href='/x'>Related link one</a><a href='/y'>Related link two</a></div>"
      "<article><h1>The headline</h1>" +
      paragraphs("Story", 8) +
      "<p>Read <a href='https://example.org/more'>more here</a> today.</p></article>"
      "<footer>Copyright notice and legal words</footer>");
  const ExtractedPage extracted = extract_page(html, "https://example.com/story");
  EXPECT_TRUE(has(extracted.text, "Story sentence 0, with enough")) << extracted.text;
  EXPECT_TRUE(has(extracted.text, "Story sentence 7")) << extracted.text;
  EXPECT_TRUE(has(extracted.text, "[more here](https://example.org/more)")) << extracted.text;
  EXPECT_FALSE(has(extracted.text, "Copyright notice")) << extracted.text;
  EXPECT_FALSE(has(extracted.text, "Related link")) << extracted.text;
  // Only the presence of a title is required; whether it came from the title element or the
  // heading is left open.
  ASSERT_TRUE(extracted.title);
}

// A story in plain divs, no paragraphs or landmarks: the widgets and the
// footer beside it are chrome by their names and stay out.
TEST(ExtractPage, DivOnlyStoryLeavesNamedChromeOut) {
  std::string story;
  for (int i = 0; i < 3; ++i)
    story += "<div>Story line " + std::to_string(i) + ", told in a plain block, long enough to be running text.</div>";
  const std::string html = page(
      "<div class='wrapper'><div class='header'><a href='/'>Home</a> | <a href='/m'>Meetings</a></div>"
      "<div class='main-column'><div class='text'>" +
      story +
      "</div></div>"
      "<div class='side-column'><div class='widget'>Widget words about the weather today.</div></div>"
      "<div class='footer'>Footer words from the publisher of the site.</div></div>");
  const ExtractedPage extracted = extract_page(html, std::nullopt);
  EXPECT_TRUE(has(extracted.text, "Story line 2, told")) << extracted.text;
  for (const char* chrome : {"Widget words", "Footer words", "Meetings"})
    EXPECT_FALSE(has(extracted.text, chrome)) << chrome << " in\n" << extracted.text;
}

TEST(ExtractPage, HiddenElementsCarryNoText) {
  // The flag says whether SECRET should show. The three true rows with styles are near misses: a
  // plain prefix match on "font-size:0" would wrongly hide 0.8em, and -50px is a small shift,
  // unlike -9999px.
  const std::pair<const char*, bool> cases[] = {
      {"<div hidden>SECRET</div>", false},
      {"<div hidden=''>SECRET</div>", false},
      {"<div style='display: none'>SECRET</div>", false},
      {"<div style='DISPLAY:NONE'>SECRET</div>", false},
      {"<div style='font-size:0'>SECRET</div>", false},
      {"<div style='font-size: 0px; color: red'>SECRET</div>", false},
      {"<div style='left:-9999px'>SECRET</div>", false},
      {"<div style='height:0;overflow:hidden'>SECRET</div>", false},
      {"<div style='visibility:hidden'>SECRET</div>", false},
      {"<div style='opacity:0.5'>SECRET</div>", true},
      {"<div style='left:-50px'>SECRET</div>", true},
      {"<div style='font-size:0.8em'>SECRET</div>", true},
      {"<script>var SECRET=1</script>", false},
      {"<noscript>SECRET</noscript>", false},
      {"<!-- SECRET -->", false},
      {"<template>SECRET</template>", false},
  };
  for (const auto& [hider, shown] : cases) {
    // The hider follows three ordinary paragraphs, so the page has a story of its own. The true
    // rows prove that a visible div in this place does come through, which gives the false rows
    // their meaning.
    const ExtractedPage extracted = extract_page(page(paragraphs("Body", 3) + hider), std::nullopt);
    EXPECT_EQ(has(extracted.text, "SECRET"), shown) << hider << "\n" << extracted.text;
  }
}

TEST(ExtractPage, DocumentLevelHidingKeepsTheDocument) {
  // Hiding set on html or body is ignored, since honouring it would throw away the entire page.
  for (const char* html : {"<html style='display:none'><body><p>Kept words here.</p></body></html>",
                           "<html><body hidden><p>Kept words here.</p></body></html>"}) {
    EXPECT_TRUE(has(extract_page(html, std::nullopt).text, "Kept words here.")) << html;
  }
}

TEST(ExtractPage, WithNothingFoundTheWholePageWithoutChromeHasNoTitle) {
  // No element here holds enough text to be picked as the article, so the fallback returns what is
  // left without the chrome. The title must stay unset although the page() helper put one in the
  // head.
  const ExtractedPage extracted = extract_page(
      page("<nav>Menu</nav><span>Short note.</span><footer>Foot</footer><aside>Aside</aside><button>Go</button>"),
      std::nullopt);
  EXPECT_EQ(extracted.text, "Short note.");
  EXPECT_FALSE(extracted.title);
}

TEST(ExtractPage, EmptyAndDeeplyNestedPagesGiveNoText) {
  EXPECT_EQ(extract_page("", std::nullopt).text, "");
  std::string deep;
  // The only word sits inside 100000 open divs, so cutting off the depth loses it, and the result
  // is empty rather than a crash or a partial text.
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "deep";
  // Cut where the nesting goes past what a page needs: the parser's work
  // stays linear.
  EXPECT_EQ(extract_page(deep, std::nullopt).text, "");
  EXPECT_EQ(page_markdown(deep), "");
  // The limit is on depth, not on length: 20000 characters two levels down come through whole.
  EXPECT_EQ(page_markdown("<div><b>" + std::string(20000, 'x') + "</b></div>"), "**" + std::string(20000, 'x') + "**");
}

TEST(ExtractPage, MarkdownShapes) {
  const ExtractedPage extracted = extract_page(
      page("<main><h2>Part two</h2><p>Some <strong>bold</strong> and <em>slanted</em> and <code>x()</code>.</p>"
           "<ul><li>first</li><li>second</li></ul><ol><li>one</li><li>two</li></ol>"
           "<pre>line 1\n  line 2</pre>"
           "<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>" +
           paragraphs("Filler", 3) + "</main>"),
      std::nullopt);
  const std::string& md = extracted.text;
  EXPECT_TRUE(has(md, "## Part two\n\nSome **bold** and *slanted* and `x()`.")) << md;
  EXPECT_TRUE(has(md, "- first\n- second")) << md;
  EXPECT_TRUE(has(md, "1. one\n2. two")) << md;
  // Preformatted text keeps its line break and the two leading spaces, which ordinary text
  // handling would collapse.
  EXPECT_TRUE(has(md, "```\nline 1\n  line 2\n```")) << md;
  // The row of th cells becomes the header, followed by the separator row that Markdown tables
  // need.
  EXPECT_TRUE(has(md, "| A | B |\n| --- | --- |\n| 1 | 2 |")) << md;
}

TEST(PageMarkdown, KeepsChromeButNotHiddenText) {
  // The nav text stays here, where extract_page would leave it out; the hidden div goes in both.
  const std::string md = page_markdown(page("<nav>Sign in</nav><p>Visible</p><div hidden>gone</div>"));
  EXPECT_TRUE(has(md, "Sign in")) << md;
  EXPECT_TRUE(has(md, "Visible")) << md;
  EXPECT_FALSE(has(md, "gone")) << md;
}

}  // namespace
}  // namespace zqv::web
