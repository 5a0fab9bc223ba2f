#!/usr/bin/env bash
# Runs the shell's smoke program in a private session: its own HOME and XDG
# folders, a D-Bus session bus and an Xvfb display.
# Usage: zqv-shell/smoke/run.sh <path to zqv_shell_smoke> [its arguments...]
set -euo pipefail
bin=$(realpath "${1:?usage: run.sh <zqv_shell_smoke> [its arguments...]}")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
       XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$work"
# A window manager, when there is one, makes the focus checks possible.
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  if [ -z "${SMOKE_NO_WM:-}" ] && command -v openbox > /dev/null; then openbox & sleep 0.5; fi
  "$@"; status=$?
  kill %1 2> /dev/null || true
  exit $status' bash "$bin" "$@"
