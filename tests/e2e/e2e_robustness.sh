#!/usr/bin/env bash
# Tavelin on host A where things go wrong around it: a slow clipboard viewer ahead of it, sends
# that fail, no network, a sender from a link-local address, a tool that closes every window, and
# a flood of datagrams. B is a plain peer on A's link. (Senders beyond a router:
# e2e_routed_senders.)
source "$(dirname "$0")/lib.sh"
require_environment
net_setup A B
wine_host A
peer_start B

# Windows keeps the link-local network on-link on every interface.
ip -n "$NS_A" route add 169.254.0.0/16 dev eth0

tavelin_start A main
check "start-up: the icon is docked in the tray" wait_for "$PATIENCE" tray_count_is A 1
viewer_join A watch

# copy_shared WHAT TEXT_HEX: a copy on A goes out as exactly one datagram with the text.
copy_shared() {
  local m
  m=$(capture_mark B)
  clip_set A "$2"
  sent_from_a "$1" "$m" "$2"
}

# received WHAT SOURCE_ADDRESS ID TEXT yes|no: B sends a datagram from one of its addresses;
# it lands on A's clipboard or it does not.
received() {
  local what=$1 from=$2 payload v
  payload="$(hexof "$3:")$(hexof "$4")"
  v=$(viewer_mark watch)
  peer_send B 255.255.255.255 "$payload" "$from"
  if [ "$5" == yes ]; then
    wait_for "$PATIENCE" draws_at_least watch "$v" 1
    check_eq "$what: lands on the clipboard" "$(hexof "$4")" "$(clip_get A)"
  else
    sleep "$QUIET"
    check_eq "$what: the clipboard is unchanged" 0 "$(draws_since watch "$v")"
  fi
}

# ---- a slow viewer ahead of Tavelin ------------------------------------------------------------

# A clipboard manager that joined after Tavelin passes every notification on 600 ms late. A
# datagram is applied, and soon after the user copies: both notifications reach Tavelin after the
# copy. The copy must still go out, and the received text must not.
viewer_join A slow 600
id=4000000100
for after in 200 400; do
  id=$((id + 1))
  text=$(hexof "kopiert $after ms nach dem Empfang")
  m=$(capture_mark B)
  helper_start A "copier$after" set-after-change "$after" "$text"
  wait_for "$PATIENCE" grep -q '^READY' "$RUN/copier$after.out" || fail "copier did not start"
  peer_send B 255.255.255.255 "$(hexof "$id:empfangen")"
  wait_for "$PATIENCE" grep -q '^SET' "$RUN/copier$after.out" || fail "copier did not copy"
  wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
  # Wine sometimes reports one change twice; behind the slow viewer the repeat can come after
  # the countdown and send the copy once more. What counts: the copy goes out, the received
  # text does not.
  n=$(count_from B "$IP4_A" "$m")
  check "slow viewer, copy $after ms after a received text: sent ($n datagrams)" [ "$n" -ge 1 ]
  while read -r dg; do
    check_datagram "slow viewer, copy $after ms after a received text: the copy" "$dg" "$text"
  done < <(captured_from B "$IP4_A" "$m")
done
m=$(capture_mark B)
received "slow viewer, a received text alone" "$IP4_B" 4000000110 "nur empfangen" yes
sleep "$QUIET"
check_eq "slow viewer, a received text alone: nothing sent back" 0 "$(count_from B "$IP4_A" "$m")"
copy_shared "slow viewer, the next copy" "$(hexof 'danach kopiert')"
viewer_quit slow

# ---- sends that fail -------------------------------------------------------------------------

# box_after WHAT: the error box that a failed send shows must be titled "Tavelin"; its text in
# BOX_TEXT. OK is pressed, and Tavelin goes on.
box_after() {
  local box
  box=$(helper_run A box Tavelin 30000 ok)
  check "$1: a box titled \"Tavelin\" appears" grep -q '^BOX ' <<<"$box"
  BOX_TEXT=$(sed -n "s/^CHILD .* class=$(hexof Static) text=\([0-9a-f][0-9a-f]*\)$/\1/p" <<<"$box" |
    unhex | tr -d '\r')
  log "$1: the box says [$BOX_TEXT]"
}

