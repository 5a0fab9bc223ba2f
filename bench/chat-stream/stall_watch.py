"""Whose is a moment in which no word reached the page: the app's threads and
the machine, sampled all through a stream, read again around that moment.

A thread of its own samples, every 10 ms, each thread of the app (its state,
whether it is real-time, the kernel function it sleeps in, the time it has had
a core and the time it has waited, runnable, for one: /proc/PID/task/TID/stat,
wchan and schedstat) and the processor times of the cores it may run on
(/proc/stat: busy, idle and stolen by the hypervisor), and every half second
each process's processor time, into rings. After the stream
`verdict(start, end)` says, from the samples of that span, whether the app
waited on itself (a burst of work, its threads keeping its main thread from
a core, or the main thread asleep in a lock or a blocking call while the
cores were free) or on the machine (a thread runnable but kept from a core
by other processes, named, or the hypervisor's steal), and
`timeline(start, end, origin)` gives the samples to print. Standard library
only.
"""

import collections
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from e2e_driver import process_stats  # noqa: E402

PERIOD = 0.01  # seconds between samples
RING = 12000  # samples kept: two minutes
PROCESS_PERIOD = 0.5  # seconds between samples of every process's processor time
TICK = 1 / os.sysconf("SC_CLK_TCK")
# A thread's wait in these kernel functions is a lock of the app's own.
LOCK_WAITS = ("futex",)


def read_at(fd, size=4096):
    return os.pread(fd, size, 0).decode(errors="replace")


class Sample:
    __slots__ = ("at", "machine", "threads")

    def __init__(self, at, machine, threads):
        self.at = at  # seconds, time.time()
        self.machine = machine  # (busy, idle, steal) in clock ticks, summed over the app's cores
        self.threads = threads  # tid -> (state, wchan, ns on a core, ns runnable without one)


