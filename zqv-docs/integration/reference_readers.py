#!/usr/bin/python3
"""The documents role against reference readers on the committed fixtures of
zqv-docs/tests/files (scripts/fixtures/make-documents): read to the end by
cursors, each document's words must be the reference reader's words, in
order. pdftotext and pdfinfo are asked live; the other readers' output
(antiword, unrtf, pandoc, LibreOffice for .ppt, the written words for HWP)
was stored when the fixtures were made. Then the PDF description against
pdfinfo, qpdf's outline and pdftotext's empty pages, and the refusal of a
password-protected PDF. A table PDF written here, each cell its own text
object as office programs draw them, is read against pdftotext too: its
figures must come out as words of their own, not run together.

Usage: reference_readers.py ROLE_BINARY
"""
import difflib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = os.path.join(HERE, "..", "tests", "files")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from oracles import Role  # noqa: E402
from pdf_fixture import table_pdf  # noqa: E402

# Fixtures written at test time, by name.
WRITTEN = {}

MORE = re.compile(r'^\[More: call read_document with cursor "([^"]+)"', re.M)


def fixture(name):
    return WRITTEN.get(name) or os.path.abspath(os.path.join(FILES, name))


def write_table(folder):
    rows = [["Item", "2023", "2024", "2025"], ["Costs", "1200", "800", "1350"], ["Income", "1500", "990", "1720"],
            ["Staff", "12", "14", "15"]]
    path = os.path.join(folder, "table.pdf")
    with open(path, "wb") as f:
        f.write(table_pdf(rows, [72, 130, 180, 230]))
    WRITTEN["table.pdf"] = path


def stored(reader):
    def read(name):
        with open(os.path.join(FILES, "oracle", "%s.%s.txt" % (name, reader)), encoding="utf-8") as f:
            return f.read()
    return read


def pdftotext(name, page=None):
    pages = ["-f", str(page), "-l", str(page)] if page else []
    return subprocess.run(["pdftotext", "-enc", "UTF-8", *pages, fixture(name), "-"], capture_output=True,
                          text=True, check=True).stdout


def unrtf_body(name):
    """unrtf's text after its header of comments and document properties."""
    return stored("unrtf")(name).split("-----------------\n", 1)[1]


def words(text):
    """The words of a text, whatever Markdown marks, table rules, line
    breaks, apostrophes or hyphens surround them (a reader may drop an
    apostrophe it can't write, or join a word hyphenated at a line end)."""
    return re.findall(r"\w+", re.sub(r"['\u2019\u00ad-]", "", re.sub(r"-\n", "", text)))


# What the role writes around the document's own text: the range line, the
# unit separators ("--- page 2 of 5 ---", "--- section 3 of 4: Method ---")
# and the note on a page without text.
FRAMING = re.compile(r"^(\w+ \d+(\u2013\d+)? of \d+:|--- .* ---|\(This page has little or no text: .*\))$", re.M)


def read_to_end(role, name):
    """The document's text as read_document gives it, page by page through
    its cursors, without the role's framing."""
    pages, cursor = [], None
    while True:
        text, error = role.call("read_document", path=fixture(name), **({"cursor": cursor} if cursor else {}))
        assert not error, (name, text)
        body = text.split("\n", 1)[1]  # past the file's description
        found = MORE.search(body)
        pages.append(body[:found.start()] if found else body.rsplit("\n[End of", 1)[0])
        if not found:
            return FRAMING.sub("", "\n".join(pages))
        cursor = found.group(1)


# fixture, the reference reader's text, and the differences that are the
# reference's way and not a fault: (its words, ours) for each.
CASES = [
    ("report.pdf", pdftotext, []),
    ("outline.pdf", pdftotext, []),
    ("table.pdf", pdftotext, []),
    # antiword numbers the second-level headings.
    ("report.doc", stored("antiword"), [("1", ""), ("2", "")]),
    ("report.rtf", unrtf_body, []),
    ("notes.rtf", unrtf_body, []),
    # The reference is the slides drawn to PDF, without speaker notes.
    ("slides.ppt", stored("soffice"), [("", "Speaker notes: Mention the Lisbon contract before the numbers.")]),
    ("book-epub2.epub", stored("pandoc"), []),
    # pandoc passes over an EPUB 3 title page; the role reads it as chapter 1.
    ("book-epub3.epub", stored("pandoc"), [("", "The Lighthouse Keeper Mara Lindqvist")]),
    ("hangul.hwp", stored("source"), []),
    ("hangul-mini.hwp", stored("source"), []),
]


