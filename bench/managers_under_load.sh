#!/usr/bin/env bash
# How often a clipboard manager that takes every copy over at once gets its turn before
# Tavelin's question on a busy machine. The scenario e2e_x11_managers runs ROUNDS times on each
# of 2 x PAIRS pairs of CPUs at once: PAIRS pairs are each held by LOOPS busy loops of their own,
# like a loaded two-core machine (LOOPS=2: both cores busy), the other PAIRS pairs are left idle,
# the baseline of the same run. A copy whose marks could not be asked before the manager replaced
# it is kept back (it may have been a password), and the run fails its checks for that copy.
# Prints each failed run's checks and the runs that passed, loaded and idle.
#
#   bench/managers_under_load.sh   (the native preset's build; needs root; ROUNDS=3 PAIRS=3
#                                   LOOPS=2 take about 5 minutes on 12 CPUs)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=${ROUNDS:-3}
PAIRS=${PAIRS:-3}
LOOPS=${LOOPS:-2}
[ "$(id -u)" -eq 0 ] || { echo "needs root: the scenario builds test hosts" >&2; exit 2; }
cpus=$(nproc)
[ $((PAIRS * 4)) -le "$cpus" ] ||
  { echo "PAIRS=$PAIRS needs $((PAIRS * 4)) CPUs, $cpus here" >&2; exit 2; }
build=$root/build/native
[ -x "$build/app/tavelin" ] || { echo "no native build: cmake --build --preset native" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# run_pair N LOOPS: the scenario ROUNDS times on the Nth pair of CPUs from the top.
run_pair() {
  local pair=$1 loops=$2 cpus round busy i
  cpus="$((cpus_top - 2 * pair - 1)),$((cpus_top - 2 * pair))"
  for round in $(seq "$ROUNDS"); do
    busy=()
    for i in $(seq "$loops"); do
      taskset -c "$cpus" sh -c 'while :; do :; done' &
      busy+=($!)
    done
    taskset -c "$cpus" bash "$root/tests/e2e/e2e_x11_managers.sh" --tavelin-linux \
      "$build/app/tavelin" --xhelper "$build/tests/e2e/e2e_xcliphelper" \
      --work "$build/tests/e2e" >"$out/run.$loops.$pair.$round" 2>&1
    echo $? >"$out/rc.$loops.$pair.$round"
    [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}"
  done
}

# The highest CPUs: the lowest are the ones the rest of the machine's work starts on.
cpus_top=$((cpus - 1))
pids=()
for pair in $(seq 0 $((2 * PAIRS - 1))); do
  if [ "$pair" -lt "$PAIRS" ]; then run_pair "$pair" "$LOOPS" & else run_pair "$pair" 0 & fi
  pids+=($!)
done
wait "${pids[@]}"

# summary LOOPS: how many runs with LOOPS busy loops passed, and what failed in the others.
summary() {
  local passed=0 runs=0 rc name
  for rc in "$out"/rc."$1".*; do
    name=${rc##*/rc.}
    runs=$((runs + 1))
    if [ "$(cat "$rc")" -eq 0 ]; then
      passed=$((passed + 1))
    else
      echo "   $name: $(grep -h 'FAIL:' "$out/run.$name" | sed 's/^\[[^]]*\] //' | paste -sd';')"
    fi
  done
  echo "$1 busy loops on each pair of CPUs: $passed of $runs runs passed"
}
summary "$LOOPS"
summary 0
