#!/usr/bin/env python3
"""Draws the results of zent_bench: one panel per operation, one line per
container, time per element (or peak memory over the elements' bytes)
against the count, and writes every figure as a Markdown table beside the
chart. Any subset of the suite can be drawn, down to a single benchmark.

It needs matplotlib; Debian's package is seen by /usr/bin/python3:

    apt-get update && apt-get install -y python3-matplotlib
    /usr/bin/python3 bench/plot_bench.py build/bench.json          # docs/bench.svg, docs/bench.md
    /usr/bin/python3 bench/plot_bench.py build/bench.json --png    # docs/bench.png, docs/bench.md

bench/README.md says how to run the suite into build/bench.json.
"""
import argparse
import pathlib
import sys
from collections import defaultdict

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.ticker import FixedLocator, NullLocator
except ImportError:  # main says what to install; --help works without it
    plt = None

from zent_bench_results import (CONTAINERS, PEAK_MEMORY_UNIT, REPOSITORY, SUITE_RESULTS,
                                TIME_UNIT, container_rank, describe_machine, load_results,
                                read_points, repetitions)

# The suite's operations in reading order, with their panel titles; an
# operation not listed here comes after them, titled by its name.
PANEL_TITLES = {
    "grow_int": "growth by push: int",
    "grow_string": "growth by push: std::string",
    "grow_record": "growth by push: record",
    "push_int": "push of int from empty",
    "pop_int": "top and pop to empty: int",
    "push3_pop2_int": "push 3, pop 2: int",
    "swing_at_buffer_edge": "pop 2, push 2 past a full buffer",
    "index_in_order": "operator[] in order",
    "index_random": "operator[] at random",
    "for_each": "for_each (std::for_each for the others)",
    "segments": "sum through segments() (a plain loop for the others)",
    "range_for": "range-for",
    "iterator_loop": "iterator loop",
    "peak_memory_int": "peak memory of growth: int",
    "peak_memory_string": "peak memory of growth: std::string",
    "peak_memory_record": "peak memory of growth: record",
}

# One colour and marker per container of the suite, the same in every
# panel; a container the suite does not name gets the next free pair.
COLOURS = ["tab:blue", "tab:cyan", "tab:red", "tab:orange", "tab:green", "tab:purple",
           "tab:olive", "tab:brown", "tab:pink", "tab:gray"]
MARKERS = ["o", "v", "s", "D", "^", "P", "X", "*", "h", "<"]

COLUMNS = 3
PANEL_WIDTH = 4.4  # inches
PANEL_HEIGHT = 3.2
SMALLEST_WIDTH = 6.5  # room for the title over a single panel
LEGEND_ENTRY_WIDTH = 1.6
TITLE_HEIGHT = 0.4
LEGEND_ROW_HEIGHT = 0.22
LEGEND_PADDING = 0.1
FOOTER_HEIGHT = 0.3


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("results", nargs="?", default=SUITE_RESULTS, type=pathlib.Path,
                        help="zent_bench's JSON output (default %(default)s)")
    parser.add_argument("--png", action="store_true", help="write a PNG instead of an SVG")
    parser.add_argument("--output", type=pathlib.Path,
                        help="the chart's file (default docs/bench.svg, or docs/bench.png with "
                             "--png); the table goes beside it, with the suffix .md")
    arguments = parser.parse_args()
    if arguments.output is None:
        suffix = "png" if arguments.png else "svg"
        arguments.output = REPOSITORY / "docs" / f"bench.{suffix}"
    return arguments


def operation_rank(operation):
    known = list(PANEL_TITLES)
    return (known.index(operation) if operation in known else len(known), operation)


def group_points(points):
    """Maps operation -> (unit, container -> sorted [(count, value)]), the
    operations in reading order and the containers in the suite's."""
    by_operation = defaultdict(lambda: defaultdict(list))
    units = {}
    for point in points:
        by_operation[point.operation][point.container].append((point.count, point.value))
        units[point.operation] = point.unit
    grouped = {}
    for operation in sorted(by_operation, key=operation_rank):
        by_container = by_operation[operation]
        grouped[operation] = (units[operation],
                              {container: sorted(by_container[container])
                               for container in sorted(by_container, key=container_rank)})
    return grouped


def containers_in(grouped):
    names = {container for _, by_container in grouped.values() for container in by_container}
    return sorted(names, key=container_rank)


def container_styles(containers):
    """(colour, marker) of each container: the suite's keep their places
    whichever of them a run has, so a colour always means one container."""
    styles = {}
    extra = len(CONTAINERS)
    for container in containers:
        if container in CONTAINERS:
            index = CONTAINERS.index(container)
        else:
            index, extra = extra, extra + 1
        styles[container] = (COLOURS[index % len(COLOURS)], MARKERS[index % len(MARKERS)])
    return styles


def count_label(count):
    if count >= 1_000_000:
        return f"{count / 1_000_000:g}M"
    if count >= 1_000:
        return f"{count / 1_000:g}k"
    return str(count)


