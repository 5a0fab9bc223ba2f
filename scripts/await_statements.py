"""Which files have a statement that co_awaits and could build one of the
objects scripts/check_awaits.py refuses, read from their text alone, so that
the check parses only the units where clang-query can find something.

It errs on the side of parsing: a statement is passed over only when its text
holds none of what the matcher's shapes are made of:

- a braced list (`TaskLabel{...}`, `{"a", "b"}`, a braced list holding the
  co_await): a `{` that doesn't open a block or a body;
- a lambda: a `[` that isn't a subscript or a structured binding;
- an aggregate initialized in parentheses: a type of ours that declares no
  constructor, followed by `(` or template arguments;
- an aggregate left to its default: the name of a function (or the class of
  a constructor) of ours with a defaulted parameter of a type other than a
  scalar, a pointer or a view;
- a macro: one of ours whose body holds any of these, and any other macro
  (a name in capitals that this tree doesn't define, GoogleTest's or a
  library's).

A statement inside a block is read by itself; the text of a block nested in
a statement (a lambda's body, a branch of an `if`) belongs to its own
statements, not to the one around it.
"""

import re
from pathlib import Path

from source_files import source_files

KEYWORDS = frozenset("""
alignas alignof and asm auto bool break case catch char char8_t char16_t char32_t co_await co_return co_yield const
consteval constexpr constinit continue decltype default delete do double else enum explicit export extern false float
for friend goto if inline int long mutable namespace new noexcept not operator or private protected public register
requires return short signed sizeof static static_assert struct switch template this throw true try typedef typename
union unsigned using virtual void volatile wchar_t while final override""".split())

TOKEN = re.compile(r'''
  (?P<space>\s+)
| (?P<comment>//[^\n]*|/\*.*?\*/)
| (?P<raw>(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s]{0,16})\(.*?\)(?P=delimiter)")
| (?P<string>(?:u8|[uUL])?"(?:\\.|[^"\\\n])*")
| (?P<char>(?:u8|[uUL])?'(?:\\.|[^'\\\n])+')
| (?P<number>\.?\d(?:'?[\w.]|[eEpP][+-])*)
| (?P<word>[A-Za-z_]\w*)
| (?P<punct>->|::|\S)
''', re.S | re.X)

# A `{` after one of these opens a block or a function's body.
OPENS_BLOCK = frozenset({")", "]", ";", "{", "}", ":", "else", "do", "try", "const", "noexcept", "override", "final",
                         "mutable"})
# The words a parameter type may be made of when its default can't be an
# object with a destructor (together with the keywords, `*` and `::`).
SCALAR_WORDS = frozenset({"std", "size_t", "ptrdiff_t", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t",
                          "uint16_t", "uint32_t", "uint64_t", "string_view", "chrono", "seconds", "milliseconds",
                          "microseconds", "nanoseconds", "minutes", "hours", "nullptr_t", "byte"})
MACRO_STYLE = re.compile(r"^[A-Z][A-Z0-9_]+$")
DEFINE = re.compile(r"^#\s*define\s+(\w+)(?:\([^)]*\))?(.*)$", re.S)


def tokens(text):
    """(kind, text) of each token, comments left out; a preprocessor
    directive, continued lines included, is one token of kind "directive"."""
    return [(kind, word) for kind, word, _ in placed_tokens(text)]


def placed_tokens(text):
    """The tokens of `tokens`, each with the offset in `text` where it starts."""
    found, pos = [], 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        kind = "raw" if m.lastgroup == "delimiter" else m.lastgroup
        if m.group() == "#" and not text[text.rfind("\n", 0, pos) + 1:pos].strip():
            end = pos
            while (end := text.find("\n", end)) > 0 and text[end - 1] == "\\":
                end += 1
            end = len(text) if end < 0 else end
            found.append(("directive", text[pos:end], pos))
            pos = end
            continue
        if kind not in ("space", "comment"):
            found.append((kind, m.group(), pos))
        pos = m.end()
    return found


