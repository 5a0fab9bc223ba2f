#!/usr/bin/env python3
"""Refuses what two files of one batched target can't both keep once they
share a batch, and what one such file would carry into the files after it.

A batch (cmake/ZqvBatches.cmake) compiles several of a target's files as one
unit, and which files share one changes as files come and go, so the rules
hold for every two files of a target:

- A name both files define at namespace scope in one namespace (an
  anonymous namespace counts as the one around it): a type, an enum or an
  enumerator of an unscoped enum, a variable or constant (each declarator of
  `int a, b;`), an alias (`using A = ...`, `typedef`, `using b::A`) of
  another type or function, a namespace alias to another namespace, a
  function of their own (in an anonymous namespace, or `static`), or one
  name used for two of these. The compiler refuses most of these in a batch;
  two own functions of one name but different parameters would quietly
  become overloads of each other, and a call in one file may then take the
  other file's as the better match. The same holds for an own function, or
  a name a using-declaration brings in, beside a function of outside linkage
  of one name. Functions that take a `Tag<...>` first (the record
  descriptions, `describe(json::Tag<T>)`) are overloads by design, one per
  type; functions with outside linkage in two files define what headers
  declare, and pass.
- A `using namespace` (or `using enum`) outside a function: it carries the
  names into every later file of the batch. A namespace of literal suffixes
  (`std::chrono_literals`) brings only suffixes, and passes.
- A `#define` the file doesn't `#undef` again: the macro carries into the
  later files of the batch, and the headers they include, where no name
  check can follow it.

    check_batch_names.py <build folder>

Reads each target's batches (build/batches/<target>/batch_*.cpp) and the
sources they include, from their text alone (the tokens of
scripts/await_statements.py).
"""

import collections
import re
import sys
from dataclasses import dataclass
from pathlib import Path

import await_statements

INCLUDE = re.compile(r'#include\s+"([^"]+)"')
UNDEF = re.compile(r"^#\s*undef\s+(\w+)")
# Words that can stand right before a name being called or used, not declared.
NOT_A_TYPE = frozenset({"return", "co_return", "co_await", "co_yield", "throw", "new", "delete", "case", "else", "do",
                        "operator", "sizeof", "alignof", "decltype", "noexcept", "requires", "static_assert", "and",
                        "or", "not", "using", "namespace", "typename", "template", "goto", "friend", "typedef",
                        "struct", "class", "union", "enum"})
ENDS_A_TYPE = frozenset({">", "*", "&", "&&"})
# What follows a variable's name where it is defined.
ENDS_A_VARIABLE = frozenset({"=", "{", ";", "[", ","})


@dataclass(frozen=True)
class Name:
    """A name a file defines at namespace scope: what it is ("type",
    "enumerator", "variable", "alias", "namespace alias", "function") and,
    for an alias, what it stands for; `line` is where the file defines it."""
    kind: str
    stands_for: str = ""
    tagged: bool = False  # a function that takes a Tag<...> first
    outside: bool = False  # a function of outside linkage
    line: int = 0

    def clashes_with(self, other):
        if self.kind != other.kind:
            return True
        if self.kind in ("alias", "namespace alias"):
            return self.stands_for != other.stands_for
        if self.kind == "function":
            return not (self.tagged and other.tagged) and not (self.outside and other.outside)
        return True


def spelled(toks):
    """The tokens' text as one string, a space only between two words."""
    text = ""
    for n, (kind, word, _) in enumerate(toks):
        text += (" " if n and kind == "word" and toks[n - 1][0] == "word" else "") + word
    return text


def takes_a_tag(toks, paren):
    words = [w for _, w, _ in toks[paren + 1:paren + 5]]
    return words[:1] == ["Tag"] or words[:3] == ["json", "::", "Tag"]


def tokens_with_lines(text):
    """The tokens of await_statements.tokens, each with its line."""
    found, line, counted = [], 1, 0
    for kind, word, at in await_statements.placed_tokens(text):
        line += text.count("\n", counted, at)
        counted = at
        found.append((kind, word, line))
    return found


def matching(toks, at, opening, closing):
    """The index just past the bracket that closes the one at `at`."""
    depth = 0
    for i in range(at, len(toks)):
        if toks[i][1] == opening:
            depth += 1
        elif toks[i][1] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(toks)


