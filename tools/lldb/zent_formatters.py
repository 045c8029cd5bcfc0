# LLDB data formatters for zent::stack and its iterators, for
# zent::concurrent_stack and its iterators, and for what their segments()
# return.
#
# Load them with `command script import /path/to/zent_formatters.py` (for
# instance from ~/.lldbinit); the installed copy lives in share/zent/lldb/.
# Importing the file adds the formatters to a category named "zent" and
# enables it.
#
#   (lldb) frame variable s it runs
#   (zent::stack<int, ...>) s = count=3, capacity=8 {
#     [0] = 10
#     [1] = 20
#     [2] = 30
#   }
#   (zent::indexable_stack_impl<int, ...>::iterator) it = index=2 {
#     [2] = 30
#   }
#   (zent::detail::segment_range<...>) runs = runs=1, count=3 {
#     [0] = ([0] = 10, [1] = 20, [2] = 30)
#   }
#
# A stack's children are its elements in index order, oldest first, made
# one by one as lldb asks for them, so that `target.max-children-count`
# bounds the work of showing a large stack; its summary reads only the count
# and the capacity. A segment_range's children are its runs, oldest first,
# each an array of its elements. The formatters read only data members (the
# stack's buff, last, cnt and cap, each buffer's index, begin, end, prev and
# next, an iterator's slot_ and holder_), found by name wherever the type
# nests them, and call no function of the program, so that they work on a
# core file too. A concurrent_stack shows the same way, its count read as
# count() makes it (the published count, published_, moved up to the
# least of the claimed slots, from word_, and every bound a push under way
# announced in the table's announcement blocks) and its table (table_, if
# table_state_ says that it is made) of buffer origins and states; its
# iterator shows as its index (index_) and the slot there, read through the
# table it holds (table_).

import bisect
import re

import lldb

_CATEGORY = "zent"

# Every stack, alias (stack64 among them) and storage type, the types
# nested in the storage, and the iterators, whether lldb meets them by a
# typedef's name (...::iterator) or by their own,
# zent::detail::stack_iterator<T, IsConst, Count>. Which of them a value
# is, _kind_of tells from its canonical name.
_TYPE_PATTERN = (r"^zent::((pmr::)?(stack|stack64|indexable_stack_impl)<.+>"
                 r"(::(const_)?iterator)?|detail::stack_iterator<.+>)$")
_STACK_PREFIXES = ("zent::stack<", "zent::indexable_stack_impl<")
_ITERATOR_PREFIX = "zent::detail::stack_iterator<"

# More buffers than any chain can have: every buffer at least doubles the
# capacity, which a 64-bit stack's limit, 2^50, bounds. A longer walk means
# a stack that is not yet constructed or already destroyed.
_MAX_BUFFERS = 64

# How deep in base classes and members a data member is looked for.
_MAX_NESTING = 8

# The formatters apply through typedefs, as the aliases need, and not to
# pointers, which show as their address.
_OPTIONS = lldb.eTypeOptionCascade | lldb.eTypeOptionSkipPointers

_AGGREGATE_CLASSES = lldb.eTypeClassClass | lldb.eTypeClassStruct | lldb.eTypeClassUnion


def _fields(value, names):
    """The data members called `names` of `value`, a dict from name to
    value, each the shallowest one in `value`, its base classes and its
    members of class type at any depth. A name not found is left out."""
    found = {}
    layer = [value]
    for _ in range(_MAX_NESTING):
        deeper = []
        for holder in layer:
            for index in range(holder.GetNumChildren()):
                child = holder.GetChildAtIndex(index)
                name = child.GetName()
                if name in names:
                    found.setdefault(name, child)
                elif child.GetType().GetCanonicalType().GetTypeClass() & _AGGREGATE_CLASSES:
                    deeper.append(child)
        if len(found) == len(names) or not deeper:
            break
        layer = deeper
    return found


def _record(value, names):
    """The data members called `names` of `value`, as _fields finds them,
    or None unless every one of them is there and readable."""
    found = _fields(value, names)
    if len(found) != len(names) or any(not member.IsValid() for member in found.values()):
        return None
    return found


