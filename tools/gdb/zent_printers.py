# gdb pretty-printers and xmethods for zent::stack, zent::stack64 and
# zent::concurrent_stack, their iterators and their segments().
#
# Load them with `source /path/to/zent_printers.py` (for instance from
# ~/.gdbinit); the installed copy lives in share/zent/gdb/. Sourcing the file
# registers the printers and the xmethods with gdb at once; a script that
# imports it as a module calls register_zent_printers(objfile) instead.
#
#   (gdb) print s
#   $1 = zent::stack<int> with count 3, capacity 8 = {10, 20, 30}
#   (gdb) print it
#   $2 = zent::stack<int> iterator to index 2 = {[2] = 30}
#   (gdb) print wide
#   $3 = zent::stack64<int> with count 2, capacity 8 = {1, 2}
#   (gdb) print runs                    (runs = s.segments() in the program)
#   $4 = zent::stack<int> segment_range with 1 run, count 3 = {{10, 20, 30}}
#   (gdb) print s[1] + s.top()
#   $5 = 50
#   (gdb) print s.at(7)
#   Python Exception <class 'gdb.GdbError'>: zent::stack::at: index 7 is out
#   of range for a stack of 3 elements
#   Error while executing Python code.
#
# The elements are children with the 'array' hint, oldest first, so that
# `set print elements` limits them as it limits an array; a segment_range
# shows each run as an array of its elements, one that gdb cannot read
# whole (see `show max-value-size`) as its length and address. The
# xmethods answer operator[], at, size, count, top, capacity, is_empty and
# empty of a zent::stack (any element, allocator, geometry and count) and
# of a zent::concurrent_stack, also in a program that never calls them,
# for which the compiler emitted no code; an index out of range, for
# operator[] too, and the top of an empty stack are errors, worded as
# at()'s exception. `disable xmethod zent` turns them off.
#
# Printers and xmethods read only the data members (the stack's buff, last,
# cnt and cap, each buffer's index, begin, end, prev and next, an
# iterator's slot_ and holder_), looked up by name wherever the type nests
# them, so that members added to the storage or moved into a part of it do
# not disturb them; they call no function of the program, and so work on a
# core file too. A concurrent_stack shows the same way, its count read as
# count() makes it (the published count, published_, moved up to the
# least of the claimed slots, from word_, and every bound a push under way
# announced in the table's announcement blocks) and its table (table_, if
# table_state_ says that it is made) of buffer origins and states; its
# iterator shows as its index (index_) and the slot there, read through the
# table it holds (table_). Names are shown alike under libstdc++ and
# libc++, whose inline namespace (std::__1::) they leave out.

import re

import gdb
import gdb.printing
import gdb.types
import gdb.xmethod

_STACK = "zent::stack<"
_STORAGE = "zent::indexable_stack_impl<"
# An iterator, zent::detail::stack_iterator<T, IsConst, Count>, whose type
# names the element and the count, not the storage.
_ITERATOR = "zent::detail::stack_iterator<"
# What segments() returns, zent::detail::segment_range<Runs>, with Runs
# chain_runs<Buffer, Element> for zent::stack and table_runs<T, Element>
# for zent::concurrent_stack; and one run, zent::detail::segment<Element>.
_SEGMENT_RANGE = "zent::detail::segment_range<"
_CHAIN_RUNS = "zent::detail::chain_runs<"
_TABLE_RUNS = "zent::detail::table_runs<"
_SEGMENT = "zent::detail::segment<"

# More announcement blocks than threads that push at once could need.
_MAX_BLOCKS = 1024

# More buffers than any chain can have: every buffer at least doubles the
# capacity, which a 64-bit stack's limit, 2^50, bounds. A longer walk means
# a stack that is not yet constructed or already destroyed.
_MAX_BUFFERS = 64

# How deep in base classes and members a data member is looked for.
_MAX_NESTING = 8

# libc++'s inline namespace, std::__1:: or another version's.
_ABI_NAMESPACE = re.compile(r"\bstd::__\d+::")

