#!/usr/bin/env python3
"""A sweep of everything the page can call, through the real window.

Every entry the page can reach (the desktop's commands, and the methods of
`runtime_call`, `mail_call`, `schedule_call` and `gateway_call`) is called
through the page's bridge (`window.zqv.invoke`, which the page's `invoke`
uses) with no parameters, with every parameter of a kind other than its
own, with parameters that are no object, and with the entry's own valid
example. Each call must answer within the entry's time limit with a value
or with an error of the front end's shape: a problem whose code every
locale catalog has a text for, or, for the desktop's own commands (some of
whose failures are texts: a path that isn't there, a save that failed), a
text. The entry's own example must not meet a fault of the app's
("internal"): a valid call may be refused, but for a reason of its own.
After each call the app must still be running. A call that opens a native dialog (the pickers) is answered by
cancelling the dialog, as a person would.

Then every text the page sends (each text parameter, each text member of a
record parameter, and the keys and texts of a map member) is given hostile
texts in turn, in the entry's own example: one of a MiB, longer than any
text but a message's body may be, one with a NUL, a "../" path, and a
pasted one of a few thousand letters that its kind takes. Each must be
answered with a value or a problem of the catalogs (never "internal"), an
error no longer than a few kilobytes that quotes no more than a few hundred
letters of the pasted text (a refusal quotes what it was given cut), and
the app must keep running; a map's key of a MiB or with a NUL is refused;
nothing the app stores grows by more than a few kilobytes (the chats'
links after `setPrivate`, the task list after `saveTask`, ...). A text
that holds half of a UTF-16 pair is refused as a text that isn't Unicode.
A refusal names what the page knows (a parameter, a field's key), never a
type of the app's ("struct Task").

The entries, their parameters' kinds, examples and time limits come from
the boundary listing the build writes from the app's tables, so an entry
added to a table is swept without a change here. Every value the app
answers is held against the entry's declared reply and the listing's
records (scripts/reply_shape.py): a reply that lacks a field its record
writes, or has one it doesn't list, is a fault too.

Run by the CTest test desktop_sweep_e2e inside scripts/e2e-session:
    e2e_sweep.py path/to/quorlin ARTIFACTS path/to/boundary-listing.json
"""

import itertools
import json
import os
import re
import subprocess
import sys
import time

from e2e_driver import Driver, Failed, expect, is_gone, report, screenshot_page, wait_for
from e2e_local import FakeRuntimePrograms, app_windows
from e2e_model_checks import problem_known
from reply_shape import reply_mismatches

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
COMMANDS = "commands"
WITH_EXAMPLE = "with its example"

# ---- where the entries come from ----------------------------------------------


def read_listing(listing_path):
    with open(listing_path, encoding="utf-8") as f:
        return json.load(f)


def swept_entries(listing):
    """(surface, entry) of every entry the page can reach, as the listing has it."""
    for surface in listing["surfaces"]:
        entries = [entry for entry in surface["entries"] if entry["reachable"]]
        expect(entries, f"the listing has no {surface['name']} entry the page can reach")
        for entry in entries:
            yield surface["name"], entry


# ---- the calls ----------------------------------------------------------------

# A value of another kind than each kind's own.
WRONG_KIND = {"string": 7, "integer": "7", "number": "7", "boolean": "yes", "array": {"x": 7}, "object": [7]}


def wrongly_typed(entry):
    """Every parameter of the entry given a value of another kind (one that
    takes any kind gets an object of nothing it knows)."""
    return {p["name"]: WRONG_KIND.get(p["type"], {"x": [7]}) for p in entry["params"]}


def calls(surface, entry):
    """(what, command, args) of each call of one entry."""
    if surface == COMMANDS:
        yield "with no arguments", entry["name"], {}
        if entry["params"]:
            yield "with every argument wrongly typed", entry["name"], wrongly_typed(entry)
        yield "with arguments that are no object", entry["name"], [7]
        yield WITH_EXAMPLE, entry["name"], entry["example"]
        return
    method = entry["name"]
    yield "with no parameters", surface, {"method": method}
    if entry["params"]:
        yield "with every parameter wrongly typed", surface, {"method": method, "params": wrongly_typed(entry),
                                                              "lang": 7}
    yield "with parameters that are no object", surface, {"method": method, "params": [7]}
    yield WITH_EXAMPLE, surface, {"method": method, "params": entry["example"], "lang": "en"}


