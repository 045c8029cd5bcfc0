#!/usr/bin/env python3
"""Runs zent_concurrent_bench in ROUNDS rounds of fresh processes, one
process per contender, in an order that turns by one each round, and prints
the tables of each operation (nanoseconds per element, the median over the rounds and
the range, per thread count), the ratios that its goals name, each taken
within one round and then given as the median and range over the rounds,
and whether each goal holds. It draws docs/concurrent.svg, throughput
against threads:

    bench/concurrent_table.py --cpus 7-14 build/release/bench/zent_concurrent_bench

Several builds, one per loop alignment (see bench/README.md), are taken in
turn, round by round:

    bench/concurrent_table.py --cpus 7-14 --rounds 6 \\
        build/align16/bench/zent_concurrent_bench build/align32/bench/zent_concurrent_bench \\
        build/align64/bench/zent_concurrent_bench

The figures of every round are written to build/concurrent.json, from which
--from draws and prints again without running anything.
"""
import argparse
import json
import math
import os
import statistics
import sys
from collections import defaultdict

import quiet_cpu
from zent_bench_results import BENCH_BUILD, REPOSITORY, read_points, run_suite

PROGRAM = BENCH_BUILD / "zent_concurrent_bench"
SAVED = REPOSITORY / "build" / "concurrent.json"
CHART = REPOSITORY / "docs" / "concurrent.svg"

ZENT = "zent::concurrent_stack"
TBB = "tbb::concurrent_vector"
TBB_STD = "tbb::concurrent_vector+std::allocator"
MUTEX = "std::mutex+std::vector"
CLAIM = "fetch_add"
CLAIM_STORE = "fetch_add+store"
WRITE = "memset_fresh_pages"
CLAIMED_BATCHES = "memset_claimed_batches"
HUGE_WRITE = "memset_fresh_huge_pages"
STACK = "zent::stack"

# Each operation's contenders, in the order of the tables and the legend.
OPERATIONS = {
    "push": (ZENT, TBB, TBB_STD, MUTEX, CLAIM, CLAIM_STORE),
    "grow_by_1024": (ZENT, TBB, TBB_STD, WRITE, CLAIMED_BATCHES),
    "grow_by_1024_huge": (ZENT, HUGE_WRITE, CLAIMED_BATCHES),
    "grow_by_1024_huge_idle": (ZENT, HUGE_WRITE, CLAIMED_BATCHES),
    "push_alone": (ZENT, STACK, TBB, TBB_STD),
    "read_random": (ZENT, CLAIM_STORE, STACK),
    "read_in_order": (ZENT, STACK),
}
TITLES = {
    "push": "push of ints",
    "grow_by_1024": "grow_by(1024) batches",
    "grow_by_1024_huge": "grow_by(1024) batches in huge pages, warm",
    "grow_by_1024_huge_idle": "grow_by(1024) batches in huge pages, after 3 s idle",
    "push_alone": "single-threaded push",
    "read_random": "a reader's operator[] at random indices below count()",
    "read_in_order": "a reader's for_each",
}
THREADS = (1, 2, 4, 8)
READ_WRITERS = 4


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="*", default=[PROGRAM], metavar="program",
                        help="zent_concurrent_bench (default %(default)s); with several "
                             "builds, such as one per loop alignment, the rounds take them "
                             "in turn")
    parser.add_argument("--rounds", type=int, default=6,
                        help="rounds of fresh processes (default %(default)s)")
    parser.add_argument("--cpus", default=None, metavar="LIST",
                        help="the CPUs to pin the processes to, as taskset lists them "
                             "(7-14 or 0,2,4-6); default: all those allowed")
    parser.add_argument("--min-time", type=float, default=0.3,
                        help="--benchmark_min_time, seconds per benchmark (default %(default)s)")
    parser.add_argument("--idle-seconds", type=int, default=3,
                        help="the pause before each pass of the huge-page rows after idle "
                             "(default %(default)s; 0 leaves those rows out)")
    parser.add_argument("--warm-pages", action="store_true",
                        help="pass --warm_pages: the containers that use glibc's malloc reuse "
                             "the pages of the pass before, oneTBB's do not (bench/README.md)")
    parser.add_argument("--from", dest="saved", type=argparse.FileType("r"), metavar="FILE",
                        help="print and draw the rounds saved in FILE instead of running")
    parser.add_argument("--save", default=SAVED, help="where to save the rounds' figures "
                        "(default %(default)s)")
    parser.add_argument("--chart", default=CHART, help="the chart (default %(default)s)")
    arguments = parser.parse_args()
    if arguments.rounds < 1:
        parser.error("the rounds must be at least 1")
    return arguments


