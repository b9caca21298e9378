#!/usr/bin/env python3
"""duptree, the real program, on real trees: natively and, where configured,
the Windows build under wine. A tree with nested, empty and Unicode-named
folders, a link, a FIFO and a hard link; a second run over the first; a file
that fails in the middle; runs killed and stopped at many points; the
refusals before anything is made (DESTINATION inside SOURCE directly,
through a link and through a bind mount); the list checked by dupcheck and
md5sum -c after the archive moved; the cache note where the stack gives no
proof. Exit 77 when nothing of it could run here.
"""
import argparse
import contextlib
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import command_runs  # noqa: E402
import expected_texts  # noqa: E402
from command_runs import Build, remove_tree, run  # noqa: E402
from killed_run_test import settle  # noqa: E402

OPTIONS = None
SCRATCH = None
ROOT = os.geteuid() == 0
VERSION = re.search(r"project\(dupsum VERSION ([0-9.]+)",
                    open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                      "CMakeLists.txt")).read()).group(1)
NEW_FILE = re.compile(r"\A\..*\.dupsum-[0-9a-z]{6}\Z")


def text(name, **fields):
    return expected_texts.encoded(name, **fields)


def md5(data):
    return hashlib.md5(data).hexdigest()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def list_entries(path):
    """The entries of a digest list in dupsum's form: {name: hex}."""
    entries = {}
    for line in read(path).split(b"\n"):
        if not line or line.startswith(b"//"):
            continue
        hex_digest, name = line.split(b" ", 1)
        entries[name.decode("utf-8", "surrogateescape")] = hex_digest.decode()
    return entries


def new_files(folder):
    """The new files of a run anywhere under folder."""
    found = []
    for path, folders, files in os.walk(folder):
        found += [os.path.join(path, n) for n in files + folders if NEW_FILE.match(n)]
    return found


def tree_of(folder):
    """{relative name: bytes} of the regular files under folder (links not
    followed)."""
    files = {}
    for path, _, names in os.walk(folder):
        for n in names:
            full = os.path.join(path, n)
            if os.path.isfile(full) and not os.path.islink(full):
                files[os.path.relpath(full, folder)] = read(full)
    return files


def make_tree(root, seed=b"", unicode_names=True):
    """The test's tree: nested, empty and (natively) Unicode-named folders,
    files of a few sizes; the link, FIFO and hard link are added by the test
    that wants them."""
    write(os.path.join(root, "a.txt"), b"a" + seed)
    write(os.path.join(root, "m.txt"), b"middle" + seed)
    write(os.path.join(root, "z.bin"), os.urandom(70000) + seed)
    write(os.path.join(root, "photos", "2019", "b.jpg"), os.urandom(5000) + seed)
    write(os.path.join(root, "photos", "2020", "c.jpg"), os.urandom(9000) + seed)
    os.makedirs(os.path.join(root, "empty", "inner"))
    if unicode_names:
        write(os.path.join(root, "日本語", "写真.txt"), "写真".encode() + seed)


class Runs:
    """One build of duptree and dupcheck."""

    def __init__(self, duptree, dupcheck, wine=None):
        self.tree = Build(duptree, wine)
        self.check = Build(dupcheck, wine)
        self.wine = wine
        self.label = self.tree.label

    def run(self, source, destination, cwd):
        result = self.tree.run(self.tree.name(source), self.tree.name(destination), cwd=cwd)
        result.stdout = self.tree.console(result.stdout)
        return result

    def popen(self, source, destination, cwd, **kwargs):
        return subprocess.Popen(self.tree.argv(self.tree.name(source), self.tree.name(destination)),
                                cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **kwargs)

    def header(self, source, destination):
        return text("tree_header", version=VERSION, source=self.tree.name(source),
                    destination=self.tree.name(destination),
                    file=self.tree.name(destination) + ".md5")


def builds():
    found = [Runs(OPTIONS.duptree, OPTIONS.dupcheck)]
    if OPTIONS.duptree_exe:
        found.append(Runs(OPTIONS.duptree_exe, OPTIONS.dupcheck_exe, OPTIONS.wine))
    return found


class TreeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=SCRATCH)

    def tearDown(self):
        remove_tree(self.dir)

    def fresh(self, name):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        return folder

    def assertListDescribes(self, list_path, expect_names=None):
        """Each line of the list describes the file beside it (the names
        taken from the list's folder)."""
        folder = os.path.dirname(list_path)
        entries = list_entries(list_path)
        for name, hex_digest in entries.items():
            path = os.path.join(folder, name)
            self.assertTrue(os.path.isfile(path), f"{name} in the list, not beside it")
            self.assertEqual(md5(read(path)), hex_digest, f"{name}: the list describes another file")
        if expect_names is not None:
            self.assertEqual(sorted(entries), sorted(expect_names))
        return entries

    def assertChecked(self, runs, list_path):
        """dupcheck and md5sum -c (from the list's folder) pass on the list."""
        folder = os.path.dirname(list_path)
        name = os.path.basename(list_path)
        checked = runs.check.run(runs.check.name(name), cwd=folder)
        self.assertEqual(checked.returncode, 0, command_runs.shown(checked.stdout))
        summed = run("md5sum", "-c", "--quiet", name, cwd=folder)
        self.assertEqual(summed.returncode, 0, summed.stdout + summed.stderr)

    # ---- the copy ----------------------------------------------------------

    def test_tree_with_links_fifo_hard_link_and_unicode(self):
        for runs in builds():
            with self.subTest(runs.label):
                work = self.fresh(f"copy-{len(os.listdir(self.dir))}")
                source = os.path.join(work, "src")
                make_tree(source, unicode_names=True)
                os.symlink("a.txt", os.path.join(source, "link"))
                os.symlink("photos", os.path.join(source, "folder-link"))
                os.mkfifo(os.path.join(source, "fifo"))
                os.link(os.path.join(source, "a.txt"), os.path.join(source, "hard"))
                result = runs.run("src", "archive/out", cwd=work)
                out = os.path.join(work, "archive", "out")
                output = result.stdout
                self.assertTrue(output.startswith(runs.header("src", "archive/out")),
                                command_runs.shown(output))
                self.assertIn(text("tree_skipped", file=b"fifo"), output)
                self.assertTrue(os.path.isdir(os.path.join(out, "empty", "inner")))
                files = tree_of(out)
                expected = tree_of(source)
                if runs.wine:
                    # Wine shows a link as the file it leads to, and a name
                    # beyond the ANSI code page as '?': that folder fails.
                    self.assertEqual(result.returncode, 1, command_runs.shown(output))
                    self.assertIn(text("tree_failed", file=b"???"), output)
                    self.assertIn(b"error: [0x0000007B] ", output)
                    expected = {k: v for k, v in expected.items() if not k.startswith("日本語")}
                    expected["link"] = expected["a.txt"]
                    self.assertEqual(files.keys() - {"folder-link/2019/b.jpg",
                                                     "folder-link/2020/c.jpg"}, expected.keys())
                    self.assertTrue(output.endswith(text("tree_not_done")))
                else:
                    self.assertEqual(result.returncode, 0, command_runs.shown(output))
                    self.assertEqual(files, expected)
                    self.assertEqual(os.readlink(os.path.join(out, "link")), "a.txt")
                    self.assertEqual(os.readlink(os.path.join(out, "folder-link")), "photos")
                    self.assertFalse(os.path.exists(os.path.join(out, "fifo")))
                    # A hard link is a file of its own.
                    self.assertNotEqual(os.stat(os.path.join(out, "hard")).st_ino,
                                        os.stat(os.path.join(out, "a.txt")).st_ino)
                    self.assertIn(text("tree_counts", copied="7",
                                       size=f"{sum(len(v) for v in expected.values()):,}",
                                       links="2", skipped="1", failed="0"), output)
                    self.assertTrue(output.endswith(text("tree_done")))
                    self.assertListDescribes(os.path.join(work, "archive", "out.md5"),
                                             ["out/" + n for n in expected])
                self.assertEqual(new_files(work), [])
                self.assertChecked(runs, os.path.join(work, "archive", "out.md5"))

    def test_second_run_replaces_every_file_and_rewrites_the_list(self):
        for runs in builds():
            with self.subTest(runs.label):
                work = self.fresh(f"again-{len(os.listdir(self.dir))}")
                source = os.path.join(work, "src")
                make_tree(source, unicode_names=not runs.wine)
                write(os.path.join(source, "gone.txt"), b"only in the first run")
                self.assertEqual(runs.run("src", "out", cwd=work).returncode, 0)
                out = os.path.join(work, "out")
                first = {n: os.stat(os.path.join(out, n)).st_ino for n in tree_of(out)}
                os.remove(os.path.join(source, "gone.txt"))
                write(os.path.join(source, "m.txt"), b"changed")
                write(os.path.join(source, "new", "n.txt"), b"new")
                result = runs.run("src", "out", cwd=work)
                self.assertEqual(result.returncode, 0, command_runs.shown(result.stdout))
                self.assertEqual(read(os.path.join(out, "m.txt")), b"changed")
                for name, inode in first.items():
                    if name != "gone.txt":
                        self.assertNotEqual(os.stat(os.path.join(out, name)).st_ino, inode,
                                            f"{name} was not replaced")
                # The line of the file this run did not touch stays.
                entries = self.assertListDescribes(os.path.join(work, "out.md5"))
                self.assertIn("out/gone.txt", entries)
                self.assertIn("out/new/n.txt", entries)
                self.assertEqual(entries["out/m.txt"], md5(b"changed"))
                self.assertEqual(new_files(work), [])
                self.assertChecked(runs, os.path.join(work, "out.md5"))

    def test_a_failing_file_in_the_middle(self):
        for runs in builds():
            with self.subTest(runs.label):
                work = self.fresh(f"fail-{len(os.listdir(self.dir))}")
                source = os.path.join(work, "src")
                make_tree(source, unicode_names=False)
                self.assertEqual(runs.run("src", "out", cwd=work).returncode, 0)
                out = os.path.join(work, "out")
                older = read(os.path.join(out, "m.txt"))
                # m.txt's place taken by a folder: that file fails, the
                # others are copied after it.
                write(os.path.join(source, "m.txt"), b"new middle")
                write(os.path.join(source, "z.bin"), b"new last")
                os.makedirs(os.path.join(source, "photos", "2019", "blocked"), exist_ok=True)
                write(os.path.join(source, "photos", "2019", "blocked.txt"), b"x")
                os.makedirs(os.path.join(out, "photos", "2019", "blocked.txt"))
                if not runs.wine:
                    # A link in the place of a folder is not followed out of
                    # the copy (here into the source itself).
                    write(os.path.join(source, "photos", "2021", "d.jpg"), b"d")
                    os.symlink(os.path.join(source, "photos", "2019"),
                               os.path.join(out, "photos", "2021"))
                    linked = tree_of(os.path.join(source, "photos", "2019"))
                os.chmod(os.path.join(source, "m.txt"), 0)
                result = runs.run("src", "out", cwd=work)
                output = result.stdout
                self.assertEqual(result.returncode, 1, command_runs.shown(output))
                self.assertIn(text("tree_failed", file=runs.tree.name("photos/2019/blocked.txt")
                                   .replace("\\", "/").encode()), output)
                self.assertTrue(output.endswith(text("tree_not_done")))
                entries = self.assertListDescribes(os.path.join(work, "out.md5"))
                self.assertNotIn("out/photos/2019/blocked.txt", entries)
                self.assertEqual(read(os.path.join(out, "z.bin")), b"new last")
                if not runs.wine:
                    self.assertIn(text("tree_failed", file=b"photos/2021") +
                                  command_runs.NOT_SUPPORTED, output)
                    self.assertEqual(tree_of(os.path.join(source, "photos", "2019")), linked)
                    self.assertNotIn("out/photos/2021/d.jpg", entries)
                if not ROOT:
                    # Unreadable for this user: its older copy stays, and
                    # the list omits it.
                    self.assertIn(text("tree_failed", file=b"m.txt"), output)
                    self.assertEqual(read(os.path.join(out, "m.txt")), older)
                    self.assertNotIn("out/m.txt", entries)
                self.assertEqual(new_files(work), [])
                os.chmod(os.path.join(source, "m.txt"), 0o644)

    def test_a_file_turned_into_a_fifo_after_the_walk_is_neither_waited_for_nor_read(self):
        if shutil.which("strace") is None:
            self.skipTest("no strace")
        work = self.fresh("fifo-race")
        write(os.path.join(work, "src", "a"), b"one\n")
        write(os.path.join(work, "src", "b"), b"two\n")
        # strace holds the run at its first close of a handle of src/b, after
        # the walk saw a regular file there; a FIFO then takes its place.
        held = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-P", "src/b", "-e", "trace=close",
             "-e", "inject=close:delay_exit=1500000:when=1", os.path.abspath(OPTIONS.duptree),
             "src", "out"],
            cwd=work, env=command_runs.traced(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(0.7)
        os.unlink(os.path.join(work, "src", "b"))
        os.mkfifo(os.path.join(work, "src", "b"))
        try:
            output, _ = held.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            # strace and the run it holds, which a FIFO's open keeps.
            os.killpg(held.pid, signal.SIGKILL)
            held.communicate()
            self.fail("the run waited at the FIFO's open")
        self.assertEqual(held.returncode, 1, command_runs.shown(output))
        self.assertIn(text("tree_failed", file=b"b") + command_runs.NOT_SUPPORTED, output)
        self.assertListDescribes(os.path.join(work, "out.md5"), ["out/a"])

    def test_a_file_that_may_not_be_replaced(self):
        if not ROOT or shutil.which("chattr") is None:
            self.skipTest("needs root and chattr")
        work = self.fresh("kept")
        source = os.path.join(work, "src")
        make_tree(source, unicode_names=False)
        runs = builds()[0]
        self.assertEqual(runs.run("src", "out", cwd=work).returncode, 0)
        out = os.path.join(work, "out")
        older = read(os.path.join(out, "m.txt"))
        if run("chattr", "+i", os.path.join(out, "m.txt")).returncode != 0:
            self.skipTest("the scratch file system refuses chattr +i")
        try:
            write(os.path.join(source, "m.txt"), b"new middle")
            write(os.path.join(source, "z.bin"), b"new last")
            result = runs.run("src", "out", cwd=work)
            self.assertEqual(result.returncode, 1, command_runs.shown(result.stdout))
            self.assertIn(text("tree_failed", file=b"m.txt"), result.stdout)
            self.assertEqual(read(os.path.join(out, "m.txt")), older)
            self.assertEqual(read(os.path.join(out, "z.bin")), b"new last")
            entries = self.assertListDescribes(os.path.join(work, "out.md5"))
            self.assertNotIn("out/m.txt", entries)
            self.assertEqual(new_files(work), [])
        finally:
            run("chattr", "-i", os.path.join(out, "m.txt"))

    # ---- runs killed and stopped ---------------------------------------------

    def killed_tree(self, work, count):
        source = os.path.join(work, "src")
        for i in range(count):
            write(os.path.join(source, f"d{i % 10}", f"f{i:04}.bin"), os.urandom(65536))
        return source

    def assertKilledRunLeftATrueList(self, work, runs):
        list_path = os.path.join(work, "out.md5")
        if os.path.exists(list_path):
            self.assertListDescribes(list_path)

    def test_killed_at_many_points(self):
        for runs in builds():
            with self.subTest(runs.label):
                work = self.fresh(f"killed-{len(os.listdir(self.dir))}")
                source = self.killed_tree(work, 200)
                self.assertEqual(runs.run("src", "out", cwd=work).returncode, 0)
                # Each kill over the last run's copy, with new contents, so
                # that a line describing another file shows.
                started = time.monotonic()
                self.assertEqual(runs.run("src", "out", cwd=work).returncode, 0)
                whole = time.monotonic() - started
                for point in range(12):
                    for path, _, names in os.walk(source):
                        for n in names:
                            write(os.path.join(path, n), os.urandom(65536))
                    child = runs.popen("src", "out", cwd=work, start_new_session=True)
                    time.sleep(whole * (point + 0.5) / 12)
                    os.killpg(child.pid, signal.SIGKILL)
                    child.wait()
                    # Under wine the server closes a killed program's files
                    # only after it has gone.
                    settle(work)
                    self.assertKilledRunLeftATrueList(work, runs)
                result = runs.run("src", "out", cwd=work)
                self.assertEqual(result.returncode, 0, command_runs.shown(result.stdout))
                self.assertEqual(new_files(work), [])
                self.assertEqual(tree_of(os.path.join(work, "out")), tree_of(source))
                self.assertListDescribes(os.path.join(work, "out.md5"),
                                         ["out/" + n for n in tree_of(source)])

    def test_stopped_by_a_signal(self):
        runs = builds()[0]
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                work = self.fresh(f"stopped-{number}")
                source = self.killed_tree(work, 1000)
                self.assertEqual(runs.run("src", "out", cwd=work).returncode, 0)
                for path, _, names in os.walk(source):
                    for n in names:
                        write(os.path.join(path, n), os.urandom(65536))
                new = tree_of(source)
                child = runs.popen("src", "out", cwd=work)
                # Once the run has put a file in place, and while it makes
                # others.
                out = os.path.join(work, "out")
                while child.poll() is None and not any(
                        read(os.path.join(out, "d0", n)) == new[os.path.join("d0", n)]
                        for n in os.listdir(os.path.join(out, "d0")) if not NEW_FILE.match(n)):
                    time.sleep(0.001)
                child.send_signal(number)
                child.wait()
                self.assertEqual(child.returncode, -number)
                self.assertEqual(new_files(work), [])
                entries = self.assertListDescribes(os.path.join(work, "out.md5"))
                # Every file put in place by now is in the list.
                for name, data in tree_of(out).items():
                    if data == new[name]:
                        self.assertIn("out/" + name, entries)

    # ---- the refusals ------------------------------------------------------

    def assertRefused(self, runs, work, source, destination, expected, made=()):
        before = tree_of(work)
        names_before = sorted(os.listdir(work))
        result = runs.run(source, destination, cwd=work)
        self.assertEqual(result.returncode, 1, command_runs.shown(result.stdout))
        self.assertTrue(result.stdout.startswith(expected), command_runs.shown(result.stdout))
        self.assertEqual(tree_of(work), before)
        self.assertEqual(sorted(os.listdir(work)), names_before)

    def test_refusals_before_anything_is_made(self):
        for runs in builds():
            with self.subTest(runs.label):
                work = self.fresh(f"refused-{len(os.listdir(self.dir))}")
                make_tree(os.path.join(work, "src"), unicode_names=False)
                write(os.path.join(work, "file"), b"no folder")
                os.makedirs(os.path.join(work, "out.md5"))
                cases = [
                    ("file", "x", "tree_source_no_folder"),
                    ("missing", "x", "tree_source_no_folder"),
                    ("src", "src", "tree_destination_in_source"),
                    ("src", "src/photos/out", "tree_destination_in_source"),
                    ("src", "src/new/deeper/out", "tree_destination_in_source"),
                    ("src", "file", "tree_destination_no_folder"),
                    ("src", "out", "tree_list_no_file"),
                ]
                if not runs.wine:
                    os.symlink("src/photos", os.path.join(work, "via-link"))
                    os.symlink("src/photos/list.md5", os.path.join(work, "linked.md5"))
                    cases += [
                        ("src", "via-link/out", "tree_destination_in_source"),
                        ("src", "via-link", "tree_destination_in_source"),
                        ("src", "linked", "tree_list_in_source"),
                        ("src", ".", "tree_destination_unnamed"),
                    ]
                for source, destination, expected in cases:
                    with self.subTest(source=source, destination=destination):
                        self.assertRefused(runs, work, source, destination, text(expected))

    def test_destination_inside_source_through_a_bind_mount(self):
        if not ROOT:
            self.skipTest("a bind mount needs root")
        work = self.fresh("bound")
        make_tree(os.path.join(work, "src"), unicode_names=False)
        bound = os.path.join(work, "bound")
        os.makedirs(bound)
        if run("mount", "--bind", os.path.join(work, "src", "photos"), bound).returncode != 0:
            self.skipTest("mount --bind is refused here")
        try:
            runs = builds()[0]
            for destination in ("bound/out", "bound"):
                with self.subTest(destination):
                    self.assertRefused(runs, work, "src", destination,
                                       text("tree_destination_in_source"))
        finally:
            command_runs.unmount(bound)

    # ---- the list later ----------------------------------------------------

    def test_list_checked_after_the_archive_moved(self):
        for runs in builds():
            with self.subTest(runs.label):
                work = self.fresh(f"moved-{len(os.listdir(self.dir))}")
                make_tree(os.path.join(work, "src"), unicode_names=not runs.wine)
                write(os.path.join(work, "src", "line\nfeed"), b"escaped name")
                if runs.wine:
                    os.remove(os.path.join(work, "src", "line\nfeed"))
                self.assertEqual(runs.run("src", "archive/out", cwd=work).returncode, 0)
                moved = os.path.join(work, "elsewhere", "deeper")
                os.makedirs(moved)
                os.rename(os.path.join(work, "archive", "out"), os.path.join(moved, "out"))
                os.rename(os.path.join(work, "archive", "out.md5"), os.path.join(moved, "out.md5"))
                self.assertChecked(runs, os.path.join(moved, "out.md5"))
                # From another folder, by the list's name.
                checked = runs.check.run(runs.check.name("elsewhere/deeper/out.md5"), cwd=work)
                self.assertEqual(checked.returncode, 0, command_runs.shown(checked.stdout))
                # A changed file is found.
                write(os.path.join(moved, "out", "a.txt"), b"changed")
                checked = runs.check.run(runs.check.name("out.md5"), cwd=moved)
                self.assertEqual(checked.returncode, 1)

    def test_list_of_one_file_named_as_its_folder(self):
        # out.md5 with the one line "out/out": the file in the folder, not
        # the folder beside the list that a dupsum file of that name names.
        for runs in builds():
            with self.subTest(runs.label):
                work = self.fresh(f"one-{len(os.listdir(self.dir))}")
                write(os.path.join(work, "src", "out"), b"one file")
                self.assertEqual(runs.run("src", "out", cwd=work).returncode, 0)
                self.assertListDescribes(os.path.join(work, "out.md5"), ["out/out"])
                self.assertChecked(runs, os.path.join(work, "out.md5"))

    def test_cache_note_where_the_stack_gives_no_proof(self):
        shm = "/dev/shm"
        if not os.path.isdir(shm) or not os.access(shm, os.W_OK):
            self.skipTest("no tmpfs at /dev/shm")
        work = self.fresh("cached")
        make_tree(os.path.join(work, "src"), unicode_names=False)
        target = tempfile.mkdtemp(dir=shm)
        try:
            runs = builds()[0]
            result = runs.run(os.path.join(work, "src"), os.path.join(target, "out"), cwd=work)
            self.assertEqual(result.returncode, 0, command_runs.shown(result.stdout))
            count = len(tree_of(os.path.join(work, "src")))
            self.assertTrue(result.stdout.endswith(
                text("tree_through_cache", number=str(count)) + text("tree_done")),
                command_runs.shown(result.stdout))
            self.assertListDescribes(os.path.join(target, "out.md5"))
        finally:
            shutil.rmtree(target, ignore_errors=True)


def main():
    global OPTIONS, SCRATCH
    command_runs.stop_on_signals()
    parser = argparse.ArgumentParser()
    parser.add_argument("--duptree", required=True)
    parser.add_argument("--dupcheck", required=True)
    parser.add_argument("--duptree-exe")
    parser.add_argument("--dupcheck-exe")
    parser.add_argument("--wine")
    parser.add_argument("-k", dest="patterns", action="append")
    OPTIONS = parser.parse_args()
    SCRATCH = os.path.realpath(tempfile.mkdtemp(prefix="duptree-test-", dir=os.getcwd()))
    try:
        loader = unittest.TestLoader()
        loader.testNamePatterns = [f"*{p}*" for p in OPTIONS.patterns or []] or None
        result = unittest.TextTestRunner(verbosity=2).run(loader.loadTestsFromTestCase(TreeTest))
        if not result.wasSuccessful():
            return 1
        return command_runs.SKIPPED if len(result.skipped) == result.testsRun else 0
    finally:
        remove_tree(SCRATCH)


if __name__ == "__main__":
    sys.exit(main())
