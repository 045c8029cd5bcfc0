#!/usr/bin/python3
"""Draws the results of zent_bench: one panel per operation, one line per
container, time per element (or peak bytes per element) against the count.

Commands, from the root of the repository:

  Install the plotting library (Debian's package; /usr/bin/python3 is the
  Python that sees it):
    apt-get update && apt-get install -y python3-matplotlib

  Build and run the suite (Release), pinned to one core, into docs/bench.json
  (the console shows the results as they come; about two minutes):
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DZENT_BUILD_TESTS=OFF -DZENT_BUILD_BENCH=ON
    cmake --build build/bench --target zent_bench
    taskset -c 3 build/bench/bench/zent_bench --benchmark_min_time=0.1 \
          --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
          --benchmark_out_format=json --benchmark_out=docs/bench.json

  Make the chart (docs/bench.svg; --png writes docs/bench.png instead) and
  the table of its figures (docs/bench.md):
    /usr/bin/python3 bench/plot_bench.py build/bench.json
"""

import argparse
import json
import pathlib
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)
from matplotlib.ticker import FixedLocator, NullLocator  # noqa: E402

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent

# The panels, in reading order: the benchmark's operation name and its title.
TIME_PANELS = [
    ("grow_int", "growth by push: int"),
    ("grow_string", "growth by push: std::string"),
    ("grow_record", "growth by push: record"),
    ("push_int", "push of int from empty"),
    ("pop_int", "top and pop to empty: int"),
    ("push3_pop2_int", "push 3, pop 2: int"),
    ("swing_at_buffer_edge", "pop 2, push 2 past a full buffer"),
    ("index_in_order", "operator[] in order"),
    ("index_random", "operator[] at random"),
    ("for_each", "for_each (std::for_each for std::)"),
    ("segments", "sum through segments() (a plain loop for the others)"),
    ("range_for", "range-for"),
    ("iterator_loop", "iterator loop"),
]
MEMORY_PANELS = [
    ("peak_memory_int", "peak memory of growth: int"),
    ("peak_memory_string", "peak memory of growth: std::string"),
    ("peak_memory_record", "peak memory of growth: record"),
]

# One colour and marker per container, the same in every panel.
CONTAINER_STYLES = {
    "zent::stack": ("tab:blue", "o"),
    "zent::pmr::stack": ("tab:cyan", "v"),
    "std::vector": ("tab:red", "s"),
    "std::vector+reserve": ("tab:orange", "D"),
    "std::deque": ("tab:green", "^"),
    "boost::devector": ("tab:purple", "P"),
    "boost::deque": ("tab:olive", "X"),
    "boost::stable_vector": ("tab:brown", "*"),
}

NANOSECONDS_PER_SECOND = 1e9


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="?", default=REPOSITORY / "build" / "bench.json",
                        type=pathlib.Path, help="zent_bench's JSON output")
    parser.add_argument("--png", action="store_true",
                        help="write a PNG instead of an SVG")
    parser.add_argument("--output", type=pathlib.Path,
                        help="the chart's file (default docs/bench.svg or docs/bench.png)")
    arguments = parser.parse_args()
    if arguments.output is None:
        suffix = "png" if arguments.png else "svg"
        arguments.output = REPOSITORY / "docs" / f"bench.{suffix}"
    return arguments


def chosen_runs(results):
    """The median of each benchmark's repetitions when the run repeated
    them, and otherwise its one run."""
    runs = [run for run in results["benchmarks"] if "error_occurred" not in run]
    medians = [run for run in runs if run.get("aggregate_name") == "median"]
    return medians or [run for run in runs if run.get("run_type") == "iteration"]


def read_series(results):
    """Maps operation -> container -> sorted [(count, value)], where the
    value is nanoseconds per element, or peak bytes per element for the
    memory benchmarks."""
    series = defaultdict(lambda: defaultdict(list))
    for run in chosen_runs(results):
        operation, container, count = run["run_name"].split("/")[:3]
        if "peak_bytes_per_element" in run:
            value = run["peak_bytes_per_element"]
        else:
            value = run["time_per_element"] * NANOSECONDS_PER_SECOND
        series[operation][container].append((int(count), value))
    for by_container in series.values():
        for points in by_container.values():
            points.sort()
    return series


def count_label(count):
    if count >= 1_000_000:
        return f"{count / 1_000_000:g}M"
    if count >= 1_000:
        return f"{count / 1_000:g}k"
    return str(count)


