"""Every page of the window, laid out: screenshots of each are saved with the
run (page-<name>.png, page-<name>-2.png... for a long one, and the forms for
adding a model), and each page is
checked for the app's frame: its heading away from the window's edge, no
page wider than the window, and every field with its label above it.

Used by e2e_desktop.py; standard library only.
"""

import os

from e2e_agent import FIRST_RUN_CARD, button, literal, one, open_page, text
from e2e_driver import bind, expect, wait_for

PAGES = ["chat", "mail", "addons", "images", "usage", "schedule", "chats", "settings"]

# What is wrong with the page shown, as sentences; none when it is laid out.
LAYOUT_FAULTS = """
const faults = [];
const main = document.querySelector('main');
// Laid out and not folded away (a closed <details> keeps its content laid out here).
const shown = (e) => e.offsetParent !== null && !e.closest('details:not([open]) > :not(summary)');
const heading = [...main.querySelectorAll('h1, h2')].find(shown);
if (!heading) faults.push('no heading');
else if (heading.getBoundingClientRect().left - main.getBoundingClientRect().left < 16)
  faults.push('the heading touches the left edge');
if (document.documentElement.scrollWidth > window.innerWidth + 1) faults.push('the page is wider than the window');
// A short heading shows whole.
for (const h of [...main.querySelectorAll('h1, h2, h3')].filter(shown)) {
  const words = h.textContent.trim();
  if (words.length <= 40 && h.scrollWidth > h.clientWidth + 1) faults.push(`the heading "${words}" is cut short`);
}
// Buttons side by side keep a gap between them.
const buttons = [...main.querySelectorAll('button')].filter(shown);
for (const [a, b] of buttons.slice(1).map((b, i) => [buttons[i], b])) {
  const r = a.getBoundingClientRect(), s = b.getBoundingClientRect();
  if (r.top < s.bottom && s.top < r.bottom && s.left >= r.left && s.left - r.right < 4)
    faults.push(`the buttons "${a.textContent.trim()}" and "${b.textContent.trim()}" touch`);
}
// A label on the same line as its field keeps a gap from it (a label above it
// needs none), and a short one stays on one line.
for (const label of [...main.querySelectorAll('label')].filter(shown)) {
  const field = label.control;
  if (!field || field.type === 'hidden' || !shown(field)) continue;
  const words = [...label.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()) ||
    [...label.children].find((c) => c !== field && !c.contains(field));
  if (!words) continue;
  const range = document.createRange();
  range.selectNodeContents(words);
  const said = range.toString().trim();
  if (said.length <= 24 && new Set([...range.getClientRects()].map((r) => Math.round(r.bottom))).size > 1)
    faults.push(`the label "${said}" breaks over lines`);
  if (['checkbox', 'radio'].includes(field.type)) continue;
  const l = range.getBoundingClientRect(), f = field.getBoundingClientRect();
  const sameLine = l.top < f.bottom && f.top < l.bottom;
  const gap = f.left >= l.right ? f.left - l.right : l.left - f.right;
  if (sameLine && gap < 4) faults.push(`the label "${label.textContent.trim()}" is glued to its field`);
}
return faults;
"""

# Marks the headings shown now, so that the next page's can be told apart.
MARK_HEADINGS = """
for (const h of document.querySelectorAll('[data-e2e-seen]')) h.removeAttribute('data-e2e-seen');
for (const h of document.querySelectorAll('main h1, main h2')) if (h.offsetParent !== null) h.setAttribute('data-e2e-seen', '');
"""
NEW_HEADING = ("return [...document.querySelectorAll('main h1, main h2')]"
               ".some((h) => h.offsetParent !== null && !h.hasAttribute('data-e2e-seen'))")


def save(d, png, artifacts, name):
    with open(os.path.join(artifacts, name), "wb") as f:
        f.write(png)


def shoot(d, artifacts, name):
    """The window as it is now, saved as `name`, once a frame has been drawn
    since the last change."""
    d.call("POST", "/execute/async", {"script": "const done = arguments[arguments.length - 1];"
                                                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
                                      "args": []})
    save(d, d.screenshot(), artifacts, name)