class StallWatch:
    def __init__(self, pid):
        self.pid = pid
        self.names = {}  # tid -> the thread's name
        self.realtime = set()  # the tids with a real-time policy when last sampled
        self.files = {}  # tid -> (stat fd, schedstat fd, wchan fd)
        self.samples = collections.deque(maxlen=RING)
        # (time, {pid: (name, seconds of processor time so far)}), coarser.
        self.processes = collections.deque(maxlen=int(RING * PERIOD / PROCESS_PERIOD))
        self.allowed = {f"cpu{core}" for core in os.sched_getaffinity(pid)}
        self.cores = len(self.allowed)
        self.stopped = threading.Event()
        self.machine_fd = os.open("/proc/stat", os.O_RDONLY)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopped.set()
        self.thread.join()
        for fds in self.files.values():
            for fd in fds:
                os.close(fd)
        os.close(self.machine_fd)

    def find_threads(self):
        try:
            tids = [int(t) for t in os.listdir(f"/proc/{self.pid}/task")]
        except OSError:
            return
        for tid in tids:
            if tid in self.files:
                continue
            base = f"/proc/{self.pid}/task/{tid}"
            try:
                with open(f"{base}/comm") as f:
                    self.names[tid] = "main" if tid == self.pid else f"{f.read().strip()} {tid}"
                self.files[tid] = tuple(os.open(f"{base}/{file}", os.O_RDONLY)
                                        for file in ("stat", "schedstat", "wchan"))
            except OSError:
                continue

    def machine(self):
        """Busy, idle and stolen ticks of the cores the app may run on."""
        busy = idle = steal = 0
        for line in read_at(self.machine_fd, 65536).splitlines():
            name, _, rest = line.partition(" ")
            if name not in self.allowed:
                continue
            fields = [int(v) for v in rest.split()] + [0] * 8
            busy += sum(fields[i] for i in (0, 1, 2, 5, 6))
            idle += fields[3] + fields[4]
            steal += fields[7]
        return busy, idle, steal

    def every_process(self):
        # Only those last seen on one of the app's cores.
        return {pid: (comm, (int(fields[11]) + int(fields[12])) * TICK)
                for pid, comm, fields in process_stats() if f"cpu{fields[36]}" in self.allowed}

    def run(self):
        next_scan = next_processes = 0.0
        while not self.stopped.is_set():
            now = time.time()
            if now >= next_scan:
                self.find_threads()
                next_scan = now + 1.0
            if now >= next_processes:
                self.processes.append((now, self.every_process()))
                next_processes = now + PROCESS_PERIOD
            threads = {}
            for tid, (stat, schedstat, wchan) in list(self.files.items()):
                try:
                    fields = read_at(stat).rsplit(")", 1)[1].split()
                    state = fields[0]
                    # SCHED_FIFO and SCHED_RR: such a thread keeps its core
                    # from every thread of normal priority while it runs.
                    if fields[38] in ("1", "2"):
                        self.realtime.add(tid)
                    else:
                        self.realtime.discard(tid)
                    run_ns, wait_ns = (int(v) for v in read_at(schedstat).split()[:2])
                    sleeps_in = read_at(wchan).strip() if state != "R" else ""
                except (OSError, IndexError, ValueError):
                    continue  # the thread has ended
                threads[tid] = (state, sleeps_in, run_ns, wait_ns)
            self.samples.append(Sample(now, self.machine(), threads))
            self.stopped.wait(max(0.0, PERIOD - (time.time() - now)))

    def label(self, tid):
        return self.names.get(tid, str(tid)) + (" (real-time)" if tid in self.realtime else "")

    def span(self, start, end):
        """The samples from the last one before `start` to the first one after `end`."""
        samples = list(self.samples)
        first = max([i for i, s in enumerate(samples) if s.at <= start] or [0])
        last = min([i for i, s in enumerate(samples) if s.at >= end] or [len(samples) - 1])
        return samples[first:last + 1]

    def use(self, start, end):
        """Over the span: each thread's time on a core and runnable without
        one, in seconds, its states as sampled, and the machine's share of
        busy, idle and stolen core time."""
        samples = self.span(start, end)
        if len(samples) < 2:
            return None
        first, last = samples[0], samples[-1]
        threads = {}
        for tid, (_, _, run_ns, wait_ns) in last.threads.items():
            before = first.threads.get(tid)
            if before is None:
                continue
            states = collections.Counter()
            for s in samples[1:]:
                if tid in s.threads:
                    state, sleeps_in, _, _ = s.threads[tid]
                    states[state if state == "R" else f"{state} {sleeps_in or '?'}"] += 1
            threads[tid] = {"ran": (run_ns - before[2]) / 1e9, "runnable": (wait_ns - before[3]) / 1e9,
                            "states": states}
        deltas = [b - a for a, b in zip(first.machine, last.machine)]
        ticks = sum(deltas) or 1
        machine = dict(zip(("busy", "idle", "steal"), (d / ticks for d in deltas)))
        return {"seconds": last.at - first.at, "threads": threads, "machine": machine}

    def busiest_processes(self, start, end, count=3):
        """The processes on the app's cores that used the most processor time
        from the process sample before `start` to the one after `end`: "name
        pid ms", busiest first. A process is taken for one of those cores'
        when the sample after found it last on one of them."""
        marks = list(self.processes)
        before = [m for m in marks if m[0] <= start]
        after = [m for m in marks if m[0] >= end]
        if not before or not after:
            return []
        (_, first), (_, last) = before[-1], after[0]
        used = sorted(((seconds - first[pid][1], name, pid) for pid, (name, seconds) in last.items() if pid in first),
                      reverse=True)
        return [f"{name} {pid} {seconds * 1000:.0f} ms" for seconds, name, pid in used[:count] if seconds > 0]

    def verdict(self, start, end):
        """(whose: "the app" or "the machine", why) for the span; what the
        machine did is said with its busiest processes of the moment."""
        whose, why = self.judge(start, end)
        if whose == "the machine":
            busiest = self.busiest_processes(start, end)
            if busiest:
                why += (f"; the busiest processes on those cores, from about {PROCESS_PERIOD:.1f} s before to after: "
                        + ", ".join(busiest))
        return whose, why

    def judge(self, start, end):
        use = self.use(start, end)
        if use is None:
            return "unknown", "no samples cover it"
        length, threads, machine = use["seconds"], use["threads"], use["machine"]
        main = threads.get(self.pid, {"ran": 0.0, "runnable": 0.0, "states": collections.Counter()})
        app_ran = sum(t["ran"] for t in threads.values())
        busiest = max(threads, key=lambda tid: threads[tid]["ran"], default=self.pid)

        def ms(seconds):
            return f"{seconds * 1000:.0f} ms"

        if machine["steal"] >= 0.25:
            return "the machine", (f"the hypervisor took {machine['steal'] * 100:.0f} % of the cores' time (steal), "
                                   f"the main thread had a core {ms(main['ran'])} of {ms(length)}")
        # The thread that waited longest for a core: the main thread's wait first.
        waited = max(threads, key=lambda tid: (threads[tid]["runnable"], tid == self.pid), default=self.pid)
        waiting = threads.get(waited, main)
        if waiting["runnable"] >= 0.3 * length:
            name = "the main thread" if waited == self.pid else f"its thread {self.label(waited)}"
            if app_ran >= 0.5 * machine["busy"] * length * self.cores:
                return "the app", (f"its own threads kept the {self.cores} cores busy ({ms(app_ran)} of core time, "
                                   f"most of it {self.label(busiest)}'s) while {name} waited "
                                   f"{ms(waiting['runnable'])} for one")
            return "the machine", (f"{name} was runnable {ms(waiting['runnable'])} of {ms(length)} without a "
                                   f"core: other processes kept the {self.cores} cores {machine['busy'] * 100:.0f} % "
                                   f"busy (the app's threads had {ms(app_ran)})")
        if main["ran"] >= 0.5 * length:
            return "the app", f"a burst of work on its main thread ({ms(main['ran'])} of {ms(length)} on a core)"
        if threads.get(busiest, {}).get("ran", 0.0) >= 0.5 * length:
            return "the app", (f"a burst of work on its thread {self.label(busiest)} "
                               f"({ms(threads[busiest]['ran'])} of {ms(length)} on a core)")
        asleep = main["states"].most_common(1)[0][0] if main["states"] else "?"
        if any(wait in asleep for wait in LOCK_WAITS):
            return "the app", f"its main thread slept on a lock ({asleep}) most of {ms(length)}"
        if asleep.startswith("D"):
            return "the app", f"its main thread was in a blocking call ({asleep}) most of {ms(length)}"
        if machine["idle"] >= 0.3:
            return "the app", (f"nothing reached its main thread ({asleep}) while the cores were "
                               f"{machine['idle'] * 100:.0f} % idle: the words waited before the window")
        return "the machine", (f"the cores were {machine['busy'] * 100:.0f} % busy, the app's threads had "
                               f"{ms(app_ran)} of them and its main thread waited for input ({asleep})")

    def timeline(self, start, end, origin, step=0.05):
        """Lines of the span, one each `step` seconds from `origin` on: the
        machine's shares and each thread that ran or waited for a core in it.
        A step no sample fell in is said so (the watch itself had no core)
        and the next line covers it."""
        lines, at, since = [], start, start
        times = [s.at for s in self.samples]
        while at < end:
            until = min(at + step, end)
            at = until
            if not any(since < t <= until for t in times):
                lines.append(f"{until - step - origin:+5.2f} s: no sample")
                continue
            use = self.use(since, until)
            label_from, since = since, until
            if use is None:
                continue
            busy = [f"{self.label(tid)} ran {t['ran'] * 1000:.0f} waited {t['runnable'] * 1000:.0f}"
                    for tid, t in sorted(use["threads"].items(), key=lambda item: -item[1]["ran"])
                    if t["ran"] + t["runnable"] >= 0.002]
            main = use["threads"].get(self.pid)
            state = main["states"].most_common(1)[0][0] if main and main["states"] else "?"
            lines.append(f"{label_from - origin:+5.2f} s to {until - origin:+5.2f} s: cores busy "
                         f"{use['machine']['busy'] * 100:3.0f} % stolen {use['machine']['steal'] * 100:2.0f} %; "
                         f"main {state}; " + ("; ".join(busy) or "no thread ran"))
        return lines