class FileScope:
    """What a source keeps at namespace scope, read from its text alone:
    `names` maps (namespace, name) to the Name, `directives` lists the line
    and namespace of each `using namespace` outside a function, `macros` the
    line and name of each macro the file defines and leaves defined."""

    def __init__(self, text):
        self.names = {}
        self.directives = []
        self.macros = []
        self._toks = tokens_with_lines(text)
        self._read()

    def _add(self, scopes, name, found):
        namespace = "::".join(s for s in scopes if s)
        self.names.setdefault((namespace, name), found)

    def _directive(self, text, line):
        if defined := await_statements.DEFINE.match(text):
            self.macros.append((line, defined[1]))
        elif undone := UNDEF.match(text):
            self.macros = [(at, name) for at, name in self.macros if name != undone[1]]

    def _read(self):
        toks = self._toks
        scopes = []  # one per open brace: a namespace's name ("" when anonymous or extern "C"), else None
        statement = []  # the words of the statement so far, at namespace scope
        depth = 0  # parentheses and brackets open at namespace scope
        initializer = False  # after a variable's `=`, up to its `;`
        declaring = False  # the statement has defined a variable: a `,` starts the next one
        i = 0
        while i < len(toks):
            kind, word, line = toks[i]
            before = toks[i - 1][1] if i else ""
            after = toks[i + 1][1] if i + 1 < len(toks) else ""
            if kind == "directive":
                self._directive(word, line)
                i += 1
                continue
            if word == "{":
                scopes.append(self._brace_scope(i))
                statement, initializer = [], initializer and scopes[-1] is None
                declaring = declaring and scopes[-1] is None
                i += 1
                continue
            if word == "}":
                if scopes:
                    scopes.pop()
                if all(scope is not None for scope in scopes) and not initializer:
                    statement = []
                i += 1
                continue
            if not all(scope is not None for scope in scopes):
                i += 1
                continue
            if word in ("(", "["):
                depth += 1
            elif word in (")", "]"):
                depth = max(0, depth - 1)
            if word == ";" and depth == 0:
                statement, initializer, declaring = [], False, False
                i += 1
                continue
            if word == "," and depth == 0 and declaring:
                i, found = self._next_declarator(scopes, i + 1)
                # Else a comma of the initializer's own (`f<a, b>()`).
                initializer = initializer and not found
                continue
            if depth or initializer:
                i += 1
                continue
            if word == "template" and after == "<":
                i = matching(toks, i + 1, "<", ">")
                continue
            if word == "=" and (before == "]" or (toks[i - 1][0] == "word" and before != "operator")):
                initializer = True
            elif word == "using":
                i = self._using(scopes, i)
                statement = []
                continue
            elif word == "namespace" and toks[i + 1][0] == "word" and i + 2 < len(toks) and toks[i + 2][1] == "=":
                end = self._statement_end(i)
                self._add(scopes, after, Name("namespace alias", spelled(toks[i + 3:end]).lstrip(":"), line=line))
                i = end
                continue
            elif word in ("struct", "class", "union", "enum"):
                i = self._type(scopes, i)
                continue
            elif word == "typedef":
                end = self._statement_end(i)
                if toks[end - 1][0] == "word":
                    self._add(scopes, toks[end - 1][1], Name("alias", spelled(toks[i + 1:end - 1]), line=toks[end - 1][2]))
                i = end
                continue
            elif (kind == "word" and word not in await_statements.KEYWORDS
                  and not await_statements.MACRO_STYLE.match(word)
                  and ((toks[i - 1][0] == "word" and before not in NOT_A_TYPE) or before in ENDS_A_TYPE)
                  and "typedef" not in statement):
                if after == "(":
                    own = "" in scopes or "static" in statement
                    self._add(scopes, word, Name("function", tagged=takes_a_tag(toks, i + 1), outside=not own,
                                                 line=line))
                elif after in ENDS_A_VARIABLE and "extern" not in statement and "friend" not in statement:
                    self._add(scopes, word, Name("variable", line=line))
                    declaring = True
            if kind == "word":
                statement.append(word)
            i += 1

    def _next_declarator(self, scopes, at):
        """After the `,` of `int a, *b = 2;`: the next declarator's name,
        which is a variable too. Answers where to read on, and whether there
        was one."""
        toks = self._toks
        while at < len(toks) and toks[at][1] in ("*", "&", "&&", "const", "volatile"):
            at += 1
        if (at + 1 < len(toks) and toks[at][0] == "word" and toks[at][1] not in await_statements.KEYWORDS
                and toks[at + 1][1] in ENDS_A_VARIABLE):
            self._add(scopes, toks[at][1], Name("variable", line=toks[at][2]))
            return at + 1, True
        return at, False

    def _brace_scope(self, i):
        toks = self._toks
        at = i - 1
        while at >= 0 and (toks[at][0] == "word" or toks[at][1] == "::") and toks[at][1] != "namespace":
            at -= 1
        if at >= 0 and toks[at][1] == "namespace":
            return "::".join(w for _, w, _ in toks[at + 1:i] if w != "::") or ""
        if at >= 1 and toks[at][0] == "string" and toks[at - 1][1] == "extern":
            return ""
        return None

    def _statement_end(self, i):
        toks = self._toks
        return next((at for at in range(i, len(toks)) if toks[at][1] == ";"), len(toks))

    def _using(self, scopes, i):
        """A `using` at namespace scope: a directive (`using namespace`,
        `using enum`), an alias, or a declaration, which names what another
        namespace has under its own name."""
        toks = self._toks
        end = self._statement_end(i)
        words = [w for _, w, _ in toks[i + 1:end]]
        if words[:1] in (["namespace"], ["enum"]):
            nominated = "".join(words[1:]).lstrip(":")
            if not nominated.split("::")[-1].endswith("literals"):
                self.directives.append((toks[i][2], f"using {words[0]} {nominated}"))
        elif len(words) > 2 and toks[i + 1][0] == "word" and words[1] == "=":
            self._add(scopes, words[0], Name("alias", spelled(toks[i + 3:end]), line=toks[i][2]))
        else:
            # `using a::b;`, or several at once: `using a::b, c::d;`.
            declarators, start = [], i + 1
            for at in range(i + 1, end + 1):
                if at == end or toks[at][1] == ",":
                    declarators.append(toks[start:at])
                    start = at + 1
            for named in declarators:
                if len(named) > 2 and named[-2][1] == "::" and named[-1][0] == "word":
                    self._add(scopes, named[-1][1], Name("alias", spelled(named).lstrip(":"), line=named[-1][2]))
        return end

    def _type(self, scopes, i):
        """`struct Name {`, `class Name final : Base {`, `enum class Name : int {`,
        `enum : int {`: a definition, not a declaration or a use of the type.
        An unscoped enum's enumerators are names of the namespace too.
        Answers where to read on: the body's brace after a definition."""
        toks = self._toks
        at = i + 1
        unscoped = toks[i][1] == "enum"
        if unscoped and at < len(toks) and toks[at][1] in ("class", "struct"):
            at += 1
            unscoped = False
        if unscoped and at < len(toks) and toks[at][1] in ("{", ":"):
            body = self._body(at)
            if body is None:
                return i + 1
            self._enumerators(scopes, body)
            return body
        if at + 2 >= len(toks) or toks[at][0] != "word" or toks[at][1] in await_statements.KEYWORDS:
            return i + 1
        name, follows = toks[at][1], toks[at + 1][1]
        if follows == "final" or follows == "{" or (follows == ":" and toks[at + 2][1] != ":"):
            body = self._body(at)
            if body is not None:
                self._add(scopes, name, Name("type", line=toks[at][2]))
                if unscoped:
                    self._enumerators(scopes, body)
                return body
        return i + 1

    def _body(self, at):
        """The index of the brace that opens a definition's body, if the
        declaration from `at` on has one."""
        toks = self._toks
        body = next((j for j in range(at, len(toks)) if toks[j][1] in ("{", ";")), len(toks))
        return body if body < len(toks) and toks[body][1] == "{" else None

    def _enumerators(self, scopes, brace):
        """Each enumerator of the enum whose body opens at `brace`: the first
        word of each part between commas outside brackets."""
        toks = self._toks
        depth, first = 0, True
        for kind, word, line in toks[brace + 1:matching(toks, brace, "{", "}") - 1]:
            if first and kind == "word":
                self._add(scopes, word, Name("enumerator", line=line))
            first = word == "," and depth == 0
            if word in ("(", "[", "{"):
                depth += 1
            elif word in (")", "]", "}"):
                depth -= 1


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