def parse_cpu_list(text):
    """The CPUs of a taskset list such as 7-14 or 0,2,4-6."""
    cpus = set()
    try:
        for part in text.split(","):
            first, _, last = part.partition("-")
            cpus.update(range(int(first), int(last or first) + 1))
    except ValueError:
        sys.exit(f"--cpus takes a list such as 7-14 or 0,2,4-6, not {text!r}")
    return cpus


def pin(cpus_text):
    """Pins this script, and so the programs it starts, and says where."""
    if cpus_text is not None:
        cpus = parse_cpu_list(cpus_text)
        try:
            os.sched_setaffinity(0, cpus)
        except OSError as error:
            sys.exit(f"cannot pin to CPUs {cpus_text}: {error}")
    return f"pinned to CPUs {quiet_cpu.cpu_list(os.sched_getaffinity(0))}"


def contender_filter(operation, contender):
    escaped = "".join("\\" + character if character in "+.*?()[]{}|^$\\" else character
                      for character in contender)
    return f"^{operation}/{escaped}/"


def run_rounds(programs, rounds, options, idle_seconds):
    """[{"operation/contender/threads": ns per element}] for each round,
    each contender in a fresh process, the order turned each round, and the
    programs taken in turn."""
    cases = [(operation, contender) for operation, contenders in OPERATIONS.items()
             for contender in contenders
             if idle_seconds > 0 or not operation.endswith("_idle")]
    figures = []
    for round_number in range(rounds):
        turn = round_number % len(cases)
        figures.append({})
        program = programs[round_number % len(programs)]
        for operation, contender in cases[turn:] + cases[:turn]:
            idle = [f"--idle_seconds={idle_seconds}"] if operation.endswith("_idle") else []
            results = run_suite(program, contender_filter(operation, contender), *options, *idle)
            for point in read_points(results):
                key = f"{point.operation}/{point.container}/{point.count}"
                figures[-1][key] = point.value
        print(f"round {round_number + 1} of {rounds} done", file=sys.stderr)
    return figures


def figure_of(rounds, operation, contender, threads):
    """The figures of every round that has this one, in order."""
    key = f"{operation}/{contender}/{threads}"
    return [figures[key] for figures in rounds if key in figures]


def spread(values, digits=3):
    if not values:
        return "-"
    low, middle, high = min(values), statistics.median(values), max(values)
    text = f"{middle:.{digits}g}"
    return text if len(values) == 1 else f"{text} ({low:.{digits}g}-{high:.{digits}g})"


def ratios(rounds, numerator, denominator):
    """numerator / denominator within each round that has both, where each
    is (operation, contender, threads)."""
    found = []
    for figures in rounds:
        top = figures.get("/".join(map(str, numerator)))
        bottom = figures.get("/".join(map(str, denominator)))
        if top is not None and bottom:
            found.append(top / bottom)
    return found


def print_time_tables(rounds):
    for operation, contenders in OPERATIONS.items():
        if operation.startswith("read"):
            continue
        present = [name for name in contenders if any(figure_of(rounds, operation, name, t)
                                                      for t in THREADS)]
        if not present:
            continue
        print(f"\n{TITLES[operation]}, ns per element, median (range) over the rounds\n")
        print("| threads | " + " | ".join(f"`{name}`" for name in present) + " |")
        print("|---:|" + "---:|" * len(present))
        for threads in THREADS:
            cells = [spread(figure_of(rounds, operation, name, threads)) for name in present]
            if any(cell != "-" for cell in cells):
                print(f"| {threads} | " + " | ".join(cells) + " |")
    print("\nreaders, ns per element read, median (range) over the rounds\n")
    print("| reads | `zent::concurrent_stack`, 4 writers | `zent::concurrent_stack`, no writers "
          "| `fetch_add+store`, 4 writers | `fetch_add+store`, no writers "
          "| `zent::stack`, no writers |")
    print("|---|---:|---:|---:|---:|---:|")
    for operation in ("read_random", "read_in_order"):
        cells = [spread(figure_of(rounds, operation, ZENT, READ_WRITERS)),
                 spread(figure_of(rounds, operation, ZENT, 0)),
                 spread(figure_of(rounds, operation, CLAIM_STORE, READ_WRITERS)),
                 spread(figure_of(rounds, operation, CLAIM_STORE, 0)),
                 spread(figure_of(rounds, operation, STACK, 0))]
        print(f"| {TITLES[operation]} | " + " | ".join(cells) + " |")


