"""What the bench scripts share: where the bench programs are built, the
containers they measure, and the reading of their output.

zent_bench names each benchmark OPERATION/CONTAINER/COUNT (a single-pass
benchmark adds /iterations:1). A time is reported as `time_per_element`, in
seconds; a peak-memory benchmark reports `peak_to_element_bytes`, the peak
of the bytes taken from the allocator over the bytes of the elements
themselves.
"""
import json
import pathlib
import re
import subprocess
import sys
from collections import namedtuple

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent
# Where the release preset (cmake --workflow --preset run) builds them.
BENCH_BUILD = REPOSITORY / "build" / "release" / "bench"
SUITE_PROGRAM = BENCH_BUILD / "zent_bench"
FRESH_GROWTH_PROGRAM = BENCH_BUILD / "zent_fresh_growth"
SUITE_RESULTS = REPOSITORY / "build" / "bench.json"

STACK = "zent::stack"
VECTOR = "std::vector"
RESERVED_VECTOR = "std::vector+reserve"
DEQUE = "std::deque"

# Every container of the suite, in the order of its tables and legends; the
# Boost ones are there only when the suite was built with Boost.
CONTAINERS = (
    STACK,
    "zent::pmr::stack",
    VECTOR,
    RESERVED_VECTOR,
    DEQUE,
    "boost::devector",
    "boost::deque",
    "boost::stable_vector",
    "boost::segtor",
)
# The containers that the stack's ratios are taken against.
RATIO_PEERS = (VECTOR, DEQUE)
# The containers that zent_fresh_growth can grow.
FRESH_GROWTH_CONTAINERS = (STACK, VECTOR, RESERVED_VECTOR, DEQUE)

# The counts at which the suite measures growth and memory: those of zent_test.
PROGRAM_SIZES = (200000, 800000, 3200000, 12800000)

TIME_COUNTER = "time_per_element"
PEAK_MEMORY_COUNTER = "peak_to_element_bytes"
TIME_UNIT = "ns per element"
PEAK_MEMORY_UNIT = "peak memory / elements' bytes"

NANOSECONDS_PER_SECOND = 1e9
NAME = re.compile(r"([^/]+)/([^/]+)/(\d+)(?:/|$)")

# One figure of the suite: the value is in `unit`, TIME_UNIT or PEAK_MEMORY_UNIT.
Point = namedtuple("Point", "operation container count value unit")


def container_rank(name):
    """A sort key that puts containers in the suite's order, any unknown
    ones after it."""
    known = name in CONTAINERS
    return (CONTAINERS.index(name) if known else len(CONTAINERS), name)


def load_results(path):
    """The JSON that zent_bench wrote with --benchmark_out, or exits saying
    why it cannot be read."""
    try:
        with open(path, encoding="utf-8") as results_file:
            return json.load(results_file)
    except (OSError, ValueError) as error:
        sys.exit(f"cannot read zent_bench results from {path}: {error}")


def run_suite(program, benchmark_filter, *options):
    """Runs zent_bench on the benchmarks that the filter (a regular
    expression) selects and returns its JSON results."""
    command = [str(program), "--benchmark_filter=" + benchmark_filter,
               "--benchmark_format=json", *options]
    try:
        finished = subprocess.run(command, check=True, capture_output=True, text=True)
    except FileNotFoundError:
        sys.exit(f"{program} not found: build it first (see bench/README.md)")
    except subprocess.CalledProcessError as error:
        sys.exit(f"{' '.join(command)} failed:\n{error.stderr}")
    if not finished.stdout.strip():  # no benchmark matched, or the filter did not compile
        sys.exit(finished.stderr.strip() or f"{program} printed no results")
    return json.loads(finished.stdout)


def chosen_runs(results):
    """The median of each benchmark's repetitions when the run repeated
    them, and otherwise its one run; failed benchmarks are left out."""
    runs = [run for run in results.get("benchmarks", []) if not run.get("error_occurred")]
    medians = [run for run in runs if run.get("aggregate_name") == "median"]
    return medians or [run for run in runs if run.get("run_type", "iteration") == "iteration"]


def read_points(results):
    """Every figure of the results, one Point per benchmark."""
    points = []
    for run in chosen_runs(results):
        name = NAME.match(run.get("run_name", run["name"]))
        if not name:
            continue
        operation, container, count = name.groups()
        if PEAK_MEMORY_COUNTER in run:
            value, unit = run[PEAK_MEMORY_COUNTER], PEAK_MEMORY_UNIT
        elif TIME_COUNTER in run:
            value, unit = run[TIME_COUNTER] * NANOSECONDS_PER_SECOND, TIME_UNIT
        else:
            continue
        points.append(Point(operation, container, int(count), value, unit))
    return points


def repetitions(results):
    return max((run.get("repetitions", 1) for run in chosen_runs(results)), default=1)


def describe_machine(results):
    """The machine and the CPUs of the run, as zent_bench recorded them."""
    context = results.get("context", {})
    caches = context.get("caches", [])
    last_level = max(caches, key=lambda cache: cache["level"], default=None)
    cache = f", L{last_level['level']} {last_level['size'] >> 20} MiB" if last_level else ""
    cpus = context.get("cpus_allowed")
    if cpus is None:
        where = "CPUs allowed not recorded"
    elif cpus.isdigit():
        where = f"pinned to CPU {cpus}"
    else:
        where = f"on CPUs {cpus}, not pinned to one"
    return (f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz"
            f"{cache}; {where}")


def parse_fresh_growth(line):
    """zent_fresh_growth's line `CONTAINER COUNT MSEC ms FAULTS faults` as
    (milliseconds, faults)."""
    words = line.split()
    if len(words) != 6 or words[3] != "ms" or words[5] != "faults":
        raise ValueError(f"not a line of zent_fresh_growth: {line!r}")
    return float(words[2]), int(words[4])
