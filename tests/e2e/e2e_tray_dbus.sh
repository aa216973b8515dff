#!/usr/bin/env bash
# The Linux version's tray icon over D-Bus (StatusNotifierItem), the way Plasma, GNOME Shell's
# AppIndicator extension and waybar show it: a watcher of the test's own on a private session
# bus. The item with its image, tooltip and menu; its one entry ends Tavelin with 0; a watcher
# that starts after Tavelin, and one that goes away and comes back, get the item too.
source "$(dirname "$0")/lib_linux.sh"
require_environment
command -v dbus-daemon >/dev/null || skip "missing tools: dbus-daemon (Debian: dbus-daemon)"
"$PYTHON" -c 'import dbus, gi' 2>/dev/null || skip "missing python3-dbus or python3-gi"
net_setup A
linux_host A
# No XEmbed tray: the icon may only come through the watcher.
kill "$TRAYER_A"
wait_for "$PATIENCE" eval '! tray_window A >/dev/null'

# A path socket: it reaches into the host's namespace, where an abstract one would not.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/bus"
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
  </dev/null >"$RUN/dbus.log" 2>&1 &
track $!
wait_for "$PATIENCE" test -S "$RUN/bus" || { fail "no session bus"; finish; }

# sni_start NAME: a watcher recording in $RUN/NAME.sni; its PID in SNI_<NAME>.
sni_start() {
  "$PYTHON" "$E2E_DIR/sni_watcher.py" watch "$RUN/$1.sni" </dev/null >>"$RUN/sni.log" 2>&1 &
  track $!
  printf -v "SNI_$1" '%s' "$!"
  wait_for "$PATIENCE" grep -qs '^READY' "$RUN/$1.sni" || { fail "watcher $1 did not start"; finish; }
}

# sni_item NAME: "BUSNAME PATH" of the last item registered with the watcher NAME.
sni_item() { sed -n 's/^ITEM //p' "$RUN/$1.sni" | tail -1 | grep .; }
item_registered() { sni_item "$1" >/dev/null; }

# item_shows NAME: what that item shows (sni_watcher.py item), into $RUN/NAME.item.
item_shows() {
  local item
  item=$(sni_item "$1") || return 1
  # shellcheck disable=SC2086  # the bus name and the path
  timeout 20 "$PYTHON" "$E2E_DIR/sni_watcher.py" item $item >"$RUN/$1.item" 2>>"$RUN/sni.log"
}

# quit_through_menu NAME: chooses the item's one menu entry, "Tavelin beenden".
quit_through_menu() {
  local name menu entry
  read -r name _ < <(sni_item "$1")
  menu=$(sed -n 's/^MENU //p' "$RUN/$1.item")
  entry=$(sed -n 's/^ENTRY \([0-9]*\) Tavelin beenden$/\1/p' "$RUN/$1.item")
  timeout 20 "$PYTHON" "$E2E_DIR/sni_watcher.py" click "$name" "$menu" "$entry" \
    2>>"$RUN/sni.log"
}

# The most colours of any of the item's images; a blank icon has one.
icon_colours() { sed -n 's/^ICON [0-9]*x[0-9]* //p' "$RUN/$1.item" | sort -n | tail -1; }

# ---- a watcher that is there first -----------------------------------------------------------

sni_start first
linux_start A first
check "watcher first: the item registers" wait_for "$PATIENCE" item_registered first
check "watcher first: the item answers" item_shows first
colours=$(icon_colours first)
check "watcher first: IconPixmap holds the image ($colours colours)" [ "${colours:-0}" -ge 8 ]
check_eq "watcher first: tooltip" "Tavelin" "$(sed -n 's/^TOOLTIP //p' "$RUN/first.item")"
check_eq "watcher first: the menu's one entry" "Tavelin beenden" \
  "$(sed -n 's/^ENTRY [0-9]* //p' "$RUN/first.item" | tr '\n' ';' | sed 's/;$//')"
quit_through_menu first
tavelin_wait first 20
check_eq "watcher first: \"Tavelin beenden\" ends Tavelin with exit code 0" 0 "$EXIT_first"
kill "$SNI_first"

# ---- a watcher that starts later -------------------------------------------------------------

linux_start A late
check "no watcher yet: Tavelin says so" wait_for "$PATIENCE" grep -q 'Kein Infobereich' "$RUN/tavelin.late.log"
sleep 1  # an end for want of a tray would come right after saying so
check "no watcher yet: still running" alive "$TAV_late"
sni_start late
check "watcher later: the item registers" wait_for "$PATIENCE" item_registered late
check "watcher later: the item answers" item_shows late
colours=$(icon_colours late)
check "watcher later: IconPixmap holds the image ($colours colours)" [ "${colours:-0}" -ge 8 ]

# ---- the watcher goes away and comes back ----------------------------------------------------

kill "$SNI_late"
wait "$SNI_late" 2>/dev/null
sleep 1  # the watcher's leaving reaches Tavelin at once; an end would follow it
check "watcher gone: still running" alive "$TAV_late"
sni_start again
check "watcher back: the item registers again" wait_for "$PATIENCE" item_registered again
check "watcher back: the item answers" item_shows again
quit_through_menu again
tavelin_wait late 20
check_eq "watcher back: \"Tavelin beenden\" ends Tavelin with exit code 0" 0 "$EXIT_late"
finish
