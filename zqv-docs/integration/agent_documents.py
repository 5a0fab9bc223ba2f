#!/usr/bin/env python3
"""The real agent (Codex app-server) starting `quorlin --documents` from its
config.toml, the way the app lists the role, and calling read_document
through the model: the fake upstream calls the tool on the path the message
names after "read:", then answers with the last line of what the tool gave.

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
from agent_e2e import role_tool_turn  # noqa: E402
from pdf_fixture import pdf_from_pages  # noqa: E402

QUOTE = "Quarterly figures for the reading check"


def write_home(folder, shim_url, model, quorlin):
    home = os.path.join(folder, "home")
    os.makedirs(home)
    with open(os.path.join(home, "config.toml"), "w") as f:
        f.write(peers.agent_config(model, shim_url, '''[mcp_servers.documents]
command = "%s"
args = ["--documents"]
default_tools_approval_mode = "auto"
''' % quorlin))
    return home


def main():
    host_binary, quorlin = sys.argv[1:3]
    files = tempfile.mkdtemp(prefix="zqv-docs-files-")
    try:
        pdf = os.path.join(files, "report.pdf")
        with open(pdf, "wb") as f:
            f.write(pdf_from_pages([[QUOTE, "and a second line of text on page one."]]))
        call, messages = role_tool_turn(host_binary, "zqv-docs-agent-",
                                        lambda folder, shim_url, model: write_home(folder, shim_url, model, quorlin),
                                        "read: " + pdf, "documents")
    finally:
        shutil.rmtree(files, ignore_errors=True)
    assert (call["server"], call["tool"], call["status"]) == ("documents", "read_document", "completed"), call
    text = call["result"]["content"][0]["text"]
    assert text.startswith("report.pdf \u2014 PDF, "), text
    assert QUOTE in text, text
    assert messages and messages[-1] == "The tool said: [End of the document.]", messages
    print("the agent started quorlin --documents from config.toml and read a PDF")


if __name__ == "__main__":
    main()
