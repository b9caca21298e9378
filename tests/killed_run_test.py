"""dupsum killed (SIGKILL) at moments spread across its run.

    killed_run_test.py --dupsum PATH [--dupsum-exe PATH --wine PATH]

In a folder under TMPDIR lie a source src.bin of some tens of MiB and an
older copy dst.bin with its digest file dst.bin.md5, made by an earlier run of
the command from another source. The real command copies src.bin onto
dst.bin and is killed on the way:

- natively under strace, which holds it as it enters a chosen system call
  (the count-th call of a name), where the test kills it, so that the moments
  are exact and every phase is reached. One whole run under strace lists the
  calls, and the kills are chosen from that list: before each call that
  creates, truncates, flushes, renames or removes a file, and before the exit;
  before writes spread over the copy and the first and last write of each
  other file; before a read in the middle of the copy's read from the medium.
- the Windows build under wine (--dupsum-exe through the --wine wrapper,
  scripts/wine-run), after delays spread across the time one whole run takes
  there (its file calls go through wine's server, which strace of the
  command does not see).

After each kill dst.bin must be the older copy or exactly the source; a
dst.bin.md5 beside it must be a whole digest file that records the MD5 of the
dst.bin that is there; every other file left is one of the run's new files
(.dst.bin.dupsum-XXXXXX, .dst.bin.md5.dupsum-XXXXXX, the older digest file
moved aside among them). The next run onto dst.bin must then succeed and
leave only its copy and digest file: it removes what the killed run left. The older files are put
back and the new files removed before the next kill. Needs no root; without
strace, or where it may not trace, the native part is skipped with the reason,
and when nothing could run, it exits 77, which ctest reports as skipped.
"""
import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the helper module
from command_runs import (STEP_SECONDS, contents, described, digest_of, md5,
                          new_file_pattern, run, shown, test_main, traced)

NATIVE = None
WINDOWS = None   # None when the Windows build is not configured
SCRATCH = None   # every folder of the run, removed at its end

MIB = 2**20
SOURCE_SIZE = 32 * MIB + 1234
OLDER_SIZE = 3 * MIB + 77
DESTINATION = "dst.bin"
DIGEST = DESTINATION + ".md5"
NEW_FILE = new_file_pattern(DESTINATION)

# Kills of the Windows build under wine, after delays across a whole run.
WINE_KILLS = 16

# strace's list of calls: "NAME(ARGUMENTS) = RESULT".
CALL = re.compile(r"\A(?:\d+ +)?(\w+)\((.*)\) += (.*)\Z")
# Calls that change a file or a name, or end the run.
CHANGES = {"rename", "renameat", "renameat2", "unlink", "unlinkat", "link", "linkat",
           "symlink", "symlinkat", "fsync", "fdatasync", "ftruncate", "truncate", "fchmod",
           "fchmodat", "chmod", "fchown", "fallocate", "mkdir", "mkdirat", "rmdir",
           "exit_group"}
OPENS = {"open", "openat", "creat"}
WRITING_OPEN = re.compile(r"\bO_(?:WRONLY|RDWR|CREAT|TRUNC|TMPFILE|DIRECT)\b")
DIRECT = re.compile(r"\bO_DIRECT\b")
READS = {"read", "pread64", "readv", "preadv", "preadv2"}
WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2"}
SPREAD_WRITES = 4  # of the copy's own writes, the first and the last among them

# The command under strace.
TRACED = traced()


class Point:
    """A moment of the run: as it enters the count-th call of name."""

    def __init__(self, at, name, count, text):
        self.at = at
        self.name = name
        self.count = count
        self.text = text if len(text) <= 110 else text[:107] + "..."


