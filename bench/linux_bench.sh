#!/usr/bin/env bash
# The Linux version measured on test hosts in network namespaces (needs root), beside a minimal
# Qt 6 tray program of our own, in the same run:
#   footprint  RSS after start, threads, and voluntary context switches of every thread over
#              TAVELIN_IDLE_SECONDS (default 60) of idling, for both programs;
#   latency    from an xclip copy on host L1 to the text on host L2's clipboard, over
#              TAVELIN_COPIES copies (default 50), against the 300 ms settle delay.
#
#   bench/linux_bench.sh [BUILD]     BUILD defaults to build/release (the release preset)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
idle=${TAVELIN_IDLE_SECONDS:-60}
copies=${TAVELIN_COPIES:-50}
mkdir -p "$build/bench/work"
E2E_DEADLINE=$((idle + copies * 2 + 240))
set -- --tavelin-linux "$build/app/tavelin" --xhelper "$build/bench/e2e_xcliphelper" \
  --work "$build/bench/work"
source "$root/tests/e2e/lib_linux.sh"
MINIMAL=$build/bench/qt_tray_minimal
[ -x "$MINIMAL" ] || { echo "no $MINIMAL: build the release preset first" >&2; exit 2; }
require_environment
net_setup L1 L2
linux_host L1
linux_host L2

# ---- footprint -------------------------------------------------------------------------------

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

linux_spawn L1 "$RUN/minimal.log" "$MINIMAL"
minimal=$SPAWNED
linux_start L1 one
wait_for 30 tray_count_is L1 1 || log "Tavelin's icon did not dock"
sleep 3
printf 'footprint after start (kB RSS, threads):\n'
printf '  minimal Qt tray program  %6d kB  %d threads\n' "$(rss_kb "$minimal")" \
  "$(ls /proc/"$minimal"/task | wc -l)"
printf '  Tavelin                  %6d kB  %d threads\n' "$(rss_kb "$TAV_one")" \
  "$(ls /proc/"$TAV_one"/task | wc -l)"
printf '  difference               %6d kB\n' $(($(rss_kb "$TAV_one") - $(rss_kb "$minimal")))

"$PYTHON" "$root/bench/procstat.py" idle "$idle" minimal="$minimal" Tavelin="$TAV_one"

# ---- latency ---------------------------------------------------------------------------------

linux_start L2 two
wait_for 30 tray_count_is L2 1 || log "Tavelin's icon did not dock on L2"
watch_start L1 w1
watch_start L2 w2
sleep 1
: >"$RUN/latency"
for i in $(seq "$copies"); do
  text=$(hexof "Messung $i: Grüße")
  start=${EPOCHREALTIME/[.,]/}
  xclip_set L1 "$text"
  if wait_for 5 grep -q " $text " "$RUN/w2.watch"; then
    arrived=$(awk -v t="$text" '$3 == t { print $4; exit }' "$RUN/w2.watch")
    copied=$(awk -v t="$text" '$3 == t { print $4; exit }' "$RUN/w1.watch")
    echo "$(((arrived - start) / 1000)) $(((arrived - copied) / 1000))" >>"$RUN/latency"
  else
    log "copy $i did not arrive"
  fi
  sleep 0.5
done
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }
printf 'latency over %d copies (ms; the settle delay is 300):\n' "$(wc -l <"$RUN/latency")"
printf '  from starting xclip on L1:        median %s, min %s, max %s\n' \
  "$(cut -d' ' -f1 "$RUN/latency" | median)" "$(cut -d' ' -f1 "$RUN/latency" | sort -n | head -1)" \
  "$(cut -d' ' -f1 "$RUN/latency" | sort -n | tail -1)"
printf '  from the change on L1 (watcher):  median %s, min %s, max %s\n' \
  "$(cut -d' ' -f2 "$RUN/latency" | median)" "$(cut -d' ' -f2 "$RUN/latency" | sort -n | head -1)" \
  "$(cut -d' ' -f2 "$RUN/latency" | sort -n | tail -1)"
finish
