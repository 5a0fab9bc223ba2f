/*
 * Builds the two host pages as compile-time constants from string literals and the script parts
 * they share. At run time each page posts "ready" to its parent, waits for one "show" message,
 * writes the given HTML over itself and then reports height and the Escape key. The height is the
 * larger of the root's box and the body's scroll height plus its margins: 500 with margins of 8
 * above and below gives 516.
 */
#include "apps/desktop/frame_pages.hpp"

#include <array>
#include <cstddef>

namespace zqv::desktop {

// Both scripts take the first valid "show" from the parent window only, then
// report the content's height and the Escape key. Listeners are added after
// document.close(), because document.open() drops the window's listeners.

namespace {

// Joins string literals at compile time, so the pages can share a script
// and still be constants.
template <std::size_t... N>
constexpr auto join(const char (&... parts)[N]) {
  // Each N counts its literal's closing NUL. Those are taken off and one is added back: "ab" and
  // "c" have sizes 3 and 2, so 5 - 2 + 1 = 4 holds "abc" and a NUL. The array starts zeroed, so
  // the last place needs no writing.
  std::array<char, (N + ...) - sizeof...(N) + 1> out{};
  std::size_t at = 0;
  for (std::string_view part : {std::string_view(parts, N - 1)...})
    for (char c : part) out[at++] = c;
  return out;
}

// Leaves out the closing NUL, so it doesn't get into the served page.
template <std::size_t N>
constexpr std::string_view view(const std::array<char, N>& text) {
  return {text.data(), N - 1};
}

// The pages' common script: report the content's height to the parent, now
// and whenever the content resizes.
constexpr char kFollowHeight[] = R"zqv(  const reportHeight = () => {
    const root = document.documentElement;
    let height = root ? root.getBoundingClientRect().height : 0;
    const body = document.body;
    if (body) {
      const s = getComputedStyle(body);
      height = Math.max(height, body.scrollHeight + parseFloat(s.marginTop || '0') + parseFloat(s.marginBottom || '0'));
    }
    post({ zqvFrame: 'height', height });
  };
  const followHeight = () => {
    reportHeight();
    const observer = new ResizeObserver(reportHeight);
    if (document.documentElement) observer.observe(document.documentElement);
    if (document.body) observer.observe(document.body);
  };
)zqv";

// The pages' common ending: wait for "show" and tell the parent we're ready.
constexpr char kListenAndReady[] = R"zqv(  window.addEventListener('message', onMessage);
  post({ zqvFrame: 'ready' });
})();
</script>
</head>
</html>
)zqv";

// The part after the height script handles "show". Messages from any window but the parent, or
// without a string in html, are ignored and the listener stays. The first valid one removes the
// listener before the document is replaced, so a second "show" has no effect. The policy element
// repeats the one in the response header and has to be changed together with it.
constexpr auto kHtmlPage = join(R"zqv(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'">
<script>
(() => {
  const host = window.parent;
  const post = (message) => host.postMessage(message, '*');
)zqv",
                                kFollowHeight, R"zqv(  const onMessage = (event) => {
    const data = event.data;
    if (event.source !== host || !data || typeof data !== 'object' || data.zqvFrame !== 'show' || typeof data.html !== 'string') return;
    window.removeEventListener('message', onMessage);
    document.open();
    document.write(data.html);
    document.close();
    followHeight();
    window.addEventListener('keydown', (e) => { if (e.key === 'Escape') post({ zqvFrame: 'escape' }); });
  };
)zqv",
                                kListenAndReady);

// Works like the page above but also needs a token, which it sends back with link and hover
// messages so the parent can match them to the message shown. Clicks on links are caught in the
// capture phase and reported instead of followed; clicks made by script are ignored. Hover is sent
// only when the address changes. Link texts are cut at 300 characters and error texts at 120. The
// script's hash is taken between the first "<script>" and the first "</script>", so neither tag
// may appear earlier in this text.
constexpr auto kMailPage = join(R"zqv(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<!--csp-->
<script>
(() => {
  const host = window.parent;
  const post = (message) => host.postMessage(message, '*');
  const style = 'html{color-scheme:light}' +
    "body{margin:0;padding:14px 16px;background:#fff;color:#1b1b1b;font:14px/1.5 -apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;overflow-wrap:anywhere}" +
    'img{max-width:100%;height:auto}a{color:#0b57d0}blockquote{margin:0 0 0 .5em;padding-left:.8em;border-left:3px solid #ddd;color:#555}pre{white-space:pre-wrap}';
  const linkAt = (node) => {
    for (let el = node; el; el = el.parentNode) {
      if (el.nodeType === 1 && el.tagName === 'A' && el.hasAttribute('href')) return el;
    }
    return null;
  };
)zqv",
                                kFollowHeight, R"zqv(  const show = (html, token) => {
    document.open();
    document.write('<!doctype html><meta charset="utf-8"><style>' + style + '</style>' + html);
    document.close();
    followHeight();
    window.addEventListener('click', (e) => {
      if (!e.isTrusted) return;
      const link = linkAt(e.target);
      if (!link) return;
      e.preventDefault();
      const text = Array.from(link.textContent || '').slice(0, 300).join('');
      post({ zqvFrame: 'link', token, href: link.getAttribute('href'), text });
    }, true);
    let lastHref = null;
    const hover = (node) => {
      const link = linkAt(node);
      const href = link ? link.getAttribute('href') : null;
      if (href !== lastHref) {
        lastHref = href;
        post({ zqvFrame: 'hover', token, href });
      }
    };
    window.addEventListener('pointerover', (e) => hover(e.target), true);
    // Leaving a link: judge by where the pointer went (null when it left the frame).
    window.addEventListener('pointerout', (e) => hover(e.relatedTarget), true);
    window.addEventListener('keydown', (e) => { if (e.key === 'Escape') post({ zqvFrame: 'escape' }); });
  };
  const onMessage = (event) => {
    const data = event.data;
    if (event.source !== host || !data || typeof data !== 'object' || data.zqvFrame !== 'show' ||
        typeof data.html !== 'string' || typeof data.token !== 'string') return;
    window.removeEventListener('message', onMessage);
    try {
      show(data.html, data.token);
    } catch (error) {
      const message = String(error && error.message !== undefined ? error.message : error);
      post({ zqvFrame: 'error', message: Array.from(message).slice(0, 120).join('') });
    }
  };
)zqv",
                                kListenAndReady);

}  // namespace

// The header's extern declarations give these constants external linkage; a const at namespace
// scope would otherwise be visible in this file alone. The views point into static arrays and stay
// valid for the whole run.
const std::string_view kHtmlFramePage = view(kHtmlPage);
const std::string_view kMailFramePage = view(kMailPage);

}  // namespace zqv::desktop