# ---- hostile texts --------------------------------------------------------------

HOSTILE = "with a hostile text"
# The long text sent: past every text kind's bound but a body's (a
# message's body, a file's bytes), which takes it; that call is held only
# to its answer.
LONG_TEXT = "x" * (1024 * 1024 + 1)
# A refusal quotes a bounded part of what it was given.
ERROR_REPLY_LIMIT = 16 * 1024
# What a hostile call may add to what the app stores (a small entry for a
# text that is fine but odd, as a task named "../"), never the text sent.
STORED_GROWTH_LIMIT = 64 * 1024


# The letter a pasted text is made of, which no refusal's own words repeat.
PASTED_LETTER = "q"
# How much of a pasted text the sweep sends: a few thousand letters, in
# names a path may hold, as far as the text's kind takes them.
PASTED_CHARS = 4000
# A refusal quotes outside text cut to a hundred characters: a problem's
# parameter and its detail may each quote it, and a few more letters.
QUOTED_LIMIT = 300
PASTED = "pasted"
MIB_LONG = "a MiB long"
WITH_NUL = "with a NUL"
# (what, text) of the hostile texts; a pasted one is made for its place's bound.
HOSTILE_TEXTS = [(MIB_LONG, LONG_TEXT), (WITH_NUL, "id\u0000tail"), ("a path up", "../../etc"), (PASTED, None)]
# Half of a UTF-16 pair, as a page's string may hold it and JSON escapes it.
LONE_SURROGATE = "a\ud800b"
# Where a text declares no kind it holds free text, bounded at a MiB.
FREE_TEXT_BYTES = 1024 * 1024


