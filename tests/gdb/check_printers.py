# Runs inside gdb, which has loaded tools/gdb/zent_printers.py and
# printer_sample (see CMakeLists.txt beside this file): stops the sample in
# stop_here and compares what `print` shows of each of its stacks and
# iterators with what it must show, then does the same for its concurrent
# stacks in stop_with_concurrent_stacks. gdb exits with 0 when every comparison
# holds, with 1 when one fails, and with 77, which CTest reads as skipped,
# when gdb cannot run a program on this machine.
import re

import gdb

failures = []


def printed(expression):
    """What `print expression` shows, without the "$n = " before it."""
    text = gdb.execute("print " + expression, to_string=True).strip()
    return re.sub(r"^\$\d+ = ", "", text)


def check(expression, expected):
    """Compares the printed value with `expected`, a string to match
    exactly or a compiled pattern to match in full."""
    shown = printed(expression)
    if isinstance(expected, str):
        holds = shown == expected
    else:
        holds = expected.fullmatch(shown) is not None
    print("%s: print %s\n  shows    %s" % ("ok" if holds else "FAILED", expression, shown))
    if not holds:
        print("  expected %s" % (expected if isinstance(expected, str) else expected.pattern))
        failures.append(expression)


def elements(values):
    return "{" + ", ".join(str(v) for v in values) + "}"


gdb.execute("set width 0")
gdb.execute("set height 0")
gdb.execute("set confirm off")
try:
    gdb.execute("break stop_here")
    gdb.execute("run")
except gdb.error as error:
    print("gdb cannot run a program here (%s): the printer test is skipped" % error)
    gdb.execute("quit 77")
if gdb.selected_frame().name() != "stop_here":
    print("FAILED: the sample did not stop in stop_here")
    gdb.execute("quit 1")
gdb.execute("up")

check("small", "zent::stack<int> with count 3, capacity 8 = {10, 20, 30}")
check("/x small", "zent::stack<int> with count 3, capacity 8 = {0xa, 0x14, 0x1e}")
# A reference shows the stack it refers to.
check("alias", "zent::stack<int> with count 3, capacity 8 = {10, 20, 30}")
# 300 elements in six buffers: 8 + 16 + 32 + 64 + 128 + 256 slots.
grown = [2 * i for i in range(300)]
gdb.execute("set print elements unlimited")
check("grown", "zent::stack<int> with count 300, capacity 504 = " + elements(grown))
gdb.execute("set print elements 4")
check("grown", "zent::stack<int> with count 300, capacity 504 = {0, 2, 4, 6...}")
gdb.execute("set print elements 200")
check("grown", "zent::stack<int> with count 300, capacity 504 = " + elements(grown[:200])[:-1]
      + "...}")
check("large", "zent::stack<int> with count 1000000, capacity 1048568 = "
      + elements(range(200))[:-1] + "...}")
gdb.execute("set print elements unlimited")
check("after_pop", "zent::stack<int> with count 8, capacity 24 = {0, 1, 2, 3, 4, 5, 6, 7}")
check("empty", "zent::stack<int> with count 0, capacity 8")
check("moved_from", "zent::stack<int> with count 0, capacity 0")
check("taker", "zent::stack<int> with count 2, capacity 8 = {1, 2}")
# Without the standard library's own printers (libc++ has none for gdb) a
# string shows as its members, which still hold its text, perhaps followed
# by the nulls and bytes after it.
check("names", re.compile(r'zent::stack<std::string> with count 2, capacity 8 = '
                          r'\{.*"ada\b.*, .*"grace\b.*\}'))
check("geometry", "zent::stack<long, factor 3, initial 4> with count 10, capacity 16 = "
      + elements(range(10)))
check("tracked", re.compile(r"zent::stack<int, allocator (\(anonymous namespace\)::)?"
                            r"tracking_allocator<int>> with count 1, capacity 8 = \{5\}"))
# The storage on its own shows as the stack it makes.
check("storage", "zent::stack<int> with count 2, capacity 8 = {4, 5}")
if gdb.lookup_symbol("polymorphic")[0] is not None:
    check("polymorphic", "zent::pmr::stack<int> with count 2, capacity 8 = {7, 8}")
