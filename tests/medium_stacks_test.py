#!/usr/bin/env python3
"""dupsum on the faulty drives under stacks of file systems.

    medium_stacks_test.py --dupsum PATH --drive PATH

The drives are those of faulty_medium_test.py: faulty_drive (faulty_drive.c)
serves an image through FUSE, one that wraps its offsets onto less storage
than it claims, one that loses the writes to one MiB, and a healthy one, and a
loop device carries what is made on it. Here what stands between the command
and the drive varies, one row of STACKS each:

- kernel file systems: ext4 with data=journal and btrfs with
  compress-force=zlib (given a source that compresses), which serve O_DIRECT
  through their cache, and overlayfs over ext4. Once the copy's clean pages
  are dropped their reads reach the drive, so the run must fail on a faulty
  drive, and succeed without the line about the cache on the healthy one;
- what the command cannot read past: FUSE file systems on the drive (bindfs
  showing a folder of ext4 elsewhere, ntfs-3g, exfat-fuse) and loop devices
  attached without direct I/O (on the drive's image, and on an image file in
  ext4 on the drive). On a faulty drive the run must fail, or succeed with the
  line that says the copy was checked through the cache, never with the plain
  success line; on the healthy drive it succeeds with that line.

Among them are loop devices attached with direct I/O on an image file that a
cache still serves (bindfs over ext4; ext4 with data=journal): the command
looks beneath the loop device, at its backing file, and says so there too.

Each drive first gets an older copy, dst.bin, and its digest file, made by the
command. A failed run must print the header and the failure line, exit 1 and
leave them byte for byte, with no new file of its own; on the wrapping drive,
whose storage the copy overfills, their bytes are the drive's once a cache
above it lets them go, and the run must leave their names, sizes and times.
After every run the test shows what the drive holds: it takes the stack down
to the drive (no cache above the drive is left), puts it up again and reads
the copy where the run made one, or else a file with which it filled the free
room where the failed run's copy lay. On the healthy drive that file is what
was written; on a faulty drive it differs, or cannot be read, or the stack
cannot be put up again: the fault took effect.

A drive whose reads return at most 64 KiB or 1000 bytes (faulty_drive's short
mode) is read by the command directly: its image as the source, and the copy
made in the mount's folder and read back from there.

Needs root, /dev/fuse and loop devices. Where no drive can be made it prints
why and exits 77, which ctest reports as skipped; a stack whose programs or
kernel file system are missing is skipped with the reason. Everything mounted
and attached is released again, on failure too and when SIGTERM, SIGHUP or
SIGINT stops it (SIGKILL leaves it in place).
"""
import argparse
import contextlib
import errno
import hashlib
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the drive module
import faulty_medium_test as drives
from command_runs import stop_on_signals  # noqa: E402
from expected_texts import THROUGH_CACHE, system_error  # noqa: E402
from faulty_medium_test import (DONE, MIB, MISMATCH, SKIPPED, Drive, checked, described,
                                filled, first_difference, header, held, shown, signals_deferred)

DUPSUM = None
SCRATCH = None  # every folder of the run, removed at its end

IO_ERROR = system_error(0x45D, errno.EIO)

SOURCE_SIZE = 24 * MIB + 1234
OLDER_SIZE = MIB + 321
DESTINATION = "dst.bin"  # in the stack's top folder