def pasted_text(max_bytes):
    """Letters in names of 200, as a path would have them, to the kind's bound."""
    size = min(PASTED_CHARS, max_bytes)
    text = ("/" + PASTED_LETTER * 199) * (size // 200 + 1)
    return text[:size]


def text_places(entry, records):
    """(where, put, max_bytes, key) of each text the entry's parameters hold,
    `put(args, text)` giving the example with that one text replaced, and
    whether it is a map's key: text parameters, the text members of record
    parameters, and the keys and texts of their maps."""

    def fields_of(record_name, example):
        """A record's fields; a tagged one's are those of the variant its example names."""
        record = records.get(record_name) or {}
        if "variants" in record:
            tag = example.get(record["tag"]) if isinstance(example, dict) else None
            record = next((v for v in record["variants"] if v["name"] == tag), {})
        fields = list(record.get("fields", []))
        for base in record.get("extends", []):
            fields += records.get(base, {}).get("fields", [])
        return fields

    def texts_of(record_name, path, example):
        for field in fields_of(record_name, example):
            shape = field["type"]
            if isinstance(shape, dict) and "optional" in shape:
                shape = shape["optional"]
            where = path + [field["key"]]
            max_bytes = field.get("text", {}).get("maxBytes", FREE_TEXT_BYTES)
            if shape == "string":
                yield where, "text", max_bytes
            elif shape == {"list": "string"}:
                yield where, "list", max_bytes
            elif isinstance(shape, dict) and shape.get("map") in ("string", {"optional": "string"}):
                yield where, "key", shape["keys"]["maxBytes"]
                yield where, "value", max_bytes
            elif isinstance(shape, dict) and "record" in shape and shape["record"] != record_name:
                inner = example.get(field["key"]) if isinstance(example, dict) else None
                yield from texts_of(shape["record"], where, inner)

    def putter(path, form):
        def put(example, text):
            args = json.loads(json.dumps(example))
            at = args
            for key in path[:-1]:
                if not isinstance(at.get(key), dict):
                    at[key] = {}
                at = at[key]
            at[path[-1]] = {"list": [text], "key": {text: "x"}, "value": {"KEY": text}}.get(form, text)
            return args
        return put

    for param in entry["params"]:
        shape = param["shape"]
        max_bytes = param.get("text", {}).get("maxBytes", FREE_TEXT_BYTES)
        if shape in ("string", {"list": "string"}) or isinstance(shape, dict) and "choice" in shape:
            yield param["name"], putter([param["name"]], "list" if shape == {"list": "string"} else "text"), \
                max_bytes, False
        elif isinstance(shape, dict) and "record" in shape and param["type"] == "object":
            for where, form, most in texts_of(shape["record"], [param["name"]], entry["example"].get(param["name"])):
                label = ".".join(where) + (" (a key)" if form == "key" else "")
                yield label, putter(where, form), most, form == "key"


def hostile_calls(surface, entry, records):
    """(what, command, args, held) of each hostile call of one entry, `held`
    what its answer is held to besides the rest: "refused" (a map's key that
    no name can be), "quoted" (a pasted text) or "unicode" (a lone surrogate)."""

    def call(label, args):
        if surface == COMMANDS:
            return label, entry["name"], args
        return label, surface, {"method": entry["name"], "params": args, "lang": "en"}

    places = list(text_places(entry, records))
    for where, put, max_bytes, key in places:
        for what, text in HOSTILE_TEXTS:
            held = "quoted" if what == PASTED else "refused" if key and what in (MIB_LONG, WITH_NUL) else None
            text = pasted_text(max_bytes) if what == PASTED else text
            yield (*call(f"{HOSTILE} in {where} ({what})", put(entry["example"], text)), held)
    if places:
        # The parameters are read whole before any entry's: one place tells it.
        where, put = places[0][:2]
        yield (*call(f"{HOSTILE} in {where} (half of a UTF-16 pair)", put(entry["example"], LONE_SURROGATE)),
               "unicode")


def held_fault(held, kind, value):
    """What is wrong with a hostile call's answer beyond the rest, or None."""
    problem = value if kind == "err" and isinstance(value, dict) else {}
    if held == "refused" and problem.get("code") != "badRequest":
        return f"a map's key no name can be was taken: {kind} {json.dumps(value)[:200]}"
    if held == "unicode" and not (problem.get("code") == "badRequest"
                                  and "isn't valid Unicode" in problem.get("detail", "")):
        return f"a text that isn't Unicode wasn't refused as one: {kind} {json.dumps(value)[:200]}"
    if held == "quoted" and kind == "err":
        quoted = json.dumps(value, ensure_ascii=False).count(PASTED_LETTER)
        if quoted > QUOTED_LIMIT:
            return f"a refusal quotes {quoted} letters of a pasted text: {json.dumps(value)[:300]}..."
    return None


# What the app stores that a call of the page can add to, as the page reads it.
STORED = [
    ("the chats' links", "gateway_call", {"method": "links", "params": {}}),
    ("the task list", "schedule_call", {"method": "tasks", "params": {}}),
    ("the follow-ups", "schedule_call", {"method": "list", "params": {}}),
    ("the conversations' models", "runtime_call", {"method": "chatModels", "params": {}}),
    ("the conversations' image models", "runtime_call", {"method": "chatImageModels", "params": {}}),
    ("the conversations' permissions", "runtime_call", {"method": "chatPermissions", "params": {}}),
    ("the tool servers", "runtime_call", {"method": "mcpServers", "params": {}}),
    ("the runtime's settings", "runtime_call", {"method": "status", "params": {}}),
    ("the preferences", "app_prefs_get", {}),
    ("the mail accounts", "mail_call", {"method": "accounts", "params": {}}),
]


def stored_sizes(d):
    """{what: length of its JSON} of what the app stores."""
    sizes = {}
    for what, command, args in STORED:
        kind, value = d.invoke(command, args)
        sizes[what] = len(json.dumps(value)) if kind == "ok" else 0
    return sizes


def unknown_name(surface, name, kind, value):
    """Whether the app answered that it has no such name: the listing is
    then not the app's own."""
    if surface == COMMANDS:
        return kind == "err" and value == f"unknown command: {name}"
    return (kind == "err" and isinstance(value, dict) and value.get("code") == "badRequest"
            and f"method '{name}' is not available" in value.get("detail", ""))


# How a reader names a type of the app's, which the page doesn't know.
APP_TYPE_NAME = re.compile(r"\b(struct( variant)?|internally tagged enum) [A-Z]")


def fault(surface, what, kind, value):
    """What is wrong with a reply, or None when the front end can take it."""
    if kind == "ok":
        return None
    if kind != "err":
        return f"the bridge {kind}: {value!r}"
    if isinstance(value, dict):
        if not isinstance(value.get("code"), str) or set(value) - {"code", "params", "detail"}:
            return f"an error that is no problem: {value!r}"
        if APP_TYPE_NAME.search(str(value.get("detail", ""))):
            return f"a refusal names a type of the app's, not what the page knows: {value['detail'][:200]!r}"
        if what == WITH_EXAMPLE and value["code"] == "internal":
            return f"its own example met a fault of the app: {value!r}"
        if what.startswith(HOSTILE) and value["code"] == "internal":
            return f"a hostile text met a fault of the app: {value!r}"
        if not problem_known(value):
            return f"a problem whose code the catalogs don't know: {value!r}"
        return None
    if isinstance(value, str) and surface == COMMANDS:
        return None
    return f"an error that is neither a problem nor a command's text: {value!r}"


# In the page: starts the call, answers its outcome, or null when it takes
# longer than `wait` ms; a late outcome is kept in window.__sweep[id].
CALL = """
const [id, command, argsText, wait] = arguments;
// The arguments travel as JSON text, so that a text holding half of a
// UTF-16 pair reaches the page as the page would have it.
const args = JSON.parse(argsText);
const done = arguments[arguments.length - 1];
const calls = window.__sweep || (window.__sweep = {});
const keep = (kind, value) => {
  let text = null;
  try { text = JSON.stringify(value === undefined ? null : value); } catch (e) { kind = 'gave an unwritable value'; }
  calls[id] = [kind, text];
  return calls[id];
};
let answered;
try {
  answered = Promise.resolve(window.zqv.invoke(command, args)).then(v => keep('ok', v), e => keep('err', e));
} catch (e) {
  done(keep('threw', String(e)));
  return;
}
let told = false;
const tell = (outcome) => { if (!told) { told = true; done(outcome); } };
answered.then(tell);
setTimeout(() => tell(null), wait);
"""
QUICK_MS = 250
# What the C library, the C++ runtime and AddressSanitizer write to standard
# error as a process dies of a memory fault or an escaped exception.
CRASH_SIGNS = ("munmap_chunk(): ", "double free or corruption", "free(): invalid", "malloc(): ", "realloc(): invalid",
               "corrupted size vs. prev_size", "terminate called", "AddressSanitizer")


class Sweep:
    """Calls through one app's page, noting every fault; an app that ended
    or stopped answering is started again, so one fault hides no other."""

    def __init__(self, d, log_path, records):
        self.d = d
        self.log_path = log_path
        self.records = records
        self.faults = []
        self.replies = []
        self.count = 0
        self.last = None
        self.slowest = []
        self.ids = itertools.count()
        self.watch()

    def watch(self):
        self.pid = self.d.app_pid()
        self.windows = app_windows(self.d)

    def restart(self):
        try:
            self.d.end_app()
        except Failed:
            self.d.session = None
        self.d.start_app()
        self.watch()

    def cancel_dialogs(self):
        """Cancels the app's windows that opened since the sweep began (its
        dialogs) with Escape; whether there were any."""
        opened = app_windows(self.d) - self.windows
        for window in opened:
            subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10)
            subprocess.run(["xdotool", "key", "Escape"], check=False, timeout=10)
        return bool(opened)

    def outcome(self, command, args, limit):
        """The call's (kind, value, cancelled a dialog), or None when it
        gave no answer within `limit` seconds."""
        call_id = next(self.ids)
        started = time.monotonic()
        answer = self.d.call("POST", "/execute/async",
                             {"script": CALL, "args": [call_id, command, json.dumps(args), QUICK_MS]})
        dialog = False
        while answer is None and time.monotonic() - started < limit:
            dialog = self.cancel_dialogs() or dialog
            time.sleep(0.1)
            answer = self.d.script("return (window.__sweep || {})[arguments[0]] || null;", call_id)
        if answer is None:
            return None
        kind, text = answer
        return kind, None if text is None else json.loads(text), dialog

    def ended(self):
        """Whether the app has ended, or ends within a few seconds."""
        try:
            return wait_for("the app to end", lambda: is_gone(self.pid), timeout=5)
        except Failed:
            return False

    def call(self, surface, entry, what, command, args, limit, held=None):
        """Makes one call and judges it (a hostile one by what it is `held`
        to, hostile_calls); False when the name's other calls would tell
        nothing more (the app doesn't know the name)."""
        name = entry["name"]
        label = f"{surface} {name} {what}"
        if is_gone(self.pid):
            # A crash just after the reply shows only now.
            self.note(self.last, "the app ended after it answered")
            self.restart()
        self.last = label
        started = time.monotonic()
        self.count += 1
        try:
            got = self.outcome(command, args, limit)
        except Failed as error:
            self.note(label, "the app ended" if self.ended() else f"the page stopped answering: {error}")
            self.restart()
            return True
        self.slowest = sorted(self.slowest + [(time.monotonic() - started, label)], reverse=True)[:5]
        if got is None:
            self.note(label, f"no answer within {limit} s")
            self.restart()
            return True
        kind, value, dialog = got
        # A reply of megabytes is kept by its size.
        kept = value if len(json.dumps(value)) <= ERROR_REPLY_LIMIT else f"({len(json.dumps(value))} characters)"
        self.replies.append({"call": label, "kind": kind, "value": kept})
        if unknown_name(surface, name, kind, value):
            self.note(label, f"the app doesn't know this name: {value!r}")
            return False
        wrong = fault(surface, what, kind, value) or held_fault(held, kind, value)
        if not wrong and kind == "err" and len(json.dumps(value)) > ERROR_REPLY_LIMIT:
            wrong = f"an error of {len(json.dumps(value))} characters: {json.dumps(value)[:200]}..."
        if not wrong and kind == "ok":
            unlike = reply_mismatches(value, entry["reply"], self.records)
            wrong = f"a reply unlike its declared type: {'; '.join(unlike[:3])}" if unlike else None
        if wrong:
            self.note(label, wrong)
        elif dialog:
            print(f"ok    {label}: answered {kind} once its dialog was cancelled", flush=True)
        return True

    def note(self, label, what):
        self.faults.append((label, what))
        print(f"FAIL  {label}: {what}", flush=True)

    def log_size(self):
        return os.path.getsize(self.log_path)

    def crash_lines(self, since):
        with open(self.log_path, "rb") as f:
            f.seek(since)
            text = f.read().decode(errors="replace")
        return [line for line in text.splitlines() if any(sign in line for sign in CRASH_SIGNS)]


