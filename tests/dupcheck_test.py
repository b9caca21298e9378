#!/usr/bin/env python3
"""dupcheck, the real program, on real digest files and the files they name.

    dupcheck_test.py --dupcheck PATH --dupsum PATH [--drive PATH]
                     [--dupcheck-exe PATH --dupsum-exe PATH --wine PATH]

The table of cases runs natively and, with --dupcheck-exe, as the Windows
build under wine (--wine, the scripts/wine-run wrapper); each case makes its
files, runs dupcheck on them and compares what it printed, line by line but
for the time and the rate, and its exit code. Copies are made with the real
dupsum of the same build, md5sum-format files with the real md5sum.

With --drive (faulty_drive, see faulty_medium_test.py) and as root, the case
that dupcheck is for: a copy that dupsum made on a FUSE drive is changed on
the drive behind the file system's back while its pages are still cached;
md5sum -c reads the cache and says OK, dupcheck reads the medium and says
that it differs; once the caches are dropped both agree. Without root,
/dev/fuse or a loop device that case is skipped with the reason; when every
case was skipped the program exits 77.
"""
import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the helper modules
from command_runs import Build, SKIPPED, checked, mounted, remove_tree, run, shown, stop_on_signals

BUILDS = []     # (label, dupsum Build, dupcheck Build)
DRIVE = None    # faulty_drive, or None
SCRATCH = None  # every folder of the run, removed at its end

TITLE = "Dupcheck [Version 0.0.2]"
ALL_MATCHED = "すべてのファイルが一致しました。\n"
NOT_ALL = "error: 一致しなかったファイル、または確認できなかったファイルがあります。\n"


def text(s):
    return s.encode("cp932")


def digest_line(name):
    return text("MD5ファイル: ") + name + b"\n"


def matched(name):
    return text("一致: ") + name + b"\n"


def differs(name):
    return text("error: 内容が一致しません: ") + name + b"\n"


def missing(name):
    return text("error: ファイルがありません: ") + name + b"\n"


def unreadable(name, code, reason):
    return text("error: 読み込めません: ") + name + f": [0x{code:08X}] {reason}\n".encode()


def not_a_file(name):
    return text("error: 通常のファイルではありません: ") + name + b"\n"


THROUGH_CACHE = text("注意: このファイルはファイルシステムのキャッシュを通して確かめました。"
                     "メディアからの読み出しでは確かめていません。\n")
# dupsum's own line for a copy it could only verify through the cache.
COPY_THROUGH_CACHE = text("注意: このコピーはファイルシステムのキャッシュを通して確かめました。")


def not_a_digest_file(name):
    return text("error: MD5ファイルではありません: ") + name + b"\n"


def bad_lines(count, name):
    return text(f"注意: 形式が正しくない行が {count} 行あります: ") + name + b"\n"


def summary(checked, matched_, differing, unreadable_, missing_, size, through_cache=0,
            other_failures=False):
    grouped = f"{size:,}"
    note = (f"注意: {through_cache} ファイルはファイルシステムのキャッシュを通して確かめました。"
            "メディアからの読み出しでは確かめていません。\n" if through_cache else "")
    return text(f"\n確認:       {checked} ファイル\n一致:       {matched_} ファイル\n"
                f"不一致:     {differing} ファイル\n読込不可:   {unreadable_} ファイル\n"
                f"欠落:       {missing_} ファイル\n読込量:     {grouped} Byte(s)\n"
                "処理時間:   T\n転送レート: R\n\n" + note) + \
        text(ALL_MATCHED if matched_ == checked and not (unreadable_ or missing_ or other_failures)
             else NOT_ALL)


TIMES = re.compile(b"(" + re.escape(text("処理時間:   ")) + b")[^\n]*\n(" +
                   re.escape(text("転送レート: ")) + b")[^\n]*\n")


def without_times(output):
    return TIMES.sub(lambda m: m.group(1) + b"T\n" + m.group(2) + b"R\n", output)