def compressible(size):
    """Two hexadecimal digits for each random byte: a source that zlib nearly
    halves, so that btrfs stores it in compressed extents."""
    return os.urandom(size // 2 + 1).hex()[:size].encode()


# ---- Layers: each stands on what the one below gives (a file, a device, a
# folder) and gives what stands on it. ------------------------------------------

class Loop:
    """A loop device on the file below, with or without direct I/O."""

    def __init__(self, direct_io):
        self.direct_io = direct_io
        self.needs = ("losetup",)

    def put_up(self, below, where, first, stack, drive):
        with signals_deferred():
            device = checked("losetup", "--find", "--show",
                             "--direct-io=" + ("on" if self.direct_io else "off"), below,
                             abort=drive.abort)
            stack.callback(drive.run, "losetup", "--detach", device)
        return device


class FileSystem:
    """A file system made on the device below (only when the stack is first
    put up) and mounted: make is the command before the device's name, mount
    the command with {device} and {folder} in it. needs: the programs that
    it takes, and the kernel's file system types, each with a colon after
    it ("ext4:")."""

    def __init__(self, make, mount, needs):
        self.make = make
        self.mount = mount
        self.needs = needs

    def put_up(self, below, where, first, stack, drive):
        if first:
            checked(*self.make, below, abort=drive.abort)
        os.makedirs(where, exist_ok=True)
        with signals_deferred():
            checked(*(part.format(device=below, folder=where) for part in self.mount),
                    abort=drive.abort)
            stack.callback(drive.unmount, where)
        return where


class Bindfs:
    """The folder below shown again through FUSE."""

    needs = ("bindfs",)

    def put_up(self, below, where, first, stack, drive):
        os.makedirs(where, exist_ok=True)
        with signals_deferred():
            checked("bindfs", below, where, abort=drive.abort)
            stack.callback(drive.unmount, where)
        return where


class Overlay:
    """The folder below as the upper folder of an overlay file system, over an
    empty lower folder beside the mount."""

    needs = ("overlay:",)

    def put_up(self, below, where, first, stack, drive):
        layers = {name: os.path.join(below, name) for name in ("upper", "work")}
        layers["lower"] = where + ".lower"
        for folder in (*layers.values(), where):
            os.makedirs(folder, exist_ok=True)
        options = "lowerdir={lower},upperdir={upper},workdir={work}".format(**layers)
        with signals_deferred():
            checked("mount", "-t", "overlay", "overlay", "-o", options, where, abort=drive.abort)
            stack.callback(drive.unmount, where)
        return where


class ImageFile:
    """An image file of size bytes in the folder below, every block of it
    written and flushed when it is made, so that it lies in place and nothing
    is allocated for it later."""

    needs = ()

    def __init__(self, size):
        self.size = size

    def put_up(self, below, where, first, stack, drive):
        image = os.path.join(below, "inner.img")
        if first:
            checked("dd", "if=/dev/zero", f"of={image}", "bs=1M", f"count={self.size // MIB}",
                    "conv=fsync", "status=none", abort=drive.abort)
        return image


EXT4_MAKE = ("mkfs.ext4", "-q", "-F", "-b", "4096", "-N", "1024",
             "-E", "nodiscard,lazy_itable_init=0,lazy_journal_init=0")


def ext4(options=""):
    mount_options = "errors=continue,noinit_itable" + ("," + options if options else "")
    return FileSystem(EXT4_MAKE, ("mount", "-t", "ext4", "-o", mount_options, "{device}",
                                  "{folder}"), needs=("mkfs.ext4", "ext4:"))


# No discard: the file system must not write to the drive behind the test's
# back.
BTRFS = FileSystem(("mkfs.btrfs", "-q", "-f"),
                   ("mount", "-t", "btrfs", "-o", "compress-force=zlib,nodiscard", "{device}",
                    "{folder}"), needs=("mkfs.btrfs", "btrfs:", "filefrag"))


def uncompressed(path):
    """None when the file lies in compressed extents (btrfs reads those
    through its cache whatever the open asked for), all but the last, whose
    few bytes compression may not make smaller, and a few that the kernel's
    write-back, when it writes out a page or two alone on a busy machine,
    could not make smaller either; or what is not."""
    extents = [line for line in checked("filefrag", "-v", path).splitlines()
               if line.strip()[:1].isdigit() and ":" in line]
    plain = [line for line in extents[:-1] if "encoded" not in line]
    if len(extents) > 1 and len(plain) <= len(extents) // 20:
        return None
    return f"{len(plain)} of {len(extents)} extents are not compressed"
NTFS = FileSystem(("mkfs.ntfs", "-f", "-q"), ("ntfs-3g", "{device}", "{folder}"),
                  needs=("mkfs.ntfs", "ntfs-3g", "fuseblk:"))
EXFAT = FileSystem(("mkfs.exfat",), ("mount.exfat-fuse", "{device}", "{folder}"),
                   needs=("mkfs.exfat", "mount.exfat-fuse", "fuseblk:"))

# The faults of faulty_medium_test.py: on a fresh 64 MiB drive ext4 puts the
# older copy at 4.3 MiB and sets the copy's space aside in one piece from about
# 7.3 MiB to 31.3 MiB, so that the part beyond 16 MiB wraps onto its first, and
# the lost MiB lies inside it.
WRAP = ("fake capacity", "wrap", "16M")
LOSE = ("lost writes", "lose", "12M", "1M")

# ext4 on an image file in ext4: the inner ext4 sets the copy aside from 7.3 MiB
# to 31.3 MiB of its image, whose blocks there lie 4.3 MiB further up on the
# drive (6.3 MiB under data=journal), so the copy lies from about 11.6 MiB
# (13.6 MiB) to 35.6 MiB (37.6 MiB) and the lost MiB at 24 MiB some 10 MiB
# from either end. A copy whose space is not set aside covers it too: its first
# 8 MiB at the image's 32 MiB, the rest from 9.6 MiB (11.6 MiB) to 25.6 MiB
# (27.6 MiB).
IN_IMAGE_FILE = (WRAP, ("lost writes", "lose", "24M", "1M"))


class Stack:
    """What stands on the drive's image, from the bottom up: the drive's own
    loop device (direct_io: whether it reads the image with direct I/O), then
    layers; the copy is made in the last one's folder. size: what the drive
    advertises; faults: the faulty drives, each a name and faulty_drive's
    mode; reaches: whether the command's reads of the copy reach the drive
    (it must then fail on a faulty drive, and print no line about the cache);
    made_as: for a copy made, None when it lies as the stack is meant to
    store it, or the reason why not."""

    def __init__(self, name, layers, reaches, direct_io=True, size=drives.DRIVE_SIZE,
                 faults=(WRAP, LOSE), source=compressible, made_as=None):
        self.name = name
        self.made_as = made_as
        self.layers = layers
        self.reaches = reaches
        self.direct_io = direct_io
        self.size = size
        self.faults = faults
        self.source = source

    def missing(self):
        """What this machine lacks for the stack, or None."""
        with open("/proc/filesystems") as f:
            kinds = {line.split()[-1] for line in f if line.strip()}
        for layer in self.layers:
            for need in layer.needs:
                if need.endswith(":"):
                    if need[:-1] not in kinds:
                        return f"the kernel has no {need[:-1]} file system"
                elif shutil.which(need) is None:
                    return f"no {need} (scripts/test installs it)"
        return None


STACKS = (
    # Once its clean pages are dropped, data=journal's reads reach the loop
    # device; but that reads a file of the FUSE drive, whose daemon could
    # keep a cache of its own for all the command can tell: the line is said.
    # So it is on every stack here whose reads reach that loop device: btrfs
    # and overlayfs show a device number of their own, and the command looks
    # beneath them (the device btrfs was mounted from, the overlay's layers).
    # dupcheck_test.py's ThroughTheCache has the same stacks on the test's own
    # disk, where they reach it.
    Stack("ext4 with data=journal", [ext4("data=journal")], reaches=False),
    # mkfs.btrfs needs some 110 MiB. A fresh 128 MiB drive has two data
    # chunks, 8 MiB at 13 MiB, where the older copy goes but for its last
    # block, and 16 MiB at 101 MiB; the copy's 14 MiB of compressed extents
    # follow that block in the second, or, as the compression's workers
    # finish, fill part of the first and at least 6 MiB of the second. The
    # drive that has 104 MiB of storage keeps the copy's part beyond 104 MiB
    # over its first MiBs, where the superblock is written after it; the drive
    # that loses the writes to the second chunk from 102 MiB on loses the
    # copy's part there.
    Stack("btrfs with compress-force=zlib", [BTRFS], reaches=False, size="128M",
          faults=(("fake capacity", "wrap", "104M"), ("lost writes", "lose", "102M", "15M")),
          made_as=uncompressed),
    Stack("btrfs with compress-force=zlib on a loop device without direct I/O", [BTRFS],
          reaches=False, direct_io=False, size="128M",
          faults=(("fake capacity", "wrap", "104M"), ("lost writes", "lose", "102M", "15M")),
          made_as=uncompressed),
    # overlayfs hands the reads, O_DIRECT and the drop of the pages to the
    # upper folder's file.
    Stack("overlayfs over ext4", [ext4(), Overlay()], reaches=False),
    Stack("overlayfs over ext4 on a loop device without direct I/O", [ext4(), Overlay()],
          reaches=False, direct_io=False),
    Stack("bindfs over ext4", [ext4(), Bindfs()], reaches=False),
    # ntfs-3g puts its MFT mirror at the middle of the drive, where a 16 MiB
    # drive would wrap it onto the boot sector, and the copy, after the older
    # one, from 50 MiB to the end and on from 8 MiB: the drive that has 48 MiB
    # wraps the first part onto the second, and the lost MiB lies in the first.
    Stack("ntfs-3g", [NTFS], reaches=False,
          faults=(("fake capacity", "wrap", "48M"), ("lost writes", "lose", "52M", "1M"))),
    Stack("exfat-fuse", [EXFAT], reaches=False),
    Stack("ext4 on a loop device without direct I/O on the drive's image", [ext4()],
          reaches=False, direct_io=False),
    Stack("ext4 on a loop device without direct I/O on an image file in ext4",
          [ext4(), ImageFile(44 * MIB), Loop(direct_io=False), ext4()], reaches=False,
          faults=IN_IMAGE_FILE),
)

# A loop device that reads its file with direct I/O, where that file's own file
# system still answers from a cache: the command looks at the backing file's
# file system too, and must say that the medium was not reached.
STACKS += (
    # bindfs reads the image through the page cache of the ext4 below it.
    Stack("ext4 on a loop device with direct I/O on an image file in bindfs over ext4",
          [ext4(), Bindfs(), ImageFile(44 * MIB), Loop(direct_io=True), ext4()],
          reaches=False, faults=IN_IMAGE_FILE),
    # ext4 with data=journal takes O_DIRECT and serves it through its cache.
    Stack("ext4 on a loop device with direct I/O on an image file in ext4 with data=journal",
          [ext4("data=journal"), ImageFile(44 * MIB), Loop(direct_io=True), ext4()],
          reaches=False, faults=IN_IMAGE_FILE),
)


class Assembly:
    """A stack put up on a drive, in folder: top is the folder of the copy.
    As a context manager it takes the layers down again; rebuilt() takes them
    down and puts them up again without making anything anew, so that nothing
    above the drive keeps a cache."""

    def __init__(self, stack, drive, folder):
        self.stack = stack
        self.drive = drive
        self.folder = folder
        self.layers = contextlib.ExitStack()
        self.top = None

    def put_up(self, first):
        below = self.drive.loop
        for number, layer in enumerate(self.stack.layers):
            below = layer.put_up(below, os.path.join(self.folder, f"layer{number}"), first,
                                 self.layers, self.drive)
        self.top = below

    def __enter__(self):
        try:
            self.put_up(first=True)
        except BaseException:
            self.layers.close()
            raise
        return self

    def __exit__(self, *exc):
        self.layers.close()
        return False

    def rebuilt(self):
        """Puts the stack up again; the reason why it could not be, or None."""
        self.layers.close()
        self.layers = contextlib.ExitStack()
        try:
            self.put_up(first=False)
            return None
        except (OSError, RuntimeError) as error:
            return str(error)

    def read(self, name):
        """A file of the top folder as the stack returns it now: its bytes, or
        the text of the failure."""
        result = self.drive.run("dd", f"if={os.path.join(self.top, name)}", "bs=1M",
                                "status=none")
        if result.returncode != 0:
            return result.stderr.decode(errors="replace").strip()
        return result.stdout


def times(folder):
    """Each name in folder with its size and modification time."""
    return {name: (os.stat(os.path.join(folder, name)).st_size,
                   os.stat(os.path.join(folder, name)).st_mtime_ns)
            for name in sorted(os.listdir(folder))}


def what_the_drive_holds(assembly, name, written):
    """Puts the stack up again and reads name: None when it is written, or
    how it is not."""
    why_not = assembly.rebuilt()
    if why_not is not None:
        return f"the stack cannot be put up again: {why_not}"
    data = assembly.read(name)
    if isinstance(data, str):
        return f"{name} cannot be read: {data}"
    at = first_difference(written, data)
    return None if at is None else f"{name} differs from byte {at} on"


class Stacks(unittest.TestCase):
    """The real command copies onto a drive through a stack, over an older
    copy; what the drive holds afterwards decides what the run had to say."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="case.", dir=SCRATCH)
        self.older = os.urandom(OLDER_SIZE)
        self.write("older.bin", self.older)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def test_stacks(self):
        self.each(STACKS)

    def each(self, stacks):
        for stack in stacks:
            drives_of_stack = [*stack.faults, ("healthy", "healthy")]
            for name, *mode in drives_of_stack:
                with self.subTest(stack=stack.name, drive=name):
                    reason = stack.missing()
                    if reason is not None:
                        self.skipTest(reason)
                    self.copy_through(stack, name, mode)

    @contextlib.contextmanager
    def assembled(self, stack, mode):
        folder = os.path.join(self.folder, "drive")
        shutil.rmtree(folder, ignore_errors=True)  # the drive of an earlier case
        with Drive(folder, *mode, file_system=False, size=stack.size,
                   direct_io=stack.direct_io) as drive:
            with Assembly(stack, drive, folder) as assembly:
                yield assembly

    def copy_through(self, stack, name, mode):
        source = stack.source(SOURCE_SIZE)
        self.write("src.bin", source)
        faulty = mode[0] != "healthy"
        with self.assembled(stack, mode) as assembly:
            destination = os.path.relpath(os.path.join(assembly.top, DESTINATION), self.folder)
            empty = held(assembly.top)
            made = assembly.drive.run(DUPSUM, "older.bin", destination, cwd=self.folder)
            self.assertEqual(0, made.returncode,
                             f"the older copy was not made:\n{shown(made.stdout)}")
            before, times_before = held(assembly.top), times(assembly.top)
            result = assembly.drive.run(DUPSUM, "src.bin", destination, cwd=self.folder)
            after, times_after = held(assembly.top), times(assembly.top)
            succeeded = result.returncode == 0
            if succeeded:
                if stack.made_as is not None:
                    self.assertIsNone(stack.made_as(os.path.join(assembly.top, DESTINATION)))
                fault = what_the_drive_holds(assembly, DESTINATION, source)
            else:
                # The room that the failed run's copy had, and more.
                os.sync()
                written = filled(os.path.join(assembly.top, "probe.bin"))
                fault = what_the_drive_holds(assembly, "probe.bin", written)
        cached = result.stdout.endswith(THROUGH_CACHE + DONE)
        print(f"\n  {stack.name}, {name} drive: exit {result.returncode}, "
              f"{'the cache line, ' if cached else ''}"
              f"{shown(result.stdout.splitlines()[-1]) if result.stdout else 'nothing printed'}; "
              f"the drive: {fault or 'as written'}", file=sys.stderr)

        if not faulty:
            self.assertEqual(0, result.returncode, shown(result.stdout))
        if succeeded:
            self.assertSucceeded(result, source, destination, empty, after, faulty)
            # Where the reads cannot reach the drive, the report says so.
            self.assertEqual(stack.reaches, not cached, shown(result.stdout))
        else:
            self.assertFailed(stack, result, destination, empty, before, after)
            if before != after:
                # A copy larger than the wrapping drive's storage overwrites
                # every sector it has, the older copy's too, and a cache
                # dropped meanwhile (by whatever drops the machine's caches)
                # shows the drive's bytes. The run did not touch them: the
                # same names, sizes and times.
                self.assertEqual("wrap", mode[0], f"a failed run changed the drive:\n"
                                 f"before {described(before)}\nafter  {described(after)}")
                self.assertEqual(times_before, times_after)
        if faulty:
            self.assertIsNotNone(fault, "the drive holds what was written: the fault missed")
            self.assertFalse(stack.reaches and succeeded,
                             "the copy's reads reach the drive, yet the faulty drive passed")
        else:
            self.assertIsNone(fault)

    def assertSucceeded(self, result, source, destination, empty, after, faulty):
        self.assertTrue(result.stdout.startswith(header("src.bin", destination)),
                        shown(result.stdout))
        self.assertTrue(result.stdout.endswith(DONE), shown(result.stdout))
        true_digest = hashlib.md5(source).hexdigest()
        self.assertIn(f"\nMD5:        {true_digest}\n".encode(), result.stdout)
        self.assertEqual(b"", result.stderr)
        self.assertEqual(sorted([*empty, DESTINATION, DESTINATION + ".md5"]), sorted(after))
        # What a faulty drive's copy reads as once the run is over is up to the
        # cache that answered the run (ntfs-3g's can already return the lost
        # MiB); the drive's own word on it is taken after the run.
        if not faulty:
            self.assertEqual(source, after[DESTINATION])
        self.assertTrue(after[DESTINATION + ".md5"].endswith(
            f"\n{true_digest} {destination}\n".encode()), after[DESTINATION + ".md5"])

    def assertFailed(self, stack, result, destination, empty, before, after):
        # btrfs checks its extents' checksums: a copy that the drive spoiled
        # can read as an error rather than as other bytes.
        endings = (MISMATCH, IO_ERROR) if stack.layers[-1] is BTRFS else (MISMATCH,)
        printed = result.stdout
        if not any(printed == header("src.bin", destination) + end for end in endings):
            self.fail(f"expected the header and one of {[shown(e) for e in endings]}, "
                      f"printed:\n{shown(printed)}")
        self.assertEqual(b"", result.stderr)
        self.assertEqual(1, result.returncode)
        self.assertEqual(sorted([*empty, DESTINATION, DESTINATION + ".md5"]), sorted(before))
        self.assertEqual(sorted(before), sorted(after))


# A drive whose every read returns at most this many bytes; the image is no
# whole number of blocks, so that the last read is short of its own accord.
SHORT_READS = (("64 KiB", "64K", 64 * 1024), ("1000 bytes", "1000", 1000))
SHORT_DRIVE_SIZE = 3 * MIB + 1234


class ShortReads(unittest.TestCase):
    """The command reads a FUSE drive that returns less than it was asked for
    in the middle of a file: the copy is made and proven all the same."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="case.", dir=SCRATCH)

    @contextlib.contextmanager
    def drive(self, most, count):
        """A drive whose reads return at most count bytes (most, as
        faulty_drive takes it), its image of random bytes: the drive, and
        the bytes."""
        drive = Drive(os.path.join(self.folder, f"drive-{count}"), "short", most,
                      size=str(SHORT_DRIVE_SIZE))
        with drive.stack:
            drive.serve()
            image = os.path.join(drive.image_folder, "image")
            data = os.urandom(SHORT_DRIVE_SIZE)
            with open(image, "r+b", buffering=0) as f:
                for at in range(0, len(data), MIB):
                    f.write(data[at:at + MIB])
                # What shows the mode took effect: one read of a MiB returns
                # no more than the drive's most.
                first = os.pread(f.fileno(), MIB, 0)
            self.assertEqual(count, len(first))
            self.assertEqual(data[:len(first)], first)
            yield drive, data

    def assertCopied(self, result, source_name, destination, data, destination_path):
        self.assertEqual(0, result.returncode, shown(result.stdout))
        self.assertTrue(result.stdout.startswith(header(source_name, destination)),
                        shown(result.stdout))
        self.assertTrue(result.stdout.endswith(DONE), shown(result.stdout))
        self.assertEqual(b"", result.stderr)
        with open(destination_path, "rb") as f:
            self.assertEqual(data, f.read())
        with open(destination_path + ".md5", "rb") as f:
            self.assertTrue(f.read().endswith(
                f"\n{hashlib.md5(data).hexdigest()} {destination}\n".encode()))

    def test_a_file_on_the_drive_as_the_source(self):
        for name, *most in SHORT_READS:
            with self.subTest(reads=name), self.drive(*most) as (drive, data):
                source = os.path.relpath(os.path.join(drive.image_folder, "image"), self.folder)
                result = drive.run(DUPSUM, source, "dst.bin", cwd=self.folder)
                self.assertCopied(result, source, "dst.bin", data,
                                  os.path.join(self.folder, "dst.bin"))

    def test_the_drive_as_the_destination_folder(self):
        for name, *most in SHORT_READS:
            with self.subTest(reads=name), self.drive(*most) as (drive, data):
                self.write("older.bin", os.urandom(OLDER_SIZE))
                self.write("src.bin", data)
                destination = os.path.relpath(os.path.join(drive.image_folder, "dst.bin"),
                                              self.folder)
                made = drive.run(DUPSUM, "older.bin", destination, cwd=self.folder)
                self.assertEqual(0, made.returncode, shown(made.stdout))
                result = drive.run(DUPSUM, "src.bin", destination, cwd=self.folder)
                self.assertCopied(result, "src.bin", destination, data,
                                  os.path.join(drive.image_folder, "dst.bin"))
                # FUSE: the command cannot read past the drive program's word.
                self.assertTrue(result.stdout.endswith(THROUGH_CACHE + DONE),
                                shown(result.stdout))
                self.assertEqual(["dst.bin", "dst.bin.md5", "image"],
                                 sorted(os.listdir(drive.image_folder)))

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)


def main():
    global DUPSUM, SCRATCH
    stop_on_signals()
    parser = argparse.ArgumentParser()
    parser.add_argument("--dupsum", required=True)
    parser.add_argument("--drive", required=True)
    options = parser.parse_args()
    DUPSUM = drives.DUPSUM = os.path.abspath(options.dupsum)
    drives.DRIVE = os.path.abspath(options.drive)
    try:
        SCRATCH = drives.SCRATCH = tempfile.mkdtemp(prefix="dupsum-stacks.")
        reason = drives.probe()
        if reason is not None:
            print(f"skipped: {reason}")
            return SKIPPED
        loader = unittest.defaultTestLoader
        suite = unittest.TestSuite([loader.loadTestsFromTestCase(Stacks),
                                    loader.loadTestsFromTestCase(ShortReads)])
        runner = unittest.TextTestRunner(verbosity=2)
        return 0 if runner.run(suite).wasSuccessful() else 1
    finally:
        if SCRATCH is not None:
            shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
