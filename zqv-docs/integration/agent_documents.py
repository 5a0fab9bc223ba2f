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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "codex-responses-shim", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import peers  # noqa: E402
from agent_e2e import AppServer, tool_turn  # noqa: E402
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
    folder = peers.work_folder("zqv-docs-agent-")
    model = "zqv-precise"
    pdf = os.path.join(folder, "report.pdf")
    with open(pdf, "wb") as f:
        f.write(pdf_from_pages([[QUOTE, "and a second line of text on page one."]]))
    try:
        with peers.fake_upstream(folder, "responses") as (upstream_url, _), \
                peers.shim_host(host_binary, folder, peers.route_arguments("responses", upstream_url, model)) as shim_url:
            agent = AppServer(folder, write_home(folder, shim_url, model, quorlin))
            try:
                agent.request("initialize", {"clientInfo": {"name": "zqv_agent", "title": "Test", "version": "0.0.0"},
                                             "capabilities": {"experimentalApi": True, "requestAttestation": False}})
                agent.send({"method": "initialized"})
                thread = agent.request("thread/start", {})["result"]["thread"]["id"]
                call, messages = tool_turn(agent, thread, "read: " + pdf, "u-1")
                assert (call["server"], call["tool"], call["status"]) == ("documents", "read_document", "completed"), call
                text = call["result"]["content"][0]["text"]
                assert text.startswith("report.pdf \u2014 PDF, "), text
                assert QUOTE in text, text
                assert messages and messages[-1] == "The tool said: [End of the document.]", messages
            finally:
                agent.close()
        print("the agent started quorlin --documents from config.toml and read a PDF")
    except BaseException:
        for name in ("shim.stderr", "agent.stderr"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path) as f:
                    sys.stderr.write("---- %s\n%s\n" % (name, f.read()[-6000:]))
        raise
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
