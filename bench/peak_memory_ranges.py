#!/usr/bin/env python3
"""Prints the peak memory that growth by push takes, as a multiple of the
elements' own bytes, for zent::stack and std::vector, from their growth
schedules:

- zent::stack (default parameters) adds buffers of 8, 16, 32, ... slots and
  frees none while it grows, so its peak is its capacity: the smallest
  8 * (2^k - 1) that holds the count.
- std::vector (libstdc++) doubles its capacity from 1; while it moves the
  elements from c slots to 2c it holds both arrays, 3c slots.

    bench/peak_memory_ranges.py [SMALLEST [LARGEST]]

prints the lowest and highest ratio over every count from SMALLEST
(default 1000) to LARGEST (default 2^31 - 1), with the counts that reach
them, then the ratios at the four sizes at which the zent_bench suite
measures peak memory (peak_memory_*, whose peak_to_element_bytes is the
same ratio), so that the two can be compared.
"""
import argparse

from zent_bench_results import PROGRAM_SIZES, STACK, VECTOR

LARGEST_COUNT = 2**31 - 1  # the stack's counts are 32-bit


def stack_capacities():
    capacity = buffer_size = 8
    while True:
        yield capacity
        buffer_size *= 2
        capacity += buffer_size


def vector_capacities():
    capacity = 1
    while True:
        yield capacity
        capacity *= 2


def stack_peak_slots(count):
    return next(c for c in stack_capacities() if c >= count)


def vector_peak_slots(count):
    capacity = next(c for c in vector_capacities() if c >= count)
    return capacity if capacity == 1 else capacity // 2 * 3


def extremes(peak_slots, capacities, smallest, largest):
    """The lowest and highest (peak / count, count) from smallest to largest.
    The peak only changes where the count passes a capacity c, so within
    each step the ratio is highest at its first count, c + 1, and lowest at
    its last, the next capacity: those and the two ends are all to look at."""
    candidates = {smallest, largest}
    for capacity in capacities():
        if capacity > largest:
            break
        candidates.update(n for n in (capacity, capacity + 1) if smallest <= n <= largest)
    found = [(peak_slots(n) / n, n) for n in candidates]
    return min(found), max(found)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("smallest", nargs="?", type=int, default=1000,
                        help="the smallest count (default %(default)s)")
    parser.add_argument("largest", nargs="?", type=int, default=LARGEST_COUNT,
                        help="the largest count (default %(default)s)")
    arguments = parser.parse_args()
    if not 1 <= arguments.smallest <= arguments.largest <= LARGEST_COUNT:
        parser.error(f"the counts must satisfy 1 <= SMALLEST <= LARGEST <= {LARGEST_COUNT}")
    return arguments


def main():
    arguments = parse_arguments()
    smallest, largest = arguments.smallest, arguments.largest
    for name, peak_slots, capacities in (
        (STACK, stack_peak_slots, stack_capacities),
        (VECTOR, vector_peak_slots, vector_capacities),
    ):
        (low, low_at), (high, high_at) = extremes(peak_slots, capacities, smallest, largest)
        at_bench_sizes = ", ".join(f"{peak_slots(size) / size:.3f}" for size in PROGRAM_SIZES)
        print(f"{name}: {low:.3f} (at {low_at}) to {high:.3f} (at {high_at}); "
              f"at the suite's sizes {at_bench_sizes}")


if __name__ == "__main__":
    main()
