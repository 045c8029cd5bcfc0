#!/usr/bin/env python3
"""Times growth of ints in fresh processes: runs zent_fresh_growth for each
container in turn, ROUNDS times, and prints the median milliseconds and page
faults of each, and the stack's median ratio to each peer within a round.

    bench/fresh_growth.py build/release/bench/zent_fresh_growth [COUNT] [ROUNDS]
"""
import statistics
import subprocess
import sys

CONTAINERS = ["zent::stack", "std::vector", "std::vector+reserve", "std::deque"]


def grow(program, container, count):
    words = subprocess.run([program, container, str(count)], check=True,
                           capture_output=True, text=True).stdout.split()
    return float(words[2]), int(words[4])


def main():
    program = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 12800000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    runs = {name: [] for name in CONTAINERS}
    ratios = {name: [] for name in CONTAINERS[1:]}
    for _ in range(rounds):
        round_times = {}
        for name in CONTAINERS:
            milliseconds, faults = grow(program, name, count)
            runs[name].append((milliseconds, faults))
            round_times[name] = milliseconds
        for name in ratios:
            ratios[name].append(round_times["zent::stack"] / round_times[name])
    print(f"growth of {count} ints in a fresh process, median of {rounds} rounds")
    print("| container | msec | page faults | zent::stack / container |")
    print("|---|---:|---:|---:|")
    for name in CONTAINERS:
        milliseconds = statistics.median(run[0] for run in runs[name])
        faults = statistics.median(run[1] for run in runs[name])
        ratio = f"{statistics.median(ratios[name]):.2f}" if name in ratios else "-"
        print(f"| {name} | {milliseconds:.1f} | {faults:.0f} | {ratio} |")


if __name__ == "__main__":
    main()