def read_scopes(root, files):
    scopes = {}
    for path in files:
        try:
            scopes[path] = FileScope((root / path).read_text(encoding="utf-8", errors="replace"))
        except OSError:
            continue
    return scopes


def clashes(root, targets):
    problems = []
    scopes = {}
    for target, files in targets.items():
        for path in files:
            if path not in scopes:
                scopes.update(read_scopes(root, [path]))
        owners = collections.defaultdict(list)
        for path in dict.fromkeys(files):
            for key, name in scopes.get(path, FileScope("")).names.items():
                owners[key].append((path, name))
        for (namespace, name), defined in sorted(owners.items()):
            pairs = [(a, b) for n, a in enumerate(defined) for b in defined[n + 1:] if a[1].clashes_with(b[1])]
            if pairs:
                places = sorted({f"{path}:{found.line} ({found.kind})" for pair in pairs for path, found in pair})
                shown = f"{namespace}::{name}" if namespace else name
                problems.append(f"{target}: {shown} is defined in {', '.join(places)}; "
                                "give it one home (a shared header) or a name of its own in each file")
    for path in sorted({path for files in targets.values() for path in files}):
        for line, namespace in scopes.get(path, FileScope("")).directives:
            problems.append(f"{path}:{line}: `{namespace}` outside a function carries its names "
                            "into the later files of a batch; qualify the names, give the namespace an alias, "
                            "or write it in the functions that use it")
        for line, macro in scopes.get(path, FileScope("")).macros:
            problems.append(f"{path}:{line}: `#define {macro}` carries into the later files of a batch; "
                            "#undef it at the file's end, define it for the target, or give the file a unit "
                            "of its own")
    return problems


def main(argv):
    build = Path(argv[1]).resolve()
    root = Path(__file__).resolve().parent.parent
    problems = clashes(root, batched_files(build))
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} name(s) that files compiled as one unit can't keep")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
