#!/usr/bin/env python3
"""The space set aside for the copy before its first block, on real file
systems.

    reserve_test.py --dupsum PATH

A small tmpfs holds an older copy (dst.bin and its digest file, made by the
command); a source larger than its free room is copied over it with the real
command: the run is refused with the disk-full line before it writes any
block (natively under strace, which lists the calls: the refused fallocate
and no write but the console's), and leaves the older copy and its digest
file byte for byte as they were and no new file. On ramfs, which cannot set
space aside (EOPNOTSUPP), the copy goes on and is made. A source cut short
during the copy (held by strace at a read, and truncated there) is copied as
far as it reads, on tmpfs and on ext4: the copy holds no space past its end.

Needs root (mount). Where tmpfs cannot be mounted, it prints why and exits
77, which ctest reports as skipped. Every mount is released again, on failure
too and when SIGTERM, SIGHUP or SIGINT stops it (SIGKILL leaves it in place).
"""
import argparse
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
from command_runs import (DISK_FULL, DONE, SKIPPED, STEP_SECONDS, Build, contents, described,
                          digest_of, header, md5, mounted, new_files, remove_tree, run, shown,
                          stop_on_signals, traced)

NATIVE = None
SCRATCH = None

ROOM = 2**20           # the tmpfs's size
OLDER_SIZE = 64 * 1024
SOURCE_SIZE = 3 * 2**20 + 1234


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# strace's line of a call: "PID NAME(ARGUMENTS) = RESULT".
CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+|\?)(.*)$")


