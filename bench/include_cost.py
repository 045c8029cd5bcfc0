#!/usr/bin/env python3
"""Measures what including <zent/zent_stack.hpp> costs the compiler: the
compile time of a file that includes only the header, against one that
includes only <vector> and one that includes the standard headers the
stack's own code needs (CORE_HEADERS), for each standard asked for. The
files are compiled in turn, a round of all of them after another, and each
figure is the median over the rounds of the compiler's processor time
(user and system, its own processes included). The last row is how much
more the header costs than those standard headers, in percent:

    bench/include_cost.py                       # g++, C++17 and C++20, -O0 -fsyntax-only
    bench/include_cost.py --compiler clang++ --std c++20 --mode object

--mode syntax (the default) stops after the front end (-fsyntax-only),
which is where a header's cost lies; --mode object compiles to an object
file (-c) as a build does.
"""
import argparse
import resource
import shlex
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import quiet_cpu
from zent_bench_results import REPOSITORY

# The unconditional standard includes of zent_stack.hpp that its code
# needs whatever the standard; <memory_resource> (for zent::pmr) and the
# C++20 headers it adds under feature tests are not among them, so the
# surplus shows what those and the header's own code cost.
CORE_HEADERS = ("algorithm", "cmath", "cstddef", "cstdint", "cstdio", "cstdlib", "cstring",
                "initializer_list", "iterator", "limits", "memory", "stdexcept", "type_traits",
                "utility")
ZENT = "<zent/zent_stack.hpp>"
VECTOR = "<vector>"
CORE = "core standard headers"
SOURCES = {
    ZENT: "#include <zent/zent_stack.hpp>\n",
    VECTOR: "#include <vector>\n",
    CORE: "".join(f"#include <{header}>\n" for header in CORE_HEADERS),
}
MODES = {"syntax": ["-fsyntax-only"], "object": ["-c"]}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--compiler", default="g++", help="the compiler (default %(default)s)")
    parser.add_argument("--std", nargs="+", default=["c++17", "c++20"], metavar="STD",
                        help="the standards, as -std= takes them (default: c++17 c++20)")
    parser.add_argument("--mode", choices=sorted(MODES), default="syntax",
                        help="syntax: -fsyntax-only; object: -c (default %(default)s)")
    parser.add_argument("--optimise", default="-O0", metavar="FLAG",
                        help="the optimisation flag (default %(default)s)")
    parser.add_argument("--flags", default="", metavar="'FLAGS'",
                        help="more flags for every compile, as one quoted string, "
                             "e.g. --flags=-stdlib=libc++")
    parser.add_argument("--runs", type=int, default=7,
                        help="rounds of every file and standard (default %(default)s)")
    parser.add_argument("--include-dir", type=Path, default=REPOSITORY / "src" / "include",
                        help="where <zent/zent_stack.hpp> is found (default %(default)s)")
    quiet_cpu.add_cpu_option(parser)
    arguments = parser.parse_args()
    if arguments.runs < 1:
        parser.error("--runs must be at least 1")
    return arguments


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def compile_seconds(command):
    """The processor time of one compile, the compiler's own children (the
    front end, the assembler) included once they have been waited for."""
    before = children_cpu_seconds()
    try:
        subprocess.run(command, check=True, capture_output=True, text=True)
    except FileNotFoundError:
        sys.exit(f"no compiler {command[0]}")
    except subprocess.CalledProcessError as error:
        sys.exit(f"{shlex.join(command)} failed:\n{error.stderr}")
    return children_cpu_seconds() - before


def compiler_version(compiler):
    output = subprocess.run([compiler, "--version"], capture_output=True, text=True).stdout
    return output.splitlines()[0] if output else compiler


def measure(arguments, directory):
    """Maps (source name, standard) to the median seconds over the runs."""
    files = {}
    for index, (name, text) in enumerate(SOURCES.items()):
        files[name] = directory / f"includes_{index}.cpp"
        files[name].write_text(text, encoding="ascii")
    flags = [arguments.optimise, *MODES[arguments.mode], *shlex.split(arguments.flags),
             f"-I{arguments.include_dir}", "-o", str(directory / "out.o")]
    seconds = {(name, std): [] for name in SOURCES for std in arguments.std}
    for _ in range(arguments.runs):
        for std in arguments.std:
            for name, path in files.items():
                command = [arguments.compiler, f"-std={std}", *flags, str(path)]
                seconds[(name, std)].append(compile_seconds(command))
    return {key: statistics.median(values) for key, values in seconds.items()}


def print_table(arguments, medians, where):
    flags = " ".join([arguments.optimise, *MODES[arguments.mode], arguments.flags]).strip()
    print(f"{compiler_version(arguments.compiler)}, {flags}: processor seconds per compile, "
          f"median of {arguments.runs} interleaved runs, {where}\n")
    print("| includes | " + " | ".join(arguments.std) + " |")
    print("|---|" + "---:|" * len(arguments.std))
    for name in SOURCES:
        cells = [f"{medians[(name, std)]:.2f}" for std in arguments.std]
        print(f"| {name} | " + " | ".join(cells) + " |")
    surplus = [f"{100 * (medians[(ZENT, std)] / medians[(CORE, std)] - 1):+.0f}%"
               for std in arguments.std]
    print(f"| {ZENT} over the {CORE} | " + " | ".join(surplus) + " |")
    print(f"\n{CORE}: " + " ".join(f"<{header}>" for header in CORE_HEADERS))


def main():
    arguments = parse_arguments()
    where = quiet_cpu.apply_cpu_option(arguments.cpu)
    with tempfile.TemporaryDirectory(prefix="zent_include_cost_") as directory:
        medians = measure(arguments, Path(directory))
    print_table(arguments, medians, where)


if __name__ == "__main__":
    main()
