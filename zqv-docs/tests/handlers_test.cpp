// The four tools end to end on files made here: argument reading, path
// resolution and sniffing, text files, PDFs, and their refusals.

#include "zqv-docs/handlers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/pdf.hpp"
#include "zqv-docs/detail/platform/guard.hpp"
#include "zqv-docs/detail/tool_list.hpp"
#include "zqv-docs/tests/pdf_fixture.hpp"

namespace zqv::docs {
namespace {

using json::Value;
using test::PdfPage;

// Expects text as the first part: at() throws on an empty reply and std::get on an image.
std::string text_of(const ToolReply& reply) { return std::get<mcp::TextPart>(reply.content.at(0)).text; }

// One call, answered with its text; `is_error` says how it ended.
std::string call(std::string_view tool, const Value& arguments, bool* is_error = nullptr) {
  // A call can fail in two ways. A string means the tool itself was refused, and is_error is then
  // left as it was, so callers should set it before the call. A reply with is_error set means that
  // the tool ran and reports a problem.
  std::variant<std::string, ToolReply> outcome = call_tool(tool, arguments);
  if (auto* refusal = std::get_if<std::string>(&outcome)) return "refusal: " + *refusal;
  const ToolReply& reply = std::get<ToolReply>(outcome);
  if (is_error) *is_error = reply.is_error;
  return text_of(reply);
}

class Handlers : public ::testing::Test {
 protected:
  zqv::test::TempDir dir;
  // Only builds the name and creates nothing, so it also serves for files that are meant to be
  // missing.
  std::string path(const std::string& name) { return (dir / name).string(); }
  // The call inside needs its full name, as a plain put would find this method and not the helper.
  std::string put(const std::string& name, const std::string& bytes) {
    zqv::test::put(dir / name, bytes);
    return path(name);
  }
};

TEST(ToolList, FourToolsInOrderWithTheirHints) {
  const Value tools = document_tools();
  ASSERT_EQ(tools.size(), 4u);
  const char* names[] = {"document_info", "read_document", "read_sheet", "render_pdf_page"};
  // Compared by position, so the order of the list is checked too. The lines after the loop rely
  // on it when they take tools[3] as the drawing tool.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tools[i]["name"], names[i]);
    EXPECT_EQ(tools[i]["annotations"]["readOnlyHint"], true);
    EXPECT_EQ(tools[i]["annotations"]["destructiveHint"], false);
    EXPECT_EQ(tools[i]["annotations"]["idempotentHint"], true);
    EXPECT_EQ(tools[i]["annotations"]["openWorldHint"], false);
    EXPECT_EQ(tools[i]["inputSchema"]["additionalProperties"], false);
    EXPECT_FALSE(tools[i].contains("title"));
  }
  EXPECT_EQ(tools[3]["inputSchema"]["required"], Value::array({"path", "page"}));
  EXPECT_EQ(tools[3]["inputSchema"]["properties"]["width"]["maximum"], 2000);
}

TEST(ToolList, ArgumentsAreReadLeniently) {
  // Each key is one form an argument may arrive in: numbers sent as text, text sent as numbers,
  // and values that fit neither.
  const Value args = Value::parse(
      R"({"blank":"   ","three":3,"threeF":3.0,"half":2.5,"neg":-1,"yes":true,"name":" S 1 ","plus":" +7 ",
          "zeros":"007","minus":"-3","negI":-2,"frac":7.5,"exp":1e3,"huge":1e30})");
  EXPECT_EQ(arg_text(args, "blank"), std::nullopt);
  EXPECT_EQ(arg_text(args, "three"), "3");
  // A whole number written as 3.0 loses its fraction, so it can serve as a sheet or file name,
  // while 2.5 below keeps it.
  EXPECT_EQ(arg_text(args, "threeF"), "3");
  EXPECT_EQ(arg_text(args, "half"), "2.5");
  EXPECT_EQ(arg_text(args, "neg"), "-1");
  EXPECT_EQ(arg_text(args, "yes"), std::nullopt);
  // Text is handed back with its outer spaces, as they may belong to a name; only text that is
  // blank throughout counts as missing.
  EXPECT_EQ(arg_text(args, "name"), " S 1 ");
  EXPECT_EQ(arg_text(args, "missing"), std::nullopt);
  // For numbers the spaces and a plus sign are fine, and leading zeros don't change the base.
  EXPECT_EQ(arg_u64(args, "plus"), 7u);
  EXPECT_EQ(arg_u64(args, "zeros"), 7u);
  EXPECT_EQ(arg_u64(args, "minus"), std::nullopt);
  EXPECT_EQ(arg_u64(args, "negI"), std::nullopt);
  EXPECT_EQ(arg_u64(args, "frac"), std::nullopt);
  // 1e3 is a whole number however it is written. 1e30 below is too large for 64 bits and becomes
  // the largest value instead of being refused.
  EXPECT_EQ(arg_u64(args, "exp"), 1000u);
  EXPECT_EQ(arg_u64(args, "huge"), UINT64_MAX);
  // Arguments that aren't an object have no members, so the lookup finds nothing and doesn't fail.
  EXPECT_EQ(arg_text(Value::array({1}), "three"), std::nullopt);
}

