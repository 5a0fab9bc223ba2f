#!/usr/bin/env python3
"""Holds the boundary listing (written by the build from the app's tables)
against the page's sources:

- every command, method and event the page names exists, and the page may
  reach it; the parameters the page sends in an object it writes out are
  ones the entry declares, and none it requires is left out;
- every entry the page may reach is passed by the page to a call, or its
  entry says why it stays ("kept"), and only then: a name in a comment, a
  CSS class or any other string doesn't count;
- every event the app sends is listened to by the page (`listen(name, ...)`,
  the name written out or a constant that holds it), or its entry says why
  it stays, and only then;
- the limits the page shares with the app have the app's values;
- the page's typed contract (frontend/src/boundary.ts) is the one the
  listing gives (scripts/boundary_contract.py).

    check_boundary.py build/boundary-listing.json frontend/src

The page's sources are its .ts and .tsx files, without tests and the
in-memory fakes (which answer for the app in tests and the preview).
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boundary_contract  # noqa: E402
from source_files import source_files  # noqa: E402

CONTRACT = "boundary.ts"

# The page's calls: the pattern up to the call's opening parenthesis, the
# surface it calls, and which argument holds the name (the gateway's client
# takes the page's language first).
CALLS = (
    (r"\binvoke(?:Shell)?(?:<[^()]*?>)?\(", "commands", 0),
    (r"\bpick\(", "commands", 0),
    (r"\bmailCall(?:<[^()]*?>)?\(", "mail_call", 0),
    (r"\bscheduleCall(?:<[^()]*?>)?\(", "schedule_call", 0),
    (r"\bgatewayCall(?:<[^()]*?>)?\(", "gateway_call", 1),
    (r"\.call(?:<[^()]*?>)?\(", "runtime_call", 0),
)
# A file's own helper that forwards a call, known by the contract's type of
# its arguments: `const change = (...args: GatewayCall) => ...`, a prop
# `call(...args: RuntimeCall): void`, or a generic one
# `<M extends GatewayName>(...args: GatewayArgs<M>) => ...`. The types are
# the contract's own (`CallOf<RuntimeMethods>`, ...) and every alias the page
# exports of one (`export type RuntimeCall = CallOf<RuntimeMethods>;`).
SURFACE_TABLES = {"Commands": "commands", "RuntimeMethods": "runtime_call", "MailMethods": "mail_call",
                  "ScheduleMethods": "schedule_call", "GatewayMethods": "gateway_call"}
CALL_TYPES = ("CallOf", "ArgsOf", "CallAnswering")
ALIAS = re.compile(r"export type (\w+)(?:<[^=]*>)?\s*=\s*(?:" + "|".join(CALL_TYPES) + r")<\s*(" +
                   "|".join(SURFACE_TABLES) + r")\b")
NAME = re.compile(r"""['"]([A-Za-z_]\w*)['"]""")
EVENT = re.compile(r"'([a-z]+://[a-z-]+)'")
# A constant or a member that holds an event's name: `LINKS_EVENT = '...'`, `{ line: '...' }`.
EVENT_HOLDER = re.compile(r"([A-Za-z_$][\w$]*)\s*[:=]\s*'([a-z]+://[a-z-]+)'")
# The page's subscription (not its definition, nor the back end's own `.listen`).
LISTEN = re.compile(r"(?<![.\w])(?<!function )listen(?:<[^()]*?>)?\(")
CONSTANT = re.compile(r"export const ([A-Z][A-Z0-9_]*) = ([0-9][0-9 *_]*);")
IDENTIFIER = re.compile(r"[A-Za-z_$][\w$]*")
OPEN, CLOSE = "([{", ")]}"


def page_sources(root):
    for path in source_files(root, (".ts", ".tsx")):
        name = os.path.basename(path)
        if ".test." in name or name.startswith("fake") or path == CONTRACT:
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            yield path, f.read()


def _string_end(text, at):
    """The index after the string or template literal that starts at `at`."""
    quote = text[at]
    i = at + 1
    while i < len(text):
        if text[i] == "\\":
            i += 2
            continue
        if text[i] == quote or (quote != "`" and text[i] == "\n"):
            return i + 1
        i += 1
    return i


