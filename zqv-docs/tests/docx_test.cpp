/*
 * Tests the Word reader from its small parts up to whole files: number formats, list labels,
 * styles, body blocks and finally zipped packages. Small string builders put together XML, xml()
 * parses it, and the element goes to the function under test. For body tests show() turns each
 * block into one short string, so a whole sequence is compared in one go. List counters live in
 * DocxNumbering and move with each label asked for, so in those tests the order of calls is part
 * of what is checked. Only the last test goes through read_docx and the disk.
 */
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/docx.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/tests/zip_fixture.hpp"

namespace zqv::docs {
namespace {

// A snippet that doesn't parse marks the test as failed with the parser's message, but an empty
// element still comes back, so the caller runs on. The message is streamed only when the check
// fails, so error() isn't asked of a good result.
XmlElement xml(std::string_view text) {
  Result<XmlElement> root = parse_xml(text);
  EXPECT_TRUE(root) << root.error().message();
  return root ? std::move(*root) : XmlElement{};
}

TEST(DocxNumbers, EveryFormatAndItsFallback) {
  struct Case {
    // A format name the formatter doesn't know, here "bogus", has to come out as plain decimal,
    // and so does "bullet" when it is asked for as a number.
    std::string_view fmt;
    std::uint32_t value;
    std::string_view text;
  };
  // The rows sit on the edges of each format. Letters repeat instead of carrying: 28 is 26 + 2, so
  // "b" twice; 53 is 2 × 26 + 1, so "a" three times; 260 is ten times "z", and 261 would need an
  // eleventh letter and falls back to digits. Roman numerals give up at 4000 and circled numbers
  // after 20. The "ganada" row starts over after 14 letters, so 15 is the first one again.
  const Case cases[] = {
      {"decimal", 12, "12"},
      {"bogus", 3, "3"},
      {"bullet", 3, "3"},
      {"decimalZero", 7, "07"},
      {"decimalZero", 100, "100"},
      {"lowerLetter", 1, "a"},
      {"lowerLetter", 0, "a"},
      {"lowerLetter", 28, "bb"},
      {"lowerLetter", 53, "aaa"},
      {"lowerLetter", 260, "zzzzzzzzzz"},
      {"upperLetter", 27, "AA"},
      {"upperLetter", 261, "261"},
      {"lowerRoman", 4, "iv"},
      {"lowerRoman", 1994, "mcmxciv"},
      {"lowerRoman", 4000, "4000"},
      {"upperRoman", 0, ""},
      {"ganada", 1, "가"},
      {"ganada", 15, "가"},
      {"chosung", 2, "ㄴ"},
      {"ideographTraditional", 0, "甲"},
      {"decimalEnclosedCircle", 1, "①"},
      {"decimalEnclosedCircleChinese", 20, "⑳"},
      {"decimalEnclosedCircle", 21, "21"},
      {"decimalFullWidth", 42, "４２"},
      {"chineseCounting", 0, "〇"},
      {"japaneseCounting", 10, "十"},
      {"koreanCounting", 15, "十五"},
      {"taiwaneseCounting", 20, "二十"},
      {"ideographDigital", 99, "九十九"},
      {"chineseCountingThousand", 100, "100"},
  };
  // All rows share this one line, so the format and value are streamed to tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(format_list_number(c.fmt, c.value), c.text) << c.fmt << " " << c.value;
}

// Wraps the given levels in one definition, "7", with a fixed set of instances around it: 1 and 2
// share the definition, 3 points to one that isn't there, 0 points to a real one although that id
// must not make a list, and the last has neither id nor definition.
DocxNumbering numbering_of(std::string_view levels) {
  return read_numbering(xml(R"(<w:numbering xmlns:w="w"><w:abstractNum w:abstractNumId="7">)" + std::string(levels) +
                            R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="7"/></w:num>)"
                            R"(<w:num w:numId="2"><w:abstractNumId w:val="7"/></w:num>)"
                            R"(<w:num w:numId="3"><w:abstractNumId w:val="missing"/></w:num>)"
                            R"(<w:num w:numId="0"><w:abstractNumId w:val="7"/></w:num><w:num/></w:numbering>)"));
}

// An empty start or fmt leaves its element out, which is how a test reaches the default for a
// missing one. The text goes into the attribute unescaped, so it must not hold quotes, ampersands
// or angle brackets.
std::string level(int ilvl, std::string_view fmt, std::string_view text, std::string_view start = "1") {
  std::string out = "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\">";
  if (!start.empty()) out += "<w:start w:val=\"" + std::string(start) + "\"/>";
  if (!fmt.empty()) out += "<w:numFmt w:val=\"" + std::string(fmt) + "\"/>";
  return out + "<w:lvlText w:val=\"" + std::string(text) + "\"/></w:lvl>";
}

TEST(DocxLists, CountersPerInstanceAndDeeperLevelsRestart) {
  // Level 2 has a bullet glyph from a symbol font, which comes out as "-". Levels 3 and 4 have the
  // format "none": plain text is trimmed and used as it is, while a placeholder such as %5 still
  // prints a number.
  DocxNumbering n =
      numbering_of(level(0, "decimal", "%1.") + level(1, "lowerLetter", "%1.%2.") + level(2, "bullet", "\xEF\x82\xB7") +
                   level(3, "none", " Note ") + level(4, "none", "(%5)") + level(9, "decimal", "never"));
  std::vector<std::optional<std::string>> labels;
  // These calls share one set of counters, so their order matters. The second visit to level 0
  // gives "2." and resets level 1, which is why the next label there is "2.a." and not "2.c.".
  // Level 4 is visited twice in a row and goes from 1 to 2.
  for (std::size_t l : {0, 1, 1, 0, 1, 2, 3, 4, 4}) labels.push_back(list_label(n, "1", l));
  EXPECT_EQ(labels,
            (std::vector<std::optional<std::string>>{"1.", "1.a.", "1.b.", "2.", "2.a.", "-", "Note", "(1)", "(2)"}));
  // A second instance of the same definition counts on its own; numId 0 is "no list".
  EXPECT_EQ(list_label(n, "2", 1), "1.a.");
  EXPECT_EQ(list_label(n, "0", 0), std::nullopt);
  // Instance 3 names a definition that doesn't exist and 9 was never declared. Both give no label
  // at all, not an empty one.
  EXPECT_EQ(list_label(n, "3", 0), std::nullopt);
  EXPECT_EQ(list_label(n, "9", 0), std::nullopt);
  // An empty slot (level 5) gives no label; level 12 counts at 8 and clears nothing.
  EXPECT_EQ(list_label(n, "2", 5), std::nullopt);
}

TEST(DocxLists, StartValuesAndLimits) {
  // Level 0 starts at 0, level 1 has no format and a start that isn't a number, and level 8 starts
  // at 5.
  DocxNumbering n =
      numbering_of(level(0, "decimal", "%1.", "0") + level(1, "", "%2)", "x") + level(8, "decimal", "%9-%2", "5"));
  // The first call prints the start value itself; counting up begins with the second call.
  EXPECT_EQ(list_label(n, "1", 0), "0.");
  EXPECT_EQ(list_label(n, "1", 0), "1.");
  EXPECT_EQ(list_label(n, "1", 1), "1)");  // no numFmt: decimal; start "x": 1
  // Level 12 is held at 8, the deepest level, so "%9" is that level's start, 5, and "%2" is the 1
  // that level 1 reached in the call before.
  EXPECT_EQ(list_label(n, "1", 12), "5-1");
  EXPECT_EQ(list_label(n, "1", 12), "6-1");  // level 12 clears nothing below it
  // Puts the counter on the largest 32-bit value by hand. Both calls after it must print that same
  // number: the counter stays at its limit and doesn't wrap round to 0.
  n.counters["1"][0].value = 4294967295u;
  EXPECT_EQ(list_label(n, "1", 0), "4294967295.");
  EXPECT_EQ(list_label(n, "1", 0), "4294967295.");
  // An unused level 0 placeholder takes that level's start.
  DocxNumbering fresh =
      numbering_of(level(0, "decimal", "%1.") + level(1, "decimal", "%1.%2.") + level(2, "", "%2-%3"));
  EXPECT_EQ(list_label(fresh, "1", 1), "1.1.");
  // Instance 2 goes straight to level 2 with nothing counted above it, so "%2" shows level 1's
  // start and "%3" the first count of level 2 itself.
  EXPECT_EQ(list_label(fresh, "2", 2), "1-1");
}

TEST(DocxStyles, LaterIdWinsNamesLowerCasedNumbersStrict) {
  // Four style elements: two with the id A, one C, and one without an id.
  DocxStyles s = read_styles(xml(
      R"(<w:styles xmlns:w="w"><w:style w:styleId="A"><w:name w:val="Old"/></w:style>)"
      R"(<w:style w:styleId="A"><w:name w:val="HEADING 2"/><w:basedOn w:val="B"/>)"
      R"(<w:pPr><w:outlineLvl w:val="+3"/><w:numPr><w:numId w:val="4"/><w:ilvl w:val="1.5"/></w:numPr></w:pPr></w:style>)"
      R"(<w:style w:styleId="C"><w:pPr><w:outlineLvl w:val="-1"/></w:pPr></w:style><w:style><w:name w:val="x"/></w:style>)"
      R"(</w:styles>)"));
  // Two remain: the second A replaces the first completely, and the style without an id is
  // dropped, since nothing could refer to it.
  ASSERT_EQ(s.size(), 2u);
  const DocxStyle& a = s.at("A");
  EXPECT_EQ(a.name, "heading 2");
  EXPECT_EQ(a.based_on, "B");
  // A leading plus sign is accepted, so "+3" reads as 3.
  EXPECT_EQ(a.outline_level, 3);
  EXPECT_EQ(a.num_id, "4");
  // "1.5" isn't a whole number, so the level is left unset, while the list id beside it is kept.
  // One bad value doesn't cost the rest of the numbering.
  EXPECT_EQ(a.ilvl, std::nullopt);
  // A negative outline level counts as none given.
  EXPECT_EQ(s.at("C").outline_level, std::nullopt);
  EXPECT_EQ(core_property(nullptr, "title"), std::nullopt);
  XmlElement core = xml(
      R"(<cp:coreProperties xmlns:cp="c" xmlns:dc="d"><dc:title>  </dc:title><dc:creator> Kim <b>Lee</b></dc:creator>)"
      R"(<cp:lastModifiedBy>X</cp:lastModifiedBy></cp:coreProperties>)");
  // A title of nothing but spaces is the same as no title.
  EXPECT_EQ(core_property(&core, "title"), std::nullopt);
  // Text inside nested elements is joined in and the outer spaces are trimmed: " Kim " and "Lee"
  // make "Kim Lee".
  EXPECT_EQ(core_property(&core, "creator"), "Kim Lee");
}

// Each style is one route to a heading or away from it. H2 is one by name despite its capital, and
// "heading 10" is out of range. Sub and TT get theirs only through the style they are based on.
// Loop1 and Loop2 are based on each other, so following the chain has to stop by itself. Listy
// brings a list reference at level 1 with it.
constexpr std::string_view kStyles =
    R"(<w:styles xmlns:w="w">)"
    R"(<w:style w:styleId="H2"><w:name w:val="Heading 2"/></w:style>)"
    R"(<w:style w:styleId="H10"><w:name w:val="heading 10"/></w:style>)"
    R"(<w:style w:styleId="Sub"><w:name w:val="Mine"/><w:basedOn w:val="H2"/></w:style>)"
    R"(<w:style w:styleId="T"><w:name w:val="Title"/></w:style>)"
    R"(<w:style w:styleId="TT"><w:name w:val="x"/><w:basedOn w:val="T"/></w:style>)"
    R"(<w:style w:styleId="Loop1"><w:name w:val="a"/><w:basedOn w:val="Loop2"/></w:style>)"
    R"(<w:style w:styleId="Loop2"><w:name w:val="b"/><w:basedOn w:val="Loop1"/></w:style>)"
    R"(<w:style w:styleId="Listy"><w:name w:val="List"/><w:pPr><w:numPr><w:numId w:val="1"/><w:ilvl w:val="1"/></w:numPr></w:pPr></w:style>)"
    R"(</w:styles>)";

// No level gives a start, so counting begins at 1. Level 8 has no format and prints decimals, and
// levels 3 to 7 are absent. The level with "%2)" needs the x delimiter on its raw string, because
// its text holds a bracket followed by a quote, which would end a plain one.
constexpr std::string_view kNumbering =
    R"(<w:numbering xmlns:w="w"><w:abstractNum w:abstractNumId="0">)"
    R"(<w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>)"
    R"x(<w:lvl w:ilvl="1"><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="%2)"/></w:lvl>)x"
    R"(<w:lvl w:ilvl="2"><w:numFmt w:val="bullet"/><w:lvlText w:val="o"/></w:lvl>)"
    R"(<w:lvl w:ilvl="8"><w:lvlText w:val="%9."/></w:lvl>)"
    R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";