def _split_template(name):
    """Splits a type's name after the argument list of its outermost
    template: "a<b<c> >::d" gives ("a<b<c> >", "::d")."""
    depth = 0
    for at, character in enumerate(name):
        if character == "<":
            depth += 1
        elif character == ">":
            depth -= 1
            if depth == 0:
                return name[: at + 1], name[at + 1 :]
    return name, ""


def _object(value):
    """The object that `value` is or refers to, as its own members show it."""
    if value.GetType().IsReferenceType():
        value = value.Dereference()
    return value.GetNonSyntheticValue()


def _pointee(pointer):
    """The object that `pointer` points to, as its own members show it."""
    return pointer.Dereference().GetNonSyntheticValue()


def _kind_of(value):
    """"stack" or "iterator", or None for the other types nested in the
    storage, which _TYPE_PATTERN matches too."""
    name = value.GetType().GetCanonicalType().GetUnqualifiedType().GetName()
    if name.startswith(_ITERATOR_PREFIX):
        return "iterator"
    if not name.startswith(_STACK_PREFIXES):
        return None
    return None if _split_template(name)[1] else "stack"


def _element_name(index):
    return "[%d]" % index


def _element_index(name):
    """The index of the child called `name`, "[index]", or -1."""
    match = re.fullmatch(r"\[(\d+)\]", name)
    return int(match.group(1)) if match else -1


def _capacity_with_spares(newest, linked):
    """capacity(): the slots of the linked buffers, `linked`, and of the
    spares that a reservation made ahead of `newest`, each of which follows
    the one before it through its `spare` link."""
    buffer = newest
    for _ in range(_MAX_BUFFERS):
        if not buffer.IsValid() or buffer.GetValueAsUnsigned() == 0:
            return linked
        record = _record(_pointee(buffer), ("spare", "index", "size"))
        if record is None:
            return linked
        if record["spare"].GetValueAsUnsigned() == 0:
            if buffer.GetValueAsUnsigned() == newest.GetValueAsUnsigned():
                return linked
            return record["index"].GetValueAsSigned() + record["size"].GetValueAsSigned()
        buffer = record["spare"]
    return linked


class _Stack:
    """A stack's count, capacity and the buffers that hold its elements."""

    def __init__(self, value):
        self.count = 0
        self.capacity = 0
        self.element_type = None
        # The first index and the first slot's address of every buffer,
        # oldest first; empty for a stack that is not sound.
        self._firsts = []
        self._addresses = []
        state = _record(value, ("buff", "last", "cnt", "cap"))
        if state is None:
            return
        self.count = state["cnt"].GetValueAsSigned()
        self.capacity = _capacity_with_spares(state["buff"], state["cap"].GetValueAsSigned())
        self.element_type = state["last"].GetType().GetPointeeType()
        if self.is_sound():
            self._read_buffers(state["buff"])

    def is_sound(self):
        return 0 <= self.count <= self.capacity

    def _read_buffers(self, newest):
        """Walks the chain from `newest` to the first buffer; leaves the
        buffers unread if it is not a chain of a live stack."""
        firsts, addresses = [], []
        buffer = newest
        while buffer.GetValueAsUnsigned() != 0:
            record = _record(_pointee(buffer), ("index", "begin", "prev"))
            if record is None or len(firsts) == _MAX_BUFFERS:
                return
            first = record["index"].GetValueAsSigned()
            if firsts and first >= firsts[-1]:
                return
            firsts.append(first)
            addresses.append(record["begin"].GetValueAsUnsigned())
            buffer = record["prev"]
        if self.count > 0 and (not firsts or firsts[-1] != 0):
            return
        firsts.reverse()
        addresses.reverse()
        self._firsts, self._addresses = firsts, addresses

    def size(self):
        """How many elements can be shown."""
        return self.count if self._firsts else 0

    def index_of(self, name):
        index = _element_index(name)
        return index if 0 <= index < self.size() else -1

    def child(self, index, parent):
        """The element with index `index`, made as a child of `parent`."""
        at = bisect.bisect_right(self._firsts, index) - 1
        offset = (index - self._firsts[at]) * self.element_type.GetByteSize()
        return parent.CreateValueFromAddress(_element_name(index), self._addresses[at] + offset,
                                             self.element_type)


