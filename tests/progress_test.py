#!/usr/bin/env python3
"""The progress line of a long copy, as a person sees it on a terminal.

    progress_test.py --dupsum PATH [--wine PATH]

The real command copies a file of some MiB with every read it makes slowed
down (strace injects a delay before each read call), so that the copy runs
for some seconds: natively, or (with --wine, the scripts/wine-run wrapper) the
Windows build in wine's console. With standard output on a pseudo-terminal,
at least one progress line reaches the screen, and what the screen shows at
the end (carriage returns, erases and wine's cursor moves carried out) is the
header and the report exactly as a file gets them, no progress left on it; a
terminal too narrow for the line gets a shorter one, never a wrapped one.
In the C locale, whose set is ASCII, the line's Japanese shows as '?'. The
same slowed run into a file and into a pipe gets no progress: the header and
the report byte for byte as ever.

Where strace cannot trace (no strace, no ptrace), it prints why and exits 77,
which ctest reports as skipped.
"""
import argparse
import fcntl
import os
import pty
import select
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the helper module
from command_runs import SKIPPED, new_files, read_until_exit, traced
import expected_texts

DUPSUM = None
WINE = None

SIZE = 4 * 2**20 + 1234
DELAY_US = 1000  # before each read call of the command's processes
SECONDS = 300    # a run never takes longer
ENV = traced(dict(os.environ, LANG="C.UTF-8"))
for name in list(ENV):
    if name.startswith("LC_"):
        del ENV[name]

COPYING = "コピー中: "
FROM_MEDIUM = "メディアから読み出し中: "
# The first lines of a run on src.bin and dst.bin, as a file gets them.
HEADER = expected_texts.text("header", source="src.bin", destination="dst.bin")


def command(*names):
    slowed = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=read",
              "-e", f"inject=read:delay_enter={DELAY_US}"]
    return slowed + ([WINE] if WINE else []) + [DUPSUM, *names]


def on_terminal(names, folder, columns, env=ENV):
    """The command with standard output on a pseudo-terminal of that width;
    returns what the terminal received."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    child = subprocess.Popen(command(*names), cwd=folder, env=env, stdin=slave, stdout=slave,
                             stderr=subprocess.DEVNULL)
    os.close(slave)
    received = read_until_exit(child, master, SECONDS)
    os.close(master)
    return received


def traced_child(tracer):
    """The process that strace (of pid tracer) started."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == tracer:
                return int(entry)
    return None


def stopped_on_terminal(names, folder, columns, stop):
    """The command with standard output on a pseudo-terminal, stopped by
    stop(child, master) once its progress line shows: the copy is under way.
    Returns what the terminal received, whether the line showed before the
    stop, and the exit status."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    child = subprocess.Popen(command(*names), cwd=folder, env=ENV, stdin=slave, stdout=slave,
                             stderr=subprocess.DEVNULL)
    os.close(slave)
    received = bytearray()
    deadline = time.monotonic() + SECONDS
    while COPYING.encode() not in received and child.poll() is None:
        if time.monotonic() > deadline:
            break
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                received += os.read(master, 65536)
            except OSError:
                break
    under_way = COPYING.encode() in received and child.poll() is None
    if under_way:
        stop(child, master)
        # Read to the end of the output, and then wait: the process may still
        # be ending by its signal when the terminal has been closed.
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.05)
            if not ready:
                if child.poll() is not None:
                    break
                continue
            try:
                data = os.read(master, 65536)
            except OSError:  # every holder of the terminal has closed it
                break
            if not data:
                break
            received += data
        try:
            child.wait(max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
    received += read_until_exit(child, master, SECONDS)
    os.close(master)
    return bytes(received), under_way, child.returncode


def to_file(names, folder):
    with tempfile.TemporaryFile() as out:
        subprocess.run(command(*names), cwd=folder, env=ENV, stdin=subprocess.DEVNULL,
                       stdout=out, stderr=subprocess.DEVNULL, timeout=SECONDS, check=False)
        out.seek(0)
        return out.read()


def to_pipe(names, folder):
    """Standard output into a pipe, read until the command has exited (wine's
    helper processes may hold the pipe open longer)."""
    child = subprocess.Popen(command(*names), cwd=folder, env=ENV, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    received = read_until_exit(child, child.stdout.fileno(), SECONDS)
    child.stdout.close()
    return received


def columns_of(c):
    return 2 if unicodedata.east_asian_width(c) in "WF" else 1


def screen(received, columns):
    """The lines a terminal of that width shows at the end: printable text
    (UTF-8) written at the cursor, wrapped at the last column; CR, LF (as a
    terminal with output processing makes it, CR LF), BS; and the escape
    sequences that move the cursor or erase. Trailing blanks and empty last
    lines are left out."""
    rows = [[]]
    row = col = 0

    def put(c):
        nonlocal row, col
        width = columns_of(c)
        if col + width > columns:
            row, col = row + 1, 0
        while len(rows) <= row:
            rows.append([])
        line = rows[row]
        while len(line) < col + width:
            line.append(" ")
        line[col] = c
        if width == 2:
            line[col + 1] = ""
        col += width

    text = received.decode("utf-8", "replace")
    i = 0
    while i < len(text):
        c = text[i]
        i += 1
        if c == "\r":
            col = 0
        elif c == "\n":
            row, col = row + 1, 0
            while len(rows) <= row:
                rows.append([])
        elif c == "\b":
            col = max(0, col - 1)
        elif c == "\x1b":
            m = re.compile(r"\[([0-9;?]*)([A-Za-z@])|\][^\x07]*\x07|[()][0-9A-B]|.").match(text, i)
            i = m.end()
            if not m.group(2):
                continue
            args = [int(a) if a.isdigit() else 0 for a in m.group(1).lstrip("?").split(";")]
            n = max(1, args[0])
            kind = m.group(2)
            line = rows[row]
            if kind == "K":
                if args[0] == 0:
                    del line[col:]
                elif args[0] == 1:
                    line[:col] = [" "] * min(col, len(line))
                else:
                    line.clear()
            elif kind == "J" and args[0] == 2:
                rows = [[] for _ in rows]
            elif kind == "C":
                col = min(columns - 1, col + n)
            elif kind == "D":
                col = max(0, col - n)
            elif kind == "G":
                col = min(columns - 1, n - 1)
            elif kind == "A":
                row = max(0, row - n)
            elif kind == "B":
                row += n
            elif kind in "Hf":
                row = max(1, args[0]) - 1
                col = max(1, args[1] if len(args) > 1 else 1) - 1
            while len(rows) <= row:
                rows.append([])
        elif c >= " ":
            put(c)
    lines = ["".join(line).rstrip() for line in rows]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def numbers_out(text):
    """A text with its times and rates replaced by 0: they are the run's own."""
    return re.sub(r"[0-9]+\.[0-9]+", "0", text)


