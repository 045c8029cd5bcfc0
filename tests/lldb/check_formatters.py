# Runs inside lldb, which has loaded tools/lldb/zent_formatters.py and the
# sample of tests/gdb (see CMakeLists.txt beside this file): stops the
# sample in stop_here and compares what `frame variable` and `print` show of
# each of its stacks and iterators with what they must show, then does the
# same for its concurrent stacks in stop_with_concurrent_stacks, for the
# stacks built with ZENT_HUGE_PAGES in stop_with_configured_stacks and for
# the segment ranges of stop_with_untouched_stacks. It ends with
# "every shown value is right" when every comparison holds, which CTest
# looks for, since an lldb whose Python is broken may never run this file
# and still exit with 0; it says that the test is skipped when lldb cannot
# run a program on this machine. lldb exits with 0, 1 or 77 to match.
import re

import lldb
import zent_formatters

SKIPPED = 77


class Session:
    """Runs lldb commands and compares what they show with what they must."""

    def __init__(self, debugger):
        self.debugger = debugger
        self._interpreter = debugger.GetCommandInterpreter()
        # Where the commands run. This file runs inside the command that
        # imports it, whose own context has no process yet, so that the
        # frame where the sample stops must be given to each command.
        self.context = lldb.SBExecutionContext()
        self.failures = []

    def run(self, command):
        """The output of `command`, and whether it succeeded."""
        result = lldb.SBCommandReturnObject()
        self._interpreter.HandleCommand(command, self.context, result)
        return (result.GetOutput() or "") + (result.GetError() or ""), result.Succeeded()

    def shown(self, command):
        """What `command` shows of a value, without the type before it, with
        "$0" for the number of a `print` result, and without the advice on
        showing more children that lldb adds the first time it shows fewer."""
        output = re.sub(r"\n\*\*\* Some of your variables .*", "", self.run(command)[0])
        return re.sub(r"^\$\d+ ", "$0 ", _without_type(output.rstrip("\n")))

    def check(self, command, expected):
        """Compares what `command` shows with `expected`, a string to match
        exactly or a compiled pattern to match in full."""
        shown = self.shown(command)
        if isinstance(expected, str):
            holds = shown == expected
        else:
            holds = expected.fullmatch(shown) is not None
        print("%s: %s\n  shows    %s" % ("ok" if holds else "FAILED", command, _indented(shown)))
        if not holds:
            print("  expected %s" % _indented(expected if isinstance(expected, str)
                                              else expected.pattern))
            self.failures.append(command)

    def fail(self, what):
        print("FAILED: " + what)
        self.failures.append(what)


def _without_type(output):
    """`output` without the parenthesised type that lldb writes first."""
    if not output.startswith("("):
        return output
    depth = 0
    for at, character in enumerate(output):
        depth += {"(": 1, ")": -1}.get(character, 0)
        if depth == 0:
            return output[at + 1 :].lstrip(" ")
    return output


def _indented(text):
    return text.replace("\n", "\n           ")


def stack(name, count, capacity, elements=(), more=False):
    """What lldb shows of a stack: its summary, then its elements, and an
    ellipsis if it holds more than lldb shows."""
    text = "%s = count=%d, capacity=%d" % (name, count, capacity)
    lines = ["  [%d] = %s" % (index, element) for index, element in enumerate(elements)]
    if more:
        lines.append("  ...")
    return text + (" {\n" + "\n".join(lines) + "\n}" if lines else "")


def iterator(name, index, element):
    return "%s = index=%d {\n  [%d] = %s\n}" % (name, index, index, element)


def string_element(text):
    """A std::string element, as lldb's own summary shows it, or as its
    members where lldb has no summary for the type's name (it has none for
    the names g++ gives libstdc++'s strings): one of them holds the text."""
    quoted = re.escape('"%s"' % text)
    return r"(%s|\{\n(    .*\n)*    .*%s.*\n(    .*\n)*  \})" % (quoted, quoted)