def figure_line(results):
    count = repetitions(results)
    points = f"median of {count} runs" if count > 1 else "one run"
    date = results.get("context", {}).get("date", "")[:10]
    return f"{describe_machine(results)}; {points} per point; {date}"


def write_table(results, grouped, output):
    """Every figure of the chart as a Markdown table, one row per operation
    and count, one column per container."""
    containers = containers_in(grouped)
    lines = [f"zent_bench figures ({figure_line(results)}).",
             f"Times in {TIME_UNIT}; peak_memory as {PEAK_MEMORY_UNIT} (1 is no memory "
             "beyond the elements).", "",
             "| operation | count | " + " | ".join(containers) + " |",
             "|---|---:|" + "---:|" * len(containers)]
    for operation, (_, by_container) in grouped.items():
        counts = sorted({count for points in by_container.values() for count, _ in points})
        for count in counts:
            cells = []
            for container in containers:
                values = dict(by_container.get(container, []))
                cells.append(f"{values[count]:.3g}" if count in values else "")
            lines.append(f"| {operation} | {count_label(count)} | " + " | ".join(cells) + " |")
    output.write_text("\n".join(lines) + "\n", encoding="utf-8")


def draw_panel(axes, title, unit, by_container, styles):
    counts = sorted({count for points in by_container.values() for count, _ in points})
    for container, points in by_container.items():
        colour, marker = styles[container]
        axes.plot([count for count, _ in points], [value for _, value in points],
                  color=colour, marker=marker, markersize=4, linewidth=1.5, label=container)
    axes.set_title(title, fontsize=10)
    axes.set_xscale("log")
    axes.xaxis.set_major_locator(FixedLocator(counts))
    axes.xaxis.set_minor_locator(NullLocator())
    axes.set_xticklabels([count_label(count) for count in counts])
    if len(counts) == 1:  # a log axis needs a span around a single count
        axes.set_xlim(counts[0] / 2, counts[0] * 2)
    axes.set_ylim(bottom=0)
    axes.set_xlabel("elements", fontsize=8)
    axes.set_ylabel(unit, fontsize=9)
    axes.tick_params(labelsize=8)
    axes.grid(True, which="major", alpha=0.3)


def draw_chart(results, grouped, output):
    plt.rcParams["svg.fonttype"] = "none"
    plt.rcParams["svg.hashsalt"] = "zent_bench"  # the same data makes the same file
    columns = min(COLUMNS, len(grouped))
    rows = -(-len(grouped) // columns)
    containers = containers_in(grouped)
    styles = container_styles(containers)
    width = max(PANEL_WIDTH * columns, SMALLEST_WIDTH)
    legend_columns = max(1, min(len(containers), int(width // LEGEND_ENTRY_WIDTH)))
    legend_rows = -(-len(containers) // legend_columns)
    header = TITLE_HEIGHT + LEGEND_ROW_HEIGHT * legend_rows + LEGEND_PADDING
    height = PANEL_HEIGHT * rows + header + FOOTER_HEIGHT
    figure, grid = plt.subplots(rows, columns, figsize=(width, height), squeeze=False)
    for axes, (operation, (unit, by_container)) in zip(grid.flat, grouped.items()):
        draw_panel(axes, PANEL_TITLES.get(operation, operation), unit, by_container, styles)
    for axes in list(grid.flat)[len(grouped):]:
        axes.set_visible(False)
    # The legend names every container drawn, whichever panels it is in.
    handles = [Line2D([], [], color=styles[name][0], marker=styles[name][1], markersize=4,
                      linewidth=1.5) for name in containers]
    figure.legend(handles, containers, loc="upper center", ncol=legend_columns, fontsize=9,
                  frameon=False, bbox_to_anchor=(0.5, 1 - TITLE_HEIGHT / height))
    figure.suptitle("zent_bench: time and peak memory per element (lower is better)",
                    fontsize=12, y=1 - 0.1 / height, va="top")
    figure.text(0.5, 0.1 / height, figure_line(results), ha="center", fontsize=8,
                color="dimgray")
    figure.tight_layout(rect=(0, FOOTER_HEIGHT / height, 1, 1 - header / height))
    output.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(output, metadata={"Date": None} if output.suffix == ".svg" else None)


def main():
    arguments = parse_arguments()
    results = load_results(arguments.results)
    grouped = group_points(read_points(results))
    if not grouped:
        sys.exit(f"{arguments.results} holds no zent_bench figures")
    if plt is None:
        sys.exit("plot_bench.py needs matplotlib: apt-get install -y python3-matplotlib, "
                 "then run it with /usr/bin/python3")
    draw_chart(results, grouped, arguments.output)
    table = arguments.output.with_suffix(".md")
    write_table(results, grouped, table)
    print(f"wrote {arguments.output} and {table}")


if __name__ == "__main__":
    main()
