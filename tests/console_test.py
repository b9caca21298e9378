#!/usr/bin/env python3
"""What a person sees: the dupsum command on a terminal.

    console_test.py --dupsum PATH [--wine PATH]

Runs the real binary with its standard output on a pseudo-terminal, and the
same run with standard output to a file, natively or (with --wine, the
scripts/wine-run wrapper) the Windows build. Expected texts are written here
in UTF-8; Python's own cp932 codec makes their Shift_JIS bytes, so they do not
share the command's path to them.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

DUPSUM = None
WINE = None

TITLE = "Dupsum [Version 0.00.2 : Jan 28 2006]"
DONE = "コピーを正常に完了しました。\n"
NAME = "写真.txt"
# A name that would retitle the window, ring the bell and clear the screen.
ESCAPE_NAME = "a\x1b]0;owned\x07b\x1b[2J.txt"


def environment(**settings):
    """The test's environment without its locale, plus settings."""
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE"))}
    env.update(settings)
    return env


def command(*names):
    return ([WINE] if WINE else []) + [DUPSUM, *names]


def on_terminal(names, folder, env):
    """Standard input and output on a pseudo-terminal; returns what the
    terminal received. Output processing is off, so natively these are the
    command's own bytes (no CR added before LF)."""
    master, slave = pty.openpty()
    # Wide enough that wine's console does not wrap the usage text.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    with tempfile.TemporaryFile() as errors:
        child = subprocess.Popen(command(*names), cwd=folder, env=env, stdin=slave,
                                 stdout=slave, stderr=errors)
        os.close(slave)
        received = bytearray()
        # Until the command has exited and what it wrote is read: helper
        # processes of wine may hold the terminal open longer.
        while True:
            exited = child.poll() is not None
            ready, _, _ = select.select([master], [], [], 0 if exited else 0.05)
            if not ready:
                if exited:
                    break
                continue
            try:
                data = os.read(master, 65536)
            except OSError:  # every holder of the terminal has closed it
                data = b""
            if not data:
                break
            received += data
        child.wait()
        os.close(master)
        errors.seek(0)
        return bytes(received), errors.read()


def to_file(names, folder, env):
    with tempfile.TemporaryFile() as out:
        subprocess.run(command(*names), cwd=folder, env=env, stdin=subprocess.DEVNULL,
                       stdout=out, check=False)
        out.seek(0)
        return out.read()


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
                parts.append(re.escape(piece.encode(encoding)))
        return re.compile(b"".join(parts) + rb"\Z")


def header(source, destination):
    return ("\n" + TITLE + "\n\nコピー元: ", source, "\nコピー先: ", destination, "\n")


def report():
    return ("\nサイズ:     ", None, " Byte(s)\nMD5:        ", None, "\n処理時間:   ", None,
            " 秒 (", None, " 時間)\n転送レート: ", None, " MByte/秒   ", None, " MByte/分   ",
            None, " MByte/時間\n\n" + DONE)


def system_error():
    return ("error: [0x", None, "\n")


class Box:
    """A fresh folder holding a small source file."""

    def __init__(self, source):
        self.dir = tempfile.mkdtemp(prefix="dupsum-console-")
        with open(os.path.join(self.dir, source), "wb") as f:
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

    def test_usage_is_the_files_text_in_the_terminals_set(self):
        folder = self.box("unused")
        file_bytes = to_file([], folder, environment(LANG="C.UTF-8"))
        received, errors = on_terminal([], folder, environment(LANG="C.UTF-8"))
        self.assertEqual(b"", errors)
        self.assertIn("◆使用方法について".encode("cp932"), file_bytes)
        self.assertEqual(from_file(file_bytes).decode("cp932").encode("utf-8"), shown(received))

    # The locales the command is shown in, and the encoding of its own text
    # on the terminal there.
    locales = (({"LANG": "C.UTF-8"}, "utf-8"), ({"LC_ALL": "C"}, "cp932"))

    def test_a_name_cannot_drive_the_terminal(self):
        folder = self.box(ESCAPE_NAME)
        masked = re.sub("[\x00-\x1f\x7f]", "?", ESCAPE_NAME).encode()
        names = [ESCAPE_NAME, "dst.txt"]
        # Natively the copy is made; for Windows the name is not valid.
        tail = system_error() if WINE else report()
        for settings, encoding in self.locales:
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


class NativeTerminal(Terminal):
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

    def test_in_the_c_locale_the_bytes_are_unchanged(self):
        folder = self.box("src.txt")
        for names in ([], ["missing.txt", "dst.txt"]):
            with self.subTest(names=names):
                env = environment(LANG="C.UTF-8", LC_ALL="C")
                received, _ = on_terminal(names, folder, env)
                self.assertEqual(to_file(names, folder, env), received)


class WineTerminal(Terminal):
    """The Windows build in wine's console. Wine gives a Windows program its
    names in the ANSI code page, and its console's code page does not follow
    the locale, so the names here are ASCII and the locale is UTF-8."""

    locales = Terminal.locales[:1]

    def test_copy(self):
        folder = self.box("src.txt")
        received, _ = on_terminal(["src.txt", "dst.txt"], folder, environment(LANG="C.UTF-8"))
        self.assertMatches(Text(*header(b"src.txt", b"dst.txt"), *report()), shown(received),
                           "utf-8")


def main():
    global DUPSUM, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--dupsum", required=True)
    parser.add_argument("--wine")
    options = parser.parse_args()
    DUPSUM = os.path.abspath(options.dupsum)
    WINE = os.path.abspath(options.wine) if options.wine else None
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(
        WineTerminal if WINE else NativeTerminal)
    runner = unittest.TextTestRunner(verbosity=2)
    sys.exit(0 if runner.run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