def children_asked_for(action, provider=zent_formatters.Provider):
    """The indexes of the children lldb asks `provider`, a class of the
    formatters, for while `action` runs."""
    asked = set()
    original = provider.get_child_at_index

    def recording(self, index):
        asked.add(index)
        return original(self, index)

    provider.get_child_at_index = recording
    try:
        action()
    finally:
        provider.get_child_at_index = original
    return asked


def stop_in_sample(session):
    """Runs the sample to stop_here and makes main's frame the one the
    commands run in; False if lldb cannot run a program here."""
    target = session.debugger.GetSelectedTarget()
    if target.BreakpointCreateByName("stop_here").GetNumLocations() == 0:
        session.fail("the sample has no function stop_here")
        return False
    # Turning address randomisation off takes a system call that many
    # containers refuse, and the sample does not need it off.
    session.run("settings set target.disable-aslr false")
    error = lldb.SBError()
    process = target.Launch(lldb.SBLaunchInfo(None), error)
    if not error.Success():
        print("lldb cannot run a program here (%s): the formatter test is skipped"
              % error.GetCString())
        return False
    thread = process.GetSelectedThread()
    if (process.GetState() != lldb.eStateStopped
            or thread.GetFrameAtIndex(0).GetFunctionName() != "stop_here()"):
        session.fail("the sample did not stop in stop_here")
        return False
    session.context = lldb.SBExecutionContext(thread.GetFrameAtIndex(1))
    return True


def check_stacks(session):
    session.check("frame variable small", stack("small", 3, 8, [10, 20, 30]))
    session.check("print small", stack("$0", 3, 8, [10, 20, 30]))
    session.check("frame variable reserved", stack("reserved", 2, 120, [1, 2]))
    # A reference shows its address, then the stack it refers to.
    session.check("frame variable alias", re.compile(
        r"alias = 0x[0-9a-f]+ count=3, capacity=8: \{\n  \[0\] = 10\n  \[1\] = 20\n"
        r"  \[2\] = 30\n\}"))
    # 300 elements in six buffers: 8 + 16 + 32 + 64 + 128 + 256 slots.
    grown = [2 * i for i in range(300)]
    session.run("settings set target.max-children-count 1000")
    session.check("frame variable grown", stack("grown", 300, 504, grown))
    session.run("settings set target.max-children-count 4")
    session.check("frame variable grown", stack("grown", 300, 504, grown[:4], more=True))
    session.run("settings clear target.max-children-count")
    session.check("frame variable grown[299]", "grown[299] = 598")
    session.check("frame variable after_pop", stack("after_pop", 8, 24, range(8)))
    session.check("frame variable empty", stack("empty", 0, 8))
    session.check("frame variable moved_from", stack("moved_from", 0, 0))
    session.check("frame variable taker", stack("taker", 2, 8, [1, 2]))
    session.check("frame variable names", re.compile(
        re.escape("names = count=2, capacity=8 {\n  [0] = ") + string_element("ada")
        + r"\n  \[1\] = " + string_element("grace") + r"\n\}"))
    session.check("frame variable geometry", stack("geometry", 10, 16, range(10)))
    session.check("frame variable tracked", stack("tracked", 1, 8, [5]))
    session.check("frame variable storage", stack("storage", 2, 8, [4, 5]))
    session.check("frame variable wide", stack("wide", 3, 8, [1, 2, 3]))
    session.check("frame variable wide_grown", stack("wide_grown", 20, 24, range(0, 60, 3)))
    if session.run("frame variable polymorphic")[1]:
        session.check("frame variable polymorphic", stack("polymorphic", 2, 8, [7, 8]))
    else:
        print("skipped: frame variable polymorphic, as this standard library has no std::pmr")


