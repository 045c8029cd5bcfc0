#!/usr/bin/env python3
# Regenerates fuzz/corpus, the seed inputs of stack_fuzz.cpp; run it again whenever that encoding changes.
"""Writes one small input per scenario into fuzz/corpus.

An operation byte is code | slot << 4 | other slot << 5 | variant << 6, as
decoded by stack_fuzz.cpp, followed by the parameter bytes it reads.
"""

import pathlib
import random

PUSH, PUSH_MANY, EMPLACE, POP, POP_MANY, CLEAR, WRITE, COPY_CONSTRUCT, COPY_ASSIGN, \
    MOVE_CONSTRUCT, MOVE_ASSIGN, SWAP, AT, ITERATE, FOR_EACH_CHECK, FOR_EACH_REWRITE = range(16)

# The variants of push_many, pop_many and copy_assign that reach the bulk
# members (variant 0 is the operation itself).
APPEND_VECTOR, APPEND_SINGLE_PASS, APPEND_STACK = 1, 2, 3
RESIZE, RESIZE_WITH_VALUE, SHRINK_TO_FIT = 1, 2, 3
RESERVE_COUNT, RESERVE_100_MORE, RESERVE_LIMIT = 1, 2, 3
ASSIGN_RANGE, ASSIGN_COPIES, ASSIGN_LIST = 1, 2, 3

# The parameter bytes each operation reads after its operation byte.
PARAMETER_BYTES = {
    PUSH: 1, PUSH_MANY: 1, EMPLACE: 3, POP: 0, POP_MANY: 1, CLEAR: 0, WRITE: 3,
    COPY_CONSTRUCT: 0, COPY_ASSIGN: 0, MOVE_CONSTRUCT: 0, MOVE_ASSIGN: 0, SWAP: 2, AT: 2,
    ITERATE: 2, FOR_EACH_CHECK: 0, FOR_EACH_REWRITE: 1,
}


def op(code, *parameters, slot=0, other=0, variant=0):
    assert len(parameters) == PARAMETER_BYTES[code], (code, parameters)
    return bytes([code | slot << 4 | other << 5 | variant << 6, *parameters])


def u16(value):
    return (value & 0xFF, value >> 8)


