/*
 * Follows a reply from Markdown to finished messages: the text becomes blocks with an HTML and a
 * plain form, and the blocks are packed into messages under a limit counted in UTF-16 units.
 * Tables pin the exact text of both forms, and the packing tests pin where messages are cut. Two
 * wider tests compare the shortcut for plain lines with the full parser on random input, and put
 * each HTML chunk of a long reply through Python's parser.
 */
#include "zqv-gateway/render.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::gateway {
namespace {

using Messages = std::vector<std::string>;

std::string html_reply(std::string_view markdown) {
  return join_blocks(render_markdown_blocks(markdown, RenderMode::Html));
}

TEST(Render, Cases) {
  struct Case {
    const char* markdown;
    const char* html;   // blocks in HTML mode joined by a blank line
    const char* plain;  // render_reply_text
  };
  // Some rules these rows fix: a link stays a link for https, mailto and tg targets, while a
  // relative, ftp or upper-case HTTPS target leaves only its words. Ordered items count up from
  // the first number, so three items written "1." become 1, 2, 3. A code block's language is its
  // first word without unsuitable characters, "rust.x" giving "rustx" while "c++" stays whole.
  // HTML in the Markdown is escaped and shown as text.
  const Case cases[] = {
      {"", "", ""},
      {"  \n\n \n", "", ""},
      {"# Title\nbody", "<b>Title</b>\n\nbody", "Title\n\nbody"},
      {"#\n\ntext", "text", "text"},
      {"a **b** *c* ~~d~~ `e`", "a <b>b</b> <i>c</i> <s>d</s> <code>e</code>", "a b c d e"},
      {"x < y & \"z\" 'q'", "x &lt; y &amp; &quot;z&quot; 'q'", "x < y & \"z\" 'q'"},
      {"[go](https://a.example/?a=1&b=2)", "<a href=\"https://a.example/?a=1&amp;b=2\">go</a>", "go"},
      {"[rel](docs/x.md) [ftp](ftp://h/x) [caps](HTTPS://h)", "rel ftp caps", "rel ftp caps"},
      {"[m](mailto:a@b.c) [t](tg://resolve?domain=x)",
       "<a href=\"mailto:a@b.c\">m</a> <a href=\"tg://resolve?domain=x\">t</a>", "m t"},
      {"- one\n- two", "\u2022 one\n\n\u2022 two", "\u2022 one\n\n\u2022 two"},
      {"3. a\n4. b", "3. a\n\n4. b", "3. a\n\n4. b"},
      {"1. a\n1. b\n1. c", "1. a\n\n2. b\n\n3. c", "1. a\n\n2. b\n\n3. c"},
      {"- a\n  - b\n    - c", "\u2022 a\n\n  \u2022 b\n\n    \u2022 c", "\u2022 a\n\n  \u2022 b\n\n    \u2022 c"},
      {"- [ ] todo\n- [x] done", "\u2022 \u2610 todo\n\n\u2022 \u2611 done",
       "\u2022 \u2610 todo\n\n\u2022 \u2611 done"},
      {"a\n\n---\n\nb", "a\n\n\u2014\u2014\u2014\n\nb", "a\n\n\u2014\u2014\u2014\n\nb"},
      {"![alt text](https://h/p.png)", "[image: alt text]", "[image: alt text]"},
      {"| a | **b** |\n|---|---|\n| 1 | [x](https://h) |", "<pre>a | b\n1 | x\n</pre>", "a | b\n1 | x"},
      {"```rust.x extra words\nfn main() {}\n```", "<pre><code class=\"language-rustx\">fn main() {}\n</code></pre>",
       "fn main() {}"},
      {"```c++\nx<y\n```", "<pre><code class=\"language-c++\">x&lt;y\n</code></pre>", "x<y"},
      {"```\ncode\n```", "<pre>code\n</pre>", "code"},
      {"    indented", "<pre>indented\n</pre>", "indented"},
      {"> quoted", "<blockquote>quoted</blockquote>", "> quoted"},
      {"> one\n>\n> two\nlines", "<blockquote>one</blockquote>\n\n<blockquote>two\nlines</blockquote>",
       "> one\n\n> two\n> lines"},
      {"hi <b>there</b>", "hi &lt;b&gt;there&lt;/b&gt;", "hi <b>there</b>"},
      {"line one\nline two", "line one\nline two", "line one\nline two"},
      // An HTML block shows as text and joins the block that follows it.
      {"<div>\nraw\n</div>\n\nnext", "&lt;div&gt;\nraw\n&lt;/div&gt;\nnext", "<div>\nraw\n</div>\nnext"},
      {"www.example.com", "www.example.com", "www.example.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_reply(c.markdown), c.html) << c.markdown;
    EXPECT_EQ(render_reply_text(c.markdown), c.plain) << c.markdown;
  }
}

TEST(Render, TableAndCodeBlocksArePreformatted) {
  auto blocks = render_markdown_blocks("| a | b |\n|---|---|\n| 1 | 2 |\n\ntext", RenderMode::Html);
  // Fatal on a wrong count, as the lines below index both blocks.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].plain, "a | b\n1 | 2");
  EXPECT_TRUE(blocks[0].pre);
  EXPECT_FALSE(blocks[1].pre);
  // An empty reply gives no message at all, not one empty message.
  EXPECT_TRUE(render_telegram_html("", 4096).empty());
}

// A block with the same text in both forms and no quote prefixes, so the packing tests depend on
// the text's length alone.
RenderedBlock block(std::string plain) { return {plain, plain, false, 0}; }

TEST(Render, Packing) {
  // Blocks are joined by a blank line of 2 units: 4 + 2 + 4 is exactly 10, so "cc" starts a new
  // message.
  EXPECT_EQ(pack_messages({block("aaaa"), block("bbbb"), block("cc")}, 10, RenderMode::Plain),
            (Messages{"aaaa\n\nbbbb", "cc"}));
  // With no line break to cut at, the text is cut at the limit itself.
  EXPECT_EQ(pack_messages({block("abcdefgh")}, 5, RenderMode::Plain), (Messages{"abcde", "fgh"}));
  // A long block is cut at a line break if it can be, and that break is dropped.
  EXPECT_EQ(pack_messages({block("ab\ncd\nefgh")}, 6, RenderMode::Plain), (Messages{"ab\ncd", "efgh"}));
  // Even a limit of 0 must move forward and end; pieces with nothing but white space give no
  // message.
  EXPECT_EQ(pack_messages({block("a\nb ")}, 0, RenderMode::Plain), (Messages{"a", "b"}));
  // The limit counts what the reader sees, not tags or entities: six x and one "<" are 7 units,
  // split 4 and 3. Each piece gets its own pre tags, so it is valid alone, and the language is
  // left out.
  EXPECT_EQ(render_telegram_html("```python\n" + std::string(6, 'x') + "<\n```", 4),
            (Messages{"<pre>xxxx</pre>", "<pre>xx&lt;</pre>"}));
  // A formatted paragraph that has to be cut falls back to its plain text, so no bold tag is left
  // open between two messages.
  EXPECT_EQ(render_telegram_html("**bold** text", 5), (Messages{"bold ", "text"}));

  std::string astral;
  for (int i = 0; i < 3000; ++i) astral += "\U0001F600";
  auto messages = render_telegram_plain(astral, 4096);
  ASSERT_EQ(messages.size(), 2u);
  // Each emoji is a surrogate pair of 2 units, so 4096 units hold 2048 of them and 952 remain for
  // the second message.
  EXPECT_EQ(utf16_len(messages[0]), 4096u);
  EXPECT_EQ(utf16_len(messages[1]), 952u * 2);
}

TEST(Render, QuotePrefixesCountInBothModes) {
  // Two quoted lines of 4 make 8 units plus 2 prefixes of 2: 12 in all.
  const std::string markdown = "> aaa\n> bbb\n\nccc";
  auto plain = render_telegram_plain(markdown, 12);
  // The HTML form shows no "> ", yet the prefixes count here too. Without them the quote's 7
  // units, the blank line's 2 and the 3 of "ccc" would make 12 and fit in one message, and the two
  // modes would break in different places.
  auto html = render_telegram_html(markdown, 12);
  EXPECT_EQ(plain, (Messages{"> aaa\n> bbb", "ccc"}));
  EXPECT_EQ(html, (Messages{"<blockquote>aaa\nbbb</blockquote>", "ccc"}));
  for (const auto& message : plain) EXPECT_LE(utf16_len(message), 12u);
}

TEST(Render, ClipAndEscape) {
  EXPECT_EQ(clip_utf16(std::string(5000, 'a'), 4096), std::string(4096, 'a'));
  // The limit of 3 falls inside the emoji's pair, so the cut moves back before it instead of
  // leaving half a character.
  EXPECT_EQ(clip_utf16("ab\U0001F600", 3), "ab");
  EXPECT_EQ(clip_utf16("ab\U0001F600", 4), "ab\U0001F600");
  // An ampersand is escaped even where it already starts an entity, so the reader sees the text as
  // it was written.
  EXPECT_EQ(html_escape("&lt; \"q\" 'a'"), "&amp;lt; &quot;q&quot; 'a'");
  // With the angle brackets escaped, Slack shows the text and doesn't read it as a mention; quotes
  // stay as they are.
  EXPECT_EQ(slack_escape("<@U1> & \"q\""), "&lt;@U1&gt; &amp; \"q\"");
  // One unit each for the first three characters and two for the emoji.
  EXPECT_EQ(utf16_len("a\u00e9\u4e2d\U0001F600"), 5u);
}

// A plain line skips the parser; it must come out exactly as parsed. Random
// lines over Markdown's own characters find any the shortcut lets through.
TEST(Render, APlainLineRendersAsTheParserWould) {
  auto same = [](std::string_view text) {
    for (const RenderMode mode : {RenderMode::Html, RenderMode::Plain}) {
      const auto quick = render_markdown_blocks(text, mode);
      const auto parsed = render_parsed_blocks(text, mode);
      // Compared first, so that the loop below can't index past the shorter list.
      if (quick.size() != parsed.size()) return false;
      for (std::size_t i = 0; i < quick.size(); ++i)
        if (quick[i].html != parsed[i].html || quick[i].plain != parsed[i].plain || quick[i].pre != parsed[i].pre ||
            quick[i].prefix_units != parsed[i].prefix_units)
          return false;
    }
    return true;
  };
  EXPECT_EQ(html_reply("update 1: the quick brown fox & friends \"too\""),
            "update 1: the quick brown fox &amp; friends &quot;too&quot;");
  // Each of these holds something the parser could treat as markup, or white space or a line break
  // it could change, so the shortcut must turn it down.
  for (const char* markup :
       {"1. one", "2) two", "# h", "> q",   "- i",   "+ i",  "a *b*", "a_b_",   "`c`",   "[l](u)",
        "&amp;",  "&#38;",  "a<b", "~~s~~", "a | b", "a\\b", " lead", "trail ", "tab\t", "two\nlines"})
    EXPECT_FALSE(is_plain_line(markup)) << markup;

  const std::string alphabet = "aZ1 .:&;#!-+=*_`~|<>[]()\"'\\/\t";
  // A fixed seed repeats the same lines on each run with the same C library, so a failure can be
  // reproduced.
  std::srand(7);
  int plain_lines = 0;
  for (int n = 0; n < 40000; ++n) {
    std::string text(1 + std::rand() % 10, ' ');
    for (char& c : text) c = alphabet[std::rand() % alphabet.size()];
    // Lines the shortcut turns down go to the parser anyway, so comparing them would prove
    // nothing.
    if (!is_plain_line(text)) continue;
    ++plain_lines;
    EXPECT_TRUE(same(text)) << "'" << text << "'";
  }
  EXPECT_GT(plain_lines, 1000);  // the generator reached the shortcut often
}

// Python's html.parser checks every chunk: only Telegram's tags, each closed
// in order, so each message stands on its own.
TEST(Render, EveryHtmlChunkIsWellFormed) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
  std::string markdown;
  for (int i = 0; i < 20; ++i) {
    markdown += "# Part " + std::to_string(i) +
                "\n\nSome **bold *nested* text** with `code` and [a link](https://x.example/?a=1&b=2) "
                "and ~~gone~~ <tag> & more.\n\n> a quote\n> with **two** lines\n\n- item\n  1. sub *item*\n\n"
                "```cpp\nint main() { return a < b; }\n```\n\n| a | b |\n|---|---|\n| \u4e2d | \U0001F600 |\n\n";
  }
  // The small limit forces cuts at many different places in the headings, quotes, lists, code and
  // tables above.
  const auto chunks = render_telegram_html(markdown, 300);
  ASSERT_GT(chunks.size(), 10u);
  const zqv::test::TempDir dir;  // tests run in parallel processes
  const std::string path = (dir.path() / "render_chunks").string();
  {
    // The braces end the stream's life, so the file is complete before Python reads it.
    std::ofstream out(path, std::ios::binary);
    // Chunks contain line breaks, so a zero byte ends each one; the script splits on it and drops
    // the empty piece after the last.
    for (const auto& chunk : chunks) out << chunk << '\0';
  }
  // The script keeps a stack of open tags: an end tag must match the newest one, and the stack
  // must be empty when a chunk ends. A failed assert makes Python exit with a non-zero status,
  // which pclose reports below.
  const std::string script = R"PY(
import sys
from html.parser import HTMLParser
allowed = {"b", "i", "s", "code", "pre", "a", "blockquote"}
class Check(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
    def handle_starttag(self, tag, attrs):
        assert tag in allowed, tag
        self.stack.append(tag)
    def handle_endtag(self, tag):
        assert self.stack and self.stack.pop() == tag, tag
data = open(sys.argv[1], "rb").read().decode("utf-8").split("\0")[:-1]
for chunk in data:
    c = Check()
    c.feed(chunk)
    c.close()
    assert not c.stack, c.stack
print(len(data))
)PY";
  const std::string script_path = (dir.path() / "render_check.py").string();
  std::ofstream(script_path) << script;
  const std::string command = "python3 " + script_path + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char buffer[64] = {};
  // If the script prints nothing, the text stays empty and the count check fails.
  std::string out = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  EXPECT_EQ(pclose(pipe), 0);
  // The count shows that the script saw every chunk; the line break comes from Python's print.
  EXPECT_EQ(out, std::to_string(chunks.size()) + "\n");
}

}  // namespace
}  // namespace zqv::gateway
