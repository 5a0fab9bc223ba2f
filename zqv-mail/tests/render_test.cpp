/*
 * Checks the way from a fetched message to what the reader sees: choosing the body, cleaning its
 * HTML and deriving plain text. sanitize_mail_html returns the clean HTML with the number of
 * remote images it held back, or nothing when the tree is too deep. html_to_text still gives text
 * for HTML refused as too large or too deep, by reading the tags in sequence.
 * render_fetched_message joins these steps, and the fixture message runs through all of them.
 */
#include <gtest/gtest.h>

#include "zqv-mail/render.hpp"
#include "zqv-mail/tests/eml_fixture.hpp"

namespace zqv::mail {
namespace {

// A refusal becomes a visible text, so it cannot be mistaken for input that cleans down to
// nothing.
std::string clean(std::string_view html, bool remote = false, const InlineImages& images = {}) {
  auto out = sanitize_mail_html(html, remote, images);
  return out ? out->first : std::string("<refused>");
}

// Hostile input and what must come out: nothing runs, nothing loads, only
// allow-listed elements and attributes remain.
TEST(SanitizeMailHtml, XssTable) {
  // An element that is not allowed loses its tags but keeps its text, as the form leaving "xb"
  // shows, while script, style and title go with their content. A link with a refused address
  // stays as an element without href, and links carry the same rel whatever the mail set. Style
  // declarations are judged one at a time after comments and escapes are resolved: of color,
  // background, width and position in one attribute, only color remains. Image data passes as GIF
  // but not as SVG.
  struct Case {
    const char* name;
    const char* html;
    const char* expected;
  } cases[] = {
      {"script", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
      {"script in svg", "<svg><script>alert(1)</script><text>t</text></svg>", "t"},
      {"event handler", "<div onclick=\"x()\" onmouseover=y>d</div>", "<div>d</div>"},
      {"img onerror", "<img src=x onerror=alert(1)>", "<img>"},
      {"javascript href", "<a href=\"javascript:alert(1)\">l</a>", "<a rel=\"noopener noreferrer\">l</a>"},
      {"entity-encoded javascript", "<a href=\"&#106;avascript&#58;alert(1)\">l</a>",
       "<a rel=\"noopener noreferrer\">l</a>"},
      {"tab in scheme", "<a href=\"java\tscript:alert(1)\">l</a>", "<a rel=\"noopener noreferrer\">l</a>"},
      {"mailto in capitals", "<a href=\" MAILTO:x@y.z \" target=_blank rel=opener>m</a>",
       "<a href=\"MAILTO:x@y.z\" rel=\"noopener noreferrer\">m</a>"},
      {"relative and ftp links", "<a href=\"/x\">r</a><a href=\"ftp://h/\">f</a>",
       "<a rel=\"noopener noreferrer\">r</a><a rel=\"noopener noreferrer\">f</a>"},
      {"data svg image", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", "<img>"},
      {"data gif image", "<img src=\"data:image/gif;base64,R0lG\">", "<img src=\"data:image/gif;base64,R0lG\">"},
      {"http image", "<img src=\"http://t.example/x.png\">", "<img>"},
      {"css url and expression",
       "<p style=\"color: red; background: URL(https://t/x); width: expression(alert(1)); POSITION : Fixed\">p</p>",
       "<p style=\"color: red\">p</p>"},
      {"css escapes and imports", "<p style=\"b\\61ckground: u\\72l(x); @import 'x'; font-weight: bold\">p</p>",
       "<p style=\"font-weight: bold\">p</p>"},
      {"css comment and empty declaration", "<p style=\"color: blue;; /* c */ font-weight: bold\">p</p>",
       "<p style=\"color: blue; font-weight: bold\">p</p>"},
      {"unterminated css comment", "<p style=\"color: blue; /* font-weight: bold\">p</p>",
       "<p style=\"color: blue\">p</p>"},
      {"form keeps its content", "<form action=\"https://e/\"><input name=a value=v>x<button>b</button></form>", "xb"},
      {"meta refresh and base", "<meta http-equiv=refresh content=\"0;url=https://e/\"><base href=\"https://e/\">k",
       "k"},
      {"iframe, object, embed", "<iframe src=\"https://e/\"></iframe><object data=x></object><embed src=x>e", "e"},
      {"link stylesheet", "<link rel=stylesheet href=\"https://e/s.css\">s", "s"},
      {"math mXSS",
       "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>",
       "<table></table>"},
      {"svg style", "<svg><style>&lt;img src=x onerror=alert(1)&gt;</style></svg>ok", "ok"},
      {"comment tricks", "<!--<script>alert(1)</script>--><p>a</p><!--[if IE]><script>x</script><![endif]-->",
       "<p>a</p>"},
      {"comment closing early", "<!-- --!><img src=x onerror=alert(1)> -->", "<img> --&gt;"},
      {"title and style dropped", "<title>secret</title><style>p{}</style><p>t</p>", "<p>t</p>"},
      {"noscript and xmp text", "<xmp><script>alert(1)</script></xmp>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"class, id and unknown attributes", "<span class=c id=i data-x=1 lang=en>s</span>",
       "<span lang=\"en\">s</span>"},
      {"attribute quote breaking", "<span title='a\"onmouseover=\"x'>s</span>",
       "<span title=\"a&quot;onmouseover=&quot;x\">s</span>"},
      {"text escaping", "<p>1 &lt; 2 &amp; 3 &gt; 2</p>", "<p>1 &lt; 2 &amp; 3 &gt; 2</p>"},
      {"body becomes div", "<body bgcolor=\"#eee\" onload=x()>b</body>", "<div bgcolor=\"#eee\">b</div>"},
      {"cite scheme", "<blockquote cite=\"javascript:x\">q</blockquote><q cite=\"https://e/\">r</q>",
       "<blockquote>q</blockquote><q cite=\"https://e/\">r</q>"},
      {"table attributes",
       "<table summary=s onclick=x><tr><td headers=h scope=col>c</td><th scope=col>h</th></tr></table>",
       "<table summary=\"s\"><tbody><tr><td headers=\"h\">c</td><th scope=\"col\">h</th></tr></tbody></table>"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.html), c.expected) << c.name;

  // A tag longer than the nesting scan's window still nests in the parsed
  // tree; a tree deeper than the limit is refused, not walked recursively.
  std::string long_tags;
  for (int i = 0; i < 20000; ++i) long_tags += "<div title=\"" + std::string(300, 'x') + "\">";
  // False means only that the scan counted too few levels. The refusal on the next line comes from
  // the depth of the parsed tree.
  EXPECT_FALSE(html_nesting_too_deep(long_tags));
  EXPECT_FALSE(sanitize_mail_html(long_tags, false, {}));
  // The elements hold no text, only titles, so the result is empty.
  EXPECT_EQ(html_to_text(long_tags), "");
}

TEST(SanitizeMailHtml, RemoteAndInlineImages) {
  const std::string two = "<img src=\"https://a/1.png\"><img src=\" https://a/2.png\">";
  auto blocked = sanitize_mail_html(two, false, {});
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->first, "<img><img>");
  // The count covers the images whose source was removed for being remote.
  EXPECT_EQ(blocked->second, 2u);
  EXPECT_EQ(clean(two, true), "<img src=\"https://a/1.png\"><img src=\"https://a/2.png\">");

  // The keys are lower-case content ids without angle brackets. The reference is brought to that
  // form first, so CID:<Logo@X> finds logo@x, and an id with no entry leaves a bare image.
  InlineImages images{{"logo@x", "data:image/png;base64,AAAA"}};
  EXPECT_EQ(clean("<img src=\"CID:<Logo@X>\"><img src=\"cid:other\">", false, images),
            "<img src=\"data:image/png;base64,AAAA\"><img>");
  // One copy takes 3,000,022 characters, so a second would bring the total to 6,000,044. The first
  // image keeps its source and the output ends in two bare tags.
  InlineImages big{{"big", "data:image/png;base64," + std::string(3000000, 'A')}};
  auto capped = clean("<img src=cid:big><img src=cid:big><img src=cid:big>", false, big);
  EXPECT_EQ(capped.find("<img><img>"), capped.size() - 10);  // the third passes the 6,000,000 budget
}

TEST(SanitizeMailHtml, InlinesTheMessagesOwnStyles) {
  // Matching rules are copied into each element in front of its own style attribute, because in
  // CSS the later of two equal declarations wins: red stays in the text, blue applies, and the
  // inline margin comes last. Rules under @media, for :hover or with a url are left out, and class
  // and id are gone once they have served for matching.
  EXPECT_EQ(clean("<style>p { color: red } .k { font-weight: bold } div > p.k { color: blue } @media print { p { "
                  "color: green } } a:hover { color: pink } #i { background: url(x) }</style>"
                  "<div><p class=k id=i style=\"margin: 0\">t</p></div><p>u</p>"),
            "<div><p style=\"color: red; font-weight: bold; color: blue; margin: 0\">t</p></div>"
            "<p style=\"color: red\">u</p>");
}

TEST(HtmlNesting, Limits) {
  auto nest = [](const char* tag, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string("<") + tag + ">";
    return s;
  };
  EXPECT_TRUE(html_nesting_too_deep(nest("div", 257)));
  EXPECT_FALSE(html_nesting_too_deep(nest("div", 256)));
  // A new p or td closes the one before it, so a long run of them does not nest.
  EXPECT_FALSE(html_nesting_too_deep(nest("p", 300)));
  EXPECT_FALSE(html_nesting_too_deep(nest("td", 300)));
  EXPECT_FALSE(html_nesting_too_deep(nest("div/", 300)));
  // 200 opened, 2 closed and 58 opened leave 256, exactly the limit.
  EXPECT_FALSE(html_nesting_too_deep(nest("div", 200) + "</div></div>" + nest("div", 58)));
}

TEST(HtmlToText, ConvertsAndWraps) {
  EXPECT_EQ(html_to_text("<p>Hello <b>there</b></p><p>Second&nbsp;line</p><ul><li>one</li><li>two</li></ul>"),
            "Hello there\nSecond line\n* one\n* two");
  EXPECT_EQ(html_to_text("<div> </div><br>"), "");
  // An image's alt text stands for it as a word of its own.
  EXPECT_EQ(html_to_text("<p><img alt=\"Logo\"><img alt=\"Sale\">now<img alt=\"\">!</p>"), "Logo Sale now!");
  std::string words;
  // Thirty words of nine characters make 270, so the text has to wrap.
  for (int i = 0; i < 30; ++i) words += "abcdefgh ";
  const std::string wrapped = html_to_text("<p>" + words + "</p>");
  // Measures each line between breaks. The last one has no break after it and runs to the end of
  // the text.
  for (std::size_t start = 0, end; start < wrapped.size(); start = end + 1) {
    end = wrapped.find('\n', start);
    if (end == std::string::npos) end = wrapped.size();
    EXPECT_LE(end - start, 100u);
  }
}

// HTML too large or too deep for the tree is read by its tags: the text,
// never the source.
TEST(HtmlToText, HtmlRefusedForTheTreeStillGivesItsText) {
  // 300 levels exceed the limit of 256, which forces the reading by tags.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<div>";
  deep +=
      "<style>p { color: red }</style><script>alert('no')</script><!-- <p>hidden</p> -->"
      "<p>Caf&eacute; &amp; tea &#8211; at&nbsp;5 &lt;sharp&gt;</p><ul><li>one<li>two</ul><table><tr><td>a<td>b"
      "</table>x<br>y a < b";
  for (int i = 0; i < 300; ++i) deep += "</div>";
  ASSERT_TRUE(html_nesting_too_deep(deep));
  // Numeric references and the basic names are decoded on this path, but &eacute; stays as
  // written. List items and cells need no closing tags, and a < followed by a space is plain text.
  EXPECT_EQ(html_to_text(deep), "Caf&eacute; & tea \u2013 at 5 <sharp>\n* one\n* two\na b\nx\ny a < b");
  // This one is refused for its size, not its depth, and the long word comes out unbroken.
  const std::string big = "<p>" + std::string(2000000, 'a') + "</p><p>b&#x263A;</p>";
  EXPECT_EQ(html_to_text(big), std::string(2000000, 'a') + "\nb\u263a");

  // A message whose only body is such HTML shows that text, and no HTML.
  const auto rendered = render_fetched_message("Content-Type: text/html\r\n\r\n" + deep);
  ASSERT_TRUE(rendered);
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins so.
  EXPECT_EQ(rendered->text.rfind("Caf&eacute; & tea", 0), 0u) << rendered->text;
  EXPECT_FALSE(rendered->html);
}

// The br counts as a block, so one br with one b is enough, while a lone br has too few tags and
// four inline tags have no block among them.
TEST(LooksLikeHtml, NeedsTwoTagsOneOfThemABlock) {
  EXPECT_TRUE(looks_like_html("<p>a</p><p>b</p>"));
  EXPECT_TRUE(looks_like_html("a<br>b <b>c</b>"));
  EXPECT_FALSE(looks_like_html("one<br>line"));
  EXPECT_FALSE(looks_like_html("<b>bold</b> and <i>it</i>"));
}

TEST(RenderMail, FixtureMessage) {
  auto rendered = render_fetched_message(test::eml_fixture("newsletter.eml"));
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->text, "Caf\u00e9");
  ASSERT_TRUE(rendered->html);
  EXPECT_EQ(*rendered->html,
            "<div bgcolor=\"#fff\"><p style=\"color: red; font-weight: bold\">Caf\u00e9 "
            "<img src=\"data:image/png;base64,iVBORw0KGgo=\"> <img><img></p></div>");
  EXPECT_EQ(rendered->blocked_images, 2u);
  // The second version keeps the remote images, for a reader who chooses to load them. The first
  // leaves them as bare tags and counts them.
  ASSERT_TRUE(rendered->remote_html);
  EXPECT_NE(rendered->remote_html->find("src=\"https://t.example/b.png\""), std::string::npos);
  EXPECT_FALSE(render_fetched_message(""));
}

TEST(ChooseBody, Cases) {
  // Fills the attachment list from the flags on the parts, because a message holds both and they
  // have to agree.
  auto message = [](std::vector<MimePart> parts) {
    ParsedMessage m;
    m.parts = std::move(parts);
    for (std::size_t i = 0; i < m.parts.size(); ++i)
      if (m.parts[i].attachment) m.attachments.push_back(i);
    return m;
  };
  auto part = [](const char* type, const char* text, bool attachment = false) {
    MimePart p;
    p.content_type = type;
    p.text = text;
    p.attachment = attachment;
    return p;
  };
  // With both kinds present the plain part gives the text, and the content type is matched without
  // regard to case.
  auto b = choose_body(message({part("text/plain", "Word"), part("TEXT/HTML", "<p>x</p>")}));
  EXPECT_EQ(b.text, "Word");
  EXPECT_EQ(b.html, "<p>x</p>");
  // Plain text that looks like HTML is treated as HTML, so the tags do not reach the text.
  b = choose_body(message({part("text/plain", "<p>one</p><p>two</p>")}));
  EXPECT_EQ(b.text, "one\ntwo");
  EXPECT_EQ(b.html, "<p>one</p><p>two</p>");
  // An HTML part of white space alone counts as none.
  b = choose_body(message({part("text/plain", "plain"), part("text/html", " \n ")}));
  EXPECT_EQ(b.text, "plain");
  EXPECT_FALSE(b.html);
  // An attached HTML file is not the body, even when the message has no other part.
  b = choose_body(message({part("text/html", "<p>x</p>", true)}));
  EXPECT_FALSE(b.html);
}

}  // namespace
}  // namespace zqv::mail