def verdict(values, holds):
    if not values:
        return "not measured"
    median = statistics.median(values)
    every = all(holds(value) for value in values)
    if every:
        return "met in every round"
    return "met by the median" if holds(median) else "not met"


def goal_rows(rounds):
    """(what, ratio figures, the goal in words, its verdict) for each goal;
    every ratio is of times, zent's on top, taken within one round."""
    rows = []

    def row(what, numerator, denominator, goal="reported", holds=None):
        values = ratios(rounds, numerator, denominator)
        rows.append((what, values, goal, verdict(values, holds) if holds else ""))

    for threads in THREADS:
        row(f"grow_by, {threads} thread(s): zent's time / tbb's", ("grow_by_1024", ZENT, threads),
            ("grow_by_1024", TBB, threads), "<= 0.5", lambda r: r <= 0.5)
        row(f"grow_by, {threads} thread(s): zent's time / the write limit's",
            ("grow_by_1024", ZENT, threads), ("grow_by_1024", WRITE, threads), "<= 1.3",
            lambda r: r <= 1.3)
        row(f"grow_by, {threads} thread(s): zent's time / claimed batches'",
            ("grow_by_1024", ZENT, threads), ("grow_by_1024", CLAIMED_BATCHES, threads))
    row("grow_by, 8 threads: zent's throughput / its own at 1 thread", ("grow_by_1024", ZENT, 1),
        ("grow_by_1024", ZENT, 8), ">= 3", lambda r: r >= 3)
    for threads in THREADS:
        row(f"grow_by in huge pages, {threads} thread(s): zent's time / the huge write limit's",
            ("grow_by_1024_huge", ZENT, threads), ("grow_by_1024_huge", HUGE_WRITE, threads),
            "<= 1.5", lambda r: r <= 1.5)
        row(f"grow_by in huge pages, {threads} thread(s): zent's time / claimed batches'",
            ("grow_by_1024_huge", ZENT, threads), ("grow_by_1024_huge", CLAIMED_BATCHES, threads))
        row(f"grow_by in huge pages after idle, {threads} thread(s): zent's time / its own warm",
            ("grow_by_1024_huge_idle", ZENT, threads), ("grow_by_1024_huge", ZENT, threads))
    for threads in THREADS[1:]:
        row(f"push, {threads} threads: zent's time / tbb's", ("push", ZENT, threads),
            ("push", TBB, threads), "<= 1", lambda r: r <= 1)
    for threads in THREADS:
        row(f"push, {threads} thread(s): zent's time / fetch_add+store's", ("push", ZENT, threads),
            ("push", CLAIM_STORE, threads))
    row("single-threaded push: zent's time / tbb's", ("push_alone", ZENT, 1),
        ("push_alone", TBB, 1), "<= 1", lambda r: r <= 1)
    row("single-threaded push: zent's time / zent::stack's", ("push_alone", ZENT, 1),
        ("push_alone", STACK, 1))
    row(f"{TITLES['read_random']}: zent's time with 4 writers / zent::stack's alone",
        ("read_random", ZENT, READ_WRITERS), ("read_random", STACK, 0), "<= 1.2",
        lambda r: r <= 1.2)
    row(f"{TITLES['read_random']}: zent's time with 4 writers / fetch_add+store's with 4 writers",
        ("read_random", ZENT, READ_WRITERS), ("read_random", CLAIM_STORE, READ_WRITERS))
    row(f"{TITLES['read_random']}: fetch_add+store's time with 4 writers / zent::stack's alone",
        ("read_random", CLAIM_STORE, READ_WRITERS), ("read_random", STACK, 0))
    row(f"{TITLES['read_in_order']}: zent's time with 4 writers / zent::stack's alone",
        ("read_in_order", ZENT, READ_WRITERS), ("read_in_order", STACK, 0), "<= 1.0",
        lambda r: r <= 1.0)
    return rows


