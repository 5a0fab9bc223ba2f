#!/usr/bin/env python3
"""Fails on a statement that co_awaits and also builds an aggregate or a
lambda closure that has a destructor: GCC 12 destroys such an object twice
(a double free, or a use after free, when the coroutine resumes).

    scripts/check_awaits.py <build folder> [source folder]
    scripts/check_awaits.py --files <compile_commands.json> <file>...
    ZQV_CHECK_ALL=1 scripts/check_awaits.py ...   # every unit that awaits

What GCC 12 gets wrong, found by running each form under AddressSanitizer:
in a full-expression that contains a co_await, an object initialized member
by member (a braced list of an aggregate such as `TaskLabel{...}` or
`{"[x] ", "name"}` for an aggregate parameter, the same list in parentheses,
an aggregate parameter left to a braced default, a lambda that captures a
string, a pointer or any other value with a destructor) is destroyed twice,
whether it is the awaited call's argument, beside the co_await, or the
variable the statement declares. Objects made by a constructor
(`std::string(...)`, `Probe{"x"}` of a class with constructors), values a call
returns, and objects without a destructor are destroyed once, and pass.
A braced list of std::initializer_list in such a statement doesn't compile
under GCC 12 at all.

The fix is the same everywhere: build the object in a statement of its own,
then move it in: `TaskLabel label{...}; co_await f(std::move(label));`.

The check parses, with clang-query 16, the sources of the build that
co_await (a test batch's sources each with the batch's flags) and, for each
header that awaits, one unit that includes it, two at a time; of those only
the files where a statement that co_awaits could, by its text, build such
an object (scripts/await_statements.py). Units compiled with the same flags
are parsed together, several in one file that includes them, since most of
a unit's parse is the headers they share; units whose own files declare a
name alike at namespace scope go to different groups. A group that still
doesn't parse as one loses the unit its first error is in (or is split in
two), down to the single unit, whose errors are the check's own.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import await_statements
import file_scope
from source_files import source_files

CLANG_QUERY = os.environ.get("ZQV_CLANG_QUERY", "clang-query-16")

MATCHERS = r"""
set output diag
set bind-root false
# The object's type has a destructor that does something: one the user wrote,
# or an implicit one the compiler had to define. A trivial destructor is never
# defined, so an aggregate of ints or a lambda capturing by reference passes.
let destroyed hasType(hasUnqualifiedDesugaredType(recordType(hasDeclaration(cxxRecordDecl(
  has(cxxDestructorDecl(anyOf(isUserProvided(), hasBody(stmt())))))))))
# An aggregate declares no constructor of its own.
let aggregate hasType(hasUnqualifiedDesugaredType(recordType(hasDeclaration(cxxRecordDecl(
  unless(has(cxxConstructorDecl(unless(isImplicit())))))))))
# The objects built member by member.
let built anyOf(
  initListExpr(destroyed).bind("braced"),
  lambdaExpr(destroyed).bind("lambda"),
  cxxFunctionalCastExpr(destroyed, aggregate, has(cxxBindTemporaryExpr(unless(has(anyOf(
    callExpr(), cxxConstructExpr(), coawaitExpr(), conditionalOperator(), initListExpr(),
    lambdaExpr())))))).bind("parenthesized"),
  callExpr(hasAnyArgument(cxxDefaultArgExpr(destroyed, aggregate))).bind("defaulted"),
  cxxConstructExpr(hasAnyArgument(cxxDefaultArgExpr(destroyed, aggregate))).bind("defaulted"))
# The full-expression around it awaits, in the same function (a lambda's
# body is a function of its own).
let awaiting hasAncestor(exprWithCleanups(
  forCallable(equalsBoundNode("function")),
  hasDescendant(coawaitExpr(forCallable(equalsBoundNode("function"))))))
match expr(
  unless(isExpansionInSystemHeader()),
  built,
  # A default argument is reported where it is left out, not where it is written.
  unless(hasAncestor(cxxDefaultArgExpr())),
  forCallable(decl().bind("function")),
  awaiting)
