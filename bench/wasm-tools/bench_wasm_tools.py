#!/usr/bin/env python3
"""One C kernel run two ways: built as a core module and run by Debian's
wasm-interp (--run-all-exports, one process per run), and built as a tool
component and called through the "--tools" role (tools/call over MCP, each
call a fresh instance in the role's run worker). Prints runs per second for
the short kernel, the time of the long one (wall clock and CPU), and the
ratios against the goals: at least 2x wasm-interp's runs per second, at most
1.15x its long-kernel time (the median of the ratios of runs taken back to
back).

Usage: bench_wasm_tools.py ROLE KERNEL_DIR SCRIPTS_DIR [short runs]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROLE, KERNEL_DIR, SCRIPTS_DIR = sys.argv[1:4]
RUNS = int(sys.argv[4]) if len(sys.argv) > 4 else 200
LONG_REPEATS = 3
sys.path.insert(0, SCRIPTS_DIR)
from tool_fixture import signed_tool_folder  # noqa: E402

ITEM = "bench-kernel"


def kernel_rounds(name):
    with open(os.path.join(KERNEL_DIR, "kernel.h")) as f:
        for line in f:
            if line.startswith(f"#define {name} "):
                return line.split()[2]
    raise SystemExit(f"kernel.h has no {name}")


def core_module(work, rounds_name):
    out = os.path.join(work, rounds_name.lower() + ".wasm")
    subprocess.run(["clang-16", "--target=wasm32", "-nostdlib", "-O2", "-Wl,--no-entry", f"-DROUNDS={kernel_rounds(rounds_name)}",
                    "-o", out, os.path.join(KERNEL_DIR, "core_kernel.c")], check=True)
    return out


def own_cpu(pid, with_waited=True):
    """CPU seconds of a process, and of the children it has waited for."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    used = (11, 12, 13, 14) if with_waited else (11, 12)  # utime, stime, cutime, cstime
    return sum(int(fields[i]) for i in used) / os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """CPU seconds of a process and of all its children, waited for or not:
    the role reaps a run's child only at the next run."""
    total = own_cpu(pid)
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        for child in f.read().split():
            try:
                total += own_cpu(int(child), False)
            except OSError:
                pass  # reaped meanwhile: counted in the waited-for time next time
    return total


def children_cpu():
    usage = os.times()
    return usage.children_user + usage.children_system


def interp_run(module):
    done = subprocess.run(["wasm-interp", "--run-all-exports", module], capture_output=True, text=True)
    if done.returncode != 0 or "run() => i32:" not in done.stdout:
        raise SystemExit(f"wasm-interp failed: {done.stdout}{done.stderr}")
    return done.stdout.split("i32:")[1].strip()


class Role:
    def __init__(self, folder, approved, key):
        env = dict(os.environ, ZQV_TOOL_DIR=folder, ZQV_TOOL_APPROVED=approved, ZQV_ADDONS_KEYS=key)
        self.process = subprocess.Popen([ROLE, "--tools", ITEM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, text=True)
        self.next_id = 0
        self.request("initialize", {"protocolVersion": "2025-06-18"})
        self.request("tools/list", {})

    def request(self, method, params):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method,
                                             "params": params}) + "\n")
        self.process.stdin.flush()
        reply = json.loads(self.process.stdout.readline())
        if "result" not in reply or reply["result"].get("isError"):
            raise SystemExit(f"{method} answered {reply}")
        return reply["result"]

    def call(self, tool):
        return self.request("tools/call", {"name": tool, "arguments": {}})["content"][0]["text"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def seconds(run):
    started = time.monotonic()
    run()
    return time.monotonic() - started


def main():
    work = tempfile.mkdtemp(prefix="zqv-bench-wasm-")
    try:
        short_module, long_module = core_module(work, "SHORT_ROUNDS"), core_module(work, "LONG_ROUNDS")
        folder = os.path.join(work, "tool")
        os.makedirs(folder)
        approved, key = signed_tool_folder(folder, ITEM, "kernel", os.path.join(KERNEL_DIR, "tool_kernel.c"))
        role = Role(folder, approved, key)

        # Both answer the same, or they didn't run the same kernel.
        for tool, module in (("short", short_module), ("long", long_module)):
            theirs = interp_run(module)
            ours = role.call(tool)
            if str(int(theirs) & 0xFFFFFFFF) != ours:
                raise SystemExit(f"the {tool} kernel answered {ours} through the role and {theirs} in wasm-interp")

        # Taken in turns, so both see the same load on a shared machine.
        interp_short = role_short = 0.0
        for _ in range(RUNS):
            interp_short += seconds(lambda: interp_run(short_module))
            role_short += seconds(lambda: role.call("short"))
        interp_rate, role_rate = RUNS / interp_short, RUNS / role_short
        print(f"short kernel, {RUNS} runs:")
        print(f"  wasm-interp per run     {interp_rate:8.1f} runs/s")
        print(f"  tools/call via the role {role_rate:8.1f} runs/s")

        interp_wall, role_wall, interp_cpu, role_cpu = [], [], [], []
        for _ in range(LONG_REPEATS):
            before = children_cpu()
            interp_wall.append(seconds(lambda: interp_run(long_module)))
            interp_cpu.append(children_cpu() - before)
            before = cpu_seconds(role.process.pid)
            role_wall.append(seconds(lambda: role.call("long")))
            role_cpu.append(cpu_seconds(role.process.pid) - before)
        print(f"long kernel, {LONG_REPEATS} pairs, best of each:")
        print(f"  wasm-interp             {min(interp_wall):6.3f} s wall, {min(interp_cpu):6.3f} s CPU")
        print(f"  tools/call via the role {min(role_wall):6.3f} s wall, {min(role_cpu):6.3f} s CPU")
        role.close()

        speed = role_rate / interp_rate
        # Each pair ran back to back, so a burst of load on the shared
        # machine falls on both of a pair; the best of each side can come
        # from different bursts and swing the ratio by a third either way.
        slowness = statistics.median(r / i for r, i in zip(role_wall, interp_wall))
        print(f"short runs/s: {speed:.2f}x wasm-interp's (goal at least 2x) {'met' if speed >= 2 else 'NOT met'}")
        print(f"long time: {slowness:.3f}x wasm-interp's (goal at most 1.15x) {'met' if slowness <= 1.15 else 'NOT met'}"
              f" (median of {LONG_REPEATS} pairs; best against best {min(role_wall) / min(interp_wall):.3f}x)"
              f"; CPU {statistics.median(r / i for r, i in zip(role_cpu, interp_cpu)):.3f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
