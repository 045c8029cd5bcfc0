# gdb pretty-printers for zent::stack and its iterators.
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
#
# The elements are children with the 'array' hint, oldest first, so that
# `set print elements` limits them as it limits an array. The printers read
# only the data members (the stack's buff, last, cnt and cap, and each
# buffer's index, begin, end and prev), looked up by name, so that members
# added to the storage do not disturb them; they call no function of the
# program, and so work on a core file too.

import re

import gdb
import gdb.printing
import gdb.types

_STACK = "zent::stack<"
_STORAGE = "zent::indexable_stack_impl<"
_ITERATOR_KINDS = {"::basic_iterator<false>": "iterator", "::basic_iterator<true>": "const_iterator"}

# More buffers than any chain can have: every buffer at least doubles the
# capacity, which a 32-bit count bounds. A longer walk means a stack that
# is not yet constructed or already destroyed.
_MAX_BUFFERS = 64


# The standard strings, by the names they are written with.
_STRING_NAMES = [
    (re.compile(r"std::(__cxx11::)?basic_string<%s, std::char_traits<%s>, std::allocator<%s> >"
                % (character, character, character)), name)
    for character, name in [("char", "std::string"), ("wchar_t", "std::wstring")]
]


def _type_name(type_):
    """The name gdb's type printers give `type_`, or its own name with the
    standard strings called std::string and std::wstring."""
    recognized = gdb.types.apply_type_recognizers(gdb.types.get_type_recognizers(), type_)
    if recognized is not None:
        return recognized
    name = str(type_.strip_typedefs())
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


def _storage_of(value):
    """The indexable_stack_impl that `value` is, refers to or derives from."""
    if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
        value = value.referenced_value()
    type_ = value.type.strip_typedefs()
    if (type_.tag or "").startswith(_STORAGE):
        return value
    for field in type_.fields():
        if field.is_base_class:
            found = _storage_of(value[field])
            if found is not None:
                return found
    return None


def _stack_name(storage_type):
    """zent::stack<T>, with the geometry and the allocator where they are
    not the defaults, and zent::pmr::stack<T> for the polymorphic one."""
    element = _type_name(storage_type.template_argument(0))
    factor = int(storage_type.template_argument(1))
    initial = int(storage_type.template_argument(2))
    allocator = storage_type.template_argument(3).strip_typedefs()
    allocator_tag = allocator.tag or str(allocator)
    namespace = "zent::"
    extras = []
    if factor != 2 or initial != 8:
        extras.append("factor %d, initial %d" % (factor, initial))
    if allocator_tag.startswith("std::pmr::polymorphic_allocator<"):
        namespace = "zent::pmr::"
    elif not allocator_tag.startswith("std::allocator<"):
        extras.append("allocator " + _type_name(allocator))
    return "%sstack<%s>" % (namespace, ", ".join([element] + extras))


def _buffers_oldest_first(newest):
    """The buffers of a chain, from its first to `newest`."""
    buffers = []
    buffer = newest
    while buffer != 0:
        if len(buffers) == _MAX_BUFFERS:
            raise gdb.GdbError("the buffer chain does not end")
        buffers.append(buffer)
        buffer = buffer["prev"]
    buffers.reverse()
    return buffers


class StackPrinter:
    """Prints a zent::stack (or its storage) as its count, its capacity and
    its elements in index order."""

    def __init__(self, value):
        self._storage = _storage_of(value)
        self._name = _stack_name(self._storage.type.strip_typedefs())
        self._count = int(self._storage["cnt"])
        self._capacity = int(self._storage["cap"])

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
        newest = self._storage["buff"]
        last = self._storage["last"]
        left = self._count
        index = 0
        for buffer in _buffers_oldest_first(newest):
            first = buffer["begin"]
            stop = last if buffer == newest else buffer["end"]
            for offset in range(min(int(stop - first), left)):
                yield "[%d]" % index, (first + offset).dereference()
                index += 1
            left -= min(int(stop - first), left)
            if left == 0:
                return


class IteratorPrinter:
    """Prints an iterator of a zent::stack as the index it stands at and the
    element there. An end() iterator shows whatever its slot holds."""

    def __init__(self, value, storage_type, kind):
        self._slot = value["slot_"]
        self._holder = value["holder_"]
        self._name = "%s %s" % (_stack_name(storage_type), kind)

    def to_string(self):
        if self._holder == 0:
            return self._name + ", singular"
        return "%s to index %d" % (self._name, self._index())

    def _index(self):
        return int(self._holder["index"]) + int(self._slot - self._holder["begin"])

    def children(self):
        if self._holder != 0 and self._slot != self._holder["end"]:
            yield "[%d]" % self._index(), self._slot.dereference()


class ZentPrinters(gdb.printing.PrettyPrinter):
    """Finds the printer for a zent::stack, its storage or its iterators."""

    def __init__(self):
        super().__init__("zent")

    def __call__(self, value):
        if not self.enabled:
            return None
        tag = gdb.types.get_basic_type(value.type).tag or ""
        if not tag.startswith(_STACK) and not tag.startswith(_STORAGE):
            return None
        outer, member = _split_template(tag)
        if not member:
            return StackPrinter(value)
        if tag.startswith(_STORAGE) and member in _ITERATOR_KINDS:
            return IteratorPrinter(value, gdb.lookup_type(outer), _ITERATOR_KINDS[member])
        return None


def register_zent_printers(objfile=None):
    """Registers the printers for `objfile`, or for every program if None."""
    gdb.printing.register_pretty_printer(objfile, ZentPrinters(), replace=True)


register_zent_printers(None)