def pushes(count, slot=0):
    """Pushes count elements (a multiple of four) in steps of at most 1020."""
    out = b""
    while count > 0:
        step = min(count, 1020)
        out += op(PUSH_MANY, step // 4, slot=slot)
        count -= step
    return out


def inspect(slot=0, pick=0):
    """Every read-only path over one slot."""
    return (op(ITERATE, *u16(pick), slot=slot) + op(FOR_EACH_CHECK, slot=slot)
            + op(FOR_EACH_CHECK, slot=slot, variant=1) + op(AT, *u16(pick), slot=slot)
            + op(AT, *u16(pick), slot=slot, variant=1) + op(AT, 0, 0, slot=slot, variant=2)
            + op(AT, 0, 0, slot=slot, variant=3))


def random_program(seed, length):
    generator = random.Random(seed)
    out = b""
    for _ in range(length):
        code = generator.randrange(16)
        parameters = [generator.randrange(256) for _ in range(PARAMETER_BYTES[code])]
        out += op(code, *parameters, slot=generator.randrange(2), other=generator.randrange(2),
                  variant=generator.randrange(4))
    return out


SEEDS = {
    "empty": b"",
    "push_each_overload": b"".join(op(PUSH, 20 + v, variant=v) for v in range(4)),
    "push_long_strings": b"".join(op(PUSH, 47 - v, variant=v) for v in range(4)) + inspect(),
    "fill_first_buffer": pushes(8) + inspect(pick=7),
    "cross_first_boundary": pushes(8) + op(PUSH, 3) + inspect(pick=8),
    "cross_many_boundaries": pushes(1020) + inspect(pick=1016) + op(ITERATE, *u16(504)),
    "reach_element_limit": pushes(1020) + pushes(1020) + op(PUSH, 1) + op(EMPLACE, 1, 0, 0)
    + inspect(pick=1099),
    "ping_pong_at_boundary": pushes(24) + op(PUSH, 5) + op(POP) + op(PUSH, 6) + op(POP)
    + op(POP) + op(POP, variant=1) + op(PUSH, 7) + op(PUSH, 8) + inspect(pick=23),
    "pop_empty": op(POP) + op(POP, variant=1) + op(POP_MANY, 9) + inspect(),
    "pop_many_across_boundaries": pushes(1020) + op(POP_MANY, 100) + op(POP_MANY, 90)
    + inspect(pick=300) + op(POP_MANY, 255) + op(PUSH, 1),
    "pop_to_empty_and_refill": pushes(60) + op(POP_MANY, 15) + inspect() + pushes(60),
    "clear_after_growth": pushes(200) + op(CLEAR) + inspect() + pushes(40) + op(CLEAR)
    + op(CLEAR),
    "write_each_path": pushes(100) + b"".join(op(WRITE, 40, *u16(9 + 31 * v), variant=v)
                                              for v in range(4)) + inspect(),
    "emplace_each_form": b"".join(op(EMPLACE, 10 * v, *u16(v), variant=v) for v in range(4))
    + pushes(4) + b"".join(op(EMPLACE, 30, *u16(5), variant=v) for v in range(4)),
    "push_own_element_at_boundary": pushes(8) + op(EMPLACE, 0, *u16(3), variant=3)
    + pushes(12) + op(EMPLACE, 0, *u16(2), variant=2) + inspect(pick=24),
    "copy_construct": pushes(100) + op(COPY_CONSTRUCT, slot=1) + op(PUSH, 2, slot=1)
    + pushes(40, slot=1) + inspect(slot=1, pick=120),
    "copy_construct_onto_itself": pushes(30) + op(COPY_CONSTRUCT) + pushes(8) + op(POP_MANY, 3),
    "copy_assign": pushes(12, slot=1) + pushes(300) + op(COPY_ASSIGN, slot=1)
    + op(POP_MANY, 200, slot=1) + op(COPY_ASSIGN, other=1),
    "copy_assign_to_itself": pushes(50) + op(COPY_ASSIGN) + inspect(pick=33),
    "copy_empty": op(COPY_CONSTRUCT, slot=1) + op(PUSH, 1) + op(COPY_ASSIGN, slot=1)
    + op(CLEAR) + op(COPY_ASSIGN, slot=1),
    "move_construct": pushes(100) + op(MOVE_CONSTRUCT, slot=1) + inspect() + inspect(slot=1),
    "move_assign": pushes(40, slot=1) + pushes(70) + op(MOVE_ASSIGN, slot=1)
    + op(PUSH, 3, slot=1),
    "use_moved_from": pushes(20) + op(MOVE_CONSTRUCT, slot=1) + inspect() + op(POP)
    + op(CLEAR) + op(COPY_CONSTRUCT, other=0, slot=1) + op(PUSH, 9) + pushes(40) + inspect(),
    "moved_from_copies": pushes(20) + op(MOVE_ASSIGN, slot=1) + op(COPY_ASSIGN, slot=1)
    + op(MOVE_ASSIGN) + op(COPY_CONSTRUCT, slot=1) + op(SWAP, 0, 0) + op(EMPLACE, 4, 0, 0),
    "moved_from_back_and_forth": pushes(16) + op(MOVE_ASSIGN, slot=1) + op(MOVE_ASSIGN)
    + op(MOVE_CONSTRUCT, slot=1) + op(MOVE_CONSTRUCT) + op(ITERATE, 0, 0, slot=1),
    "swap_each_way": pushes(9) + pushes(300, slot=1) + b"".join(
        op(SWAP, *u16(7 + v), other=1, variant=v) for v in range(4)) + inspect(slot=1),
    "swap_with_itself": pushes(30) + op(SWAP, 3, 0) + op(SWAP, 4, 0, variant=1)
    + op(SWAP, 5, 0, variant=2),
    "swap_with_empty": pushes(25) + op(SWAP, 24, 0, other=1) + op(SWAP, 0, 0, variant=2)
    + op(MOVE_ASSIGN, slot=1) + op(SWAP, 0, 0, slot=1, variant=1),
    "at_extremes": pushes(60) + op(AT, 0xFF, 0xFF, variant=2) + op(AT, 0xFF, 0xFF, variant=3)
    + op(AT, 59, 0, variant=1) + op(AT, 0, 0) + op(AT, 1, 0, variant=2),
    "iterate_each_position": pushes(60) + b"".join(op(ITERATE, k, 0) for k in range(0, 61, 4))
    + op(ITERATE, 56, 0) + op(ITERATE, 24, 0) + op(ITERATE, 8, 0),
    "for_each_rewrite": pushes(130) + op(FOR_EACH_REWRITE, 45) + op(FOR_EACH_CHECK)
    + op(FOR_EACH_REWRITE, 3, slot=1),
    "comparisons": pushes(20) + op(COPY_CONSTRUCT, slot=1) + op(WRITE, 1, 19, 0, slot=1)
    + op(POP, slot=1) + op(PUSH, 0, slot=1),
    "append_each_way": pushes(8) + op(PUSH_MANY, 1, variant=APPEND_VECTOR)
    + op(PUSH_MANY, 5, variant=APPEND_SINGLE_PASS) + op(PUSH_MANY, 0, variant=APPEND_STACK)
    + op(PUSH_MANY, 0, slot=1, variant=APPEND_STACK) + inspect(pick=35) + inspect(slot=1),
    "append_at_the_limit": pushes(1020) + op(PUSH_MANY, 30, variant=APPEND_VECTOR)
    + op(PUSH_MANY, 0, variant=APPEND_STACK) + op(PUSH_MANY, 9, variant=APPEND_SINGLE_PASS),
    "append_after_a_pop": pushes(24) + op(PUSH, 4) + op(POP)
    + op(PUSH_MANY, 0, variant=APPEND_VECTOR) + op(PUSH_MANY, 1, variant=APPEND_VECTOR)
    + op(POP_MANY, 0, variant=SHRINK_TO_FIT),
    "append_to_moved_from": pushes(12) + op(MOVE_CONSTRUCT, slot=1)
    + op(PUSH_MANY, 0, variant=APPEND_VECTOR) + op(PUSH_MANY, 0, variant=APPEND_STACK)
    + op(PUSH_MANY, 3, variant=APPEND_SINGLE_PASS) + op(MOVE_ASSIGN, slot=1)
    + op(PUSH_MANY, 0, slot=1, other=0, variant=APPEND_STACK),
    "resize_up_and_down": op(POP_MANY, 10, variant=RESIZE)
    + op(POP_MANY, 2, variant=RESIZE_WITH_VALUE) + op(POP_MANY, 6, variant=RESIZE_WITH_VALUE)
    + op(POP_MANY, 6, variant=RESIZE)
    + op(POP_MANY, 255, variant=RESIZE) + op(POP_MANY, 0, variant=RESIZE) + inspect(pick=3),
    "resize_moved_from": pushes(4) + op(MOVE_ASSIGN, slot=1) + op(POP_MANY, 0, variant=RESIZE)
    + op(POP_MANY, 0, variant=SHRINK_TO_FIT) + op(POP_MANY, 3, variant=RESIZE_WITH_VALUE),
    "shrink_after_pops": pushes(24) + op(PUSH, 1) + op(POP)
    + op(POP_MANY, 0, variant=SHRINK_TO_FIT) + op(PUSH, 2) + pushes(100) + op(POP_MANY, 19)
    + op(POP_MANY, 0, variant=SHRINK_TO_FIT)
    + op(POP_MANY, 0, variant=SHRINK_TO_FIT) + op(CLEAR) + op(POP_MANY, 0, variant=SHRINK_TO_FIT),
    "reserve_then_grow": pushes(12) + op(CLEAR, variant=RESERVE_COUNT)
    + op(CLEAR, variant=RESERVE_100_MORE) + pushes(120) + op(POP_MANY, 30) + inspect(pick=101)
    + op(CLEAR, variant=RESERVE_LIMIT) + op(MOVE_CONSTRUCT, slot=1) + op(CLEAR, variant=RESERVE_LIMIT)
    + pushes(60) + op(SWAP, 0, 0, slot=1) + pushes(40, slot=1) + op(COPY_CONSTRUCT, slot=0, other=1)
    + op(POP_MANY, 0, variant=SHRINK_TO_FIT, slot=1) + pushes(20, slot=1) + op(CLEAR)
    + op(CLEAR, variant=RESERVE_100_MORE) + pushes(200) + inspect(pick=199),
    "assign_each_way": pushes(30) + pushes(12, slot=1)
    + op(COPY_ASSIGN, slot=0, other=1, variant=ASSIGN_RANGE)
    + op(COPY_ASSIGN, variant=ASSIGN_RANGE)
    + op(COPY_ASSIGN, slot=1, other=0, variant=ASSIGN_COPIES)
    + op(COPY_ASSIGN, variant=ASSIGN_LIST)
    + inspect() + inspect(slot=1, pick=11),
    "assign_moved_from": pushes(20) + op(MOVE_CONSTRUCT, slot=1)
    + op(COPY_ASSIGN, slot=1, other=0, variant=ASSIGN_RANGE)
    + op(COPY_ASSIGN, other=0, variant=ASSIGN_COPIES) + op(MOVE_CONSTRUCT, slot=1)
    + op(COPY_ASSIGN, variant=ASSIGN_LIST) + op(PUSH, 8),
}
SEEDS.update({f"random_{seed}": random_program(seed, 40 + 10 * seed) for seed in range(8)})


def main():
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    corpus.mkdir(exist_ok=True)
    for stale in corpus.iterdir():
        stale.unlink()
    for name, data in SEEDS.items():
        (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
