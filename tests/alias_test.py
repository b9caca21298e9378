#!/usr/bin/env python3
"""dupsum where one file has two names that no comparison of identities joins.

    alias_test.py --dupsum PATH [--dupsum-exe PATH --wine PATH]

An overlay file system shows a file of its lower folder under a second name
(merged/f and lower/f; merged/f and upper/f once the file lies in the upper
folder); bindfs shows a folder again through FUSE (view/g and real/g); a loop
device shows its backing file as a block device (/dev/loopN and img). The two
names of each pair report different devices or inodes, so the command cannot
tell that the destination is its source. Each case copies one name of a file
onto the other with the real command: natively, and the overlay and bindfs
cases also as the Windows build (--dupsum-exe) under wine (--wine, the
scripts/wine-run wrapper); a Windows program names no Linux block device.

Whatever the exit code, the source's bytes must be unchanged under both its
names and no new file of the run may be left in any folder of the case. A run
that succeeds must leave the destination equal to the source, with its
permission bits (natively), and a whole digest file that records its MD5; a
run that fails must leave the destination and its digest file byte for byte
as they were.

Needs root (mount, losetup). What cannot be made here (not root, no overlay
file system, no /dev/fuse or no bindfs, no loop device) is skipped with the
reason; when nothing could be made, it exits 77, which ctest reports as
skipped. Everything mounted and attached is released again, on failure too
and when SIGTERM, SIGHUP or SIGINT stops it (SIGKILL leaves it in place).
"""
import contextlib
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the helper module
from command_runs import (DONE, NOT_SUPPORTED, checked, contents, described,
                          digest_of, header, md5, mounted, new_files, remove_tree, run,
                          shown, signals_deferred, test_main)
from expected_texts import encoded  # noqa: E402

NATIVE = None
WINDOWS = None   # None when the Windows build is not configured
SCRATCH = None   # every folder of the run, removed at its end

SIZE = 2**20 + 4321
IMAGE_SIZE = 2**20  # a loop device shows whole sectors of its file

# An older digest file, of some other copy, that a successful run replaces.
OLDER_DIGEST = encoded("digest_file", date="Tue, 22 Dec 2026 17:33:16", md5=md5(b"older"),
                       destination="older")


class Case:
    """source onto destination, names relative to the case's folder (the
    command's working folder) or absolute; {device} stands for the loop
    device. older_digest: where an older digest file lies before the run, as
    the folder shows it before anything is mounted (None: there is none).
    refused: the line that a refused run ends with (None: the copy is made)."""

    def __init__(self, name, source, destination, older_digest=None, refused=None):
        self.name = name
        self.source = source
        self.destination = destination
        self.older_digest = older_digest
        self.refused = refused


# The file lies in lower/ (merged/f is lower/f), or a newer version of it in
# upper/ over an older one in lower/ (merged/f is upper/f).
OVERLAY_CASES = {
    "lower": (Case("merged onto lower", "merged/f", "lower/f"),
              Case("merged onto lower, over an older digest file", "merged/f", "lower/f",
                   older_digest="lower/f.md5"),
              Case("lower onto merged", "lower/f", "merged/f", older_digest="lower/f.md5")),
    "upper": (Case("upper onto merged", "upper/f", "merged/f", older_digest="upper/f.md5"),
              Case("merged onto upper", "merged/f", "upper/f"),
              Case("merged onto upper, over an older digest file", "merged/f", "upper/f",
                   older_digest="upper/f.md5")),
}

BINDFS_CASES = (
    Case("view onto real", "view/g", "real/g", older_digest="real/g.md5"),
    Case("real onto view", "real/g", "view/g"),
    Case("real onto view, over an older digest file", "real/g", "view/g",
         older_digest="real/g.md5"),
)

LOOP_CASES = (
    Case("device onto its backing file", "{device}", "img"),
    Case("device onto its backing file, over an older digest file", "{device}", "img",
         older_digest="img.md5"),
    # A block device is no destination: refused before anything is written.
    Case("backing file onto its device", "img", "{device}", refused=NOT_SUPPORTED),
)


MODE = 0o640  # the file's permission bits, which a copy over it keeps (natively)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, MODE)


def mode(path):
    return os.stat(path).st_mode & 0o7777


