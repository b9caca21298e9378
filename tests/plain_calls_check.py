#!/usr/bin/env python3
"""Every Win32 call made above platform/ goes through the system-call table.

Written plainly (ReadFile(...) rather than CNX_SYSCALL(ReadFile)(...)), a call
still compiles on both systems, but it goes around the table, so no fault of
the tests can reach it on Windows. The calls are CNX_WIN32_CALLS's, read from
platform/syscalls.h; the folders are those above platform/. Prints each plain
call as FILE:LINE: NAME and exits 1 when there is one."""

import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
FOLDERS = ("foundation", "stream", "digest", "tool", "check", "tree")


def table_names():
    text = (ROOT / "platform" / "syscalls.h").read_text()
    block = re.search(r"#define CNX_WIN32_CALLS\(X\)(.*?)\n\n", text, re.S)
    if block is None:
        sys.exit("platform/syscalls.h: no CNX_WIN32_CALLS list")
    return re.findall(r"X\((\w+)\)", block.group(1))


def code_only(text):
    """The text with comments and string and character literals blanked,
    lines kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def main():
    names = table_names()
    call = re.compile(r"(?<![\w:.>])(" + "|".join(names) + r")\s*\(")
    found = []
    for folder in FOLDERS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or path.stem.endswith("_test"):
                continue
            code = code_only(path.read_text(encoding="utf-8", errors="replace"))
            for number, line in enumerate(code.splitlines(), 1):
                for m in call.finditer(line):
                    if line[:m.start()].rstrip().endswith("CNX_SYSCALL("):
                        continue
                    found.append(f"{path.relative_to(ROOT)}:{number}: {m.group(1)}")
    for line in found:
        print(line)
    print(f"{len(names)} calls of the table, {len(found)} made around it")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
