#!/usr/bin/env python3
"""Refuses two files of one batched target that both define a function of
their own (in an anonymous namespace, or `static`) with the same name in the
same namespace.

A batch (cmake/ZqvBatches.cmake) compiles several of a target's files as one
unit. The compiler refuses most names that two of them declare, but not two
such functions whose parameters differ: they become overloads of each other,
and a call in one file may then quietly take the other file's function as
the better match. Which files share a batch changes as files are added, so
the rule holds for every pair of files in a target.

    check_batch_names.py <build folder>

Reads each target's batches (build/batches/<target>/batch_*.cpp) and the
sources they include, from their text alone (the tokens of
scripts/await_statements.py).
"""

import collections
import re
import sys
from pathlib import Path

import await_statements

INCLUDE = re.compile(r'#include\s+"([^"]+)"')
# Words that can stand right before a name being called, not declared.
NOT_A_TYPE = frozenset({"return", "co_return", "co_await", "co_yield", "throw", "new", "delete", "case", "else", "do",
                        "operator", "sizeof", "alignof", "decltype", "noexcept", "requires", "static_assert", "and",
                        "or", "not"})
ENDS_A_TYPE = frozenset({">", "*", "&", "&&"})


def takes_a_tag(toks, paren):
    """Whether the parameters opening at `paren` start with a `Tag<...>`:
    the record descriptions (`describe(json::Tag<T>)`) are overloads by
    design, one per type."""
    words = [w for _, w in toks[paren + 1:paren + 5]]
    return words[:1] == ["Tag"] or words[:3] == ["json", "::", "Tag"]


def own_functions(text):
    """(namespace path, name) of each function the text defines or declares
    at namespace scope with internal linkage: inside an anonymous namespace,
    or `static` outside any class."""
    toks = await_statements.tokens(text)
    scopes = []  # one entry per open brace: a namespace's name ("" when anonymous), else None
    found = set()
    statement_static = False
    for i, (kind, word) in enumerate(toks):
        before = toks[i - 1] if i else ("", "")
        after = toks[i + 1][1] if i + 1 < len(toks) else ""
        at_namespace_scope = all(scope is not None for scope in scopes)
        if word == "{":
            at = i - 1
            while at >= 0 and (toks[at][0] == "word" or toks[at][1] == "::") and toks[at][1] != "namespace":
                at -= 1
            if at >= 0 and toks[at][1] == "namespace":
                scopes.append("::".join(w for _, w in toks[at + 1:i] if w != "::"))
            elif at >= 1 and toks[at][0] == "string" and toks[at - 1][1] == "extern":
                scopes.append("extern \"C\"")
            else:
                scopes.append(None)
            statement_static = False
            continue
        if word == "}":
            if scopes:
                scopes.pop()
            statement_static = False
            continue
        if not at_namespace_scope:
            continue
        if word == ";":
            statement_static = False
        elif word == "static":
            statement_static = True
        elif (kind == "word" and after == "(" and word not in await_statements.KEYWORDS
              and not await_statements.MACRO_STYLE.match(word)
              and ((before[0] == "word" and before[1] not in NOT_A_TYPE) or before[1] in ENDS_A_TYPE)):
            if ("" in scopes or statement_static) and not takes_a_tag(toks, i + 1):
                found.add(("::".join(s or "(anonymous)" for s in scopes), word))
    return found


def batched_files(build):
    """target -> the sources its batches include (paths from the source folder)."""
    targets = {}
    for folder in sorted((build / "batches").glob("*")):
        files = []
        for batch in sorted(folder.glob("batch_*.cpp")):
            files += [path for path in INCLUDE.findall(batch.read_text(encoding="utf-8")) if path not in files]
        if files:
            targets[folder.name] = files
    return targets


def clashes(root, targets):
    problems = []
    for target, files in targets.items():
        owners = collections.defaultdict(list)
        for path in files:
            try:
                text = (root / path).read_text(encoding="utf-8", errors="replace")
            except OSError:
                continue
            for name in own_functions(text):
                if path not in owners[name]:
                    owners[name].append(path)
        for (namespace, name), paths in sorted(owners.items()):
            if len(paths) > 1:
                problems.append(f"{target}: {namespace}::{name} is a function of its own in {', '.join(paths)}; "
                                "give it one home (a shared header) or a name of its own in each file")
    return problems


def main(argv):
    build = Path(argv[1]).resolve()
    root = Path(__file__).resolve().parent.parent
    problems = clashes(root, batched_files(build))
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} function name(s) shared by files that are compiled as one unit")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
