#!/usr/bin/env bash
# Tavelin among other clipboard viewers, a second instance, and quitting through the tray menu.
source "$(dirname "$0")/lib.sh"
require_environment
net_setup A B
wine_host A
peer_start B

VIEWERS=(v0 v1 v2 v3)

# chain_event WHAT ACTION EXPECTED_DATAGRAMS "VIEWERS TOLD" "VIEWERS NOT TOLD": runs ACTION (a
# command line) and checks that each viewer in the first list hears of exactly one clipboard
# change, each in the second of none, and that A sent the expected number of datagrams.
chain_event() {
  local what=$1 action=$2 datagrams=$3 told=$4 untold=$5 m v
  declare -A marks
  for v in "${VIEWERS[@]}"; do marks[$v]=$(viewer_mark "$v"); done
  m=$(capture_mark B)
  eval "$action" >/dev/null
  for v in $told; do wait_for "$PATIENCE" draws_at_least "$v" "${marks[$v]}" 1; done
  wait_for "$PATIENCE" at_least_from B "$IP4_A" "$m" "$datagrams"
  sleep "$QUIET"
  for v in $told; do
    check_eq "$what: viewer $v told once" 1 "$(draws_since "$v" "${marks[$v]}")"
  done
  for v in $untold; do
    check_eq "$what: viewer $v not told" 0 "$(draws_since "$v" "${marks[$v]}")"
  done
  check_eq "$what: datagrams sent" "$datagrams" "$(count_from B "$IP4_A" "$m")"
}

# changes_since NAME MARK: the chain changes the viewer heard of after MARK.
changes_since() { viewer_lines "$1" "$2" | grep '^CHANGE' || true; }

# ---- joining ---------------------------------------------------------------------------------

# Three viewers join before Tavelin, so Tavelin must pass everything on to them: after its
# start the chain is Tavelin, v3, v1, v0.
viewer_join A v0
viewer_join A v1
viewer_join A v3
clip_set A "$(hexof 'vor dem Start')"
m3=$(viewer_mark v3)
m=$(capture_mark B)
tavelin_start A main
check "start-up: the icon is docked in the tray" wait_for "$PATIENCE" tray_count_is A 1
wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
check_eq "start-up: one datagram for the text on the clipboard" 1 "$(count_from B "$IP4_A" "$m")"
# The notification of joining reaches Tavelin while it does not yet know its next viewer.
check_eq "start-up: joining the chain tells the next viewer nothing" 0 "$(draws_since v3 "$m3")"

# v2 joins after Tavelin and becomes the head: v2, Tavelin, v3, v1, v0.
viewer_join A v2
TAVWIN=$VNEXT_v2
check "v2's next window is Tavelin's" \
  grep -q "^WIN hwnd=$TAVWIN .* exe=Tavelin.exe " < <(helper_run A windows)

chain_event "a copy" "clip_set A $(hexof 'für alle')" 1 "v2 v3 v1 v0" ""
chain_event "a received datagram" \
  "peer_send B 255.255.255.255 $(hexof '4000000001:von B')" 0 "v2 v3 v1 v0" ""

# ---- viewers leaving -------------------------------------------------------------------------

# A viewer further down leaves: Tavelin passes the chain change on unchanged, v3 takes v0.
m3=$(viewer_mark v3)
viewer_leave v1
wait_for "$PATIENCE" grep -q '^CHANGE' <(viewer_lines v3 "$m3")
check_eq "v1 leaves: the change reaches v3 through Tavelin" \
  "CHANGE removed=$VIEWER_v1 next=$VIEWER_v0 action=took in=1" "$(changes_since v3 "$m3")"
chain_event "after v1 left" "clip_set A $(hexof 'ohne v1')" 1 "v2 v3 v0" "v1"

