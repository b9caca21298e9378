#!/usr/bin/env python3
"""What a person sees: the dupsum command on a terminal.

    console_test.py --dupsum PATH [--probe PATH] [--wine PATH]

Runs the real binary with its standard output on a pseudo-terminal, and the
same run with standard output to a file, natively or (with --wine, the
scripts/wine-run wrapper) the Windows build. The progress line, which the
command does not show yet, is run by its test program (--probe,
platform/testing/console_probe.cpp) in the same ways. Expected texts are the
golden files of tests/texts/ (expected_texts.py), in UTF-8; Python's own
codecs make their Shift_JIS bytes and the terminal's ('?' for each character
its set cannot hold), so they do not share the command's path to them.
Locales the system lacks (Latin-1, and one whose
character set iconv does not know) are made with localedef into a private
LOCPATH.
"""
import argparse
import atexit
import fcntl
import gzip
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import unicodedata
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the texts module
import expected_texts  # noqa: E402
from command_runs import read_until_exit  # noqa: E402

DUPSUM = None
PROBE = None
WINE = None

NAME = "写真.txt"
# A name that would retitle the window, ring the bell and clear the screen.
ESCAPE_NAME = "a\x1b]0;owned\x07b\x1b[2J.txt"


def environment(**settings):
    """The test's environment without its locale, plus settings."""
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE"))}
    env.update(settings)
    return env


LOCALES = None  # the private LOCPATH, made once


def made_locale(name, charmap):
    """Settings for a locale made with localedef from en_US's source and
    charmap, a charmap's name or file."""
    global LOCALES
    if LOCALES is None:
        LOCALES = tempfile.mkdtemp(prefix="dupsum-locales-")
        atexit.register(shutil.rmtree, LOCALES, True)
    path = os.path.join(LOCALES, name)
    if not os.path.isdir(path):
        made = subprocess.run(["localedef", "-f", charmap, "-i", "en_US", path],
                              capture_output=True, text=True, check=False)
        # localedef warns with exit code 1 and still writes the locale.
        if not os.path.isfile(os.path.join(path, "LC_CTYPE")):
            raise RuntimeError("localedef (package locales) cannot make %s: %s"
                               % (name, made.stderr))
    return {"LANG": name, "LOCPATH": LOCALES}


def latin1_locale():
    """An installed ISO-8859-1 locale, or one made for the test."""
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True,
                            check=False).stdout.split()
    for name in listed:
        if name.lower().replace("-", "").endswith(".iso88591"):
            return {"LANG": name}
    return made_locale("en_US.ISO-8859-1", "ISO-8859-1")


def unknown_set_locale():
    """A locale whose character set iconv does not know: Latin-1's charmap
    under a name of its own."""
    charmap = os.path.join(tempfile.gettempdir(), "dupsum-unknown-set-%d" % os.getpid())
    with gzip.open("/usr/share/i18n/charmaps/ISO-8859-1.gz", "rt", encoding="latin-1") as f:
        lines = f.read().splitlines()
    with open(charmap, "w", encoding="latin-1") as f:
        for line in lines:
            if line.startswith("<code_set_name>"):
                line = "<code_set_name> DUPSUM-UNKNOWN-SET"
            if not line.startswith("% alias"):
                f.write(line + "\n")
    try:
        return made_locale("dupsum_unknown", charmap)
    finally:
        os.remove(charmap)


def controls(text):
    """The control characters of a decoded text but its line feeds: C0, DEL
    and C1."""
    return [c for c in text if (c < " " and c != "\n") or "\x7f" <= c <= "\x9f"]


def numbers_out(text):
    """A console text with its digest and numbers replaced by 0."""
    return re.sub(rb"[0-9][0-9.,]*", b"0", re.sub(rb"\b[0-9a-f]{32}\b", b"0", text))


def command(*names, program=None):
    return ([WINE] if WINE else []) + [program or DUPSUM, *names]


def on_terminal(names, folder, env, program=None, columns=1000, errors_too=False):
    """Standard input and output (and with errors_too standard error) on a
    pseudo-terminal of so many columns; returns what the terminal received.
    Output processing is off, so natively these are the command's own bytes
    (no CR added before LF)."""
    master, slave = pty.openpty()
    # Wide enough that wine's console does not wrap the usage text.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    with tempfile.TemporaryFile() as errors:
        child = subprocess.Popen(command(*names, program=program), cwd=folder, env=env,
                                 stdin=slave, stdout=slave,
                                 stderr=slave if errors_too else errors)
        os.close(slave)
        received = read_until_exit(child, master)
        os.close(master)
        errors.seek(0)
        return received, errors.read()


