#!/usr/bin/env python3
"""Runs the benchmarks behind the README's table on this machine and prints
that table in markdown: for each row, zent::stack's figure and each peer's
over it (how many times faster, or smaller, zent is), each the median over
fresh processes with its spread (min-max),
and the machine, compiler and Boost that gave them.

    bench/readme_table.py                      # build/release/bench/zent_bench
    bench/readme_table.py --quick              # fewer, shorter processes

Each process runs every contender of every row, their repetitions in a
random order (Google Benchmark's random interleaving), and the ratios are
taken within the process, so that a slow process moves every contender.

Where the compiler happens to place a hot loop can move it by a third, so
a figure about a loop is worth as much as the spread over placements. Give
builds made with -falign-loops=16, 32 and 64 and the script runs them in
turn, the order rotated every round, and gives the median over the
placements, the spread over every process of all of them, and each
placement's own medians:

    for align in 16 32 64; do
      cmake --preset release -B build/align$align -DCMAKE_CXX_FLAGS=-falign-loops=$align
      cmake --build build/align$align --target zent_bench
    done
    bench/readme_table.py --build-dir build/align16 --build-dir build/align32 \\
        --build-dir build/align64
"""
import argparse
import os
import pathlib
import re
import statistics
import subprocess
from collections import defaultdict, namedtuple

import quiet_cpu
from zent_bench_results import (DEQUE, PEAK_MEMORY_UNIT, REPOSITORY, STACK, VECTOR, read_points,
                                run_suite)

Row = namedtuple("Row", "operation count label")

# The README's rows, in its order.
ROWS = (
    Row("push_int", 1000000, "push of an `int` (1M)"),
    Row("grow_record", 12800000, "growth by a record holding a string (12.8M)"),
    Row("index_random", 1000000, "`operator[]` at random (1M)"),
    Row("pop_int", 1000000, "`top()` and `pop()` (1M)"),
    Row("for_each", 12800000, "sum of every element by `for_each` (12.8M)"),
    Row("peak_memory_record", 12800000,
        "peak memory while growing, × the elements' bytes (12.8M)"),
)
# The containers the stack is set against, in the table's order.
PEERS = (VECTOR, DEQUE, "boost::deque", "boost::stable_vector", "boost::segtor")

DEFAULT_BUILD = REPOSITORY / "build" / "release"
SUITE_IN_BUILD = pathlib.Path("bench") / "zent_bench"
ZEN_GENERATIONS = {23: "Zen or Zen 2", 25: "Zen 3 or Zen 4", 26: "Zen 5"}  # AMD CPU families


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--processes", type=int,
                        help="fresh processes per build (default 5, 3 with --quick)")
    parser.add_argument("--build-dir", action="append", type=pathlib.Path, dest="build_dirs",
                        metavar="DIR",
                        help="a build tree holding bench/zent_bench; give several to take the "
                             f"median over their loop placements (default {DEFAULT_BUILD})")
    parser.add_argument("--quick", action="store_true",
                        help="3 processes and a tenth of the time per benchmark: a first look")
    parser.add_argument("--repetitions", type=int, default=3,
                        help="repetitions of each benchmark in a process, whose median is the "
                             "process's figure (default %(default)s)")
    quiet_cpu.add_cpu_option(parser)
    arguments = parser.parse_args()
    if arguments.processes is None:
        arguments.processes = 3 if arguments.quick else 5
    if arguments.processes < 1 or arguments.repetitions < 1:
        parser.error("--processes and --repetitions must be at least 1")
    arguments.build_dirs = arguments.build_dirs or [DEFAULT_BUILD]
    for build in arguments.build_dirs:
        if not (build / SUITE_IN_BUILD).is_file():
            parser.error(f"{build / SUITE_IN_BUILD} not found: build zent_bench there first "
                         "(see bench/README.md)")
    return arguments


def row_filter():
    """The regular expression that selects every figure of the table."""
    containers = "|".join(re.escape(name) for name in (STACK, *PEERS))
    return "|".join(f"^{row.operation}/({containers})/{row.count}(/|$)" for row in ROWS)


def one_process(program, min_time, repetitions):
    """The figures of one fresh process, {(operation, count): {container:
    value}}, and the context it recorded."""
    results = run_suite(program, row_filter(), f"--benchmark_min_time={min_time}",
                        f"--benchmark_repetitions={repetitions}",
                        "--benchmark_enable_random_interleaving=true",
                        "--benchmark_report_aggregates_only=true")
    figures = defaultdict(dict)
    for point in read_points(results):
        figures[(point.operation, point.count)][point.container] = point.value
    return figures, results.get("context", {})