# The standard strings, by the names they are written with.
_STRING_NAMES = [
    (re.compile(r"std::(__cxx11::)?basic_string<%s, std::char_traits<%s>, std::allocator<%s> >"
                % (character, character, character)), name)
    for character, name in [("char", "std::string"), ("wchar_t", "std::wstring")]
]


def _plain_name(type_):
    """The name of `type_` without typedefs and the standard library's
    inline namespace."""
    return _ABI_NAMESPACE.sub("std::", str(type_.strip_typedefs()))


def _type_name(type_):
    """The name gdb's type printers give `type_`, or its own name with the
    standard strings called std::string and std::wstring."""
    recognized = gdb.types.apply_type_recognizers(gdb.types.get_type_recognizers(), type_)
    if recognized is not None:
        return recognized
    name = _plain_name(type_)
    for pattern, short_name in _STRING_NAMES:
        name = pattern.sub(short_name, name)
    return name


def _split_template(tag):
    """Splits a type's tag after the argument list of its outermost
    template: "a<b<c> >::d" gives ("a<b<c> >", "::d")."""
    depth = 0
    for at, character in enumerate(tag):
        if character == "<":
            depth += 1
        elif character == ">":
            depth -= 1
            if depth == 0:
                return tag[: at + 1], tag[at + 1 :]
    return tag, ""


def _is_template(tag, prefix):
    """Whether `tag` is the template that `prefix` opens, itself and not a
    type nested in it."""
    return tag.startswith(prefix) and not _split_template(tag)[1]


def _fields(value, names):
    """The data members called `names` of `value`, a dict from name to
    value, each the shallowest one in `value`, its base classes and its
    members of class type at any depth. Raises gdb.GdbError if one is
    not there."""
    found = {}
    layer = [value]
    for _ in range(_MAX_NESTING):
        deeper = []
        for holder in layer:
            for field in holder.type.strip_typedefs().fields():
                if not hasattr(field, "bitpos"):
                    continue  # a static member
                if field.name in names and not field.is_base_class:
                    found.setdefault(field.name, holder[field])
                elif field.type.strip_typedefs().code in (gdb.TYPE_CODE_STRUCT,
                                                          gdb.TYPE_CODE_UNION):
                    deeper.append(holder[field])
        if len(found) == len(names) or not deeper:
            break
        layer = deeper
    missing = [name for name in names if name not in found]
    if missing:
        raise gdb.GdbError("%s has no member %s" % (value.type, ", ".join(missing)))
    return found


def _member_type(type_, name):
    """The type of the shallowest data member called `name` of `type_`, as
    _fields finds it, or None."""
    layer = [type_.strip_typedefs()]
    for _ in range(_MAX_NESTING):
        deeper = []
        for holder in layer:
            for field in holder.fields():
                if not hasattr(field, "bitpos"):
                    continue
                if field.name == name and not field.is_base_class:
                    return field.type
                if field.type.strip_typedefs().code in (gdb.TYPE_CODE_STRUCT,
                                                        gdb.TYPE_CODE_UNION):
                    deeper.append(field.type.strip_typedefs())
        if not deeper:
            break
        layer = deeper
    return None


def _pointee_type(pointer):
    """The type that `pointer`, a pointer perhaps named by a typedef, points to."""
    return pointer.type.strip_typedefs().target()


def _referenced(value):
    """`value`, or the value it refers to if it is a reference."""
    if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
        return value.referenced_value()
    return value


def _atomic_value(value):
    """The value that `value`, a std::atomic of an integer or a pointer (or
    a plain one), holds: its innermost data member (libstdc++'s _M_i,
    libc++'s __a_.__a_value)."""
    for _ in range(_MAX_NESTING):
        type_ = value.type.strip_typedefs()
        if type_.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            return value
        members = [field for field in type_.fields() if hasattr(field, "bitpos")]
        if not members:
            break
        value = value[members[0]]
    raise gdb.GdbError("%s holds no value that gdb can read" % value.type)


def _size_type():
    """std::size_t, the type of the sizes that size() returns."""
    try:
        return gdb.lookup_type("std::size_t")
    except gdb.error:
        pass
    width = gdb.lookup_type("void").pointer().sizeof
    for name in ("unsigned long", "unsigned long long", "unsigned int"):
        type_ = gdb.lookup_type(name)
        if type_.sizeof == width:
            return type_
    return gdb.lookup_type("unsigned long")


