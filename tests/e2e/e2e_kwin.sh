#!/usr/bin/env bash
# The Linux Tavelin on KWin 6.3 (Plasma's compositor, Debian 13) through data-control, in the
# Debian 13 root that scripts/desktops makes: a copy reaches the wire, a datagram reaches
# wl-paste. The program is the linux preset's build, run against the root's Qt.
#   e2e_kwin.sh --tavelin-linux PROGRAM --work DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib_wayland.sh"
DESKTOPS=$(cd "$E2E_DIR/../.." && pwd)/scripts/desktops
require_wayland
why=$("$DESKTOPS" check 2>&1) || skip "$why"

# The test user must have an entry in the root too (dbus-daemon looks it up).
uid=$(id -u "$WL_USER")
gid=$(id -g "$WL_USER")
"$DESKTOPS" run /bin/sh -c "grep -q '^$WL_USER:' /etc/passwd ||
  echo '$WL_USER:x:$uid:$gid::/nonexistent:/usr/sbin/nologin' >>/etc/passwd
  grep -q '^$WL_USER:' /etc/group || echo '$WL_USER:x:$gid:' >>/etc/group"

net_setup A P
peer_start P

runtime=$WL_DIR/A
mkdir -p "$runtime"
chown "$WL_USER:" "$runtime"
chmod 700 "$runtime"

# ROOTP: the prefix that runs a command in the root, in A's namespace, as the test user, on A's
# KWin. Each step replaces itself, so a command started in the background has its PID in $!.
ROOTP=(ip netns exec "$(ns_of A)" "$DESKTOPS" run /usr/bin/setpriv --reuid="$uid" --regid="$gid"
  --clear-groups /usr/bin/env -i PATH=/usr/bin:/bin HOME="$runtime" XDG_RUNTIME_DIR="$runtime"
  WAYLAND_DISPLAY=wayland-1 XDG_SESSION_TYPE=wayland
  DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
in_root() { "${ROOTP[@]}" "$@"; }

# KWin needs a session bus of its own.
"${ROOTP[@]}" dbus-daemon --session --address="unix:path=$runtime/bus" --nofork --nopidfile \
  </dev/null >"$RUN/dbus.log" 2>&1 &
track $!
wait_for 20 test -S "$runtime/bus" || { fail "no session bus: $(cat "$RUN/dbus.log")"; finish; }
"${ROOTP[@]}" kwin_wayland --virtual --width 1024 --height 768 --socket wayland-1 --no-lockscreen \
  --no-global-shortcuts </dev/null >"$RUN/kwin.log" 2>&1 &
track $!
wait_for 30 test -S "$runtime/wayland-1" ||
  { fail "KWin did not start: $(tail -5 "$RUN/kwin.log")"; finish; }
log "KWin: $(in_root kwin_wayland --version 2>/dev/null)"

"${ROOTP[@]}" QT_QPA_PLATFORM=wayland "$TAVELIN_WAYLAND" </dev/null >"$RUN/tavelin.a.log" 2>&1 &
track $!
TAV_a=$!
wait_for 30 sync_port_bound A || { fail "Tavelin did not start: $(cat "$RUN/tavelin.a.log")"; finish; }
check "stderr says data-control" grep -q 'data-control des Wayland-Compositors' "$RUN/tavelin.a.log"
sleep 1  # the start-up's settle timer has run out

text=$(hexof 'Kopie auf KWin: \xc3\xa4\xc3\xb6\xc3\xbc \xf0\x9f\x98\x80')
mark=$(capture_mark P)
printf '%s' "$text" | unhex | in_root wl-copy >/dev/null 2>&1
wait_datagrams P "$IP4_A" "$mark" 1 10
check_eq "a copy on KWin: one datagram" 1 "$(count_from P "$IP4_A" "$mark")"
check_datagram "a copy on KWin: its exact bytes" "$(captured_from P "$IP4_A" "$mark" | head -1)" \
  "$text"

kwin_paste() { in_root timeout 10 wl-paste -n 2>/dev/null | tohex; }
kwin_paste_is() { [ "$(kwin_paste)" == "$1" ]; }
text=$(hexof 'vom Netz auf KWin \xe2\x82\xac')
mark=$(capture_mark P)
peer_send P 255.255.255.255 "$(hexof '4711:')$text"
check "a received text reaches wl-paste on KWin" wait_for 10 kwin_paste_is "$text"
sleep 1
check_eq "nothing sent back for a received text" 0 "$(count_from P "$IP4_A" "$mark")"

kill -TERM "$TAV_a"
tavelin_wait a 20
check_eq "SIGTERM: Tavelin ends with exit code 0" 0 "$EXIT_a"
finish