def measure(arguments):
    """Runs the processes, the builds in turn and their order rotated each
    round. Returns, per build, {(row, container): [zent's figure or the
    peer's over zent's, one per process]}, and the last context recorded."""
    min_time = 0.01 if arguments.quick else 0.1
    builds = arguments.build_dirs
    samples = {build: defaultdict(list) for build in builds}
    context = {}
    for round_number in range(arguments.processes):
        shift = round_number % len(builds)
        for build in builds[shift:] + builds[:shift]:
            figures, context = one_process(build / SUITE_IN_BUILD, min_time,
                                           arguments.repetitions)
            for row in ROWS:
                measured = figures.get((row.operation, row.count), {})
                if STACK not in measured:
                    raise SystemExit(f"{build / SUITE_IN_BUILD} gave no {row.operation}/{STACK}")
                zent = measured[STACK]
                samples[build][(row, STACK)].append(zent)
                for peer in PEERS:
                    if measured.get(peer) and zent:
                        samples[build][(row, peer)].append(measured[peer] / zent)
    return samples, context


def figure(value):
    return f"{value:.3g}"


def ratio(value):
    return f"{value:.2f}"


def cell(per_build, key, show):
    """The median over the builds of each build's median, and the least and
    greatest process of any build unless they read the same; `show`
    formats one number."""
    measured = [values[key] for values in per_build.values() if values.get(key)]
    if not measured:
        return None
    middle = statistics.median(statistics.median(values) for values in measured)
    every = [value for values in measured for value in values]
    low, high = show(min(every)), show(max(every))
    return show(middle) if low == high else f"{show(middle)} ({low}-{high})"


def missing(row, peer, built):
    if peer not in built:
        return "not built"
    return "not measured" if row.operation.startswith("peak_memory") else "-"


def print_table(per_build):
    built = {container for values in per_build.values() for (_, container) in values}
    print(f"| median (min-max) | `{STACK}`, ns per element | "
          + " | ".join(f"`{peer}` ÷ `{STACK}`" for peer in PEERS) + " |")
    print("|---|" + "---:|" * (1 + len(PEERS)))
    for row in ROWS:
        zent = cell(per_build, (row, STACK), figure)
        cells = [cell(per_build, (row, peer), ratio) or missing(row, peer, built) for peer in PEERS]
        print(f"| {row.label} | {zent} | " + " | ".join(cells) + " |")


def print_placements(samples):
    """Each build's medians, row by row: how far a placement moves them."""
    print("\nEach build's medians (the median over its processes):\n")
    print("| row | build | `" + STACK + "` | " + " | ".join(f"`{peer}` ÷" for peer in PEERS)
          + " |")
    print("|---|---|" + "---:|" * (1 + len(PEERS)))
    for row in ROWS:
        if row.operation.startswith("peak_memory"):
            continue
        for build, values in samples.items():
            cells = [figure(statistics.median(values[(row, STACK)]))]
            cells += [ratio(statistics.median(values[(row, peer)])) if values.get((row, peer))
                      else "-" for peer in PEERS]
            print(f"| {row.label} | {build.name} | " + " | ".join(cells) + " |")


def lscpu():
    try:
        listing = subprocess.run(["lscpu"], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    fields = (line.split(":", 1) for line in listing.splitlines() if ":" in line)
    return {name.strip(): value.strip() for name, value in fields}


def describe_cpu():
    """The CPU as lscpu names it, with its generation where the family
    tells it, its core count and its hypervisor."""
    cpu = lscpu()
    name = cpu.get("Model name", "unknown CPU")
    family = cpu.get("CPU family", "")
    generation = ZEN_GENERATIONS.get(int(family)) if family.isdigit() else None
    if cpu.get("Vendor ID") == "AuthenticAMD" and generation:
        name += f" ({generation}: family {family}, model {cpu.get('Model', '?')})"
    cores = f"{cpu.get('CPU(s)', os.cpu_count())} CPUs"
    guest = (f", a {cpu['Hypervisor vendor']} guest" if "Hypervisor vendor" in cpu
             else ", no hypervisor")
    return f"{name}, {cores}{guest}"


def load():
    return "load average %.1f" % os.getloadavg()[0]


def main():
    arguments = parse_arguments()
    where = quiet_cpu.apply_cpu_option(arguments.cpu)
    load_before = load()
    samples, context = measure(arguments)
    builds = ", ".join(str(build) for build in arguments.build_dirs)
    placements = (f"; the median over {len(samples)} builds' medians, the spread over every "
                  "process of all of them" if len(samples) > 1 else "")
    print(f"{describe_cpu()}; {context.get('compiler', 'compiler not recorded')}, "
          f"Boost {context.get('boost_version', 'not recorded')}; {where}; "
          f"{load_before} before the run, {load()} after.")
    print(f"{arguments.processes} fresh processes of {builds}, each running every contender, "
          f"{arguments.repetitions} repetitions in a random order{placements}. "
          f"A ratio above 1: zent is that many times faster (or smaller, in "
          f"{PEAK_MEMORY_UNIT}).\n")
    print_table(samples)
    if len(samples) > 1:
        print_placements(samples)


if __name__ == "__main__":
    main()
