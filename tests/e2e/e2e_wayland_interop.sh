#!/usr/bin/env bash
# Tavelin on Wayland (host W, a headless Sway) keeps its clipboard in step with the X11 version
# (host L) and with the Windows program under Wine (host N), both ways, byte for byte; host B
# only listens. Needs the 64-bit Windows build: TAVELIN_WINDOWS and TAVELIN_WINDOWS_HELPER name
# its Tavelin.exe and test helper; WL_OFFER as for every Wayland scenario.
#   e2e_wayland_interop.sh --tavelin-linux PROGRAM --xhelper PROGRAM --work DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib_wayland.sh"
TAVELIN=${TAVELIN_WINDOWS:-}
HELPER=${TAVELIN_WINDOWS_HELPER:-}
[ -f "$TAVELIN" ] && [ -f "$HELPER" ] ||
  skip "no Windows build to run beside the Wayland version (build the windows64 preset first)"
require_environment
require_wayland

net_setup W L N B
wayland_host W
linux_host L
wine_host N
peer_start B
tavelin_wayland_start W way
linux_start L lin
tavelin_start N win
wait_for "$PATIENCE" sync_port_bound W && wait_for "$PATIENCE" sync_port_bound L && wait_for "$PATIENCE" sync_port_bound N ||
  { fail "not every Tavelin started"; finish; }
sleep 2  # every start-up's settle timer has run out

# get HOST: the text on HOST's clipboard as hex.
get() {
  case "$1" in
    W) wl_paste W ;;
    L) xclip_get L ;;
    N) clip_get N ;;
  esac
}
get_is() { [ "$(get "$1")" == "$2" ]; }

# pair_case WHAT FROM TO TEXT_HEX: TEXT copied on FROM lands exactly on TO; B hears one
# datagram, from FROM only.
pair_case() {
  local what=$1 from=$2 to=$3 text=$4 m src_from src_to
  src_from="IP4_$from"
  src_to="IP4_$to"
  m=$(capture_mark B)
  case "$from" in
    W) wl_copy W "$text" ;;
    L) xclip_set L "$text" ;;
    N) clip_set N "$text" ;;
  esac
  check "$what: lands on $to exactly" wait_for "$PATIENCE" get_is "$to" "$text"
  sleep "$QUIET"
  check_eq "$what: one datagram from $from" 1 "$(count_from B "${!src_from}" "$m")"
  check_eq "$what: none from $to" 0 "$(count_from B "${!src_to}" "$m")"
}

pair_case "Wayland to X11" W L "$(hexof 'Von Wayland: Ä Ö Ü ß\r\n€ 😀 a:b:c')"
pair_case "X11 to Wayland" L W "$(hexof 'Von X11: Grüße\r\n🎉\ttab')"
pair_case "Wayland to Windows" W N "$(hexof 'Von Wayland nach Windows: \xc3\xa4\r\nZeile 2')"
pair_case "Windows to Wayland" N W "$(hexof 'Von Windows: \xe2\x82\xac 😀\r\n')"

check "W still running" alive "$TAV_way"
check "L still running" alive "$TAV_lin"
check "N still running" alive "$TAV_win"
finish
