#!/usr/bin/env python3
"""Holds the boundary listing (written by the build from the app's tables)
against the page's sources:

- every command, method and event the page names exists, and the page may
  reach it;
- every entry the page may reach is named by the page, or its entry says
  why it stays ("kept");
- the limits the page shares with the app have the app's values.

    check_boundary.py build/boundary-listing.json frontend/src

The page's sources are its .ts and .tsx files, without tests and the
in-memory fakes (which answer for the app in tests and the preview).
"""

import json
import os
import re
import sys

# Where the page names what it calls: the pattern before the quoted name,
# and the surface it calls. A bare `call('x')` is the runtime's, except on
# the Chats page, whose `call` is `gateway_call`.
CALLS = (
    (r"\binvoke(?:Shell)?(?:<[^()]*?>)?\(\s*", "commands"),
    (r"\bpick\(\s*", "commands"),
    (r"\bmailCall(?:<[^()]*?>)?\(\s*", "mail_call"),
    (r"\bscheduleCall(?:<[^()]*?>)?\(\s*", "schedule_call"),
    (r"\bgatewayCall(?:<[^()]*?>)?\(\s*", "gateway_call"),
    (r"\.call(?:<[^()]*?>)?\(\s*", "runtime_call"),
    (r"(?<![.\w])call(?:<[^()]*?>)?\(\s*", None),
)
QUOTED = r"'([A-Za-z_][\w]*)'"
EVENT = re.compile(r"'([a-z]+://[a-z-]+)'")
LITERAL = re.compile(r"""['"`]([^'"`\s]+)['"`]""")
CONSTANT = re.compile(r"export const ([A-Z][A-Z0-9_]*) = ([0-9][0-9 *_]*);")


def page_sources(root):
    for parent, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".ts", ".tsx")) or ".test." in name or name.startswith("fake"):
                continue
            path = os.path.join(parent, name)
            with open(path, encoding="utf-8") as f:
                yield os.path.relpath(path, root), f.read()


def named_calls(relpath, text):
    """(surface, name, where) of each call the page makes with a quoted name."""
    for before, surface in CALLS:
        for match in re.finditer(before + QUOTED, text):
            line = text.count("\n", 0, match.start()) + 1
            if surface is None:
                surface = "gateway_call" if relpath.startswith("chats" + os.sep) else "runtime_call"
            yield surface, match.group(1), f"{relpath}:{line}"


def number(expression):
    value = 1
    for factor in expression.replace("_", "").split("*"):
        value *= int(factor.strip())
    return value


def problems(listing, sources):
    entries = {(surface["name"], entry["name"]): entry
               for surface in listing["surfaces"] for entry in surface["entries"]}
    events = {event["name"]: event for event in listing["events"]}
    literals = set()
    found = []
    for relpath, text in sources:
        literals.update(LITERAL.findall(text))
        for surface, name, where in named_calls(relpath, text):
            entry = entries.get((surface, name))
            if entry is None:
                found.append(f"{where}: the page calls {surface} '{name}', which the app has not")
            elif not entry["reachable"]:
                found.append(f"{where}: the page calls {surface} '{name}', which it can't reach: {entry['appOnly']}")
        for match in EVENT.finditer(text):
            if match.group(1) not in events:
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{relpath}:{line}: the page names the event '{match.group(1)}', which the app never sends")
        for name, expression in CONSTANT.findall(text):
            if name in listing["constants"] and number(expression) != listing["constants"][name]:
                found.append(f"{relpath}: {name} is {expression.strip()}, the app's is {listing['constants'][name]}")
    for (surface, name), entry in sorted(entries.items()):
        if entry["reachable"] and name not in literals and not entry.get("kept"):
            found.append(f"{surface} '{name}' is reachable, but the page never names it and its entry says "
                         "nothing of why it stays")
    for name, event in sorted(events.items()):
        if name not in literals and not event.get("kept"):
            found.append(f"the event '{name}' is sent, but the page never listens to it")
    all_text = "\n".join(text for _, text in sources)
    for name in sorted(listing["constants"]):
        if not re.search(rf"export const {name} = ", all_text):
            found.append(f"the page has no {name} of its own to hold against the app's")
    return found


def main():
    listing_path, root = sys.argv[1], sys.argv[2]
    with open(listing_path, encoding="utf-8") as f:
        listing = json.load(f)
    found = problems(listing, list(page_sources(root)))
    for line in found:
        print(f"FAIL  {line}")
    count = sum(len(s["entries"]) for s in listing["surfaces"])
    print(f"{count} entries, {len(listing['events'])} events, {len(listing['constants'])} limits; "
          f"{len(found)} problems")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
