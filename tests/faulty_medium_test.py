#!/usr/bin/env python3
"""dupsum on drives that lie about what they stored.

    faulty_medium_test.py --dupsum PATH --drive PATH

--drive is faulty_drive (faulty_drive.c): a FUSE program that serves a drive
image, healthy or with a fault, and keeps no cache above the fault. Each test
attaches a loop device to that image (direct I/O), makes an ext4 file system
on it, mounts it, has the real command make an older copy there (dst.bin and
its digest file, from another source, in the first MiBs that the faults leave
alone) and then copies a file of random bytes over it with the real command.

A run that fails must leave the older copy and its digest file byte for byte
as they were and no new file of its own. The file system's page cache above
the loop device still holds what was written, so only a read that bypasses it
sees a fault: to show that the fault took effect, the test then fills the
file system's free room, where the failed run's copy lay, with random bytes
of its own, flushes them and reads them back with O_DIRECT: they differ. On
the healthy drive the copy must be made, and read with O_DIRECT it is the
source; a source larger than the free room fails the run as a full disk.

Needs root, /dev/fuse and loop devices. Where a probe drive cannot be
mounted, it prints why and exits 77, which ctest reports as skipped.
Everything it mounts and attaches is released again, on failure too and
when SIGTERM, SIGHUP or SIGINT stops it (SIGKILL leaves it in place).
"""
import argparse
import contextlib
import errno
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the texts module
from expected_texts import DONE, MISMATCH, header, system_error  # noqa: E402,F401
# The release of what a test made, whatever stops it.
from command_runs import STOP_SIGNALS, signals_deferred, stop_on_signals  # noqa: E402,F401

DUPSUM = None
DRIVE = None
SCRATCH = None  # every folder of the run, removed at its end
SKIPPED = 77

# Advertised size of every drive; the faults lie inside a copy of SOURCE_SIZE
# bytes, which ext4 places from about 4 MiB onwards on a fresh drive.
DRIVE_SIZE = "64M"
SOURCE_SIZE = 24 * 2**20 + 1234
OLDER_SIZE = 2**20 + 321
MIB = 2**20
DESTINATION = "drive/mount/dst.bin"

# A step that waits on the kernel or the FUSE program never waits longer.
STEP_SECONDS = 60

def signals_undeferred():
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def shown(output):
    """Shift_JIS output as text, bytes that are not Shift_JIS escaped."""
    return output.decode("cp932", "backslashreplace")


DISK_FULL = system_error(0x70, errno.ENOSPC)


def run(*argv, abort=None, **options):
    """Runs a command to its end, or kills it after STEP_SECONDS. A command
    that waits on a drive that no longer answers cannot be killed until the
    drive's program is: abort then ends that program first."""
    with subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **options) as child:
        try:
            out, err = child.communicate(timeout=STEP_SECONDS)
        except subprocess.TimeoutExpired:
            if abort is not None:
                abort()
            child.kill()
            child.communicate()
            raise
    return subprocess.CompletedProcess(argv, child.returncode, out, err)


def checked(*argv, abort=None):
    result = run(*argv, abort=abort)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: exit {result.returncode}: "
                           f"{result.stderr.decode(errors='replace').strip()}")
    return result.stdout.decode().strip()


def read_from_medium(path, abort):
    """The file's bytes as the device returns them, past every cache."""
    result = run("dd", f"if={path}", "iflag=direct", "bs=1M", "status=none", abort=abort)
    if result.returncode != 0:
        raise RuntimeError(f"dd iflag=direct {path}: {result.stderr.decode(errors='replace')}")
    return result.stdout


def filled(path):
    """Writes random bytes to a new file at path until its file system is
    full, flushes them and returns them."""
    written = bytearray()
    with open(path, "xb", buffering=0) as f:
        try:
            while True:
                chunk = os.urandom(MIB)
                written += chunk[:f.write(chunk)]
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
        os.fsync(f.fileno())
    return bytes(written)


def held(folder):
    """What a folder holds: each name with its bytes, None for a folder."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            files[name] = None
        else:
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def described(files):
    """held's answer for a failure message: sizes and MD5s, not bytes."""
    return {name: "folder" if data is None else f"{len(data)} bytes, MD5 "
            f"{hashlib.md5(data).hexdigest()}" for name, data in files.items()}


def first_difference(a, b):
    for at in range(0, min(len(a), len(b)), MIB):
        if a[at:at + MIB] != b[at:at + MIB]:
            return next(i for i in range(at, at + MIB) if a[i] != b[i])
    return None if len(a) == len(b) else min(len(a), len(b))