HEADER = f"\n{TITLE}\n\n".encode()


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Checks(unittest.TestCase):
    """Each case in a folder of its own, natively and under wine."""

    def folder(self, label):
        folder = tempfile.mkdtemp(prefix=f"{label}.", dir=SCRATCH)
        return folder

    def check(self, dupcheck, folder, names, expected, code, unless_other=None):
        result = dupcheck.run(*[dupcheck.name(n) for n in names], cwd=folder)
        out = without_times(dupcheck.console(result.stdout))
        if unless_other is not None and out == unless_other:
            return
        if out != expected:
            self.fail(f"expected:\n{shown(expected)}\nprinted:\n{shown(out)}")
        self.assertEqual(b"", result.stderr)
        self.assertEqual(code, result.returncode)

    def test_a_moved_tree_of_copies_made_by_dupsum(self):
        # Copies made with relative names, then the whole tree moved: the
        # names in the digest files lead nowhere now, the files beside them
        # are checked.
        for label, dupsum, dupcheck in BUILDS:
            with self.subTest(build=label):
                folder = self.folder("moved")
                sizes = {"tree/a.bin": 3 * 2**20 + 17, "tree/sub/b.bin": 0,
                         "tree/sub/deeper/c.bin": 4096}
                for name, size in sizes.items():
                    write(os.path.join(folder, "src.bin"), os.urandom(size))
                    os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                    made = dupsum.run("src.bin", dupsum.name(name), cwd=folder)
                    self.assertEqual(0, made.returncode, shown(made.stdout))
                os.makedirs(os.path.join(folder, "archive"))
                os.rename(os.path.join(folder, "tree"), os.path.join(folder, "archive", "moved"))
                n = dupcheck.name
                expected = HEADER
                for name in ("a.bin", "sub/b.bin", "sub/deeper/c.bin"):
                    checked_name = n("archive/moved/" + name).encode()
                    expected += digest_line(checked_name + b".md5") + matched(checked_name)
                expected += summary(3, 3, 0, 0, 0, sum(sizes.values()))
                self.check(dupcheck, folder, ["archive/moved"], expected, 0)

    def test_md5sum_files(self):
        for label, _, dupcheck in BUILDS:
            with self.subTest(build=label):
                folder = self.folder("md5sum")
                n = dupcheck.name
                files = {"plain.bin": os.urandom(5000), "star.bin": os.urandom(70000),
                         "sub/changed.bin": os.urandom(100), "gone.bin": b"x"}
                # Names that md5sum writes in its escaped form; Windows has
                # neither in a file name.
                if not dupcheck.wine:
                    files["back\\slash.bin"] = os.urandom(10)
                    files["line\nfeed.bin"] = os.urandom(11)
                for name, data in files.items():
                    write(os.path.join(folder, "d", name), data)
                text_mode = [name for name in files if name != "star.bin"]
                sums = run("md5sum", *text_mode, cwd=os.path.join(folder, "d")).stdout
                sums += run("md5sum", "-b", "star.bin", cwd=os.path.join(folder, "d")).stdout
                write(os.path.join(folder, "d", "sums.md5"), sums)
                write(os.path.join(folder, "d", "sub", "changed.bin"), b"y" * 100)
                os.remove(os.path.join(folder, "d", "gone.bin"))
                if not dupcheck.wine:
                    self.assertEqual(2, sums.count(b"\n\\"), sums)  # two escaped lines

                # One name that is a digest file and not one; one with bad
                # lines beside its good one; one that is missing.
                write(os.path.join(folder, "notes.md5"), b"shopping list\n\nmilk\n")
                write(os.path.join(folder, "mixed.bin"), b"mixed")
                write(os.path.join(folder, "mixed.bin.md5"),
                      b"not a line\n" + run("md5sum", "mixed.bin", cwd=folder).stdout +
                      b"sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709  x\n")
                expected = HEADER + digest_line(n("d/sums.md5").encode())
                checked_bytes = 0
                for name in text_mode + ["star.bin"]:
                    shown_name = n("d/").encode() + name.encode()
                    if name == "gone.bin":
                        expected += missing(shown_name)
                        continue
                    checked_bytes += 100 if name.startswith("sub/") else len(files[name])
                    expected += (differs if name.startswith("sub/") else matched)(shown_name)
                expected += digest_line(b"notes.md5") + not_a_digest_file(b"notes.md5")
                expected += digest_line(b"mixed.bin.md5") + matched(b"mixed.bin")
                expected += bad_lines(2, b"mixed.bin.md5")
                expected += digest_line(b"absent.md5") + missing(b"absent.md5")
                checked_bytes += 5
                count = len(files) + 1
                expected += summary(count, count - 2, 1, 0, 2, checked_bytes)
                self.check(dupcheck, folder,
                           ["d/sums.md5", "notes.md5", "mixed.bin.md5", "absent.md5"],
                           expected, 1)

    def test_one_entry_that_names_another_file_than_x(self):
        # md5sum a.bin > sums.md5: one entry, but not sums; it is taken as
        # an entry of a file with several is, relative or absolute.
        for label, _, dupcheck in BUILDS:
            with self.subTest(build=label):
                folder = self.folder("one")
                n = dupcheck.name
                write(os.path.join(folder, "d", "a.bin"), os.urandom(1000))
                write(os.path.join(folder, "d", "sums.md5"),
                      run("md5sum", "a.bin", cwd=os.path.join(folder, "d")).stdout)
                absolute = os.path.join(folder, "elsewhere", "b.bin")
                write(absolute, os.urandom(2000))
                write(os.path.join(folder, "d", "b.md5"), run("md5sum", absolute).stdout)
                expected = (HEADER + digest_line(n("d/sums.md5").encode()) +
                            matched(n("d/a.bin").encode()) + digest_line(n("d/b.md5").encode()) +
                            matched(absolute.encode()) + summary(2, 2, 0, 0, 0, 3000))
                self.check(dupcheck, folder, ["d/sums.md5", "d/b.md5"], expected, 0)

    def test_several_entries_one_naming_a_file_x_in_x_md5(self):
        # The one-entry rule is for one entry alone: in an X.md5 of two
        # entries, the one that names old/X is that file, not the X beside
        # the digest file (which differs here). And a missing file alone
        # fails the run.
        for label, _, dupcheck in BUILDS:
            with self.subTest(build=label):
                folder = self.folder("several")
                n = dupcheck.name
                d = os.path.join(folder, "d")
                write(os.path.join(d, "a.bin"), os.urandom(300))
                write(os.path.join(d, "old", "X"), os.urandom(400))
                sums = run("md5sum", "a.bin", "old/X", cwd=d).stdout
                write(os.path.join(d, "X"), os.urandom(400))
                write(os.path.join(d, "X.md5"), sums)
                expected = (HEADER + digest_line(n("d/X.md5").encode()) +
                            matched(n("d/a.bin").encode()) + matched(n("d/").encode() + b"old/X") +
                            summary(2, 2, 0, 0, 0, 700))
                self.check(dupcheck, folder, ["d/X.md5"], expected, 0)
                os.remove(os.path.join(d, "old", "X"))
                expected = (HEADER + digest_line(n("d/X.md5").encode()) +
                            matched(n("d/a.bin").encode()) + missing(n("d/").encode() + b"old/X") +
                            summary(2, 1, 0, 0, 1, 300))
                self.check(dupcheck, folder, ["d/X.md5"], expected, 1)

    def test_dupsums_names_that_md5sum_would_read_otherwise(self):
        # Each copy is changed after dupsum made it, and beside it lies an
        # intact copy under the name that md5sum's conventions would read
        # into the line: dupcheck checks the copy dupsum named, and finds it
        # changed. Natively: Windows has none of these names.
        decoys = {"*x": "x", " x": "x", "y\r": "y", "a\nb": "a"}
        for label, dupsum, dupcheck in BUILDS:
            if dupcheck.wine:
                continue
            for name, decoy in decoys.items():
                with self.subTest(build=label, name=name):
                    folder = self.folder("dupsums-names")
                    data = os.urandom(5000)
                    write(os.path.join(folder, "src.bin"), data)
                    made = dupsum.run("src.bin", name, cwd=folder)
                    self.assertEqual(0, made.returncode, shown(made.stdout))
                    write(os.path.join(folder, decoy), data)
                    write(os.path.join(folder, name), data[:-1] + bytes([data[-1] ^ 1]))
                    expected = (HEADER + digest_line(name.encode() + b".md5") +
                                differs(name.encode()) + summary(1, 0, 1, 0, 0, 5000))
                    self.check(dupcheck, folder, [name + ".md5"], expected, 1)
                    # md5sum reads the line of a name with a line feed too.
                    if "\n" in name:
                        checked = run("md5sum", "-c", name + ".md5", cwd=folder)
                        self.assertNotEqual(0, checked.returncode)
                        self.assertIn(b"FAILED", checked.stdout)

    def test_md5sums_other_forms(self):
        # md5sum --tag, blanks before the digest, a tab after it.
        for label, _, dupcheck in BUILDS:
            with self.subTest(build=label):
                folder = self.folder("forms")
                lines = b""
                for name, size in (("tag.bin", 100), ("blanks.bin", 200), ("tab.bin", 300)):
                    write(os.path.join(folder, name), os.urandom(size))
                tagged = run("md5sum", "--tag", "tag.bin", cwd=folder).stdout
                self.assertTrue(tagged.startswith(b"MD5 (tag.bin) = "), tagged)
                lines += tagged
                lines += b" \t" + run("md5sum", "blanks.bin", cwd=folder).stdout
                lines += run("md5sum", "tab.bin", cwd=folder).stdout.replace(b"  ", b"\t", 1)
                write(os.path.join(folder, "sums.md5"), lines)
                self.assertEqual(0, run("md5sum", "-c", "sums.md5", cwd=folder).returncode)
                expected = (HEADER + digest_line(b"sums.md5") + matched(b"tag.bin") +
                            matched(b"blanks.bin") + matched(b"tab.bin") +
                            summary(3, 3, 0, 0, 0, 600))
                self.check(dupcheck, folder, ["sums.md5"], expected, 0)

    def test_names_that_lead_to_no_regular_file(self):
        # A FIFO, a folder, a device: none is opened to read (a FIFO would be
        # waited for, a device read without end). A digest file that is a
        # FIFO, named or found in a folder, neither.
        for label, _, dupcheck in BUILDS:
            with self.subTest(build=label):
                folder = self.folder("kinds")
                n = dupcheck.name
                data = os.urandom(3000)
                write(os.path.join(folder, "a.bin"), data)
                os.mkfifo(os.path.join(folder, "pipe"))
                os.mkdir(os.path.join(folder, "sub"))
                os.makedirs(os.path.join(folder, "tree"))
                os.mkfifo(os.path.join(folder, "tree", "waiting.md5"))
                os.mkfifo(os.path.join(folder, "named.md5"))
                devices = ["NUL", "\\\\.\\pipe\\dupcheck"] if dupcheck.wine else \
                    ["/dev/zero", "/dev/urandom"]
                others = ["pipe", "sub"] + devices
                lines = run("md5sum", "a.bin", cwd=folder).stdout
                for other in others:
                    lines += f"d41d8cd98f00b204e9800998ecf8427e  {other}\n".encode()
                write(os.path.join(folder, "list.md5"), lines)
                expected = HEADER + digest_line(b"list.md5") + matched(b"a.bin")
                for other in others:
                    expected += not_a_file(other.encode())
                waiting = n("tree/waiting.md5").encode()
                expected += digest_line(waiting) + not_a_file(waiting)
                expected += digest_line(b"named.md5") + not_a_file(b"named.md5")
                expected += summary(1 + len(others), 1, 0, len(others) + 2, 0, len(data))
                self.check(dupcheck, folder, ["list.md5", "tree", "named.md5"], expected, 1)

    def test_the_report_written_into_the_folder_it_checks(self):
        # dupcheck DIR > DIR/report.md5: the report is found by the search,
        # said and not read; a folder with nothing else checks nothing, a
        # failure. Natively: under wine a Unix redirection's handle cannot
        # say which file it is.
        _, _, dupcheck = BUILDS[0]
        folder = self.folder("report")
        write(os.path.join(folder, "d", "a.bin"), b"abc")
        write(os.path.join(folder, "d", "a.bin.md5"),
              run("md5sum", "a.bin", cwd=os.path.join(folder, "d")).stdout)
        os.makedirs(os.path.join(folder, "empty"))
        note = text("注意: 出力先のファイルなので確認しません: ")
        cases = [("d", digest_line(b"d/a.bin.md5") + matched(b"d/a.bin") +
                  digest_line(b"d/report.md5") + note + b"d/report.md5\n" +
                  summary(1, 1, 0, 0, 0, 3), 0),
                 ("empty", digest_line(b"empty/report.md5") + note + b"empty/report.md5\n" +
                  text("error: MD5ファイルがありません: ") + b"empty\n" +
                  summary(0, 0, 0, 0, 0, 0, other_failures=True), 1)]
        for name, lines, code in cases:
            with self.subTest(folder=name):
                report = os.path.join(folder, name, "report.md5")
                with open(report, "wb") as out:
                    result = subprocess.run(dupcheck.argv(name), cwd=folder, stdout=out,
                                            stderr=subprocess.PIPE, timeout=120)
                with open(report, "rb") as f:
                    printed = without_times(f.read())
                self.assertEqual(HEADER + lines, printed, shown(printed))
                self.assertEqual(code, result.returncode)

    def test_a_file_the_process_may_not_read(self):
        # As root every file can be read: the program then runs as nobody.
        # Wine's prefix belongs to the user who made it, so the Windows build
        # has this case through the system-call seam (check/check_test.cpp).
        _, _, dupcheck = BUILDS[0]
        folder = self.folder("denied")
        write(os.path.join(folder, "secret.bin"), b"secret")
        write(os.path.join(folder, "secret.bin.md5"),
              run("md5sum", "secret.bin", cwd=folder).stdout)
        os.chmod(os.path.join(folder, "secret.bin"), 0)
        os.chmod(folder, 0o755)
        argv = dupcheck.argv("secret.bin.md5")
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("root, and no setpriv to run as another user")
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        result = run(*argv, cwd=folder)
        expected = (HEADER + digest_line(b"secret.bin.md5") +
                    unreadable(b"secret.bin", 5, os.strerror(13)) + summary(1, 0, 0, 1, 0, 0))
        out = without_times(result.stdout)
        if out != expected:
            self.fail(f"expected:\n{shown(expected)}\nprinted:\n{shown(out)}")
        self.assertEqual(1, result.returncode)

    def test_no_name_prints_the_usage(self):
        for label, _, dupcheck in BUILDS:
            with self.subTest(build=label):
                result = dupcheck.run(cwd=SCRATCH)
                out = dupcheck.console(result.stdout)
                self.assertTrue(out.startswith(f"{TITLE}\n".encode()), shown(out))
                self.assertIn(text("dupcheck MD5ファイル名またはフォルダ名 ...\n"), out)
                self.assertEqual(0, result.returncode)