TEST_F(Handlers, PathsAreResolvedAndChecked) {
  // The space in the name matters: the URL has it as %20, and the path in quotes has it as it is.
  put("a b.txt", "hello there");
  const std::string url = "file://" + (dir / "a%20b.txt").string();
  EXPECT_TRUE(call("read_document", Value{{"path", url}}).starts_with("a b.txt — text file, 11 bytes"));
  EXPECT_TRUE(call("read_document", Value{{"path", "'" + path("a b.txt") + "'"}}).starts_with("a b.txt"));
  bool is_error = false;
  // This path is only a pair of quotes, so it isn't blank until they are taken off. That is why
  // the answer differs from the one for a missing or unusable path below.
  EXPECT_EQ(call("read_document", Value{{"path", "\"\""}}, &is_error), "No path given.");
  EXPECT_TRUE(is_error);
  for (const Value& bad : {Value("   "), Value(true), Value::object()})
    EXPECT_EQ(call("document_info", Value{{"path", bad}}), "Give the file's path.");
  EXPECT_EQ(call("read_document", Value{{"path", path("none.txt")}}), "There is no file at " + path("none.txt") + ".");
  EXPECT_EQ(call("read_document", Value{{"path", dir.path().string()}}),
            dir.path().string() + " is a folder, not a file.");
  // A normal open of a FIFO for reading waits until someone writes to it. The kind of file has to
  // be checked first, or this call would hang.
  ASSERT_EQ(::mkfifo(path("fifo.txt").c_str(), 0600), 0);
  EXPECT_EQ(call("read_document", Value{{"path", path("fifo.txt")}}),
            path("fifo.txt") + " can't be read (not a regular file).");
  put("empty.txt", "");
  EXPECT_EQ(call("read_document", Value{{"path", path("empty.txt")}}), "The file is empty.");

  // Relative names are looked up in the current folder, "~/" in HOME.
  const std::filesystem::path before = std::filesystem::current_path();
  // The current folder and, further down, HOME belong to the whole process. Both are put back by
  // hand, so nothing in between may leave the test early; that is why these are EXPECT checks and
  // not ASSERT.
  std::filesystem::current_path(dir.path());
  // The path is sent as the number 7 and must find the file named "7". With no extension the file
  // is then turned down as an unknown kind of text, which proves that it was found.
  put("7", "seven");
  EXPECT_EQ(call("read_document", Value{{"path", 7}}),
            "This is a text file of a kind these tools don't read (they read .txt, .md, .csv and .tsv): read it with a "
            "command instead.");
  std::filesystem::current_path(before);
  const char* home = std::getenv("HOME");
  // A copy is needed, because setenv may change the memory that getenv pointed to.
  const std::string saved = home ? home : "";
  ::setenv("HOME", dir.path().c_str(), 1);
  EXPECT_TRUE(call("read_document", Value{{"path", "~/a b.txt"}}).starts_with("a b.txt"));
  EXPECT_EQ(call("read_document", Value{{"path", "~"}}), dir.path().string() + " is a folder, not a file.");
  ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(Handlers, KindsAreToldFromTheHead) {
  struct Case {
    std::string name;
    // Bytes with a zero in them are built with an explicit length, as the literal would otherwise
    // end at the first zero.
    std::string bytes;
    // Only the start is compared; for files that can be read, details follow it.
    std::string answer_start;
  } cases[] = {
      {"page.html", "<html></html>", "This is a web page (HTML)"},
      {"README", "plain", "This is a text file of a kind"},
      {"bin.txt", std::string("a\0b", 3), "This isn't a document these tools can read."},
      {"u16.txt", std::string("\xFF\xFEh\0i\0", 6), "u16.txt — text file, 6 bytes"},
      {"CAPS.TXT", "x", "CAPS.TXT — text file"},
      {"junk.bin", std::string(300, 'j') + test::make_pdf({{{"Hello world, this page has text"}}}), "junk.bin — PDF"},
      {"ole.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(503, '\0'),
       "The file is damaged: its structure doesn't hold together."},
      {"z.zip", std::string("PK\x03\x04", 4) + "garbage",
       "The file is damaged: it looks like a zip package but can't be opened."},
  };
  // The content decides before the name does: a zero byte makes bin.txt unreadable although it
  // ends in .txt, while the byte order mark lets u16.txt keep its zeros. A PDF is found behind 300
  // bytes of junk and under the wrong extension. The .doc has the right signature, but with 8 +
  // 503 = 511 bytes it is one short of a full header.
  for (const Case& c : cases) {
    put(c.name, c.bytes);
    EXPECT_TRUE(call("document_info", Value{{"path", path(c.name)}}).starts_with(c.answer_start)) << c.name;
  }
}

TEST_F(Handlers, TextFilesAreDecodedAndPaged) {
  // The literal is split after \xE9 because the "e" that follows is a hex digit and would be read
  // as part of the escape.
  put("latin.txt",
      "Le caf\xE9 est tr\xE8s bon, et la cr\xE8me br\xFBl\xE9"
      "e aussi. D\xE9j\xE0 vu.\r\n\r\n\r\nFin.");
  EXPECT_EQ(call("document_info", Value{{"path", path("latin.txt")}}),
            "latin.txt — text file, 66 bytes\nEncoding: windows-1252 (detected).\nAbout 21 tokens of text: one call "
            "with read_document.");
  // The text is decoded to UTF-8, and the run of three line ends shrinks to one blank line.
  EXPECT_EQ(call("read_document", Value{{"path", path("latin.txt")}}),
            "latin.txt — text file, 66 bytes\n\nLe caf\u00E9 est tr\u00E8s bon, et la cr\u00E8me br\u00FBl\u00E9e "
            "aussi. D\u00E9j\u00E0 vu.\n\nFin.\n[End of the document.]");
  // There are three sections: the lines before the first heading, One and Two. The "#" inside the
  // code fence and "#nope" without a space don't start one, while up to three leading spaces and
  // closing hashes are allowed.
  put("notes.md", "intro\n\n## One\n\n```\n# not a heading\n```\n\n#nope\n\n   ## Two ##\n\ntext\n");
  EXPECT_EQ(call("read_document", Value{{"path", path("notes.md")}, {"pages", 2}}),
            "notes.md — text file, 66 bytes\nSection 2 of 3:\n\n--- section 2 of 3: One ---\n## One\n\n```\n# not a "
            "heading\n```\n\n#nope\n[End of the sections asked for.]");
  bool is_error = false;
  // The page is text here and a number in the call above; both forms work.
  EXPECT_EQ(call("read_document", Value{{"path", path("notes.md")}, {"pages", "9"}}, &is_error),
            "notes.md has 3 sections, so there is no section 9.");
  EXPECT_TRUE(is_error);
  // The missing file is reported even though the cursor is bad too, so the path is checked first.
  EXPECT_EQ(call("read_document", Value{{"path", path("missing.md")}, {"cursor", "x"}}),
            "There is no file at " + path("missing.md") + ".");
  EXPECT_EQ(call("read_document", Value{{"path", path("notes.md")}, {"cursor", "x"}, {"pages", "1"}}),
            "\"x\" isn't a cursor: pass the one the previous result gave, like \"4\" or \"4:1200\"");
}

TEST_F(Handlers, SpreadsheetsThroughAllThreeTools) {
  std::string rows = "id,name\n";
  // With the heading line this makes 6001 rows, too many for one answer of read_document, which
  // the cursor checks at the end depend on.
  for (int i = 1; i <= 6000; ++i) rows += std::to_string(i) + ",n" + std::to_string(i) + "\n";
  put("t.csv", rows);
  EXPECT_EQ(call("document_info", Value{{"path", path("t.csv")}}),
            "t.csv — CSV table, 63 KB\nEncoding: UTF-8; values separated by commas. read_sheet reads a range of rows; "
            "read_document reads it all.\n1. \"t\": 6001 rows \u00D7 2 columns in A1:B6001; first row 1: id | name");
  // The range may name its sheet and use small letters. Rows are counted as in the sheet, heading
  // line included, so row 3 holds the record with id 2.
  EXPECT_EQ(
      call("read_sheet", Value{{"path", path("t.csv")}, {"range", "t!a3:B4"}}),
      "t.csv — CSV table, 63 KB\nSheet 1 of 1: \"t\", cells in A1:B6001. Rows 3–4 of the range A3:B4:\n| | A | B |\n"
      "|---|---|---|\n| 3 | 2 | n2 |\n| 4 | 3 | n3 |\n[End of the range.]");
  bool is_error = false;
  EXPECT_EQ(call("read_sheet", Value{{"path", path("t.csv")}, {"sheet", "x"}}, &is_error),
            "There is no sheet \"x\". The sheets are: 1 \"t\".");
  EXPECT_TRUE(is_error);
  // read_document pages the one sheet; a later page repeats the grid's header.
  const std::string first = call("read_document", Value{{"path", path("t.csv")}});
  EXPECT_NE(first.find("| | A | B |\n|---|---|---|\n| 1 | id | name |\n| 2 | 1 | n1 |"), std::string::npos)
      << first.substr(0, 300);
  // Takes the last mention, as the hint to go on stands at the end of the answer. The 8 in the
  // next lines is the length of the searched text, the opening quote included, so the cursor runs
  // from there to the next quote.
  const std::size_t at = first.rfind("cursor \"");
  ASSERT_NE(at, std::string::npos) << first.substr(first.size() - 300);
  const std::string cursor = first.substr(at + 8, first.find('"', at + 8) - at - 8);
  // The cursor is passed on exactly as it was given. The column header has to appear again, since
  // a page must make sense without the one before.
  const std::string second = call("read_document", Value{{"path", path("t.csv")}, {"cursor", cursor}});
  EXPECT_NE(second.find("\n| | A | B |\n|---|---|---|\n| "), std::string::npos) << second.substr(0, 300);
}

TEST_F(Handlers, ToolsRefuseTheWrongKinds) {
  put("r.txt", "x");
  EXPECT_EQ(call("read_sheet", Value{{"path", path("r.txt")}}),
            "r.txt is a text file, not a spreadsheet: use read_document.");
  EXPECT_EQ(call("render_pdf_page", Value{{"path", path("r.txt")}, {"page", 1}}),
            "r.txt is a text file, not a PDF: only PDF pages can be drawn.");
  // The page number is missing as well, but the missing file is what gets reported.
  EXPECT_EQ(call("render_pdf_page", Value{{"path", path("gone.pdf")}}),
            "There is no file at " + path("gone.pdf") + ".");
  // An unknown name is turned down before any tool runs, so it comes back as a refusal and not as
  // an error reply.
  EXPECT_EQ(call("nope", Value::object()), "refusal: Unknown tool: nope");
}

TEST_F(Handlers, PdfsAreReadDescribedAndDrawn) {
  std::vector<PdfPage> pages;
  // These lines are long enough to count as text; "tiny" on page 4 isn't, so only that page is
  // listed as a possible scan.
  for (int i = 1; i <= 3; ++i) pages.push_back({{"Page " + std::to_string(i) + " says hello to the reader."}});
  pages.push_back({{"tiny"}, 792, 612});
  // Bookmark pages count from 0 here and from 1 in the answer. The blank title is left out, and
  // End has no target page, so it is listed without one.
  put("r.pdf", test::make_pdf(pages, {{"Intro", 0}, {"   ", 1}, {"End", std::nullopt}}));
  const std::string info = call("document_info", Value{{"path", path("r.pdf")}});
  EXPECT_NE(info.find("\n4 pages.\nPage size: Letter.\nContents, from the file's bookmarks:\n- Intro (p. 1)\n- End\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("Pages with little or no text: 4. They may be scans or pictures;"), std::string::npos) << info;
  const std::string read = call("read_document", Value{{"path", path("r.pdf")}, {"pages", "3-4"}});
  EXPECT_NE(read.find("Pages 3\u20134 of 4:\n\n--- page 3 of 4 ---\nPage 3 says hello to the reader.\n--- page 4 of 4 "
                      "---\n(This page has little or no text: it may be a scan or a picture. render_pdf_page shows it "
                      "as an image.)\ntiny\n[End of the document.]"),
            std::string::npos)
      << read;

  // The width of 100 is raised to 400, the smallest one drawn. The height follows from the page's
  // shape: 400 × 612 / 792 is about 309.
  std::variant<std::string, ToolReply> drawn =
      call_tool("render_pdf_page", Value{{"path", path("r.pdf")}, {"page", "4"}, {"width", 100}});
  const ToolReply& reply = std::get<ToolReply>(drawn);
  // The text comes first and the picture second; text_of relies on that order.
  ASSERT_EQ(reply.content.size(), 2u);
  EXPECT_TRUE(text_of(reply).ends_with("\nPage 4 of 4 (Letter, landscape), drawn at 400\u00D7309 pixels."));
  EXPECT_TRUE(std::get<mcp::ImagePart>(reply.content[1]).bytes.starts_with("\x89PNG"));
  // None of these can be a page number, so they share one message. Page 9 below is a valid number
  // that this file doesn't have, and the answer says how many there are.
  for (const Value& page : {Value(0), Value(-1), Value(2.5), Value("x")})
    EXPECT_EQ(call("render_pdf_page", Value{{"path", path("r.pdf")}, {"page", page}}), "Give the page number, from 1.");
  EXPECT_EQ(call("render_pdf_page", Value{{"path", path("r.pdf")}, {"page", 9}}), "There is no page 9: the PDF has 4.");
}

TEST_F(Handlers, DamagedAndScannedPdfs) {
  // The header is enough for the file to be taken as a PDF, so it is opening it that fails.
  put("bad.pdf", "%PDF-1.4\nthis is not a pdf at all\n");
  EXPECT_EQ(call("document_info", Value{{"path", path("bad.pdf")}}), "The file is damaged: it isn't a readable PDF.");
  // One letter per page is far below what counts as text. When this holds for all pages, the
  // message calls the document a scan instead of just listing pages.
  std::vector<PdfPage> scans(12, PdfPage{{"p"}});
  put("scan.pdf", test::make_pdf(scans, {{"A", 0}, {"B", 1}}, true));
  const std::string info = call("document_info", Value{{"path", path("scan.pdf")}});
  EXPECT_NE(info.find("Pages with little or no text (all of them: this looks like a scanned document): 1\u201312."),
            std::string::npos)
      << info;
}

TEST_F(Handlers, AFaultInAChildEndsOnlyThatCall) {
  // A child that dies, or runs out of its address space, gives no answer;
  // one that finishes hands its bytes back whole.
  EXPECT_EQ(run_in_child([] { return std::string("fine\0bytes", 10); }, kCallTimeLimit),
            std::string("fine\0bytes", 10));
  // The abort ends the child alone. The test process goes on and sees a missing answer.
  EXPECT_EQ(run_in_child([]() -> std::string { std::abort(); }, kCallTimeLimit), std::nullopt);
  // One that goes silent is killed at the time limit.
  EXPECT_EQ(run_in_child(
                [] {
                  ::raise(SIGSTOP);
                  // Not reached in time: the child has stopped itself and can't end on its own, so
                  // only the limit of 200 ms in the parent gets the call back.
                  return std::string("late");
                },
                std::chrono::milliseconds(200)),
            std::nullopt);
#if !defined(__SANITIZE_ADDRESS__)
  // Asks for 5 GiB, more than the child's address space allows. The answer would be a single byte,
  // so it is the allocation that fails and not the handing back. Address sanitizer reserves huge
  // ranges for itself, so the case is left out there.
  EXPECT_EQ(run_in_child([] { return std::string(std::size_t{5} << 30, 'x').substr(0, 1); }, kCallTimeLimit),
            std::nullopt);
#endif
  // The image bytes begin with a zero, so the encoding has to carry raw bytes and can't rely on an
  // end mark.
  EXPECT_EQ(decode_reply(encode_reply(ToolReply{
                             {mcp::TextPart{"a"}, mcp::ImagePart{std::string("\0\x89", 2), "image/png"}}, true}))
                ->content.size(),
            2u);
  EXPECT_FALSE(decode_reply("O T5:ab"));
  put("ok.txt", "fine");
  // Running in a child must not show: the text is the same as from a direct call, and the refusal
  // below passes through unchanged.
  std::variant<std::string, ToolReply> guarded =
      call_tool_guarded("read_document", Value{{"path", path("ok.txt")}}, kCallTimeLimit);
  EXPECT_EQ(text_of(std::get<ToolReply>(guarded)), "ok.txt — text file, 4 bytes\n\nfine\n[End of the document.]");
  EXPECT_EQ(std::get<std::string>(call_tool_guarded("x", Value::object(), kCallTimeLimit)), "Unknown tool: x");
}

TEST(Pdf, TextTidyingAndSizes) {
  // Windows and old Mac line ends both become one newline. Control characters, spaces at line ends
  // and blank lines around the text go.
  EXPECT_EQ(tidy_pdf_text("\n\na\r\nb  \rc\f\x01\n\n"), "a\nb\nc");
  // Indentation at the start and blank lines inside the text are kept.
  EXPECT_EQ(tidy_pdf_text("  keep\n\n\nlines  "), "  keep\n\n\nlines");
  // The limit is 16 characters with white space left out: this line has 15, the next one 16.
  EXPECT_FALSE(page_has_text("abcdefghijklmno \n "));
  EXPECT_TRUE(page_has_text("abcdefghijklmnop"));
  EXPECT_EQ(describe_page_size(792, 612), "Letter, landscape");
  // A4 is about 595 × 842 points, so a difference of a point or two still gets the name. Sizes
  // that match no known format are rounded to whole points.
  EXPECT_EQ(describe_page_size(596, 840), "A4");
  EXPECT_EQ(describe_page_size(600.4f, 800.6f), "600 \u00D7 801 pt");
  EXPECT_EQ(render_pixel_size(612, 792, 1024), std::make_pair(1024u, 1325u));
  // This page is four times as tall as it is wide, so a width of 1024 would need 4096 in height.
  // The longer side is held at 2000 and the width shrinks with it to 500.
  EXPECT_EQ(render_pixel_size(300, 1200, 1024), std::make_pair(500u, 2000u));
  // A side of zero or without end gives no size, so nothing is divided by zero or turned into a
  // huge picture.
  EXPECT_EQ(render_pixel_size(0, 792, 1024), std::nullopt);
  EXPECT_EQ(render_pixel_size(612, std::numeric_limits<double>::infinity(), 1024), std::nullopt);
  // Two neighbours are enough for a range, so 9 and 10 are joined while 7 stands alone.
  EXPECT_EQ(page_runs({1, 2, 3, 7, 9, 10}), "1\u20133, 7, 9\u201310");
  EXPECT_EQ(bookmark_line(std::string("  Intro "), 2), "- Intro (p. 3)");
  EXPECT_EQ(bookmark_line(std::string("Intro"), std::nullopt), "- Intro");
  EXPECT_EQ(bookmark_line(std::string("  "), 1), std::nullopt);
}

}  // namespace
}  // namespace zqv::docs
