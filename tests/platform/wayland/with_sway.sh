#!/usr/bin/env bash
# Runs a test program inside a headless Sway of its own: a real Wayland compositor with
# data-control. Sway refuses to run as root, so Sway and the program run as an unprivileged user
# made for the tests, with a runtime folder of their own; the program gets WAYLAND_DISPLAY and
# TAVELIN_TEST_SWAY_PID. Exits with the program's status, or 77 (skipped) without root or Sway.
#   with_sway.sh PROGRAM [ARGS...]
set -uo pipefail
SKIP=77
USER_NAME=tavelin-wayland

[ "$(id -u)" -eq 0 ] || { echo "needs root to run Sway as a user of its own" >&2; exit $SKIP; }
for tool in sway wl-copy wl-paste setpriv useradd; do
  command -v "$tool" >/dev/null || { echo "missing $tool (Debian: sway wl-clipboard)" >&2; exit $SKIP; }
done
# Several tests may get here at once: the second useradd fails, and the user exists all the same.
id -u "$USER_NAME" >/dev/null 2>&1 ||
  useradd --system --no-create-home --shell /usr/sbin/nologin "$USER_NAME" 2>/dev/null
id -u "$USER_NAME" >/dev/null 2>&1 || { echo "cannot create user $USER_NAME" >&2; exit 1; }

run=$(mktemp -d /tmp/tavelin-sway.XXXXXX)
sway_pid=""
cleanup() {
  if [ -n "$sway_pid" ]; then
    kill "$sway_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$sway_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$sway_pid" 2>/dev/null
    wait "$sway_pid" 2>/dev/null
  fi
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

printf 'xwayland disable\n' >"$run/config"
# The user must reach the program, and the build tree may lie where it cannot (below a home
# folder of mode 700, say): it runs a copy.
program="$run/$(basename "$1")"
cp "$1" "$program"
shift
chown -R "$USER_NAME:" "$run"
chmod 700 "$run"
as_user=(setpriv --reuid="$USER_NAME" --regid="$USER_NAME" --init-groups
  env -i -C / PATH=/usr/local/bin:/usr/bin:/bin HOME="$run" XDG_RUNTIME_DIR="$run")

# setpriv and env replace themselves: the PID is Sway's.
"${as_user[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$run/config" >"$run/sway.log" 2>&1 </dev/null &
sway_pid=$!
socket=""
for _ in $(seq 200); do
  socket=$(find "$run" -maxdepth 1 -type s -name 'wayland-[0-9]*' -printf '%f\n' | head -n 1)
  [ -n "$socket" ] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$socket" ]; then
  echo "Sway did not start:" >&2
  cat "$run/sway.log" >&2
  exit 1
fi

"${as_user[@]}" WAYLAND_DISPLAY="$socket" TAVELIN_TEST_SWAY_PID="$sway_pid" "$program" "$@"