class Drive:
    """A mounted ext4 file system on a faulty_drive image, in folder:
    folder/image holds the FUSE mount and folder/mount the file system.
    mode: faulty_drive's mode and its arguments; size: the size it advertises;
    direct_io: whether the loop device reads the image with direct I/O. As a
    context manager it releases, in reverse order, each step that was taken:
    the file system, the loop device, the FUSE mount and its process."""

    def __init__(self, folder, *mode, file_system=True, size=DRIVE_SIZE, direct_io=True):
        self.folder = folder
        self.mode = mode
        self.file_system = file_system
        self.size = size
        self.direct_io = direct_io
        self.image_folder = os.path.join(folder, "image")
        self.mount = os.path.join(folder, "mount")
        self.loop = None
        self.process = None
        self.stack = contextlib.ExitStack()

    def __enter__(self):
        try:
            self.serve()
            self.attach()
            if self.file_system:
                self.make_file_system()
        except BaseException:
            self.stack.close()
            raise
        return self

    def __exit__(self, *exc):
        self.stack.close()
        return False

    def serve(self):
        os.makedirs(self.image_folder)
        log = open(os.path.join(self.folder, "faulty_drive.log"), "w+b")
        self.stack.callback(log.close)
        with signals_deferred():
            process = subprocess.Popen([DRIVE, self.image_folder, self.size, *self.mode],
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                       preexec_fn=signals_undeferred)
            self.process = process
            self.stack.callback(self.stop)
        deadline = time.monotonic() + STEP_SECONDS
        while not os.path.ismount(self.image_folder):
            if process.poll() is not None or time.monotonic() > deadline:
                log.seek(0)
                raise RuntimeError(f"faulty_drive {' '.join(self.mode)} did not mount: "
                                   f"{log.read().decode(errors='replace').strip()}")
            time.sleep(0.02)

    def attach(self):
        image = os.path.join(self.image_folder, "image")
        with signals_deferred():
            direct_io = "--direct-io=" + ("on" if self.direct_io else "off")
            self.loop = checked("losetup", "--find", "--show", direct_io, image,
                                abort=self.abort)
            self.stack.callback(self.run, "losetup", "--detach", self.loop)

    def make_file_system(self):
        # 4 KiB blocks and few inodes keep all metadata in the first 5 MiB;
        # every block is initialised now, so that nothing writes to the drive
        # behind the test's back once it is mounted.
        checked("mkfs.ext4", "-q", "-F", "-b", "4096", "-N", "1024",
                "-E", "nodiscard,lazy_itable_init=0,lazy_journal_init=0", self.loop,
                abort=self.abort)
        os.makedirs(self.mount)
        with signals_deferred():
            checked("mount", "-t", "ext4", "-o", "errors=continue,noinit_itable", self.loop,
                    self.mount, abort=self.abort)
            self.stack.callback(self.unmount, self.mount)

    def run(self, *argv, **options):
        """run for a command that may wait on this drive."""
        return run(*argv, abort=self.abort, **options)

    def abort(self):
        # Killing the FUSE program aborts its connection: what waits on the
        # drive gets an error instead.
        self.process.kill()

    def unmount(self, folder):
        if self.run("umount", folder).returncode != 0:
            self.run("umount", "--lazy", folder)

    def stop(self):
        # Unmounted, the FUSE program ends by itself; one that does not is
        # killed, and the mount it leaves goes too.
        self.run("umount", self.image_folder)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.abort()
            self.process.wait(timeout=STEP_SECONDS)
        self.unmount(self.image_folder)


def probe():
    """Why faulty drives cannot be made here, or None when they can."""
    if os.geteuid() != 0:
        return "not root: mounting a FUSE drive and attaching a loop device need root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    try:
        with Drive(tempfile.mkdtemp(prefix="probe.", dir=SCRATCH), "healthy", file_system=False):
            return None
    except (OSError, RuntimeError, subprocess.TimeoutExpired) as error:
        return f"no probe drive: {error}"