class _Iterator:
    """The slot an iterator stands at and its index."""

    def __init__(self, value):
        self.index = None
        self.slot = 0
        self.element_type = None
        self._has_element = False
        position = _record(value, ("slot_", "holder_"))
        if position is None:
            return
        holder = position["holder_"]
        if holder.GetValueAsUnsigned() == 0:
            return
        record = _record(_pointee(holder), ("index", "begin", "end"))
        if record is None:
            return
        self.element_type = position["slot_"].GetType().GetPointeeType()
        self.slot = position["slot_"].GetValueAsUnsigned()
        begin = record["begin"].GetValueAsUnsigned()
        offset = (self.slot - begin) // max(self.element_type.GetByteSize(), 1)
        self.index = record["index"].GetValueAsSigned() + offset
        self._has_element = self.slot != record["end"].GetValueAsUnsigned()

    def size(self):
        """1 when the iterator stands at a slot of its buffer, 0 at the
        end of a full buffer or when singular. An end() iterator inside
        its buffer shows whatever its slot holds."""
        return 1 if self._has_element else 0

    def index_of(self, name):
        return 0 if self.size() and _element_index(name) == self.index else -1

    def child(self, index, parent):
        """The element the iterator stands at, made as a child of `parent`."""
        return parent.CreateValueFromAddress(_element_name(self.index), self.slot,
                                             self.element_type)


class _Members:
    """The members of a type nested in the storage, which shows as it is."""

    def __init__(self, value):
        self._value = value

    def size(self):
        return self._value.GetNumChildren()

    def index_of(self, name):
        return self._value.GetIndexOfChildWithName(name)

    def child(self, index, parent):
        return self._value.GetChildAtIndex(index)


def _summary_of(value):
    kind = _kind_of(value)
    if kind == "stack":
        stack = _Stack(value)
        text = "count=%d, capacity=%d" % (stack.count, stack.capacity)
        return text if stack.is_sound() else text + " (not a live stack)"
    if kind == "iterator":
        iterator = _Iterator(value)
        return "singular" if iterator.index is None else "index=%d" % iterator.index
    return None


def summary(value, internal_dict):
    """The summary of a stack, "count=N, capacity=M", or of an iterator,
    "index=I" or "singular"."""
    return _summary_of(_object(value)) or ""


class _ViewProvider:
    """A synthetic children provider over a view of the value: a subclass
    says in _view_of which view reads its type."""

    def __init__(self, value, internal_dict):
        self._value = value
        self._view = None

    def update(self):
        self._view = self._view_of(_object(self._value))
        # The children are made afresh after every update.
        return False

    def num_children(self):
        return self._view.size() if self._view else 0

    def has_children(self):
        return self.num_children() > 0

    def get_child_index(self, name):
        return self._view.index_of(name) if self._view else -1

    def get_child_at_index(self, index):
        if not 0 <= index < self.num_children():
            return None
        return self._view.child(index, self._value)


def _add_formatters(category, pattern, summary, provider):
    """Gives the types that `pattern` matches the summary function and the
    provider class of those names in this module."""
    types = lldb.SBTypeNameSpecifier(pattern, True)
    category.AddTypeSummary(types, lldb.SBTypeSummary.CreateWithFunctionName(
        __name__ + "." + summary, _OPTIONS))
    category.AddTypeSynthetic(types, lldb.SBTypeSynthetic.CreateWithClassName(
        __name__ + "." + provider, _OPTIONS))


class Provider(_ViewProvider):
    """The children of a stack, its elements in index order, and of an
    iterator, the element it stands at. The other types nested in the
    storage keep their own members."""

    _CHILDREN = {"stack": _Stack, "iterator": _Iterator, None: _Members}

    def __init__(self, value, internal_dict):
        super().__init__(value, internal_dict)
        self._view = _Members(value.GetNonSyntheticValue())

    def _view_of(self, raw):
        return self._CHILDREN[_kind_of(raw)](raw)


# --- zent::concurrent_stack ---------------------------------------------

_CONCURRENT_PATTERN = r"^zent::(concurrent_stack|detail::concurrent_iterator)<.+>$"
_CONCURRENT_ITERATOR_PREFIX = "zent::detail::concurrent_iterator<"
# Buffer k of a concurrent stack holds 8 << k slots, from index 8 * (2^k - 1)
# on, and element i of it lies at the buffer's origin plus i elements.
_CONCURRENT_FIRST_SLOTS = 8


