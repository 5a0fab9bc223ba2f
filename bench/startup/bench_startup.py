#!/usr/bin/env python3
"""Start-up benchmark of the desktop app: time from exec to the main page's
load-finished, and the UI process's resident memory once started, each the
median of several runs. Run inside scripts/e2e-session (see bench_startup.in).

    bench_startup.py <path/to/quorlin> [runs]
"""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from e2e_driver import Driver, wait_for  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def process_age_seconds(pid):
    """Seconds since the process was exec'd, on the boot-time clock."""
    with open(f"/proc/{pid}/stat") as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return time.clock_gettime(time.CLOCK_BOOTTIME) - start_ticks / CLOCK_TICKS


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def one_run(driver):
    driver.start_app()
    pid = driver.app_pid()
    wait_for("the load event", lambda: driver.script("return performance.timing.loadEventEnd > 0"))
    # Both readings in one moment: how long ago the page finished loading,
    # and how old the process is now.
    since_load_ms = driver.script("return Date.now() - performance.timing.loadEventEnd")
    age = process_age_seconds(pid)
    startup_ms = age * 1000 - since_load_ms
    time.sleep(1.0)  # let the first paint and the set-up's work settle
    rss = resident_mib(pid)
    driver.end_app()
    return startup_ms, rss


def main():
    app = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as tmp:
        driver = Driver(app, os.path.join(tmp, "app.log"))
        try:
            results = [one_run(driver) for _ in range(runs)]
        finally:
            driver.close()
    times = [t for t, _ in results]
    memory = [m for _, m in results]
    print(f"startup: exec to main page load-finished, median of {runs}: {statistics.median(times):.0f} ms "
          f"(runs: {', '.join(f'{t:.0f}' for t in times)})")
    print(f"startup: UI process resident memory after start, median of {runs}: {statistics.median(memory):.0f} MiB "
          f"(runs: {', '.join(f'{m:.0f}' for m in memory)})")


if __name__ == "__main__":
    main()
