"""The command's console texts and digest file, as the Python tests expect
them: the golden files of tests/texts/, which the end-to-end tests in C++
read too. They are UTF-8, each exactly the text (a last line feed only where
the command prints one), with fields in braces: {title} filled in here, the
others ({source}, {destination}, {size}, {md5}, {number}, {code}, {text},
{file}, {date}) by the caller. Python's codec makes their Shift_JIS bytes, so they do
not share the command's path to them.
"""
import os
import re

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "texts")
_FIELD = re.compile(r"(\{[a-z0-9_]+\})")


def text(name, **fields):
    """The golden text name, with {title} and the given fields (str) filled
    in."""
    with open(os.path.join(FOLDER, name + ".txt"), encoding="utf-8", newline="") as f:
        content = f.read()
    if name != "title":
        content = content.replace("{title}", text("title"))
    for field, value in fields.items():
        content = content.replace("{" + field + "}", value)
    return content


def pieces(name, **fields):
    """The golden text name in pieces: its own text (str), each given field's
    value as it is, and None for each field not given."""
    parts = _FIELD.split(text(name))
    return tuple(part if i % 2 == 0 else fields.get(part[1:-1])
                 for i, part in enumerate(parts) if i % 2 == 1 or part)


def encoded(name, encoding="cp932", **fields):
    """The golden text name in encoding, each given field filled in with the
    bytes of a name as it was typed, which reach the console as they are:
    bytes as given, str in UTF-8."""
    return b"".join(part.encode(encoding) if isinstance(part, str) else part
                    for part in pieces(name, **{field: value.encode() if isinstance(value, str)
                                                else value for field, value in fields.items()}))


def header(source, destination):
    """The first lines of every run that gets as far as its names, as typed
    (bytes, or str in UTF-8)."""
    return encoded("header", source=source, destination=destination)


def system_error(code, number):
    """The line of a failed system call, with the host's text for errno
    number."""
    return encoded("system_error", code=f"0x{code:08X}", text=os.strerror(number))


TITLE = text("title")
DONE = encoded("done")
MISMATCH = encoded("mismatch")  # no line feed after it
THROUGH_CACHE = encoded("through_cache")