def to_file(names, folder, env, program=None, errors=None):
    with tempfile.TemporaryFile() as out:
        subprocess.run(command(*names, program=program), cwd=folder, env=env,
                       stdin=subprocess.DEVNULL, stdout=out, stderr=errors, check=False)
        out.seek(0)
        return out.read()


def to_pipe(names, folder, env, program=None):
    """Standard output and standard error, each into a pipe."""
    run = subprocess.run(command(*names, program=program), cwd=folder, env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, check=False)
    return run.stdout, run.stderr


def columns_of(text):
    """The columns a decoded text takes on a terminal: two for the
    East Asian wide and full-width characters."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def screen_of(received, encoding):
    """What a terminal shows at the end, as a list of lines without their
    trailing blanks, and the right-most column a character was drawn in.
    Knows what the console writes and wine's console draws with: CR, LF,
    BS, erase to the end of the line, cursor forward and back; other escape
    sequences (the cursor shown and hidden) change nothing drawn."""
    text = received.decode(encoding)
    lines = [[]]
    row = col = 0
    rightmost = -1
    i = 0
    while i < len(text):
        c = text[i]
        i += 1
        if c == "\x1b":
            m = re.match(r"\[([0-9;?]*)([A-Za-z])", text[i:])
            if m is None:
                raise AssertionError("unknown escape at %d: %r" % (i, text[i:i + 8]))
            i += m.end()
            n = int(m.group(1)) if m.group(1).isdigit() else 1
            if m.group(2) == "K" and m.group(1) in ("", "0"):
                del lines[row][col:]
            elif m.group(2) == "C":
                col += n
            elif m.group(2) == "D":
                col = max(0, col - n)
            elif m.group(2) in "ABEFGHJfST":
                raise AssertionError("a cursor move this does not follow: %r" % m.group(0))
            continue
        if c == "\r":
            col = 0
        elif c == "\n":
            row, col = row + 1, 0
            if row == len(lines):
                lines.append([])
        elif c == "\b":
            col = max(0, col - 1)
        else:
            line = lines[row]
            line.extend([" "] * (col - len(line)))
            width = columns_of(c)
            line[col:col + width] = [c] + [""] * (width - 1)
            rightmost = max(rightmost, col + width - 1)
            col += width
    shown = ["".join(line).rstrip() for line in lines]
    while shown and shown[-1] == "":
        shown.pop()
    return shown, rightmost


def drawn(received):
    """What wine's console drew: its cursor moves taken out (a move forward
    stands for blanks), carriage returns dropped."""
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), received)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
    return text.replace(b"\r", b"")


def shown(received):
    return drawn(received) if WINE else received


def from_file(data):
    """A file's bytes without the C runtime's CR before each LF."""
    return data.replace(b"\r\n", b"\n") if WINE else data


class Text:
    """A console text in pieces: (text, False) is the program's own, encoded
    as the terminal or the file gets it; (bytes, True) is inserted as it is;
    None stands for a number or the system's text."""

    def __init__(self, *pieces):
        self.pieces = pieces

    def pattern(self, encoding):
        parts = []
        for piece in self.pieces:
            if piece is None:
                parts.append(rb"[^\n]+")
            elif isinstance(piece, bytes):
                parts.append(re.escape(piece))
            else:
                parts.append(re.escape(piece.encode(encoding, "replace")))
        return re.compile(b"".join(parts) + rb"\Z")


def header(source, destination):
    return expected_texts.pieces("header", source=source, destination=destination)


def report():
    return expected_texts.pieces("report") + (expected_texts.text("done"),)


def system_error():
    return expected_texts.pieces("system_error")


# The progress lines of the probe, from the longest form to the shortest.
PROGRESS = (["コピー中 12,345,678 / 98,765,432 バイト (12%) 残り 0:01:23",
             "コピー中 12% 残り 0:01:23", "12% 0:01:23"],
            ["読み戻し 98,765,432 バイト (99%)", "99% 0:00:01"])


def progress_form(forms, columns, encoding):
    """The form a terminal of so many columns shows, as it decodes it: the
    first that fits in one column less, else the last one cut to that."""
    room = columns - 1
    shown = [f.encode(encoding, "replace").decode(encoding) for f in forms]
    for form in shown:
        if columns_of(form) <= room:
            return form
    cut = ""
    for c in shown[-1]:
        if columns_of(cut + c) > room:
            break
        cut += c
    return cut


class Box:
    """A fresh folder holding a small source file."""

    def __init__(self, source):
        self.dir = tempfile.mkdtemp(prefix="dupsum-console-")
        with open(os.path.join(os.fsencode(self.dir), os.fsencode(source)), "wb") as f:
            f.write(b"twelve bytes")

    def close(self):
        shutil.rmtree(self.dir)