class Names:
    """The names in this tree that may stand for a refused object in a
    statement without a brace or a lambda: aggregate types (initialized in
    parentheses), functions with defaulted parameters of class type, and
    macros that expand to any of it."""

    def __init__(self):
        # std::array is the standard library's aggregate with members that
        # have destructors which one may initialize in parentheses.
        self.risky, self.aggregates, self.constructed, self.macros = set(), {"array"}, set(), {}

    @classmethod
    def of(cls, files):
        """The names of these files (each a list of tokens)."""
        names, files = cls(), list(files)
        for toks in files:
            names.read(toks)
        for toks in files:
            names.read_defaults(toks)
        return names.finish()

    def read(self, toks):
        """Takes in the classes and macros of a file (first pass)."""
        for i, (kind, word) in enumerate(toks):
            if kind == "directive":
                if m := DEFINE.match(word):
                    self.macros[m[1]] = m[2].replace("\\\n", " ")
            elif word in ("struct", "class"):
                at = _past_attributes(toks, i + 1)
                if at + 1 < len(toks) and toks[at][0] == "word" and toks[at + 1][1] in ("{", ":", "final", "<"):
                    declares = self._declares_constructor(toks, at)
                    (self.constructed if declares else self.aggregates).add(toks[at][1])
            elif word == "using" and i + 2 < len(toks) and toks[i + 1][0] == "word" and toks[i + 2][1] == "=":
                # An alias may name an aggregate.
                self.aggregates.add(toks[i + 1][1])

    def read_defaults(self, toks):
        """Takes in the functions of a file with a parameter that may default
        to an aggregate (second pass, once every class is known)."""
        for i, (kind, word) in enumerate(toks):
            if word == "(" and i and toks[i - 1][0] == "word" and toks[i - 1][1] not in KEYWORDS \
                    and self._defaults_aggregate(toks, i):
                self.risky.add(toks[i - 1][1])

    def finish(self):
        """Adds the macros whose bodies build anything the check refuses
        (or name what does); returns the set of names."""
        changed = True
        while changed:
            changed = False
            for name, body in self.macros.items():
                if name not in self.risky and builds_anything(tokens(body), self):
                    self.risky.add(name)
                    changed = True
        return self

    def flags(self, toks, at):
        """Whether the word at `at` may stand for a refused object: a call,
        or an aggregate in parentheses, when `(` follows it or its template
        arguments; a constructor's class anywhere (`Options options(...)`);
        a macro wherever it is used."""
        word = toks[at][1]
        if word in self.macros or MACRO_STYLE.match(word):
            return word in self.risky or word not in self.macros
        if word in self.risky and word in self.constructed:
            return True
        return (word in self.risky or word in self.aggregates) and _called(toks, at)

    def _defaults_aggregate(self, toks, open_at):
        depth, parameter = 0, []
        for kind, word in toks[open_at + 1:]:
            if word == ";":
                return False
            if word in ("(", "[", "{", "<"):
                depth += 1
            elif word in (")", "]", "}", ">"):
                if depth == 0:
                    return self._defaulted_aggregate(parameter)
                depth -= 1
            if depth == 0 and word == ",":
                if self._defaulted_aggregate(parameter):
                    return True
                parameter = []
            else:
                parameter.append((kind, word))
        return False

    def _defaulted_aggregate(self, parameter):
        """Whether this parameter has a default and a type that may be an
        aggregate: std::array, a type of ours without a constructor, or a
        name this tree doesn't define as a class (an alias, a library's)."""
        depth = 0
        for j, (kind, word) in enumerate(parameter):
            if word in ("[", "{", ".", "->") or kind in ("string", "raw", "char"):
                return False  # an argument, not a parameter
            depth += (word in ("(", "<")) - (word in (")", ">"))
            if word == "=" and depth == 0 and 0 < j < len(parameter) - 1 \
                    and parameter[j - 1][1] not in "=<>!+-*/%&|^" and parameter[j + 1][1] != "=":
                return self._may_be_aggregate(parameter[:j])
        return False

    def _may_be_aggregate(self, declared):
        depth, principal = 0, []
        for kind, word in declared:
            if word == "<":
                depth += 1
            elif word == ">":
                depth -= 1
            elif word == "*" and depth == 0:
                return False
            elif depth == 0 and (kind == "word" or word == "::"):
                principal.append(word)
        words = [w for w in principal if w != "::"][:-1]  # the last word is the parameter's name
        if not words or all(w in KEYWORDS or w in SCALAR_WORDS for w in words):
            return False
        qualified = [w for w in words if w not in KEYWORDS]
        name = qualified[-1]
        if name == "array" or name in self.aggregates:
            return True
        return qualified[0] != "std" and name not in self.constructed

    @staticmethod
    def _declares_constructor(toks, name_at):
        """Whether the class body that follows declares `Name(` at its own level."""
        name, depth = toks[name_at][1], 0
        for i in range(name_at + 1, len(toks)):
            word = toks[i][1]
            if word == "{":
                depth += 1
            elif word == "}":
                depth -= 1
                if depth == 0:
                    return False
            elif word == ";" and depth == 0:
                return True  # a declaration only: nothing to say about it here
            elif depth == 1 and word == name and i + 1 < len(toks) and toks[i + 1][1] == "(" \
                    and toks[i - 1][1] != "~":
                return True
        return True


def _past_attributes(toks, at):
    """The index of the first token at or after `at` that is not part of an
    attribute (`[[nodiscard]]`) or an `alignas(...)`."""
    while at < len(toks) and toks[at][1] in ("[", "alignas"):
        depth = 0
        for at in range(at, len(toks)):
            depth += (toks[at][1] in ("[", "(")) - (toks[at][1] in ("]", ")"))
            if depth == 0 and toks[at][1] in ("]", ")"):
                break
        at += 1
    return at


