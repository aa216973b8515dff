#!/usr/bin/env bash
# The Linux version on host L and the Windows program under Wine on host W keep their
# clipboards in step, both ways, byte for byte; host B only listens. Needs the 64-bit Windows
# build: TAVELIN_WINDOWS and TAVELIN_WINDOWS_HELPER name its Tavelin.exe and test helper.
source "$(dirname "$0")/lib_linux.sh"
TAVELIN=${TAVELIN_WINDOWS:-}
HELPER=${TAVELIN_WINDOWS_HELPER:-}
[ -f "$TAVELIN" ] && [ -f "$HELPER" ] ||
  skip "no Windows build to run beside the Linux version (build the windows64 preset first)"
require_environment
net_setup L W B
linux_host L
wine_host W
peer_start B

linux_start L lin
check "L: icon docked" wait_for "$PATIENCE" eval 'TRAY_ICON_CLASS="\"tavelin\" \"tavelin\"" tray_count_is L 1'
tavelin_start W win
check "W: icon docked" wait_for "$PATIENCE" eval 'TRAY_ICON_CLASS="\"explorer\\.exe\" \"explorer\\.exe\"" tray_count_is W 1'
watch_start L watchL
viewer_join W watchW
sleep "$QUIET"

# pair_case WHAT FROM TEXT_HEX: TEXT copied on FROM (L or W) lands exactly on the other host's
# clipboard, changing it once; B hears one datagram, from FROM only.
pair_case() {
  local what=$1 from=$2 text=$3 to m v src_from src_to
  if [ "$from" == L ]; then to=W; else to=L; fi
  src_from="IP4_$from"
  src_to="IP4_$to"
  m=$(capture_mark B)
  if [ "$to" == L ]; then v=$(watch_mark watchL); else v=$(viewer_mark watchW); fi
  if [ "$from" == L ]; then xclip_set L "$text"; else clip_set W "${text:--}"; fi
  if [ "$to" == L ]; then
    wait_for "$PATIENCE" changes_at_least watchL "$v" 1
    sleep "$QUIET"
    check_eq "$what: lands on L exactly" "$text" "$(xhelper L get | sed -n 's/^TEXT //p')"
    check_eq "$what: L's clipboard changed once" 1 "$(changes_since watchL "$v")"
  else
    wait_for "$PATIENCE" draws_at_least watchW "$v" 1
    sleep "$QUIET"
    check_eq "$what: lands on W exactly" "$text" "$(clip_get W)"
    check_eq "$what: W's clipboard changed once" 1 "$(draws_since watchW "$v")"
  fi
  check_eq "$what: one datagram from $from" 1 "$(count_from B "${!src_from}" "$m")"
  check_eq "$what: none from $to" 0 "$(count_from B "${!src_to}" "$m")"
}

pair_case "Linux to Windows" L "$(hexof 'Von Linux: Ä Ö Ü ß\r\n€ 😀 a:b:c\r\n')"
pair_case "Windows to Linux" W "$(hexof 'Von Windows: Grüße\r\n🎉\ttab')"
# The Linux version cannot tell a copy of the empty text from a read that failed and sends
# neither (e2e_linux_sync); Windows can, and its empty text lands.
pair_case "Windows to Linux, the empty text" W ""
pair_case "Linux to Windows again" L "$(hexof 'noch einmal')"

check "L still running" alive "$TAV_lin"
check "W still running" alive "$TAV_win"
viewer_quit watchW
finish