// The second argument is XML, not text: wrap words in r(), or pass other run-level elements
// directly. Without props the properties element is left out altogether.
std::string p(std::string_view props, std::string_view runs) {
  return "<w:p>" + (props.empty() ? std::string() : "<w:pPr>" + std::string(props) + "</w:pPr>") + std::string(runs) +
         "</w:p>";
}
// The text isn't escaped, so it must already be valid XML content.
std::string r(std::string_view text) {
  return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}
std::string style(std::string_view id) { return "<w:pStyle w:val=\"" + std::string(id) + "\"/>"; }
// Either half can be left out. With only an ilvl, as in num("", "2"), the list id has to come from
// the paragraph's style; with the id "0" the paragraph leaves the list its style would put it in.
std::string num(std::string_view id, std::string_view ilvl = "") {
  return "<w:numPr>" + (ilvl.empty() ? std::string() : "<w:ilvl w:val=\"" + std::string(ilvl) + "\"/>") +
         (id.empty() ? std::string() : "<w:numId w:val=\"" + std::string(id) + "\"/>") + "</w:numPr>";
}
std::string tc(std::string_view props, std::string_view content) {
  return "<w:tc>" + (props.empty() ? std::string() : "<w:tcPr>" + std::string(props) + "</w:tcPr>") +
         std::string(content) + "</w:tc>";
}

