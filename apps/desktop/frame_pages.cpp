#include "apps/desktop/frame_pages.hpp"

namespace zqv::desktop {

// Both scripts take the first valid "show" from the parent window only, then
// report the content's height and the Escape key. Listeners are added after
// document.close(), because document.open() drops the window's listeners.

const std::string_view kHtmlFramePage = R"zqv(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'">
<script>
(() => {
  const host = window.parent;
  const post = (message) => host.postMessage(message, '*');
  const reportHeight = () => {
    const root = document.documentElement;
    let height = root ? root.getBoundingClientRect().height : 0;
    const body = document.body;
    if (body) {
      const style = getComputedStyle(body);
      height = Math.max(height, body.scrollHeight + parseFloat(style.marginTop || '0') + parseFloat(style.marginBottom || '0'));
    }
    post({ zqvFrame: 'height', height });
  };
  const onMessage = (event) => {
    const data = event.data;
    if (event.source !== host || !data || typeof data !== 'object' || data.zqvFrame !== 'show' || typeof data.html !== 'string') return;
    window.removeEventListener('message', onMessage);
    document.open();
    document.write(data.html);
    document.close();
    reportHeight();
    const observer = new ResizeObserver(reportHeight);
    if (document.documentElement) observer.observe(document.documentElement);
    if (document.body) observer.observe(document.body);
    window.addEventListener('keydown', (e) => { if (e.key === 'Escape') post({ zqvFrame: 'escape' }); });
  };
  window.addEventListener('message', onMessage);
  post({ zqvFrame: 'ready' });
})();
</script>
</head>
</html>
)zqv";

const std::string_view kMailFramePage = R"zqv(<!doctype html>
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
  const reportHeight = () => {
    const root = document.documentElement;
    let height = root ? root.getBoundingClientRect().height : 0;
    const body = document.body;
    if (body) {
      const s = getComputedStyle(body);
      height = Math.max(height, body.scrollHeight + parseFloat(s.marginTop || '0') + parseFloat(s.marginBottom || '0'));
    }
    post({ zqvFrame: 'height', height });
  };
  const show = (html, token) => {
    document.open();
    document.write('<!doctype html><meta charset="utf-8"><style>' + style + '</style>' + html);
    document.close();
    reportHeight();
    const observer = new ResizeObserver(reportHeight);
    if (document.documentElement) observer.observe(document.documentElement);
    if (document.body) observer.observe(document.body);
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
  window.addEventListener('message', onMessage);
  post({ zqvFrame: 'ready' });
})();
</script>
</head>
</html>
)zqv";

}  // namespace zqv::desktop
