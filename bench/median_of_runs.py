#!/usr/bin/env python3
"""Runs zent_bench in ROUNDS fresh processes and prints, for each benchmark
that FILTER selects, the median figure over the processes with their range
(nanoseconds per element, or peak memory over the elements' bytes), and the
stack's median ratio to std::vector and std::deque within one process. On a
shared machine one process can run a loop twice as slowly as the next, so a
figure over fresh processes says more than one long run:

    bench/median_of_runs.py build/release/bench/zent_bench 7 \\
        '(push_int|pop_int)/(zent::stack|std::vector|std::deque)/'
"""
import argparse
import statistics
from collections import defaultdict

import quiet_cpu
from zent_bench_results import (RATIO_PEERS, STACK, SUITE_PROGRAM, container_rank, read_points,
                                run_suite)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default=SUITE_PROGRAM,
                        help="zent_bench (default %(default)s)")
    parser.add_argument("rounds", nargs="?", type=int, default=7,
                        help="fresh processes (default %(default)s)")
    parser.add_argument("filter", nargs="?", default="push_int",
                        help="the benchmarks to run, a regular expression as "
                             "--benchmark_filter takes (default %(default)s)")
    parser.add_argument("--min-time", type=float, default=0.05,
                        help="zent_bench's --benchmark_min_time, seconds per benchmark "
                             "(default %(default)s)")
    quiet_cpu.add_cpu_option(parser)
    arguments = parser.parse_args()
    if arguments.rounds < 1:
        parser.error("the rounds must be at least 1")
    return arguments


def one_process(program, benchmark_filter, min_time):
    """Each (operation, count, container)'s figure and unit in one run."""
    results = run_suite(program, benchmark_filter, f"--benchmark_min_time={min_time}")
    return {(point.operation, point.count, point.container): (point.value, point.unit)
            for point in read_points(results)}


def summary(values):
    return "%.3g (%.3g-%.3g)" % (statistics.median(values), min(values), max(values))


def main():
    arguments = parse_arguments()
    where = quiet_cpu.apply_cpu_option(arguments.cpu)
    figures = defaultdict(list)
    units = {}
    ratios = defaultdict(list)
    for _ in range(arguments.rounds):
        run = one_process(arguments.program, arguments.filter, arguments.min_time)
        if not run:
            raise SystemExit(f"no benchmark matches {arguments.filter!r}")
        for (operation, count, container), (value, unit) in run.items():
            figures[(operation, count, container)].append(value)
            units[(operation, count, container)] = unit
            peers = [(operation, count, peer) for peer in RATIO_PEERS] if container == STACK else []
            for peer in peers:
                if peer in run and run[peer][0] > 0:
                    ratios[peer].append(value / run[peer][0])
    print(f"over {arguments.rounds} fresh processes, {where}: median (min-max)\n")
    print(f"| operation | count | container | figure | unit | {STACK} / container |")
    print("|---|---:|---|---|---|---|")
    for key in sorted(figures, key=lambda key: (key[0], key[1], container_rank(key[2]))):
        operation, count, container = key
        ratio = summary(ratios[key]) if ratios.get(key) else "-"
        print(f"| {operation} | {count} | {container} | {summary(figures[key])} | {units[key]} "
              f"| {ratio} |")


if __name__ == "__main__":
    main()
