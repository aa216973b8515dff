#!/usr/bin/env bash
# The Linux Tavelin on mutter 48 (GNOME's compositor, Debian 13) with Xwayland: no data-control
# there, so Tavelin runs Qt on XWayland, and GNOME mirrors the clipboard between the two sides. A
# copy on the Wayland side reaches the wire, a datagram reaches wl-paste.
#   e2e_mutter.sh --tavelin-linux PROGRAM --work DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib_desktops.sh"
require_desktops
net_setup A P
peer_start P
desktop_host A

root_prefix A
"${ROOTP[@]}" mutter --headless --wayland --virtual-monitor 1024x768 \
  --wayland-display wayland-2 </dev/null >"$RUN/mutter.log" 2>&1 &
track $!
# mutter takes a free X display number on this machine and names it in its log.
wait_for "$PATIENCE" grep -q 'Using public X11 display :' "$RUN/mutter.log" ||
  { fail "mutter did not start: $(tail -5 "$RUN/mutter.log")"; finish; }
display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$RUN/mutter.log")
wait_for "$PATIENCE" test -S "$RUNTIME_A/wayland-2" || { fail "mutter has no Wayland socket"; finish; }
# Its X server accepts the newest cookie only.
auth=$(ls -t "$RUNTIME_A"/.mutter-Xwaylandauth.* 2>/dev/null | head -1)
log "mutter on wayland-2, Xwayland on $display"

# The headless seat has no keyboard, and without data-control wl-copy and wl-paste act only with
# keyboard focus: a remote-desktop session gives the seat one.
cp "$E2E_DIR/mutter_keyboard.py" "$WL_DIR/bin/"
ip netns exec "$(ns_of A)" setpriv --reuid="$DT_UID" --regid="$DT_GID" --clear-groups \
  env -i PATH=/usr/bin:/bin DBUS_SESSION_BUS_ADDRESS="unix:path=$RUNTIME_A/bus" \
  "$PYTHON" "$WL_DIR/bin/mutter_keyboard.py" </dev/null >"$RUN/keyboard.log" 2>&1 &
track $!
wait_for "$PATIENCE" grep -q '^READY' "$RUN/keyboard.log" ||
  { fail "no remote-desktop keyboard: $(cat "$RUN/keyboard.log")"; finish; }

root_prefix A WAYLAND_DISPLAY=wayland-2 DISPLAY="$display" XAUTHORITY="$auth"
# As on a GNOME session, where Qt takes its Wayland platform by itself.
"${ROOTP[@]}" XDG_CURRENT_DESKTOP=GNOME QT_QPA_PLATFORM=wayland "$TAVELIN_WAYLAND" </dev/null \
  >"$RUN/tavelin.a.log" 2>&1 &
track $!
TAV_a=$!
wait_for "$PATIENCE" sync_port_bound A || { fail "Tavelin did not start: $(cat "$RUN/tavelin.a.log")"; finish; }
check "stderr says XWayland" grep -q "über XWayland (DISPLAY=$display)" "$RUN/tavelin.a.log"
check "Qt runs on X11 (xcb platform plugin loaded)" grep -q 'libqxcb\.so' "/proc/$TAV_a/maps"
sleep 1  # the start-up's settle timer has run out

copy_reaches_wire "a Wayland copy on mutter" \
  "$(hexof 'Kopie auf GNOME: \xc3\xa4\xc3\xb6\xc3\xbc \xf0\x9f\x98\x80')" root_copy
datagram_lands "a received text reaches wl-paste on mutter" \
  "$(hexof 'vom Netz auf GNOME \xe2\x82\xac')" root_paste_is
sigterm_ends
finish