class OnATerminal(unittest.TestCase):
    """A large file's progress line on a pseudo-terminal, gone when its line
    is printed; natively in UTF-8 and as the Windows build in wine's console."""

    def test_the_progress_line_of_a_large_file_goes_before_its_line(self):
        import console_test as terminal
        for label, _, dupcheck in BUILDS:
            with self.subTest(build=label):
                folder = tempfile.mkdtemp(prefix="terminal.", dir=SCRATCH)
                size = 64 * 2**20 + 1
                with open(os.path.join(folder, "big.bin"), "wb") as f:
                    f.write(os.urandom(size))
                write(os.path.join(folder, "big.bin.md5"),
                      run("md5sum", "big.bin", cwd=folder).stdout)
                terminal.WINE = dupcheck.wine
                received, _ = terminal.on_terminal(
                    ["big.bin.md5"], folder, terminal.environment(LANG="C.UTF-8"),
                    program=dupcheck.program, columns=100)
                # Each form is one of its two: the chunk it shows is whichever
                # the reader was at.
                self.assertRegex(received.decode(),
                                 r"確認中: [0-9]+ / 64 MByte \([0-9]+%\)", received)
                screen, _ = terminal.screen_of(received, "utf-8")
                self.assertEqual(["", TITLE, "", "MD5ファイル: big.bin.md5", "一致: big.bin"],
                                 screen[:5], received)
                self.assertNotIn("確認中", "\n".join(screen))


