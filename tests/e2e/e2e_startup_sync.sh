#!/usr/bin/env bash
# One Tavelin on host A, a plain peer on host B: start-up, what a local copy sends, what a
# received datagram does to the clipboard, and the cases where nothing must happen.
source "$(dirname "$0")/lib.sh"
require_environment
net_setup A B
wine_host A
peer_start B

# ---- start-up -------------------------------------------------------------------------------

# Text on the clipboard before the start: the settle timer sends it once, joining the chain
# sends nothing more.
T0=$(hexof 'Schon da: Grüße\r\n')
clip_set A "$T0"
check_eq "start-up: the text is on the clipboard before the start" "$T0" "$(clip_get A)"
m=$(capture_mark B)
tavelin_start A main
check "start-up: the icon is docked in the tray" wait_for "$PATIENCE" tray_count_is A 1
wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
sleep 1
check_eq "start-up: exactly one datagram" 1 "$(count_from B "$IP4_A" "$m")"
if [ "$(count_from B "$IP4_A" "$m")" -eq 0 ]; then
  log "clipboard now: $(helper_run A get | tr '\n' ' ')"
  log "Tavelin's windows: $(helper_run A windows | grep ' exe=Tavelin.exe ' | tr '\n' ' ')"
fi
check_datagram "start-up: the datagram carries the text that was on the clipboard" \
  "$(captured_from B "$IP4_A" "$m" | head -1)" "$T0"

visible=$(helper_run A windows | grep ' exe=Tavelin.exe ' | grep -c ' visible=1 ')
check_eq "start-up: Tavelin shows no window" 0 "$visible"
check "start-up: Tavelin is running" alive "$TAV_main"

# From here on a viewer at the head of the chain counts clipboard changes: each local copy and
# each applied datagram must change the clipboard exactly once.
viewer_join A watch

# ---- local copies ---------------------------------------------------------------------------

# copy_case WHAT SET_ARGS EXPECTED_TEXT_HEX|none
copy_case() {
  local what=$1 expected=$3
  read -r -a args <<<"$2"
  local m v
  m=$(capture_mark B)
  v=$(viewer_mark watch)
  helper_run A "${args[@]}" >/dev/null
  sent_from_a "$what" "$m" "$expected"
  # Tavelin hears its own broadcast; applying it would change the clipboard a second time.
  check_eq "$what: the clipboard changed once" 1 "$(draws_since watch "$v")"
}

T1=$(hexof 'Grüße aus Köln: 3 × 4 = 12 €\r\nZeile 2: 😀🎉 Ünïcödé\r\n')
T2=$(hexof '12:34:56')
T3=$(hexof 'ä%.0s' $(seq 3000))
copy_case "copy with umlauts, emoji, CRLF and colons" "set $T1" "$T1"
copy_case "copy that looks like a datagram" "set $T2" "$T2"
copy_case "copy of 3000 umlauts (6000 bytes)" "set $T3" "$T3"
copy_case "copy of the empty text" "set -" ""
copy_case "copy with a NUL inside: the text up to it" "set $(hexof 'vorher\x00nachher')" \
  "$(hexof vorher)"
copy_case "copy of an image only" "set-image" none

# Texts marked by password managers stay local; a marker that allows sharing does not stop it.
# Each mark has a text of its own: a text once seen marked stays local for good, whoever copies
# it again, with or without a mark.
TS=$(hexof 'geheim: hunter2')
copy_case "secret marked ExcludeClipboardContentFromMonitorProcessing" "set-marked $TS exclude" none
copy_case "secret marked CanUploadToCloudClipboard = 0" \
  "set-marked $(hexof 'geheim: cloud') cloud 0" none
copy_case "secret marked CanIncludeInClipboardHistory = 0" \
  "set-marked $(hexof 'geheim: history') history 0" none
copy_case "secret marked Clipboard Viewer Ignore" "set-marked $(hexof 'geheim: ignore') ignore" none
copy_case "a secret copied again without any mark" "set $TS" none
TP1=$(hexof 'öffentlich: cloud')
TP2=$(hexof 'öffentlich: history')
copy_case "text with CanUploadToCloudClipboard = 1" "set-marked $TP1 cloud 1" "$TP1"
copy_case "text with CanIncludeInClipboardHistory = 1" "set-marked $TP2 history 1" "$TP2"

# ---- a burst of copies ----------------------------------------------------------------------

# Ten copies 100 ms apart: the countdown runs from the first change of a quiet time and is not
# restarted by later ones, so datagrams go out during the burst, each with the text of its
# moment, and the last one carries the last text.
burst=()
for i in $(seq 10); do burst+=("$(hexof "Serie $i")"); done
m=$(capture_mark B)
helper_run A burst 100 "${burst[@]}" >/dev/null
# last_text_sent: the text of the last datagram from A since the burst began.
last_text_sent() { dg_split "$(captured_from B "$IP4_A" "$m" | tail -1)" | sed -n 2p; }
wait_for "$PATIENCE" eval '[ "$(last_text_sent)" == "${burst[9]}" ]'
sleep "$QUIET"
sent=$(captured_from B "$IP4_A" "$m")
n=$(wc -l <<<"$sent")
if [ -n "$sent" ] && [ "$n" -ge 2 ] && [ "$n" -le 10 ]; then
  pass "burst: $n datagrams for 10 copies over a second"
else
  fail "burst: $n datagrams for 10 copies over a second (expected 2 to 10)"
fi
check_datagram "burst: the last datagram carries the last text" "$(tail -1 <<<"$sent")" \
  "${burst[9]}"
all_known=yes
while read -r dg; do
  { read -r _; read -r text; } < <(dg_split "$dg")
  [[ " ${burst[*]} " == *" $text "* ]] || all_known=no
