/*
 * Checks what fetch_with_renderer makes of a page opened with its scripts, using an opener that
 * returns a prepared result instead of running a browser. Each table row gives that result, how
 * much text the page had before, and whether a browser check was the reason to open it. The loop
 * flattens the outcome into one string to compare, then checks the address and time limit the
 * opener was given.
 */
#include <gtest/gtest.h>

#include "zqv-core/url/address.hpp"
#include "zqv-web/detail/fetch.hpp"

namespace zqv::web {
namespace render_step_test {

using namespace std::chrono_literals;

// Gives the same result whatever address it is asked for, and keeps the last address and timeout
// so the test can look at them afterwards.
class ScriptedOpener final : public PageOpener {
 public:
  explicit ScriptedOpener(RenderResult result) : result_(std::move(result)) {}
  RenderResult open(const std::string& url, std::chrono::milliseconds timeout) override {
    asked = url;
    asked_timeout = timeout;
    return result_;
  }
  std::string asked;
  std::chrono::milliseconds asked_timeout{0};

 private:
  RenderResult result_;
};

// Makes text of exactly the given number of bytes, which must be at least 1. A cut that lands on a
// space, as at 150 ("word " thirty times), ends in x instead, so trimming white space can't
// shorten the text and shift a length limit.
std::string words(std::size_t chars) {
  std::string out;
  while (out.size() < chars) out += "word ";
  out.resize(chars);
  if (out.back() == ' ') out.back() = 'x';
  return out;
}

// The body is pasted into the HTML unescaped, so it has to be text without markup.
RenderedPage rendered(const std::string& body, const std::string& final_url = "https://s.com/page",
                      const std::string& title = "") {
  return RenderedPage{final_url, title, "<html><body><p>" + body + "</p></body></html>", 10, "quiet", {}};
}

// An absent title or note shows as "-", so "page: - | -" means a page with neither.
std::string outcome(const std::variant<PageReading, ToolOutput>& result) {
  if (const auto* out = std::get_if<ToolOutput>(&result)) return "error: " + out->text;
  const PageReading& page = std::get<PageReading>(result);
  return "page: " + page.title.value_or("-") + " | " + page.note.value_or("-");
}

TEST(RenderStep, Outcomes) {
  const std::string again = " Don't try the same address again; look for another source.";
  RenderedPage blocked = rendered(words(250));
  blocked.blocked = {"http://127.0.0.2/"};
  // The marker adds 12 characters, which makes 292 here and 332 in the longer page. The limit
  // under which a marker counts as a wall lies between the two.
  RenderedPage walled = rendered(words(280) + " g-recaptcha");
  RenderedPage walled_long = rendered(words(320) + " g-recaptcha");
  const struct {
    const char* name;
    RenderResult result;
    // Length of the text read without scripts. A rendered text of 150 passes against 40 but not
    // against 150, while 250 passes even against 1000.
    std::size_t before;
    // True when the page wanted a browser check, false when it showed nothing without scripts; it
    // changes how an unavailable opener is explained.
    bool check;
    std::string expected;
  } cases[] = {
      {"more text than before", rendered(words(150)), 40, false, "page: - | -"},
      {"no more than before", rendered(words(150)), 150, false,
       "error: https://s.com/page still shows almost nothing after its scripts ran. Look for another source for this, "
       "or tell the person the page can't be read."},
      {"short but over 200", rendered(words(250)), 1000, false, "page: - | -"},
      {"renderer title", rendered(words(250), "https://s.com/page", "From the view"), 0, false,
       "page: From the view | -"},
      {"blocked requests", blocked, 0, false,
       "page: - | The page asked to go somewhere on this computer's network; that was refused."},
      {"a wall in little text", walled, 0, true,
       "error: s.com asks to prove the visitor is a person, even to a browser, so there is nothing to read." + again},
      {"a wall in enough text", walled_long, 0, true, "page: - | -"},
      {"ended on loopback", rendered(words(250), "http://127.0.0.1/x"), 0, false,
       "error: The page sent the window somewhere it won't go: 127.0.0.1 is on this computer or its network, which "
       "the web tool doesn't open."},
      {"login at the end", rendered(words(900), "https://other.org/login"), 0, false,
       "error: other.org asks for a login, so there is nothing to read." + again},
      {"unavailable, scripts", RenderError{RenderError::Kind::unavailable, "no program to open pages with"}, 0, false,
       "error: https://s.com/page shows nothing without running its scripts, and this computer can't open pages that "
       "way (no program to open pages with). Look for another source for this, or tell the person the page can't be "
       "read."},
      {"unavailable, check", RenderError{RenderError::Kind::unavailable, "x"}, 0, true,
       "error: https://s.com/page asks the visitor's browser to run a check and this computer can't open pages that "
       "way (x). Look for another source for this, or tell the person the page can't be read."},
      {"failed", RenderError{RenderError::Kind::failed, "the page never finished opening"}, 0, false,
       "error: Couldn't open https://s.com/page with its scripts: the page never finished opening."},
  };
  for (const auto& c : cases) {
    // A new opener for each row, so the address and timeout checked below can't be left over from
    // the row before.
    auto opener = std::make_shared<ScriptedOpener>(c.result);
    FetchContext context;
    context.opener = opener;
    // Looking up a name gives no addresses, so the loopback row is refused on the address written
    // in the final URL, not on a lookup.
    context.lookup = [](const std::string&, std::uint16_t) { return std::optional<std::vector<IpAddress>>(); };
    Fetched fetched;
    fetched.final_url = *url::parse_address("https://s.com/page");
    fetched.status = 200;
    EXPECT_EQ(outcome(fetch_with_renderer(context, fetched, std::string(c.before, 'b'), c.check)), c.expected)
        << c.name;
    EXPECT_EQ(opener->asked, "https://s.com/page");
    // Holds for the failing rows too: the opener is asked for the original address with 25
    // seconds, whatever it then answers.
    EXPECT_EQ(opener->asked_timeout, 25s);
  }
}

}  // namespace render_step_test
}  // namespace zqv::web
