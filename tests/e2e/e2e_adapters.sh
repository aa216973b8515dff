#!/usr/bin/env bash
# Tavelin on host A with a second adapter beside its LAN adapter, as a VPN, a virtual machine's
# or a container's adapter makes it: a copy on A goes out on both, once each, to
# 255.255.255.255 from port 55564, whichever of them holds the default route; an adapter that
# goes down costs only its own copy. A VPN's layer-3 tunnel adapter on A (tun0, no hardware
# address; under Wine it shows as such an adapter) gets no copy. Tavelin on host D has two adapters on the LAN: it hears each
# copy twice, applies it once and sends nothing back. Plain peers capture what arrives: B on the
# LAN, V on the second adapter's network.
#
#   V 10.56.0.2 --- 10.56.0.1 eth1 [A] eth0 10.55.64.11 --- LAN bridge --- B, D eth0 and eth1
#
# Runs the program it is given: the Windows one (--tavelin, --helper) or the Linux version
# (--tavelin-linux, --xhelper).
source "$(dirname "$0")/lib_linux.sh"
use_given_program
require_environment
net_setup A B D

# A's second adapter, to V.
NS_V="tav-e2e-$$-V"
IP4_V=10.56.0.2
IP4_A2=10.56.0.1
ip netns add "$NS_V" || { fail "ip netns add $NS_V"; finish; }
E2E_NETNS+=("$NS_V")
ip -n "$NS_V" link set lo up
ip -n "$NS_A" link add eth1 type veth peer name eth0 netns "$NS_V"
ip -n "$NS_A" addr add "$IP4_A2/24" dev eth1
ip -n "$NS_A" link set eth1 up
ip -n "$NS_V" addr add "$IP4_V/24" dev eth0
ip -n "$NS_V" link set eth0 up
# A's limited broadcast goes where its routing says: no route of its own.
ip -n "$NS_A" route del 255.255.255.255/32 dev eth0

# D's second adapter on the same bridge. Windows has no reverse-path filter; Linux's would drop
# the copy that arrives on the adapter that is not the route back to A.
ip -n "$NS_D" link add eth1 type veth peer name p9 netns "tav-e2e-$$-sw"
ip -n "tav-e2e-$$-sw" link set p9 master br0 up
ip -n "$NS_D" addr add 10.55.64.20/24 dev eth1
ip -n "$NS_D" link set eth1 up
ip netns exec "$NS_D" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.eth0.rp_filter=0 \
  net.ipv4.conf.eth1.rp_filter=0

# A's tunnel, held by a reader that logs what goes into it.
: >"$RUN/tun.A"
ip netns exec "$NS_A" "$PYTHON" "$E2E_DIR/udp_peer.py" tun tun0 "$RUN/tun.A" \
  </dev/null >>"$RUN/peer.tun.log" 2>&1 &
track $!
wait_for "$PATIENCE" grep -q '^# ready' "$RUN/tun.A" || { fail "no tunnel adapter on A"; finish; }
ip -n "$NS_A" addr add 10.57.0.1/24 dev tun0
ip -n "$NS_A" link set tun0 up
# into_tunnel MARK: copies sent into A's tunnel after MARK.
into_tunnel() { tail -n +$(($1 + 1)) "$RUN/tun.A" | grep -c ' 55564$'; }

program_host A
program_host D
peer_start B
peer_start V
program_start A main
program_start D other
check "start-up: A's icon is docked" wait_for "$PATIENCE" tray_count_is A 1
check "start-up: D's icon is docked" wait_for "$PATIENCE" tray_count_is D 1
watch_on D watch

# seen HOST SOURCE MARK: "source-port destination" of each datagram from SOURCE after MARK.
seen() {
  grep -v '^#' "$RUN/capture.$1" | tail -n +$(($3 + 1)) | awk -v src="$2" '$2 == src { print $3, $5 }'
}