def _storage_type(type_, depth=0):
    """The indexable_stack_impl that `type_` is, derives from or holds,
    whose template arguments give the geometry and the allocator."""
    type_ = type_.strip_typedefs()
    if (type_.tag or "").startswith(_STORAGE):
        return type_
    if depth == _MAX_NESTING or type_.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        return None
    for field in type_.fields():
        if hasattr(field, "bitpos"):
            found = _storage_type(field.type, depth + 1)
            if found is not None:
                return found
    return None


def _stack_name(storage_type, element_type, count_type=None):
    """zent::stack<T>, or zent::stack64<T> for 64-bit counts, with the
    geometry and the allocator where they are not the defaults, and
    zent::pmr:: for the polymorphic one; just the element and the count
    without the storage's type."""
    element = _type_name(element_type.unqualified())
    if storage_type is not None:
        count_type = storage_type.template_argument(4)
    template = "stack64" if count_type is not None and count_type.sizeof == 8 else "stack"
    namespace = "zent::"
    if storage_type is None:
        return "%s%s<%s>" % (namespace, template, element)
    factor = int(storage_type.template_argument(1))
    initial = int(storage_type.template_argument(2))
    allocator = storage_type.template_argument(3)
    allocator_tag = _plain_name(allocator)
    extras = []
    if factor != 2 or initial != 8:
        extras.append("factor %d, initial %d" % (factor, initial))
    if allocator_tag.startswith("std::pmr::polymorphic_allocator<"):
        namespace += "pmr::"
    elif not allocator_tag.startswith("std::allocator<"):
        extras.append("allocator " + _type_name(allocator))
    return "%s%s<%s>" % (namespace, template, ", ".join([element] + extras))


def _buffers_oldest_first(newest):
    """The records of a chain's buffers, from its first to `newest`."""
    buffers = []
    buffer = newest
    while buffer != 0:
        if len(buffers) == _MAX_BUFFERS:
            raise gdb.GdbError("the buffer chain does not end")
        record = _fields(buffer.dereference(), ("index", "begin", "end", "prev"))
        buffers.append(record)
        buffer = record["prev"]
    buffers.reverse()
    return buffers


def _capacity_with_spares(newest, linked):
    """capacity(): the slots of the linked buffers, `linked`, and of the
    spares that a reservation made ahead of `newest`, each of which follows
    the one before it through its `spare` link."""
    if int(newest) == 0:
        return linked
    buffer = newest.dereference()
    for _ in range(_MAX_BUFFERS):
        spare = buffer["spare"]
        if int(spare) == 0:
            break
        buffer = spare.dereference()
    else:
        return linked
    if buffer.address == newest:
        return linked
    return int(buffer["index"]) + int(buffer["size"])


class _Stack:
    """What a zent::stack (or its storage) holds, read from its fields: its
    name, count, capacity and elements."""

    def __init__(self, value):
        value = _referenced(value)
        state = _fields(value, ("buff", "last", "cnt", "cap"))
        self.name = _stack_name(_storage_type(value.type), _pointee_type(state["last"]))
        self.container = "zent::stack"
        self.count = int(state["cnt"])
        self.count_type = state["cnt"].type
        self.capacity = _capacity_with_spares(state["buff"], int(state["cap"]))
        self.capacity_value = gdb.Value(self.capacity).cast(state["cap"].type)
        self._newest = state["buff"]
        self._last = state["last"]

    def is_sound(self):
        return 0 <= self.count <= self.capacity

    def runs(self):
        """The filled slots of each buffer, oldest first, as pairs of the
        first slot and the number of elements; an empty newest buffer has
        none."""
        runs = []
        left = self.count
        buffers = _buffers_oldest_first(self._newest)
        for buffer in buffers:
            first = buffer["begin"]
            stop = self._last if buffer is buffers[-1] else buffer["end"]
            filled = min(int(stop - first), left)
            if filled > 0:
                runs.append((first, filled))
            left -= filled
        return runs

    def element(self, index):
        """The element with index `index`, below the count, found from the
        newest buffer back, as an lvalue."""
        buffer = self._newest
        for _ in range(_MAX_BUFFERS):
            record = _fields(buffer.dereference(), ("index", "begin", "prev"))
            if int(record["index"]) <= index or record["prev"] == 0:
                return (record["begin"] + (index - int(record["index"]))).dereference()
            buffer = record["prev"]
        raise gdb.GdbError("the buffer chain does not end")


