#!/usr/bin/env bash
# The Linux Tavelin on a Wayland desktop without data-control, as GNOME's is: Weston with
# XWayland (on an Xvfb display: its headless back end has no seat, and its XWayland clipboard
# crashes without one). Qt would take its Wayland platform there, whose clipboard hears nothing while no
# window of ours has the focus; Tavelin runs Qt on XWayland instead, says so, and syncs both ways
# through the X11 clipboard.
#   e2e_wayland_xwayland.sh --tavelin-linux PROGRAM --work DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib_wayland.sh"
require_wayland
for tool in weston Xwayland xclip Xvfb xdpyinfo; do
  command -v "$tool" >/dev/null || skip "missing tools: $tool (Debian: weston xwayland xclip xvfb x11-utils)"
done

net_setup A P

# weston_host HOST: Weston with XWayland on HOST's X display; sets what wayland_prefix needs.
weston_host() {
  local host=$1 runtime=$WL_DIR/$1 x11="DISPLAY_$1"
  x_host "$host"
  # Only the desktop's own XWayland: no tray panel on the outer display.
  local trayer="TRAYER_$host"
  kill "${!trayer}" 
  mkdir -p "$runtime"
  chown "$WL_USER:" "$runtime"
  chmod 700 "$runtime"
  printf -v "RUNTIME_$host" '%s' "$runtime"
  printf -v "WLSOCKET_$host" '%s' "wayland-tavelin"
  local WLP
  wayland_prefix "$host"
  "${WLP[@]}" DISPLAY="${!x11}" weston --backend=x11-backend.so --xwayland \
    --socket=wayland-tavelin --idle-time=0 </dev/null >"$RUN/weston.$host.log" 2>&1 &
  track $!
  # Weston takes the first free X display number and names it in its log.
  wait_for "$PATIENCE" grep -q 'xserver listening on display :' "$RUN/weston.$host.log" ||
    { fail "Weston with XWayland did not start on $host: $(tail -3 "$RUN/weston.$host.log")"; finish; }
  local display
  display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$RUN/weston.$host.log")
  printf -v "XWAYLAND_$host" '%s' "$display"
  log "host $host: Weston on wayland-tavelin, XWayland on $display"
}

# The X11 clipboard of HOST's XWayland, set and read by xclip.
x_copy() {
  printf '%s' "$2" | unhex >"$WL_DIR/copy.in"
  chmod 644 "$WL_DIR/copy.in"
  local WLP
  wayland_prefix "$1"
  "${WLP[@]}" xclip -selection clipboard -quiet -i "$WL_DIR/copy.in" </dev/null \
    >>"$RUN/xclip.log" 2>&1 &
  track $!
}
x_paste() {
  local hex
  if hex=$(as_wayland "$1" timeout 10 xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null |
    tohex) && [ -n "$hex" ]; then
    printf '%s' "$hex"
  else
    printf 'NOTEXT'
  fi
}
x_paste_is() { [ "$(x_paste "$1")" == "$2" ]; }

weston_host A
peer_start P
# As on GNOME, Qt is asked for its Wayland platform (tavelin_wayland_start does).
tavelin_wayland_start A a
wait_for "$PATIENCE" sync_port_bound A ||
  { fail "Tavelin did not start: $(cat "$RUN/tavelin.a.log")"; finish; }
check "stderr says Qt runs on XWayland" grep -q "über XWayland (DISPLAY=$XWAYLAND_A)" \
  "$RUN/tavelin.a.log"
log "Qt's platform plugins: $(grep -o 'libq[a-z-]*\.so' "/proc/$TAV_a/maps" | sort -u | tr '\n' ' ')"
check "Qt runs on X11 (xcb platform plugin loaded)" grep -q 'libqxcb\.so' "/proc/$TAV_a/maps"
check "Qt's Wayland platform is not loaded" eval "! grep -q 'libqwayland' /proc/$TAV_a/maps"
sleep 1  # the start-up's settle timer has run out

copy_reaches_wire "an XWayland copy" "$(hexof 'Kopie unter X: \xc3\xa4\xc3\xb6\xc3\xbc')" x_copy A
datagram_lands "a received text lands on the X11 clipboard" "$(hexof 'vom Netz \xe2\x82\xac')" \
  x_paste_is A
sigterm_ends
finish