def check_large_stack(session):
    """A million elements show as many as target.max-children-count lets
    lldb show, 256 by default, and no more are made."""
    limit = 256
    asked = children_asked_for(lambda: session.check(
        "frame variable large", stack("large", 1000000, 1048568, range(limit), more=True)))
    if not asked or max(asked) > limit:
        session.fail("lldb made children %s of large, beyond the %d it shows"
                     % (sorted(asked)[-3:], limit))


def check_iterators(session):
    session.check("frame variable middle", iterator("middle", 100, 200))
    session.check("print middle", iterator("$0", 100, 200))
    session.check("frame variable third", iterator("third", 2, 30))
    session.check("frame variable singular", "singular = singular")
    session.check("frame variable ninth", iterator("ninth", 9, 9))
    session.check("frame variable wide_twelfth", iterator("wide_twelfth", 12, 36))


def stop_in(session, function):
    """Runs the sample on to `function` and selects its caller's frame;
    whether it stopped there."""
    target = session.debugger.GetSelectedTarget()
    if target.BreakpointCreateByName(function).GetNumLocations() == 0:
        session.fail("the sample has no function " + function)
        return False
    process = target.GetProcess()
    process.Continue()
    thread = process.GetSelectedThread()
    if (process.GetState() != lldb.eStateStopped
            or thread.GetFrameAtIndex(0).GetFunctionName() != function + "()"):
        session.fail("the sample did not stop in " + function)
        return False
    session.context = lldb.SBExecutionContext(thread.GetFrameAtIndex(1))
    return True


def check_concurrent_stacks(session):
    if not stop_in(session, "stop_with_concurrent_stacks"):
        return
    session.check("frame variable concurrent_small",
                  stack("concurrent_small", 3, 8, [10, 20, 30]))
    session.check("print concurrent_small", stack("$0", 3, 8, [10, 20, 30]))
    session.check("frame variable concurrent_alias", re.compile(
        r"concurrent_alias = 0x[0-9a-f]+ count=3, capacity=8: \{\n  \[0\] = 10\n"
        r"  \[1\] = 20\n  \[2\] = 30\n\}"))
    grown = [2 * i for i in range(300)]
    session.run("settings set target.max-children-count 1000")
    session.check("frame variable concurrent_grown", stack("concurrent_grown", 300, 504, grown))
    session.run("settings clear target.max-children-count")
    session.check("frame variable concurrent_grown[299]", "concurrent_grown[299] = 598")
    limit = 256
    asked = children_asked_for(lambda: session.check(
        "frame variable concurrent_large",
        stack("concurrent_large", 1000000, 1048568, range(limit), more=True)),
        zent_formatters.ConcurrentProvider)
    if not asked or max(asked) > limit:
        session.fail("lldb made children %s of concurrent_large, beyond the %d it shows"
                     % (sorted(asked)[-3:], limit))
    session.check("frame variable concurrent_batches",
                  stack("concurrent_batches", 21, 24, [7] * 20 + [1]))
    session.check("frame variable concurrent_popped", stack("concurrent_popped", 8, 24, range(8)))
    session.check("frame variable concurrent_shrunk", stack("concurrent_shrunk", 8, 8, range(8)))
    session.check("frame variable concurrent_empty", stack("concurrent_empty", 0, 0))
    session.check("frame variable concurrent_names", re.compile(
        re.escape("concurrent_names = count=2, capacity=8 {\n  [0] = ") + string_element("ada")
        + r"\n  \[1\] = " + string_element("grace") + r"\n\}"))
    session.check("frame variable concurrent_tracked", stack("concurrent_tracked", 1, 8, [5]))
    session.check("frame variable concurrent_middle", iterator("concurrent_middle", 100, 200))
    session.check("frame variable concurrent_third", iterator("concurrent_third", 2, 30))
    # An iterator knows its stack's table, not its count: at the count it
    # shows whatever its slot holds, and past the buffers made, nothing.
    session.check("frame variable concurrent_end",
                  re.compile(r"concurrent_end = index=3 \{\n  \[3\] = -?\d+\n\}"))
    session.check("frame variable concurrent_past", "concurrent_past = index=8")
    session.check("frame variable concurrent_singular", "concurrent_singular = singular")


