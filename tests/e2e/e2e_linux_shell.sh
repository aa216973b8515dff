#!/usr/bin/env bash
# The Linux version's shell: the icon's image in the tray, a second instance, quitting through
# the tray menu, the tray coming back, running without a tray until one starts, and the ways a
# session ends (SIGINT, the X server going away).
source "$(dirname "$0")/lib_linux.sh"
require_environment
net_setup A B
linux_host A
peer_start B

# sends_one WHAT TEXT: a copy on A goes out once.
sends_one() {
  local m
  m=$(capture_mark B)
  xclip_set A "$2"
  sent_from_a "$1: the copy goes out once" "$m" any
}

linux_start A main
check "start-up: the icon is docked in the tray" wait_for "$PATIENCE" tray_count_is A 1
# The program's own image, not an empty slot: a drawn icon has many colours.
colours=$(tray_icon_colours A)
check "start-up: the icon shows its image ($colours colours)" [ "${colours:-0}" -ge 8 ]
sends_one "first instance" "$(hexof 'erste')"

# ---- a second instance -----------------------------------------------------------------------

fatal_box() { xin A xdotool search --onlyvisible --name '^Anwendungsfehler$' 2>/dev/null | head -1; }
m=$(capture_mark B)
linux_start A second
check "second instance: the box \"Anwendungsfehler\" appears" wait_for "$PATIENCE" fatal_box
check "second instance: it waits for the box" alive "$TAV_second"
box=$(fatal_box)
[ -n "$box" ] && xin A xdotool windowfocus --sync "$box" key Return >/dev/null
tavelin_wait second 20
check_eq "second instance: exit code after the box" 1 "$EXIT_second"
check "second instance: the first one still runs" alive "$TAV_main"
check "second instance: one icon in the tray" wait_for "$PATIENCE" tray_count_is A 1
check_eq "second instance: sent nothing" 0 "$(count_from B "$IP4_A" "$m")"
sends_one "after the second instance" "$(hexof 'weiter so')"

# ---- the tray restarts -----------------------------------------------------------------------

kill "$TRAYER_A"
check "tray gone: no icon" wait_for "$PATIENCE" eval '! tray_window A >/dev/null'
tray_start A
check "tray back: the icon is docked again" wait_for "$PATIENCE" tray_count_is A 1

# ---- quitting through the tray menu -----------------------------------------------------------

menu_open() { [ -n "$(tray_menu A)" ]; }
read -r x y w h < <(tray_icons A)
xin A xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
check "tray menu: opens on a right click" wait_for "$PATIENCE" menu_open
menu=$(tray_menu A)
if [ -n "$menu" ]; then
  geometry=$(xin A xdotool getwindowgeometry --shell "$menu" | grep -E '^(X|Y|WIDTH|HEIGHT)=')
  eval "$geometry"
  # The menu has one item, "Tavelin beenden"; its middle is the item's.
  xin A xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
fi
tavelin_wait main 20
check_eq "tray menu: \"Tavelin beenden\" ends Tavelin with exit code 0" 0 "$EXIT_main"
check "tray menu: the icon is gone" wait_for "$PATIENCE" tray_count_is A 0

# ---- SIGINT ----------------------------------------------------------------------------------

linux_start A int
check "SIGINT: started" wait_for "$PATIENCE" tray_count_is A 1
kill -INT "$TAV_int"
tavelin_wait int 20
check_eq "SIGINT: Tavelin ends with exit code 0" 0 "$EXIT_int"

# ---- no tray ---------------------------------------------------------------------------------

kill "$TRAYER_A"
wait_for "$PATIENCE" eval '! tray_window A >/dev/null'
linux_start A notray
sends_one "without a tray" "$(hexof 'ohne Infobereich')"
check "without a tray: still running" alive "$TAV_notray"
check_eq "without a tray: said so once on stderr" 1 \
  "$(grep -c 'Kein Infobereich' "$RUN/tavelin.notray.log")"
# A panel that starts after Tavelin (autostart) still gets the icon.
tray_start A
check "tray started later: the icon is docked" wait_for "$PATIENCE" tray_count_is A 1
colours=$(tray_icon_colours A)
check "tray started later: the icon shows its image ($colours colours)" [ "${colours:-0}" -ge 8 ]

# ---- the X server goes away ------------------------------------------------------------------

display=$DISPLAY_A
kill "$(tr -d ' \n' <"/tmp/.X${display#:}-lock")"
tavelin_wait notray 20
check_eq "end of the X session: Tavelin ends with exit code 0" 0 "$EXIT_notray"
finish
