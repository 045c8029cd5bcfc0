# gdb pretty-printers for zent::stack and its iterators, and for
# zent::concurrent_stack.
#
# Load them with `source /path/to/zent_printers.py` (for instance from
# ~/.gdbinit); the installed copy lives in share/zent/gdb/. Sourcing the file
# registers the printers with gdb at once; a script that imports it as a
# module calls register_zent_printers(objfile) instead.
#
#   (gdb) print s
#   $1 = zent::stack<int> with count 3, capacity 8 = {10, 20, 30}
#   (gdb) print it
#   $2 = zent::stack<int> iterator to index 2 = {[2] = 30}
#   (gdb) print wide
#   $3 = zent::stack64<int> with count 2, capacity 8 = {1, 2}
#
# The elements are children with the 'array' hint, oldest first, so that
# `set print elements` limits them as it limits an array. The printers read
# only the data members (the stack's buff, last, cnt and cap, each buffer's
# index, begin, end and prev, an iterator's slot_ and holder_), looked up by
# name wherever the type nests them, so that members added to the storage or
# moved into a part of it do not disturb them; they call no function of the
# program, and so work on a core file too. A concurrent_stack shows the same
# way, read from its published count (published_) and its table of buffer
# origins (origins_), and its iterator as its index (index_) and the element
# there, read through its stack (stack_). Names are shown alike under
# libstdc++ and libc++, whose inline namespace (std::__1::) they leave out.

import re

import gdb
import gdb.printing
import gdb.types

_STACK = "zent::stack<"
_STORAGE = "zent::indexable_stack_impl<"
# An iterator, zent::detail::stack_iterator<T, IsConst, Count>, whose type
# names the element and the count, not the storage.
_ITERATOR = "zent::detail::stack_iterator<"

# The inline namespace of a paging setting other than the default, which
# holds the stack, its storage and its iterator in a program built with
# ZENT_HUGE_PAGES or ZENT_NO_PREFAULT: zent::huge_pages::stack<int>,
# zent::detail::huge_pages::stack_iterator<int, false, int>.
_SETTING = re.compile(r"^zent::(detail::)?(huge_pages_no_prefault|huge_pages|no_prefault)::")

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


def _setting_of(tag):
    """`tag` without its paging setting's namespace, and that setting's
    name, or None for the default setting."""
    match = _SETTING.match(tag)
    if match is None:
        return tag, None
    return "zent::" + (match.group(1) or "") + tag[match.end():], match.group(2)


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


def _pointee_type(pointer):
    """The type that `pointer`, a pointer perhaps named by a typedef, points to."""
    return pointer.type.strip_typedefs().target()


def _referenced(value):
    """`value`, or the value it refers to if it is a reference."""
    if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
        return value.referenced_value()
    return value


def _storage_type(type_, depth=0):
    """The indexable_stack_impl that `type_` is, derives from or holds,
    whose template arguments give the geometry and the allocator."""
    type_ = type_.strip_typedefs()
    if _setting_of(type_.tag or "")[0].startswith(_STORAGE):
        return type_
    if depth == _MAX_NESTING or type_.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        return None
    for field in type_.fields():
        if hasattr(field, "bitpos"):
            found = _storage_type(field.type, depth + 1)
            if found is not None:
                return found
    return None


def _stack_name(storage_type, element_type, count_type=None, setting=None):
    """zent::stack<T>, or zent::stack64<T> for 64-bit counts, with the
    geometry and the allocator where they are not the defaults,
    zent::pmr:: for the polymorphic one, and the namespace of a paging
    setting other than the default (zent::huge_pages::stack<T>); just the
    element, the count and the setting without the storage's type."""
    element = _type_name(element_type.unqualified())
    if storage_type is not None:
        count_type = storage_type.template_argument(4)
        setting = _setting_of(storage_type.tag)[1]
    template = "stack64" if count_type is not None and count_type.sizeof == 8 else "stack"
    namespace = "zent::" if setting is None else "zent::%s::" % setting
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
        record = _fields(buffer.dereference(), ("begin", "end", "prev"))
        buffers.append(record)
        buffer = record["prev"]
    buffers.reverse()
    return buffers


class StackPrinter:
    """Prints a zent::stack (or its storage) as its count, its capacity and
    its elements in index order."""

    def __init__(self, value):
        value = _referenced(value)
        self._state = _fields(value, ("buff", "last", "cnt", "cap"))
        self._name = _stack_name(_storage_type(value.type), _pointee_type(self._state["last"]))
        self._count = int(self._state["cnt"])
        self._capacity = int(self._state["cap"])

    def _is_sound(self):
        return 0 <= self._count <= self._capacity

    def to_string(self):
        heading = "%s with count %d, capacity %d" % (self._name, self._count, self._capacity)
        return heading if self._is_sound() else heading + " (not a live stack)"

    def display_hint(self):
        return "array"

    def num_children(self):
        return self._count if self._is_sound() else 0

    def children(self):
        if not self._is_sound():
            return
        last = self._state["last"]
        buffers = _buffers_oldest_first(self._state["buff"])
        left = self._count
        index = 0
        for buffer in buffers:
            first = buffer["begin"]
            stop = last if buffer is buffers[-1] else buffer["end"]
            for offset in range(min(int(stop - first), left)):
                yield "[%d]" % index, (first + offset).dereference()
                index += 1
            left -= min(int(stop - first), left)
            if left == 0:
                return


