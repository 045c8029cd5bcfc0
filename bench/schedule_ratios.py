#!/usr/bin/env python3
"""Reads zent_test's standard output and prints, for one problem size, the
ratios between the stack's benchmark lines and those of std::vector and
std::deque, with the bound each ratio is held to.

    build/release/zent_test 2>/dev/null | bench/schedule_ratios.py [SIZE]

SIZE defaults to the largest size in the output.
"""
import argparse
import re
import sys

# (stack line, container line, largest ratio we hold the stack to)
COMPARISONS = [
    ("grow_stack(stk, count)", "grow_vector(vec, count)", 0.60),
    ("grow_stack(stk, count)", "grow_vector(deq, count)", None),
    ('grow_stack(stk, "hello", count / 40)', 'grow_vector(vec, "hello", count / 40)', 1.00),
    ('grow_stack(stk, "hello", count / 40)', 'grow_vector(deq, "hello", count / 40)', 1.00),
    ("grow_stack(stk, fubar(), count / 10)", "grow_vector(vec, fubar(), count / 10)", 0.60),
    ("grow_stack(stk, fubar(), count / 10)", "grow_vector(deq, fubar(), count / 10)", None),
    ("stack_indexing(grown_stack)", "vector_indexing(grown_deq)", 0.80),
    ("stack_iteration(grown_stack)", "vector_iteration(vec)", 1.05),
    ("stack_iteration(grown_stack)", "vector_iteration(grown_deq)", 1.00),
]

SIZE_HEADER = re.compile(r"benchmarking for size (\d+)")
LINE = re.compile(r"benchmarking : (.*?) = (\d+) msec ")


def lines_by_size(text):
    sizes = {}
    current = None
    for piece in re.split(r"(?=benchmarking for size )|\n", text):
        header = SIZE_HEADER.match(piece)
        if header:
            current = sizes.setdefault(int(header.group(1)), {})
            continue
        line = LINE.match(piece)
        if line and current is not None:
            current[line.group(1)] = int(line.group(2))
    return sizes


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("size", nargs="?", type=int,
                        help="the problem size to compare at (default: the largest in the output)")
    return parser.parse_args()


def main():
    arguments = parse_arguments()
    sizes = lines_by_size(sys.stdin.read())
    if not sizes:
        sys.exit("no benchmark lines on standard input")
    size = arguments.size if arguments.size is not None else max(sizes)
    if size not in sizes:
        sys.exit(f"no size {size} in the output; it has {', '.join(map(str, sorted(sizes)))}")
    lines = sizes[size]
    print(f"size {size}")
    print("| stack line | against | msec | ratio | at most |")
    print("|---|---|---|---|---|")
    for stack_line, other_line, bound in COMPARISONS:
        missing = [line for line in (stack_line, other_line) if line not in lines]
        if missing:
            sys.exit(f"size {size} has no line {missing[0]!r}")
        mine, theirs = lines[stack_line], lines[other_line]
        ratio = mine / theirs if theirs else float("inf")
        limit = f"{bound:.2f}" if bound is not None else "-"
        print(f"| `{stack_line}` | `{other_line}` | {mine} / {theirs} | {ratio:.2f} | {limit} |")


if __name__ == "__main__":
    main()
