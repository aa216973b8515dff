#!/usr/bin/env bash
# Runs a test program on an Xvfb of its own (a display number nobody uses), with DISPLAY set.
# Exits with the program's status, or 77 (skipped) without Xvfb.
#   with_xvfb.sh PROGRAM [ARGS...]
set -uo pipefail
command -v Xvfb >/dev/null || { echo "missing Xvfb (Debian: xvfb)" >&2; exit 77; }
run=$(mktemp -d /tmp/tavelin-xvfb.XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Xvfb picks a free display and writes its number once it accepts connections; it must not reset
# between two tests, when the last client is gone.
Xvfb -displayfd 3 -nolisten tcp -noreset 3>"$run/display" >"$run/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$run/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$run/display" ] || { echo "Xvfb did not start:" >&2; cat "$run/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$run/display")" "$@"