def kill_points(trace):
    """The moments to kill a run at, from strace's list of a whole run's calls,
    in their order. The program's loading is left out: the run begins with the
    first call that names the source."""
    calls = []
    counts = {}
    for line in trace.splitlines():
        match = CALL.match(line)
        if match is None:
            continue
        name, arguments, result = match.groups()
        counts[name] = counts.get(name, 0) + 1
        calls.append((name, arguments, result, counts[name], f"{name}({arguments}) = {result}"))
    begin = next(i for i, call in enumerate(calls)
                 if call[0] != "execve" and '"src.bin"' in call[1])

    chosen = set()
    writes = {}          # descriptor: indexes of its writes
    medium = None        # the descriptor of the read from the medium, while open
    medium_reads = []
    for i in range(begin, len(calls)):
        name, arguments, result, _, _ = calls[i]
        descriptor = arguments.split(",", 1)[0]
        if name in CHANGES or (name in OPENS and WRITING_OPEN.search(arguments)):
            chosen.add(i)
        if name in OPENS and DIRECT.search(arguments) and result.isdigit():
            medium = result
        elif name == "close" and descriptor == medium:
            medium = None
        elif name in READS and descriptor == medium:
            medium_reads.append(i)
        elif name in WRITES:
            writes.setdefault(descriptor, []).append(i)
    if writes:
        copy = max(writes, key=lambda d: len(writes[d]))
        for descriptor, indexes in writes.items():
            if descriptor != copy:
                chosen.update((indexes[0], indexes[-1]))
        bulk = writes[copy]
        chosen.update(bulk[(len(bulk) - 1) * j // (SPREAD_WRITES - 1)]
                      for j in range(SPREAD_WRITES))
    if medium_reads:
        chosen.add(medium_reads[len(medium_reads) // 2])
    return [Point(i, calls[i][0], calls[i][3], calls[i][4]) for i in sorted(chosen)]


def killed_at(point, folder, log):
    """Runs the command under strace until it enters the point's call, and
    kills it there (the call is not carried out). Returns why not when the
    run did not get there."""
    argv = ["strace", "-f", "-qq", "--seccomp-bpf", "-o", log, "-e", f"trace={point.name}",
            "-e", f"inject={point.name}:delay_enter=1000s:when={point.count}",
            *NATIVE.argv("src.bin", DESTINATION)]
    with contextlib.suppress(FileNotFoundError):
        os.remove(log)
    with tempfile.TemporaryFile() as out:
        tracer = subprocess.Popen(argv, cwd=folder, env=TRACED, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=out)
        try:
            # strace writes a call's line as it enters it, and ends the line
            # when it returns: the point is reached when count - 1 lines are
            # whole and the next has begun.
            deadline = time.monotonic() + STEP_SECONDS
            while True:
                try:
                    with open(log, "rb") as f:
                        lines = f.read().split(b"\n")
                except FileNotFoundError:  # not yet made by strace
                    lines = [b""]
                if len(lines) - 1 == point.count - 1 and lines[-1]:
                    return None
                if tracer.poll() is not None or len(lines) - 1 >= point.count:
                    out.seek(0)
                    return f"the run ended first: {lines[-3:]} {out.read()}"
                if time.monotonic() > deadline:
                    return f"not there after {STEP_SECONDS} s"
                time.sleep(0.002)
        finally:
            # The command first, held where it is; strace waits for its delay
            # and would not notice.
            with contextlib.suppress(OSError):
                with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
                    for pid in f.read().split():
                        os.kill(int(pid), signal.SIGKILL)
            tracer.kill()
            tracer.wait()
            settle(folder)


def holders(folder):
    """The processes that hold a file in folder open."""
    found = set()
    inside = folder + "/"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(inside):
                    found.add(pid)
        except OSError:
            continue
    return found


def settle(folder):
    """Waits until no process holds a file of folder open: under wine the
    server carries out a killed program's file calls and closes its files only
    after it has gone."""
    deadline = time.monotonic() + STEP_SECONDS
    while holders(folder):
        if time.monotonic() > deadline:
            raise RuntimeError(f"files in {folder} still open, by {sorted(holders(folder))}")
        time.sleep(0.01)


class Scene:
    """The folder of the runs: the source, and the older copy and digest file
    that each run starts from."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="killed.", dir=SCRATCH)
        self.source = os.urandom(SOURCE_SIZE)
        self.older = os.urandom(OLDER_SIZE)
        self.write("src.bin", self.source)
        self.write("older.bin", self.older)
        made = NATIVE.run("older.bin", DESTINATION, cwd=self.folder)
        if made.returncode != 0:
            raise RuntimeError(f"the older copy was not made: exit {made.returncode}\n"
                               f"{shown(made.stdout)}")
        os.remove(os.path.join(self.folder, "older.bin"))
        self.older_digest = contents(os.path.join(self.folder, DIGEST))
        if digest_of(self.older_digest, DESTINATION) != md5(self.older):
            raise RuntimeError(f"the older digest file is wrong:\n{shown(self.older_digest)}")

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def restore(self):
        """The older copy and its digest file, and no other file but the source."""
        for name in os.listdir(self.folder):
            if name != "src.bin":
                os.remove(os.path.join(self.folder, name))
        self.write(DESTINATION, self.older)
        self.write(DIGEST, self.older_digest)

    def look(self):
        """The folder's names, and what identifies the destination's file."""
        try:
            st = os.stat(os.path.join(self.folder, DESTINATION))
            destination = (st.st_ino, st.st_size, st.st_mtime_ns)
        except FileNotFoundError:
            destination = None
        return sorted(os.listdir(self.folder)), destination

    def first_change(self, child):
        """Waits until the running child's run first changes the folder (or it
        ends); returns when."""
        before = self.look()
        deadline = time.monotonic() + STEP_SECONDS
        while self.look() == before and child.poll() is None:
            if time.monotonic() > deadline:
                raise RuntimeError(f"the run changed nothing in {STEP_SECONDS} s")
            time.sleep(0.001)
        return time.monotonic()

    def state(self):
        """What the folder holds, in a few words, and what is wrong with it."""
        problems = []
        copy = contents(os.path.join(self.folder, DESTINATION))
        if copy == self.older:
            held = "the older copy"
        elif copy == self.source:
            held = "the new copy"
        else:
            held = "a wrong copy"
            problems.append(f"{DESTINATION} is neither the older copy nor the source: "
                            f"{described(copy)}")
        digest = contents(os.path.join(self.folder, DIGEST))
        if digest is None:
            held += ", no digest file"
        elif copy is not None and digest_of(digest, DESTINATION) == md5(copy):
            held += ", its digest file"
        else:
            held += ", a wrong digest file"
            problems.append(f"{DIGEST} is no whole digest file of the {DESTINATION} there "
                            f"(MD5 {md5(copy) if copy is not None else '-'}):\n{shown(digest)}")
        others = set(os.listdir(self.folder)) - {"src.bin", DESTINATION, DIGEST}
        if others:
            held += f", {len(others)} new file(s)"
        strangers = sorted(name for name in others if not NEW_FILE.match(name))
        if strangers:
            problems.append(f"files that are no new file of the run: {strangers}")
        return held, problems


    def next_run_clears(self, build):
        """What is wrong after the next run onto the destination, which must
        succeed and remove the killed run's new files before it makes its own."""
        after = run(*build.argv("src.bin", DESTINATION), cwd=self.folder)
        settle(self.folder)
        held, problems = self.state()
        if after.returncode != 0:
            problems.append(f"the next run failed: exit {after.returncode}\n{shown(after.stdout)}")
        if held != "the new copy, its digest file":
            problems.append(f"after the next run: {held}")
        return [f"after the next run: {p}" for p in problems]


def tally(states):
    counted = {}
    for held in states:
        counted[held] = counted.get(held, 0) + 1
    return "; ".join(f"{n}x {held}" for held, n in sorted(counted.items()))


class KilledRun(unittest.TestCase):

    def scene(self):
        try:
            return Scene()
        except RuntimeError as error:
            self.fail(str(error))

    def test_killed_at_its_system_calls(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed (Debian package strace)")
        probe = run("strace", "-f", "-qq", "-o", "/dev/null", "true")
        if probe.returncode != 0:
            self.skipTest(f"strace cannot trace here: {probe.stderr.decode(errors='replace')}")
        scene = self.scene()
        scene.restore()
        trace_file = os.path.join(SCRATCH, "whole-run.trace")
        whole = run("strace", "-f", "-qq", "-o", trace_file,
                    *NATIVE.argv("src.bin", DESTINATION), cwd=scene.folder, env=TRACED)
        held, problems = scene.state()
        self.assertEqual(0, whole.returncode, shown(whole.stdout))
        self.assertEqual("the new copy, its digest file", held, "\n".join(problems))
        with open(trace_file, encoding="utf-8", errors="replace") as f:
            points = kill_points(f.read())

        states = []
        for point in points:
            with self.subTest(call=point.at, before=point.text):
                scene.restore()
                why = killed_at(point, scene.folder, os.path.join(SCRATCH, "killed-run.trace"))
                held, problems = scene.state()
                states.append(held)
                if why is not None:
                    problems.append(f"not killed there: {why}")
                problems += scene.next_run_clears(NATIVE)
                if problems:
                    self.fail(f"killed at call {point.at} ({point.text}): {held}\n" +
                              "\n".join(problems))
        print(f"\n  native, {len(points)} kills: {tally(states)}", file=sys.stderr)

    def test_windows_build_killed_after_delays(self):
        if WINDOWS is None:
            self.skipTest("the Windows build is not configured (--dupsum-exe, --wine)")
        scene = self.scene()
        # The first run of wine boots its server; the second gives the time
        # of the work, from the run's first change to the folder to its end.
        for _ in range(2):
            scene.restore()
            with tempfile.TemporaryFile() as out:
                with subprocess.Popen(WINDOWS.argv("src.bin", DESTINATION), cwd=scene.folder,
                                      stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=out) as child:
                    began = scene.first_change(child)
                    child.wait(timeout=STEP_SECONDS)
                    seconds = time.monotonic() - began
                out.seek(0)
                printed = out.read()
            held, problems = scene.state()
            self.assertEqual(0, child.returncode, shown(printed))
            self.assertEqual("the new copy, its digest file", held, "\n".join(problems))

        states = []
        for j in range(WINE_KILLS):
            delay = seconds * (j + 0.5) / WINE_KILLS
            with self.subTest(delay=f"{delay:.3f} s"):
                scene.restore()
                with tempfile.TemporaryFile() as out:
                    with subprocess.Popen(WINDOWS.argv("src.bin", DESTINATION),
                                          cwd=scene.folder, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=out) as child:
                        scene.first_change(child)
                        time.sleep(delay)
                        finished = child.poll() is not None
                        child.kill()
                        child.wait()
                settle(scene.folder)
                held, problems = scene.state()
                problems += scene.next_run_clears(WINDOWS)
                states.append(held + (" (ended before its kill)" if finished else ""))
                if problems:
                    self.fail(f"killed {delay:.3f} s into the {seconds:.3f} s of a run's work: "
                              f"{held}\n" + "\n".join(problems))
        print(f"\n  under wine, {WINE_KILLS} kills across {seconds:.3f} s of work: "
              f"{tally(states)}", file=sys.stderr)


def main():
    def take(native, windows, scratch):
        global NATIVE, WINDOWS, SCRATCH
        NATIVE, WINDOWS, SCRATCH = native, windows, scratch
    return test_main(KilledRun, "dupsum-killed.", take)


if __name__ == "__main__":
    sys.exit(main())
