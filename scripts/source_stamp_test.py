#!/usr/bin/env python3
"""zqv_source_stamp (cmake/ZqvSourceStamp.cmake) on a tiny project in a git
repository of its own: the build's date is the commit's, whenever the
configure runs, SOURCE_DATE_EPOCH's when that is a count of seconds, and
none without git; a configure again writes nothing anew."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

MODULES = Path(__file__).resolve().parent.parent / "cmake"

PROJECT = f"""cmake_minimum_required(VERSION 3.25)
project(fixture NONE)
list(APPEND CMAKE_MODULE_PATH {MODULES.as_posix()})
include(ZqvSourceStamp)
zqv_source_stamp(S)
file(CONFIGURE OUTPUT stamp.txt CONTENT "@S_SHA@|@S_TAG@|@S_DATE@|$ENV{{SOURCE_DATE_EPOCH}}\\n" @ONLY)
"""
COMMITTED = "2001-02-03T04:05:06Z"


class SourceStamp(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = Path(folder.name) / "src"
        self.root.mkdir()
        (self.root / "CMakeLists.txt").write_text(PROJECT)
        self.build_dir = Path(folder.name) / "build"
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_") and k != "SOURCE_DATE_EPOCH"}

    def git(self, *args):
        env = dict(self.env, GIT_COMMITTER_DATE=COMMITTED, GIT_AUTHOR_DATE=COMMITTED, GIT_AUTHOR_NAME="t",
                   GIT_AUTHOR_EMAIL="t@example.com", GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.com")
        return subprocess.run(["git", "-C", str(self.root), *args], env=env, check=True, capture_output=True,
                              text=True, timeout=60).stdout.strip()

    def commit(self):
        self.git("init", "-q")
        self.git("add", ".")
        self.git("commit", "-q", "-m", "fixture")
        return self.git("rev-parse", "HEAD")[:12]

    def stamp(self, **env):
        done = subprocess.run(["cmake", "-S", str(self.root), "-B", str(self.build_dir)], env=dict(self.env, **env),
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return (self.build_dir / "stamp.txt").read_text().strip(), done.stderr

    def test_the_date_is_the_commits_and_a_configure_again_rewrites_nothing(self):
        sha = self.commit()
        self.assertEqual(self.stamp()[0], f"{sha}||{COMMITTED}|")
        written = (self.build_dir / "stamp.txt").stat().st_mtime_ns
        self.assertEqual(self.stamp()[0], f"{sha}||{COMMITTED}|")
        self.assertEqual((self.build_dir / "stamp.txt").stat().st_mtime_ns, written)

    def test_the_release_tag_on_the_commit(self):
        sha = self.commit()
        self.git("tag", "v1.2.3")
        self.assertEqual(self.stamp()[0], f"{sha}|v1.2.3|{COMMITTED}|")

    def test_source_date_epoch_when_it_is_a_count_of_seconds(self):
        sha = self.commit()
        # The caller's SOURCE_DATE_EPOCH is left as it was.
        self.assertEqual(self.stamp(SOURCE_DATE_EPOCH="86400")[0], f"{sha}||1970-01-02T00:00:00Z|86400")
        stamp, warnings = self.stamp(SOURCE_DATE_EPOCH="yesterday")
        self.assertEqual(stamp, f"{sha}||{COMMITTED}|yesterday")
        self.assertIn("SOURCE_DATE_EPOCH is no count of seconds", warnings)

    def test_without_git_no_date_unless_source_date_epoch_gives_one(self):
        self.assertEqual(self.stamp()[0], "unknown|||")
        self.assertEqual(self.stamp(SOURCE_DATE_EPOCH="0")[0], "unknown||1970-01-01T00:00:00Z|0")


if __name__ == "__main__":
    unittest.main()
