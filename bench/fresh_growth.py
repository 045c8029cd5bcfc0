#!/usr/bin/env python3
"""Times growth of ints in fresh processes: runs zent_fresh_growth for each
container in turn, ROUNDS times, and prints the median milliseconds and page
faults of each, and the stack's median ratio to each peer within a round:

    bench/fresh_growth.py build/release/bench/zent_fresh_growth 12800000 9
"""
import argparse
import statistics
import subprocess
import sys

import quiet_cpu
from zent_bench_results import (FRESH_GROWTH_CONTAINERS, FRESH_GROWTH_PROGRAM, STACK,
                                parse_fresh_growth)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default=FRESH_GROWTH_PROGRAM,
                        help="zent_fresh_growth (default %(default)s)")
    parser.add_argument("count", nargs="?", type=int, default=12800000,
                        help="ints to grow each container to (default %(default)s)")
    parser.add_argument("rounds", nargs="?", type=int, default=9,
                        help="rounds of all the containers (default %(default)s)")
    quiet_cpu.add_cpu_option(parser)
    arguments = parser.parse_args()
    if arguments.count < 1 or arguments.rounds < 1:
        parser.error("the count and the rounds must be at least 1")
    return arguments


def grow(program, container, count):
    """(milliseconds, page faults) of one growth in a fresh process."""
    try:
        output = subprocess.run([str(program), container, str(count)], check=True,
                                capture_output=True, text=True).stdout
    except FileNotFoundError:
        sys.exit(f"{program} not found: build it first (see bench/README.md)")
    except subprocess.CalledProcessError as error:
        sys.exit(f"{program} {container} {count} failed: {error.stderr.strip()}")
    return parse_fresh_growth(output)


def main():
    arguments = parse_arguments()
    where = quiet_cpu.apply_cpu_option(arguments.cpu)
    peers = [name for name in FRESH_GROWTH_CONTAINERS if name != STACK]
    runs = {name: [] for name in FRESH_GROWTH_CONTAINERS}
    ratios = {name: [] for name in peers}
    for _ in range(arguments.rounds):
        round_times = {}
        for name in FRESH_GROWTH_CONTAINERS:
            milliseconds, faults = grow(arguments.program, name, arguments.count)
            runs[name].append((milliseconds, faults))
            round_times[name] = milliseconds
        for name in peers:
            if round_times[name] > 0:  # a tiny count can take under the clock's step
                ratios[name].append(round_times[STACK] / round_times[name])
    print(f"growth of {arguments.count} ints in a fresh process, median of "
          f"{arguments.rounds} rounds, {where}")
    print(f"| container | msec | page faults | {STACK} / container |")
    print("|---|---:|---:|---:|")
    for name in FRESH_GROWTH_CONTAINERS:
        milliseconds = statistics.median(run[0] for run in runs[name])
        faults = statistics.median(run[1] for run in runs[name])
        ratio = f"{statistics.median(ratios[name]):.2f}" if ratios.get(name) else "-"
        print(f"| {name} | {milliseconds:.1f} | {faults:.0f} | {ratio} |")


if __name__ == "__main__":
    main()