class Reservation(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="case.", dir=SCRATCH)
        self.stack = contextlib.ExitStack()
        self.addCleanup(self.stack.close)

    def mount(self, *argv):
        """A fresh file system mounted on folder/mount (argv: mount's type,
        options and source), holding an older copy made by the command."""
        mount = os.path.join(self.folder, "mount")
        os.makedirs(mount)
        mounted(self.stack, ["mount", *argv, mount], mount)
        write(os.path.join(self.folder, "older.bin"), os.urandom(OLDER_SIZE))
        made = NATIVE.run("older.bin", "mount/dst.bin", cwd=self.folder)
        self.assertEqual(0, made.returncode, shown(made.stdout))
        return mount

    def left(self, mount):
        return {name: contents(os.path.join(mount, name)) for name in os.listdir(mount)}

    def test_a_source_larger_than_the_free_room_is_refused_before_its_first_block(self):
        mount = self.mount("-t", "tmpfs", "-o", f"size={ROOM}", "tmpfs")
        write(os.path.join(self.folder, "src.bin"), os.urandom(SOURCE_SIZE))
        before = self.left(mount)
        result = NATIVE.run("src.bin", "mount/dst.bin", cwd=self.folder)
        expected = header("src.bin", "mount/dst.bin") + DISK_FULL
        self.assertEqual(shown(expected), shown(result.stdout))
        self.assertEqual(b"", result.stderr)
        self.assertEqual(1, result.returncode)
        after = self.left(mount)
        self.assertEqual(sorted(before), sorted(after), "files left: %s" % sorted(after))
        for name in before:
            self.assertTrue(before[name] == after[name],
                            f"{name}: {described(before[name])} became {described(after[name])}")

        # The calls: the new file's reservation, refused, and no block
        # written to any file (the console's lines go to descriptor 1).
        log = os.path.join(self.folder, "strace.log")
        tracing = run("strace", "-f", "-qq", "-o", log, "-e", "trace=openat,close,fallocate,write",
                     NATIVE.program, "src.bin", "mount/dst.bin", cwd=self.folder, env=traced())
        if tracing.returncode != 1 or not os.path.exists(log):
            self.skipTest("strace cannot trace here: %s" % tracing.stderr.decode(errors="replace"))
        calls = [CALL.match(line) for line in open(log, errors="replace")]
        calls = [(m.group(1), m.group(2), m.group(3), m.group(4)) for m in calls if m]
        reservations = [c for c in calls if c[0] == "fallocate"]
        self.assertEqual(1, len(reservations), "fallocate calls: %s" % reservations)
        self.assertRegex(reservations[0][1], rf"FALLOC_FL_KEEP_SIZE, 0, {SOURCE_SIZE}\Z")
        self.assertIn("ENOSPC", reservations[0][3])
        # Writes to the files the command opened to write (the new copy
        # among them), while they were open; a sanitizer build writes to
        # descriptors of its own.
        open_to_write, writes = set(), []
        for name, arguments, result, _ in calls:
            if name == "openat" and re.search(r"O_WRONLY|O_RDWR", arguments) and result != "-1":
                open_to_write.add(result)
            elif name == "close":
                open_to_write.discard(arguments)
            elif name == "write" and arguments.split(",")[0] in open_to_write:
                writes.append((name, arguments, result))
        self.assertTrue(any(".dupsum-" in c[1] for c in calls if c[0] == "openat"),
                        "no new file: %s" % calls)
        self.assertEqual(0, len(writes), "blocks written, the first: %s" % writes[:1])
        self.assertEqual(sorted(before), sorted(self.left(mount)))

    def test_a_file_system_that_cannot_set_space_aside_takes_the_copy(self):
        mount = self.mount("-t", "ramfs", "ramfs")
        source = os.urandom(SOURCE_SIZE)
        write(os.path.join(self.folder, "src.bin"), source)
        result = NATIVE.run("src.bin", "mount/dst.bin", cwd=self.folder)
        self.assertEqual(0, result.returncode, shown(result.stdout))
        self.assertTrue(result.stdout.startswith(header("src.bin", "mount/dst.bin")),
                        shown(result.stdout))
        self.assertTrue(result.stdout.endswith(DONE), shown(result.stdout))
        self.assertTrue(source == contents(os.path.join(mount, "dst.bin")))
        self.assertEqual(md5(source),
                         digest_of(contents(os.path.join(mount, "dst.bin.md5")), "mount/dst.bin"))
        self.assertEqual([], new_files(mount))

    def test_a_source_cut_short_during_the_copy_holds_no_space_past_its_end(self):
        if shutil.which("strace") is None:
            self.skipTest("no strace to hold the command at a read")
        stacks = [("tmpfs", lambda: ["-t", "tmpfs", "-o", "size=64m", "tmpfs"])]
        if shutil.which("mkfs.ext4") and os.path.exists("/dev/loop-control"):
            stacks.append(("ext4", self.ext4_image))
        for name, argv in stacks:
            with self.subTest(name):
                self.folder = tempfile.mkdtemp(prefix=f"case.{name}.", dir=SCRATCH)
                self.cut_short_on(self.mount(*argv()))

    def ext4_image(self):
        image = os.path.join(self.folder, "ext4.img")
        with open(image, "wb") as f:
            f.truncate(64 * 2**20)
        run("mkfs.ext4", "-q", "-F", image)
        return ["-o", "loop", image]

    def cut_short_on(self, mount):
        source = os.urandom(8 * 2**20)
        cut = 5 * 4096 + 100  # past the three blocks read before the hold
        write(os.path.join(self.folder, "src.bin"), source)
        log = os.path.join(self.folder, "strace.log")
        argv = ["strace", "-f", "-qq", "-o", log,
                "-P", "src.bin", "-e", "trace=read", "-e", "inject=read:signal=SIGSTOP:when=3",
                NATIVE.program, "src.bin", "mount/dst.bin"]
        with tempfile.TemporaryFile() as out:
            tracer = subprocess.Popen(argv, cwd=self.folder, env=traced(),
                                      stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=subprocess.DEVNULL)
            try:
                held = held_child(tracer, log)
                if held is None:
                    self.skipTest("strace cannot hold the command here")
                # The whole source is set aside for the new file by now.
                [new] = new_files(mount)
                self.assertGreaterEqual(os.stat(os.path.join(mount, new)).st_blocks * 512,
                                        len(source))
                os.truncate(os.path.join(self.folder, "src.bin"), cut)
                os.kill(held, signal.SIGCONT)
                tracer.wait(timeout=STEP_SECONDS)
            finally:
                if tracer.poll() is None:
                    tracer.kill()
                    tracer.wait()
            out.seek(0)
            stdout = out.read()
        self.assertEqual(0, tracer.returncode, shown(stdout))
        self.assertTrue(stdout.endswith(DONE), shown(stdout))
        copy = os.path.join(mount, "dst.bin")
        self.assertTrue(source[:cut] == contents(copy))
        # Allocated: the blocks of its length, none of the 8 MiB set aside.
        pages = (cut + 4095) // 4096
        self.assertLessEqual(os.stat(copy).st_blocks * 512, pages * 4096)


def held_child(tracer, log):
    """The pid of the command that strace runs, once the signal that strace
    injected has stopped it (strace's log says so); None when the run ended
    first."""
    deadline = time.monotonic() + STEP_SECONDS
    while tracer.poll() is None and time.monotonic() < deadline:
        with contextlib.suppress(FileNotFoundError):
            with open(log, "rb") as f:
                for line in f:
                    if b"--- stopped by SIGSTOP ---" in line:
                        return int(line.split()[0])
        time.sleep(0.01)
    return None


def main():
    global NATIVE, SCRATCH
    stop_on_signals()
    parser = argparse.ArgumentParser()
    parser.add_argument("--dupsum", required=True)
    options = parser.parse_args()
    NATIVE = Build(options.dupsum)
    if os.geteuid() != 0:
        print("skipped: not root: mounting a tmpfs needs root")
        return SKIPPED
    SCRATCH = os.path.realpath(tempfile.mkdtemp(prefix="dupsum-reserve."))
    try:
        probe = os.path.join(SCRATCH, "probe")
        os.makedirs(probe)
        tried = run("mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe)
        if tried.returncode != 0:
            print(f"skipped: no tmpfs: {tried.stderr.decode(errors='replace').strip()}")
            return SKIPPED
        run("umount", probe)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Reservation)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
    finally:
        remove_tree(SCRATCH)


if __name__ == "__main__":
    sys.exit(main())