class IteratorPrinter:
    """Prints an iterator of a zent::stack as the index it stands at and the
    element there. An end() iterator shows whatever its slot holds."""

    def __init__(self, value, count_type, kind, setting):
        position = _fields(_referenced(value), ("slot_", "holder_"))
        self._slot = position["slot_"]
        self._holder = position["holder_"]
        name = _stack_name(None, _pointee_type(self._slot), count_type, setting)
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


def _atomic_value(value):
    """The value that `value`, a std::atomic of an integer or a pointer,
    holds: its innermost data member (libstdc++'s _M_i, libc++'s
    __a_.__a_value)."""
    for _ in range(_MAX_NESTING):
        type_ = value.type.strip_typedefs()
        if type_.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            return value
        members = [field for field in type_.fields() if hasattr(field, "bitpos")]
        if not members:
            break
        value = value[members[0]]
    raise gdb.GdbError("%s holds no value that gdb can read" % value.type)


def _concurrent_buffer_of(index):
    """The number of the buffer of a concurrent stack that holds `index`."""
    return (index // _CONCURRENT_FIRST_SLOTS + 1).bit_length() - 1


def _concurrent_stack_name(type_):
    """zent::concurrent_stack<T>, with the allocator where it is not
    std::allocator."""
    element = _type_name(type_.template_argument(0))
    allocator = type_.template_argument(1)
    if _plain_name(allocator).startswith("std::allocator<"):
        return "zent::concurrent_stack<%s>" % element
    return "zent::concurrent_stack<%s, allocator %s>" % (element, _type_name(allocator))


class ConcurrentStackPrinter:
    """Prints a zent::concurrent_stack as its published count, its capacity
    (the slots of the buffers that its table holds) and its elements in
    index order."""

    def __init__(self, value):
        value = _referenced(value)
        type_ = gdb.types.get_basic_type(value.type)
        state = _fields(value, ("published_", "origins_"))
        self._name = _concurrent_stack_name(type_)
        self._element_pointer = type_.template_argument(0).pointer()
        self._element_size = type_.template_argument(0).sizeof
        self._count = int(_atomic_value(state["published_"]))
        table = state["origins_"]
        low, high = table.type.strip_typedefs().range()
        self._origins = []
        for k in range(low, high + 1):
            origin = int(_atomic_value(table[k]))
            if origin == 0:
                break
            self._origins.append(origin)
        self._capacity = _CONCURRENT_FIRST_SLOTS * ((1 << len(self._origins)) - 1)

    def _is_sound(self):
        return 0 <= self._count <= self._capacity

    def to_string(self):
        heading = "%s with count %d, capacity %d" % (self._name, self._count, self._capacity)
        return heading if self._is_sound() else heading + " (not a live stack)"

    def display_hint(self):
        return "array"

    def num_children(self):
        return self._count if self._is_sound() else 0

    def children(self):
        for index in range(self.num_children()):
            yield "[%d]" % index, self.element(index)

    def element(self, index):
        """The element with index `index`, below the count."""
        address = self._origins[_concurrent_buffer_of(index)] + index * self._element_size
        return gdb.Value(address).cast(self._element_pointer).dereference()


class ConcurrentIteratorPrinter:
    """Prints an iterator of a zent::concurrent_stack as the index it stands
    at and the element there, if that index is below the stack's count."""

    def __init__(self, value):
        value = _referenced(value)
        type_ = gdb.types.get_basic_type(value.type)
        position = _fields(value, ("stack_", "index_"))
        kind = "const_iterator" if bool(type_.template_argument(1)) else "iterator"
        self._name = "%s %s" % (_concurrent_stack_name(type_.template_argument(0)), kind)
        self._stack = position["stack_"]
        self._index = int(position["index_"])

    def to_string(self):
        if self._stack == 0:
            return self._name + ", singular"
        return "%s to index %d" % (self._name, self._index)

    def children(self):
        if self._stack == 0:
            return
        stack = ConcurrentStackPrinter(self._stack.dereference())
        if self._index < stack.num_children():
            yield "[%d]" % self._index, stack.element(self._index)


def _concurrent_printer(value, tag):
    """The printer for a zent::concurrent_stack or its iterators, or None for
    another type."""
    if tag.startswith(_CONCURRENT_STACK) and not _split_template(tag)[1]:
        return ConcurrentStackPrinter(value)
    if tag.startswith(_CONCURRENT_ITERATOR):
        return ConcurrentIteratorPrinter(value)
    return None


class ZentPrinters(gdb.printing.PrettyPrinter):
    """Finds the printer for a zent::stack, its storage or its iterators, or
    for a zent::concurrent_stack or its iterators."""

    def __init__(self):
        super().__init__("zent")

    def __call__(self, value):
        if not self.enabled:
            return None
        type_ = gdb.types.get_basic_type(value.type)
        tag, setting = _setting_of(type_.tag or "")
        if tag.startswith(_ITERATOR):
            kind = "const_iterator" if bool(type_.template_argument(1)) else "iterator"
            return IteratorPrinter(value, type_.template_argument(2), kind, setting)
        if tag.startswith((_CONCURRENT_STACK, _CONCURRENT_ITERATOR)):
            return _concurrent_printer(value, tag)
        if not tag.startswith(_STACK) and not tag.startswith(_STORAGE):
            return None
        if not _split_template(tag)[1]:
            return StackPrinter(value)
        return None


def register_zent_printers(objfile=None):
    """Registers the printers for `objfile`, or for every program if None."""
    gdb.printing.register_pretty_printer(objfile, ZentPrinters(), replace=True)


register_zent_printers(None)