# ---- the names that need care ---------------------------------------------------

def held_back(d):
    """{(surface, name): reason} for the names not swept the ordinary way."""
    kind, info = d.invoke("app_build_info")
    expect(kind == "ok", f"app_build_info answered {kind} {info!r}")
    held = {(COMMANDS, "quit_app"): "ends the app: swept last, where its end is checked"}
    if info.get("feed"):
        # With an update feed these could download and install another version.
        reason = f"this build has an update feed ({info['feed']!r}): not swept, it could change the installed app"
        held[(COMMANDS, "update_download")] = reason
        held[(COMMANDS, "update_install")] = reason
    return held


def sweep_hostile_texts(sweep, entries, held, records):
    """Every text of every entry given hostile texts; what the app stores
    must not grow with them."""
    before = stored_sizes(sweep.d)
    for surface, entry in entries:
        if (surface, entry["name"]) in held:
            continue
        since = sweep.log_size()
        limit = entry["withinS"] + LIMIT_MARGIN_S
        for what, command, args, holds in hostile_calls(surface, entry, records):
            if not sweep.call(surface, entry, what, command, args, limit, holds):
                break
        crashed = sweep.crash_lines(since)
        if crashed:
            sweep.note(f"{surface} {entry['name']} {HOSTILE}", f"the app's log shows a crash: {crashed[:3]!r}")
    after = stored_sizes(sweep.d)
    for what, size in after.items():
        grown = size - before.get(what, 0)
        if grown > STORED_GROWTH_LIMIT:
            sweep.note(f"{HOSTILE}: {what}", f"grew by {grown} characters to {size}")
        else:
            print(f"ok    {HOSTILE}: {what} grew by {max(grown, 0)} characters", flush=True)


