#!/usr/bin/env bash
# Copies over Wi-Fi that drops broadcasts. The Linux version on host S sends COPIES short texts
# (40 bytes) and COPIES texts of 6000 bytes (5 IP fragments each), one every 2 s, copied with
# xclip on S's display. RECEIVERS hosts (default 11) each lose LOSS per mille (default 100) of
# the UDP frames they receive: nftables in the host's namespace, before reassembly, so each
# fragment is lost on its own, as on a radio (this kernel has no netem). A copy reaches a
# receiver when one of its sends arrives whole: Tavelin applies the first and ignores the
# others by their ID, so a plain peer that captures what arrives stands in for it. One more
# host, M, loses nothing and counts the sends and bytes that each copy puts on the air.
# The program and the baseline (a build from before the repeats) run one after the other on
# the same hosts, in the same run.
#
#   bench/loss_bench.sh PROGRAM BASELINE_PROGRAM      (Linux builds of Tavelin; needs root and
#                                                      nftables; about 5 minutes)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(realpath "${1:?usage: $0 PROGRAM BASELINE_PROGRAM}")
baseline=$(realpath "${2:?usage: $0 PROGRAM BASELINE_PROGRAM}")
COPIES=${COPIES:-30}
RECEIVERS=${RECEIVERS:-11}
LOSS=${LOSS:-100}
work=$root/build/loss_bench
mkdir -p "$work"
E2E_DEADLINE=$((COPIES * 9 + 240))
set -- --work "$work"
source "$root/tests/e2e/lib_linux.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root: it builds test hosts in network namespaces" >&2; exit 2; }
for tool in ip nft Xvfb trayer xclip "$PYTHON"; do
  command -v "$tool" >/dev/null ||
    { echo "missing: $tool (Debian: nftables xvfb trayer xclip)" >&2; exit 2; }
done
[ "$RECEIVERS" -ge 1 ] && [ "$RECEIVERS" -le 60 ] && [ "$COPIES" -ge 1 ] && [ "$COPIES" -le 200 ] ||
  { echo "RECEIVERS 1..60, COPIES 1..200" >&2; exit 2; }
start_run

receivers=()
for i in $(seq "$RECEIVERS"); do receivers+=("R$i"); done
net_setup S M "${receivers[@]}"
for host in "${receivers[@]}"; do
  ip netns exec "$(ns_of "$host")" nft -f - <<NFT
table ip loss {
  chain prerouting {
    type filter hook prerouting priority -450; policy accept;
    ip protocol udp numgen random mod 1000 < $LOSS drop
  }
}
NFT
done
for host in M "${receivers[@]}"; do peer_start "$host"; done
linux_host S

# run TAG PROGRAM: the program on S, COPIES short and COPIES long texts copied there, each
# beginning with TAG; then the program ends.
run() {
  local tag=$1 i long
  TAVELIN_LINUX=$2
  linux_start S "$tag"
  local pid="TAV_$tag"
  wait_for 30 tray_count_is S 1 || log "$tag: the icon did not dock"
  sleep 1
  long=$(head -c 5990 /dev/zero | tr '\0' 'x')
  for i in $(seq -w "$COPIES"); do
    xclip_set S "$(printf '%s kurz %s ........................' "$tag" "$i" | head -c 40 | tohex)"
    sleep 2
    xclip_set S "$(printf '%s lang %s %s' "$tag" "$i" "$long" | head -c 6000 | tohex)"
    sleep 2
  done
  kill "${!pid}"
  wait "${!pid}" 2>/dev/null
  log "$tag: done"
}

run before "$baseline"
run after "$program"

"$PYTHON" - "$RUN" "$COPIES" "$LOSS" "${receivers[@]}" <<'PY'
import collections, math, sys
run, copies, loss, receivers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]

def datagrams(host):
    """(text, datagram size, payload) of each datagram, in the order of arrival."""
    for line in open(f"{run}/capture.{host}"):
        if line.startswith("#"):
            continue
        payload = bytes.fromhex(line.split()[3])
        yield payload.partition(b":")[2].decode(), len(payload), payload

def kind(text):
    return tuple(text.split()[:2])  # tag, size

# Sends and bytes on the air per copy, as M (no loss) heard them.
sends = collections.Counter()
size = {}
ids = collections.defaultdict(set)
for text, length, payload in datagrams("M"):
    sends[text] += 1
    size[text] = length
    ids[text].add(payload)
print(f"{len(receivers)} receivers, each losing {loss / 10:g} % of the UDP frames; "
      f"{copies} copies of each kind")
for tag in ("before", "after"):
    for short, label in (("kurz", "40-byte"), ("lang", "6000-byte")):
        mine = [t for t in sends if kind(t) == (tag, short)]
        reached = sum(len({t for t, _, _ in datagrams(h) if kind(t) == (tag, short)})
                      for h in receivers)
        pairs = copies * len(receivers)
        per_copy = sum(sends[t] for t in mine) / max(1, len(mine))
        # A text sent again as a copy of its own (a new ID) has more chances to arrive.
        new_ids = sum(len(ids[t]) - 1 for t in mine)
        # On the wire: the datagram, UDP's header and an IP header per fragment.
        air = sum(sends[t] * (size[t] + 8 + 20 * math.ceil((size[t] + 8) / 1480))
                  for t in mine) / max(1, len(mine))
        print(f"{tag:6} {label:9} texts reached {reached:4}/{pairs} clipboards "
              f"({100 * reached / pairs:5.1f} %); {per_copy:.2f} sends, {air:6.0f} bytes "
              f"on the air per copy ({len(mine)} copies seen by M, {new_ids} sent again "
              f"with a new ID)")
PY
finish
