#!/usr/bin/env python3
"""Writes single_include/zent/zent.hpp, every public header of zent in one
file, from the headers under src/include/zent:

    tools/make_single_header.py           # writes the file
    tools/make_single_header.py --check   # fails if the committed file is stale

Each public header (src/include/zent/zent_*.hpp, but the two kept only for
code that names them) is inlined in turn, and every header that one
includes with quotes at the place of its first #include, once, so that each
part comes after the parts it needs. The headers' include guards and
configuration macros stay as they are, so the file behaves exactly as the
headers do. An #include of a standard or system header is kept; one that
an earlier unconditional #include already made is dropped. The licence and
the version head the file, and nothing in it depends on when or where it
was made.
"""
import argparse
import pathlib
import re
import sys
import textwrap

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE_DIR = ROOT / "src" / "include"
LIBRARY_DIR = INCLUDE_DIR / "zent"
OUTPUT = ROOT / "single_include" / "zent" / "zent.hpp"
# Each of these only includes detail/paging.hpp, which zent_stack.hpp
# brings in anyway.
KEPT_FOR_OLD_INCLUDES = {"zent_prefault.hpp", "zent_huge_pages.hpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
OPENS_CONDITION = re.compile(r"^\s*#\s*if(n?def)?\b")
CLOSES_CONDITION = re.compile(r"^\s*#\s*endif\b")
GUARD_TEST = re.compile(r"^\s*#\s*ifndef\s+(\w+)\s*$")
VERSION_PART = re.compile(r"^\s*#\s*define\s+ZENT_VERSION_(MAJOR|MINOR|PATCH)\s+(\d+)\s*$")


class Inliner:
    """Inlines headers into one list of lines, each at most once."""

    def __init__(self):
        self.lines = []
        self.inlined = set()
        self.unconditional_system_includes = set()

    def inline(self, header):
        """Appends header's lines, each part it includes in its place."""
        self.inlined.add(header)
        self.lines.append(f"// ---- {header.relative_to(INCLUDE_DIR).as_posix()} ----")
        lines = header.read_text(encoding="utf-8").splitlines()
        guard_lines = include_guard_lines(header, lines)
        depth = 0  # the #if blocks open around the line, but the guard
        for number, line in enumerate(lines):
            include = INCLUDE.match(line)
            if include and include.group(1) == '"':
                if depth != 0:
                    # Inlined there, the part would be missing wherever the
                    # condition is false and a later #include of it is dropped.
                    fail(f"{header}:{number + 1}: {include.group(2)} is included under a condition")
                self.inline_part(header, number, include.group(2))
                continue
            if include:
                name = include.group(2)
                if name in self.unconditional_system_includes:
                    continue
                if depth == 0:
                    self.unconditional_system_includes.add(name)
            if number not in guard_lines:
                if OPENS_CONDITION.match(line):
                    depth += 1
                elif CLOSES_CONDITION.match(line):
                    depth -= 1
            self.lines.append(line)

    def inline_part(self, header, number, name):
        part = (header.parent / name).resolve()
        if not part.is_relative_to(LIBRARY_DIR) or not part.is_file():
            fail(f"{header}:{number + 1}: {name} is not a header of zent")
        if part not in self.inlined:
            self.inline(part)


def fail(message):
    sys.exit(f"make_single_header.py: {message}")


def include_guard_lines(header, lines):
    """The line numbers of the header's include guard: its first directive,
    an #ifndef followed by the #define of that name, and its last #endif."""
    for number, line in enumerate(lines[:-1]):
        guard = GUARD_TEST.match(line)
        if guard and re.match(rf"^\s*#\s*define\s+{guard.group(1)}\s*$", lines[number + 1]):
            ends = [n for n, line in enumerate(lines) if CLOSES_CONDITION.match(line)]
            return {number, ends[-1]}
        if line.lstrip().startswith("#"):
            break
    fail(f"{header}: its first directive is not an include guard")


def version():
    parts = {}
    for line in (LIBRARY_DIR / "zent_version.hpp").read_text(encoding="utf-8").splitlines():
        part = VERSION_PART.match(line)
        if part:
            parts[part.group(1)] = part.group(2)
    if len(parts) != 3:
        fail("zent_version.hpp does not define ZENT_VERSION_MAJOR, _MINOR and _PATCH")
    return f"{parts['MAJOR']}.{parts['MINOR']}.{parts['PATCH']}"


def public_headers():
    return sorted(
        path
        for path in LIBRARY_DIR.glob("zent_*.hpp")
        if path.name not in KEPT_FOR_OLD_INCLUDES
    )


def banner():
    licence = (ROOT / "LICENSE").read_text(encoding="utf-8").splitlines()
    names = ", ".join(f"<zent/{path.name}>" for path in public_headers())
    about = (
        f"zent {version()}: the library in one header, {names} with their parts."
        " Include it instead of those; it behaves exactly as they do, and takes"
        " the same configuration macros (ZENT_NO_PREFAULT, ZENT_HUGE_PAGES)."
    )
    lines = [f"// {line}" for line in textwrap.wrap(about, width=76)]
    lines += [
        "//",
        "// Generated by tools/make_single_header.py from src/include/zent; do not",
        "// edit it, change the headers and run the script again.",
        "//",
    ]
    lines += [f"// {line}".rstrip() for line in licence]
    lines += [
        "#ifndef ZENT_SINGLE_INCLUDE_ZENT_HPP",
        "#define ZENT_SINGLE_INCLUDE_ZENT_HPP",
        "",
        "// Says that zent comes from this file rather than from src/include.",
        "#define ZENT_SINGLE_HEADER 1",
        "",
    ]
    return lines


def single_header():
    inliner = Inliner()
    for header in public_headers():
        if header not in inliner.inlined:
            inliner.inline(header)
            inliner.lines.append("")
    lines = banner() + inliner.lines + ["#endif  // ZENT_SINGLE_INCLUDE_ZENT_HPP"]
    return "\n".join(without_repeated_blank_lines(lines)) + "\n"


def without_repeated_blank_lines(lines):
    """The lines with each run of blank lines cut to one, as the sources
    have them: a dropped #include leaves the blank lines on either side."""
    kept = []
    for line in lines:
        if line or (kept and kept[-1]):
            kept.append(line)
    return kept


def main():
    parser = argparse.ArgumentParser(
        description="Writes single_include/zent/zent.hpp from the headers in src/include/zent."
    )
    parser.add_argument(
        "--check",
        action="store_true",
        help="write nothing; fail if the committed file differs from a fresh one",
    )
    arguments = parser.parse_args()
    text = single_header()
    if arguments.check:
        committed = OUTPUT.read_text(encoding="utf-8") if OUTPUT.is_file() else None
        if committed != text:
            fail(f"{OUTPUT.relative_to(ROOT)} is stale: run tools/make_single_header.py")
        return
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    OUTPUT.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
