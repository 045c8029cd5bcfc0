#!/usr/bin/env python3
"""Finds the quietest CPU this process may run on and prints its number, for
taskset:

    taskset -c "$(bench/quiet_cpu.py)" build/release/bench/zent_bench

It watches the kernel's count of each CPU's time (/proc/stat) over a short
window and picks the allowed CPU that spent the least of it busy: running
other work, serving interrupts, or, on a virtual machine, waiting for the
host (steal). Under taskset it chooses among the CPUs that taskset allows.
A timed loop on each CPU would not do: the scheduler lets a newly arrived
task run ahead of a busy one for longer than such a probe takes. The
scripts that run benchmarks pin themselves (and the programs they start)
the same way through their --cpu option.
"""
import argparse
import os
import sys
import time

WINDOW_SECONDS = 0.5
# The columns of a cpuN line of /proc/stat after the name: user, nice,
# system, idle, iowait, irq, softirq, steal (guest time is inside user).
IDLE_COLUMNS = (3, 4)
COUNTED_COLUMNS = 8


def allowed_cpus():
    return sorted(os.sched_getaffinity(0))


def cpu_list(cpus):
    """The CPUs as taskset lists them: 0-3,6."""
    spans = []
    for cpu in sorted(cpus):
        if spans and cpu == spans[-1][1] + 1:
            spans[-1][1] = cpu
        else:
            spans.append([cpu, cpu])
    return ",".join(str(first) if first == last else f"{first}-{last}" for first, last in spans)


def cpu_times():
    """Maps each CPU to its (busy, total) clock ticks since boot."""
    times = {}
    try:
        with open("/proc/stat", encoding="ascii") as stat:
            for line in stat:
                name, *columns = line.split()
                if not name.startswith("cpu") or name == "cpu":
                    continue
                ticks = [int(value) for value in columns[:COUNTED_COLUMNS]]
                idle = sum(ticks[column] for column in IDLE_COLUMNS)
                times[int(name[3:])] = (sum(ticks) - idle, sum(ticks))
    except OSError as error:
        sys.exit(f"cannot read the CPUs' times: {error}")
    return times


def busy_shares(cpus, window=WINDOW_SECONDS):
    """Each CPU's share of the window spent busy, from 0 to 1."""
    before = cpu_times()
    time.sleep(window)
    after = cpu_times()
    shares = {}
    for cpu in cpus:
        busy = after[cpu][0] - before[cpu][0]
        total = after[cpu][1] - before[cpu][1]
        shares[cpu] = busy / total if total else 1.0
    return shares


def quietest(shares):
    """The least busy CPU; the lowest number among equals."""
    return min(sorted(shares), key=shares.get)


def add_cpu_option(parser):
    parser.add_argument(
        "--cpu", default="auto", metavar="auto|all|N",
        help="pin this script and the programs it runs to CPU N; 'auto' (the default) picks "
             "the quietest of the CPUs allowed, as bench/quiet_cpu.py does; 'all' leaves the "
             "affinity as it is")


def apply_cpu_option(choice):
    """Pins this process (and so the programs it starts) as --cpu asks, and
    says where they run."""
    allowed = allowed_cpus()
    if choice == "all":
        return f"on CPUs {cpu_list(allowed)}"
    if choice == "auto":
        shares = busy_shares(allowed)
        cpu = quietest(shares)
        how = f"the quietest of {len(allowed)} allowed, {shares[cpu]:.0%} busy"
    else:
        try:
            cpu = int(choice)
        except ValueError:
            sys.exit(f"--cpu takes auto, all or a CPU number, not {choice!r}")
        if cpu not in allowed:
            sys.exit(f"CPU {cpu} is not among the CPUs allowed here, {cpu_list(allowed)}")
        how = "as asked"
    os.sched_setaffinity(0, {cpu})
    return f"pinned to CPU {cpu} ({how})"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--window", type=float, default=WINDOW_SECONDS,
                        help="seconds to watch the CPUs for (default %(default)s)")
    parser.add_argument("--verbose", action="store_true",
                        help="also write each allowed CPU's busy share to standard error")
    arguments = parser.parse_args()
    if arguments.window <= 0:
        parser.error("--window must be positive")
    shares = busy_shares(allowed_cpus(), arguments.window)
    if arguments.verbose:
        for cpu, share in sorted(shares.items()):
            print(f"CPU {cpu}: {share:.0%} busy", file=sys.stderr)
    print(quietest(shares))


if __name__ == "__main__":
    main()
