#!/usr/bin/env python3
"""When the fuzz replay that `make test` runs (scripts/fuzz --replay) counts
as skipped: only where no clang is installed. A clang that can't link
libFuzzer fails it, as a target that doesn't link does (the build's own
failure)."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

FUZZ = Path(__file__).resolve().parent / "fuzz"


def replay(folder, **environment):
    env = {"PATH": os.environ["PATH"], "ZQV_FUZZ_BUILD_DIR": str(Path(folder) / "build"), **environment}
    return subprocess.run(["/bin/bash", str(FUZZ), "--replay"], env=env, capture_output=True, text=True, timeout=60)


class FuzzReplay(unittest.TestCase):
    def test_a_clang_without_libfuzzer_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            clang = Path(folder) / "clang++-16"
            clang.write_text("#!/bin/sh\necho 'cannot find libclang_rt.fuzzer' >&2\nexit 1\n")
            clang.chmod(0o755)
            done = replay(folder, ZQV_FUZZ_CXX=str(clang))
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn("can't link libFuzzer (Debian: apt-get install libclang-rt-16-dev)", done.stderr)
            self.assertFalse((Path(folder) / "build").exists(), "it went on to build")

    def test_no_clang_at_all_skips(self):
        with tempfile.TemporaryDirectory() as folder:
            tools = Path(folder) / "bin"
            tools.mkdir()
            (tools / "dirname").symlink_to("/usr/bin/dirname")
            done = replay(folder, PATH=str(tools))
            self.assertEqual(done.returncode, 77, done.stderr)
            self.assertIn("no clang", done.stderr)


if __name__ == "__main__":
    unittest.main()