def _called(toks, at):
    """Whether the name at `at` is followed by `(`, after its template
    arguments if it has any."""
    at += 1
    if at < len(toks) and toks[at][1] == "<":
        depth = 0
        for at in range(at, min(len(toks), at + 200)):
            word = toks[at][1]
            if word in (";", "{", "}"):
                return False
            depth += (word == "<") - (word == ">")
            if depth == 0:
                break
        at += 1
    return at < len(toks) and toks[at][1] == "("


class _Frame:
    def __init__(self, block):
        self.block = block  # a block of statements, else a bracket inside an expression
        self.statements = 0  # statements ended at this level (a braced list has none)
        self.awaits = False  # the statement going on co_awaits (block frames)
        self.risky = False  # the statement going on may build what the check refuses


def _trailing_return(previous):
    """Whether the `>` that ends `previous` closes a trailing return type
    (`-> Task<int> {`), so that the brace opens a body."""
    depth = 0
    for kind, word in reversed(previous):
        if word == ">":
            depth += 1
        elif word == "<":
            depth -= 1
        elif word == "->":
            return depth == 0
        elif depth == 0 and not (kind == "word" or word in ("::", "*", "&")):
            return False
    return False


def _is_lambda(previous):
    """Whether a `[` after `previous` opens a lambda's captures (not a
    subscript, an array's size or a structured binding)."""
    if not previous:
        return True
    kind, word = previous[-1]
    if word in (")", "]") or kind in ("string", "raw") or (kind == "word" and word not in KEYWORDS):
        return False
    if word == "auto" or (word in ("&", "&&") and len(previous) > 1 and previous[-2][1] == "auto"):
        return False
    return word != "operator"


def _scan(toks, names, every_statement_awaits):
    frames = [_Frame(True)]
    previous = []

    def statement():
        return next(f for f in reversed(frames) if f.block)

    def ends(frame):
        found = (frame.awaits or every_statement_awaits) and frame.risky
        frame.awaits = frame.risky = False
        return found

    for at, (kind, word) in enumerate(toks):
        if kind == "directive":
            continue
        if word == "co_await":
            statement().awaits = True
        elif kind == "word" and names is not None and names.flags(toks, at):
            statement().risky = True
        elif word in ("(", "["):
            if word == "[" and _is_lambda(previous):
                statement().risky = True
            frames.append(_Frame(False))
        elif word == "{":
            last = previous[-1][1] if previous else ";"
            block = last in OPENS_BLOCK or (last == ">" and _trailing_return(previous))
            if not block:
                statement().risky = True
            frames.append(_Frame(block))
        elif word in (")", "]", "}") and len(frames) > 1:
            frame = frames.pop()
            if frame.block:
                awaited = frame.awaits
                if ends(frame):
                    return True
                if frame.statements:
                    frames[-1].statements += 1  # a compound statement
                else:
                    # No statement in it: a braced list after all, and what
                    # it awaits is awaited by the statement around it.
                    outer = statement()
                    outer.risky = True
                    outer.awaits = outer.awaits or awaited
        elif word == ";":
            frame = frames[-1]
            frame.statements += 1
            if frame.block and ends(frame):
                return True
        previous.append((kind, word))
        del previous[:-64]
    return any(f.block and ends(f) for f in frames)


def risky_awaits(toks, names=None):
    """Whether a statement of these tokens co_awaits and may build an object
    the check refuses."""
    return _scan(toks, names, every_statement_awaits=False)


def builds_anything(toks, names=None):
    """Whether any statement of these tokens may build such an object."""
    return _scan(toks, names, every_statement_awaits=True)


# The tokens of each file read, by its path, time and size: a process that
# looks at the tree more than once (the checker's tests) reads it once.
_READ = {}


class Tree:
    """The source tree's files, each read and split into tokens once."""

    def __init__(self, source, extra=()):
        self.source = Path(source).resolve()
        self.extra = [Path(f) for f in extra]  # files outside the tree whose names count too
        self._tokens, self._risky, self._names = {}, {}, None

    def tokens_of(self, path):
        path = Path(path)
        if path not in self._tokens:
            try:
                stat = path.stat()
                key = (path, stat.st_mtime_ns, stat.st_size)
                if key not in _READ:
                    _READ[key] = tokens(path.read_text(encoding="utf-8", errors="replace"))
                self._tokens[path] = _READ[key]
            except OSError:
                self._tokens[path] = None
        return self._tokens[path]

    def names(self):
        if self._names is None:
            files = [self.source / path for path in source_files(self.source, (".hpp", ".h", ".cpp"))]
            files += [path for path in self.extra if path not in files]
            self._names = Names.of(self.tokens_of(path) or [] for path in files)
        return self._names

    def needs_parse(self, path):
        """Whether clang-query may find something in this file (a file that
        can't be read is parsed, and fails there if it is missing)."""
        path = Path(path)
        if path not in self._risky:
            toks = self.tokens_of(path)
            self._risky[path] = toks is None or (any(w == "co_await" for _, w in toks)
                                                 and risky_awaits(toks, self.names()))
        return self._risky[path]
