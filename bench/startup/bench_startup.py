#!/usr/bin/env python3
"""Start-up benchmark of the desktop app: time from exec to the main page's
load-finished, and the UI process's resident memory once started, each the
median of several runs. Run inside scripts/e2e-session (see bench_startup.in).

A bare WebKit window (startup_bare_window) is measured the same way, its runs
taken in turn with the app's, so that the app's own part stands out from what
WebKitGTK costs on the machine at that moment.

    bench_startup.py <path/to/quorlin> <path/to/startup_bare_window> [runs]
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
    reference = os.path.realpath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    results = {app: [], reference: []}
    with tempfile.TemporaryDirectory() as tmp:
        drivers = {program: Driver(program, os.path.join(tmp, f"{name}.log"))
                   for program, name in ((app, "app"), (reference, "reference"))}
        try:
            for run in range(runs):
                # Each goes first every other run: neither always meets a
                # machine the other has just warmed.
                for program in (app, reference) if run % 2 == 0 else (reference, app):
                    results[program].append(one_run(drivers[program]))
        finally:
            for driver in drivers.values():
                driver.close()

    def medians(program):
        times = [t for t, _ in results[program]]
        memory = [m for _, m in results[program]]
        return times, memory, statistics.median(times), statistics.median(memory)

    times, memory, time_median, memory_median = medians(app)
    _, _, reference_time, reference_memory = medians(reference)
    print(f"startup: exec to main page load-finished, median of {runs}: {time_median:.0f} ms "
          f"(runs: {', '.join(f'{t:.0f}' for t in times)}); a bare WebKit window: {reference_time:.0f} ms, "
          f"the app's own part {time_median - reference_time:+.0f} ms")
    print(f"startup: UI process resident memory after start, median of {runs}: {memory_median:.0f} MiB "
          f"(runs: {', '.join(f'{m:.0f}' for m in memory)}); a bare WebKit window: {reference_memory:.0f} MiB, "
          f"the app's own part {memory_median - reference_memory:+.0f} MiB")


if __name__ == "__main__":
    main()
