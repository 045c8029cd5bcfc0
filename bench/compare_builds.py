#!/usr/bin/env python3
"""Compares two versions of a bench program, each built once per loop
placement, on the benchmarks that FILTER selects: in every round each
placement's two builds run in fresh processes one after the other, the
order turned each round, and the script prints, per benchmark, each
version's median over every process with the range, and the median of the
after / before ratios, each taken between the two processes of one
placement in one round:

    bench/compare_builds.py --before OLD/align16/bench/zent_bench OLD/align32/bench/zent_bench \\
        OLD/align64/bench/zent_bench --after build/align16/bench/zent_bench \\
        build/align32/bench/zent_bench build/align64/bench/zent_bench \\
        --rounds 3 '^(push_int|pop_int|index_random)/zent::stack/1000000$'

Both versions must name their benchmarks alike; zent_bench and
zent_concurrent_bench both do (OPERATION/CONTAINER/COUNT).
"""
import argparse
import os
import statistics
import sys
from collections import defaultdict

import quiet_cpu
from zent_bench_results import read_points, run_suite


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("filter", help="the benchmarks, as --benchmark_filter takes them")
    parser.add_argument("--before", nargs="+", required=True, metavar="program",
                        help="the builds of the version before, one per placement")
    parser.add_argument("--after", nargs="+", required=True, metavar="program",
                        help="the builds of the version after, in the same order")
    parser.add_argument("--rounds", type=int, default=3, help="rounds (default %(default)s)")
    parser.add_argument("--min-time", type=float, default=0.1,
                        help="--benchmark_min_time, seconds per benchmark (default %(default)s)")
    parser.add_argument("--cpus", default=None, metavar="LIST",
                        help="CPUs to pin every process to, as taskset lists them")
    arguments = parser.parse_args()
    if len(arguments.before) != len(arguments.after):
        parser.error("--before and --after need one build per placement each")
    return arguments


def parse_cpu_list(text):
    """The CPUs of a taskset list such as 7-14 or 0,2,4-6."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def figures(program, benchmark_filter, min_time):
    """{benchmark name: ns per element} of one fresh process."""
    results = run_suite(program, benchmark_filter, f"--benchmark_min_time={min_time}")
    return {f"{p.operation}/{p.container}/{p.count}": p.value for p in read_points(results)}


def spread(values):
    low, middle, high = min(values), statistics.median(values), max(values)
    return f"{middle:.3g} ({low:.3g}-{high:.3g})"


def main():
    arguments = parse_arguments()
    if arguments.cpus is not None:
        os.sched_setaffinity(0, parse_cpu_list(arguments.cpus))
    before, after, ratio = defaultdict(list), defaultdict(list), defaultdict(list)
    for round_number in range(arguments.rounds):
        for pair in zip(arguments.before, arguments.after):
            order = pair if round_number % 2 == 0 else pair[::-1]
            seen = {program: figures(program, arguments.filter, arguments.min_time)
                    for program in order}
            old, new = seen[pair[0]], seen[pair[1]]
            for name in old.keys() & new.keys():
                before[name].append(old[name])
                after[name].append(new[name])
                ratio[name].append(new[name] / old[name])
        print(f"round {round_number + 1} of {arguments.rounds} done", file=sys.stderr)
    print(f"{len(arguments.before)} placement(s) x {arguments.rounds} round(s), "
          f"pinned to CPUs {quiet_cpu.cpu_list(os.sched_getaffinity(0))}; ns per element, "
          "median (range)\n")
    print("| benchmark | before | after | after / before |")
    print("|---|---:|---:|---:|")
    for name in sorted(ratio):
        print(f"| {name} | {spread(before[name])} | {spread(after[name])} | "
              f"{spread(ratio[name])} |")


if __name__ == "__main__":
    main()