# on_d WHAT TEXT_HEX D_IN SENDS: D has read each of the copy's SENDS twice since D_IN, applied the
# text once and sent nothing.
on_d() {
  wait_for "$PATIENCE" udp_in_reach D $(($3 + 2 * $4))
  wait_for "$PATIENCE" changes_reach watch "$V_D" 1
  sleep "$QUIET"
  check_eq "$1: D hears each send of the copy twice" $(($3 + 2 * $4)) "$(udp_in D)"
  check_eq "$1: D's clipboard changed once" 1 "$("$CHANGES_SINCE" watch "$V_D")"
  check_eq "$1: D's clipboard text" "$2" "$("$CLIP_GET" D)"
  check_eq "$1: D sends nothing back" 0 \
    "$(($(count_from B "$IP4_D" "$M_B") + $(count_from B 10.55.64.20 "$M_B")))"
}

# copy_case WHAT TEXT_HEX LAN SECOND: a copy on A; B and V each hear LAN and SECOND datagrams
# (1 or 0) from A, each from port 55564 to 255.255.255.255 with the same bytes, and no box.
copy_case() {
  local what=$1 text=$2 lan=$3 second=$4 d_in b v
  M_B=$(capture_mark B)
  local m_v m_t
  m_v=$(capture_mark V)
  m_t=$(wc -l <"$RUN/tun.A")
  V_D=$("$CHANGE_MARK" watch)
  d_in=$(udp_in D)
  copy_on A "$text"
  # Every send of the copy where it goes; one on a network it must not reach would have gone
  # with the first of them.
  [ "$lan" -eq 1 ] && wait_for "$PATIENCE" all_sends_from B "$IP4_A" "$M_B"
  [ "$second" -eq 1 ] && wait_for "$PATIENCE" all_sends_from V "$IP4_A2" "$m_v"
  sleep "$QUIET"
  b=$(count_from B "$IP4_A" "$M_B")
  v=$(count_from V "$IP4_A2" "$m_v")
  log "$what: datagrams seen: on the LAN $b ($(seen B "$IP4_A" "$M_B" | tr '\n' ';')), on the" \
    "second network $v ($(seen V "$IP4_A2" "$m_v" | tr '\n' ';'))"
  check_eq "$what: datagrams on the LAN" "$lan" "$b"
  check_eq "$what: datagrams on the second network" "$second" "$v"
  check_eq "$what: nothing into the tunnel" 0 "$(into_tunnel "$m_t")"
  local dg
  while read -r dg; do
    check_eq "$what: from port 55564 to 255.255.255.255" "55564 255.255.255.255" "$dg"
  done < <(seen B "$IP4_A" "$M_B"; seen V "$IP4_A2" "$m_v")
  local bytes
  bytes=$( (captured_from B "$IP4_A" "$M_B"; captured_from V "$IP4_A2" "$m_v") | sort -u)
  check_eq "$what: the same bytes everywhere" 1 "$(grep -c . <<<"$bytes")"
  check_datagram "$what: the datagram" "$(head -1 <<<"$bytes")" "$text"
  check "$what: no error box" eval '! box_shown A'
  [ "$lan" -eq 1 ] && on_d "$what" "$text" "$d_in" "$(sends_from B "$IP4_A" "$M_B" | wc -l)"
}

ip -n "$NS_A" route add default via "$IP4_V" dev eth1
copy_case "default route on the second adapter" "$(hexof 'über beide Adapter: Grüße')" 1 1
ip -n "$NS_A" route replace default via "$IP4_B" dev eth0
copy_case "default route on the LAN adapter" "$(hexof 'Route im LAN')" 1 1

# The adapter with the default route goes down between two copies: the route goes with it.
ip -n "$NS_A" route replace default via "$IP4_V" dev eth1
copy_case "both adapters up" "$(hexof 'vor dem Abschalten')" 1 1
ip -n "$NS_A" link set eth1 down
copy_case "second adapter down" "$(hexof 'nach dem Abschalten')" 1 0
copy_case "second adapter down, the next copy" "$(hexof 'noch eine Kopie')" 1 0
# Back up, without a route for any broadcast: both adapters get the copy again.
ip -n "$NS_A" link set eth1 up
wait_for "$PATIENCE" eval "ip -n $NS_A addr show dev eth1 | grep -q 'inet .*eth1'"
copy_case "second adapter up again, no default route" "$(hexof 'wieder beide')" 1 1

check "end: A still running" alive "$TAV_main"
check "end: D still running" alive "$TAV_other"
finish