else:
    print("skipped: print polymorphic, as this standard library has no std::pmr")
check("middle", "zent::stack<int> iterator to index 100 = {[100] = 200}")
check("third", "zent::stack<int> const_iterator to index 2 = {[2] = 30}")
check("singular", "zent::stack<int> iterator, singular")
# An iterator's type names the element and the count, not the geometry.
check("ninth", "zent::stack<long> const_iterator to index 9 = {[9] = 9}")
check("wide", "zent::stack64<int> with count 3, capacity 8 = {1, 2, 3}")
check("wide_grown", "zent::stack64<long> with count 20, capacity 24 = "
      + elements(range(0, 60, 3)))
check("wide_twelfth", "zent::stack64<long> iterator to index 12 = {[12] = 36}")


def check_concurrent_stacks():
    """Runs the sample on to stop_with_concurrent_stacks and checks its
    concurrent stacks there."""
    gdb.execute("break stop_with_concurrent_stacks")
    gdb.execute("continue")
    if gdb.selected_frame().name() != "stop_with_concurrent_stacks":
        print("FAILED: the sample did not stop in stop_with_concurrent_stacks")
        failures.append("stop_with_concurrent_stacks")
        return
    gdb.execute("up")
    name = "zent::concurrent_stack<int>"
    gdb.execute("set print elements unlimited")
    check("concurrent_small", name + " with count 3, capacity 8 = {10, 20, 30}")
    check("/x concurrent_small", name + " with count 3, capacity 8 = {0xa, 0x14, 0x1e}")
    check("concurrent_alias", name + " with count 3, capacity 8 = {10, 20, 30}")
    check("concurrent_grown", name + " with count 300, capacity 504 = "
          + elements(2 * i for i in range(300)))
    gdb.execute("set print elements 200")
    check("concurrent_large", name + " with count 1000000, capacity 1048568 = "
          + elements(range(200))[:-1] + "...}")
    gdb.execute("set print elements unlimited")
    check("concurrent_batches", name + " with count 21, capacity 24 = "
          + elements([7] * 20 + [1]))
    check("concurrent_popped", name + " with count 8, capacity 24 = " + elements(range(8)))
    check("concurrent_shrunk", name + " with count 8, capacity 8 = " + elements(range(8)))
    check("concurrent_empty", name + " with count 0, capacity 0")
    check("concurrent_names", re.compile(r'zent::concurrent_stack<std::string> with count 2, '
                                         r'capacity 8 = \{.*"ada\b.*, .*"grace\b.*\}'))
    check("concurrent_tracked", re.compile(
        r"zent::concurrent_stack<int, allocator (\(anonymous namespace\)::)?"
        r"tracking_allocator<int>> with count 1, capacity 8 = \{5\}"))
    check("concurrent_middle", name + " iterator to index 100 = {[100] = 200}")
    check("concurrent_third", name + " const_iterator to index 2 = {[2] = 30}")
    # At the count, an iterator stands at no element.
    check("concurrent_end", name + " const_iterator to index 3")
    check("concurrent_singular", name + " iterator, singular")


def check_configured_stacks():
    """Runs the sample on to stop_with_configured_stacks and checks the
    stacks of its unit built with ZENT_HUGE_PAGES there."""
    gdb.execute("break stop_with_configured_stacks")
    gdb.execute("continue")
    if gdb.selected_frame().name() != "stop_with_configured_stacks":
        print("FAILED: the sample did not stop in stop_with_configured_stacks")
        failures.append("stop_with_configured_stacks")
        return
    gdb.execute("up")
    check("configured", "zent::stack<int> with count 3, capacity 8 = {4, 5, 6}")
    check("configured_wide", "zent::stack64<long> with count 10, capacity 24 = "
          + elements(range(10)))
    check("configured_second",
          "zent::stack<int> const_iterator to index 1 = {[1] = 5}")


check_concurrent_stacks()
check_configured_stacks()
gdb.execute("kill")
if failures:
    print("%d of the printed values are wrong: %s" % (len(failures), ", ".join(failures)))
    gdb.execute("quit 1")
print("every printed value is right")
gdb.execute("quit 0")
