#!/usr/bin/env python3
"""Runs zent_bench in ROUNDS fresh processes and prints, for each benchmark
that FILTER selects, the median nanoseconds per element over the processes
with their range, and the stack's median ratio to std::vector and
std::deque within one process. On a shared machine one process can run a
loop twice as slowly as the next, so a figure over fresh processes says
more than one long run. Child processes keep the caller's CPU affinity:

    taskset -c 4 bench/median_of_runs.py build/bench/bench/zent_bench 7 \\
        '(push_int|pop_int)/(zent::stack|std::vector|std::deque)/'
"""
import json
import re
import statistics
import subprocess
import sys
from collections import defaultdict

NAME = re.compile(r"([^/]+)/([^/]+)/(\d+)$")
PEERS = ("std::vector", "std::deque")


def one_process(program, pattern):
    """The ns per element of each (operation, container, count) in one run."""
    output = subprocess.run(
        [program, "--benchmark_filter=" + pattern, "--benchmark_min_time=0.05",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for entry in json.loads(output)["benchmarks"]:
        match = NAME.match(entry["name"])
        if match and "time_per_element" in entry:
            operation, container, count = match.groups()
            times[(operation, int(count), container)] = entry["time_per_element"] * 1e9
    return times


def summary(values):
    return "%.3g (%.3g-%.3g)" % (statistics.median(values), min(values), max(values))


def main():
    program, rounds, pattern = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    times = defaultdict(list)
    ratios = defaultdict(list)
    for _ in range(rounds):
        run = one_process(program, pattern)
        for (operation, count, container), value in run.items():
            times[(operation, count, container)].append(value)
            if container == "zent::stack":
                for peer in PEERS:
                    if (operation, count, peer) in run:
                        ratios[(operation, count, peer)].append(value / run[(operation, count, peer)])
    print("ns per element over %d fresh processes: median (min-max)\n" % rounds)
    print("| operation | count | container | ns | zent::stack / container |")
    print("|---|---:|---|---|---|")
    for operation, count, container in sorted(times):
        ratio = ratios.get((operation, count, container))
        print("| %s | %d | %s | %s | %s |" % (operation, count, container,
                                             summary(times[(operation, count, container)]),
                                             summary(ratio) if ratio else "-"))


if __name__ == "__main__":
    main()
