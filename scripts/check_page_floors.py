#!/usr/bin/env python3
"""Fails when a module of the page imports above its floor, or in a circle.

    check_page_floors.py ROOT DOCUMENT "Section title"

The section's table gives the page's floors, from the bottom up: each row a
floor number and, in backquotes, the folders of frontend/src on it (`chat/`)
or files at its top (`main.tsx`); `./` stands for the other files at the
top. A module imports only from its own folder (or file) and from lower
floors: not from a neighbour on its own floor, not from above. Every import
counts, a type's or a dynamic one too, since each ties the two modules
together. No modules import each other in a circle, in a folder or across
folders. Tests (`*.test.ts`, `*.test.tsx`) and the test helpers of `test/`
may import anything and are not checked. A folder the table doesn't place
fails until it has a floor.
"""

import re
import sys
from pathlib import Path, PurePosixPath

from check_doc_names import section
from source_files import source_files

PAGE = "frontend/src"
MODULE_SUFFIXES = (".ts", ".tsx")
# What an import may name without its suffix, in the bundler's order.
RESOLVED_SUFFIXES = ("", ".ts", ".tsx", "/index.ts", "/index.tsx")
TOP = "./"

# `import ... from '...'`, `export ... from '...'`, `import '...'`,
# `import('...')` and `typeof import('...')`, in code without its comments.
IMPORT = re.compile(
    r"""\b(?:import|export)\b[^'"`;]*?\bfrom\s*(['"])(?P<from>[^'"]+)\1"""
    r"""|\bimport\s*\(?\s*(['"])(?P<bare>[^'"]+)\3""")
ROW = re.compile(r"^\|\s*(\d+)\s*\|([^|]*)\|", re.M)


def floors(text):
    """Each unit the table places (a folder as `name/`, a top file, or `./`) with its floor."""
    placed = {}
    for number, cell in ROW.findall(text):
        for unit in re.findall(r"`([^`]+)`", cell):
            placed[unit] = int(number)
    return placed


def without_comments(code):
    """The code with its comments blanked (line breaks kept), strings left as they are."""
    out = []
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c in "'\"`":
            end = i + 1
            while end < n and code[end] != c:
                end += 2 if code[end] == "\\" else 1
            out.append(code[i:end + 1])
            i = end + 1
        elif code.startswith("//", i):
            end = code.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif code.startswith("/*", i):
            end = code.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", code[i:end]))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def imports(code):
    """Each relative import of a module: (line, the path as written)."""
    code = without_comments(code)
    for match in IMPORT.finditer(code):
        written = match.group("from") or match.group("bare")
        if written.startswith("."):
            line = code.count("\n", 0, match.start("from" if match.group("from") else "bare")) + 1
            yield line, written


def is_test(path):
    return ".test." in path.name or path.parts[0] == "test"


def resolve(importer, written, files):
    """The file of the page an import names, or None for one outside it."""
    parts = []
    for part in (PurePosixPath(importer).parent / written.split("?")[0]).parts:
        if part == "..":
            if not parts:
                return None
            parts.pop()
        elif part != ".":
            parts.append(part)
    name = "/".join(parts)
    for suffix in RESOLVED_SUFFIXES:
        if name + suffix in files:
            return name + suffix
    return None


def unit_of(path, placed):
    """The table's unit of a module: its folder, its own name at the top, or `./`."""
    parts = PurePosixPath(path).parts
    if len(parts) > 1:
        return parts[0] + "/"
    return path if path in placed else TOP


def cycle_through(start, members, edges):
    """One circle of imports from `start` back to it, inside `members`: [(module, line), ...]."""
    paths = {start: []}
    queue = [start]
    while queue:
        here = queue.pop(0)
        for line, there in edges.get(here, []):
            if there not in members:
                continue
            if there == start:
                return paths[here] + [(here, line)]
            if there not in paths:
                paths[there] = paths[here] + [(here, line)]
                queue.append(there)
    return []


def circles(edges):
    """The groups of modules that reach each other through imports (Tarjan), each in order."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        # Iterative, so that a long chain of imports can't exhaust Python's stack.
        work = [(node, iter(edges.get(node, [])))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            here, targets = work[-1]
            advanced = False
            for _, there in targets:
                if there not in index:
                    index[there] = low[there] = counter[0]
                    counter[0] += 1
                    stack.append(there)
                    on_stack.add(there)
                    work.append((there, iter(edges.get(there, []))))
                    advanced = True
                    break
                if there in on_stack:
                    low[here] = min(low[here], index[there])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[here])
            if low[here] == index[here]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == here:
                        break
                if len(group) > 1 or any(t == here for _, t in edges.get(here, [])):
                    groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return sorted(groups)


def faults(root, document, title):
    """What breaks the floors that `document` (a path under `root`) gives under `title`."""
    text = section((Path(root) / document).read_text(encoding="utf-8"), title)
    if text is None:
        return [f"{document}: no section {title!r}"]
    placed = floors(text)
    if not placed:
        return [f"{document}, {title!r}: no table of floors"]
    page = Path(root) / PAGE
    files = set(source_files(page))
    modules = sorted(p for p in files if p.endswith(MODULE_SUFFIXES) and not is_test(PurePosixPath(p)))
    found = []
    for unit in sorted(placed):
        if unit != TOP and unit.rstrip("/") not in {PurePosixPath(f).parts[0] for f in files}:
            found.append(f"{document}, {title!r}: places `{unit}`, which {PAGE} doesn't have")
    unplaced = sorted({unit_of(m, placed) for m in modules} - set(placed))
    for unit in unplaced:
        found.append(f"{PAGE}/{unit}: has no floor in {document}'s {title!r}; give it one")
    edges = {}
    for module in modules:
        code = (page / module).read_text(encoding="utf-8", errors="replace")
        mine = unit_of(module, placed)
        for line, written in imports(code):
            target = resolve(module, written, files)
            if target is None:
                continue
            if target.endswith(MODULE_SUFFIXES):
                edges.setdefault(module, []).append((line, target))
            theirs = unit_of(target, placed)
            if theirs == mine or mine not in placed or theirs not in placed:
                continue
            if placed[theirs] > placed[mine]:
                found.append(f"{PAGE}/{module}:{line}: imports '{written}' from above: {theirs} is on "
                             f"floor {placed[theirs]}, {mine} on floor {placed[mine]}")
            elif placed[theirs] == placed[mine]:
                found.append(f"{PAGE}/{module}:{line}: imports '{written}' from its own floor: {theirs} "
                             f"and {mine} are both on floor {placed[mine]}")
    for group in circles(edges):
        steps = cycle_through(group[0], set(group), edges)
        shown = " -> ".join(f"{m}:{line}" for m, line in steps) + f" -> {group[0]}"
        found.append(f"{PAGE}: a circle of imports: {shown}")
    return found


def main(argv):
    if len(argv) != 4:
        print('usage: check_page_floors.py ROOT DOCUMENT "Section title"', file=sys.stderr)
        return 2
    found = faults(Path(argv[1]), argv[2], argv[3])
    for line in found:
        print(line)
    if found:
        print(f"check_page_floors: {len(found)} fault(s); move what both sides need down to a floor "
              f"they both stand on, or give a new folder its floor in {argv[2]}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
