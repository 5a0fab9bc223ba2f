#!/usr/bin/env python3
"""Holds the compiler to refusing what a fixture says it must refuse, as
the page's `@ts-expect-error` cases hold `tsc`.

A fixture is a C++ source the build compiles as it stands (its own target,
so its entry in compile_commands.json carries the flags the tree's code is
compiled with), where everything compiles. Each line

    // refused <name>: <words of the diagnostic>

names a case the fixture guards with `#ifdef ZQV_REFUSE_<name>` (or
`#if defined(...)`, `#elif defined(...)`): compiled
again with that macro defined (-fsyntax-only), it must fail, and the
compiler's errors must hold those words. The fixture compiling as it stands
is checked too, so a case can't pass by failing for some other reason.

    compile_refusals.py <compile_commands.json> <fixture.cpp>...
"""

import json
import os
import re
import shlex
import subprocess
import sys

REFUSED = re.compile(r"^//\s*refused\s+(\w+):\s*(.+?)\s*$")
GUARD = re.compile(r"^\s*#.*?\bZQV_REFUSE_(\w+)", re.MULTILINE)


def cases(text):
    """{name: words} of the fixture's refusals; fails on a guard no case
    names or a case no guard holds."""
    named = {}
    for line in text.splitlines():
        match = REFUSED.match(line.strip())
        if match:
            if match.group(1) in named:
                raise SystemExit(f"the refusal {match.group(1)} is named twice")
            named[match.group(1)] = match.group(2)
    guarded = set(GUARD.findall(text))
    if guarded != set(named):
        raise SystemExit(f"refusals named without a guard: {sorted(set(named) - guarded)}; "
                         f"guards without a named refusal: {sorted(guarded - set(named))}")
    return named


def command_of(database, source):
    """The fixture's compile command, as arguments that check its syntax
    alone: no object, no dependency file."""
    for entry in database:
        if os.path.realpath(os.path.join(entry["directory"], entry["file"])) != source:
            continue
        words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        kept, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
            elif word not in ("-c", "-MD", "-MMD"):
                kept.append(word)
        return kept + ["-fsyntax-only"], entry["directory"]
    raise SystemExit(f"{source} has no entry in the compile database: is it a target's source?")


def compile_with(command, directory, defines):
    # In the C locale the compiler's words are the same on every machine.
    done = subprocess.run(command + [f"-D{d}" for d in defines], cwd=directory, capture_output=True, text=True,
                          timeout=600, env={**os.environ, "LC_ALL": "C"})
    return done.returncode, done.stdout + done.stderr


def main():
    database_path, *fixtures = sys.argv[1:]
    with open(database_path, encoding="utf-8") as f:
        database = json.load(f)
    failures = 0
    for fixture in fixtures:
        source = os.path.realpath(fixture)
        with open(source, encoding="utf-8") as f:
            named = cases(f.read())
        command, directory = command_of(database, source)
        code, output = compile_with(command, directory, [])
        if code != 0:
            print(f"FAIL  {fixture}: doesn't compile as it stands:\n{output}")
            failures += 1
            continue
        print(f"ok    {fixture} compiles as it stands")
        for name, words in named.items():
            code, output = compile_with(command, directory, [f"ZQV_REFUSE_{name}"])
            errors = [line for line in output.splitlines() if "error" in line]
            if code == 0:
                print(f"FAIL  {name}: compiled, but must be refused ({words})")
                failures += 1
            elif not any(words in line for line in errors):
                print(f"FAIL  {name}: refused, but not with \"{words}\":\n" + "\n".join(errors[:5]))
                failures += 1
            else:
                print(f"ok    {name}: refused ({words})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