class StackPrinter:
    """Prints a zent::stack (or its storage) as its count, its capacity and
    its elements in index order."""

    def __init__(self, value):
        self._stack = _Stack(value)

    def to_string(self):
        stack = self._stack
        heading = "%s with count %d, capacity %d" % (stack.name, stack.count, stack.capacity)
        return heading if stack.is_sound() else heading + " (not a live stack)"

    def display_hint(self):
        return "array"

    def num_children(self):
        return self._stack.count if self._stack.is_sound() else 0

    def children(self):
        if not self._stack.is_sound():
            return
        index = 0
        for first, length in self._stack.runs():
            for offset in range(length):
                yield "[%d]" % index, (first + offset).dereference()
                index += 1


class IteratorPrinter:
    """Prints an iterator of a zent::stack as the index it stands at and the
    element there. An end() iterator shows whatever its slot holds."""

    def __init__(self, value, count_type, kind):
        position = _fields(_referenced(value), ("slot_", "holder_"))
        self._slot = position["slot_"]
        self._holder = position["holder_"]
        name = _stack_name(None, _pointee_type(self._slot), count_type)
        self._name = "%s %s" % (name, kind)

    def to_string(self):
        if self._holder == 0:
            return self._name + ", singular"
        return "%s to index %d" % (self._name, self._index())

    def _buffer(self):
        return _fields(self._holder.dereference(), ("index", "begin", "end"))

    def _index(self):
        buffer = self._buffer()
        return int(buffer["index"]) + int(self._slot - buffer["begin"])

    def children(self):
        if self._holder != 0 and self._slot != self._buffer()["end"]:
            yield "[%d]" % self._index(), self._slot.dereference()


_CONCURRENT_STACK = "zent::concurrent_stack<"
_CONCURRENT_ITERATOR = "zent::detail::concurrent_iterator<"
# Buffer k of a concurrent stack holds 8 << k slots, from index 8 * (2^k - 1)
# on, and element i of it lies at the buffer's origin plus i elements.
_CONCURRENT_FIRST_SLOTS = 8
# The state of a made_once (the table, each buffer) that is made.
_MADE = 2