def shoot_element(d, element, artifacts, name):
    """The window with `element` scrolled to its top (the driver's element
    screenshots come out black under Xvfb)."""
    d.script("arguments[0].scrollIntoView({block: 'start'});", element)
    shoot(d, artifacts, name)
    d.script("document.querySelector('main').scrollTop = 0;")


def layout_faults(d, where):
    """What is wrong with the layout shown, each fault naming `where`."""
    return [f"{where}: {fault}" for fault in d.script(LAYOUT_FAULTS)]


def without_llama_server(d, programs):
    """Takes the fake llama-server away until the check ends, and makes the
    app look at the computer again: a new configuration (the tool approval
    changed) is such a moment."""
    kind, status = d.invoke("runtime_call", {"method": "status", "params": {}})
    was = status["settings"]["toolApproval"]
    # Undone in the other order: the program is back before the app looks again.
    d.defer("the tool approval", d.invoke, "runtime_call", {"method": "setToolApproval", "params": {"toolApproval": was}})
    server = os.path.join(programs.folder, "llama-server")
    os.rename(server, server + ".away")
    d.defer("llama-server back in place", os.rename, server + ".away", server)
    changed = d.invoke("runtime_call", {"method": "setToolApproval",
                                        "params": {"toolApproval": "allow" if was == "ask" else "ask"}})
    expect(changed[0] == "ok", f"the tool approval couldn't be changed: {changed!r}")


def check_first_run_laid_out(d, artifacts, programs):
    """The first-run screen and its form for adding a model (before any model
    exists). On a computer without llama-server the screen says so above the
    model's download."""
    open_page(d, "app.nav.chat")
    one(d, "the first-run screen", f"//h2[normalize-space()={literal(text('setup.title'))}]", timeout=30)
    without_llama_server(d, programs)
    note = one(d, "the note that this computer has no llama-server yet", "//p[contains(@class, 'first-run-no-server')]")
    card = one(d, "the model's card", FIRST_RUN_CARD, timeout=30)
    expect(d.script("return !!(arguments[0].compareDocumentPosition(arguments[1]) & Node.DOCUMENT_POSITION_FOLLOWING)",
                    note, card), "the note comes after the download")
    faults = layout_faults(d, "the first-run screen")
    shoot(d, artifacts, "page-first-run.png")
    d.click(button(d, "setup.ownServer"))
    form = one(d, "the form for adding a model", "//form[contains(concat(' ', @class, ' '), ' model-add ')]")
    faults += layout_faults(d, "adding a model on the first-run screen")
    shoot_element(d, form, artifacts, "form-add-model-first-run.png")
    d.click(button(d, "model.back"))
    expect(not faults, "; ".join(faults))


def check_pages_laid_out(d, artifacts):
    """Each page in turn: laid out, opened at its top, and saved."""
    faults = []
    for name in PAGES:
        current = d.find(f"//nav//button[@aria-current='page' and normalize-space()={literal(text(f'app.nav.{name}'))}]")
        if not current:
            d.script(MARK_HEADINGS)
            open_page(d, f"app.nav.{name}")
            wait_for(f"the {name} page", lambda: d.script(NEW_HEADING))
        # A page opens at its top, whatever the page before was scrolled to.
        top = d.script("return document.querySelector('main').scrollTop")
        if top != 0:
            faults.append(f"the {name} page opened {top} px down")
        faults += layout_faults(d, f"the {name} page")
        shoot(d, artifacts, f"page-{name}.png")
        # A long page is seen screen by screen (page-<name>-2.png, ...), and
        # left at its end: the next page must open at its own top.
        for screen in range(2, 12):
            if not d.script("const m = document.querySelector('main'); const before = m.scrollTop;"
                            "if (getComputedStyle(m).overflowY === 'hidden') return false;"
                            "m.scrollTop += m.clientHeight - 40; return m.scrollTop > before;"):
                break
            shoot(d, artifacts, f"page-{name}-{screen}.png")
    form = one(d, "the form for adding a model in Settings", "//form[contains(concat(' ', @class, ' '), ' model-add ')]")
    shoot_element(d, form, artifacts, "form-add-model-settings.png")
    expect(not faults, "; ".join(faults))


def pages_checks(artifacts, programs):
    return [bind(check_first_run_laid_out, artifacts, programs), bind(check_pages_laid_out, artifacts)]
