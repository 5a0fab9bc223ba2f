#pragma once
// The script the renderer injects into every page at document start (top
// frame only): it answers dialogs and prompts at once, tells the renderer
// when the page has settled, and defines window.__zqvExtract, which returns
// the page's markup with hidden elements marked and open shadow roots and
// same-origin frames copied in.

#include <string_view>

namespace zqv::web_render {

inline constexpr std::string_view kPageScript =
    R"JS(// Runs in every page the renderer opens (at document start), in the top frame only.
(function () {
  if (window.top !== window) return;
  const guard = (f) => { try { f(); } catch (e) {} };
  guard(() => { window.alert = function () {}; window.print = function () {}; });
  guard(() => { window.confirm = function () { return false; }; });
  guard(() => { window.prompt = function () { return null; }; });
  guard(() => { window.open = function () { return null; }; });
  guard(() => { if (window.Notification) Notification.requestPermission = function () { return Promise.resolve('denied'); }; });
  guard(() => {
    if (navigator.geolocation) {
      const deny = function (success, error) { if (error) error({ code: 1, message: 'denied' }); };
      navigator.geolocation.getCurrentPosition = deny;
      navigator.geolocation.watchPosition = function (s, e) { deny(s, e); return 0; };
    }
  });
  guard(() => {
    if (navigator.mediaDevices) {
      const refuse = function () { return Promise.reject(new DOMException('denied', 'NotAllowedError')); };
      navigator.mediaDevices.getUserMedia = refuse;
      navigator.mediaDevices.getDisplayMedia = refuse;
    }
  });

  const t0 = Date.now();
  let lastMut = t0, lastLen = -1, stableSince = t0, lastNet = t0, done = false, steps = 0, scrolled = false;
  const textLength = () => { try { return document.body ? document.body.innerText.length : 0; } catch (e) { return 0; } };
  guard(() => {
    new MutationObserver(() => { lastMut = Date.now(); })
      .observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
  });
  guard(() => {
    new PerformanceObserver(() => { lastNet = Date.now(); }).observe({ type: 'resource', buffered: false });
  });

  const scroller = setInterval(() => {
    if (document.readyState !== 'complete') return;
    const el = document.documentElement;
    if (steps < 8 && window.scrollY + innerHeight < el.scrollHeight - 4) {
      window.scrollBy(0, 0.8 * innerHeight);
      steps += 1;
      lastMut = Date.now();
    } else {
      clearInterval(scroller);
      scrolled = true;
      window.scrollTo(0, 0);
    }
  }, 250);

  const check = setInterval(() => {
    if (done || location.href === 'about:blank') return;
    const now = Date.now();
    const len = textLength();
    const age = now - t0;
    if (len !== lastLen) { lastLen = len; stableSince = now; }
    const ready = document.readyState === 'complete' && (scrolled || age > 8000);
    const domQuiet = now - lastMut >= 600;
    const textStable = now - stableSince >= 600;
    const netQuiet = now - lastNet >= 600 || age > 8000;
    if ((ready && domQuiet && textStable && netQuiet) || age > 15000) {
      done = true;
      clearInterval(check);
      const reason = age > 15000 ? 'cap' : age > 8000 ? 'net_cap' : 'quiet';
      window.ipc.postMessage('settled:' + Math.floor(age) + ':' + reason);
    }
  }, 100);

  const SKIP = new Set(['HEAD', 'SCRIPT', 'STYLE', 'META', 'LINK', 'TITLE', 'NOSCRIPT', 'TEMPLATE', 'BASE', 'HTML', 'BODY']);
  function mark(root) {
    const hidden = [];
    for (const el of root.querySelectorAll('*')) {
      if (SKIP.has(el.tagName)) continue;
      const style = getComputedStyle(el);
      const rect = el.getBoundingClientRect();
      const hasText = (el.textContent || '').trim() !== '';
      const offPage = hasText && (rect.width > 0 || rect.height > 0) &&
        (rect.right + scrollX <= 0 || rect.bottom + scrollY <= 0);
      const clipped = hasText && rect.width <= 1 && rect.height <= 1 && style.overflow !== 'visible';
      if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse' ||
          parseFloat(style.opacity) === 0 || parseFloat(style.fontSize) === 0 || offPage || clipped)
        hidden.push(el);
    }
    for (const el of hidden) el.setAttribute('hidden', '');
  }
  function markAll(root) {
    mark(root);
    for (const el of root.querySelectorAll('*')) if (el.shadowRoot) markAll(el.shadowRoot);
  }
  function flatten(root) {
    for (const el of Array.from(root.querySelectorAll('*'))) {
      if (!el.shadowRoot) continue;
      flatten(el.shadowRoot);
      const copy = document.createElement('div');
      copy.setAttribute('data-shadow-root', '');
      copy.innerHTML = el.shadowRoot.innerHTML;
      el.appendChild(copy);
    }
  }
  window.__zqvExtract = function () {
    guard(() => markAll(document.documentElement));
    guard(() => flatten(document));
    guard(() => {
      for (const frame of Array.from(document.querySelectorAll('iframe'))) {
        guard(() => {
          const doc = frame.contentDocument;
          if (!doc || !doc.body) return;
          const copy = document.createElement('div');
          copy.setAttribute('data-iframe', '');
          copy.innerHTML = doc.body.innerHTML;
          frame.after(copy);
        });
      }
    });
    return JSON.stringify({
      url: location.href,
      title: document.title,
      origin: performance.timeOrigin,
      html: document.documentElement.outerHTML,
    });
  };
})();
)JS";

}  // namespace zqv::web_render
