#!/usr/bin/env bash
# Clipboard viewers that break the viewer chain ahead of Tavelin: one that never passes a
# notification on, and one that ended without leaving the chain. Tavelin still hears every copy
# and every write of its own, and still passes on what reaches it through the chain.
source "$(dirname "$0")/lib.sh"
require_environment
net_setup A B
wine_host A
peer_start B

# below joined first, so Tavelin passes the chain's notifications on to it.
viewer_join A below
clip_set A "$(hexof 'vor dem Start')"
m=$(capture_mark B)
tavelin_start A main
check "start-up: the icon is docked in the tray" wait_for "$PATIENCE" tray_count_is A 1
wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
check_eq "start-up: one datagram for the text on the clipboard" 1 "$(count_from B "$IP4_A" "$m")"

# applied WHAT TEXT_HEX: A's clipboard comes to hold the text, and A sends nothing back.
applied() {
  local m
  m=$(capture_mark B)
  ID=$((ID + 1))
  peer_send B 255.255.255.255 "$(hexof "$ID:")$2"
  check "$1: the text lands" wait_for "$PATIENCE" clip_holds A "$2"
  sleep "$QUIET"
  check_eq "$1: nothing sent back" 0 "$(count_from B "$IP4_A" "$m")"
}
clip_holds() { [ "$(clip_get "$1")" == "$2" ]; }
ID=4000000000

# copied WHAT TEXT_HEX: a copy on A goes out once, with its text.
copied() {
  local m
  m=$(capture_mark B)
  clip_set A "$2"
  sent_from_a "$1" "$m" "$2"
}

# ---- viewers that hang -------------------------------------------------------------------------

# hang NAME, unhang NAME: the viewer stops handling messages, and starts again.
hang() {
  touch "$RUN/$1.hang"
  wait_for "$PATIENCE" grep -q '^HANGING' "$RUN/$1.out" || fail "viewer $1 did not hang"
}
unhang() {
  rm -f "$RUN/$1.hang"
  wait_for "$PATIENCE" grep -q '^BACK' "$RUN/$1.out" || fail "viewer $1 did not come back"
}
# draws_told NAME MARK: notifications the viewer handled after MARK, each one counted (handled
# late, several show the same sequence number).
draws_told() { viewer_lines "$1" "$2" | grep -c '^DRAW'; }

# The viewer after Tavelin hangs. Tavelin passes each notification on without waiting for it:
# copies and received texts go on meanwhile, and the viewer is told of them once it is back.
mb=$(viewer_mark below)
hang below
copied "the viewer after Tavelin hangs: a copy" "$(hexof 'Kopie, dahinter hängt einer')"
applied "the viewer after Tavelin hangs: a received text" "$(hexof 'empfangen, dahinter hängt einer')"
unhang below
check "the viewer after Tavelin hangs: once back, it is told of both changes" \
  wait_for "$PATIENCE" eval '[ "$(draws_told below "$mb")" -ge 2 ]'

# A viewer that joined after Tavelin hangs when Tavelin quits: Tavelin ends all the same, and
# once back the viewer follows the chain past it, to the viewer after Tavelin.
viewer_join A ahead
hang ahead
check "a viewer ahead hangs at quitting: the tray menu opens" tray_menu A
tray_menu_quit A
tavelin_wait main 20
check_eq "a viewer ahead hangs at quitting: Tavelin ends with exit code 0" 0 "$EXIT_main"
check "a viewer ahead hangs at quitting: still hanging then" eval '! grep -q "^BACK" "$RUN/ahead.out"'
ma=$(viewer_mark ahead)
unhang ahead
check "a viewer ahead hangs at quitting: once back, it takes the viewer after Tavelin" \
  wait_for "$PATIENCE" grep -q "^CHANGE removed=$VNEXT_ahead next=$VIEWER_below action=took" \
  <(viewer_lines ahead "$ma")
viewer_quit ahead
m=$(capture_mark B)
tavelin_start A main
check "started again: the icon is docked in the tray" wait_for "$PATIENCE" tray_count_is A 1
wait_datagrams B "$IP4_A" "$m" 1 20

for mode in swallow vanish; do
  viewer_join A "$mode" "$mode"
  vnext=VNEXT_$mode
  check "$mode: the viewer joined ahead of Tavelin" \
    grep -q "^WIN hwnd=${!vnext} .* exe=Tavelin.exe " < <(helper_run A windows)
  [ "$mode" == vanish ] && viewer_quit vanish
  copied "$mode: a copy" "$(hexof "Kopie hinter $mode")"
  # The write's own notification reaches Tavelin too: the next copy is not taken for it.
  applied "$mode: a received text" "$(hexof "empfangen hinter $mode")"
  copied "$mode: the copy after it" "$(hexof "zweite Kopie hinter $mode")"
  if [ "$mode" == swallow ]; then
    # Once it leaves as it should, the chain reaches Tavelin again, and Tavelin passes it on.
    viewer_quit swallow
    mb=$(viewer_mark below)
    copied "chain whole again: a copy" "$(hexof 'Kette heil')"
    check_eq "chain whole again: the viewer after Tavelin was told once" 1 \
      "$(draws_since below "$mb")"
    applied "chain whole again: a received text" "$(hexof 'empfangen, Kette heil')"
    copied "chain whole again: the copy after it" "$(hexof 'Kette heil, danach')"
  fi
done

check "end: Tavelin still running" alive "$TAV_main"
viewer_quit below
finish
