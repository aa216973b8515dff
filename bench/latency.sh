#!/usr/bin/env bash
# Latency of one copied text from host A's clipboard to host B's, COPIES times (default 50),
# beside its floor: the settle delay (300 ms) plus one datagram's trip between the hosts,
# measured in the same run. Both clipboard times are taken inside the Wine prefixes by the
# helper (the moment A's write is closed, the moment B's viewer hears of Tavelin's write), on
# the machine's one real-time clock.
#
#   bench/latency.sh [--bits 32|64]
source "$(dirname "$0")/wine_bench.sh"
COPIES=${COPIES:-50}

net_setup A B
wine_host A
wine_host B
tavelin_start A a
tavelin_start B b
wait_for 60 tray_count_is A 1 && wait_for 60 tray_count_is B 1 || { fail "no icons"; finish; }
# At the head of B's chain, so it hears of Tavelin's write first.
viewer_join B watchB
sleep 1

# One datagram's trip: half the median round trip of 200 between the two namespaces.
spawn B /dev/null "$RUN/echo.log" "$PYTHON" "$E2E_DIR/udp_peer.py" echo 55565
sleep 0.5
trip=$(ip netns exec "$NS_A" "$PYTHON" "$E2E_DIR/udp_peer.py" trip "$IP4_B" 55565 200)

# Copies 700 ms apart: each starts a countdown of its own (300 ms) and lands before the next.
texts=()
for i in $(seq "$COPIES"); do texts+=("$(hexof "Latenz $i: Grüße 😀")"); done
v=$(viewer_mark watchB)
helper_run A burst 700 "${texts[@]}" >"$RUN/copies"
wait_for 10 draws_at_least watchB "$v" "$COPIES"
viewer_lines watchB "$v" | awk '/^DRAW/ && !seen[$2]++ { sub("t=", "", $4); print $4 }' >"$RUN/arrivals"
awk '/^SET/ { sub("t=", "", $3); print $3 }' "$RUN/copies" >"$RUN/copied"

"$PYTHON" - "$RUN/copied" "$RUN/arrivals" "$trip" "$BENCH_BITS" <<'PY'
import sys
copied = [int(x) for x in open(sys.argv[1])]
arrived = [int(x) for x in open(sys.argv[2])]
trip, bits = float(sys.argv[3]), sys.argv[4]
if len(copied) != len(arrived):
    sys.exit(f"{len(copied)} copies but {len(arrived)} arrivals")
ms = sorted((b - a) / 1000 for a, b in zip(copied, arrived))
floor = 300 + trip
median = ms[len(ms) // 2] if len(ms) % 2 else (ms[len(ms) // 2 - 1] + ms[len(ms) // 2]) / 2
p99 = ms[max(0, -(-99 * len(ms) // 100) - 1)]  # nearest rank
print(f"{bits}-bit, {len(ms)} copies: median {median:.1f} ms, p99 {p99:.1f} ms, "
      f"min {ms[0]:.1f} ms, max {ms[-1]:.1f} ms")
print(f"floor {floor:.2f} ms (300 ms settle delay + {trip:.3f} ms trip): median +{median - floor:.1f} ms, "
      f"p99 +{p99 - floor:.1f} ms (goal: +10 and +30)")
PY
check "latency measured" test $? -eq 0
viewer_quit watchB
finish