class ThroughTheCache(unittest.TestCase):
    """Natively as root: a file where no read gets past the cache matches with
    a note saying so, as dupsum's report says it of a copy made there; a file
    whose reads reach its disk has no note. Each place a folder of the
    scratch folder (on ext4, the disk) or a mount in it; loop devices on image
    files on that disk, read with direct I/O or through the cache."""

    # (place, why it is there, whether reads stop at a cache)
    PLACES = (
        ("disk", "ext4", False),
        ("memory", "tmpfs: no medium", True),
        ("ram", "ramfs: no medium", True),
        ("view", "bindfs, a FUSE view", True),
        ("over-disk", "overlayfs whose layers are on the disk", False),
        ("over-cached", "overlayfs whose upper folder is on ext4 on a loop device "
                        "without direct I/O", True),
        ("btrfs-direct", "btrfs on a loop device with direct I/O", False),
        ("btrfs-cached", "btrfs on a loop device without direct I/O", True),
    )

    def loop(self, stack, folder, name, direct_io, size):
        image = os.path.join(folder, name + ".img")
        with open(image, "wb") as f:
            f.truncate(size)
        device = run("losetup", "--find", "--show", f"--direct-io={direct_io}", image)
        self.assertEqual(0, device.returncode, device.stderr)
        device = device.stdout.decode().strip()
        stack.callback(run, "losetup", "--detach", device)
        return device

    def put_up(self, stack, folder):
        def at(place):
            return os.path.join(folder, place)

        for place, _, _ in self.PLACES:
            os.makedirs(at(place))
        mounted(stack, ["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", at("memory")],
                at("memory"))
        mounted(stack, ["mount", "-t", "ramfs", "ramfs", at("ram")], at("ram"))
        os.makedirs(at("real"))
        mounted(stack, ["bindfs", at("real"), at("view")], at("view"))
        for layer in ("lower", "upper", "work"):
            os.makedirs(at("layers/" + layer))
        mounted(stack, ["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={at('layers/lower')},upperdir={at('layers/upper')},"
                        f"workdir={at('layers/work')}", at("over-disk")], at("over-disk"))
        device = self.loop(stack, folder, "ext4", "off", 32 * 2**20)
        checked("mkfs.ext4", "-q", "-F", device)
        os.makedirs(at("cached-ext4"))
        mounted(stack, ["mount", device, at("cached-ext4")], at("cached-ext4"))
        for layer in ("lower", "upper", "work"):
            os.makedirs(at("cached-ext4/" + layer))
        mounted(stack, ["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={at('cached-ext4/lower')},upperdir={at('cached-ext4/upper')},"
                        f"workdir={at('cached-ext4/work')}", at("over-cached")], at("over-cached"))
        for place, direct_io in (("btrfs-direct", "on"), ("btrfs-cached", "off")):
            device = self.loop(stack, folder, place, direct_io, 128 * 2**20)
            checked("mkfs.btrfs", "-q", "-f", device)
            mounted(stack, ["mount", device, at(place)], at(place))

    def test_a_match_through_the_cache_is_said(self):
        if os.geteuid() != 0:
            self.skipTest("not root: mounting needs root")
        for program in ("bindfs", "losetup", "mkfs.btrfs", "mkfs.ext4"):
            if shutil.which(program) is None:
                self.skipTest(f"no {program} (scripts/test installs it)")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse")
        _, dupsum, dupcheck = BUILDS[0]
        folder = tempfile.mkdtemp(prefix="through.", dir=SCRATCH)
        if run("stat", "-f", "-c", "%T", folder).stdout.strip() != b"ext2/ext3":
            self.skipTest("the scratch folder is not on ext4")
        write(os.path.join(folder, "src.bin"), os.urandom(70000))
        with contextlib.ExitStack() as stack:
            self.put_up(stack, folder)
            expected = HEADER
            for place, why, through in self.PLACES:
                copy = f"{place}/copy.bin"
                made = dupsum.run("src.bin", copy, cwd=folder)
                self.assertEqual(0, made.returncode, shown(made.stdout))
                self.assertEqual(through, COPY_THROUGH_CACHE in made.stdout,
                                 f"{why}: {shown(made.stdout)}")
                expected += digest_line(copy.encode() + b".md5") + matched(copy.encode())
                expected += THROUGH_CACHE if through else b""
            count = len(self.PLACES)
            expected += summary(count, count, 0, 0, 0, count * 70000,
                                through_cache=sum(through for _, _, through in self.PLACES))
            result = dupcheck.run(*[f"{place}/copy.bin.md5" for place, _, _ in self.PLACES],
                                  cwd=folder)
            out = without_times(result.stdout)
            if out != expected:
                self.fail(f"expected:\n{shown(expected)}\nprinted:\n{shown(out)}")
            self.assertEqual(0, result.returncode)