class Terminal(unittest.TestCase):
    """Both builds."""

    def assertMatches(self, text, received, encoding):
        self.assertRegex(received, text.pattern(encoding), received.decode(encoding, "replace"))

    def box(self, source):
        box = Box(source)
        self.addCleanup(box.close)
        return box.dir

    # The locales the command is shown in, and the encoding of its own text
    # on the terminal there.
    def locales(self):
        return [({"LANG": "C.UTF-8"}, "utf-8"), ({"LC_ALL": "C"}, "ascii")]

    # Names that hold C1 controls: the locale, the encoding of the program's
    # text, the name, how the terminal shows it and the bytes a file gets.
    def c1_names(self):
        raise NotImplementedError

    def test_usage_is_the_files_text_in_the_terminals_set(self):
        folder = self.box("unused")
        for settings, encoding in self.locales():
            with self.subTest(**settings):
                env = environment(**settings)
                file_bytes = to_file([], folder, env)
                received, errors = on_terminal([], folder, env)
                self.assertEqual(b"", errors)
                self.assertIn("◆使用方法について".encode("cp932"), file_bytes)
                self.assertEqual(from_file(file_bytes).decode("cp932").encode(encoding, "replace"),
                                 shown(received))

    def test_a_name_cannot_drive_the_terminal(self):
        folder = self.box(ESCAPE_NAME)
        masked = re.sub("[\x00-\x1f\x7f]", "?", ESCAPE_NAME).encode()
        names = [ESCAPE_NAME, "dst.txt"]
        # Natively the copy is made; for Windows the name is not valid.
        tail = system_error() if WINE else report()
        for settings, encoding in self.locales():
            with self.subTest(**settings):
                env = environment(**settings)
                received, _ = on_terminal(names, folder, env)
                self.assertMatches(Text(*header(masked, b"dst.txt"), *tail), shown(received),
                                   encoding)
                self.assertNotIn(b"\x07", received)
                self.assertNotIn(b"\x1b", shown(received))
                # A file keeps the name's bytes.
                self.assertMatches(Text(*header(ESCAPE_NAME.encode(), b"dst.txt"), *tail),
                                   from_file(to_file(names, folder, env)), "cp932")

    def test_c1_controls_in_names_do_not_reach_the_terminal(self):
        for settings, encoding, name, masked, filed in self.c1_names():
            with self.subTest(name=name, **settings):
                folder = self.box(name)
                env = environment(**settings)
                names = [name, b"copy-" + name]
                received, _ = on_terminal(names, folder, env)
                self.assertMatches(Text(*header(masked, b"copy-" + masked), *report()),
                                   shown(received), encoding)
                self.assertEqual([], controls(shown(received).decode(encoding)))
                # A file keeps the names' bytes.
                self.assertMatches(Text(*header(filed, b"copy-" + filed), *report()),
                                   from_file(to_file(names, folder, env)), "cp932")


    # The widths of the terminal that the progress line is shown on.
    def progress_widths(self):
        return [100, 20, 8]

    def test_the_progress_line_fits_the_width_and_goes(self):
        folder = self.box("unused")
        # How the probe ends the line, and the screen that is left.
        endings = [("end", ["header", "done"]), ("text", ["header", "done"]),
                   ("error", ["header", "error", "done"]), ("exit", ["header"])]
        for settings, encoding in self.locales():
            env = environment(**settings)
            for columns in self.progress_widths():
                for how, left in endings:
                    with self.subTest(columns=columns, how=how, **settings):
                        received, _ = on_terminal([how], folder, env, program=PROBE,
                                                  columns=columns, errors_too=True)
                        for forms in PROGRESS:
                            form = progress_form(forms, columns, encoding)
                            self.assertIn(form.encode(encoding), received)
                        screen, rightmost = screen_of(received, encoding)
                        self.assertEqual(left, screen, received)
                        # The last column stays free: nothing wraps.
                        self.assertLess(rightmost, columns - 1, received)

    def test_no_progress_line_in_a_file_or_a_pipe(self):
        folder = self.box("unused")
        env = environment(LANG="C.UTF-8")
        for how, out, err in [("end", b"header\ndone\n", b""), ("text", b"header\ndone\n", b""),
                              ("error", b"header\ndone\n", b"error\n"), ("exit", b"header\n", b"")]:
            with self.subTest(how=how):
                self.assertEqual(out, from_file(to_file([how], folder, env, program=PROBE,
                                                        errors=subprocess.DEVNULL)))
                piped, errors = to_pipe([how], folder, env, program=PROBE)
                self.assertEqual((out, err), (from_file(piped), from_file(errors)))


