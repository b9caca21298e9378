"""The older copy and its digest file kept byte for byte when the proven copy
cannot be renamed over the destination.

    kept_files_test.py --dupsum PATH [--dupsum-exe PATH --wine PATH]

As root, in a folder under TMPDIR, an older dst.bin and its dst.bin.md5 are
made by the command from another source; then the destination is made one
that no rename may replace, and the real command copies src.bin onto it,
natively and as the Windows program under wine:

- dst.bin immutable (chattr +i) and append-only (chattr +a): the rename
  says EPERM;
- a file bind-mounted over dst.bin: the rename says EBUSY.

The run must end with exit code 1 and the line of a failed system call,
leave dst.bin and dst.bin.md5 as they were, byte for byte, and no new file
of its own. Without root, or where the folder's file system takes no such
attribute or no bind mount can be made, a case is skipped with the reason;
it exits 77, which ctest reports as skipped, when none could run.
"""
import contextlib
import errno
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the helper module
from command_runs import (checked, contents, digest_of, header, md5, mounted, new_files, run,
                          shown, signals_deferred, system_error, test_main)

NATIVE = None
WINDOWS = None
SCRATCH = None

SOURCE = os.urandom(3 * 4096 + 321)
OLDER = os.urandom(2 * 4096 + 5)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def attribute(stack, path, letter):
    """chattr +letter on path, taken away again by stack."""
    with signals_deferred():
        checked("chattr", f"+{letter}", path)
        stack.callback(run, "chattr", f"-{letter}", path)


def bind_mount(stack, path):
    """Another file mounted over path, unmounted again by stack."""
    other = path + ".over"
    write(other, b"a file mounted over the destination\n")
    mounted(stack, ["mount", "--bind", other, path], path)


# What stands at the destination, how it is made, and the errno natively.
CASES = [
    ("immutable", lambda stack, path: attribute(stack, path, "i"), 0x05, "EPERM"),
    ("append-only", lambda stack, path: attribute(stack, path, "a"), 0x05, "EPERM"),
    ("bind-mounted over", bind_mount, 0xAA, "EBUSY"),  # ERROR_BUSY
]


class KeptFiles(unittest.TestCase):

    def kept(self, build):
        if os.geteuid() != 0:
            self.skipTest("chattr and mount need root")
        for what, make, code, name in CASES:
            with self.subTest(destination=what), contextlib.ExitStack() as stack:
                folder = tempfile.mkdtemp(prefix="kept.", dir=SCRATCH)
                write(os.path.join(folder, "older.bin"), OLDER)
                made = NATIVE.run("older.bin", "dst.bin", cwd=folder)
                self.assertEqual(0, made.returncode, shown(made.stdout))
                os.remove(os.path.join(folder, "older.bin"))
                write(os.path.join(folder, "src.bin"), SOURCE)
                older_digest = contents(os.path.join(folder, "dst.bin.md5"))
                self.assertEqual(md5(OLDER), digest_of(older_digest, "dst.bin"))
                try:
                    make(stack, os.path.join(folder, "dst.bin"))
                except RuntimeError as error:
                    self.skipTest(f"no {what} destination here: {error}")
                seen = contents(os.path.join(folder, "dst.bin"))

                result = run(*build.argv("src.bin", "dst.bin"), cwd=folder)

                self.assertEqual(1, result.returncode, shown(result.stdout))
                out = result.stdout.replace(b"\r\n", b"\n")
                self.assertTrue(out.startswith(header("src.bin", "dst.bin")), shown(out))
                if build is NATIVE:
                    self.assertEqual(header("src.bin", "dst.bin") +
                                     system_error(code, getattr(errno, name)), out)
                else:
                    self.assertRegex(shown(out), r"\nerror: \[0x[0-9A-F]{8}\] [^\n]+\n\Z")
                self.assertEqual(seen, contents(os.path.join(folder, "dst.bin")))
                self.assertEqual(older_digest, contents(os.path.join(folder, "dst.bin.md5")),
                                 "the older digest file was not kept")
                self.assertEqual([], new_files(folder))
                stack.close()
                self.assertEqual(OLDER, contents(os.path.join(folder, "dst.bin")))

    def test_native(self):
        self.kept(NATIVE)

    def test_windows_build(self):
        if WINDOWS is None:
            self.skipTest("the Windows build is not configured (--dupsum-exe, --wine)")
        self.kept(WINDOWS)


def main():
    def take(native, windows, scratch):
        global NATIVE, WINDOWS, SCRATCH
        NATIVE, WINDOWS, SCRATCH = native, windows, scratch
    return test_main(KeptFiles, "dupsum-kept.", take)


if __name__ == "__main__":
    sys.exit(main())
