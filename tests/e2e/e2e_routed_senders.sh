#!/usr/bin/env bash
# Who may write A's clipboard. O sits beyond router R, which forwards whatever it is given (no
# reverse-path check, as on the internet); O sends straight to A's address, from sources it
# makes up to pass for a neighbour: an address in A's IPv4 subnet, a link-local one, one in A's
# IPv6 prefix, and from its own. Each reaches Tavelin's socket and none is applied. A's VPN is
# a tunnel adapter that holds the default route; its far end sends broadcasts to
# 255.255.255.255 from a link-local source (with strict and with loose reverse-path filtering)
# and from one in A's subnet (loose): they reach the socket and are not applied either. From the
# LAN, B's datagrams to A's own address (IPv4 and IPv6) are not applied either, and B's
# broadcasts, to 255.255.255.255 and to the subnet's broadcast address, also from a link-local
# address, are: Tavelin is not deaf.
#
#   O 10.66.0.2 fd66::2 --- R --- LAN bridge --- A 10.55.64.11 fd55:5564::11, B
#                                                 A tun0 10.57.0.2 --- T (the tunnel's far end)
#
# Runs the program it is given: the Windows one (--tavelin, --helper) or the Linux version
# (--tavelin-linux, --xhelper).
source "$(dirname "$0")/lib_linux.sh"
use_given_program
require_environment
net_setup A B R
outside_host O R
# A knows the way back, as a LAN with a router does; and no reverse-path filter of its own
# (Windows has none), so that what reaches A reaches Tavelin's socket.
ip -n "$NS_A" route add 10.66.0.0/24 via "$IP4_R"
ip -n "$NS_A" -6 route add fd66::/64 via "$IP6_R"
ip netns exec "$NS_A" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.eth0.rp_filter=0
# The made-up sources, as O's own addresses: O sends from them, R forwards them.
ip -n "$NS_O" addr add 10.55.64.99/32 dev eth0
ip -n "$NS_O" addr add 169.254.7.7/32 dev eth0
ip -n "$NS_O" addr add fd55:5564::99/128 dev eth0 nodad
# B's link-local address beside its own, as a neighbour whose DHCP did not answer has.
ip -n "$NS_B" addr add 169.254.5.5/16 dev eth0

# A's VPN: tun0 holds the default route; the helper that holds it is the tunnel's far end, T,
# and writes into it whatever the inbox asks for.
mkfifo "$RUN/tun.inbox"
: >"$RUN/tun.A"
ip netns exec "$NS_A" "$PYTHON" "$E2E_DIR/udp_peer.py" tun tun0 "$RUN/tun.A" "$RUN/tun.inbox" \
  </dev/null >>"$RUN/peer.tun.log" 2>&1 &
track $!
wait_for "$PATIENCE" grep -q '^# ready' "$RUN/tun.A" || { fail "no tunnel adapter on A"; finish; }
ip -n "$NS_A" addr add 10.57.0.2 peer 10.57.0.1 dev tun0
ip -n "$NS_A" link set tun0 up
ip -n "$NS_A" route add default dev tun0

# reverse_path_filter 0|1|2: A's check of a source against its routes (off, strict, loose).
reverse_path_filter() {
  ip netns exec "$NS_A" sysctl -qw net.ipv4.conf.all.rp_filter="$1" \
    net.ipv4.conf.eth0.rp_filter="$1" net.ipv4.conf.tun0.rp_filter="$1"
}

program_host A
program_start A main
check "start-up: A's icon is docked" wait_for "$PATIENCE" tray_count_is A 1
watch_on A watch
# Whatever Tavelin sent at start-up is out of the way before the first case.
sleep "$QUIET"

ROWS=()

# sent_to_a WHAT HOST TO SOURCE TEXT yes|no: HOST sends "ID:TEXT" to TO:55564 from its address
# SOURCE (T: out of A's tunnel, from whatever source); it reaches a socket on A, and it lands on
# A's clipboard or it does not.
ID=4000000200
sent_to_a() {
  local what=$1 host=$2 to=$3 from=$4 text=$5 applied=$6 hex before v in got=no
  ID=$((ID + 1))
  hex=$(hexof "$text")
  before=$("$CLIP_GET" A)
  v=$("$CHANGE_MARK" watch)
  in=$(udp_in A)
  if [ "$host" == T ]; then
    printf '%s %s %s\n' "$from" "$to" "$(hexof "$ID:")$hex" >"$RUN/tun.inbox"
  else
    peer_send "$host" "$to" "$(hexof "$ID:")$hex" "$from"
  fi
  check "$what: the datagram reaches A" wait_for "$PATIENCE" udp_in_reach A $((in + 1))
  if [ "$applied" == yes ]; then
    wait_for "$PATIENCE" changes_reach watch "$v" 1
  fi
  sleep "$QUIET"
  [ "$("$CHANGES_SINCE" watch "$v")" -gt 0 ] && got=yes
  check_eq "$what: applied (yes or no)" "$applied" "$got"
  if [ "$applied" == yes ]; then
    check_eq "$what: the clipboard holds the text" "$hex" "$("$CLIP_GET" A)"
  else
    check_eq "$what: the clipboard text is unchanged" "$before" "$("$CLIP_GET" A)"
  fi
  ROWS+=("$(printf '%-4s %-16s %-15s %-3s %s' "$host" "$from" "$to" "$got" "$what")")
}

sent_to_a "beyond the router, a source in A's subnet" O "$IP4_A" 10.55.64.99 "subnet" no
sent_to_a "beyond the router, a link-local source" O "$IP4_A" 169.254.7.7 "link-lokal" no
sent_to_a "beyond the router, a source in A's IPv6 prefix" O "$IP6_A" fd55:5564::99 "IPv6" no
sent_to_a "beyond the router, its own address" O "$IP4_A" "$IP4_O" "von weit her" no
sent_to_a "a neighbour, to A's own address" B "$IP4_A" "$IP4_B" "an A allein" no
sent_to_a "a neighbour, to A's own IPv6 address" B "$IP6_A" "$IP6_B" "an A über IPv6" no
sent_to_a "a neighbour's broadcast" B 255.255.255.255 "$IP4_B" "an alle" yes
sent_to_a "a neighbour's broadcast to the subnet" B 10.55.64.255 "$IP4_B" "an das Subnetz" yes
reverse_path_filter 1
sent_to_a "through the tunnel, a link-local source (strict)" T 255.255.255.255 169.254.9.9 \
  "Tunnel, link-lokal, strikt" no
reverse_path_filter 2
sent_to_a "through the tunnel, a link-local source (loose)" T 255.255.255.255 169.254.9.9 \
  "Tunnel, link-lokal, locker" no
sent_to_a "through the tunnel, a source in A's subnet (loose)" T 255.255.255.255 10.55.64.99 \
  "Tunnel, Subnetz, locker" no
sent_to_a "a neighbour's broadcast from its link-local address" B 255.255.255.255 169.254.5.5 \
  "Nachbar, link-lokal" yes

log "from source           to              applied"
for row in "${ROWS[@]}"; do log "$row"; done
check "end: A still running" alive "$TAV_main"
finish
