#!/usr/bin/python3
"""The documents role reads a document to its end, one read_document call
after another with the cursor each answer gives, timed against a reference
reader on the same file: a PDF against pdftotext, a Word file made by pandoc
against `pandoc -t plain`, an EPUB made by pandoc against `pandoc -t plain`,
a workbook of 200,000 cells against xlsx2csv.
Prints the time, the peak resident memory of the role's processes and the
ratio. The role's read and the reference take turns, each on the file as
it is right after it was written, as a document the person has just saved.

    bench_docs.py <path/to/quorlin> [runs]
"""

import importlib.util
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from pdf_fixture import pdf_from_pages  # noqa: E402

WORDS = ("the quarterly report shows steady growth in every region while costs stayed flat and the team "
         "shipped the new reader on time").split()


def pdf_of_pages(pages, lines_per_page=45):
    """A text PDF of `pages` pages of prose."""
    return pdf_from_pages([[" ".join(WORDS[(p + i + k) % len(WORDS)] for k in range(14)) for i in range(lines_per_page)]
                           for p in range(pages)], font_size=10, leading=12)


def markdown_of_pages(pages):
    """Prose with a heading every few pages, about `pages` pages as a Word file."""
    out = []
    for p in range(pages):
        if p % 5 == 0:
            out.append(f"# Part {p // 5 + 1}\n")
        for i in range(6):
            out.append(" ".join(WORDS[(p + i + k) % len(WORDS)] for k in range(80)) + "\n")
    return "\n".join(out)


def workbook_of_cells(path, sheets=4, rows=2500, columns=20):
    """An xlsx of sheets × rows × columns cells, numbers and strings, written by openpyxl."""
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    for i in range(sheets):
        sheet = wb.create_sheet(f"S{i + 1}")
        for r in range(rows):
            sheet.append([WORDS[(r + c) % len(WORDS)] if c % 2 else r * 7 + c + 0.5 for c in range(columns)])
    wb.save(path)


def read_whole(quorlin, path):
    """Seconds for the role to read `path` to its end; the number of calls."""
    role = subprocess.Popen([quorlin, "--documents"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    # The agent starts the role once per conversation: its start-up isn't part of a read.
    role.stdin.write(json.dumps({"jsonrpc": "2.0", "id": 0, "method": "ping"}) + "\n")
    role.stdin.flush()
    role.stdout.readline()
    start = time.perf_counter()
    cursor, calls = None, 0
    while True:
        arguments = {"path": path}
        if cursor:
            arguments["cursor"] = cursor
        calls += 1
        role.stdin.write(json.dumps({"jsonrpc": "2.0", "id": calls, "method": "tools/call",
                                     "params": {"name": "read_document", "arguments": arguments}}) + "\n")
        role.stdin.flush()
        reply = json.loads(role.stdout.readline())
        text = reply["result"]["content"][0]["text"]
        more = re.search(r'cursor "([^"]+)"', text.rsplit("\n", 1)[-1])
        if not more:
            break
        cursor = more.group(1)
    elapsed = time.perf_counter() - start
    role.stdin.close()
    # The role's own peak, its forked readers included (they are its children).
    _, _, usage = os.wait4(role.pid, 0)
    role.returncode = 0
    return elapsed, calls, usage.ru_maxrss / 1024


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def compare(name, quorlin, path, reference, goal, runs):
    """The role and the reference take turns, so that a change in the
    machine's load falls on both alike; the first turn of each warms the
    programs up and is not counted. Before each turn the file is written
    anew, so that every read is of a document saved a moment ago. The ratio
    is the median of the turns' ratios, with their range."""
    with open(path, "rb") as f:
        content = f.read()
    ours, theirs, calls, peak = [], [], 0, 0
    for turn in range(runs + 1):
        with open(path, "wb") as f:
            f.write(content)
        seconds, calls, rss = read_whole(quorlin, path)
        reference_seconds = timed(reference)
        if turn == 0:
            continue
        ours.append(seconds)
        theirs.append(reference_seconds)
        peak = max(peak, rss)
    ratios = [a / b for a, b in zip(ours, theirs)]
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"{name}: role {a * 1000:.0f} ms in {calls} calls, {os.path.basename(reference[0])} {b * 1000:.0f} ms, "
          f"ratio {statistics.median(ratios):.2f} ({min(ratios):.2f} to {max(ratios):.2f}; goal {goal}), "
          f"role peak RSS {peak:.0f} MiB")


def main():
    quorlin = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    folder = tempfile.mkdtemp(prefix="bench-docs-")
    try:
        pdf = os.path.join(folder, "report.pdf")
        with open(pdf, "wb") as f:
            f.write(pdf_of_pages(200))
        if shutil.which("pdftotext"):
            compare("PDF, 200 pages", quorlin, pdf, ["pdftotext", pdf, "-"], "1.2 or less", runs)
        else:
            print("PDF: pdftotext isn't installed (scripts/setup installs poppler-utils)")
        if shutil.which("pandoc"):
            docx = os.path.join(folder, "report.docx")
            subprocess.run(["pandoc", "-f", "markdown", "-o", docx], input=markdown_of_pages(300), text=True, check=True)
            compare("DOCX, about 300 pages by pandoc", quorlin, docx, ["pandoc", "-t", "plain", docx],
                    "0.33 or less: 3x faster", runs)
        else:
            print("DOCX: pandoc isn't installed (scripts/setup installs it)")
        if shutil.which("xlsx2csv") and importlib.util.find_spec("openpyxl"):
            xlsx = os.path.join(folder, "cells.xlsx")
            workbook_of_cells(xlsx)
            compare("XLSX, 200,000 cells", quorlin, xlsx, ["xlsx2csv", "--all", xlsx],
                    "0.33 or less: 3x faster", runs)
        else:
            print("XLSX: xlsx2csv or python3-openpyxl isn't installed (scripts/setup installs them)")
        if shutil.which("pandoc"):
            epub = os.path.join(folder, "book.epub")
            subprocess.run(["pandoc", "-f", "markdown", "-o", epub, "--metadata", "title=Report"],
                           input=markdown_of_pages(200), text=True, check=True)
            compare("EPUB, about 200 pages by pandoc", quorlin, epub, ["pandoc", "-t", "plain", epub],
                    "0.33 or less: 3x faster", runs)
        for kind, tool in (("Word 97-2003", "antiword"),):
            print(f"{kind}: no {tool} comparison here: this machine has no writer for a 200-page file of that kind")
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        print(f"peak resident memory of the largest process run (role or reference): {peak:.0f} MiB")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
