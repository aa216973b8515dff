#!/usr/bin/env bash
# Tavelin on Wayland, measured on two test hosts in network namespaces (needs root), each with a
# headless Sway of its own:
#   latency  from a wl-copy on host A to the text on host B's clipboard, over TAVELIN_COPIES
#            copies (default 50), against the 300 ms settle delay every copy waits on purpose;
#   idle     voluntary context switches of each of Tavelin's threads over TAVELIN_IDLE_SECONDS
#            (default 60) of idling.
# Each clipboard change is stamped by `wl-paste --watch` on its host, the same way on both, so
# the stamping's own cost cancels out.
#
#   bench/wayland_bench.sh [BUILD]     BUILD defaults to build/release (the release preset)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
IDLE=${TAVELIN_IDLE_SECONDS:-60}
COPIES=${TAVELIN_COPIES:-50}
SETTLE_MS=300
mkdir -p "$build/bench/work"
E2E_DEADLINE=$((IDLE + COPIES * 2 + 240))
set -- --tavelin-linux "$build/app/tavelin" --work "$build/bench/work"
source "$root/tests/e2e/lib_wayland.sh"
require_wayland

net_setup A B
wayland_host A
wayland_host B
tavelin_wayland_start A a
tavelin_wayland_start B b
wait_for 20 sync_port_bound A && wait_for 20 sync_port_bound B ||
  { fail "Tavelin did not start"; finish; }
sleep 1

# stamp HOST: one line per clipboard change of HOST: "<ns since the epoch> <text as hex>".
for host in A B; do
  wayland_prefix "$host"
  "${WLP[@]}" wl-paste -n --watch \
    sh -c 'printf "%s " "$(date +%s%N)"; od -An -v -tx1 | tr -d " \n"; echo' \
    </dev/null >"$RUN/stamps.$host" 2>/dev/null &
  track $!
done
sleep 1

log "latency: $COPIES copies on A"
for i in $(seq "$COPIES"); do
  wl_copy A "$(hexof "latency $i $RANDOM")"
  sleep 0.8
done
sleep 1
latencies=$(awk 'NR == FNR { sent[$2] = $1; next } ($2 in sent) { printf "%.1f\n", ($1 - sent[$2]) / 1e6 }' \
  "$RUN/stamps.A" "$RUN/stamps.B" | sort -n)
count=$(grep -c . <<<"$latencies")
check_eq "every copy arrived on B" "$COPIES" "$count"
if [ "$count" -gt 0 ]; then
  median=$(awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' <<<"$latencies")
  p10=$(awk -v n="$count" 'NR == int((n - 1) * 0.1) + 1' <<<"$latencies")
  p90=$(awk -v n="$count" 'NR == int((n - 1) * 0.9) + 1' <<<"$latencies")
  log "latency from a copy on A to the text on B: median $median ms (p10 $p10, p90 $p90, n $count)"
  log "against the settle delay: median − $SETTLE_MS ms = $(awk -v m="$median" -v s=$SETTLE_MS 'BEGIN { printf "%.1f", m - s }') ms, ratio $(awk -v m="$median" -v s=$SETTLE_MS 'BEGIN { printf "%.3f", m / s }')"
fi

log "idle: $IDLE s"
sleep 2
"$PYTHON" "$root/bench/procstat.py" idle "$IDLE" Tavelin="$TAV_a" |
  while read -r line; do log "$line"; done

finish