// The context is taken by reference because reading changes it: list counters move on and tables
// are counted. Start a test with a new one unless the counts are meant to carry over.
std::vector<Block> body_blocks(std::string_view body, DocxContext& context) {
  XmlElement root = xml("<w:body xmlns:w=\"w\">" + std::string(body) + "</w:body>");
  std::vector<Block> out;
  read_body_blocks(context, root, out);
  return out;
}

// The letter tells the kind: H with its level, L with the list key, T or P. The last line takes
// whatever is left to be a paragraph, and std::get throws if it is something else, so a new kind
// of block needs its own branch here.
std::string show(const Block& b) {
  if (const auto* h = std::get_if<Heading>(&b)) return "H" + std::to_string(h->level) + ":" + h->text;
  if (const auto* l = std::get_if<ListItem>(&b)) return "L[" + l->key + "]:" + l->text;
  if (const auto* t = std::get_if<Table>(&b)) return "T:" + t->text;
  return "P:" + std::get<Paragraph>(b).text;
}

TEST(DocxBody, HeadingsListsAndParagraphText) {
  DocxContext context;
  context.styles = read_styles(xml(kStyles));
  context.numbering = read_numbering(xml(kNumbering));
  // Headings first. A literal "#" stays ordinary text. No style has the id "Mine" (it is the name
  // of Sub), so "explicit" is a heading only through its own outline level 0, which means level 1.
  // Outline level 9 stands for body text and wins over the H2 style, so "nine" is a paragraph.
  // Being a numbered item doesn't stop an H2 paragraph from being a heading; its label goes in
  // front of the text.
  const std::string body =
      p("", r("# Looks like a heading")) + p(style("H2"), r("Two  words")) + p(style("H10"), r("ten")) +
      p(style("Sub"), r("inherits")) + p(style("TT"), r("titled")) + p(style("Loop1"), r("circle")) +
      p("<w:outlineLvl w:val=\"0\"/>" + style("Mine"), r("explicit")) +
      p("<w:outlineLvl w:val=\"9\"/>" + style("H2"), r("nine")) + p(num("1"), r("first")) +
      p(num("1", "+1"), r("a\tb") + "<w:r><w:br/></w:r>" + r("c")) +
      p(num("1"), "<w:r><w:tab/><w:br/></w:r>") +  // empty: counts nothing
      p(num("1", "1"), r("second")) + p(style("Listy"), r("from style")) + p(style("Listy") + num("0"), r("off")) +
      p(style("Listy") + num("", "2"), r("bullet")) + p(num("1", "12"), r("deep")) +
      p(style("H2") + num("1"), r("numbered  heading")) +
      p("<w:jc w:val=\"left\"/>",
        "<w:ins><w:r><w:t>in</w:t></w:r></w:ins><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
        "<w:r><w:fldChar/><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>s</w:t><w:noBreakHyphen/></w:r>"
        "<w:r><mc:AlternateContent xmlns:mc=\"mc\"><mc:Choice><w:txbxContent>" +
            p("", r("box")) + "</w:txbxContent></mc:Choice><mc:Fallback>" + p("", r("box")) +
            "</mc:Fallback></mc:AlternateContent></w:r>" + r("after")) +
      "<w:sdt><w:sdtContent>" + p("", r("control")) + "</w:sdtContent></w:sdt>" + "<w:moveFrom>" +
      p("", r("moved away")) + "</w:moveFrom><w:moveTo>" + p("", r("moved here")) + "</w:moveTo>";
  // The list lines follow one running count. "first" takes 1. and the next paragraph a) one level
  // down. The paragraph with only a tab and a break is empty and uses up no number, so "second" is
  // b) and the styled one c). Level 12 is held at 8, with two spaces of indent per level. The
  // numbered heading then gets 2., as level 0 had only counted "first".
  std::vector<std::string> shown;
  for (const Block& b : body_blocks(body, context)) shown.push_back(show(b));
  // In the last paragraphs inserted text stays, while deleted text and the field instruction go.
  // The text box is there twice, as choice and as fallback, but may appear only once, on a line of
  // its own. Content controls are looked into, and moved text is read only at its new place.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "P:# Looks like a heading", "H2:Two words", "P:ten", "H2:inherits", "H1:titled", "P:circle",
                       "H1:explicit", "P:nine", "L[1]:1. first", "L[1]:  a) a\tb\nc", "L[1]:  b) second",
                       "L[1]:  c) from style", "P:off", "L[1]:    - bullet", "L[1]:                1. deep",
                       "H2:2. numbered heading", "P:ins-\nbox\nafter", "P:control", "P:moved here"}));
}

