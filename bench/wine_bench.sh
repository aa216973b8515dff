# Shared start of the benchmarks that run Tavelin.exe on test hosts; sourced by latency.sh,
# footprint.sh and flood.sh. Takes --bits 32 (default: the deliverable, under Wine 10 in WoW64
# mode in scripts/wow64's root) or --bits 64 (the windows64 build under this machine's wine64),
# builds what is needed, then sets up the end-to-end machinery (tests/e2e/lib.sh): test hosts in
# network namespaces of their own, everything ended on exit. Needs root.
BENCH_PROJECT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BITS=32
while [ $# -gt 0 ]; do
  case "$1" in
    --bits) BENCH_BITS=$2; shift 2 ;;
    *) echo "usage: $0 [--bits 32|64]" >&2; exit 2 ;;
  esac
done
if [ "$BENCH_BITS" == 32 ] && ! verdict=$("$BENCH_PROJECT/scripts/can-run-32bit"); then
  echo "$verdict: measuring the 64-bit program (the same sources) instead" >&2
  BENCH_BITS=64
fi
case "$BENCH_BITS" in
  32) BENCH_PRESET=windows; BENCH_WINE=(--wow64) ;;
  64) BENCH_PRESET=windows64; BENCH_WINE=() ;;
  *) echo "--bits 32 or 64" >&2; exit 2 ;;
esac
(
  cd "$BENCH_PROJECT" &&
    cmake --preset "$BENCH_PRESET" >/dev/null &&
    cmake --build --preset "$BENCH_PRESET" --target Tavelin e2e_cliphelper idle_window >/dev/null &&
    { [ "$BENCH_BITS" == 64 ] || scripts/wow64 make; }
) || exit 1
BENCH_BUILD=$BENCH_PROJECT/build/$BENCH_PRESET
IDLE_WINDOW=$BENCH_BUILD/bench/idle_window.exe
PROCSTAT=$BENCH_PROJECT/bench/procstat.py
set -- --tavelin "$BENCH_BUILD/app/Tavelin.exe" --helper "$BENCH_BUILD/tests/e2e/e2e_cliphelper.exe" \
  --work "$BENCH_BUILD/bench" "${BENCH_WINE[@]}"
E2E_DEADLINE=${E2E_DEADLINE:-900}
source "$BENCH_PROJECT/tests/e2e/lib.sh"
require_environment
log "$BENCH_BITS-bit Tavelin.exe ($BENCH_PRESET build), $(nproc) cores, $(uname -r)"

