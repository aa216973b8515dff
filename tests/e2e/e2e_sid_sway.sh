#!/usr/bin/env bash
# The Linux Tavelin on Debian sid's Sway, whose compositor offers the standardised
# ext_data_control_manager_v1 beside the wlroots one: Tavelin takes the standard one, a copy
# reaches the wire, a datagram reaches wl-paste. Not in CI (sid changes daily): run through
# scripts/try-ext-data-control, which makes the sid root with TAVELIN_DESKTOPS_SUITE=sid.
#   e2e_sid_sway.sh --tavelin-linux PROGRAM --work DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib_desktops.sh"
require_desktops
net_setup A P
peer_start P
desktop_host A

printf 'xwayland disable\n' >"$RUNTIME_A/config"
chown "$WL_USER:" "$RUNTIME_A/config"
root_prefix A WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
"${ROOTP[@]}" sway -c "$RUNTIME_A/config" </dev/null >"$RUN/sway.log" 2>&1 &
track $!
wait_for "$PATIENCE" wayland_socket "$RUNTIME_A" || { fail "Sway did not start: $(tail -5 "$RUN/sway.log")"; finish; }
socket=$(find "$RUNTIME_A" -maxdepth 1 -type s -name 'wayland-[0-9]*' -printf '%f\n' | head -n 1)
root_prefix A WAYLAND_DISPLAY="$socket"
log "$("${ROOTP[@]}" sway --version 2>/dev/null)"
check "the compositor offers ext_data_control_manager_v1" \
  eval '"${ROOTP[@]}" wayland-info 2>/dev/null | grep -q ext_data_control_manager_v1'

# The protocol traffic tells which manager Tavelin binds.
"${ROOTP[@]}" QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client "$TAVELIN_WAYLAND" </dev/null \
  >"$RUN/tavelin.a.log" 2>&1 &
track $!
TAV_a=$!
wait_for "$PATIENCE" sync_port_bound A || { fail "Tavelin did not start: $(tail "$RUN/tavelin.a.log")"; finish; }
check "Tavelin uses ext_data_control" grep -q 'ext_data_control_device_v1#' "$RUN/tavelin.a.log"
check "Tavelin does not use the wlroots protocol" \
  eval "! grep -q 'zwlr_data_control_device_v1#' '$RUN/tavelin.a.log'"
sleep 1  # the start-up's settle timer has run out

copy_reaches_wire "a copy" "$(hexof 'Kopie auf sid: \xc3\xa4\xc3\xb6\xc3\xbc \xf0\x9f\x98\x80')" \
  root_copy
datagram_lands "a received text reaches wl-paste" "$(hexof 'vom Netz auf sid \xe2\x82\xac')" \
  root_paste_is
sigterm_ends
finish