# Tavelin's own next viewer leaves: Tavelin takes the one after it and passes nothing on.
m2=$(viewer_mark v2)
m3=$(viewer_mark v3)
m0=$(viewer_mark v0)
viewer_leave v3
wait_for "$PATIENCE" grep -q '^CHANGE' <(viewer_lines v2 "$m2")
sleep "$QUIET"
check_eq "v3 leaves: v2 passes the change on to Tavelin" \
  "CHANGE removed=$VIEWER_v3 next=$VIEWER_v0 action=passed in=1" "$(changes_since v2 "$m2")"
check_eq "v3 leaves: Tavelin passes it no further" "" "$(changes_since v3 "$m3")$(changes_since v0 "$m0")"
chain_event "after v3 left" "clip_set A $(hexof 'ohne v3')" 1 "v2 v0" "v3 v1"

# ---- a second instance -----------------------------------------------------------------------

m=$(capture_mark B)
m2=$(viewer_mark v2)
tavelin_start A second
box=$(helper_run A box Anwendungsfehler 30000 ok)
check "second instance: the box \"Anwendungsfehler\" appears" grep -q '^BOX ' <<<"$box"
check "second instance: the box has no owner window" grep -q '^BOX .* owner=0$' <<<"$box"
message=$(sed -n "s/^CHILD .* class=$(hexof Static) text=\([0-9a-f][0-9a-f]*\)$/\1/p" <<<"$box" |
  unhex | tr -d '\r')
first=$(head -1 <<<"$message")
second=$(tail -n +2 <<<"$message")
log "second instance's box: $(tr '\n' '|' <<<"$message")"
if [[ "$first" =~ ^Exception\ [A-Za-z_][A-Za-z0-9_]*\ in\ Modul\ Tavelin\.exe\ bei\ [0-9A-Fa-f]+\.$ ]]; then
  pass "second instance: the box names the error's class, module and address"
else
  fail "second instance: first line of the box: [$first]"
fi
check_eq "second instance: the box gives the bind error" \
  "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet." "$second"
tavelin_wait second 30
check_eq "second instance: exit code after the box" 1 "$EXIT_second"
check "second instance: its icon is gone again" wait_for "$PATIENCE" tray_count_is A 1
check "second instance: the first one still runs" alive "$TAV_main"
check_eq "second instance: sent nothing" 0 "$(count_from B "$IP4_A" "$m")"
check_eq "second instance: the chain was not touched" "" "$(viewer_lines v2 "$m2")"
chain_event "first instance after the second one" "clip_set A $(hexof 'weiter so')" 1 "v2 v0" \
  "v3 v1"

# ---- the taskbar comes back ------------------------------------------------------------------

# When the taskbar is made anew, Explorer tells every top-level window "TaskbarCreated", and
# Tavelin adds its icon again.
log "$(helper_run A tray-delete Tavelin.exe)"
check "taskbar gone: Tavelin's icon is removed" wait_for "$PATIENCE" tray_count_is A 0
helper_run A taskbar-created >/dev/null
check "\"TaskbarCreated\": the icon is back" wait_for "$PATIENCE" tray_count_is A 1

# ---- quitting through the tray menu -----------------------------------------------------------

m2=$(viewer_mark v2)
check "tray menu: opens on a right click" tray_menu A
log "menu: $MENU"
tray_menu_quit A
tavelin_wait main 30
check_eq "tray menu: \"Tavelin beenden\" ends Tavelin with exit code 0" 0 "$EXIT_main"
check "tray menu: the icon is gone" wait_for "$PATIENCE" tray_count_is A 0
wait_for "$PATIENCE" grep -q '^CHANGE' <(viewer_lines v2 "$m2")
check_eq "quit: Tavelin left the chain, v2 takes v0" \
  "CHANGE removed=$TAVWIN next=$VIEWER_v0 action=took in=1" "$(changes_since v2 "$m2")"
chain_event "after Tavelin quit" "clip_set A $(hexof 'ohne Tavelin')" 0 "v2 v0" "v3 v1"

for v in "${VIEWERS[@]}"; do viewer_quit "$v"; done
finish
