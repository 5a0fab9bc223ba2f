#!/bin/sh
# The executable must not need the desktop toolkit's or the PDF engine's
# libraries: they belong to modules, and loading them would slow every tool
# role's start.
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
bad=$(printf '%s\n' "$needed" | grep -E '^lib(gtk|gdk|webkit|javascriptcore|dbusmenu|notify|keybinder|X11|poppler|cairo)' || true)
if [ -n "$bad" ]; then
  echo "quorlin needs toolkit libraries: $bad" >&2
  exit 1
fi
echo "quorlin needs: $(printf '%s ' $needed)"