class PastTheCache(unittest.TestCase):
    """A copy changed on its medium while the page cache still holds it."""

    def test_dupcheck_reads_the_medium_where_md5sum_reads_the_cache(self):
        if DRIVE is None:
            self.skipTest("no faulty_drive (libfuse3 missing)")
        import faulty_medium_test as drives
        drives.DRIVE = DRIVE
        drives.SCRATCH = SCRATCH
        reason = drives.probe()
        if reason is not None:
            self.skipTest(reason)
        _, dupsum, dupcheck = BUILDS[0]
        folder = tempfile.mkdtemp(prefix="cache.", dir=SCRATCH)
        source = os.urandom(8 * 2**20 + 1234)
        write(os.path.join(folder, "src.bin"), source)
        destination = "drive/mount/dst.bin"
        with drives.Drive(os.path.join(folder, "drive"), "healthy") as drive:
            made = drive.run(dupsum.program, "src.bin", destination, cwd=folder)
            self.assertEqual(0, made.returncode, shown(made.stdout))
            md5sum = ["md5sum", "-c", destination + ".md5"]
            # dupsum's own read of the medium left no page of the copy
            # cached: md5sum's first check puts them there.
            self.assertEqual(0, drive.run(*md5sum, cwd=folder).returncode)

            # A MiB into the copy, as the drive stores it, changed without
            # the file system.
            image = os.path.join(drive.image_folder, "image")
            with open(image, "rb") as f:
                stored = f.read()
            at = stored.find(source[:2**16])
            self.assertGreaterEqual(at, 0, "the copy is not where the drive stores it")
            self.assertEqual(-1, stored.find(source[:2**16], at + 1))
            descriptor = os.open(image, os.O_WRONLY)
            try:
                spot = at + 2**20 + 99
                os.pwrite(descriptor, bytes(b ^ 0xFF for b in stored[spot:spot + 16]), spot)
            finally:
                os.close(descriptor)

            def both():
                return (drive.run(*md5sum, cwd=folder),
                        drive.run(dupcheck.program, destination + ".md5", cwd=folder))

            expected = (HEADER + digest_line(destination.encode() + b".md5") +
                        differs(destination.encode()) + summary(1, 0, 1, 0, 0, len(source)))
            cached, medium = both()
            self.assertEqual(f"{destination}: OK\n".encode(), cached.stdout)
            self.assertEqual(0, cached.returncode)
            if without_times(medium.stdout) != expected:
                self.fail(f"expected:\n{shown(expected)}\nprinted:\n{shown(medium.stdout)}")
            self.assertEqual(1, medium.returncode)

            os.sync()
            write("/proc/sys/vm/drop_caches", b"3")
            cached, medium = both()
            self.assertEqual(f"{destination}: FAILED\n".encode(), cached.stdout)
            self.assertEqual(1, cached.returncode)
            self.assertEqual(expected, without_times(medium.stdout))
            self.assertEqual(1, medium.returncode)