class Progress(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="dupsum-progress-")
        with open(os.path.join(cls.folder, "src.bin"), "wb") as f:
            f.write(os.urandom(SIZE))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def today(self):
        """What a file gets, which the screen must show at the end."""
        text = to_file(["src.bin", "dst.bin"], self.folder)
        if WINE:
            text = text.replace(b"\r\n", b"\n")
        decoded = text.decode("cp932")
        self.assertTrue(decoded.startswith(HEADER), decoded)
        self.assertTrue(decoded.endswith(expected_texts.text("done")), decoded)
        return decoded

    def test_a_progress_line_while_it_runs_and_the_report_as_ever_at_the_end(self):
        for columns in (200, 40, 12):
            with self.subTest(columns=columns):
                received = on_terminal(["src.bin", "dst.bin"], self.folder, columns)
                text = received.decode("utf-8", "replace")
                self.assertIn(COPYING if columns >= 40 else "%", text)
                self.assertIn("\r", text)
                if columns >= 200:
                    self.assertIn(f"{SIZE:,} Byte(s)", text)
                shown = screen(received, columns)
                for line in shown:
                    width = sum(columns_of(c) for c in line)
                    self.assertLessEqual(width, columns, f"a line wider than the screen: {line}")
                expected = self.today().split("\n")
                while expected and not expected[-1]:
                    expected.pop()
                if columns >= 200:
                    # Every line of the report fits: the screen is the file's text.
                    self.assertEqual([numbers_out(line) for line in expected],
                                     [numbers_out(line) for line in shown])
                self.assertFalse([line for line in shown if COPYING in line or
                                  FROM_MEDIUM in line or "%" in line], shown)

    def test_where_the_set_cannot_hold_japanese_the_line_shows_question_marks(self):
        if WINE:
            self.skipTest("wine's console does not follow the locale")
        received = on_terminal(["src.bin", "dst.bin"], self.folder, 200,
                               dict(ENV, LC_ALL="C"))
        self.assertFalse(re.search(rb"[\x80-\xff]", received), received)
        # "コピー中: " as four '?', and the line's own ASCII as it is.
        self.assertRegex(received, rb"\r\?{4}: [0-9,]+ / " + f"{SIZE:,}".encode() + rb" Byte\(s\)")

    def test_a_file_and_a_pipe_get_no_progress(self):
        for name, run in (("file", to_file), ("pipe", to_pipe)):
            with self.subTest(output=name):
                data = run(["src.bin", "dst.bin"], self.folder)
                # The Windows runtime's text mode makes each LF CR LF, as ever.
                lines = data.split(b"\r\n" if WINE else b"\n")
                self.assertFalse([line for line in lines if b"\r" in line or b"\x1b" in line],
                                 data)
                text = data.decode("cp932").replace("\r\n", "\n")
                self.assertNotIn(COPYING, text)
                self.assertNotIn(FROM_MEDIUM, text)
                self.assertRegex(text, re.compile(
                    re.escape(HEADER) + "".join(
                        re.escape(part) if part is not None else r"[0-9a-f.]+"
                        for part in expected_texts.pieces("report", size=f"{SIZE:,}")) +
                    re.escape(expected_texts.text("done")) + r"\Z"))


