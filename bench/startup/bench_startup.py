#!/usr/bin/env python3
"""Start-up benchmark of the desktop app: time from exec to the main page's
load-finished and to its first contentful paint (the first frame that shows
the page's text: what the person sees first), and the UI process's memory
once started (resident, proportional and private dirty), each the median of
several runs. Run inside scripts/e2e-session (see bench_startup.in).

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


MEMORY = ("Rss", "Pss", "Private_Dirty")


def memory_mib(pid):
    """The process's resident, proportional and private dirty memory, in MiB."""
    found = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in MEMORY:
                found[name] = int(rest.split()[0]) / 1024
    return tuple(found.get(name, 0.0) for name in MEMORY)


# When the first contentful paint came, in ms after the load event's end (in
# a list: it may well be 0); null until it has come.
FIRST_PAINT = """const t = performance.timing;
const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
return paint ? [paint.startTime + t.navigationStart - t.loadEventEnd] : null;"""


def read_back_like_installed(program):
    """Drops the program's own files (it and the modules beside it) from the
    page cache, once their pages are on disk. A file the linker has just
    written sits in the cache in large pieces, each mapped whole at its first
    touch: right after a build the app's text read up to 1.3 MiB more resident
    than once read back from disk, the way the system's libraries (the bare
    window's) and an installed app's files are."""
    folder = os.path.dirname(program)
    name = os.path.basename(program)
    files = [program] + [os.path.join(folder, f) for f in sorted(os.listdir(folder))
                         if f.startswith("lib" + name) and f.endswith(".so")]
    for path in files:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def one_run(driver):
    driver.start_app()
    pid = driver.app_pid()
    wait_for("the load event", lambda: driver.script("return performance.timing.loadEventEnd > 0"))
    # Both readings in one moment: how long ago the page finished loading,
    # and how old the process is now.
    since_load_ms = driver.script("return Date.now() - performance.timing.loadEventEnd")
    age = process_age_seconds(pid)
    startup_ms = age * 1000 - since_load_ms
    paint_ms = startup_ms + wait_for("the first contentful paint",
                                     lambda: driver.script(FIRST_PAINT), interval=0.05)[0]
    time.sleep(1.0)  # let the first paint and the set-up's work settle
    memory = memory_mib(pid)
    driver.end_app()
    return startup_ms, paint_ms, memory


def main():
    app = os.path.realpath(sys.argv[1])
    reference = os.path.realpath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    results = {app: [], reference: []}
    for program in (app, reference):
        read_back_like_installed(program)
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

    def line(what, unit, figure):
        ours = [figure(r) for r in results[app]]
        reference_runs = [figure(r) for r in results[reference]]
        ours_median, reference_median = statistics.median(ours), statistics.median(reference_runs)
        # Runs are taken in pairs, so a pair's difference holds when the machine's speed drifts.
        pairs = [a - b for a, b in zip(ours, reference_runs)]
        return (f"startup: {what}, median of {runs}: {ours_median:.0f} {unit} "
                f"(runs: {', '.join(f'{v:.0f}' for v in ours)}); a bare WebKit window: {reference_median:.0f} {unit}, "
                f"the app's own part {ours_median - reference_median:+.0f} {unit} "
                f"(pair by pair {min(pairs):+.0f} to {max(pairs):+.0f})")

    print(line("exec to main page load-finished", "ms", lambda r: r[0]))
    print(line("exec to the main page's first contentful paint", "ms", lambda r: r[1]))
    for index, what in enumerate(("resident", "proportional (PSS)", "private dirty")):
        print(line(f"UI process {what} memory after start", "MiB", lambda r, i=index: r[2][i]))


if __name__ == "__main__":
    main()
