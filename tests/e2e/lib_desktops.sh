# Desktops from Debian 13 (KWin, mutter) for the end-to-end scenarios, on top of lib_wayland.sh:
# each runs in the root that scripts/desktops makes, in a host's namespace, as the test user, with
# a session bus of its own. The program is the linux preset's build, run against the root's Qt
# (the root has no sanitizer runtime).
source "$(dirname "${BASH_SOURCE[0]}")/lib_wayland.sh"
DESKTOPS=$(cd "$E2E_DIR/../.." && pwd)/scripts/desktops

# require_desktops: what require_wayland checks, the root, and the test user known inside it
# (dbus-daemon looks it up).
require_desktops() {
  [ -x "$TAVELIN_LINUX" ] ||
    skip "no linux preset build at $TAVELIN_LINUX (cmake --build --preset linux makes it)"
  require_wayland
  local why
  why=$("$DESKTOPS" check 2>&1) || skip "$why"
  DT_UID=$(id -u "$WL_USER")
  DT_GID=$(id -g "$WL_USER")
  "$DESKTOPS" run /bin/sh -c "grep -q '^$WL_USER:' /etc/passwd ||
    echo '$WL_USER:x:$DT_UID:$DT_GID::/nonexistent:/usr/sbin/nologin' >>/etc/passwd
    grep -q '^$WL_USER:' /etc/group || echo '$WL_USER:x:$DT_GID:' >>/etc/group"
}

# desktop_host HOST: a runtime folder and a session bus for HOST; sets RUNTIME_<host>.
desktop_host() {
  local runtime=$WL_DIR/$1
  mkdir -p "$runtime"
  chown "$WL_USER:" "$runtime"
  chmod 700 "$runtime"
  printf -v "RUNTIME_$1" '%s' "$runtime"
  local ROOTP
  root_prefix "$1"
  "${ROOTP[@]}" dbus-daemon --session --address="unix:path=$runtime/bus" --nofork --nopidfile \
    </dev/null >"$RUN/dbus.$1.log" 2>&1 &
  track $!
  track_children $!
  wait_for "$PATIENCE" test -S "$runtime/bus" || { fail "no session bus: $(cat "$RUN/dbus.$1.log")"; finish; }
}

# root_prefix HOST [NAME=VALUE...]: sets ROOTP to the prefix that runs a command in the root, in
# HOST's namespace, as the test user, with HOST's runtime folder and bus and the variables given.
# Each step replaces itself, so a command started in the background has its PID in $!.
root_prefix() {
  local runtime="RUNTIME_$1" ns
  ns=$(ns_of "$1")
  shift
  ROOTP=(ip netns exec "$ns" "$DESKTOPS" run /usr/bin/setpriv --reuid="$DT_UID"
    --regid="$DT_GID" --clear-groups /usr/bin/env -i PATH=/usr/bin:/bin HOME="${!runtime}"
    XDG_RUNTIME_DIR="${!runtime}" XDG_SESSION_TYPE=wayland
    DBUS_SESSION_BUS_ADDRESS="unix:path=${!runtime}/bus" "$@")
}

# root_copy HEX, root_paste_is HEX: wl-copy and wl-paste in the root, with ROOTP's session.
root_copy() { printf '%s' "$1" | unhex | "${ROOTP[@]}" wl-copy >/dev/null 2>&1; }
root_paste_is() { [ "$("${ROOTP[@]}" timeout 10 wl-paste -n 2>/dev/null | tohex)" == "$1" ]; }

# kwin_start HOST: KWin on a virtual screen in HOST's session, on the socket wayland-1.
kwin_start() {
  local ROOTP runtime="RUNTIME_$1"
  root_prefix "$1"
  "${ROOTP[@]}" kwin_wayland --virtual --width 1024 --height 768 --socket wayland-1 \
    --no-lockscreen --no-global-shortcuts </dev/null >"$RUN/kwin.$1.log" 2>&1 &
  track $!
  wait_for "$PATIENCE" test -S "${!runtime}/wayland-1" ||
    { fail "KWin did not start: $(tail -5 "$RUN/kwin.$1.log")"; finish; }
}
