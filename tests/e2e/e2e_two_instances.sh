#!/usr/bin/env bash
# Two Tavelins on hosts A and C keep their clipboards in step; host B only listens. A text
# copied on one lands exactly on the other, and neither sends it back.
source "$(dirname "$0")/lib.sh"
require_environment
net_setup A B C
wine_host A
wine_host C
peer_start B

# pair_case WHAT FROM TO TEXT_HEX [held]: TEXT copied on FROM lands on TO's clipboard, changing
# it once (with held, TO holds TEXT already and leaves its clipboard as it was); B hears one
# datagram, from FROM only.
pair_case() {
  local what=$1 from=$2 to=$3 text=$4 held=${5:-} m vf vt src_from src_to
  src_from="IP4_$from"
  src_to="IP4_$to"
  m=$(capture_mark B)
  vf=$(viewer_mark "watch$from")
  vt=$(viewer_mark "watch$to")
  clip_set "$from" "$text"
  wait_datagrams B "${!src_from}" "$m" 1 "$PATIENCE"
  [ -n "$held" ] || wait_for "$PATIENCE" draws_at_least "watch$to" "$vt" 1
  sleep "$QUIET"
  check_eq "$what: lands on $to exactly" "$text" "$(clip_get "$to")"
  if [ -n "$held" ]; then
    # A text the clipboard holds already is not written again: it would wake every manager.
    check_eq "$what: $to's clipboard left as it was" 0 "$(draws_since "watch$to" "$vt")"
  else
    check_eq "$what: $to's clipboard changed once" 1 "$(draws_since "watch$to" "$vt")"
  fi
  check_eq "$what: $from's clipboard changed once" 1 "$(draws_since "watch$from" "$vf")"
  check_eq "$what: one datagram from $from" 1 "$(count_from B "${!src_from}" "$m")"
  check_eq "$what: none from $to" 0 "$(count_from B "${!src_to}" "$m")"
}

# C runs first; A starts with text on its clipboard, and its start-up broadcast reaches C.
tavelin_start C c
check "C: icon docked" wait_for "$PATIENCE" tray_count_is C 1
viewer_join C watchC
T0=$(hexof 'Beim Start: Grüße\r\n😀')
clip_set A "$T0"
m=$(capture_mark B)
vc=$(viewer_mark watchC)
tavelin_start A a
check "A: icon docked" wait_for "$PATIENCE" tray_count_is A 1
wait_for "$PATIENCE" draws_at_least watchC "$vc" 1
sleep "$QUIET"
check_eq "A's start-up text lands on C" "$T0" "$(clip_get C)"
check_eq "A's start-up: one datagram from A" 1 "$(count_from B "$IP4_A" "$m")"
check_eq "A's start-up: none from C" 0 "$(count_from B "$IP4_C" "$m")"
viewer_join A watchA

pair_case "A to C" A C "$(hexof 'Von A nach C: Ä Ö Ü ß\r\n€ 😀 a:b:c\r\n')"
pair_case "C to A" C A "$(hexof 'Zurück von C:\ttab\r\n🎉')"
pair_case "A to C again" A C "$(hexof 'noch einmal')"
# The same text copied again after a moment goes out again: the way to send it once more to a
# machine that missed it. From A that sent it, and from C that received it; the other, which
# holds it already, leaves its clipboard alone.
sleep 5
pair_case "A copies the same text again 5 s later" A C "$(hexof 'noch einmal')" held
sleep 5
pair_case "C copies the received text again 5 s later" C A "$(hexof 'noch einmal')" held

check "A still running" alive "$TAV_a"
check "C still running" alive "$TAV_c"

# The user logs off on C: Tavelin shuts down as when quitting (it leaves the viewer chain and
# removes its icon) and ends with exit code 0; A goes on alone.
mc=$(viewer_mark watchC)
log "end of session on C: $(helper_run C end-session Tavelin.exe | tr '\n' ' ')"
tavelin_wait c 20
check_eq "log-off on C: Tavelin ends with exit code 0" 0 "$EXIT_c"
check "log-off on C: the icon is gone" wait_for "$PATIENCE" tray_count_is C 0
check_eq "log-off on C: Tavelin left the viewer chain" \
  "CHANGE removed=$VNEXT_watchC next=0 action=took in=1" "$(viewer_lines watchC "$mc" | grep '^CHANGE')"
m=$(capture_mark B)
clip_set A "$(hexof 'allein')"
wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
check_eq "after C logged off: A still sends" 1 "$(count_from B "$IP4_A" "$m")"
check "A still running" alive "$TAV_a"

viewer_quit watchA
viewer_quit watchC
finish
