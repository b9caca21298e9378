#!/usr/bin/env python3
"""dupsum on drives that lie about what they stored.

    faulty_medium_test.py --dupsum PATH --drive PATH

--drive is faulty_drive (faulty_drive.c): a FUSE program that serves a drive
image, healthy or with a fault, and keeps no cache above the fault. Each test
attaches a loop device to that image (direct I/O), makes an ext4 file system
on it, mounts it and copies a file of random bytes onto it with the real
command. The file system's page cache above the loop device still holds what
was written, so only a read that bypasses it sees the fault: this test reads
the copy back with O_DIRECT to show that each fault took effect.

Needs root, /dev/fuse and loop devices. Where a probe drive cannot be
mounted, it prints why and exits 77, which ctest reports as skipped.
Everything it mounts and attaches is released again, on failure too and
when SIGTERM, SIGHUP or SIGINT stops it (SIGKILL leaves it in place).
"""
import argparse
import contextlib
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DUPSUM = None
DRIVE = None
SCRATCH = None  # every folder of the run, removed at its end
SKIPPED = 77

# Advertised size of every drive; the faults lie inside a copy of SOURCE_SIZE
# bytes, which ext4 places from about 4 MiB onwards on a fresh drive.
DRIVE_SIZE = "64M"
SOURCE_SIZE = 24 * 2**20 + 1234
MIB = 2**20

# A step that waits on the kernel or the FUSE program never waits longer.
STEP_SECONDS = 60

STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


@contextlib.contextmanager
def signals_deferred():
    """A signal that stops the test waits until a step and the release of what
    it made are both in place."""
    before = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def signals_undeferred():
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def header(source, destination):
    return ("\nDupsum [Version 0.00.2 : Jan 28 2006]\n\n"
            f"コピー元: {source}\nコピー先: {destination}\n").encode("cp932")


def shown(output):
    """Shift_JIS output as text, bytes that are not Shift_JIS escaped."""
    return output.decode("cp932", "backslashreplace")


MISMATCH = "error: 書き込みに失敗しました。".encode("cp932")
DONE = "コピーを正常に完了しました。\n".encode("cp932")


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


def first_difference(a, b):
    for at in range(0, min(len(a), len(b)), MIB):
        if a[at:at + MIB] != b[at:at + MIB]:
            return next(i for i in range(at, at + MIB) if a[i] != b[i])
    return None if len(a) == len(b) else min(len(a), len(b))


class Drive:
    """A mounted ext4 file system on a faulty_drive image, in folder:
    folder/image holds the FUSE mount and folder/mount the file system.
    mode: faulty_drive's mode and its arguments. As a context manager it
    releases, in reverse order, each step that was taken: the file system, the
    loop device, the FUSE mount and its process."""

    def __init__(self, folder, *mode, file_system=True):
        self.folder = folder
        self.mode = mode
        self.file_system = file_system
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
            process = subprocess.Popen([DRIVE, self.image_folder, DRIVE_SIZE, *self.mode],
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
            self.loop = checked("losetup", "--find", "--show", "--direct-io=on", image,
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
    """The real command copies onto a drive; what the drive returns decides."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="case.", dir=SCRATCH)
        self.source = os.urandom(SOURCE_SIZE)
        with open(os.path.join(self.folder, "src.bin"), "wb") as f:
            f.write(self.source)

    def copy(self, *mode):
        """Runs dupsum src.bin drive/mount/dst.bin on a fresh drive; returns the
        run, the digest file's bytes (None when there is none), the run of
        md5sum -c on it, and the copy as the device returns it."""
        drive = os.path.join(self.folder, "drive")
        shutil.rmtree(drive, ignore_errors=True)  # the drive of an earlier case
        with Drive(drive, *mode) as on_drive:
            destination = "drive/mount/dst.bin"
            result = on_drive.run(DUPSUM, "src.bin", destination, cwd=self.folder)
            digest_path = os.path.join(self.folder, destination + ".md5")
            digest = None
            if os.path.exists(digest_path):
                with open(digest_path, "rb") as f:
                    digest = f.read()
            check = None
            if digest is not None:
                check = run("md5sum", "-c", destination + ".md5", cwd=self.folder)
            medium = read_from_medium(os.path.join(self.folder, destination), on_drive.abort)
        return result, digest, check, medium

    def test_a_faulty_drive_fails_the_copy(self):
        # The copy reaches beyond 16 MiB, so its later part overwrites its
        # first; the lost MiB lies inside it.
        drives = (("fake capacity: 16 MiB real", "wrap", "16M"),
                  ("lost writes: 12 MiB to 13 MiB", "lose", "12M", "1M"))
        for name, *mode in drives:
            with self.subTest(drive=name):
                result, digest, _, medium = self.copy(*mode)
                at = first_difference(self.source, medium)
                self.assertIsNotNone(at, "the drive returned the copy intact: no fault")
                expected = header("src.bin", "drive/mount/dst.bin") + MISMATCH
                if result.stdout != expected:
                    self.fail(f"the device returns a copy that differs from byte {at}.\n"
                              f"expected:\n{shown(expected)}\nprinted:\n{shown(result.stdout)}")
                self.assertEqual(b"", result.stderr)
                self.assertEqual(1, result.returncode)
                self.assertIsNone(digest, "a digest file was written for a wrong copy")

    def test_a_healthy_drive_passes_the_copy(self):
        result, digest, check, medium = self.copy("healthy")
        self.assertEqual(0, result.returncode, shown(result.stdout))
        self.assertTrue(result.stdout.endswith(DONE), shown(result.stdout))
        self.assertIsNotNone(digest)
        true_digest = hashlib.md5(self.source).hexdigest()
        self.assertTrue(digest.endswith(f"\n{true_digest} drive/mount/dst.bin\n".encode()),
                        digest)
        self.assertEqual(0, check.returncode, check.stderr)
        self.assertEqual(b"drive/mount/dst.bin: OK\n", check.stdout)
        self.assertIsNone(first_difference(self.source, medium))


def stop_on_signal(number, frame):
    # As the interruption that unittest passes on, so that every drive is
    # released on the way out.
    raise KeyboardInterrupt(f"stopped by signal {number}")


def main():
    global DUPSUM, DRIVE, SCRATCH
    for number in STOP_SIGNALS:
        signal.signal(number, stop_on_signal)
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