def check_words(role):
    failures = []
    for name, reference, expected in CASES:
        theirs, ours = words(reference(name)), words(read_to_end(role, name))
        differences = [(theirs[i1:i2], ours[j1:j2]) for tag, i1, i2, j1, j2 in
                       difflib.SequenceMatcher(None, theirs, ours, autojunk=False).get_opcodes() if tag != "equal"]
        if differences != [(words(t), words(o)) for t, o in expected]:
            failures.append("%s: %s" % (name, differences))
    assert not failures, "\n".join(failures)


def info(role, name):
    text, error = role.call("document_info", path=fixture(name))
    assert not error, (name, text)
    return text


def pdfinfo(name):
    out = subprocess.run(["pdfinfo", fixture(name)], capture_output=True, text=True, check=True).stdout
    return dict(line.split(":", 1) for line in out.splitlines() if ":" in line)


def check_pdf_description(role):
    for name in ("report.pdf", "outline.pdf"):
        ours = info(role, name)
        theirs = {k: v.strip() for k, v in pdfinfo(name).items()}
        pages = int(theirs["Pages"])
        assert "\n%d page%s.\n" % (pages, "" if pages == 1 else "s") in ours, (name, ours)
        for key in ("Title", "Author"):
            assert "\n%s: %s\n" % (key, theirs[key]) in ours, (name, key, ours)
        named = re.search(r"\((\w+)\)", theirs["Page size"]).group(1)  # "(A4)", "(letter)"
        assert "\npage size: %s.\n" % named.lower() in ours.lower(), (name, theirs["Page size"], ours)

    # Bookmarks as qpdf reads them (depth, title, page), depth-first, not indented.
    ours = info(role, "outline.pdf")
    contents = ours.split("Contents, from the file's bookmarks:\n", 1)[1].split("\nAbout ", 1)[0].split("\n")
    expected = ["- %s (p. %s)" % tuple(line.split("\t")[1:]) for line in
                stored("outline")("outline.pdf").strip().split("\n")]
    assert contents == expected, (contents, expected)

    # Pages with little or no text: the ones where pdftotext finds under 16 visible characters.
    count = int(pdfinfo("outline.pdf")["Pages"])
    empty = [p for p in range(1, count + 1) if len(re.sub(r"\s", "", pdftotext("outline.pdf", p))) < 16]
    assert empty, "the fixture should have pages without text"
    runs = []
    for page in empty:
        if runs and runs[-1][-1] == page - 1:
            runs[-1].append(page)
        else:
            runs.append([page])
    listed = ", ".join("%d\u2013%d" % (r[0], r[-1]) if len(r) > 1 else str(r[0]) for r in runs)
    assert "\nPages with little or no text: %s." % listed in ours, (empty, ours)


def check_encrypted(role):
    denied = subprocess.run(["pdfinfo", fixture("encrypted.pdf")], capture_output=True, text=True)
    assert denied.returncode != 0 and "password" in denied.stderr.lower(), denied.stderr
    assert subprocess.run(["pdfinfo", "-upw", "harbour", fixture("encrypted.pdf")], capture_output=True).returncode == 0
    for tool in ("document_info", "read_document"):
        text, error = role.call(tool, path=fixture("encrypted.pdf"))
        assert error and text == "This PDF is password-protected, so it can't be read. Ask for an unprotected copy.", text


def main():
    folder = tempfile.mkdtemp(prefix="reference-readers-")
    write_table(folder)
    role = Role(sys.argv[1])
    try:
        check_words(role)
        check_pdf_description(role)
        check_encrypted(role)
    finally:
        role.close()
        os.remove(WRITTEN["table.pdf"])
        os.rmdir(folder)
    print("the documents role reads the fixtures with the reference readers' words")


if __name__ == "__main__":
    main()
