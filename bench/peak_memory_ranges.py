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
measures peak memory (peak_memory_*), so that the two can be compared.
"""
import sys

BENCH_SIZES = (200000, 800000, 3200000, 12800000)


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


def main():
    smallest = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    largest = int(sys.argv[2]) if len(sys.argv) > 2 else 2**31 - 1
    for name, peak_slots, capacities in (
        ("zent::stack", stack_peak_slots, stack_capacities),
        ("std::vector", vector_peak_slots, vector_capacities),
    ):
        (low, low_at), (high, high_at) = extremes(peak_slots, capacities, smallest, largest)
        at_bench_sizes = ", ".join(f"{peak_slots(size) / size:.3f}" for size in BENCH_SIZES)
        print(f"{name}: {low:.3f} (at {low_at}) to {high:.3f} (at {high_at}); "
              f"at the suite's sizes {at_bench_sizes}")


if __name__ == "__main__":
    main()
