#!/usr/bin/env python3
"""What the new copy keeps of the file it replaces, who may see it while it is
made, and what it may not replace, on real files, with real other users.

    replacement_test.py --dupsum PATH

The copy and its digest file are made as new files beside the destination
and renamed over it once proven. Natively and as root, with other users'
runs through setpriv:

- A user's 0600 source onto their 0600 copy (and onto no copy yet), umask
  022: another user, polling the folder through the whole run (each rename
  held half a second by strace, when the new files carry all they will),
  sees the new files and can open none of them; the copy and its digest file
  end 0600 and the user's.
- Root's run over a copy and a digest file of another user's, with a group,
  an ACL entry for a third user and a user.* attribute (and one with the
  set-user-ID bit, and one without an ACL in a folder whose default ACL
  would give a new file one): each keeps its owner, group, bits, ACL and
  attributes, and gains none.
- A new copy takes the source's bits less the umask, as cp gives them.
- What the user protected is refused before anything is made, with the
  system's line: a 0444 copy or digest file of the user's own, root's file in
  the user's folder, a copy whose ACL lets the user only read, another's copy
  that the user may write as a member of its group (the copy would change
  hands), an immutable or append-only copy or digest file, an append-only
  folder. Nothing in the folder changes, not even its time of change. Root
  replaces a 0444 copy, as cp does, and the copy stays 0444.

Needs root (chown, setpriv) and setfacl, setfattr and chattr on the scratch
folder's file system; where these are missing it says why and exits 77,
which ctest reports as skipped.
"""
import argparse
import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the helper module
from command_runs import (DONE, SKIPPED, Build, contents, digest_of, header, md5, new_files,
                          remove_tree, run, shown, stop_on_signals, system_error,
                          traced)
from expected_texts import encoded  # noqa: E402

NATIVE = None
SCRATCH = None

USER, OTHER, THIRD = 2001, 2002, 2003
GROUP = 3000  # USER is a member where a case says so

OLDER_DIGEST = encoded("digest_file", date="Tue, 22 Dec 2026 17:33:16", md5=md5(b"older"),
                       destination="dst.bin")


def as_user(uid, argv, groups=(), umask="022"):
    """argv run as uid (its own group, and groups), with umask."""
    ids = [f"--reuid={uid}", f"--regid={uid}"]
    ids += [f"--groups={','.join(map(str, groups))}"] if groups else ["--clear-groups"]
    return ["setpriv", *ids, "sh", "-c", f'umask {umask} && exec "$@"', "sh", *argv]


def as_root(argv, umask="022"):
    return ["sh", "-c", f'umask {umask} && exec "$@"', "sh", *argv]


def write(path, data, mode, owner=(0, 0)):
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, *owner)
    os.chmod(path, mode)


def tool(*argv):
    result = run(*argv)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout.decode()


def carried(path):
    """What a file carries besides its bytes: owner, group, bits, ACL and
    user.* attributes (getfacl's and getfattr's texts, without the name)."""
    st = os.stat(path)
    acl = tool("getfacl", "--omit-header", "--numeric", path)
    attributes = tool("getfattr", "--absolute-names", "--dump", "--match=^user\\.", path)
    attributes = "\n".join(line for line in attributes.splitlines() if not line.startswith("#"))
    return {"owner": st.st_uid, "group": st.st_gid, "mode": oct(st.st_mode & 0o7777),
            "acl": acl, "attributes": attributes}


def state(path):
    """A file as a refused run must leave it: bytes, inode, and what it carries."""
    if not os.path.exists(path):
        return None
    st = os.stat(path)
    return {"bytes": contents(path), "inode": st.st_ino, **carried(path)}


# Polls folder as another user, until stop exists: each new file of a run
# that it sees, and each it could open. Prints both as JSON.
POLLER = r"""
import json, os, sys
folder, stop = sys.argv[1], sys.argv[2]
seen, opened = set(), set()
while not os.path.exists(stop):
    for name in os.listdir(folder):
        if ".dupsum-" not in name:
            continue
        seen.add(name)
        try:
            with open(os.path.join(folder, name), "rb") as f:
                f.read(1)
            opened.add(name)
        except OSError:
            pass
print(json.dumps({"seen": sorted(seen), "opened": sorted(opened)}))
"""