def overlay(stack, folder):
    """Mounts folder/merged: folder/lower under folder/upper."""
    layers = {name: os.path.join(folder, name) for name in ("lower", "upper", "work", "merged")}
    for path in layers.values():
        os.makedirs(path, exist_ok=True)
    options = "lowerdir={lower},upperdir={upper},workdir={work}".format(**layers)
    mounted(stack, ["mount", "-t", "overlay", "overlay", "-o", options, layers["merged"]],
            layers["merged"])
    return [layers[name] for name in ("lower", "upper", "merged")]


def bindfs(stack, folder):
    """Mounts folder/view: folder/real again, through FUSE."""
    real, view = os.path.join(folder, "real"), os.path.join(folder, "view")
    os.makedirs(real, exist_ok=True)
    os.makedirs(view, exist_ok=True)
    mounted(stack, ["bindfs", real, view], view)
    return [real, view]


def loop_device(stack, image):
    """Attaches a loop device to image; returns its name."""
    with signals_deferred():
        device = checked("losetup", "--find", "--show", image)
        stack.callback(run, "losetup", "--detach", device)
    return device


def left_in_dev(stack, device):
    """Has stack remove what a run may have made beside device in /dev: its
    digest file and new files, where there were none before."""
    name = os.path.basename(device)
    before = set(os.listdir("/dev"))

    def remove():
        for entry in set(os.listdir("/dev")) - before:
            if entry == name + ".md5" or (entry.startswith("." + name + ".") and
                                          ".dupsum-" in entry):
                with contextlib.suppress(OSError):
                    os.remove(os.path.join("/dev", entry))

    stack.callback(remove)


def why_not(make):
    """Why make(stack, folder) fails here, or None when it works."""
    if os.geteuid() != 0:
        return "not root: mounting and attaching need root"
    folder = tempfile.mkdtemp(prefix="probe.", dir=SCRATCH)
    try:
        with contextlib.ExitStack() as stack:
            make(stack, folder)
        return None
    except (OSError, RuntimeError) as error:
        return str(error)
    finally:
        remove_tree(folder)


def probe_loop(stack, folder):
    image = os.path.join(folder, "img")
    write(image, bytes(4096))
    loop_device(stack, image)


def probe_bindfs(stack, folder):
    if shutil.which("bindfs") is None:
        raise RuntimeError("bindfs is not installed (Debian package bindfs)")
    if not os.path.exists("/dev/fuse"):
        raise RuntimeError("no /dev/fuse")
    bindfs(stack, folder)


