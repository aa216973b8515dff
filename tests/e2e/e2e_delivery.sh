#!/usr/bin/env bash
# Every copy arrives. A laptop that starts offline: host A's adapter is down when Tavelin starts
# with a text on its clipboard; neither that text nor a copy made offline shows a box. The
# adapter comes up: the next copy goes out and a datagram from B is applied, without a restart.
# Wi-Fi that drops broadcasts: host C loses frames from A (nftables in C's namespace, before
# reassembly, as a receiver's radio loses them); each copy goes out a few times, the same bytes
# each time, so C still gets it, and a late repeat never puts an older text back over a newer
# one. B is a plain peer that captures what A sends.
#
# Runs the program it is given: the Windows one (--tavelin, --helper) or the Linux version
# (--tavelin-linux, --xhelper).
source "$(dirname "$0")/lib_linux.sh"
use_given_program
require_environment
command -v nft >/dev/null || skip "missing tools: nft (Debian: nftables)"
net_setup A B C
program_host A
program_host C
peer_start B

# loss_on_c MATCH: C drops the frames from A that MATCH selects (nft, a numgen counter of its
# own for each rule set), in place of any loss before.
loss_on_c() {
  ip netns exec "$NS_C" nft -f - <<NFT
flush ruleset
table ip loss {
  chain prerouting {
    type filter hook prerouting priority -450; policy accept;
    ip saddr $IP4_A $1 drop
  }
}
NFT
}

# no_box HOST: no error box comes up on HOST within 3 s; one that does is closed, so that the
# next check sees only its own. A box would follow the failed send of a copy made before, at
# once: 3 s cover that many times over.
no_box() {
  local box
  if [ -n "$TAVELIN" ]; then
    ! helper_run "$1" box Tavelin 3000 ok | grep -q '^BOX '
  elif box=$(wait_for 3 error_box "$1"); then
    xin "$1" xdotool windowfocus --sync "$box" key Return >/dev/null
    return 1
  fi
}

# holds HOST TEXT_HEX
holds() { [ "$("$CLIP_GET" "$1")" == "$2" ]; }

# ---- no network ------------------------------------------------------------------------------

ip -n "$NS_A" link set eth0 down
copy_on A "$(hexof 'vor dem Start kopiert, ohne Netz')"
program_start A main
program_start C other
check "start-up: A's icon is docked" wait_for "$PATIENCE" tray_count_is A 1
check "start-up: C's icon is docked" wait_for "$PATIENCE" tray_count_is C 1
check "offline start with a text on the clipboard: no box" no_box A
watch_on A watch
watch_on C watchc
copy_on A "$(hexof 'offline kopiert')"
# Through the copy's repeats, which would fail too.
sleep "$REPEAT_SPAN"
check "offline copy: no box" no_box A
check "offline: A still running" alive "$TAV_main"

# The route for the limited broadcast went down with the adapter and does not come back by itself.
ip -n "$NS_A" link set eth0 up
ip -n "$NS_A" route add 255.255.255.255/32 dev eth0
m=$(capture_mark B)
copy_on A "$(hexof 'wieder im Netz')"
sent_from_a "online again: the next copy" "$m" "$(hexof 'wieder im Netz')"
check "online again: no box" no_box A
wait_for "$PATIENCE" all_sends_from B "$IP4_A" "$m"
receive_case "online again: a datagram from B" "$(hexof '51001:von B, wieder im Netz')" \
  "$(hexof 'von B, wieder im Netz')"

# ---- Wi-Fi that drops broadcasts -------------------------------------------------------------

# C loses three of every four frames from A: only a repeat can bring a copy.
loss_on_c "numgen inc mod 4 < 3"
text=$(hexof 'über WLAN: Grüße')
m=$(capture_mark B)
v=$("$CHANGE_MARK" watchc)
copy_on A "$text"
check "lossy receiver: C gets the copy" wait_for "$PATIENCE" holds C "$text"
wait_for "$PATIENCE" all_sends_from B "$IP4_A" "$m"
sleep "$QUIET"
check_eq "lossy receiver: C's clipboard changed once" 1 "$("$CHANGES_SINCE" watchc "$v")"
sends=$(sends_from B "$IP4_A" "$m")
log "lossy receiver: A sent the copy $(grep -c . <<<"$sends") times"
check_eq "one copy: four sends" 4 "$(grep -c . <<<"$sends")"
check_eq "one copy: one ID, the same bytes each time" 1 "$(sort -u <<<"$sends" | grep -c .)"
check_datagram "one copy: its bytes" "$(head -1 <<<"$sends")" "$text"
check_eq "lossy receiver: C sends nothing back" 0 "$(count_from B "$IP4_C" "$m")"

# C loses A's next two frames, the first sends of X. B's newer text Y comes while X's repeats
# are due: A applies Y and sends X no more, so no late X lands on C after Y.
loss_on_c "numgen inc mod 1000 < 2"
x=$(hexof 'X, der ältere Text')
y=$(hexof 'Y, der neuere Text')
m=$(capture_mark B)
copy_on A "$x"
wait_for "$PATIENCE" at_least_from B "$IP4_A" "$m" 1
peer_send B 255.255.255.255 "$(hexof '52002:')$y"
check "newer text: A holds Y" wait_for "$PATIENCE" holds A "$y"
# A late X would have come within X's repeats, and they were due within REPEAT_SPAN.
sleep "$REPEAT_SPAN"
sleep "$QUIET"
check_eq "newer text: C holds Y, no late X" "$y" "$("$CLIP_GET" C)"
check_eq "newer text: X was one copy" 1 \
  "$(sends_from B "$IP4_A" "$m" | grep -v "^$y\$" | sort -u | grep -c .)"

check "end: A still running" alive "$TAV_main"
check "end: C still running" alive "$TAV_other"
finish