TEST(DocxBody, TablesSpansMergesAndNestedTables) {
  DocxContext context;
  // A nested table becomes text in its outer cell: cells are joined with " / ", rows with "<br>",
  // and the blank middle cell is left out, which gives "n1 / n2<br>n3".
  const std::string nested = "<w:tbl><w:tr>" + tc("", p("", r("n1"))) + tc("", p("", r(" "))) + tc("", p("", r("n2"))) +
                             "</w:tr><w:tr>" + tc("", p("", r("n3"))) + "</w:tr></w:tbl>";
  // The first row sets the width: a span of 3 and one more cell make 4 columns. In the second row
  // gridBefore gives two empty cells, a span of 0 counts as 1, and the continued vertical merge
  // stays empty, so "hidden" is lost. The third row finds a cell inside a content control, ignores
  // a paragraph wrapped directly in w:ins, and is filled up to 4 columns.
  const std::string body = "<w:tbl><w:tr>" + tc("<w:gridSpan w:val=\"3\"/>", p("", r("wide"))) +
                           tc("<w:vMerge w:val=\"restart\"/>", p("", r("top"))) +
                           "</w:tr><w:tr><w:trPr><w:gridBefore w:val=\"2\"/></w:trPr>" +
                           tc("<w:gridSpan w:val=\"0\"/>", p("", r("a|b")) + p("", r("line2"))) +
                           tc("<w:vMerge/>", p("", r("hidden"))) + "</w:tr><w:tr>" + tc("", nested) +
                           "<w:sdt><w:sdtContent>" +
                           tc("", "<w:sdt><w:sdtContent>" + p("", r("ctl")) + "</w:sdtContent></w:sdt>") +
                           "</w:sdtContent></w:sdt>" + tc("", "<w:ins>" + p("", r("ignored")) + "</w:ins>") +
                           "</w:tr></w:tbl>" + "<w:tbl><w:tr/></w:tbl><w:customXml><w:tbl><w:tr>" +
                           tc("<w:gridSpan w:val=\"500\"/>", "") + "</w:tr></w:tbl></w:customXml>";
  std::vector<Block> blocks = body_blocks(body, context);
  EXPECT_EQ(context.table_count, 3u);
  // Only two blocks come out of the four tables: the nested one is part of its cell's text, and
  // the one whose row has no cells leaves nothing to show.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(show(blocks[0]),
            "T:| wide |  |  | top |\n|---|---|---|---|\n|  |  | a\\|b<br>line2 |  |\n| n1 / n2<br>n3 | ctl |  |  |");
  const std::string& wide = std::get<Table>(blocks[1]).text;
  // One line of 64 cells has 65 bars, so the span of 500 is cut to 64 columns. Without that limit
  // one attribute could make a table of any size.
  EXPECT_EQ(std::count(wide.begin(), wide.end(), '|'), 65);
}