def _atomic_value(atomic):
    """The number that `atomic`, a std::atomic of an integer or a pointer,
    holds: its innermost member (libstdc++'s _M_i, libc++'s
    __a_.__a_value), or None if it cannot be read."""
    value = atomic.GetNonSyntheticValue()
    for _ in range(_MAX_NESTING):
        if not value.IsValid():
            return None
        if value.GetNumChildren() == 0 or value.GetType().IsPointerType():
            return value.GetValueAsUnsigned()
        value = value.GetChildAtIndex(0).GetNonSyntheticValue()
    return None


# The state of a made_once (the table, each buffer) that is made.
_MADE = 2


def _concurrent_buffer_of(index):
    """The number of the buffer of a concurrent stack that holds `index`."""
    return (index // _CONCURRENT_FIRST_SLOTS + 1).bit_length() - 1


def _concurrent_first_index(k):
    """The index of the first slot of buffer k of a concurrent stack."""
    return _CONCURRENT_FIRST_SLOTS * ((1 << k) - 1)


def _concurrent_buffers(size_bytes):
    """The entries of a concurrent stack's table where a std::size_t has
    `size_bytes` bytes: the buffers whose indices it holds while the index
    math stays exact (below 2^51), 48 for 8 bytes."""
    limit = min((1 << 51) - _CONCURRENT_FIRST_SLOTS, (1 << (8 * size_bytes)) - 1)
    k = 0
    while _concurrent_first_index(k + 1) <= limit:
        k += 1
    return k


# The claims word of a concurrent stack: the usable buffers in its top
# bits, the tickets taken below them.
_USABLE_SHIFT = 58

# More announcement blocks than threads that push at once could need.
_MAX_BLOCKS = 1024


def _announced_bounds(table):
    """The bounds that the pushes under way announced in the announcement
    blocks of the table that `table` points to."""
    bounds = []
    entries = _record(_pointee(table), ("announcements",))
    block = None if entries is None else entries["announcements"]
    for _ in range(_MAX_BLOCKS):
        fields = None if block is None else _record(block, ("announcements", "used", "next"))
        if fields is None:
            break
        used = _atomic_value(fields["used"]) or 0
        for j in range(used):
            slot = fields["announcements"].GetChildAtIndex(j, lldb.eNoDynamicValues, True)
            bound = _record(slot.GetNonSyntheticValue(), ("bound",))
            value = None if bound is None else _atomic_value(bound["bound"])
            if value is not None:
                bounds.append(value)
        following = fields["next"].GetNonSyntheticValue()
        while following.IsValid() and not following.GetType().IsPointerType():
            following = following.GetChildAtIndex(0).GetNonSyntheticValue()
        if not following.IsValid() or following.GetValueAsUnsigned() == 0:
            break
        block = following.Dereference().GetNonSyntheticValue()
    return bounds


def _concurrent_count(published, claims_word, table):
    """What count() would answer: the published count, moved up to the
    least of the claimed slots and every bound that a push under way
    announced."""
    tickets = claims_word & ((1 << _USABLE_SHIFT) - 1)
    least = min(tickets, _concurrent_first_index(claims_word >> _USABLE_SHIFT))
    if table is not None:
        least = min([least] + _announced_bounds(table))
    return max(published, least)


def _is_made(made_once):
    """Whether `made_once`, a detail::made_once, says that it is made."""
    state = _record(made_once, ("state_",))
    return state is not None and _atomic_value(state["state_"]) == _MADE


class _Table:
    """The buffers that a concurrent stack's table, detail::concurrent_table,
    holds: the origins of those made, a prefix of the buffers. Element i
    lies at its buffer's origin plus i elements, the sum taken modulo the
    address space, as the program takes it."""

    def __init__(self, table, element_type, made=True):
        """The table that `table` points to, if `made` says that it is."""
        self.origins = []
        self._element_type = element_type
        self._address_mask = (1 << (8 * max(table.GetByteSize(), 1))) - 1
        if not made or table.GetValueAsUnsigned() == 0:
            return
        entries = _record(_pointee(table), ("origins", "states"))
        if entries is None:
            return
        # lldb 14 reads the arrays of g++'s table as of unknown length (and
        # says so): their entries are then made past the bound it knows.
        states, origins = entries["states"], entries["origins"]
        for k in range(states.GetNumChildren() or _concurrent_buffers(table.GetByteSize())):
            state = states.GetChildAtIndex(k, lldb.eNoDynamicValues, True)
            if not _is_made(state.GetNonSyntheticValue()):
                break
            origin = origins.GetChildAtIndex(k, lldb.eNoDynamicValues, True)
            self.origins.append(origin.GetValueAsUnsigned())

    def capacity(self):
        return _concurrent_first_index(len(self.origins))

    def holds(self, index):
        """Whether the slot of `index` exists: its buffer is made."""
        return 0 <= index < self.capacity()

    def address(self, index):
        """The address of the slot of `index`, which holds() says exists."""
        origin = self.origins[_concurrent_buffer_of(index)]
        return (origin + index * self._element_type.GetByteSize()) & self._address_mask

    def child(self, index, parent):
        """The element with index `index`, made as a child of `parent`."""
        return parent.CreateValueFromAddress(_element_name(index), self.address(index),
                                             self._element_type)


class _ConcurrentStack:
    """A concurrent stack's published count, its capacity (the slots of the
    buffers made) and its table (none for a stack moved from)."""

    def __init__(self, value):
        self.count = -1
        self.capacity = 0
        element_type = value.GetType().GetCanonicalType().GetTemplateArgumentType(0)
        state = _record(value, ("table_", "table_state_", "published_", "word_"))
        if state is None or not element_type.IsValid():
            return
        made = _is_made(state["table_state_"])
        self._table = _Table(state["table_"], element_type, made)
        self.capacity = self._table.capacity()
        published = _atomic_value(state["published_"])
        word = _atomic_value(state["word_"])
        if published is not None and word is not None:
            table = state["table_"] if made and state["table_"].GetValueAsUnsigned() != 0 else None
            self.count = _concurrent_count(published, word, table)

    def is_sound(self):
        return 0 <= self.count <= self.capacity

    def size(self):
        return self.count if self.is_sound() else 0

    def index_of(self, name):
        index = _element_index(name)
        return index if 0 <= index < self.size() else -1

    def child(self, index, parent):
        return self._table.child(index, parent)


class _ConcurrentIterator:
    """The index an iterator of a concurrent stack stands at, and its
    stack's table. It knows no count: at the count it shows whatever its
    slot holds, as a zent::stack iterator does, and past the buffers made
    nothing."""

    def __init__(self, value):
        self.index = None
        self._table = None
        position = _record(value, ("table_", "index_"))
        element_type = value.GetType().GetCanonicalType().GetTemplateArgumentType(0)
        if (position is None or position["table_"].GetValueAsUnsigned() == 0
                or not element_type.IsValid()):
            return
        self.index = position["index_"].GetValueAsUnsigned()
        self._table = _Table(position["table_"], element_type)

    def size(self):
        """1 when the iterator stands at a slot of a buffer made, else 0."""
        return 1 if self._table and self._table.holds(self.index) else 0

    def index_of(self, name):
        return 0 if self.size() and _element_index(name) == self.index else -1

    def child(self, index, parent):
        return self._table.child(self.index, parent)


def _concurrent_view(value):
    """What a concurrent stack or one of its iterators shows."""
    name = value.GetType().GetCanonicalType().GetUnqualifiedType().GetName()
    if name.startswith(_CONCURRENT_ITERATOR_PREFIX):
        return _ConcurrentIterator(value)
    return _ConcurrentStack(value)


def concurrent_summary(value, internal_dict):
    """The summary of a concurrent stack, "count=N, capacity=M", or of its
    iterator, "index=I" or "singular"."""
    view = _concurrent_view(_object(value))
    if isinstance(view, _ConcurrentIterator):
        return "singular" if view.index is None else "index=%d" % view.index
    text = "count=%d, capacity=%d" % (view.count, view.capacity)
    return text if view.is_sound() else text + " (not a live stack)"


class ConcurrentProvider(_ViewProvider):
    """The children of a concurrent stack, its elements in index order, and
    of its iterator, the element it stands at."""

    def _view_of(self, raw):
        return _concurrent_view(raw)


# --- segment_range -------------------------------------------------------

# What segments() returns: zent::detail::segment_range<Runs>, with Runs
# chain_runs<Buffer, Element> for zent::stack and table_runs<T, Element>
# for zent::concurrent_stack.
_SEGMENT_RANGE_PATTERN = r"^zent::detail::segment_range<.+>$"
_CHAIN_RUNS_PREFIX = "zent::detail::chain_runs<"


class _SegmentRange:
    """The runs of a segment_range, oldest first, each as the address of its
    first element and its length; none for a range that is not one of a
    live stack."""

    def __init__(self, value):
        self.runs = []
        self.element_type = None
        self.is_sound = False
        holder = _record(value, ("runs_",))
        if holder is None:
            return
        runs = holder["runs_"].GetNonSyntheticValue()
        runs_type = runs.GetType().GetCanonicalType()
        if runs_type.GetName().startswith(_CHAIN_RUNS_PREFIX):
            found = self._read_chain(runs)
        else:
            found = self._read_table(runs, runs_type)
        if found is not None:
            self.runs, self.is_sound = found, True

    def _read_chain(self, runs):
        """Run k of a zent::stack's range is the k-th buffer from the oldest,
        reached by its next links; the last one stops at newest_stop."""
        fields = _record(runs, ("oldest", "runs", "newest_stop"))
        if fields is None or fields["runs"].GetValueAsUnsigned() > _MAX_BUFFERS:
            return None
        self.element_type = fields["newest_stop"].GetType().GetPointeeType()
        size = self.element_type.GetByteSize()
        number = fields["runs"].GetValueAsUnsigned()
        found = []
        buffer = fields["oldest"]
        for k in range(number):
            record = (_record(_pointee(buffer), ("begin", "end", "next"))
                      if buffer.GetValueAsUnsigned() != 0 else None)
            if record is None or size == 0:
                return None
            begin = record["begin"].GetValueAsUnsigned()
            stop = fields["newest_stop"] if k + 1 == number else record["end"]
            stop = stop.GetValueAsUnsigned()
            if stop <= begin:
                return None
            found.append((begin, (stop - begin) // size))
            buffer = record["next"]
        return found

    def _read_table(self, runs, runs_type):
        """A concurrent stack's range holds the indices [begin, end) of its
        table, one run per buffer that holds any of them."""
        fields = _record(runs, ("table", "end", "begin"))
        self.element_type = runs_type.GetTemplateArgumentType(1)
        if fields is None or not self.element_type.IsValid():
            return None
        begin, end = fields["begin"].GetValueAsUnsigned(), fields["end"].GetValueAsUnsigned()
        table = _Table(fields["table"], self.element_type)
        if end > table.capacity():
            return None
        found = []
        k = _concurrent_buffer_of(begin)
        while begin < end:
            stop = min(end, _concurrent_first_index(k + 1))
            found.append((table.address(begin), stop - begin))
            begin, k = stop, k + 1
        return found

    def count(self):
        return sum(length for _, length in self.runs)

    def size(self):
        return len(self.runs)

    def index_of(self, name):
        index = _element_index(name)
        return index if 0 <= index < self.size() else -1

    def child(self, index, parent):
        """Run `index`, an array of its elements, made as a child of
        `parent`."""
        address, length = self.runs[index]
        return parent.CreateValueFromAddress(_element_name(index), address,
                                             self.element_type.GetArrayType(length))


def segment_range_summary(value, internal_dict):
    """The summary of a segment_range, "runs=R, count=N"."""
    view = _SegmentRange(_object(value))
    text = "runs=%d, count=%d" % (view.size(), view.count())
    return text if view.is_sound else "(not a range of a live stack)"


class SegmentRangeProvider(_ViewProvider):
    """The children of a segment_range: its runs, oldest first, each an
    array of its elements."""

    def _view_of(self, raw):
        return _SegmentRange(raw)


def __lldb_init_module(debugger, internal_dict):
    category = debugger.GetCategory(_CATEGORY)
    if not category.IsValid():
        category = debugger.CreateCategory(_CATEGORY)
    _add_formatters(category, _TYPE_PATTERN, "summary", "Provider")
    _add_formatters(category, _CONCURRENT_PATTERN, "concurrent_summary", "ConcurrentProvider")
    _add_formatters(category, _SEGMENT_RANGE_PATTERN, "segment_range_summary",
                    "SegmentRangeProvider")
    category.SetEnabled(True)
