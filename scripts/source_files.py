"""The tree's own files, for the checks that read its sources.

In a git checkout they are git's list: the tracked files and the new ones
it doesn't ignore, so no build folder (all of them are ignored) is ever
looked into. Elsewhere a walk lists them that never enters a build folder,
node_modules or a hidden folder. A build running beside a check makes and
removes folders in its build folder while the check looks (a configure's
CMakeScratch/TryCompile-*), so the check must not read them at all, not
read them and pass over them."""

import os
import subprocess
from pathlib import Path

# Folders a walk never enters: build*, node_modules and hidden ones.
NOT_SOURCES = ("build", "node_modules", ".")


def _listed_by_git(root):
    """git's list of the folder's files (relative to it); none outside a
    checkout, or in a folder git ignores as a whole."""
    try:
        done = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                              capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if done.returncode != 0:
        return None
    return {path for path in done.stdout.decode("utf-8", "surrogateescape").split("\0") if path} or None


def _walked(root):
    def unreadable(error):
        pass  # a folder that vanished or can't be read holds no source of the tree's

    for folder, folders, files in os.walk(root, onerror=unreadable):
        folders[:] = sorted(name for name in folders if not name.startswith(NOT_SOURCES))
        for name in files:
            yield (Path(folder) / name).relative_to(root).as_posix()


def source_files(root, suffixes=()):
    """The files below `root` as root-relative POSIX paths, sorted: those
    that end with one of `suffixes` when any are given. A listed file that
    is no longer there (deleted, not yet committed) is left out."""
    root = Path(root)
    listed = _listed_by_git(root)
    paths = listed if listed is not None else _walked(root)
    return sorted(path for path in paths
                  if (not suffixes or path.endswith(tuple(suffixes))) and (root / path).is_file())