# A Python that other users may run: the system's, not one in root's home.
OTHERS_PYTHON = "/usr/bin/python3"

HOLD_RENAMES = ["strace", "-f", "-qq", "-o", "/dev/null",
                "-e", "trace=rename,renameat,renameat2",
                "-e", "inject=rename,renameat,renameat2:delay_enter=500000"]


def unprotect(folder):
    """Immutable and append-only files cannot be removed."""
    for path in (folder, *(os.path.join(folder, name) for name in os.listdir(folder))):
        run("chattr", "-i", "-a", path)


class Replacement(unittest.TestCase):

    def setUp(self):
        self.fresh()

    def fresh(self):
        """A folder of its own for the case (a row's), box/ in it the
        command's."""
        self.case = tempfile.mkdtemp(prefix="case.", dir=SCRATCH)
        os.chmod(self.case, 0o755)
        self.box = os.path.join(self.case, "box")
        os.mkdir(self.box, 0o755)
        self.addCleanup(unprotect, self.box)

    def path(self, name):
        return os.path.join(self.box, name)

    def dupsum(self, wrap, source="src.bin", destination="dst.bin"):
        return run(*wrap(NATIVE.argv(source, destination)), cwd=self.box)

    def assert_copied(self, result, source):
        self.assertEqual(0, result.returncode, shown(result.stdout))
        self.assertTrue(result.stdout.startswith(header("src.bin", "dst.bin")), shown(result.stdout))
        self.assertTrue(result.stdout.endswith(DONE), shown(result.stdout))
        self.assertTrue(source == contents(self.path("dst.bin")))
        self.assertEqual(md5(source), digest_of(contents(self.path("dst.bin.md5")), "dst.bin"))
        self.assertEqual([], new_files(self.box))

    def test_another_user_cannot_open_the_new_files_at_any_point_of_the_run(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed (Debian package strace)")
        for over_a_copy in (True, False):
            with self.subTest(over_a_copy=over_a_copy):
                self.fresh()
                os.chown(self.box, USER, USER)
                source = os.urandom(32 * 2**20 + 123)
                write(self.path("src.bin"), source, 0o600, (USER, USER))
                if over_a_copy:
                    write(self.path("dst.bin"), b"the older secret\n", 0o600, (USER, USER))
                    write(self.path("dst.bin.md5"), OLDER_DIGEST, 0o600, (USER, USER))
                stop = os.path.join(self.case, "stop")
                with subprocess.Popen(as_user(OTHER, [OTHERS_PYTHON, "-c", POLLER, self.box, stop]),
                                      stdout=subprocess.PIPE) as poller:
                    try:
                        result = run(*as_user(USER, HOLD_RENAMES + NATIVE.argv("src.bin", "dst.bin")),
                                     cwd=self.box, env=traced())
                    finally:
                        open(stop, "w").close()
                        polled = json.loads(poller.communicate(timeout=60)[0])
                self.assert_copied(result, source)
                # Both new files were there to be tried, the copy and the digest file.
                self.assertTrue(any(".dst.bin.dupsum-" in n for n in polled["seen"]), polled)
                self.assertTrue(any(".dst.bin.md5.dupsum-" in n for n in polled["seen"]), polled)
                self.assertEqual([], polled["opened"])
                for name in ("dst.bin", "dst.bin.md5"):
                    st = os.stat(self.path(name))
                    self.assertEqual((USER, USER, 0o600), (st.st_uid, st.st_gid, st.st_mode & 0o7777),
                                     name)

    def test_roots_run_keeps_owner_group_bits_acl_and_attributes(self):
        # folder_acl: the folder's default ACL, which a new file in it takes
        # at its creation, but which the old files did not have.
        rows = (
            ("an ACL entry for another user", 0o640, [f"u:{THIRD}:rw"], None),
            ("the set-user-ID bit", 0o4750, [], None),
            ("no ACL, in a folder whose default ACL names another user", 0o640, [],
             f"d:u:{OTHER}:rw"),
        )
        for what, mode, acl, folder_acl in rows:
            with self.subTest(what):
                self.fresh()
                source = os.urandom(100 * 1000 + 7)
                write(self.path("src.bin"), source, 0o644)
                for name, data in (("dst.bin", b"the older copy\n"), ("dst.bin.md5", OLDER_DIGEST)):
                    write(self.path(name), data, mode, (USER, GROUP))
                    for entry in acl:
                        tool("setfacl", "-m", entry, self.path(name))
                    tool("setfattr", "-n", "user.tag", "-v", f"kept on {name}", self.path(name))
                if folder_acl:
                    tool("setfacl", "-m", folder_acl, self.box)
                before = {name: carried(self.path(name)) for name in ("dst.bin", "dst.bin.md5")}
                result = self.dupsum(as_root)
                self.assert_copied(result, source)
                after = {name: carried(self.path(name)) for name in ("dst.bin", "dst.bin.md5")}
                self.assertEqual(before, after)

    def test_a_new_copy_takes_the_sources_bits_less_the_umask(self):
        for source_mode, umask, expected in ((0o600, "022", 0o600), (0o664, "022", 0o644),
                                             (0o755, "077", 0o700), (0o4755, "022", 0o755)):
            with self.subTest(source=oct(source_mode), umask=umask):
                self.fresh()
                source = os.urandom(5000)
                write(self.path("src.bin"), source, source_mode)
                result = self.dupsum(lambda argv: as_root(argv, umask))
                self.assert_copied(result, source)
                for name in ("dst.bin", "dst.bin.md5"):
                    self.assertEqual(oct(expected), oct(os.stat(self.path(name)).st_mode & 0o7777),
                                     name)

    def test_what_the_user_protected_is_refused_before_anything_is_made(self):
        def own_read_only(name):
            return lambda p: os.chmod(p(name), 0o444)

        def roots(p):
            os.chown(p("dst.bin"), 0, 0)

        def acl_reading_only(p):
            os.chown(p("dst.bin"), OTHER, OTHER)
            os.chmod(p("dst.bin"), 0o666)
            tool("setfacl", "-m", f"u:{USER}:r", p("dst.bin"))

        def group_writes(p):
            os.chown(p("dst.bin"), OTHER, GROUP)
            os.chmod(p("dst.bin"), 0o664)

        def chattr(flag, name):
            return lambda p: tool("chattr", flag, p(name))

        def folder_append_only(p):
            tool("chattr", "+a", p("."))

        def no_copy_and_folder_append_only(p):
            os.remove(p("dst.bin"))
            os.remove(p("dst.bin.md5"))
            tool("chattr", "+a", p("."))

        user = lambda argv: as_user(USER, argv)  # noqa: E731
        member = lambda argv: as_user(USER, argv, groups=[GROUP])  # noqa: E731
        rows = (
            ("the user's own 0444 copy", own_read_only("dst.bin"), user, errno.EACCES),
            ("the user's own 0444 digest file", own_read_only("dst.bin.md5"), user, errno.EACCES),
            ("root's copy in the user's folder", roots, user, errno.EACCES),
            ("a copy whose ACL lets the user read only", acl_reading_only, user, errno.EACCES),
            ("another's copy the user may write as a group member", group_writes, member,
             errno.EPERM),
            ("an immutable copy, root's run", chattr("+i", "dst.bin"), as_root, errno.EPERM),
            ("an append-only copy, root's run", chattr("+a", "dst.bin"), as_root, errno.EPERM),
            ("an append-only digest file, root's run", chattr("+a", "dst.bin.md5"), as_root,
             errno.EPERM),
            ("an append-only folder, root's run", folder_append_only, as_root, errno.EPERM),
            ("an append-only folder and no copy yet, root's run", no_copy_and_folder_append_only,
             as_root, errno.EPERM),
        )
        for what, protect, runner, number in rows:
            with self.subTest(what):
                self.fresh()
                os.chown(self.box, USER, USER)
                write(self.path("src.bin"), os.urandom(20000), 0o644, (USER, USER))
                write(self.path("dst.bin"), b"the older copy\n", 0o644, (USER, USER))
                write(self.path("dst.bin.md5"), OLDER_DIGEST, 0o644, (USER, USER))
                protect(self.path)
                before = {name: state(self.path(name)) for name in ("dst.bin", "dst.bin.md5")}
                listing = sorted(os.listdir(self.box))
                changed = os.stat(self.box).st_mtime_ns

                result = self.dupsum(runner)
                self.assertEqual(1, result.returncode, shown(result.stdout))
                # A refusal of the digest file names it in one more line.
                about = (encoded("failed_file_name", file="dst.bin.md5")
                         if "digest file" in what else b"")
                self.assertEqual(header("src.bin", "dst.bin") + system_error(5, number) + about,
                                 result.stdout, shown(result.stdout))
                self.assertEqual(before, {n: state(self.path(n)) for n in ("dst.bin", "dst.bin.md5")})
                self.assertEqual(listing, sorted(os.listdir(self.box)))
                # Nothing was made and removed again.
                self.assertEqual(changed, os.stat(self.box).st_mtime_ns)

    def test_root_replaces_a_0444_copy_and_it_stays_0444(self):
        source = os.urandom(9000)
        write(self.path("src.bin"), source, 0o644)
        write(self.path("dst.bin"), b"the older copy\n", 0o444, (USER, USER))
        result = self.dupsum(as_root)
        self.assert_copied(result, source)
        st = os.stat(self.path("dst.bin"))
        self.assertEqual((USER, USER, 0o444), (st.st_uid, st.st_gid, st.st_mode & 0o7777))


def missing_here(folder):
    """Why the cases cannot run here, or None."""
    if os.geteuid() != 0:
        return "not root: other users' runs need setpriv as root"
    if not os.access(OTHERS_PYTHON, os.X_OK):
        return f"no {OTHERS_PYTHON} for another user's poll"
    for program in ("setpriv", "setfacl", "getfacl", "setfattr", "getfattr", "chattr"):
        if shutil.which(program) is None:
            return f"{program} is not installed (Debian packages util-linux, acl, attr, e2fsprogs)"
    probe = os.path.join(folder, "probe")
    open(probe, "w").close()
    try:
        for argv in (["setfacl", "-m", f"u:{OTHER}:r", probe],
                     ["setfattr", "-n", "user.probe", "-v", "1", probe],
                     ["chattr", "+a", probe], ["chattr", "-a", probe]):
            tried = run(*argv)
            if tried.returncode != 0:
                return f"{' '.join(argv[:-1])} refused here: {tried.stderr.decode(errors='replace').strip()}"
    finally:
        os.remove(probe)
    return None


def main():
    global NATIVE, SCRATCH
    stop_on_signals()
    parser = argparse.ArgumentParser()
    parser.add_argument("--dupsum", required=True)
    options = parser.parse_args()
    NATIVE = Build(options.dupsum)
    SCRATCH = os.path.realpath(tempfile.mkdtemp(prefix="dupsum-replacement."))
    os.chmod(SCRATCH, 0o755)
    try:
        why = missing_here(SCRATCH)
        if why is not None:
            print(f"skipped: {why}")
            return SKIPPED
        # Other users run the command from a folder they may enter.
        program = os.path.join(SCRATCH, "dupsum")
        shutil.copy(NATIVE.program, program)
        os.chmod(program, 0o755)
        NATIVE = Build(program)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Replacement)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
    finally:
        remove_tree(SCRATCH)


if __name__ == "__main__":
    sys.exit(main())