# A text far over the datagram limit: "Package zu groß.", nothing sent.
m=$(capture_mark B)
helper_run A set-repeat "$(hexof 'x')" 1048576 >/dev/null
box_after "1 MB text"
check_eq "1 MB text: the box text" "Package zu groß." "$BOX_TEXT"
check "1 MB text: Tavelin still running" alive "$TAV_main"
check_eq "1 MB text: nothing sent" 0 "$(count_from B "$IP4_A" "$m")"
copy_shared "after the 1 MB text" "$(hexof 'wieder klein')"

# No adapter to broadcast on: offline is no error, the copy goes nowhere. The adapter's routes
# go down with it.
ip -n "$NS_A" link set eth0 down
clip_set A "$(hexof 'ohne Netz')"
# A box would come with the failed send, at once after the copy: 3 s cover that.
check "no network: no box" eval '! helper_run A box Tavelin 3000 ok | grep -q "^BOX "'
check "no network: Tavelin still running" alive "$TAV_main"
ip -n "$NS_A" link set eth0 up
ip -n "$NS_A" route add 255.255.255.255/32 dev eth0
ip -n "$NS_A" route add 169.254.0.0/16 dev eth0
copy_shared "after the network is back" "$(hexof 'mit Netz')"

# A working network whose system refuses the send (a local firewall drops it): the system's
# error, in German where it has no text, in one box. The copy before went out a moment ago: its
# last repeat, due about when the refused copy's countdown ends, is refused too and shows nothing.
ip netns exec "$NS_A" nft add table ip refuse
ip netns exec "$NS_A" nft add chain ip refuse output '{ type filter hook output priority 0; }'
ip netns exec "$NS_A" nft add rule ip refuse output udp dport 55564 drop
clip_set A "$(hexof 'abgewiesen')"
box_after "send refused"
if [ -n "$BOX_TEXT" ] && [[ "$BOX_TEXT" != Windows\ Sockets* ]]; then
  pass "send refused: the box gives the system's error in German"
else
  fail "send refused: the box says [$BOX_TEXT]"
fi
# A second box would come within 2 s: the repeats of the copy before end 1.5 s after its send,
# and the refused copy's send came with the box.
check "send refused: one box only" eval '! helper_run A box Tavelin 3000 ok | grep -q "^BOX "'
check "send refused: Tavelin still running" alive "$TAV_main"
ip netns exec "$NS_A" nft delete table ip refuse
copy_shared "after the firewall lets it pass" "$(hexof 'durchgelassen')"

# ---- who may send ----------------------------------------------------------------------------

# A link-local source is on A's link by definition, though A has no such address.
ip -n "$NS_B" addr add 169.254.7.7/16 dev eth0
received "from 169.254.7.7" 169.254.7.7 4000000120 "von link-lokal" yes
received "a neighbour after it" "$IP4_B" 4000000122 "vom Nachbarn" yes

# ---- a program that hangs with its copy ---------------------------------------------------

# Office offers its text by delayed rendering: it makes it only when someone asks for it. Here a
# program copies so and then hangs. Asking it with the clipboard open would keep every other
# program from the clipboard, and Tavelin from everything else, for as long as it hangs: the
# read fails instead and says so, and a text received meanwhile lands as soon as Windows lets a
# write through (it waits for a hung owner a few seconds itself). The program hangs until the
# test lets it go, so all of this must happen while it hangs.
owner_is() { [ "$(helper_run "$1" owner)" == "OWNER exe=$2" ]; }
m=$(capture_mark B)
helper_start A hung set-delayed-hang "$(winpath "$RUN/hung")" "$(hexof 'zu spät gerendert')"
wait_for "$PATIENCE" grep -q '^SET' "$RUN/hung.out" || fail "the hanging program did not copy"
box_after "a hung program's copy"
check "a hung program's copy: the box says the clipboard cannot be had" \
  grep -q '^Zwischenablage .* kann nicht geöffnet werden\.$' <<<"$BOX_TEXT"