def _regex_may_start(text, at):
    before = text[:at].rstrip()
    return not before or before[-1] in "(,=:[!&|?{};+-*%<>~^" or before.endswith(("return", "typeof"))


def without_comments(text):
    """The text with every comment blanked (its line breaks kept, so lines
    still count), strings and regular expressions left as they are."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c in "'\"`":
            end = _string_end(text, i)
            out.append(text[i:end])
            i = end
        elif text.startswith("//", i):
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = len(text) if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "/" and _regex_may_start(text, i):
            j = i + 1
            in_class = False
            while j < len(text) and text[j] != "\n":
                if text[j] == "\\":
                    j += 2
                    continue
                if text[j] == "[":
                    in_class = True
                elif text[j] == "]":
                    in_class = False
                elif text[j] == "/" and not in_class:
                    break
                j += 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def arguments(text, at):
    """The source texts of the call's arguments, the call's "(" just before
    `at`; nothing when the call never closes."""
    args, depth, start, i = [], 0, at, at
    while i < len(text):
        c = text[i]
        if c in "'\"`":
            i = _string_end(text, i)
            continue
        if c in OPEN:
            depth += 1
        elif c in CLOSE:
            if depth == 0:
                last = text[start:i].strip()
                if last:
                    args.append(last)
                return args
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    return []


def object_keys(source):
    """The keys an object literal writes out, and whether it spreads
    another object into itself; None when the text is no object literal."""
    source = source.strip()
    if not source.startswith("{") or not source.endswith("}"):
        return None
    keys, spread = [], False
    for member in arguments(source[1:], 0):
        if member.startswith("..."):
            spread = True
            continue
        key = re.match(r"""['"]?([A-Za-z_$][\w$]*)['"]?\s*(?::|$|\()""", member)
        if key:
            keys.append(key.group(1))
    return keys, spread


def forwarded_types(sources):
    """The types of a forwarded call's arguments, by the surface they call."""
    types = {f"{call}<{table}": surface for call in CALL_TYPES for table, surface in SURFACE_TABLES.items()}
    for _, text in sources:
        for alias, table in ALIAS.findall(text):
            types[alias] = SURFACE_TABLES[table]
    return types


def file_calls(text, forwarded):
    """The call patterns of one file: the clients', then its own forwarders'."""
    found = list(CALLS)
    forwarder = re.compile(r"\b([A-Za-z_]\w*)\s*(?:[:=]\s*(?:useCallback\(\s*)?(?:<[^<>()]*>)?\s*)?"
                           r"\(\s*\.\.\.\w+\s*:\s*(" + "|".join(re.escape(t) for t in forwarded) + r")(?!\w)")
    for helper, kind in sorted(set(forwarder.findall(text))):
        found.append((rf"(?<![.\w]){re.escape(helper)}(?:<[^()]*?>)?\(", forwarded[kind], 0))
    return found


def named_calls(relpath, text, forwarded):
    """(surface, name, parameters, where) of each call the page makes with
    a quoted name: the parameters as `object_keys` gives them, or None."""
    for before, surface, name_at in file_calls(text, forwarded):
        for match in re.finditer(before, text):
            args = arguments(text, match.end())
            if len(args) <= name_at:
                continue
            names = NAME.findall(args[name_at])
            # Only a name itself, or the names of a choice between names.
            if not names or not re.fullmatch(r"""[\s\w.?:()!=&|'"]*""", args[name_at]):
                continue
            line = text.count("\n", 0, match.start()) + 1
            params = object_keys(args[name_at + 1]) if len(args) > name_at + 1 else ([], False)
            for name in names:
                yield surface, name, params, f"{relpath}:{line}"


def event_holders(sources):
    """The event names each constant or member name holds, in any of the page's files."""
    holders = {}
    for _, text in sources:
        for name, event in EVENT_HOLDER.findall(without_comments(text)):
            holders.setdefault(name, set()).add(event)
    return holders