done <<<"$sent"
check_eq "burst: every datagram carries one of the burst's texts" yes "$all_known"

# ---- received datagrams ---------------------------------------------------------------------

# The ID Tavelin used last, to send back at it.
{ read -r LAST_SEND_ID; read -r _; } < <(dg_split "$(tail -1 <<<"$sent")")

R1=$(hexof 'Von B: Grüße\r\n😀 a:b')
big_text=$(printf 'y%.0s' $(seq 8181) | tohex)
receive_case "broadcast from B" "$(hexof '4000000001:')$R1" "$R1"
receive_case "the same datagram again" "$(hexof '4000000001:')$R1" none
# The clipboard holds that text already: it is not written again (that would wake every
# clipboard manager).
receive_case "same text, new ID" "$(hexof '4000000002:')$R1" none
receive_case "no colon" "$(hexof 'kein Trenner')" none
receive_case "invalid ID" "$(hexof '12a:x')" none
receive_case "empty datagram" "" none
receive_case "empty text" "$(hexof '4000000004:')" ""
receive_case "8192 bytes" "$(hexof '4000000005:')$big_text" "$big_text"
receive_case "8193 bytes" "$(hexof '4000000006:')${big_text}79" none
receive_case "datagram after the errors" "$(hexof '4000000007:weiter')" "$(hexof weiter)"
receive_case "datagram with Tavelin's own last ID" "$(hexof "$LAST_SEND_ID:fremd")" none
copy_case "copy after receiving" "set $T2" "$T2"

# ---- a copy from an X11 program ---------------------------------------------------------------

# Wine brings X11's clipboard in (turning LF into CRLF); it is shared once like any copy.
m=$(capture_mark B)
v=$(viewer_mark watch)
printf 'aus X11\nzweite Zeile' >"$RUN/x11.txt"
spawn A "$RUN/x11.txt" "$RUN/xclip.log" xclip -selection clipboard -quiet
wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
check_eq "X11 copy: exactly one datagram" 1 "$(count_from B "$IP4_A" "$m")"
check_datagram "X11 copy: the text with CRLF" "$(captured_from B "$IP4_A" "$m" | head -1)" \
  "$(hexof 'aus X11\r\nzweite Zeile')"

# ---- clipboard held open by another program -------------------------------------------------

# held_case WHAT HOLDER_TEXT_HEX|- EXPECTED_TEXT_HEX SENT_TEXT_HEX|none: two datagrams arrive while
# another program holds the clipboard open for 3 s (making a copy of its own meanwhile, unless
# -). Once it lets go, the clipboard changed once and holds the expected text, and A sent what
# is expected.
held_case() {
  local what=$1 own=$2 expected=$3 sent=$4 m v
  [ "$own" == - ] && own=
  helper_start A holder hold 3000 ${own:+"$own"}
  wait_for "$PATIENCE" grep -q '^HOLDING' "$RUN/holder.out" || fail "$what: holder did not open the clipboard"
  m=$(capture_mark B)
  v=$(viewer_mark watch)
  HELD_ID=$((HELD_ID + 2))
  peer_send B 255.255.255.255 "$(hexof "$((HELD_ID - 1)):$what: erster")"
  peer_send B 255.255.255.255 "$(hexof "$HELD_ID:$what: zweiter")"
  wait_for "$PATIENCE" grep -q '^RELEASED' "$RUN/holder.out" || fail "$what: holder did not release"
  wait_for "$PATIENCE" changes_reach watch "$v" 1
  # A second change would follow the first at once: both texts wait for the same moment.
  sleep 2
  check_eq "$what: the clipboard changed once" 1 "$(draws_since watch "$v")"
  check_eq "$what: clipboard text" "$expected" "$(clip_get A)"
  sent_from_a "$what" "$m" "$sent"
  check "$what: Tavelin still running" alive "$TAV_main"
}
HELD_ID=4000000010
held_case "held clipboard" - "$(hexof 'held clipboard: zweiter')" none
# A copy made while the texts wait wins over them, and goes out as any copy.
held_case "held clipboard, a copy meanwhile" "$(hexof 'eigene Kopie')" "$(hexof 'eigene Kopie')" \
  "$(hexof 'eigene Kopie')"
copy_case "held clipboard: the next local copy is shared" "set $T1" "$T1"

# Held for longer than a text waits: it is given up, and the user is told why. Held 10 s, twice
# what a text waits, so that a slow start of the sender cannot let it land after all.
before=$(clip_get A)
helper_start A holder hold 10000
wait_for "$PATIENCE" grep -q '^HOLDING' "$RUN/holder.out" || fail "holder did not open the clipboard"
peer_send B 255.255.255.255 "$(hexof "$((HELD_ID + 1)):zu lange gehalten")"
box=$(helper_run A box Tavelin 30000 ok)
check "held too long: a box titled \"Tavelin\" appears" grep -q '^BOX ' <<<"$box"
box_text=$(sed -n "s/^CHILD .* class=$(hexof Static) text=\([0-9a-f][0-9a-f]*\)$/\1/p" <<<"$box" |
  unhex | tr -d '\r' | tr '\n' ' ')
log "held too long: the box says [$box_text]"
check "held too long: the box says the clipboard could not be opened" \
  grep -q '^Zwischenablage .* kann nicht geöffnet werden' <<<"$box_text"
wait_for "$PATIENCE" grep -q '^RELEASED' "$RUN/holder.out" || fail "holder did not release"
sleep "$QUIET"
check_eq "held too long: the clipboard is left alone" "$before" "$(clip_get A)"

check "end: Tavelin still running" alive "$TAV_main"
viewer_quit watch
finish