class Narrowed(unittest.TestCase):
    """A terminal narrowed while the line is shown wraps it again (tmux does,
    as most terminals do): no part of it stays on the screen, which ends with
    the header and the report as a file gets them."""

    def test_a_terminal_narrowed_mid_copy_keeps_no_part_of_the_line(self):
        if WINE:
            self.skipTest("a Windows console keeps its buffer's width: nothing wraps again")
        if shutil.which("tmux") is None:
            self.skipTest("no tmux (scripts/test installs it)")
        folder = tempfile.mkdtemp(prefix="dupsum-narrowed-")
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "src.bin"), "wb") as f:
            f.write(os.urandom(SIZE))
        tmux = ["tmux", "-u", "-S", os.path.join(folder, "tmux.socket")]
        shell = (" ".join(shlex.quote(part) for part in command("src.bin", "dst.bin")) +
                 "; echo THE-END; sleep 600")
        subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "40", "-c", folder, shell],
                       env=ENV, check=True)
        self.addCleanup(subprocess.run, tmux + ["kill-server"], capture_output=True)

        def pane():
            return subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True,
                                  check=True).stdout.decode("utf-8", "replace")

        def wait_for(what):
            deadline = time.monotonic() + SECONDS
            while what not in pane():
                self.assertLess(time.monotonic(), deadline, f"no {what!r} on the screen")
                time.sleep(0.02)

        wait_for(COPYING)
        subprocess.run(tmux + ["resize-window", "-x", "50"], check=True)
        wait_for("THE-END")
        shown = [line.rstrip() for line in pane().split("\n")]
        while shown and not shown[-1]:
            shown.pop()
        self.assertEqual("THE-END", shown.pop())
        self.assertFalse([line for line in shown if COPYING in line or FROM_MEDIUM in line or
                          "%" in line], "\n".join(shown))
        # The header as a file gets it, less its first, empty line, which the
        # pane's rows wrapped again at the new width may push off the top.
        header = HEADER.strip("\n").split("\n")
        while shown and not shown[0]:
            shown.pop(0)
        self.assertEqual(header, shown[:len(header)], "\n".join(shown))
        self.assertEqual(expected_texts.text("done").rstrip("\n"), shown[-1])


class Stopped(unittest.TestCase):
    """A copy stopped part way by the user (Ctrl+C, the terminal closed, a
    request to end) removes its new file, leaves the earlier copy and its
    digest file as they were, takes its progress line off the screen and
    ends as the signal ends a program."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="dupsum-stopped-")
        self.earlier = {"dst.bin": b"an earlier copy\n", "dst.bin.md5": b"its digest file\n"}
        for name, data in [("src.bin", os.urandom(SIZE)), *self.earlier.items()]:
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def check_left_as_they_were(self, received, under_way):
        self.assertTrue(under_way, f"the copy ended before it was stopped: {received!r}")
        self.assertEqual([], new_files(self.folder))
        for name, data in self.earlier.items():
            with open(os.path.join(self.folder, name), "rb") as f:
                self.assertEqual(data, f.read(), name)
        # The header, as a file gets it, and nothing after it.
        self.assertEqual(HEADER.rstrip("\n").split("\n"), screen(received, 200))

    def test_each_signal_that_stops_a_copy(self):
        # Wine turns SIGINT into the console's Ctrl+C event; the Windows
        # program ends with STATUS_CONTROL_C_EXIT, of which a POSIX exit
        # status keeps the low byte. The other signals end wine itself.
        cases = ([(signal.SIGINT, 0xC000013A & 0xFF)] if WINE else
                 [(number, -number) for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)])
        for number, expected in cases:
            with self.subTest(signal=number.name):
                def send(child, master):
                    os.kill(traced_child(child.pid), number)
                received, under_way, status = stopped_on_terminal(
                    ["src.bin", "dst.bin"], self.folder, 200, send)
                self.check_left_as_they_were(received, under_way)
                # strace ends as the command it ran ended.
                self.assertEqual(expected, status)

def main():
    global DUPSUM, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--dupsum", required=True)
    parser.add_argument("--wine")
    options = parser.parse_args()
    DUPSUM = os.path.abspath(options.dupsum)
    WINE = os.path.abspath(options.wine) if options.wine else None
    if shutil.which("strace") is None:
        print("skipped: no strace (package strace) to slow the copy down")
        return SKIPPED
    probe = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=read",
                            "-e", "inject=read:delay_enter=1", "true"], capture_output=True,
                           check=False)
    if probe.returncode != 0:
        print(f"skipped: strace cannot trace here: {probe.stderr.decode(errors='replace')}")
        return SKIPPED
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case)
                               for case in (Progress, Narrowed, Stopped))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