def listened_events(relpath, text, holders):
    """(event, where) of each `listen(...)` whose first argument is an event's name
    written out, or names a constant or member that holds one (by its last name:
    `EVENTS.drop`, an alias of EVENTS too)."""
    for match in LISTEN.finditer(text):
        args = arguments(text, match.end())
        if not args:
            continue
        line = text.count("\n", 0, match.start()) + 1
        written = EVENT.fullmatch(args[0])
        held = re.search(r"([A-Za-z_$][\w$]*)$", args[0])
        events = {written.group(1)} if written else holders.get(held.group(1), set()) if held else set()
        for event in sorted(events):
            yield event, f"{relpath}:{line}"


def number(expression):
    value = 1
    for factor in expression.replace("_", "").split("*"):
        value *= int(factor.strip())
    return value


def parameter_problems(surface, name, entry, params, where):
    if params is None:
        return []
    keys, spread = params
    declared = {p["name"]: p for p in entry["params"]}
    found = [f"{where}: the page sends {surface} '{name}' the parameter '{key}', which it doesn't declare"
             for key in keys if key not in declared]
    if not spread:
        found += [f"{where}: the page calls {surface} '{name}' without its parameter '{p}'"
                  for p, param in declared.items() if param["required"] and p not in keys]
    return found


def problems(listing, sources, contract_text=None):
    entries = {(surface["name"], entry["name"]): entry
               for surface in listing["surfaces"] for entry in surface["entries"]}
    events = {event["name"]: event for event in listing["events"]}
    called = set()
    listened = set()
    found = []
    forwarded = forwarded_types(sources)
    holders = event_holders(sources)
    for relpath, text in sources:
        text = without_comments(text)
        for event, where in listened_events(relpath, text, holders):
            listened.add(event)
            if event in events and events[event].get("kept"):
                found.append(f"{where}: the page listens to the event '{event}', whose entry still says why no "
                             f"page listens to it: {events[event]['kept']}")
        for surface, name, params, where in named_calls(relpath, text, forwarded):
            entry = entries.get((surface, name))
            if entry is None:
                found.append(f"{where}: the page calls {surface} '{name}', which the app has not")
            elif not entry["reachable"]:
                found.append(f"{where}: the page calls {surface} '{name}', which it can't reach: {entry['appOnly']}")
            else:
                called.add((surface, name))
                found += parameter_problems(surface, name, entry, params, where)
        for match in EVENT.finditer(text):
            if match.group(1) not in events:
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{relpath}:{line}: the page names the event '{match.group(1)}', "
                             "which the app never sends")
        for name, expression in CONSTANT.findall(text):
            if name in listing["constants"] and number(expression) != listing["constants"][name]:
                found.append(f"{relpath}: {name} is {expression.strip()}, the app's is {listing['constants'][name]}")
    for (surface, name), entry in sorted(entries.items()):
        if entry["reachable"] and (surface, name) not in called and not entry.get("kept"):
            found.append(f"{surface} '{name}' is reachable, but the page never calls it and its entry says "
                         "nothing of why it stays")
        elif (surface, name) in called and entry.get("kept"):
            found.append(f"the page calls {surface} '{name}', whose entry still says why no page calls it: "
                         f"{entry['kept']}")
    for name, event in sorted(events.items()):
        if name not in listened and not event.get("kept"):
            found.append(f"the event '{name}' is sent, but the page never listens to it")
    all_text = "\n".join(text for _, text in sources)
    for name in sorted(listing["constants"]):
        if not re.search(rf"export const {name} = ", all_text):
            found.append(f"the page has no {name} of its own to hold against the app's")
    if contract_text != boundary_contract.contract(listing):
        found.append(f"frontend/src/{CONTRACT} isn't the listing's contract: run "
                     f"python3 scripts/boundary_contract.py build/boundary-listing.json frontend/src/{CONTRACT}")
    return found


def main(argv):
    listing_path, root = argv[1], argv[2]
    with open(listing_path, encoding="utf-8") as f:
        listing = json.load(f)
    contract_path = os.path.join(root, CONTRACT)
    contract_text = None
    if os.path.exists(contract_path):
        with open(contract_path, encoding="utf-8") as f:
            contract_text = f.read()
    found = problems(listing, list(page_sources(root)), contract_text)
    for line in found:
        print(f"FAIL  {line}")
    count = sum(len(s["entries"]) for s in listing["surfaces"])
    print(f"{count} entries, {len(listing['events'])} events, {len(listing['constants'])} limits; "
          f"{len(found)} problems")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