def _concurrent_buffer_of(index):
    """The number of the buffer of a concurrent stack that holds `index`."""
    return (index // _CONCURRENT_FIRST_SLOTS + 1).bit_length() - 1


def _concurrent_first_index(k):
    """The index of the first slot of buffer k of a concurrent stack."""
    return _CONCURRENT_FIRST_SLOTS * ((1 << k) - 1)


def _is_made(made_once):
    """Whether `made_once`, a detail::made_once, says that it is made."""
    return int(_atomic_value(_fields(made_once, ("state_",))["state_"])) == _MADE


class _Table:
    """The buffers that a concurrent stack's table, detail::concurrent_table,
    holds: the origins of those made, a prefix of the buffers. Element i
    lies at its buffer's origin plus i elements, the sum taken modulo the
    address space, as the program takes it."""

    def __init__(self, table, element_type):
        self._element_pointer = element_type.pointer()
        self._element_size = element_type.sizeof
        self._address_mask = (1 << (8 * self._element_pointer.sizeof)) - 1
        self.origins = []
        if table == 0:
            return
        entries = _fields(table.dereference(), ("origins", "states"))
        low, high = entries["states"].type.strip_typedefs().range()
        for k in range(low, high + 1):
            if not _is_made(entries["states"][k]):
                break
            self.origins.append(int(entries["origins"][k]))

    def capacity(self):
        return _concurrent_first_index(len(self.origins))

    def holds(self, index):
        """Whether the slot of `index` exists: its buffer is made."""
        return 0 <= index < self.capacity()

    def slot(self, index):
        """The slot of `index`, which holds() says exists."""
        origin = self.origins[_concurrent_buffer_of(index)]
        address = (origin + index * self._element_size) & self._address_mask
        return gdb.Value(address).cast(self._element_pointer)

    def element(self, index):
        return self.slot(index).dereference()


def _concurrent_stack_name(type_):
    """zent::concurrent_stack<T>, with the allocator where it is not
    std::allocator."""
    element = _type_name(type_.template_argument(0))
    allocator = type_.template_argument(1)
    if _plain_name(allocator).startswith("std::allocator<"):
        return "zent::concurrent_stack<%s>" % element
    return "zent::concurrent_stack<%s, allocator %s>" % (element, _type_name(allocator))


# The claims word of a concurrent stack: the usable buffers in its top
# bits, the tickets taken below them.
_USABLE_SHIFT = 58


def _announced_bounds(table):
    """The bounds that the pushes under way announced in `table`'s
    announcement blocks, a detail::concurrent_table that exists."""
    bounds = []
    block = _fields(table.dereference(), ("announcements",))["announcements"]
    for _ in range(_MAX_BLOCKS):
        fields = _fields(block, ("announcements", "used", "next"))
        for j in range(int(_atomic_value(fields["used"]))):
            bound = fields["announcements"][j]
            bounds.append(int(_atomic_value(_fields(bound, ("bound",))["bound"])))
        following = _atomic_value(fields["next"])
        if int(following) == 0:
            break
        block = following.dereference()
    return bounds


def _concurrent_count(published, claims_word, table):
    """What count() would answer: the published count, moved up to the
    least of the claimed slots and every bound that a push under way
    announced."""
    tickets = claims_word & ((1 << _USABLE_SHIFT) - 1)
    least = min(tickets, _concurrent_first_index(claims_word >> _USABLE_SHIFT))
    if table != 0:
        least = min([least] + _announced_bounds(table))
    return max(published, least)


class _ConcurrentStack:
    """What a zent::concurrent_stack holds, read from its fields: its name,
    published count, capacity (the slots of the buffers made) and elements.
    A stack moved from has no table, and so no buffers."""

    def __init__(self, value):
        value = _referenced(value)
        type_ = gdb.types.get_basic_type(value.type)
        state = _fields(value, ("table_", "table_state_", "published_", "word_"))
        self.name = _concurrent_stack_name(type_)
        self.container = "zent::concurrent_stack"
        published = _atomic_value(state["published_"])
        self.count_type = published.type
        table = state["table_"] if _is_made(state["table_state_"]) else 0
        self.count = _concurrent_count(int(published), int(_atomic_value(state["word_"])), table)
        self._table = _Table(table, type_.template_argument(0))
        self.capacity = self._table.capacity()
        self.capacity_value = gdb.Value(self.capacity).cast(self.count_type)

    def is_sound(self):
        return 0 <= self.count <= self.capacity

    def runs(self):
        """The elements of each buffer, oldest first, as pairs of the first
        slot and the number of elements."""
        runs = []
        k = 0
        while _concurrent_first_index(k) < self.count:
            first = _concurrent_first_index(k)
            stop = min(self.count, _concurrent_first_index(k + 1))
            runs.append((self._table.slot(first), stop - first))
            k += 1
        return runs

    def element(self, index):
        return self._table.element(index)


class ConcurrentStackPrinter:
    """Prints a zent::concurrent_stack as its published count, its capacity
    and its elements in index order."""

    def __init__(self, value):
        self._stack = _ConcurrentStack(value)

    def to_string(self):
        stack = self._stack
        heading = "%s with count %d, capacity %d" % (stack.name, stack.count, stack.capacity)
        return heading if stack.is_sound() else heading + " (not a live stack)"

    def display_hint(self):
        return "array"

    def num_children(self):
        return self._stack.count if self._stack.is_sound() else 0

    def children(self):
        for index in range(self.num_children()):
            yield "[%d]" % index, self._stack.element(index)


class ConcurrentIteratorPrinter:
    """Prints an iterator of a zent::concurrent_stack as the index it stands
    at and the slot there, where its buffer exists. The iterator holds only
    the stack's table, not its count, so that an end() iterator shows
    whatever its slot holds, as a zent::stack's does."""

    def __init__(self, value):
        value = _referenced(value)
        type_ = gdb.types.get_basic_type(value.type)
        position = _fields(value, ("table_", "index_"))
        kind = "const_iterator" if bool(type_.template_argument(1)) else "iterator"
        element_type = type_.template_argument(0)
        self._name = "zent::concurrent_stack<%s> %s" % (_type_name(element_type), kind)
        self._singular = position["table_"] == 0
        self._table = _Table(position["table_"], element_type)
        self._index = int(position["index_"])

    def to_string(self):
        if self._singular:
            return self._name + ", singular"
        return "%s to index %d" % (self._name, self._index)

    def children(self):
        if self._table.holds(self._index):
            yield "[%d]" % self._index, self._table.element(self._index)


def _print_limit():
    """The elements that `set print elements` lets gdb show of an array, or
    None for no limit."""
    limit = gdb.parameter("print elements")
    return None if limit is None or limit <= 0 else limit


def _run_value(first, length):
    """One run of `length` elements from the slot `first`, as an array that
    gdb prints as it prints any, limited by `set print elements`. gdb reads
    an array whole, so that one longer than those it shows ends a little
    past them, which gdb shows as "..."; a run that gdb would have to read
    past its max-value-size to show says its length and address instead."""
    element_type = _pointee_type(first)
    limit = _print_limit()
    shown = length if limit is None else min(length, limit + 1)
    largest = gdb.parameter("max-value-size")
    if largest is not None and 0 <= largest < shown * max(element_type.sizeof, 1):
        return "%d elements at 0x%x" % (length, int(first))
    return first.cast(element_type.array(shown - 1).pointer()).dereference()


class _ChainRuns:
    """The runs of a zent::stack's segment_range, detail::chain_runs: run k
    is the k-th buffer from the oldest, reached by its next links, and the
    last one stops at newest_stop."""

    def __init__(self, runs_value):
        fields = _fields(runs_value, ("oldest", "runs", "newest_stop"))
        buffer_type = _pointee_type(fields["oldest"])
        count_type = _member_type(buffer_type, "index")
        self.name = _stack_name(None, _pointee_type(fields["newest_stop"]), count_type)
        self.number = int(fields["runs"])
        self._oldest = fields["oldest"]
        self._newest_stop = fields["newest_stop"]

    def runs(self):
        if not 0 <= self.number <= _MAX_BUFFERS:
            raise gdb.GdbError("a segment_range of %d runs is not one of a live stack"
                               % self.number)
        runs = []
        buffer = self._oldest
        for k in range(self.number):
            record = _fields(buffer.dereference(), ("begin", "end", "next"))
            stop = self._newest_stop if k + 1 == self.number else record["end"]
            runs.append((record["begin"].cast(self._newest_stop.type),
                         int(stop - record["begin"])))
            buffer = record["next"]
        return runs


class _TableRuns:
    """The runs of a zent::concurrent_stack's segment_range,
    detail::table_runs: the indices [begin, end) of its table, one run per
    buffer that holds any of them."""

    def __init__(self, runs_value, runs_type):
        fields = _fields(runs_value, ("table", "end", "begin"))
        element_type = runs_type.template_argument(1)
        self.name = "zent::concurrent_stack<%s>" % _type_name(element_type.unqualified())
        self._begin = int(fields["begin"])
        self._end = int(fields["end"])
        self._table = _Table(fields["table"], element_type)
        self.number = 0
        if self._end > self._begin:
            self.number = (_concurrent_buffer_of(self._end - 1)
                           - _concurrent_buffer_of(self._begin) + 1)

    def runs(self):
        if self._end > self._table.capacity():
            raise gdb.GdbError("a segment_range up to index %d is not one of a live stack"
                               % self._end)
        runs = []
        k = _concurrent_buffer_of(self._begin)
        for _ in range(self.number):
            first = max(self._begin, _concurrent_first_index(k))
            stop = min(self._end, _concurrent_first_index(k + 1))
            runs.append((self._table.slot(first), stop - first))
            k += 1
        return runs


class SegmentRangePrinter:
    """Prints what segments() returns as its runs, oldest first, each an
    array of its elements, after the number of runs and of elements."""

    def __init__(self, value):
        runs_value = _fields(_referenced(value), ("runs_",))["runs_"]
        runs_type = gdb.types.get_basic_type(runs_value.type)
        if (runs_type.tag or "").startswith(_CHAIN_RUNS):
            self._runs = _ChainRuns(runs_value)
        else:
            self._runs = _TableRuns(runs_value, runs_type)
        # Both kinds of runs name the element second, const in the range
        # that a const stack's segments() returns.
        element = runs_type.template_argument(1)
        constant = str(element) != str(element.unqualified())
        self._kind = "const_segment_range" if constant else "segment_range"

    def to_string(self):
        runs = self._runs.runs()
        return "%s %s with %d run%s, count %d" % (
            self._runs.name, self._kind, len(runs), "" if len(runs) == 1 else "s",
            sum(length for _, length in runs))

    def display_hint(self):
        return "array"

    def children(self):
        for number, (first, length) in enumerate(self._runs.runs()):
            yield "[%d]" % number, _run_value(first, length)


class SegmentPrinter:
    """Prints one run, a zent::detail::segment, as its count and its
    elements."""

    def __init__(self, value):
        bounds = _fields(_referenced(value), ("first_", "stop_"))
        self._first = bounds["first_"]
        self._count = int(bounds["stop_"] - bounds["first_"]) if self._first != 0 else 0
        self._name = _type_name(gdb.types.get_basic_type(value.type))

    def to_string(self):
        return "%s with count %d" % (self._name, self._count)

    def display_hint(self):
        return "array"

    def num_children(self):
        return max(self._count, 0)

    def children(self):
        for offset in range(self.num_children()):
            yield "[%d]" % offset, (self._first + offset).dereference()


def _concurrent_printer(value, tag):
    """The printer for a zent::concurrent_stack or its iterators, or None for
    another type."""
    if _is_template(tag, _CONCURRENT_STACK):
        return ConcurrentStackPrinter(value)
    if tag.startswith(_CONCURRENT_ITERATOR):
        return ConcurrentIteratorPrinter(value)
    return None


class ZentPrinters(gdb.printing.PrettyPrinter):
    """Finds the printer for a zent::stack, its storage or its iterators, a
    zent::concurrent_stack or its iterators, a segment_range or a
    segment."""

    def __init__(self):
        super().__init__("zent")

    def __call__(self, value):
        if not self.enabled:
            return None
        type_ = gdb.types.get_basic_type(value.type)
        tag = type_.tag or ""
        if not tag.startswith("zent::"):
            return None
        if tag.startswith(_ITERATOR):
            kind = "const_iterator" if bool(type_.template_argument(1)) else "iterator"
            return IteratorPrinter(value, type_.template_argument(2), kind)
        if tag.startswith((_CONCURRENT_STACK, _CONCURRENT_ITERATOR)):
            return _concurrent_printer(value, tag)
        if _is_template(tag, _SEGMENT_RANGE):
            return SegmentRangePrinter(value)
        if _is_template(tag, _SEGMENT):
            return SegmentPrinter(value)
        if _is_template(tag, _STACK) or _is_template(tag, _STORAGE):
            return StackPrinter(value)
        return None


# --- xmethods -----------------------------------------------------------

# The member functions that the xmethods answer, by the name gdb looks
# them up by; size and empty are zent::stack's (its base stack_extension
# declares them), not its storage's.
_ELEMENT_METHODS = ("operator[]", "at", "top")
_SIZE_METHODS = ("size", "count", "capacity", "is_empty", "empty")
_EXTENSION_METHODS = ("size", "empty")


def _container_of(type_):
    """Which container `type_` is, "stack", "storage" or "concurrent", or
    None for any other type."""
    tag = gdb.types.get_basic_type(type_).tag or ""
    if _is_template(tag, _STACK):
        return "stack"
    if _is_template(tag, _STORAGE):
        return "storage"
    if _is_template(tag, _CONCURRENT_STACK):
        return "concurrent"
    return None


def _model_of(this):
    """What the object that `this` points to holds, as _Stack or
    _ConcurrentStack reads it."""
    value = this.dereference() if this.type.strip_typedefs().code == gdb.TYPE_CODE_PTR else this
    value = _referenced(value)
    if _container_of(value.type) == "concurrent":
        return _ConcurrentStack(value)
    return _Stack(value)


def _index_type(class_type):
    """The type of the indices and counts of `class_type`: the storage's
    Count for a zent::stack, std::size_t for a concurrent one."""
    if _container_of(class_type) == "concurrent":
        published = _member_type(class_type, "published_")
        return _atomic_type_argument(published)
    return _storage_type(class_type).template_argument(4)


def _atomic_type_argument(type_):
    """The type that `type_`, a std::atomic or a plain integer, holds."""
    type_ = type_.strip_typedefs()
    if type_.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        return type_.template_argument(0)
    return type_


def _checked_index(stack, method, index):
    """`index`, or a gdb error, worded as at()'s exception, unless it is
    below the count."""
    index = int(index)
    if not 0 <= index < stack.count:
        raise gdb.GdbError("%s::%s: index %d is out of range for a stack of %d elements"
                           % (stack.container, method, index, stack.count))
    return index


def _top(stack):
    if stack.count <= 0:
        raise gdb.GdbError("%s::top: the stack is empty" % stack.container)
    return stack.element(stack.count - 1)


# What each xmethod answers, from the model of the stack and the index.
_ANSWERS = {
    "operator[]": lambda stack, i: stack.element(_checked_index(stack, "operator[]", i)),
    "at": lambda stack, i: stack.element(_checked_index(stack, "at", i)),
    "top": _top,
    "size": lambda stack: gdb.Value(stack.count).cast(_size_type()),
    "count": lambda stack: gdb.Value(stack.count).cast(stack.count_type),
    "capacity": lambda stack: stack.capacity_value,
    "is_empty": lambda stack: gdb.Value(stack.count == 0),
    "empty": lambda stack: gdb.Value(stack.count == 0),
}


class _Worker(gdb.xmethod.XMethodWorker):
    """Answers one member function of a stack from its fields."""

    def __init__(self, method, class_type):
        super().__init__()
        self._method = method
        self._class_type = class_type

    def get_arg_types(self):
        if self._method in ("operator[]", "at"):
            return _index_type(self._class_type)
        return None

    def get_result_type(self, this, *args):
        if self._method in _ELEMENT_METHODS:
            return gdb.types.get_basic_type(self._class_type).template_argument(0)
        if self._method == "size":
            return _size_type()
        if self._method in ("is_empty", "empty"):
            return gdb.lookup_type("bool")
        return _index_type(self._class_type)

    def __call__(self, this, *args):
        return _ANSWERS[self._method](_model_of(this), *args)


class ZentXMethods(gdb.xmethod.XMethodMatcher):
    """Matches the member functions of a zent::stack, its storage and a
    zent::concurrent_stack that the xmethods answer; each can be disabled
    on its own (`disable xmethod zent;at`)."""

    def __init__(self):
        super().__init__("zent")
        self.methods = [gdb.xmethod.XMethod(name) for name in _ELEMENT_METHODS + _SIZE_METHODS]
        self._by_name = {method.name: method for method in self.methods}

    def match(self, class_type, method_name):
        method = self._by_name.get(method_name)
        if method is None or not method.enabled:
            return None
        # gdb asks for the object's class and then for each of its bases:
        # a zent::stack matches here, before its storage.
        container = _container_of(class_type)
        if container is None or (container == "storage" and method_name in _EXTENSION_METHODS):
            return None
        return _Worker(method_name, class_type)


def register_zent_printers(objfile=None):
    """Registers the printers and the xmethods for `objfile`, or for every
    program if None."""
    gdb.printing.register_pretty_printer(objfile, ZentPrinters(), replace=True)
    gdb.xmethod.register_xmethod_matcher(objfile, ZentXMethods(), replace=True)


register_zent_printers(None)
