#!/usr/bin/env python3
"""Checks that the code a section of a document names is still there.

Every name in backquotes (`Relay::codex_send`, `check_page_line`,
`proc::StdinWriter::send`) must be found in the files the section names
(paths such as zqv-hub/relay.cpp; a folder such as codex-responses-shim/
stands for its sources): each part of it as a word in one of them, and the
last part of a qualified name in a file that also holds the part before it.
Every file the section names must exist. A name that moved or was renamed
fails here, with the files looked in, until the section says where it is.

    check_doc_names.py ROOT DOCUMENT "Section title" [...]
"""

import re
import sys
from pathlib import Path

from source_files import source_files

SOURCES = (".cpp", ".hpp", ".ts", ".tsx")
PATH = re.compile(r"(?<![\w/.-])((?:[\w.-]+/)+[\w.-]+\.(?:cpp|hpp|tsx|ts))(?![\w])")
FOLDER = re.compile(r"(?<![\w/.-])([\w-]+/)(?=[\s),;:.])")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def section(text, title):
    """The text under the heading `title`, up to the next heading of its level or higher."""
    match = re.search(rf"^(#+) {re.escape(title)}\s*$", text, re.M)
    if not match:
        return None
    level = len(match.group(1))
    rest = text[match.end():]
    end = re.search(rf"^#{{1,{level}}} ", rest, re.M)
    return rest[:end.start()] if end else rest


def named_files(root, text):
    """The files and folders the text names (as it names them), the files to
    look in, and the files it names that aren't there."""
    named, files, missing = [], [], []
    for path in PATH.findall(text):
        named.append(path)
        (files if (root / path).is_file() else missing).append(path)
    for folder in FOLDER.findall(text):
        if (root / folder).is_dir():
            named.append(folder)
            files += [f"{folder.rstrip('/')}/{path}" for path in source_files(root / folder, SOURCES)]
    return sorted(set(named)), sorted(set(files)), sorted(set(missing))


def names(text):
    """The names in backquotes, each as its parts (an argument list dropped)."""
    for quoted in re.findall(r"`([^`]+)`", text):
        if PATH.fullmatch(quoted) or FOLDER.fullmatch(quoted + " "):
            continue  # a path in backquotes is checked as a path
        head = re.sub(r"\(.*", "", quoted)
        parts = IDENTIFIER.findall(head)
        if parts:
            yield quoted, parts


def has_word(text, word):
    return re.search(rf"(?<![\w]){re.escape(word)}(?![\w])", text) is not None


def faults(root, document, title):
    text = section(document.read_text(encoding="utf-8"), title)
    if text is None:
        return [f"{document}: no section {title!r}"]
    named, files, missing = named_files(root, text)
    found = [f"{document}, {title!r}: names {path}, which isn't there" for path in missing]
    sources = {path: (root / path).read_text(encoding="utf-8", errors="replace") for path in files}
    for quoted, parts in names(text):
        holding = [p for p, source in sources.items() if all(has_word(source, part) for part in parts[-2:])]
        if not holding or not all(any(has_word(s, part) for s in sources.values()) for part in parts):
            found.append(f"{document}, {title!r}: `{quoted}` is in none of the files it names "
                         f"({', '.join(named) or 'none'})")
    return found


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    root = Path(argv[1])
    found = []
    for title in argv[3:]:
        found += faults(root, root / argv[2], title)
    for fault in found:
        print(fault, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