"""

WHAT = {
    "braced": "a braced aggregate with a destructor",
    "lambda": "a lambda whose captures have destructors",
    "parenthesized": "an aggregate with a destructor initialized in parentheses",
    "defaulted": "an aggregate argument left to its default",
}
FIX = ("GCC 12 destroys it twice. Build it in a statement of its own and move it in: "
       "`TaskLabel label{...}; co_await f(std::move(label));`")

BINDING = re.compile(r'^(?P<file>/[^:]+):(?P<line>\d+):(?P<column>\d+): note: "(?P<kind>\w+)" binds here')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def awaits(path):
    try:
        return "co_await" in Path(path).read_text(encoding="utf-8", errors="replace")
    except OSError:
        return False


def included(path):
    try:
        return INCLUDE.findall(Path(path).read_text(encoding="utf-8", errors="replace"))
    except OSError:
        return []


def own_files(entry, source):
    """A unit's file and the files of ours it includes directly (and those
    its included sources include)."""
    files = [Path(entry["file"])]
    for _ in range(2):
        for file in list(files):
            if file.suffix == ".cpp" or file == files[0]:
                files += [source / n for n in included(file) if (source / n).is_file() and source / n not in files]
    return files


def with_file(entry, file):
    """The entry compiling `file` in place of its own file, with the same flags."""
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    return {"directory": entry["directory"], "file": str(file),
            "arguments": [str(file) if word == entry["file"] else word for word in arguments]}


def parts(entry, source):
    """A batch (a unit that includes sources) as one entry per source, each
    with the batch's flags; any other unit as itself."""
    sources = [source / n for n in included(entry["file"]) if n.endswith(".cpp") and (source / n).is_file()]
    return [with_file(entry, file) for file in sources] or [entry]


def units_to_parse(entries, source, tree=None):
    """The compile-database entries worth parsing: each source that awaits,
    a batch's sources each on its own; then, for each header of ours that
    awaits and none of those includes, one unit that does. Given the source
    tree's text (await_statements.Tree), a file is left out when it has no
    statement that co_awaits and could build what the matchers find: a
    source, or a header, is parsed only for its own statements."""
    source = Path(source).resolve()
    may_find = tree.needs_parse if tree else (lambda file: True)
    chosen, reached, includers, seen = [], set(), {}, set()
    for entry in (part for entry in entries for part in parts(entry, source)):
        # A batched source has an entry of its own beside its batch's, with
        # the same flags: it is parsed once.
        if entry["file"] in seen:
            continue
        seen.add(entry["file"])
        files = own_files(entry, source)
        for file in files[1:]:
            includers.setdefault(file, entry)
        if awaits(files[0]) and may_find(files[0]):
            chosen.append(entry)
            reached.update(files)
    for header in (source / path for path in source_files(source, (".hpp",))):
        entry = includers.get(header)
        if header not in reached and entry is not None and awaits(header) and may_find(header):
            chosen.append(entry)
            reached.update(own_files(entry, source))
    return chosen


def parse_flags(entry):
    """The compile command's flags for a parse: without the compiler, the
    output and the source; the header CMake precompiled is returned apart."""
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    flags, header = [], None
    words = iter(arguments[1:])
    for word in words:
        if word == "-o":
            next(words, None)
        elif word == "-include":
            named = next(words, "")
            if named.endswith("cmake_pch.hxx"):
                header = named
            else:
                flags += [word, named]
        elif word not in ("-c", entry["file"]):
            flags.append(word)
    return flags, header


