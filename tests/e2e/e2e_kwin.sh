#!/usr/bin/env bash
# The Linux Tavelin on KWin 6.3 (Plasma's compositor, Debian 13) through data-control: a copy
# reaches the wire, a datagram reaches wl-paste.
#   e2e_kwin.sh --tavelin-linux PROGRAM --work DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib_desktops.sh"
require_desktops
net_setup A P
peer_start P
desktop_host A

kwin_start A
root_prefix A WAYLAND_DISPLAY=wayland-1
log "KWin: $("${ROOTP[@]}" kwin_wayland --version 2>/dev/null)"

# As Plasma has it, Qt is asked for its Wayland platform.
"${ROOTP[@]}" QT_QPA_PLATFORM=wayland "$TAVELIN_WAYLAND" </dev/null >"$RUN/tavelin.a.log" 2>&1 &
track $!
TAV_a=$!
wait_for "$PATIENCE" sync_port_bound A || { fail "Tavelin did not start: $(cat "$RUN/tavelin.a.log")"; finish; }
check "stderr says data-control" grep -q 'data-control des Wayland-Compositors' "$RUN/tavelin.a.log"
sleep 1  # the start-up's settle timer has run out

copy_reaches_wire "a copy on KWin" "$(hexof 'Kopie auf KWin: \xc3\xa4\xc3\xb6\xc3\xbc \xf0\x9f\x98\x80')" \
  root_copy
datagram_lands "a received text reaches wl-paste on KWin" "$(hexof 'vom Netz auf KWin \xe2\x82\xac')" \
  root_paste_is
sigterm_ends
finish
