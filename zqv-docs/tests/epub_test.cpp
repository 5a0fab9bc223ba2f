// EPUB books written at test time, and the XHTML chapter reader.

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/epub.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/xhtml.hpp"
#include "zqv-docs/tests/zip_fixture.hpp"

namespace zqv::docs {
namespace {

// Goes through SectionText, so the expected strings also hold its spacing: list items that follow
// each other are one line apart, other blocks have a blank line between them.
std::string texts(const std::vector<Block>& blocks) {
  SectionText out;
  for (const Block& b : blocks) out.push(b);
  return out.text();
}

// The head has a title on purpose: "T" must not turn up in the blocks.
std::string xhtml(std::string_view body) {
  return "<html><head><title>T</title></head><body>" + std::string(body) + "</body></html>";
}

TEST(Xhtml, BlocksInReadingOrder) {
  // Tag names match in any case. One break is a line break, two leave a blank line, and in a list
  // item a break becomes " / ". The blank heading and the blank pre give no block. An empty list
  // item is left out but still counted, so "three" keeps number 3. The colspan of 3 adds empty
  // cells and widens the row below as well.
  std::optional<XhtmlBlocks> read = xhtml_body_blocks(
      xhtml("lead <span>in <div>div</div></span><P>a<br/>b <br/><br/> c</P><H2>Up <b>per</b></H2><h3> </h3>"
            "<pre>  code\n    more\n</pre><pre> </pre>"
            "<ol><li>one</li><li></li><li>three<ul><li>sub</li></ul></li></ol><ul><li>x<br/>y</li><li><p>p1</p><p>p2</"
            "p></li></ul>"
            "<table><caption>c</caption><thead><tr><th>h|1</th><th colspan=\"3\">h2</th></tr></thead>"
            "<tbody><tr><td>x</td></tr></tbody></table><table></table>"
            "<p>\u4E2D\n\u6587 \uD55C\n\uAE00</p>"));
  ASSERT_TRUE(read);
  // The empty table is counted although it adds no block.
  EXPECT_EQ(read->tables, 2u);
  // The last paragraph has two line breaks in its source: the one between Chinese characters
  // vanishes, the one between Korean syllables becomes a space.
  EXPECT_EQ(texts(read->blocks),
            "lead in\n\ndiv\n\na\nb\n\nc\n\n## Up per\n\n```\n  code\n    more\n```\n\n"
            "1. one\n3. three\n  - sub\n\n- x / y\n- p1 p2\n\n"
            "| h\\|1 | h2 |  |  |\n|---|---|---|---|\n| x |  |  |  |\n\n"
            "\u4E2D\u6587 \uD55C \uAE00");
  // A bare ampersand and an unclosed break aren't well-formed XML, so there is no result, which is
  // different from an empty one.
  EXPECT_FALSE(xhtml_body_blocks("<p>Tom & Jerry<br></p>"));
  // Without a body element the page is still read, but the head stays out.
  std::optional<XhtmlBlocks> no_body = xhtml_body_blocks("<html><head><title>T</title></head><p>x</p></html>");
  ASSERT_TRUE(no_body);
  EXPECT_EQ(texts(no_body->blocks), "x");
}

TEST(Epub, HrefsAndTheHtmlFallback) {
  EXPECT_EQ(resolve_epub_href("", "text/ch1.xhtml"), "text/ch1.xhtml");
  EXPECT_EQ(resolve_epub_href("OEBPS", "../Text/ch1.xhtml"), "Text/ch1.xhtml");
  EXPECT_EQ(resolve_epub_href("OEBPS", "/OEBPS/a.xhtml"), "OEBPS/a.xhtml");
  EXPECT_EQ(resolve_epub_href("OEBPS", "ch%201.xhtml#p3"), "OEBPS/ch 1.xhtml");
  EXPECT_EQ(resolve_epub_href("OEBPS", "a/./b//c.xhtml"), "OEBPS/a/b/c.xhtml");
  // The byte FF can't be part of UTF-8, so the whole path keeps its escapes, even the %20 that
  // could be decoded. The fragment is cut off all the same.
  EXPECT_EQ(resolve_epub_href("OEBPS", "%FF%20x.xhtml#f"), "OEBPS/%FF%20x.xhtml");
  // Entities are decoded once only: "&amp;lt;" becomes "&lt;" and not "<".
  EXPECT_EQ(texts(html_fallback_blocks("<p>Tom & Jerry<br><p>Next &amp;lt; &nbsp;</P>")), "Tom & Jerry\n\nNext &lt;");
}

class EpubBook : public ::testing::Test {
 protected:
  zqv::test::TempDir dir;
  // Writes a whole book, always to the same path, so a second call replaces the first file.
  // Without nav only the manifest entry goes; nav.xhtml stays in the zip but nothing points to it,
  // and the titles have to come from the NCX. The spine holds a reference to a missing file
  // (gone), one to an id not in the manifest (nope) and chapter one a second time.
  std::filesystem::path book(std::vector<std::pair<std::string, std::string>> extra = {}, bool nav = true) {
    std::vector<std::pair<std::string, std::string>> members{
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         R"(<container><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>)"},
        {"OEBPS/content.opf",
         std::string(
             R"(<package><metadata><dc:title> </dc:title><dc:title>Second</dc:title><dc:creator>Ann</dc:creator>)"
             R"(<dc:creator>Bob</dc:creator></metadata><manifest>)") +
             (nav ? R"(<item id="nav" href="nav.xhtml" properties="nav"/>)" : "") +
             R"(<item id="ncx" href="toc.ncx"/><item id="c1" href="Text/ch1.xhtml"/><item id="c2" href="Text/ch%202.xhtml"/>)"
             R"(<item id="c3" href="Text/ch3.html"/><item id="gone" href="Text/gone.xhtml"/><item href="x"/></manifest>)"
             R"(<spine toc="ncx"><itemref idref="c1"/><itemref idref="c2"/><itemref idref="c3"/><itemref idref="gone"/>)"
             R"(<itemref idref="nope"/><itemref idref="c1"/></spine></package>)"},
        {"OEBPS/nav.xhtml",
         R"(<html><body><nav epub:type="landmarks"><a href="Text/ch3.html">Wrong</a></nav><nav epub:type="toc"><ol>)"
         R"(<li><a href="Text/ch1.xhtml#a">Alpha</a><ol><li><a href="Text/ch1.xhtml#b">Beta</a></li></ol></li></ol></nav></body></html>)"},
        {"OEBPS/toc.ncx",
         R"(<ncx><navMap><navPoint><navLabel><text>From NCX</text></navLabel><content src="Text/ch%202.xhtml"/></navPoint></navMap></ncx>)"},
        {"OEBPS/Text/ch1.xhtml", xhtml("<h1>Heading one</h1><p>First.</p>")},
        {"OEBPS/Text/ch 2.xhtml",
         xhtml("<h2>Second heading</h2><table><tr><td>a</td></tr><tr><td>b</td></tr></table>")},
        {"OEBPS/Text/ch3.html", "<p>Tom & Jerry<br><p>Next"},
    };
    for (auto& m : extra) members.push_back(std::move(m));
    const std::filesystem::path path = dir / "book.epub";
    // This can't be an ASSERT, since those return without a value and this method has to return a
    // path.
    EXPECT_TRUE(test::make_zip(path, members));
    return path;
  }
};

TEST_F(EpubBook, ChaptersTitlesAndMetadata) {
  Result<Document> doc = read_epub(book());
  ASSERT_TRUE(doc) << doc.error().message();
  // Of the six spine entries, gone and nope are dropped. The repeated chapter is kept, so the
  // count is 4 and not 3.
  ASSERT_EQ(doc->sections.size(), 4u);
  // Two entries point into this file at different fragments. The first one, Alpha, wins over Beta
  // and also over the chapter's own heading.
  EXPECT_EQ(doc->sections[0].title, "Alpha");
  EXPECT_EQ(doc->sections[1].title, "Second heading");  // the nav names it not, and the NCX isn't read
  // Only the landmarks list names this chapter, and that list isn't used for titles.
  EXPECT_EQ(doc->sections[2].title, std::nullopt);
  EXPECT_EQ(doc->sections[2].text, "Tom & Jerry\n\nNext");
  EXPECT_EQ(doc->sections[3].text, doc->sections[0].text);
  EXPECT_EQ(doc->tables, 1u);
  // The first title is blank, and the second one isn't taken in its place.
  EXPECT_EQ(doc->title, std::nullopt);
  EXPECT_EQ(doc->author, "Ann");
  EXPECT_EQ(doc->unit, "chapter");
  EXPECT_TRUE(describe_document(*doc).find("4 chapters (read_document's pages picks them") != std::string::npos);

  Result<Document> ncx = read_epub(book({}, false));
  ASSERT_TRUE(ncx);
  EXPECT_EQ(ncx->sections[1].title, "From NCX");
  // The NCX has no entry for this chapter, so its own heading is used.
  EXPECT_EQ(ncx->sections[0].title, "Heading one");
}

TEST_F(EpubBook, CopyProtectionAndDamage) {
  // An encryption file alone doesn't mean the text is locked: embedded fonts are often listed
  // there. Only an entry for a chapter, as below, makes the book unreadable.
  const std::string fonts =
      R"(<encryption><EncryptedData><CipherData><CipherReference URI="OEBPS/font.otf"/></CipherData></EncryptedData></encryption>)";
  EXPECT_TRUE(read_epub(book({{"META-INF/encryption.xml", fonts}})));
  const std::string chapter =
      R"(<encryption><EncryptedData><CipherData><CipherReference URI="OEBPS/Text/ch1.xhtml"/></CipherData></EncryptedData></encryption>)";
  EXPECT_EQ(read_epub(book({{"META-INF/encryption.xml", chapter}})).error().message(),
            "This e-book is copy-protected (DRM), so its text can't be read. Ask for a copy without protection.");
  ASSERT_TRUE(test::make_zip(dir / "empty.epub", {{"mimetype", "application/epub+zip"}}));
  EXPECT_EQ(read_epub(dir / "empty.epub").error().message(),
            "The file is damaged: an EPUB without META-INF/container.xml.");
  // Here the container file is present but names no package, which gets a message of its own.
  ASSERT_TRUE(test::make_zip(dir / "nopkg.epub", {{"META-INF/container.xml", "<container/>"}}));
  EXPECT_EQ(read_epub(dir / "nopkg.epub").error().message(),
            "The file is damaged: its container names no package file.");
}

}  // namespace
}  // namespace zqv::docs