TEST(DocxRead, PackagePartsFoundThroughRelationships) {
  zqv::test::TempDir dir;
  // The first three packages share this document. It uses a style and a list, so the text that
  // comes out shows whether the styles and numbering parts were found.
  const std::string document = "<w:document xmlns:w=\"w\"><w:body>" + p(style("H"), r("Intro")) + p("", r("Hello")) +
                               p(num("1"), r("item")) + "</w:body></w:document>";
  // The external relationship comes first and must be passed over. The main part's target starts
  // with a slash and counts from the package root; "../shared/st.xml" counts from main/, the
  // folder of the part it belongs to, and so means shared/st.xml. The types here have made-up
  // prefixes, so only their last segment can match.
  ASSERT_TRUE(test::make_zip(
      dir / "a.docx",
      {{"_rels/.rels",
        R"(<Relationships><Relationship Id="x" Type="http://e/officeDocument" Target="ext/doc.xml" TargetMode="External"/>)"
        R"(<Relationship Id="r1" Type="http://e/officeDocument" Target="/main/doc.xml"/></Relationships>)"},
       {"main/doc.xml", document},
       {"main/_rels/doc.xml.rels", R"(<Relationships><Relationship Id="s" Type="a/styles" Target="../shared/st.xml"/>)"
                                   R"(<Relationship Id="n" Type="a/numbering" Target="num.xml"/></Relationships>)"},
       {"shared/st.xml",
        R"(<w:styles xmlns:w="w"><w:style w:styleId="H"><w:name w:val="heading 1"/></w:style></w:styles>)"},
       {"main/num.xml", std::string(kNumbering)},
       {"docProps/core.xml",
        R"(<cp:coreProperties xmlns:cp="c" xmlns:dc="d"><dc:title>T</dc:title><dc:creator>Me</dc:creator></cp:coreProperties>)"}}));
  Result<Document> doc = read_docx(dir / "a.docx");
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->sections.size(), 1u);
  EXPECT_EQ(doc->sections[0].title, "Intro");
  // The "#" shows that the style was found and the "1." that the numbering was.
  EXPECT_EQ(doc->sections[0].text, "# Intro\n\nHello\n\n1. item");
  EXPECT_EQ(doc->title, "T");
  EXPECT_EQ(doc->author, "Me");

  // Without relationships: word/document.xml; a missing styles member reads without styles;
  // damaged core properties are ignored; damaged styles fail the read.
  ASSERT_TRUE(test::make_zip(
      dir / "b.docx", {{"word/document.xml", document},
                       {"word/_rels/document.xml.rels",
                        R"(<Relationships><Relationship Id="s" Type="a/styles" Target="none.xml"/></Relationships>)"},
                       {"docProps/core.xml", "<broken"}}));
  doc = read_docx(dir / "b.docx");
  ASSERT_TRUE(doc) << doc.error().message();
  // The same document without styles and numbering: "Intro" is a plain paragraph and "item" has no
  // number.
  EXPECT_EQ(doc->sections[0].text, "Intro\n\nHello\n\nitem");
  EXPECT_EQ(doc->title, std::nullopt);
  ASSERT_TRUE(test::make_zip(
      dir / "c.docx", {{"word/document.xml", document},
                       {"word/_rels/document.xml.rels",
                        R"(<Relationships><Relationship Id="s" Type="a/styles" Target="st.xml"/></Relationships>)"},
                       {"word/st.xml", "<w:styles><unclosed"}}));
  doc = read_docx(dir / "c.docx");
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().message().starts_with("the file's XML is damaged")) << doc.error().message();
  ASSERT_TRUE(test::make_zip(dir / "d.docx", {{"word/document.xml", "<w:document xmlns:w=\"w\"/>"}}));
  // A document part without a body and, below, a package without a document part give the same
  // answer.
  EXPECT_EQ(read_docx(dir / "d.docx").error().message(), "The Word document has no body.");
  ASSERT_TRUE(test::make_zip(dir / "e.docx", {{"other.xml", "<x/>"}}));
  EXPECT_EQ(read_docx(dir / "e.docx").error().message(), "The Word document has no body.");
}

}  // namespace
}  // namespace zqv::docs
