#!/usr/bin/env python3
"""Makes the shim's fixture of a conversation through compactions from what
bench/local-turns kept of the agent's own requests (work/agent-record, with
LOCAL_TURNS_KEEP=1): every model request of the last start, in order, one
JSON object per line, each with only the tools named below (the rest are
the same in every request and only make the file larger).

    compaction_fixture.py <agent record folder> <out.jsonl>

The shim's test (codex-responses-shim/request/tests) replays them and holds
the start of every prompt the shim sends upstream to be the same.
Standard library only.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import http_record  # noqa: E402

# A plain function, a freeform tool, a tool server's namespace and a hosted
# tool: one of each kind the shim rewrites.
KEPT_TOOLS = ("exec_command", "apply_patch", "mcp__web", None)


def main():
    record, out = sys.argv[1], sys.argv[2]
    starts = sorted(name for name in os.listdir(record) if name.startswith("start-"))
    exchanges = [e for e in http_record.exchanges(os.path.join(record, starts[-1]))
                 if e["method"] == "POST" and e["path"].endswith("/responses")]
    with open(out, "w") as f:
        for exchange in exchanges:
            request = json.loads(exchange["body"])
            if "tools" in request:
                request["tools"] = [tool for tool in request["tools"] if tool.get("name") in KEPT_TOOLS]
            f.write(json.dumps(request, ensure_ascii=False, separators=(",", ":")) + "\n")
    print(f"{len(exchanges)} requests written to {out}")


if __name__ == "__main__":
    main()
