"""What a C++ source puts at namespace scope, read from its text alone (the
tokens of scripts/await_statements.py): the names it may declare there, the
namespace aliases among them, and the names it puts first in a qualified
name. scripts/check_awaits.py parses
several units as one only when none of them declares a name of another. A
clash this misses costs a parse, never a finding: the check parses the units
apart then."""

from dataclasses import dataclass, field
from pathlib import Path

import await_statements

# What may follow a declared name: a function's parameters, an initializer,
# a class body, the end of a declaration or an array's bound.
DECLARES = ("(", "=", "{", ";", "[")


@dataclass
class Scope:
    declared: set = field(default_factory=set)
    qualifying: set = field(default_factory=set)  # `fs` of `fs::remove`, which an alias elsewhere could take over
    aliases: dict = field(default_factory=dict)  # namespace aliases: name -> the namespace it names

    def clashes(self, other):
        return bool(self._takes_from(other) or other._takes_from(self))

    def _takes_from(self, other):
        """Whether a name this declares would clash with the other's: the
        same alias of the same namespace twice is allowed."""
        if self.declared & (other.declared | other.qualifying | set(other.aliases)):
            return True
        return any(other.aliases.get(name, target) != target or (name in other.qualifying and name not in other.aliases)
                   for name, target in self.aliases.items())

    def update(self, other):
        self.declared |= other.declared
        self.qualifying |= other.qualifying
        self.aliases.update(other.aliases)


def read(path):
    """The file's Scope: each name followed by one of DECLARES outside any
    class, function or parentheses, not qualified and not a macro's
    (`TEST(...)`), and each name that starts a qualified one."""
    try:
        toks = await_statements.tokens(Path(path).read_text(encoding="utf-8", errors="replace"))
    except OSError:
        return Scope()
    scope, braces, parens = Scope(), [], 0
    for i, (kind, word) in enumerate(toks):
        before = toks[i - 1][1] if i else ""
        after = toks[i + 1][1] if i + 1 < len(toks) else ""
        if kind == "word" and after == "::" and before != "::":
            scope.qualifying.add(word)
        if word == "{":
            # A namespace's brace, named (`namespace a::b {`) or not, or extern "C"'s.
            at = i - 1
            while at >= 0 and (toks[at][0] == "word" or toks[at][1] == "::") and toks[at][1] != "namespace":
                at -= 1
            braces.append((at >= 0 and toks[at][1] == "namespace") or (at >= 1 and toks[at][0] == "string"
                                                                       and toks[at - 1][1] == "extern"))
        elif word == "}":
            if braces:
                braces.pop()
        elif not all(braces):
            continue
        elif word in ("(", "["):
            parens += 1
        elif word in (")", "]"):
            parens = max(0, parens - 1)
        elif word == "namespace" and after and toks[i + 1][0] == "word" and i + 2 < len(toks) and toks[i + 2][1] == "=":
            end = next((at for at in range(i + 3, len(toks)) if toks[at][1] == ";"), len(toks))
            scope.aliases[after] = "".join(w for _, w in toks[i + 3:end]).lstrip(":")
        elif (kind == "word" and parens == 0 and word not in await_statements.KEYWORDS
              and not await_statements.MACRO_STYLE.match(word) and after in DECLARES
              and before not in ("::", ".", "->", ":", ",") and word not in scope.aliases):
            # Not after `:` or `,`: a constructor's member initializers.
            scope.declared.add(word)
    return scope


def pack(items, scope_of, size):
    """The items in groups of at most size, in their order, each item in the
    first group none of whose items it clashes with."""
    groups = []  # [(items, their Scope)]
    for item in items:
        scope = scope_of(item)
        fits = next((g for g in groups if len(g[0]) < size and not g[1].clashes(scope)), None)
        if fits is None:
            fits = ([], Scope())
            groups.append(fits)
        fits[0].append(item)
        fits[1].update(scope)
    return [items for items, _ in groups]