def draw_panel(axes, title, by_container, y_label):
    counts = sorted({count for points in by_container.values() for count, _ in points})
    for container, (colour, marker) in CONTAINER_STYLES.items():
        points = by_container.get(container)
        if not points:
            continue
        axes.plot([count for count, _ in points], [value for _, value in points],
                  color=colour, marker=marker, markersize=4, linewidth=1.5, label=container)
    axes.set_title(title, fontsize=10)
    axes.set_xscale("log")
    axes.xaxis.set_major_locator(FixedLocator(counts))
    axes.xaxis.set_minor_locator(NullLocator())
    axes.set_xticklabels([count_label(count) for count in counts])
    axes.set_ylim(bottom=0)
    axes.set_xlabel("elements", fontsize=8)
    axes.set_ylabel(y_label, fontsize=9)
    axes.tick_params(labelsize=8)
    axes.grid(True, which="major", alpha=0.3)


def run_line(results, runs):
    """The machine the figures come from, as the run described it, and how
    each point was obtained."""
    context = results.get("context", {})
    last_level = max(context.get("caches", []), key=lambda cache: cache["level"], default=None)
    cache = f", L{last_level['level']} {last_level['size'] >> 20} MiB" if last_level else ""
    repetitions = max((run.get("repetitions", 1) for run in runs), default=1)
    points = f"median of {repetitions} runs" if repetitions > 1 else "one run"
    return (f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz{cache}; "
            f"pinned to one core of a shared development machine; {points} per point; "
            f"{context.get('date', '')[:10]}")


def write_table(results, output):
    """Every figure of the chart as a Markdown table, one row per operation
    and count, one column per container."""
    series = read_series(results)
    containers = [name for name in CONTAINER_STYLES
                  if any(name in by_container for by_container in series.values())]
    lines = [f"zent_bench figures ({run_line(results, chosen_runs(results))}).",
             "Nanoseconds per element; peak bytes per element for peak_memory.", "",
             "| operation | count | " + " | ".join(containers) + " |",
             "|---|---:|" + "---:|" * len(containers)]
    for name, _ in TIME_PANELS + MEMORY_PANELS:
        by_container = series.get(name, {})
        counts = sorted({count for points in by_container.values() for count, _ in points})
        for count in counts:
            cells = []
            for container in containers:
                values = dict(by_container.get(container, []))
                cells.append(f"{values[count]:.3g}" if count in values else "")
            lines.append(f"| {name} | {count_label(count)} | " + " | ".join(cells) + " |")
    output.write_text("\n".join(lines) + "\n", encoding="utf-8")


def draw_chart(results, output):
    series = read_series(results)
    panels = [(name, title, "ns per element") for name, title in TIME_PANELS]
    panels += [(name, title, "peak bytes per element") for name, title in MEMORY_PANELS]
    columns = 3
    rows = -(-len(panels) // columns)
    figure, grid = plt.subplots(rows, columns, figsize=(13, 3.2 * rows), squeeze=False)
    for axes, (name, title, y_label) in zip(grid.flat, panels):
        draw_panel(axes, title, series.get(name, {}), y_label)
    for axes in list(grid.flat)[len(panels):]:
        axes.set_visible(False)
    handles, labels = grid[0][0].get_legend_handles_labels()
    figure.legend(handles, labels, loc="upper center", ncol=len(labels), fontsize=9,
                  frameon=False, bbox_to_anchor=(0.5, 0.975))
    figure.suptitle("zent_bench: time per element and peak memory per element (lower is better)",
                    fontsize=12, y=0.995)
    figure.text(0.5, 0.005, run_line(results, chosen_runs(results)), ha="center", fontsize=8,
                color="dimgray")
    figure.tight_layout(rect=(0, 0.015, 1, 0.955))
    output.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(output, metadata={"Date": None} if output.suffix == ".svg" else None)


def main():
    arguments = parse_arguments()
    with open(arguments.results, encoding="utf-8") as results_file:
        results = json.load(results_file)
    plt.rcParams["svg.fonttype"] = "none"
    plt.rcParams["svg.hashsalt"] = "zent_bench"  # the same data makes the same file
    draw_chart(results, arguments.output)
    table = arguments.output.with_suffix(".md")
    write_table(results, table)
    print(f"wrote {arguments.output} and {table}")


if __name__ == "__main__":
    main()