class NativeTerminal(Terminal):
    def locales(self):
        return Terminal.locales(self) + [(latin1_locale(), "latin-1"),
                                         (unknown_set_locale(), "ascii")]

    def c1_names(self):
        c1 = bytes(range(0x80, 0xA0))
        utf8 = {"LANG": "C.UTF-8"}
        latin1 = latin1_locale()
        unknown = unknown_set_locale()
        cases = [
            # CSI and OSC in UTF-8, and the raw bytes of all C1 controls.
            (utf8, "utf-8", "csi\u009b2J-osc\u009d0;t\u0007.txt".encode(), b"csi?2J-osc?0;t?.txt"),
            (utf8, "utf-8", b"raw-" + c1, b"raw-" + b"?" * 32),
            # The C locale's ASCII: each byte of the UTF-8 is shown as '?'.
            ({"LC_ALL": "C"}, "ascii", "csi\u009b2J-写".encode(), b"csi??2J-???"),
            ({"LC_ALL": "C"}, "ascii", b"raw-" + c1, b"raw-" + b"?" * 32),
            # In Latin-1 the raw bytes are the C1 controls; UTF-8's lead byte
            # is a letter there.
            (latin1, "latin-1", b"caf\xe9-" + c1, b"caf\xe9-" + b"?" * 32),
            (latin1, "latin-1", "csi\u009b2J".encode(), b"csi\xc2?2J"),
            # A set iconv does not know: the C library takes it as ASCII.
            (unknown, "ascii", b"caf\xe9-" + c1, b"caf?-" + b"?" * 32),
        ]
        return [case + (case[2],) for case in cases]

    def progress_widths(self):
        # 26 and 25: the middle form fits in 25 columns, not in 24; 8: the
        # last one cut.
        return [100, 40, 26, 25, 20, 8]

    def test_copy_and_failure_show_the_names_as_typed(self):
        folder = self.box(NAME)
        utf8 = environment(LANG="C.UTF-8")
        copy = Text(*header(NAME.encode(), "コピー.txt".encode()), *report())
        failure = Text(*header("ない.txt".encode(), NAME.encode()), *system_error())
        for names, text in (([NAME, "コピー.txt"], copy), (["ない.txt", NAME], failure)):
            with self.subTest(names=names):
                received, _ = on_terminal(names, folder, utf8)
                self.assertMatches(text, received, "utf-8")
                # The same run to a file: Shift_JIS, the names as they came.
                self.assertMatches(text, to_file(names, folder, utf8), "cp932")
        received, _ = on_terminal(["ない.txt", NAME], folder, utf8)
        self.assertTrue(received.endswith(b"] " + os.strerror(2).encode() + b"\n"), received)

    def test_where_the_set_cannot_hold_japanese_it_shows_as_question_marks(self):
        folder = self.box("src.txt")
        for settings in ({"LANG": "C.UTF-8", "LC_ALL": "C"}, latin1_locale()):
            for names in ([], ["src.txt", "dst.txt"], ["missing.txt", "dst.txt"]):
                with self.subTest(names=names, **settings):
                    env = environment(**settings)
                    received, _ = on_terminal(names, folder, env)
                    file_text = to_file(names, folder, env).decode("cp932")
                    # One '?' for each character; the digest and the
                    # numbers of a copy are the run's own.
                    expected = file_text.encode("ascii", "replace")
                    self.assertEqual(numbers_out(expected), numbers_out(received))
                    self.assertFalse(re.search(rb"[\x80-\xff]", received), received)


class WineTerminal(Terminal):
    """The Windows build in wine's console. Wine gives a Windows program its
    names in the ANSI code page, and its console's code page does not follow
    the locale, so the names here are ASCII, or characters that the ANSI code
    page (1252) holds, and the locale is UTF-8."""

    def locales(self):
        return Terminal.locales(self)[:1]

    def c1_names(self):
        # DCS and OSC: bytes that code page 1252 leaves unassigned, which
        # Windows takes as the C1 controls of the same number.
        return [({"LANG": "C.UTF-8"}, "utf-8", "a\u0090b\u009d.txt".encode(), b"a?b?.txt",
                 b"a\x90b\x9d.txt")]

    def test_copy(self):
        folder = self.box("src.txt")
        received, _ = on_terminal(["src.txt", "dst.txt"], folder, environment(LANG="C.UTF-8"))
        self.assertMatches(Text(*header(b"src.txt", b"dst.txt"), *report()), shown(received),
                           "utf-8")


def main():
    global DUPSUM, PROBE, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--dupsum", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--wine")
    options = parser.parse_args()
    DUPSUM = os.path.abspath(options.dupsum)
    PROBE = os.path.abspath(options.probe)
    WINE = os.path.abspath(options.wine) if options.wine else None
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(
        WineTerminal if WINE else NativeTerminal)
    runner = unittest.TextTestRunner(verbosity=2)
    sys.exit(0 if runner.run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