def main():
    global DRIVE, SCRATCH
    stop_on_signals()
    parser = argparse.ArgumentParser()
    parser.add_argument("--dupcheck", required=True)
    parser.add_argument("--dupsum", required=True)
    parser.add_argument("--drive")
    parser.add_argument("--dupcheck-exe")
    parser.add_argument("--dupsum-exe")
    parser.add_argument("--wine")
    parser.add_argument("-k", dest="patterns", action="append")
    options = parser.parse_args()
    BUILDS.append(("native", Build(options.dupsum), Build(options.dupcheck)))
    if options.dupcheck_exe:
        BUILDS.append(("windows build under wine", Build(options.dupsum_exe, options.wine),
                       Build(options.dupcheck_exe, options.wine)))
    DRIVE = os.path.abspath(options.drive) if options.drive else None
    SCRATCH = os.path.realpath(tempfile.mkdtemp(prefix="dupcheck-test."))
    os.chmod(SCRATCH, 0o755)  # the case run as nobody goes in
    try:
        loader = unittest.TestLoader()
        loader.testNamePatterns = [f"*{p}*" for p in options.patterns or []] or None
        suite = unittest.TestSuite([loader.loadTestsFromTestCase(Checks),
                                    loader.loadTestsFromTestCase(OnATerminal),
                                    loader.loadTestsFromTestCase(ThroughTheCache),
                                    loader.loadTestsFromTestCase(PastTheCache)])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        if not result.wasSuccessful():
            return 1
        return SKIPPED if len(result.skipped) == result.testsRun else 0
    finally:
        remove_tree(SCRATCH)


if __name__ == "__main__":
    sys.exit(main())