def print_goals(rounds):
    print("\nthe goals, each ratio taken within a round: median (range) over the rounds\n")
    print("| ratio | figure | goal | verdict |")
    print("|---|---:|---|---|")
    for what, values, goal, outcome in goal_rows(rounds):
        print(f"| {what} | {spread(values, 2)} | {goal} | {outcome} |")


# --- the chart: written as SVG by hand, so that it needs no plotting library.

COLOURS = {ZENT: "#1f77b4", TBB: "#d62728", TBB_STD: "#e377c2", MUTEX: "#ff7f0e",
           CLAIM: "#7f7f7f", CLAIM_STORE: "#9467bd", WRITE: "#2ca02c",
           CLAIMED_BATCHES: "#17becf", HUGE_WRITE: "#bcbd22"}
DASHED = {CLAIM, CLAIM_STORE, WRITE, CLAIMED_BATCHES, HUGE_WRITE}
PANEL_WIDTH, PANEL_HEIGHT = 360, 260
MARGIN_LEFT, MARGIN_RIGHT, MARGIN_TOP, MARGIN_BOTTOM = 70, 20, 60, 50
LEGEND_HEIGHT = 74
FOOTER_HEIGHT = 24


def throughput(rounds, operation, contender, threads):
    """Elements per second, from the median time per element."""
    values = figure_of(rounds, operation, contender, threads)
    return 1e9 / statistics.median(values) if values else None


def powers_of_ten(low, high):
    """The decades and their halves and fifths that span [low, high]."""
    ticks = []
    decade = 10.0 ** int(f"{low:e}".split("e")[1])
    while decade <= high * 10:
        for step in (1, 2, 5):
            tick = decade * step
            if low / 1.01 <= tick <= high * 1.01:
                ticks.append(tick)
        decade *= 10
    return ticks


def rate_label(rate):
    for scale, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if rate >= scale:
            return f"{rate / scale:g}{suffix}"
    return f"{rate:g}"


def panel(rounds, operation, left, top):
    """The SVG of one panel, throughput on a log axis against threads."""
    lines = {}
    for contender in OPERATIONS[operation]:
        points = [(threads, throughput(rounds, operation, contender, threads))
                  for threads in THREADS]
        points = [(threads, rate) for threads, rate in points if rate]
        if points:
            lines[contender] = points
    rates = [rate for points in lines.values() for _, rate in points]
    if not rates:
        return []
    low = 10.0 ** int(f"{min(rates) / 1.2:e}".split("e")[1])
    high = max(rates) * 1.3
    width = PANEL_WIDTH - MARGIN_LEFT - MARGIN_RIGHT
    height = PANEL_HEIGHT - MARGIN_TOP - MARGIN_BOTTOM

    def x_of(threads):
        return left + MARGIN_LEFT + width * THREADS.index(threads) / (len(THREADS) - 1)

    def y_of(rate):
        share = (math.log10(rate) - math.log10(low)) / (math.log10(high) - math.log10(low))
        return top + MARGIN_TOP + height * (1 - share)

    svg = [f'<text x="{left + MARGIN_LEFT + width / 2:.1f}" y="{top + MARGIN_TOP - 14}" '
           f'text-anchor="middle" font-size="14">{TITLES[operation]}</text>',
           f'<rect x="{left + MARGIN_LEFT}" y="{top + MARGIN_TOP}" width="{width}" '
           f'height="{height}" fill="none" stroke="#333"/>']
    for tick in powers_of_ten(low, high):
        y = y_of(tick)
        svg.append(f'<line x1="{left + MARGIN_LEFT}" x2="{left + MARGIN_LEFT + width}" '
                   f'y1="{y:.1f}" y2="{y:.1f}" stroke="#ddd"/>')
        svg.append(f'<text x="{left + MARGIN_LEFT - 6}" y="{y + 4:.1f}" text-anchor="end" '
                   f'font-size="11">{rate_label(tick)}</text>')
    for threads in THREADS:
        x = x_of(threads)
        svg.append(f'<text x="{x:.1f}" y="{top + MARGIN_TOP + height + 16}" '
                   f'text-anchor="middle" font-size="11">{threads}</text>')
    svg.append(f'<text x="{left + MARGIN_LEFT + width / 2:.1f}" '
               f'y="{top + MARGIN_TOP + height + 34}" text-anchor="middle" font-size="12">'
               f'threads</text>')
    middle = top + MARGIN_TOP + height / 2
    svg.append(f'<text x="{left + 16}" y="{middle:.1f}" text-anchor="middle" font-size="12" '
               f'transform="rotate(-90 {left + 16} {middle:.1f})">elements per second</text>')
    for contender, points in lines.items():
        path = " ".join(f"{x_of(threads):.1f},{y_of(rate):.1f}" for threads, rate in points)
        dash = ' stroke-dasharray="6,4"' if contender in DASHED else ""
        colour = COLOURS[contender]
        svg.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                   f'stroke-width="2"{dash}/>')
        for threads, rate in points:
            svg.append(f'<circle cx="{x_of(threads):.1f}" cy="{y_of(rate):.1f}" r="3.5" '
                       f'fill="{colour}"><title>{contender}, {threads} thread(s): '
                       f'{rate_label(rate)} elements/s</title></circle>')
    return svg