class FaultyMedium(unittest.TestCase):
    """The real command copies onto a drive that holds an older copy; what the
    drive returns decides."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="case.", dir=SCRATCH)
        self.source = os.urandom(SOURCE_SIZE)
        self.write("src.bin", self.source)
        self.older = os.urandom(OLDER_SIZE)
        self.write("older.bin", self.older)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    @contextlib.contextmanager
    def drive(self, *mode):
        """A fresh drive whose file system holds an older copy, dst.bin, and its
        digest file, made by the command from older.bin."""
        drive = os.path.join(self.folder, "drive")
        shutil.rmtree(drive, ignore_errors=True)  # the drive of an earlier case
        with Drive(drive, *mode) as on_drive:
            made = on_drive.run(DUPSUM, "older.bin", DESTINATION, cwd=self.folder)
            self.assertEqual(0, made.returncode,
                             f"the older copy was not made:\n{shown(made.stdout)}")
            yield on_drive

    def copy(self, on_drive, source="src.bin"):
        """Runs dupsum SOURCE drive/mount/dst.bin; returns the run and what the
        drive's file system held before and after it."""
        before = held(on_drive.mount)
        result = on_drive.run(DUPSUM, source, DESTINATION, cwd=self.folder)
        return result, before, held(on_drive.mount)

    def assertFailedLeavingAsItWas(self, result, expected, before, after):
        """A run that printed exactly expected, nothing on standard error,
        exited 1, and left the drive's files as they were."""
        if result.stdout != expected:
            self.fail(f"expected:\n{shown(expected)}\nprinted:\n{shown(result.stdout)}")
        self.assertEqual(b"", result.stderr)
        self.assertEqual(1, result.returncode)
        self.assertLeftAsItWas(before, after)

    def assertLeftAsItWas(self, before, after):
        self.assertEqual(["dst.bin", "dst.bin.md5", "lost+found"], sorted(before))
        if before != after:
            self.fail(f"a failed run changed the drive:\nbefore {described(before)}\n"
                      f"after  {described(after)}")

    def test_a_faulty_drive_fails_the_copy(self):
        # The copy reaches beyond 16 MiB, so its later part overwrites its
        # first; the lost MiB lies inside it.
        drives = (("fake capacity: 16 MiB real", "wrap", "16M"),
                  ("lost writes: 12 MiB to 13 MiB", "lose", "12M", "1M"))
        for name, *mode in drives:
            with self.subTest(drive=name), self.drive(*mode) as on_drive:
                result, before, after = self.copy(on_drive)
                # The room the failed run's copy had, and more: whatever of it
                # the fault spoils, the drive returns differently.
                os.sync()
                probe = os.path.join(on_drive.mount, "probe.bin")
                written = filled(probe)
                at = first_difference(written, read_from_medium(probe, on_drive.abort))
                os.remove(probe)

                self.assertFailedLeavingAsItWas(result, header("src.bin", DESTINATION) + MISMATCH,
                                                before, after)
                self.assertIsNotNone(at, f"the drive returned all {len(written)} bytes of "
                                         f"the free room intact: no fault")

    def test_a_healthy_drive_passes_the_copy(self):
        with self.drive("healthy") as on_drive:
            result, before, after = self.copy(on_drive)
            check = run("md5sum", "-c", DESTINATION + ".md5", cwd=self.folder)
            medium = read_from_medium(os.path.join(on_drive.mount, "dst.bin"), on_drive.abort)
        self.assertEqual(0, result.returncode, shown(result.stdout))
        self.assertTrue(result.stdout.endswith(DONE), shown(result.stdout))
        self.assertEqual(["dst.bin", "dst.bin.md5", "lost+found"], sorted(after))
        self.assertEqual(self.source, after["dst.bin"])
        true_digest = hashlib.md5(self.source).hexdigest()
        self.assertTrue(after["dst.bin.md5"].endswith(
            f"\n{true_digest} {DESTINATION}\n".encode()), after["dst.bin.md5"])
        self.assertEqual(0, check.returncode, check.stderr)
        self.assertEqual(f"{DESTINATION}: OK\n".encode(), check.stdout)
        self.assertIsNone(first_difference(self.source, medium))

    def test_a_source_larger_than_the_free_room_fails_as_a_full_disk(self):
        with self.drive("healthy") as on_drive:
            os.sync()
            room = os.statvfs(on_drive.mount)
            self.write("large.bin", os.urandom(room.f_bfree * room.f_frsize + 4 * MIB))
            result, before, after = self.copy(on_drive, "large.bin")
        self.assertFailedLeavingAsItWas(result, header("large.bin", DESTINATION) + DISK_FULL,
                                        before, after)


def main():
    global DUPSUM, DRIVE, SCRATCH
    stop_on_signals()
    parser = argparse.ArgumentParser()
    parser.add_argument("--dupsum", required=True)
    parser.add_argument("--drive", required=True)
    options = parser.parse_args()
    DUPSUM = os.path.abspath(options.dupsum)
    DRIVE = os.path.abspath(options.drive)
    try:
        SCRATCH = tempfile.mkdtemp(prefix="dupsum-medium.")
        reason = probe()
        if reason is not None:
            print(f"skipped: {reason}")
            return SKIPPED
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(FaultyMedium)
        runner = unittest.TextTestRunner(verbosity=2)
        return 0 if runner.run(suite).wasSuccessful() else 1
    finally:
        if SCRATCH is not None:
            shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
