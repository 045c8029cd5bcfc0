# Runs inside gdb, which has loaded tools/gdb/zent_printers.py and
# printer_sample (see CMakeLists.txt beside this file): stops the sample in
# stop_here and compares what `print` shows of each of its stacks, iterators
# and segment ranges with what it must show, then does the same for its
# concurrent stacks in stop_with_concurrent_stacks, for the stacks built
# with ZENT_HUGE_PAGES in stop_with_configured_stacks, and for the stacks
# of which the program asks nothing in stop_with_untouched_stacks, where
# the xmethods alone answer their member functions. gdb exits with 0 when
# every comparison holds, with 1 when one fails, and with 77, which CTest
# reads as skipped, when gdb cannot run a program on this machine.
import re
import tempfile

import gdb

failures = []


def printed(expression):
    """What `print expression` shows, without the "$n = " before it."""
    text = gdb.execute("print " + expression, to_string=True).strip()
    return re.sub(r"^\$\d+ = ", "", text)


def check(expression, expected):
    """Compares the printed value with `expected`, a string to match
    exactly or a compiled pattern to match in full; an error matches
    nothing."""
    try:
        shown = printed(expression)
        if isinstance(expected, str):
            holds = shown == expected
        else:
            holds = expected.fullmatch(shown) is not None
    except gdb.error as error:
        shown, holds = "error: %s" % error, False
    print("%s: print %s\n  shows    %s" % ("ok" if holds else "FAILED", expression, shown))
    if not holds:
        print("  expected %s" % (expected if isinstance(expected, str) else expected.pattern))
        failures.append(expression)


def elements(values):
    return "{" + ", ".join(str(v) for v in values) + "}"


def fail(what, why):
    print("FAILED: %s\n  %s" % (what, why))
    failures.append(what)


