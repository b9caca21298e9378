"""What the Python tests of whole runs share: the command, natively or the
Windows build under wine; a run with its output in files; the console texts
and the digest file that a run must leave; the names of a run's new files;
the release of what a test mounted or attached, on failure too and when
SIGTERM, SIGHUP or SIGINT stops it; and the main of such a program.

The expected texts are the golden files of tests/texts/ (expected_texts.py).
"""
import argparse
import contextlib
import errno
import hashlib
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from expected_texts import DONE, MISMATCH, header, pieces, system_error  # noqa: F401


def traced(env=None):
    """The environment (the process's own by default) of a command run under
    strace: a sanitizer build's leak check stops the world with ptrace of its
    own at the exit, which a traced process may not; the other tests check
    for leaks."""
    env = dict(os.environ if env is None else env)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env

def read_until_exit(child, fd, seconds=None):
    """What the child writes to fd (a terminal's master, or a pipe), read
    until it has exited and all it wrote is read: wine's helper processes may
    hold the output open longer. Past seconds, the child is killed."""
    received = bytearray()
    deadline = None if seconds is None else time.monotonic() + seconds
    while deadline is None or time.monotonic() < deadline:
        exited = child.poll() is not None
        ready, _, _ = select.select([fd], [], [], 0 if exited else 0.05)
        if not ready:
            if exited:
                break
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:  # every holder of the terminal has closed it
            data = b""
        if not data:
            break
        received += data
    if child.poll() is None:
        child.kill()
    child.wait()
    return bytes(received)

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these programs

# A step that waits on the kernel, a FUSE program or wine never waits longer.
STEP_SECONDS = 120

STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


class Build:
    """One build of the command: the native program, or the Windows program
    run through scripts/wine-run. Names given to the Windows program use
    backslashes."""

    def __init__(self, program, wine=None):
        self.program = os.path.abspath(program)
        self.wine = os.path.abspath(wine) if wine else None
        self.label = "windows build under wine" if wine else "native"

    def argv(self, *names):
        return ([self.wine] if self.wine else []) + [self.program, *names]

    def name(self, path):
        """A name relative to the working folder, or absolute, as the command
        is given it."""
        if self.wine and not path.startswith("/"):
            return path.replace("/", "\\")
        return path

    def console(self, output):
        """The console text without the C runtime's CR before each LF."""
        return output.replace(b"\r\n", b"\n") if self.wine else output

    def run(self, *names, cwd):
        return run(*self.argv(*names), cwd=cwd)


def run(*argv, cwd=None, env=None, timeout=STEP_SECONDS):
    """Runs a command to its end, its output in files (wine's helper processes
    may hold pipes open long after the command has exited). A command still
    running after timeout seconds is killed and the step fails."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        with subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err) as child:
            try:
                child.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
                raise
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(argv, child.returncode, out.read(), err.read())


def checked(*argv, cwd=None):
    result = run(*argv, cwd=cwd)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: exit {result.returncode}: "
                           f"{result.stderr.decode(errors='replace').strip()}")
    return result.stdout.decode().strip()


NOT_SUPPORTED = system_error(0x32, errno.EOPNOTSUPP)
DISK_FULL = system_error(0x70, errno.ENOSPC)


def shown(output):
    """Shift_JIS text for a failure message, bytes that are not Shift_JIS
    escaped."""
    return output.decode("cp932", "backslashreplace")


def md5(data):
    return hashlib.md5(data).hexdigest()


_DIGEST = re.compile(b"".join(
    re.escape(piece.encode("cp932")) if isinstance(piece, str) else piece
    for piece in pieces(
        "digest_file",
        date=rb"(?:Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{1,2} "
             rb"(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
             rb"[0-2][0-9]:[0-5][0-9]:[0-6][0-9]",
        md5=rb"([0-9a-f]{32})", destination=rb"(.*)")) + rb"\Z", re.DOTALL)


def digest_of(content, destination):
    """The MD5 that a digest file's text records for destination (the name as
    the command was given it), or None when the text is not a whole digest
    file for that name."""
    if content is None:
        return None
    match = _DIGEST.match(content)
    if match is None or match.group(2) != destination.encode():
        return None
    return match.group(1).decode()


def contents(path):
    """A file's bytes, or None when there is no such file. A block device is
    read past its cache (O_DIRECT), as its medium returns it; one that cannot
    be read gives the text of the failure instead of bytes."""
    try:
        is_device = os.path.exists(path) and stat.S_ISBLK(os.stat(path).st_mode)
    except OSError:
        is_device = False
    if is_device:
        result = run("dd", f"if={path}", "iflag=direct", "bs=64K", "status=none")
        if result.returncode != 0:
            return f"unreadable: {result.stderr.decode(errors='replace').strip()}"
        return result.stdout
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def described(data):
    """A file's bytes in a failure message: absent, or its size and MD5."""
    if data is None:
        return "absent"
    if isinstance(data, str):
        return data
    return f"{len(data)} bytes, MD5 {md5(data)}"