def precompile(parsed_groups, folder, pool):
    """What each parse includes in place of the header CMake precompiles for
    its units (the record codec, Asio, GoogleTest): {header: ("pch", the
    header precompiled by clang) or ("text", a copy of it)}. A header that
    more than one group uses is precompiled, so that each parse skips it;
    built with the flags of the first unit that uses it, hence no validation
    when another unit loads it. One that only one group uses, or that clang
    can't build, is parsed there as text, from a copy: clang would take
    GCC's precompiled header beside the original for its own, and refuse it."""
    first, users = {}, {}
    for group in parsed_groups:
        flags, header = parse_flags(group[0])
        if header:
            first.setdefault(header, (group[0], flags))
            users[header] = users.get(header, 0) + 1
    compiler = os.environ.get("ZQV_CHECK_CLANG", "clang++-16")

    def build(number, header):
        entry, flags = first[header]
        if users[header] > 1:
            output = Path(folder) / f"precompiled.{number}.pch"
            made = subprocess.run([compiler, *flags, "-Wno-everything", "-x", "c++-header", header, "-o", str(output)],
                                  cwd=entry["directory"], capture_output=True, text=True)
            if made.returncode == 0:
                return ("pch", output)
        text = Path(folder) / f"included.{number}.hxx"
        shutil.copyfile(header, text)
        return ("text", text)

    return dict(zip(first, pool.map(build, range(len(first)), first)))


def query(entry, matchers_file, precompiled, source=None):
    """Parses one unit, or, given a source that includes several units of
    the same flags, all of them as the entry's; that parse stops at its
    first error, since it is split and parsed again anyway."""
    flags, header = parse_flags(entry)
    if source:
        flags.append("-ferror-limit=1")
    kind, included_as = precompiled.get(header, (None, header))
    if kind == "pch":
        flags += ["-Xclang", "-fno-validate-pch", "-include-pch", str(included_as)]
    elif header:
        flags += ["-include", str(included_as)]
    command = [CLANG_QUERY, "-f", matchers_file, source or entry["file"], "--", *flags, "-Wno-everything"]
    done = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    found = []
    for line in done.stdout.splitlines():
        m = BINDING.match(line)
        if m and m["kind"] in WHAT:
            found.append((m["file"], int(m["line"]), m["kind"]))
    # A unit that doesn't parse, or a matcher clang-query refused, would
    # pass unseen.
    errors = [l for l in (done.stdout + done.stderr).splitlines() if " error: " in l or l.startswith("Error ")
              or re.match(r"^\d+:\d+: ", l)]
    return found, errors[:3]


# Units parsed in one file: enough that the headers they share are parsed
# once for several, few enough that two such parses at once (about 1.5 GB
# each for this tree's largest) fit a small machine's memory.
GROUP_SIZE = 10


def groups(entries, size=GROUP_SIZE):
    """The entries in groups of at most size, each of units whose parse
    flags (and so the header precompiled for them) are the same, and where
    no unit's own file declares a name another one's declares or qualifies
    with (scripts/file_scope.py). The largest groups come first, so that no
    long parse starts last."""
    alike = {}
    for entry in entries:
        flags, header = parse_flags(entry)
        alike.setdefault((entry["directory"], tuple(flags), header), []).append(entry)
    made = [group for same in alike.values()
            for group in file_scope.pack(same, lambda entry: file_scope.read(entry["file"]), size)]
    return sorted(made, key=len, reverse=True)


ERROR_AT = re.compile(r"^(?P<file>/[^:]+):\d+:\d+: (?:fatal )?error: ")


def failed_unit(group, errors):
    """The index of the group's unit whose own file holds the parse's first
    error, or None when it is elsewhere (in a header)."""
    m = ERROR_AT.match(errors[0]) if errors else None
    if not m:
        return None
    files = [os.path.normpath(Path(e["directory"]) / e["file"]) for e in group]
    failed = os.path.normpath(m["file"])
    return files.index(failed) if failed in files else None