def sweep_quit(sweep):
    """`quit_app`, which reads no argument, ends the app on its own terms."""
    label = "commands quit_app with arguments it doesn't read"
    since = sweep.log_size()
    pid = sweep.pid
    try:
        sweep.d.script("window.zqv.invoke('quit_app', arguments[0]); return true;", {"on": 7, "path": [7]})
    except Failed:
        pass  # the app may be gone before the driver hears back
    sweep.count += 1
    try:
        wait_for("the app to end", lambda: is_gone(pid), timeout=30)
    except Failed as error:
        sweep.note(label, str(error))
    sweep.d.session = None
    crashed = sweep.crash_lines(since)
    if crashed:
        sweep.note(label, f"the app's end looks like a crash: {crashed[:3]!r}")
    elif is_gone(pid):
        print(f"ok    {label}: the app ended without a crash", flush=True)


# A little more than an entry's own limit: the bridge and the page's turn.
LIMIT_MARGIN_S = 5


def run_sweep(d, artifacts, entries, records):
    """Sweeps the (surface, entry) pairs; gives the number of calls and the
    faults found, as (call, fault)."""
    sweep = Sweep(d, os.path.join(artifacts, "app.log"), records)
    held = held_back(d)
    for (surface, name), reason in sorted(held.items()):
        print(f"held  {surface} {name}: {reason}", flush=True)
    entries = list(entries)
    started = time.monotonic()
    for surface, entry in entries:
        name = entry["name"]
        if (surface, name) in held:
            continue
        since = sweep.log_size()
        limit = entry["withinS"] + LIMIT_MARGIN_S
        for what, command, args in calls(surface, entry):
            if not sweep.call(surface, entry, what, command, args, limit):
                break
        crashed = sweep.crash_lines(since)
        if crashed:
            sweep.note(f"{surface} {name}", f"the app's log shows a crash: {crashed[:3]!r}")
    sweep_hostile_texts(sweep, entries, held, records)
    if is_gone(sweep.pid):
        sweep.note(sweep.last, "the app ended after it answered")
        sweep.restart()
    # The page still answers after the last call, and shows itself.
    kind, info = d.invoke("app_build_info")
    expect(kind == "ok", f"after the sweep app_build_info answered {kind} {info!r}")
    screenshot_page(d, os.path.join(artifacts, "after-sweep.png"))
    with open(os.path.join(artifacts, "sweep-replies.json"), "w", encoding="utf-8") as f:
        json.dump(sweep.replies, f, indent=1)
    took = time.monotonic() - started
    swept = [(surface, entry["name"]) for surface, entry in entries]
    names = sum(1 for pair in swept if pair not in held)
    print(f"swept {names} entries in {sweep.count} calls, {took:.1f} s; slowest: "
          + "; ".join(f"{label} {seconds:.1f} s" for seconds, label in sweep.slowest), flush=True)
    if (COMMANDS, "quit_app") in held and (COMMANDS, "quit_app") in swept:
        sweep_quit(sweep)
    return sweep.count, sweep.faults


def main():
    app, artifacts, listing = (os.path.realpath(arg) for arg in sys.argv[1:4])
    os.makedirs(artifacts, exist_ok=True)
    log_path = os.path.join(artifacts, "app.log")
    open(log_path, "wb").close()
    # The Codex agent installed by scripts/setup, as scripts/e2e gives it.
    os.environ.setdefault("ZQV_CODEX_APP_SERVER", os.path.join(ROOT, "scripts", "codex-app-server"))
    # The fake llama.cpp programs: the local model's methods reach a server's control.
    programs = FakeRuntimePrograms()
    os.environ.update(programs.env)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = None
    try:
        driver = Driver(app, log_path)
        driver.start_app()
        contract = read_listing(listing)
        count, faults = run_sweep(driver, artifacts, swept_entries(contract), contract["records"])
    except Exception as error:
        print(f"FAIL  sweep: {error}", flush=True)
        count, faults = 0, [("sweep", str(error))]
    finally:
        if driver:
            driver.close()
        programs.stop()
        wm.terminate()
        wm.wait(timeout=10)
    return report(max(count - len(faults), 0), len(faults), artifacts)


if __name__ == "__main__":
    sys.exit(main())
