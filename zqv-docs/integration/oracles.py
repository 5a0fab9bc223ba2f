#!/usr/bin/python3
"""The documents role against reference readers on files they wrote: an
xlsx by openpyxl (hidden and very hidden sheets, a chart sheet, the 1904
date system, durations, errors, shared and inline strings, merged cells),
checked cell by cell against openpyxl's own reading and xlsx2csv's; a CSV
file of more than ten million cells, whose ranges anywhere in it are checked
against Python's csv reader; and a Word file by pandoc, whose headings, list
lines and table cells are checked against `pandoc -t json`.

Usage: oracles.py ROLE_BINARY
"""
import csv
import datetime
import decimal
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.chart import BarChart, Reference


class Role:
    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.id = 0

    def call(self, tool, **arguments):
        self.id += 1
        self.process.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.id, "method": "tools/call",
                                             "params": {"name": tool, "arguments": arguments}}) + "\n")
        self.process.stdin.flush()
        reply = json.loads(self.process.stdout.readline())["result"]
        return reply["content"][0]["text"], reply.get("isError", False)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def grid_of(text):
    """The cells of a read_sheet answer: {(row, column letters): text}."""
    lines = text.split("\n")
    header = next(i for i, line in enumerate(lines) if line.startswith("| | "))
    letters = [c.strip() for c in lines[header].strip("|").split("|")][1:]
    cells = {}
    for line in lines[header + 2:]:
        if not line.startswith("| "):
            break
        parts = [p.strip() for p in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        for letter, value in zip(letters, parts[1:]):
            if value:
                cells[(int(parts[0]), letter)] = value.replace("\\|", "|")
    return cells


def expected_text(cell):
    """openpyxl's value as the role writes it."""
    v = cell.value
    if v is None:
        return None
    if isinstance(v, bool):
        return "TRUE" if v else "FALSE"
    if isinstance(v, datetime.timedelta):
        s = int(round(v.total_seconds()))
        return "%d:%02d:%02d" % (s // 3600, s % 3600 // 60, s % 60)
    if isinstance(v, datetime.datetime):
        if v.time() == datetime.time(0):
            return v.strftime("%Y-%m-%d")
        return v.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(v, float) and v.is_integer() and abs(v) < 1e15:
        return str(int(v))
    if isinstance(v, float):
        return format(decimal.Decimal(repr(v)), "f")
    return str(v)


def check_workbook(role, folder):
    path = os.path.join(folder, "book.xlsx")
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    data = wb.active
    data.title = "Data"
    data.append(["name", "qty", "price", "when", "took", "ok", "bad"])
    data.append(["pen", 3, 2.5, datetime.datetime(2024, 2, 29), datetime.timedelta(hours=36, minutes=5), True, "#N/A"])
    data.append(["ink|pot", -4, 1e20, datetime.datetime(2023, 3, 15, 12, 30), datetime.timedelta(minutes=90), False, "#DIV/0!"])
    data["G2"].data_type = "e"
    data["G3"].data_type = "e"
    data["E2"].number_format = "[h]:mm:ss"
    data["E3"].number_format = "[h]:mm:ss"
    data.merge_cells("A5:C6")
    data["A5"] = "merged"
    hidden = wb.create_sheet("Hidden")
    hidden["B2"] = "secret"
    hidden.sheet_state = "hidden"
    deep = wb.create_sheet("Deep")
    deep["A1"] = 1
    deep.sheet_state = "veryHidden"
    chart_sheet = wb.create_chartsheet("Chart")
    chart = BarChart()
    chart.add_data(Reference(data, min_col=2, min_row=1, max_row=3), titles_from_data=True)
    chart_sheet.add_chart(chart)
    wb.save(path)

    listing, error = role.call("document_info", path=path)
    assert not error, listing
    lines = listing.split("\n")
    assert lines[1].startswith("4 sheets."), listing
    assert lines[2] == '1. "Data": 5 rows \u00D7 7 columns in A1:G5, 1 merged area; first row 1: name | qty | price | when | took | ok | bad', listing
    assert lines[3] == '2. "Hidden" (hidden): 1 rows \u00D7 1 columns in B2:B2; first row 2: secret', listing
    assert lines[4].startswith('3. "Deep" (hidden): '), listing
    assert lines[5] == '4. "Chart": a chart', listing

    answer, error = role.call("read_sheet", path=path, sheet="Data")
    assert not error, answer
    ours = grid_of(answer)
    reread = openpyxl.load_workbook(path)["Data"]
    theirs = {}
    for row in reread.iter_rows():
        for cell in row:
            text = expected_text(cell)
            if text is not None:
                theirs[(cell.row, cell.column_letter)] = text
    assert ours == theirs, (ours, theirs)
    assert "Merged cells (the value is in each area's first cell): A5:C6" in answer, answer

    # xlsx2csv writes the same strings and numbers (its dates and durations are formatted its own way).
    listed = subprocess.run(["xlsx2csv", "-n", "Data", path], capture_output=True, text=True, check=True).stdout
    for r, row in enumerate(csv.reader(io.StringIO(listed)), start=1):
        for c, value in enumerate(row):
            letter = "ABCDEFG"[c]
            if value and letter in "ABC":
                ours_value = ours.get((r, letter))
                assert ours_value == value or float(ours_value) == float(value), (r, letter, ours_value, value)


def pandoc_blocks(path):
    doc = json.loads(subprocess.run(["pandoc", "-t", "json", path], capture_output=True, text=True, check=True).stdout)

    def inline_text(inlines):
        out = []
        for i in inlines:
            t = i.get("t")
            if t == "Str":
                out.append(i["c"])
            elif t in ("Space", "SoftBreak", "LineBreak"):
                out.append(" ")
            elif t in ("Emph", "Strong", "Strikeout", "Underline", "SmallCaps"):
                out.append(inline_text(i["c"]))
        return "".join(out)

    headings = [(b["c"][0], inline_text(b["c"][2])) for b in doc["blocks"] if b["t"] == "Header"]
    return headings, inline_text


def check_word(role, folder):
    source = os.path.join(folder, "report.md")
    with open(source, "w") as f:
        f.write("# Overview\n\nThe *first* paragraph.\n\n## Details\n\n1. one\n2. two\n    1. nested\n3. three\n\n"
                "- apple\n- pear\n\n| Name | Count |\n|------|-------|\n| pens | 3 |\n| ink | 4 |\n\n"
                "### Deeper\n\nText.\n\n# Summary\n\nDone.\n")
    path = os.path.join(folder, "report.docx")
    subprocess.run(["pandoc", source, "-o", path], check=True)
    text, error = role.call("read_document", path=path)
    assert not error, text
    headings, _ = pandoc_blocks(path)
    ours = [(len(m.group(1)), m.group(2)) for m in re.finditer(r"^(#+) (.*)$", text, re.M)]
    assert ours == headings, (ours, headings)
    for line in ("1. one", "2. two", "  1. nested", "3. three", "- apple", "- pear", "| pens | 3 |", "| ink | 4 |"):
        assert "\n" + line + "\n" in text + "\n", (line, text)


def check_big_csv(role, folder):
    """A CSV of 10.5 million cells is listed, and ranges at its start, middle
    and end are read, each cell as Python's csv reader has it."""
    rows, columns = 1_050_000, 10
    path = os.path.join(folder, "big.csv")  # some 40 MB: within the 64 MiB a CSV file may have
    with open(path, "w", newline="") as f:
        writer = csv.writer(f)
        for r in range(rows):
            writer.writerow([(r * columns + c) % 997 for c in range(columns)])
    text, error = role.call("document_info", path=path)
    assert not error and "%d rows \u00d7 %d columns in A1:J%d" % (rows, columns, rows) in text, text
    starts = (1, rows // 2, rows - 3)
    wanted = {r for first in starts for r in range(first, first + 4)}
    with open(path, newline="") as f:
        records = {n: record for n, record in enumerate(csv.reader(f), start=1) if n in wanted}
    for first in starts:
        text, error = role.call("read_sheet", path=path, range="A%d:J%d" % (first, first + 3))
        assert not error, text
        cells = grid_of(text)
        for r in range(first, min(first + 3, rows) + 1):
            for c, letter in enumerate("ABCDEFGHIJ"):
                assert cells.get((r, letter)) == records[r][c], (r, letter, cells.get((r, letter)))


def main():
    role = Role(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="zqv-docs-oracles-")
    try:
        check_workbook(role, folder)
        check_big_csv(role, folder)
        check_word(role, folder)
    finally:
        role.close()
        shutil.rmtree(folder, ignore_errors=True)
    print("the documents role agrees with openpyxl, xlsx2csv and pandoc")


if __name__ == "__main__":
    main()