def query_group(group, matchers_file, precompiled, folder):
    """Parses a group of units in one file that includes each. One that
    doesn't parse that way, because a unit's file-local names clash with
    those of a unit before it, is parsed again without that unit, which is
    parsed on its own; an error elsewhere splits the group in two. Down to
    the single unit, whose errors are the check's own. Returns [(entries,
    findings, errors)], one for each part that was parsed on its own."""
    if len(group) == 1:
        found, errors = query(group[0], matchers_file, precompiled)
        return [(group, found, errors)]
    names = [str(Path(e["directory"]) / e["file"]) for e in group]
    together = Path(folder) / f"group.{hashlib.sha256(chr(0).join(names).encode()).hexdigest()[:16]}.cpp"
    together.write_text("".join(f'#include "{name}"\n' for name in names))
    found, errors = query(group[0], matchers_file, precompiled, str(together))
    if not errors:
        return [(group, found, errors)]
    at = failed_unit(group, errors)
    if at:
        rest, apart = group[:at] + group[at + 1:], [group[at]]
    else:
        half = len(group) // 2
        rest, apart = group[:half], group[half:]
    return query_group(rest, matchers_file, precompiled, folder) + \
        query_group(apart, matchers_file, precompiled, folder)


def object_of(entry):
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    return arguments[arguments.index("-o") + 1] if "-o" in arguments else None


def dependencies(entries):
    """Each unit's files, as the build last saw them (ninja's record of the
    compiler's dependency output); none for a unit not built yet. A batch's
    sources are each given all the batch's files."""
    objects = {}
    for entry in entries:
        if object_of(entry):
            objects.setdefault(object_of(entry), []).append(entry["file"])
    if not entries or not objects or not shutil.which("ninja"):
        return {}
    listed = subprocess.run(["ninja", "-C", entries[0]["directory"], "-t", "deps", *objects],
                            capture_output=True, text=True)
    found, current = {}, []
    for line in listed.stdout.splitlines():
        if not line.startswith(" "):
            name = line.split(":", 1)[0]
            current = objects.get(name, []) if "(VALID)" in line else []
            for file in current:
                found[file] = []
        elif line.strip():
            for file in current:
                found[file].append(os.path.normpath(os.path.join(entries[0]["directory"], line.strip())))
    return found


class Cache:
    """A unit's result, kept under a key of everything it was read from: the
    matchers, clang-query, the flags and the contents of every file the unit
    includes. A unit none of that changed for is not parsed again."""

    def __init__(self, folder):
        self.folder = Path(folder) if folder else None
        self.digests = {}

    def digest(self, path):
        if path not in self.digests:
            try:
                self.digests[path] = hashlib.sha256(Path(path).read_bytes()).hexdigest()
            except OSError:
                self.digests[path] = "missing"
        return self.digests[path]

    def key(self, entry, files):
        if self.folder is None or not files:
            return None
        h = hashlib.sha256(MATCHERS.encode())
        h.update(str(shutil.which(CLANG_QUERY)).encode())
        h.update("\0".join(parse_flags(entry)[0]).encode())
        for path in sorted(set(files)):
            h.update(f"\0{path}\0{self.digest(path)}".encode())
        return h.hexdigest()

    def get(self, key):
        if key is None:
            return None
        try:
            return [tuple(f) for f in json.loads((self.folder / key).read_text())]
        except (OSError, ValueError):
            return None

    def put(self, key, found):
        if key is None:
            return
        try:
            self.folder.mkdir(parents=True, exist_ok=True)
            part = self.folder / f"{key}.{os.getpid()}.part"
            part.write_text(json.dumps(found))
            part.replace(self.folder / key)
        except OSError:
            pass


def default_cache_folder():
    if "ZQV_CHECK_CACHE" in os.environ:
        return os.environ["ZQV_CHECK_CACHE"] or None
    home = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(home, "quorlin", "check_awaits")


