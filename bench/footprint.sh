#!/usr/bin/env bash
# Tavelin's footprint beside a do-nothing Win32 program with one hidden window (idle_window),
# both started the same way on the same test host: resident and private memory, threads, and
# each thread's voluntary context switches and CPU time over IDLE_SECONDS (default 60) with
# nothing happening; then what Tavelin's private memory above the baseline's is made of.
#
#   bench/footprint.sh [--bits 32|64]
source "$(dirname "$0")/wine_bench.sh"

net_setup A
wine_host A
spawn A /dev/null "$RUN/idle.log" "${WINE[@]}" "$IDLE_WINDOW"
tavelin_start A t
wait_for 60 tray_count_is A 1 || { fail "no icon"; finish; }
# The do-nothing program may still be starting (Wine starts it through start.exe).
wait_for 30 program_pid A idle_window.exe >/dev/null
IDLE_PID=$(program_pid A idle_window.exe) || { fail "idle_window.exe not found"; finish; }
TAV_PID=$(program_pid A Tavelin.exe) || { fail "Tavelin.exe not found"; finish; }
# Past the start-up: the settle timer's first tick and Wine's loading of what comes late.
sleep 5
"$PYTHON" "$PROCSTAT" footprint "$IDLE_PID" "$TAV_PID" "${IDLE_SECONDS:-60}"
check "footprint measured" test $? -eq 0
check "Tavelin still running" alive "$TAV_PID"
finish
