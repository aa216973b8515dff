#!/usr/bin/env bash
# Copies that cross on the network. A datagram that arrives while the user's copy waits its 300 ms
# to go out was copied before it, on a machine whose first sends were lost here: the user's copy
# goes out and stays. And with the Linux version: three machines whose clipboard managers set
# each text again 2.8 s late, and three copies made on them at once: the burst ends, with one ID
# per copy. Runs the program it is given: the Windows one (--tavelin, --helper) or the Linux
# version (--tavelin-linux, --xhelper).
source "$(dirname "$0")/lib_linux.sh"
use_given_program
require_environment
if [ -n "$TAVELIN" ]; then
  net_setup A P
  WATCH_FILE="$RUN/watch.out" CHANGE_PREFIX=DRAW
else
  net_setup A B C P
  WATCH_FILE="$RUN/watch.watch" CHANGE_PREFIX=CHANGE
fi
program_host A
peer_start P
program_start A a
check "A: the icon is docked" wait_for "$PATIENCE" tray_count_is A 1
watch_on A watch
sleep "$QUIET"

# ---- a datagram while the user's copy waits -----------------------------------------------------

# older_case WHAT DELAY_MS ID: P broadcasts X with the fresh ID that long after A's watcher saw
# the user copy Y, then once more after Y went out (a repeat). Y goes out, once, and stays on A's
# clipboard; X never lands.
older_case() {
  local what=$1 delay=$2 id=$3 y x m v sender
  y=$(hexof "Y, kopiert: $what")
  x=$(hexof "$id:X, älter")
  m=$(capture_mark P)
  v=$("$CHANGE_MARK" watch)
  # Started before the copy, so that its own start takes nothing of the delay.
  ip netns exec "$NS_P" "$PYTHON" "$E2E_DIR/udp_peer.py" send-after "$WATCH_FILE" "$v" \
    "$CHANGE_PREFIX" "$delay" 255.255.255.255 "$x" </dev/null >"$RUN/send-after.$id.log" 2>&1 &
  sender=$!
  track "$sender"
  copy_on A "$y"
  wait "$sender"
  log "$what: $(cat "$RUN/send-after.$id.log")"
  wait_datagrams P "$IP4_A" "$m" 1 10
  # The countdown is 300 ms: a datagram held for it would have landed long before.
  sleep 2
  check_eq "$what: one datagram from A" 1 "$(count_from P "$IP4_A" "$m")"
  check_datagram "$what: it carries the copy" "$(captured_from P "$IP4_A" "$m" | head -1)" "$y"
  check_eq "$what: A's clipboard holds the copy" "$y" "$("$CLIP_GET" A)"
  check_eq "$what: A's clipboard changed once" 1 "$("$CHANGES_SINCE" watch "$v")"
  peer_send P 255.255.255.255 "$x"
  sleep "$QUIET"
  check_eq "$what: X's repeat leaves the copy" "$y" "$("$CLIP_GET" A)"
  check_eq "$what: A sent nothing more" 1 "$(count_from P "$IP4_A" "$m")"
}
older_case "X 50 ms after the copy" 50 3900000050
older_case "X 150 ms after the copy" 150 3900000150

# The countdown of a text that is no copy of the user's does not lose a datagram: P's text,
# received, is copied again at once (a manager would), and X arrives during that countdown.
m=$(capture_mark P)
v=$("$CHANGE_MARK" watch)
peer_send P 255.255.255.255 "$(hexof '3900000300:empfangen')"
wait_for "$PATIENCE" changes_reach watch "$v" 1
sleep "$QUIET"  # Wine may report a change twice
ip netns exec "$NS_P" "$PYTHON" "$E2E_DIR/udp_peer.py" send-after "$WATCH_FILE" \
  "$("$CHANGE_MARK" watch)" \
  "$CHANGE_PREFIX" 100 255.255.255.255 "$(hexof '3900000301:X, danach')" \
  </dev/null >"$RUN/send-after.echo.log" 2>&1 &
sender=$!
track "$sender"
copy_on A "$(hexof 'empfangen')"
wait "$sender"
log "echo: $(cat "$RUN/send-after.echo.log")"
check "a received text copied again, X during its countdown: X lands" \
  wait_for "$PATIENCE" eval '[ "$("$CLIP_GET" A)" == "$(hexof "X, danach")" ]'
sleep "$QUIET"
check_eq "a received text copied again, X during its countdown: nothing sent" 0 \
  "$(count_from P "$IP4_A" "$m")"

check "A: Tavelin still running" alive "$TAV_a"
[ -n "$TAVELIN" ] && finish

# ---- three copies at once, managers 2.8 s late ------------------------------------------------

# Each host's manager sets every new text again 2.8 s after it appeared, also one that was
# replaced since, as some managers set a text again late. Tavelin's echo moment is 3 s.
program_host B
program_host C
program_start B b
program_start C c
check "B: the icon is docked" wait_for "$PATIENCE" tray_count_is B 1
check "C: the icon is docked" wait_for "$PATIENCE" tray_count_is C 1
for host in A B C; do
  linux_spawn "$host" "$RUN/manager.$host.log" "$XHELPER" manager "$RUN/manager.$host" 2800
  wait_for "$PATIENCE" grep -qs '^READY' "$RUN/manager.$host" ||
    { fail "manager on $host did not start"; finish; }
done
sleep "$QUIET"

# burst_case WHAT GAP: A, B and C copy a text each, GAP seconds apart: one ID per copy, and then
# all is quiet. At once, each host's countdown runs while the others' copies arrive; 0.4 s apart,
# each host has applied the earlier copies before it sends its own, and all three went over its
# network within a second: each is an echo when its manager sets it again.
burst_case() {
  local what=$1 gap=$2 m host src
  m=$(capture_mark P)
  for host in A B C; do
    hexof "$what: von $host" | unhex >"$RUN/xclip.$host.in"
  done
  for host in A B C; do
    linux_spawn "$host" "$RUN/xclip.$host.log" xclip -selection clipboard -quiet \
      -i "$RUN/xclip.$host.in"
    sleep "$gap"
  done
  # The copies go out by 1.1 s, the managers set them again from 2.8 s on, and whatever that
  # sends goes out by 4.2 s and is set again by 7 s: 12 s see a second round.
  sleep 12
  check_eq "$what: three IDs" 3 "$(count_from P any "$m")"
  for host in A B C; do
    src="IP4_$host"
    check_eq "$what: one ID from $host" 1 "$(count_from P "${!src}" "$m")"
  done
  m=$(capture_mark P)
  # Longer than a manager's 2.8 s and the countdown: another round would be seen.
  sleep 6
  check_eq "$what: the burst has ended" 0 "$(count_from P any "$m")"
}
burst_case "three copies at once" 0
burst_case "three copies 0.4 s apart" 0.4
for host in A B C; do
  check "$host: Tavelin still running" alive "$(eval echo "\$TAV_${host,,}")"
done
finish