def check(entries, jobs=None, cache_folder=None):
    """Returns (findings, problems, units parsed); a finding is (path, line,
    kind)."""
    # Two parses at once, as CTest is told (each holds a whole unit in memory).
    jobs = jobs or int(os.environ.get("ZQV_CHECK_JOBS", 0)) or min(2, os.cpu_count() or 1)
    cache = Cache(cache_folder)
    files = dependencies(entries) if cache_folder else {}
    keys = {e["file"]: cache.key(e, files.get(e["file"])) for e in entries}
    findings, problems = set(), []
    unread = []
    for entry in entries:
        kept = cache.get(keys[entry["file"]])
        if kept is None:
            unread.append(entry)
        else:
            findings.update(kept)
    if unread:
        with tempfile.TemporaryDirectory(prefix="check_awaits.") as folder:
            matchers = Path(folder) / "matchers.query"
            matchers.write_text(MATCHERS)
            with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
                parsed_groups = groups(unread)
                precompiled = precompile(parsed_groups, folder, pool)
                results = pool.map(lambda g: query_group(g, str(matchers), precompiled, folder), parsed_groups)
                for parts in results:
                    for group, found, errors in parts:
                        findings.update(found)
                        problems += [f"{group[0]['file']}: {e}" for e in errors]
                        if not errors:
                            for entry in group:
                                cache.put(keys[entry["file"]], own_findings(entry, group, found, files))
    return sorted(findings), problems, len(unread)


def own_findings(entry, group, found, files):
    """What of a group's findings is kept under one of its units: those in
    the files it was built from. A finding no unit's files name is kept
    under each, so that it shows until all of them are read again."""
    def reads(unit, path):
        path = os.path.normpath(path)
        return path == os.path.normpath(unit["file"]) or path in files.get(unit["file"], ())
    return [f for f in found if reads(entry, f[0]) or not any(reads(unit, f[0]) for unit in group)]


def report(findings, source):
    source = Path(source).resolve()
    lines = []
    for path, line, kind in findings:
        try:
            shown = Path(path).resolve().relative_to(source).as_posix()
        except ValueError:
            shown = path
        if shown.startswith("build"):
            continue
        lines.append(f"{shown}:{line}: {WHAT[kind]} in a statement that co_awaits: {FIX}")
    return lines


def main(argv):
    if not shutil.which(CLANG_QUERY):
        print(f"check_awaits: {CLANG_QUERY} is missing (scripts/setup installs clang-tools-16)", file=sys.stderr)
        return 2
    # ZQV_CHECK_ALL=1 parses every unit that awaits, the text filter left
    # out: a check of the filter itself.
    filtered = os.environ.get("ZQV_CHECK_ALL") != "1"
    if len(argv) >= 3 and argv[0] == "--files":
        database, files = argv[1], [Path(f).resolve() for f in argv[2:]]
        source = Path(__file__).resolve().parent.parent
        tree = await_statements.Tree(source, files) if filtered else None
        # A batched source as a part of its batch's entry, whose object the
        # build knows the files of (its own entry compiles to an object of its own).
        by_file = {}
        for entry in (part for entry in json.loads(Path(database).read_text()) for part in parts(entry, source)):
            by_file.setdefault(Path(entry["file"]).resolve(), entry)
        entries = [e for file, e in by_file.items() if file in files and (tree is None or tree.needs_parse(file))]
    elif 1 <= len(argv) <= 2:
        build = Path(argv[0])
        source = Path(argv[1]) if len(argv) == 2 else Path(__file__).resolve().parent.parent
        tree = await_statements.Tree(source) if filtered else None
        entries = units_to_parse(json.loads((build / "compile_commands.json").read_text()), source, tree)
    else:
        usage = [line.strip() for line in __doc__.splitlines() if line.startswith("    scripts/")]
        print("usage: " + "\n       ".join(usage), file=sys.stderr)
        return 2
    findings, problems, parsed = check(entries, cache_folder=default_cache_folder())
    for problem in problems:
        print(f"check_awaits: {problem}", file=sys.stderr)
    lines = report(findings, source)
    for line in lines:
        print(line)
    if lines or problems:
        return 1
    print(f"check_awaits: no statement that co_awaits builds an object GCC 12 destroys twice "
          f"({len(entries)} translation units, {parsed} parsed, the others unchanged since they passed)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