NEW_FILE = re.compile(r"\A\..*\.dupsum-")


def new_files(folder):
    """The files in folder that are named as a run's new files, of any
    destination."""
    try:
        return sorted(name for name in os.listdir(folder) if NEW_FILE.match(name))
    except FileNotFoundError:
        return []


def new_file_pattern(destination_name):
    """The names of a run's new files for the copy and the digest file of a
    destination whose last component is destination_name."""
    return re.compile(r"\A\." + re.escape(destination_name) +
                      r"(?:\.md5)?\.dupsum-[0-9a-z]{6}\Z")


# ---- What a test makes, released in every case ------------------------------

@contextlib.contextmanager
def signals_deferred():
    """A signal that stops the test waits until a step and the release of what
    it made are both in place."""
    before = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def stop_on_signal(number, frame):
    # As the interruption that unittest passes on, so that everything made is
    # released on the way out.
    raise KeyboardInterrupt(f"stopped by signal {number}")


def stop_on_signals():
    for number in STOP_SIGNALS:
        signal.signal(number, stop_on_signal)


def unmount(folder):
    if run("umount", folder).returncode != 0:
        run("umount", "--lazy", folder)


def mounted(stack, argv, folder):
    """Runs a mount command for folder and has stack unmount it again."""
    with signals_deferred():
        checked(*argv)
        stack.callback(unmount, folder)


def remove_tree(folder):
    """Removes a scratch folder; a mount left inside it is taken away first,
    so that the removal does not reach into what it shows."""
    for path, _, _ in os.walk(folder):
        if os.path.ismount(path):
            unmount(path)
    shutil.rmtree(folder, ignore_errors=True)


def test_main(case, prefix, take):
    """The main of a test program of whole runs: its options (--dupsum, and
    --dupsum-exe with --wine for the Windows build; -k as unittest's), then
    case's tests in a scratch folder made with prefix, which take(native,
    windows, scratch) hands to the program before they run. 0 when they
    passed, SKIPPED when every one was skipped, else 1."""
    stop_on_signals()
    parser = argparse.ArgumentParser()
    parser.add_argument("--dupsum", required=True)
    parser.add_argument("--dupsum-exe")
    parser.add_argument("--wine")
    parser.add_argument("-k", dest="patterns", action="append",
                        help="only the tests whose names hold this (as unittest's -k)")
    options = parser.parse_args()
    if bool(options.dupsum_exe) != bool(options.wine):
        parser.error("--dupsum-exe and --wine go together")
    native = Build(options.dupsum)
    windows = Build(options.dupsum_exe, options.wine) if options.dupsum_exe else None
    scratch = os.path.realpath(tempfile.mkdtemp(prefix=prefix))
    try:
        take(native, windows, scratch)
        loader = unittest.TestLoader()
        loader.testNamePatterns = [f"*{p}*" for p in options.patterns or []] or None
        result = unittest.TextTestRunner(verbosity=2).run(loader.loadTestsFromTestCase(case))
        if not result.wasSuccessful():
            return 1
        return SKIPPED if len(result.skipped) == result.testsRun else 0
    finally:
        remove_tree(scratch)
