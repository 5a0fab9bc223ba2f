#!/usr/bin/env python3
"""The real agent (Codex app-server) starting `quorlin --documents` from its
config.toml, the way the app lists the role, and calling read_document and
read_sheet through the model: the fake upstream calls the tool on the path
the message names after "read:" (read_sheet on sheet "Data", range "B2:C4"
for a workbook), then answers with the last line of what the tool gave.

Usage: agent_documents.py SHIM_HOST_BINARY QUORLIN
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "codex-responses-shim", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import peers  # noqa: E402
from agent_e2e import responses_agent, role_home, tool_turn  # noqa: E402
from pdf_fixture import pdf_from_pages  # noqa: E402
from sheet_fixture import SHEET_VALUE, workbook_bytes  # noqa: E402

QUOTE = "Quarterly figures for the reading check"


def main():
    host_binary, quorlin = sys.argv[1:3]
    files = tempfile.mkdtemp(prefix="zqv-docs-files-")
    try:
        pdf = os.path.join(files, "report.pdf")
        with open(pdf, "wb") as f:
            f.write(pdf_from_pages([[QUOTE, "and a second line of text on page one."]]))
        workbook = os.path.join(files, "figures.xlsx")
        with open(workbook, "wb") as f:
            f.write(workbook_bytes())
        folder = peers.work_folder("zqv-docs-agent-")
        with responses_agent(host_binary, folder,
                             lambda shim_url, model: role_home(folder, shim_url, model, "documents", quorlin, "auto"),
                             "documents") as (agent, thread):
            call, messages = tool_turn(agent, thread, "read: " + pdf, "u-1")
            sheet_call, sheet_messages = tool_turn(agent, thread, "read: " + workbook, "u-2")
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        shutil.rmtree(files, ignore_errors=True)
    assert (call["server"], call["tool"], call["status"]) == ("documents", "read_document", "completed"), call
    text = call["result"]["content"][0]["text"]
    assert text.startswith("report.pdf \u2014 PDF, "), text
    assert QUOTE in text, text
    assert messages and messages[-1] == "The tool said: [End of the document.]", messages

    assert (sheet_call["server"], sheet_call["tool"], sheet_call["status"]) == \
        ("documents", "read_sheet", "completed"), sheet_call
    assert sheet_call["arguments"] == {"path": workbook, "sheet": "Data", "range": "B2:C4"}, sheet_call
    text = sheet_call["result"]["content"][0]["text"]
    assert text.startswith("figures.xlsx \u2014 Excel workbook, "), text
    assert "Sheet 2 of 2: \"Data\", cells in A1:C4. Rows 2\u20134 of the range B2:C4:" in text, text
    assert "| 3 | %s | 12 |" % SHEET_VALUE in text, text
    assert sheet_messages and sheet_messages[-1] == "The tool said: [End of the range.]", sheet_messages
    print("the agent started quorlin --documents from config.toml and read a PDF and a workbook")


if __name__ == "__main__":
    main()
