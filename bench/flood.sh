#!/usr/bin/env bash
# A flood from a third host: COUNT broadcasts (default 100,000) to Tavelin on host A as fast as
# the link takes them, a mix of valid ones with new IDs, no colon, empty, 8193 bytes, invalid
# UTF-8 and IDs out of range. Then: Tavelin is still up, its resident memory before and after,
# a copy made after the flood is shared normally, and "Tavelin beenden" still quits it with
# exit code 0.
#
#   bench/flood.sh [--bits 32|64]
source "$(dirname "$0")/wine_bench.sh"
COUNT=${COUNT:-100000}

net_setup A B F
wine_host A
tavelin_start A a
wait_for 60 tray_count_is A 1 || { fail "no icon"; finish; }
PID=$(program_pid A Tavelin.exe) || { fail "Tavelin.exe not found"; finish; }
# Counts the valid datagrams that reached A's clipboard.
viewer_join A watch
sleep 3
rss_before=$("$PYTHON" "$PROCSTAT" rss "$PID")
cpu_before=$("$PYTHON" "$PROCSTAT" cpu "$PID")
v=$(viewer_mark watch)

start=$(date +%s%N)
sent=$(ip netns exec "$NS_F" "$PYTHON" "$E2E_DIR/udp_peer.py" flood 255.255.255.255 "$COUNT" </dev/null)
log "flood: $sent datagrams in $((($(date +%s%N) - start) / 1000000)) ms"
# Done once Tavelin's CPU time stands still: what the socket held is handled.
cpu=-1
for _ in $(seq 600); do
  now=$("$PYTHON" "$PROCSTAT" cpu "$PID") || break
  [ "$now" == "$cpu" ] && break
  cpu=$now
  sleep 1
done
check "after the flood: Tavelin still running" alive "$PID"
log "Tavelin applied $(draws_since watch "$v") of the $(((COUNT + 6) / 7)) valid datagrams" \
  "(the rest did not fit the socket's queue) in $((cpu - cpu_before)) ms of CPU time"
rss_after=$("$PYTHON" "$PROCSTAT" rss "$PID")
log "resident memory: $rss_before kB before, $rss_after kB after: $((rss_after - rss_before)) kB"
check "after the flood: resident memory within 1 MB of before" \
  test $((rss_after - rss_before)) -le 1024 -a $((rss_before - rss_after)) -le 1024

# B listens only from now on: the flood reached it too.
peer_start B
TEXT=$(hexof 'Nach der Flut: Grüße 😀')
m=$(capture_mark B)
clip_set A "$TEXT"
sent_from_a "after the flood: a copy" "$m" "$TEXT"

check "after the flood: the tray menu opens" tray_menu A
tray_menu_quit A
tavelin_wait a 30
check_eq "after the flood: \"Tavelin beenden\" quits with exit code 0" 0 "$EXIT_a"
viewer_quit watch
finish