check "a hung program's copy: another program can open the clipboard meanwhile" \
  helper_run A try-open 2000
text=$(hexof 'empfangen, während es hängt')
sent_at=$(date +%s.%N)
peer_send B 255.255.255.255 "$(hexof '4000000130:')$text"
if wait_for "$PATIENCE" owner_is A Tavelin.exe; then
  pass "a hung program's copy: a received text lands meanwhile"
  log "a hung program's copy: the received text landed within" \
    "$(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $sent_at }") s of its send"
else
  fail "a hung program's copy: a received text lands meanwhile: not within 30 s"
fi
check_eq "a hung program's copy: the received text" "$text" "$(clip_get A)"
check "a hung program's copy: all of it while the program hangs" \
  eval '! grep -q "^BACK" "$RUN/hung.out"'
touch "$RUN/hung.quit"
wait_for "$PATIENCE" grep -q '^END' "$RUN/hung.out" || fail "the hanging program did not end"
check_eq "a hung program's copy: nothing sent" 0 "$(count_from B "$IP4_A" "$m")"
copy_shared "a hung program's copy: the next copy" "$(hexof 'wieder flott')"

# ---- closing windows ------------------------------------------------------------------------

# taskkill without /F and the Restart Manager ask top-level windows to close, the tray icon's
# own window among them. Either way Tavelin ends with exit code 0 and takes its icon with it;
# it never goes on without a way to quit it.
log "$(helper_run A close-windows Tavelin.exe TavelinTrayIcon)"
tavelin_wait main 20
check_eq "the tray icon's window closed: exit code" 0 "$EXIT_main"
check "the tray icon's window closed: the icon is gone" wait_for "$PATIENCE" tray_count_is A 0

tavelin_start A closed
check "every window closed: Tavelin started again" wait_for "$PATIENCE" tray_count_is A 1
log "$(helper_run A close-windows Tavelin.exe)"
tavelin_wait closed 20
check_eq "every window closed: exit code" 0 "$EXIT_closed"
check "every window closed: the icon is gone" wait_for "$PATIENCE" tray_count_is A 0

# ---- a flood ---------------------------------------------------------------------------------

tavelin_start A flooded
check "flood: Tavelin started again" wait_for "$PATIENCE" tray_count_is A 1
FLOODED_PID=$(program_pid A Tavelin.exe)
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$FLOODED_PID/status"; }
sleep 1
rss_before=$(rss)
read_before=$(udp_in A)
ip netns exec "$NS_B" "$PYTHON" "$E2E_DIR/udp_peer.py" flood 255.255.255.255 100000 \
  "$(hexof 'Flut ohne Trenner')" </dev/null >"$RUN/flood.out" 2>&1 &
flooder=$!
track "$flooder"
rss_max=$rss_before
while alive "$flooder"; do
  r=$(rss)
  [ "$r" -gt "$rss_max" ] && rss_max=$r
  sleep 0.2
done
check_eq "flood: 100000 datagrams sent" 100000 "$(cat "$RUN/flood.out")"
r=$(rss)
[ "$r" -gt "$rss_max" ] && rss_max=$r
log "flood: RSS before ${rss_before} kB, at most ${rss_max} kB;" \
  "$(($(udp_in A) - read_before)) datagrams read by Tavelin, the rest dropped by A's kernel"
check "flood: memory stays flat (within 16 MB)" [ $((rss_max - rss_before)) -lt 16384 ]
copy_shared "flood: a copy after it" "$(hexof 'nach der Flut')"
check "flood: the tray menu opens" tray_menu A
tray_menu_quit A
tavelin_wait flooded 30
check_eq "flood: \"Tavelin beenden\" ends Tavelin with exit code 0" 0 "$EXIT_flooded"

viewer_quit watch
finish