LEGEND_NAMES = {ZENT: ZENT, TBB: TBB, TBB_STD: "tbb::concurrent_vector, std::allocator",
                MUTEX: "std::mutex around std::vector",
                CLAIM: "claim limit: fetch_add on one atomic",
                CLAIM_STORE: "claim and store: fetch_add, then the int at its index",
                WRITE: "write limit: memset of fresh pages",
                CLAIMED_BATCHES: "memset of batches claimed over one region",
                HUGE_WRITE: "write limit in huge pages"}


def draw_chart(rounds, where, path):
    operations = ("push", "grow_by_1024", "grow_by_1024_huge")
    total_width = PANEL_WIDTH * len(operations)
    total_height = LEGEND_HEIGHT + PANEL_HEIGHT + FOOTER_HEIGHT
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{total_width}" '
           f'height="{total_height}" viewBox="0 0 {total_width} {total_height}" '
           f'font-family="sans-serif">',
           f'<rect width="{total_width}" height="{total_height}" fill="white"/>',
           f'<text x="{total_width / 2}" y="20" text-anchor="middle" font-size="15">'
           f'8Mi ints from 1 to 8 threads: throughput (higher is better)</text>']
    names = [name for name in LEGEND_NAMES
             if any(figure_of(rounds, operation, name, t) for operation in operations
                    for t in THREADS)]
    for index, name in enumerate(names):
        x = 20 + (index % 3) * (total_width - 40) / 3
        y = 38 + (index // 3) * 14
        dash = ' stroke-dasharray="6,4"' if name in DASHED else ""
        svg.append(f'<line x1="{x:.1f}" x2="{x + 24:.1f}" y1="{y}" y2="{y}" '
                   f'stroke="{COLOURS[name]}" stroke-width="2"{dash}/>')
        svg.append(f'<text x="{x + 30:.1f}" y="{y + 4}" font-size="11">{LEGEND_NAMES[name]}'
                   f'</text>')
    for index, operation in enumerate(operations):
        svg.extend(panel(rounds, operation, index * PANEL_WIDTH, LEGEND_HEIGHT - 20))
    svg.append(f'<text x="{total_width / 2}" y="{total_height - 8}" text-anchor="middle" '
               f'font-size="10" fill="#666">{where}</text>')
    svg.append("</svg>")
    with open(path, "w", encoding="utf-8") as chart:
        chart.write("\n".join(svg) + "\n")


def main():
    arguments = parse_arguments()
    if arguments.saved:
        saved = json.load(arguments.saved)
        rounds, where = saved["rounds"], saved["where"]
    else:
        where = pin(arguments.cpus)
        options = [f"--benchmark_min_time={arguments.min_time}"]
        options += ["--warm_pages"] if arguments.warm_pages else []
        rounds = run_rounds(arguments.programs, arguments.rounds, options, arguments.idle_seconds)
        builds = f" of {len(arguments.programs)} builds" if len(arguments.programs) > 1 else ""
        pages = "warm pages" if arguments.warm_pages else "fresh pages"
        where = f"median of {len(rounds)} rounds of fresh processes{builds}, {pages}, {where}"
        os.makedirs(os.path.dirname(os.path.abspath(arguments.save)), exist_ok=True)
        with open(arguments.save, "w", encoding="utf-8") as save:
            json.dump({"where": where, "rounds": rounds}, save, indent=1)
    print(f"zent_concurrent_bench, {where}")
    print_time_tables(rounds)
    print_goals(rounds)
    draw_chart(rounds, where, arguments.chart)
    print(f"\nwrote {arguments.chart}", file=sys.stderr)


if __name__ == "__main__":
    main()