def check_configured_stacks(session):
    """The stacks of the sample's unit built with ZENT_HUGE_PAGES, which show
    as any other."""
    if not stop_in(session, "stop_with_configured_stacks"):
        return
    session.check("frame variable configured", stack("configured", 3, 8, [4, 5, 6]))
    session.check("frame variable configured_wide",
                  stack("configured_wide", 10, 24, range(10)))
    session.check("frame variable configured_second", iterator("configured_second", 1, 5))


def runs_heading(name, runs, count):
    """What lldb shows first of a segment_range of `runs` runs."""
    return re.compile(re.escape("%s = runs=%d, count=%d" % (name, runs, count))
                      + (r" \{\n(.*\n)*\}" if runs else ""))


def check_segment_ranges(session):
    """What segments() returns, in stop_with_untouched_stacks: its runs, each
    an array of its elements, which lldb lays out as it likes; the runs'
    ends, and that nothing lies past them, are checked one by one."""
    if not stop_in(session, "stop_with_untouched_stacks"):
        return
    ranges = [
        ("untouched_runs", [list(range(0, 80, 10)), list(range(80, 200, 10))]),
        ("untouched_popped_runs", [list(range(8))]),
        ("untouched_empty_runs", []),
        ("untouched_geometry_runs", [[i * i for i in range(a, b)]
                                     for a, b in [(0, 4), (4, 16), (16, 20)]]),
        ("untouched_wide_runs", [list(range(100, 105))]),
        ("untouched_concurrent_runs", [[-i for i in range(a, b)]
                                       for a, b in [(0, 8), (8, 24), (24, 30)]]),
    ]
    for name, runs in ranges:
        session.check("frame variable " + name,
                      runs_heading(name, len(runs), sum(len(run) for run in runs)))
        for number, run in enumerate(runs):
            for at in sorted({0, len(run) - 1}):
                session.check("frame variable %s[%d][%d]" % (name, number, at),
                              "%s[%d][%d] = %d" % (name, number, at, run[at]))
        # lldb indexes an array past its end as C does: the lengths are
        # those of the children that the formatters make.
        shown = session.context.GetFrame().FindVariable(name)
        lengths = [shown.GetChildAtIndex(number).GetNumChildren()
                   for number in range(shown.GetNumChildren())]
        holds = lengths == [len(run) for run in runs]
        print("%s: the runs of %s\n  have     %s elements" % ("ok" if holds else "FAILED", name,
                                                            lengths))
        if not holds:
            session.fail("the runs of %s, expected %s elements"
                         % (name, [len(run) for run in runs]))
    session.check("frame variable untouched_concurrent_moved",
                  stack("untouched_concurrent_moved", 0, 0))
    session.check("frame variable untouched_concurrent_taker",
                  stack("untouched_concurrent_taker", 1, 8, [1]))


def check_formatters(debugger):
    """Checks every value of the sample; returns lldb's exit code."""
    session = Session(debugger)
    if not debugger.GetCategory("zent").GetEnabled():
        session.fail("the zent formatters are not loaded")
        return 1
    if not stop_in_sample(session):
        return 1 if session.failures else SKIPPED
    check_stacks(session)
    check_large_stack(session)
    check_iterators(session)
    check_concurrent_stacks(session)
    check_configured_stacks(session)
    check_segment_ranges(session)
    session.debugger.GetSelectedTarget().GetProcess().Kill()
    if session.failures:
        print("%d of the shown values are wrong: %s"
              % (len(session.failures), ", ".join(session.failures)))
        return 1
    print("every shown value is right")
    return 0


def __lldb_init_module(debugger, internal_dict):
    debugger.SetAsync(False)
    debugger.HandleCommand("quit %d" % check_formatters(debugger))
