#!/usr/bin/env bash
# The endpoint between real hosts: three network namespaces made here and removed again.
#
#   C (10.77.2.2) --- (10.77.2.1) A (10.77.1.1) --- (10.77.1.2) B
#
# A and B share one link and broadcast to each other; C is one router away, behind A.
# Checks: A's broadcast reaches B from the sync port, A hears its own broadcast, B drops a
# datagram from C and one that A sent to B's own address although both reach B's socket (the
# kernel counts them), takes A's broadcasts to 255.255.255.255 and to the subnet's broadcast
# address, and A's broadcast goes out on each of its links.
set -u
probe=${1:?usage: netns_test.sh ENDPOINT_PROBE}
port=55564

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[ "$(id -u)" = 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "iproute2 (ip) is not installed"

id=$$
A=tavA$id B=tavB$id C=tavC$id
work=$(mktemp -d)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  for ns in "$A" "$B" "$C"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$A" 2>/dev/null || skip "cannot make network namespaces here"
ip netns add "$B" && ip netns add "$C" || fail "namespaces"

on() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

setup() {
  ip link add "ab$id" type veth peer name "ba$id" || return 1
  ip link add "ac$id" type veth peer name "ca$id" || return 1
  ip link set "ab$id" netns "$A" && ip link set "ac$id" netns "$A" || return 1
  ip link set "ba$id" netns "$B" && ip link set "ca$id" netns "$C" || return 1
  for ns in "$A" "$B" "$C"; do ip -n "$ns" link set lo up || return 1; done
  ip -n "$A" addr add 10.77.1.1/24 dev "ab$id" && ip -n "$A" link set "ab$id" up &&
  ip -n "$A" addr add 10.77.2.1/24 dev "ac$id" && ip -n "$A" link set "ac$id" up &&
  ip -n "$B" addr add 10.77.1.2/24 dev "ba$id" && ip -n "$B" link set "ba$id" up &&
  ip -n "$C" addr add 10.77.2.2/24 dev "ca$id" && ip -n "$C" link set "ca$id" up || return 1
  # A limited broadcast has no route of its own.
  ip -n "$A" route add 255.255.255.255/32 dev "ab$id" &&
  ip -n "$B" route add 255.255.255.255/32 dev "ba$id" || return 1
  # C reaches B only through A.
  on "$A" sysctl -qw net.ipv4.ip_forward=1 &&
  ip -n "$B" route add 10.77.2.0/24 via 10.77.1.1 &&
  ip -n "$C" route add default via 10.77.2.1 || return 1
}
setup || skip "cannot build the veth links (no veth support?)"

# Starts a probe in a namespace with its output in $work/NAME and waits until it is bound.
start() {
  local name=$1 ns=$2; shift 2
  on "$ns" timeout 20 "$probe" "$@" >"$work/$name" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q READY "$work/$name" && return 0
    sleep 0.1
  done
  fail "$name did not get ready: $(cat "$work/$name")"
}

udp_in() { on "$B" awk '/^Udp: [0-9]/ { print $2 }' /proc/net/snmp; }

# 1. A broadcasts; B (a plain socket) sees it come from A's sync port; A hears itself.
start b_plain "$B" recvfrom
on "$A" timeout 20 "$probe" broadcast hello-1 5 >"$work/a_own" 2>&1 || fail "A: $(cat "$work/a_own")"
grep -qx "RECV hello-1" "$work/a_own" || fail "A did not hear its own broadcast: $(cat "$work/a_own")"
wait "${pids[-1]}"
grep -qx "FROM 10.77.1.1 $port hello-1" "$work/b_plain" ||
  fail "B got no broadcast from 10.77.1.1:$port: $(cat "$work/b_plain")"
echo "ok: broadcast from A reaches B with source port $port, A hears its own"

# 2. B runs the endpoint. C's datagram and A's to B's own address reach B's socket but are
#    dropped; then A's broadcasts arrive.
start b_endpoint "$B" listen 15 2
before=$(udp_in)
on "$C" timeout 20 "$probe" send 10.77.1.2 from-outside >"$work/c_send" 2>&1 ||
  fail "C could not send: $(cat "$work/c_send")"
on "$A" timeout 20 "$probe" send 10.77.1.2 unicast >"$work/a_unicast" 2>&1 ||
  fail "A could not send: $(cat "$work/a_unicast")"
for _ in $(seq 50); do
  [ "$(udp_in)" -ge $((before + 2)) ] && break
  sleep 0.1
done
[ "$(udp_in)" -ge $((before + 2)) ] ||
  fail "C's datagram or A's unicast never reached B (routing through A?)"
on "$A" timeout 20 "$probe" send 10.77.1.255 neighbour >"$work/a_send" 2>&1 ||
  fail "A could not send: $(cat "$work/a_send")"
on "$A" timeout 20 "$probe" broadcast hello-2 1 >"$work/a_own2" 2>&1 ||
  fail "A could not broadcast: $(cat "$work/a_own2")"
wait "${pids[-1]}"
expected=$'READY\nRECV neighbour\nRECV hello-2'
[ "$(cat "$work/b_endpoint")" = "$expected" ] ||
  fail "B's endpoint printed:"$'\n'"$(cat "$work/b_endpoint")"$'\n'"expected:"$'\n'"$expected"
echo "ok: B drops the datagram from beyond the router and its neighbour's unicast, and takes its" \
  "neighbour's broadcasts"

# 3. The same while B's first handler keeps its main thread busy: the rest queue up in B's
#    socket and are handed over one by one afterwards, under the same filter and in order.
start b_busy "$B" listen 15 3 3000
on "$A" timeout 20 "$probe" send 10.77.1.255 first >"$work/a_first" 2>&1 ||
  fail "A could not send: $(cat "$work/a_first")"
for _ in $(seq 50); do
  grep -qx "RECV first" "$work/b_busy" && break
  sleep 0.1
done
grep -qx "RECV first" "$work/b_busy" || fail "B's endpoint printed: $(cat "$work/b_busy")"
before=$(udp_in)
on "$C" timeout 20 "$probe" send 10.77.1.2 from-outside-2 >"$work/c_send2" 2>&1 ||
  fail "C could not send: $(cat "$work/c_send2")"
on "$A" timeout 20 "$probe" send 10.77.1.255 neighbour-2 >"$work/a_send2" 2>&1 ||
  fail "A could not send: $(cat "$work/a_send2")"
on "$C" timeout 20 "$probe" send 10.77.1.2 from-outside-3 >"$work/c_send3" 2>&1 ||
  fail "C could not send: $(cat "$work/c_send3")"
on "$A" timeout 20 "$probe" broadcast hello-3 1 >"$work/a_own3" 2>&1 ||
  fail "A could not broadcast: $(cat "$work/a_own3")"
wait "${pids[-1]}"
# Counted when read from the socket, so only now.
[ "$(udp_in)" -ge $((before + 4)) ] || fail "not all datagrams were read from B's socket"
expected=$'READY\nRECV first\nRECV neighbour-2\nRECV hello-3'
[ "$(cat "$work/b_busy")" = "$expected" ] ||
  fail "B's endpoint printed:"$'\n'"$(cat "$work/b_busy")"$'\n'"expected:"$'\n'"$expected"
echo "ok: what queues up behind a busy handler is filtered the same way and kept in order"

# 4. A has a link to B and one to C; a broadcast goes out on both, once each. A listed interface
#    that is gone refuses its copy and the others still go out. When no listed interface takes
#    it, the one send that the routing picks goes out instead (A's broadcast route is B's link),
#    and without a route that send's error is the one reported.
start b_links "$B" listen 6
start c_links "$C" listen 6
on "$A" timeout 20 "$probe" broadcast both-links 1 phantom+system >"$work/a_links" 2>&1 ||
  fail "A could not broadcast: $(cat "$work/a_links")"
on "$A" timeout 20 "$probe" broadcast routed 1 phantom >"$work/a_routed" 2>&1 ||
  fail "A could not broadcast: $(cat "$work/a_routed")"
wait "${pids[-2]}" "${pids[-1]}"
expected=$'READY\nRECV both-links\nRECV routed'
[ "$(cat "$work/b_links")" = "$expected" ] ||
  fail "B's endpoint printed:"$'\n'"$(cat "$work/b_links")"$'\n'"expected:"$'\n'"$expected"
expected=$'READY\nRECV both-links'
[ "$(cat "$work/c_links")" = "$expected" ] ||
  fail "C's endpoint printed:"$'\n'"$(cat "$work/c_links")"$'\n'"expected:"$'\n'"$expected"
ip -n "$A" route del 255.255.255.255/32 dev "ab$id"
on "$A" timeout 20 "$probe" broadcast nowhere 1 phantom >"$work/a_nowhere" 2>&1 &&
  fail "A's broadcast with no interface and no route did not fail: $(cat "$work/a_nowhere")"
grep -qx "ESocketError: Network is unreachable" "$work/a_nowhere" ||
  fail "A's broadcast with no interface and no route: $(cat "$work/a_nowhere")"
echo "ok: one copy per link; a refused one costs only itself; with none taken, the routed send"