def said_by(command):
    """What gdb says when `command` fails, its messages and its error, or
    None if the command succeeds. gdb writes the message of an xmethod's
    error before the error itself, which only says that Python failed."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".log") as log:
        gdb.execute("set logging file " + log.name)
        gdb.execute("set logging overwrite on")
        gdb.execute("set logging redirect on")
        gdb.execute("set logging enabled on")
        try:
            gdb.execute(command)
            error = None
        except gdb.error as raised:
            error = str(raised)
        finally:
            gdb.execute("set logging enabled off")
        return None if error is None else log.read() + error


def check_error(command, message):
    """Checks that `command` fails and that gdb says `message`, on a line
    of its own or after the kind of error that it names first."""
    said = said_by(command)
    if said is None:
        fail(command, "succeeded, where gdb must say: " + message)
        return
    lines = said.splitlines()
    holds = any(line == message or line.endswith(": " + message) for line in lines)
    print("%s: %s\n  says     %s" % ("ok" if holds else "FAILED", command, " | ".join(lines)))
    if not holds:
        print("  expected " + message)
        failures.append(command)


def stop_in(function):
    """Runs the sample on to `function` and selects its caller's frame;
    whether it stopped there."""
    gdb.execute("break " + function)
    gdb.execute("continue")
    if gdb.selected_frame().name() != function:
        fail(function, "the sample did not stop there")
        return False
    gdb.execute("up")
    return True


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


def check_stacks():
    """The stacks and iterators of main, in stop_here."""
    check("small", "zent::stack<int> with count 3, capacity 8 = {10, 20, 30}")
    check("/x small", "zent::stack<int> with count 3, capacity 8 = {0xa, 0x14, 0x1e}")
    check("reserved", "zent::stack<int> with count 2, capacity 120 = {1, 2}")
    check("reserved.capacity()", "120")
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


def check_large_segments():
    """The runs of a million elements: as many of each as `set print
    elements` allows, and with no limit every run that gdb can read whole,
    the others by their length and address."""
    gdb.execute("set print elements 4")
    firsts = [8 * ((1 << k) - 1) for k in range(18)]
    runs = [elements(range(first, first + 4))[:-1] + "...}" for first in firsts[:4]]
    check("large_runs", "zent::stack<int> segment_range with 17 runs, count 1000000 = {"
          + ", ".join(runs) + "...}")
    gdb.execute("set print elements unlimited")
    runs = []
    for k in range(17):
        stop = min(firsts[k + 1], 1000000)
        if (stop - firsts[k]) * 4 <= 65536:
            runs.append(elements(range(firsts[k], stop)))
        else:
            address = int(gdb.parse_and_eval("(unsigned long)&large[%d]" % firsts[k]))
            runs.append("%d elements at 0x%x" % (stop - firsts[k], address))
    check("large_runs", "zent::stack<int> segment_range with 17 runs, count 1000000 = {"
          + ", ".join(runs) + "}")


def check_xmethods_on_compiled_functions():
    """The xmethods answer where the program has the functions too: through
    a reference, with string elements, a geometry without a directory, an
    allocator and 64-bit counts."""
    for expression, expected in [
            ("alias[2]", "30"), ("alias.count()", "3"), ("alias.top()", "30"),
            ("large[999999]", "999999"), ("large.at(524280)", "524280"),
            ("large.capacity()", "1048568"), ("geometry[9] + geometry.top()", "18"),
            ("tracked.top()", "5"), ("empty.is_empty()", "true"), ("taker.size()", "2"),
            ("wide_grown[19]", "57"), ("moved_from.capacity()", "0")]:
        check(expression, expected)
    check("names[1]", re.compile(r'.*"grace\b.*'))
    check_error("print moved_from.top()", "zent::stack::top: the stack is empty")




def check_concurrent_stacks():
    """Runs the sample on to stop_with_concurrent_stacks and checks its
    concurrent stacks there."""
    if not stop_in("stop_with_concurrent_stacks"):
        return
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
    # An iterator knows its stack's table, not its count: at the count it
    # shows whatever its slot holds, and past the buffers made, nothing.
    check("concurrent_end", re.compile(re.escape(name) + r" const_iterator to index 3 = "
                                       r"\{\[3\] = -?\d+\}"))
    check("concurrent_past", name + " const_iterator to index 8")
    check("concurrent_singular", name + " iterator, singular")
    for expression, expected in [
            ("concurrent_grown[299]", "598"), ("concurrent_large.at(999999)", "999999"),
            ("concurrent_batches.top()", "1"), ("concurrent_alias.count()", "3"),
            ("concurrent_popped.capacity()", "24"), ("concurrent_empty.empty()", "true")]:
        check(expression, expected)
    check("concurrent_names.top()", re.compile(r'.*"grace\b.*'))


def check_configured_stacks():
    """Runs the sample on to stop_with_configured_stacks and checks the
    stacks of its unit built with ZENT_HUGE_PAGES there, which show as any
    other."""
    if not stop_in("stop_with_configured_stacks"):
        return
    check("configured", "zent::stack<int> with count 3, capacity 8 = {4, 5, 6}")
    check("configured_wide", "zent::stack64<long> with count 10, capacity 24 = "
          + elements(range(10)))
    check("configured_second",
          "zent::stack<int> const_iterator to index 1 = {[1] = 5}")


# The methods that the xmethods answer, each called as the sample's stacks
# are asked.
METHODS = ["[1]", ".at(1)", ".size()", ".count()", ".top()", ".capacity()", ".is_empty()",
           ".empty()"]


def check_untouched_functions_are_missing():
    """Without the xmethods gdb cannot call any of the functions on the
    untouched stacks, which the program never calls: the compiler emitted
    none of them (but count() and capacity() of the stacks that grew, which
    the checks of growth call)."""
    asked = ["untouched_small" + method for method in METHODS]
    asked += ["untouched_wide" + method for method in METHODS]
    asked += ["untouched_concurrent" + method for method in METHODS]
    asked += ["untouched_grown" + method for method in METHODS
              if method not in (".count()", ".capacity()")]
    asked += ["untouched_geometry" + method for method in ("[1]", ".at(1)", ".top()")]
    gdb.execute("disable xmethod")
    try:
        answered = [expression for expression in asked
                    if said_by("print " + expression) is None]
    finally:
        gdb.execute("enable xmethod")
    if answered:
        fail("functions the sample must not have", "gdb calls %s without the xmethods"
             % ", ".join(answered))
    else:
        print("ok: without the xmethods gdb answers none of %d calls" % len(asked))


def check_untouched_stacks():
    """The xmethods' answers on stacks whose functions the program does not
    have, and the printers of those stacks and of their segment ranges."""
    if not stop_in("stop_with_untouched_stacks"):
        return
    check_untouched_functions_are_missing()
    check("untouched_small", "zent::stack<unsigned short> with count 3, capacity 8 = {7, 8, 9}")
    check("untouched_wide", "zent::stack64<unsigned int> with count 5, capacity 8 = "
          + elements(range(100, 105)))
    check("untouched_grown", "zent::stack<short> with count 20, capacity 24 = "
          + elements(range(0, 200, 10)))
    check("untouched_concurrent", "zent::concurrent_stack<short> with count 30, capacity 56 = "
          + elements(range(0, -30, -1)))
    check("untouched_concurrent_moved", "zent::concurrent_stack<short> with count 0, capacity 0")
    check("untouched_concurrent_taker",
          "zent::concurrent_stack<short> with count 1, capacity 8 = {1}")
    # Every method, on stacks of one and more buffers, of 64-bit counts, an
    # empty buffer at the top, without a directory, and concurrent.
    stacks = [
        ("untouched_small", ["8", "8", "3", "3", "9", "8", "false", "false"]),
        ("untouched_wide", ["101", "101", "5", "5", "104", "8", "false", "false"]),
        ("untouched_grown", ["10", "10", "20", "20", "190", "24", "false", "false"]),
        ("untouched_popped", ["1", "1", "8", "8", "7", "24", "false", "false"]),
        ("untouched_geometry", ["1", "1", "20", "20", "361", "52", "false", "false"]),
        ("untouched_concurrent", ["-1", "-1", "30", "30", "-29", "56", "false", "false"]),
    ]
    for name, answers in stacks:
        for method, expected in zip(METHODS, answers):
            check(name + method, expected)
    for name in ["untouched_empty", "untouched_taker", "untouched_moved",
                 "untouched_concurrent_empty", "untouched_concurrent_moved"]:
        count = "2" if name == "untouched_taker" else "0"
        capacity = {"untouched_moved": "0", "untouched_concurrent_empty": "0",
                    "untouched_concurrent_moved": "0"}.get(name, "8")
        for method, expected in [(".size()", count), (".count()", count),
                                 (".capacity()", capacity),
                                 (".is_empty()", "true" if count == "0" else "false"),
                                 (".empty()", "true" if count == "0" else "false")]:
            check(name + method, expected)
    if gdb.lookup_symbol("untouched_polymorphic")[0] is not None:
        check("untouched_polymorphic[2] + untouched_polymorphic.top()", "10")
    # Indices anywhere in the buffers, and the elements as lvalues, where
    # the runs say the buffers are.
    for index in range(20):
        check("untouched_grown[%d]" % index, str(10 * index))
        check("untouched_geometry.at(%d)" % index, str(index * index))
    for index in [0, 7, 8, 23, 24, 29]:
        check("untouched_concurrent[%d]" % index, str(-index))
    check("&untouched_grown[0] == untouched_first_run.first_", "true")
    check("&untouched_grown[8] == untouched_runs.runs_.oldest->next->begin", "true")
    check("&untouched_grown[19] - &untouched_grown[8]", "11")
    check("sizeof(untouched_small.count()) + sizeof(untouched_wide.count())", "12")
    check("sizeof(untouched_small.size()) == sizeof(void *)", "true")
    check_untouched_errors()
    check_untouched_segments()


def check_untouched_errors():
    """An index out of range or the top of an empty stack is a gdb error that
    says what at() and top() would."""
    for command, message in [
            ("print untouched_small.at(7)",
             "zent::stack::at: index 7 is out of range for a stack of 3 elements"),
            ("print untouched_small.at(-1)",
             "zent::stack::at: index -1 is out of range for a stack of 3 elements"),
            ("print untouched_small[3]",
             "zent::stack::operator[]: index 3 is out of range for a stack of 3 elements"),
            ("print untouched_wide.at(5)",
             "zent::stack::at: index 5 is out of range for a stack of 5 elements"),
            ("print untouched_grown.at(20)",
             "zent::stack::at: index 20 is out of range for a stack of 20 elements"),
            ("print untouched_concurrent.at(30)",
             "zent::concurrent_stack::at: index 30 is out of range for a stack of 30 elements"),
            ("print untouched_concurrent_moved[0]",
             "zent::concurrent_stack::operator[]: index 0 is out of range for a stack of 0 "
             "elements"),
            ("print untouched_empty.top()", "zent::stack::top: the stack is empty"),
            ("print untouched_moved.at(0)",
             "zent::stack::at: index 0 is out of range for a stack of 0 elements"),
            ("print untouched_concurrent_empty.top()",
             "zent::concurrent_stack::top: the stack is empty")]:
        check_error(command, message)


def check_untouched_segments():
    """What segments() returns, as its runs, and one run."""
    check("untouched_runs", "zent::stack<short> segment_range with 2 runs, count 20 = {"
          + elements(range(0, 80, 10)) + ", " + elements(range(80, 200, 10)) + "}")
    # The emptied buffer makes no run.
    check("untouched_popped_runs",
          "zent::stack<short> const_segment_range with 1 run, count 8 = {"
          + elements(range(8)) + "}")
    check("untouched_empty_runs",
          "zent::stack<unsigned short> const_segment_range with 0 runs, count 0")
    squares = [i * i for i in range(20)]
    check("untouched_geometry_runs", "zent::stack<long long> segment_range with 3 runs, "
          "count 20 = {" + ", ".join(elements(squares[a:b]) for a, b in [(0, 4), (4, 16),
                                                                      (16, 20)]) + "}")
    check("untouched_wide_runs", "zent::stack64<unsigned int> const_segment_range with 1 run, "
          "count 5 = {" + elements(range(100, 105)) + "}")
    negatives = [-i for i in range(30)]
    check("untouched_concurrent_runs", "zent::concurrent_stack<short> segment_range with 3 runs, "
          "count 30 = {" + ", ".join(elements(negatives[a:b]) for a, b in [(0, 8), (8, 24),
                                                                        (24, 30)]) + "}")
    check("/x untouched_concurrent_runs", re.compile(
        r"zent::concurrent_stack<short> segment_range with 3 runs, count 30 = "
        r"\{\{0x0, 0xffff, .*, 0xffe3\}\}"))
    check("untouched_first_run", "zent::detail::segment<short> with count 8 = "
          + elements(range(0, 80, 10)))


try:
    check_stacks()
    check_large_segments()
    check_xmethods_on_compiled_functions()
    gdb.execute("set print elements unlimited")
    check_concurrent_stacks()
    check_configured_stacks()
    check_untouched_stacks()
except Exception as error:  # pylint: disable=broad-except
    # gdb goes on after a script that raises, and exits with 0.
    fail("the checks", "raised %r" % error)
gdb.execute("kill")
if failures:
    print("%d of the printed values are wrong: %s" % (len(failures), ", ".join(failures)))
    gdb.execute("quit 1")
print("every printed value is right")
gdb.execute("quit 0")