class Aliases(unittest.TestCase):
    """One file under two names; the real command copies one onto the other."""

    reasons = {}

    @classmethod
    def setUpClass(cls):
        cls.reasons = {"overlay": why_not(overlay), "bindfs": why_not(probe_bindfs),
                       "loop": why_not(probe_loop)}

    def usable(self, kind, build):
        if build is None:
            self.skipTest("the Windows build is not configured (--dupsum-exe, --wine)")
        if self.reasons[kind] is not None:
            self.skipTest(f"no {kind} here: {self.reasons[kind]}")

    def folder(self):
        folder = tempfile.mkdtemp(prefix="case.", dir=SCRATCH)
        self.addCleanup(remove_tree, folder)
        return folder

    def copy(self, build, case, folder, names, folders):
        """Runs the case's copy in folder. names: the host's paths of the
        source's two names, by the keys that the case's names may hold in
        braces; folders: where the run may put a new file."""
        def host(name):
            return name if name.startswith("/") else os.path.join(folder, name)

        source, destination = case.source.format(**names), case.destination.format(**names)
        given_source, given_destination = build.name(source), build.name(destination)
        original = contents(host(source))
        destination_before = contents(host(destination))
        digest_before = contents(host(destination) + ".md5")
        self.assertIsNotNone(original)

        result = build.run(given_source, given_destination, cwd=folder)
        printed = build.console(result.stdout)

        problems = []
        for path in names.values():
            now = contents(path)
            if now != original:
                problems.append(f"the source's bytes under the name {path} changed: "
                                f"{described(original)} before, {described(now)} after")
        left = {where: new_files(where) for where in folders if new_files(where)}
        if left:
            problems.append(f"new files left: {left}")
        destination_after = contents(host(destination))
        digest_after = contents(host(destination) + ".md5")
        if result.returncode == 0:
            if destination_after != original:
                problems.append(f"the destination is not the source: {described(original)} "
                                f"copied, {described(destination_after)} there")
            recorded = digest_of(digest_after, given_destination)
            if recorded != md5(original):
                problems.append(f"the digest file does not record the source's MD5 "
                                f"{md5(original)} for {given_destination}: "
                                f"{shown(digest_after) if digest_after else 'absent'}")
            if build.wine is None and mode(host(destination)) != MODE:
                problems.append(f"the destination's permission bits are "
                                f"{mode(host(destination)):o}, not {MODE:o} as before")
            if not (printed.startswith(header(given_source, given_destination)) and
                    printed.endswith(DONE)):
                problems.append("the report is not that of a completed copy")
        else:
            if destination_after != destination_before:
                problems.append(f"a failed run changed the destination: "
                                f"{described(destination_before)} before, "
                                f"{described(destination_after)} after")
            if digest_after != digest_before:
                problems.append(f"a failed run changed the digest file: "
                                f"{described(digest_before)} before, {described(digest_after)} "
                                f"after")
        if case.refused is None and result.returncode != 0:
            problems.append("the copy failed")
        if case.refused is not None and (
                result.returncode != 1 or
                printed != header(given_source, given_destination) + case.refused):
            problems.append(f"not refused with: {shown(case.refused)}")
        if result.stderr:
            problems.append(f"standard error: {shown(result.stderr)}")
        if problems:
            self.fail(f"{' '.join(result.args)} in {folder}: exit {result.returncode}, "
                      f"printed:\n{shown(printed)}\n" + "\n".join(problems))

    def overlay_cases(self, build):
        self.usable("overlay", build)
        for layout, cases in OVERLAY_CASES.items():
            for case in cases:
                with self.subTest(build=build.label, case=case.name):
                    folder = self.folder()
                    data = os.urandom(SIZE)
                    os.makedirs(os.path.join(folder, layout))
                    write(os.path.join(folder, layout, "f"), data)
                    if layout == "upper":
                        os.makedirs(os.path.join(folder, "lower"))
                        write(os.path.join(folder, "lower", "f"), os.urandom(SIZE - 1000))
                    if case.older_digest:
                        write(os.path.join(folder, case.older_digest), OLDER_DIGEST)
                    with contextlib.ExitStack() as stack:
                        folders = overlay(stack, folder) + [folder]
                        names = {"source": os.path.join(folder, case.source),
                                 "destination": os.path.join(folder, case.destination)}
                        self.copy(build, case, folder, names, folders)

    def bindfs_cases(self, build):
        self.usable("bindfs", build)
        for case in BINDFS_CASES:
            with self.subTest(build=build.label, case=case.name):
                folder = self.folder()
                os.makedirs(os.path.join(folder, "real"))
                write(os.path.join(folder, "real", "g"), os.urandom(SIZE))
                if case.older_digest:
                    write(os.path.join(folder, case.older_digest), OLDER_DIGEST)
                with contextlib.ExitStack() as stack:
                    folders = bindfs(stack, folder) + [folder]
                    names = {"source": os.path.join(folder, case.source),
                             "destination": os.path.join(folder, case.destination)}
                    self.copy(build, case, folder, names, folders)

    def test_overlay(self):
        self.overlay_cases(NATIVE)

    def test_overlay_windows_build(self):
        self.overlay_cases(WINDOWS)

    def test_bindfs(self):
        self.bindfs_cases(NATIVE)

    def test_bindfs_windows_build(self):
        self.bindfs_cases(WINDOWS)

    def test_loop_device_on_its_backing_file(self):
        self.usable("loop", NATIVE)
        for case in LOOP_CASES:
            with self.subTest(case=case.name):
                folder = self.folder()
                image = os.path.join(folder, "img")
                write(image, os.urandom(IMAGE_SIZE))
                if case.older_digest:
                    write(os.path.join(folder, case.older_digest), OLDER_DIGEST)
                with contextlib.ExitStack() as stack:
                    device = loop_device(stack, image)
                    left_in_dev(stack, device)
                    self.copy(NATIVE, case, folder, {"device": device, "img": image},
                              [folder, "/dev"])


def main():
    def take(native, windows, scratch):
        global NATIVE, WINDOWS, SCRATCH
        NATIVE, WINDOWS, SCRATCH = native, windows, scratch
    return test_main(Aliases, "dupsum-alias.", take)


if __name__ == "__main__":
    sys.exit(main())
