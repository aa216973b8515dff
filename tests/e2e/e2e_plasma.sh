#!/usr/bin/env bash
# The Linux Tavelin beside Plasma's own clipboard manager: Klipper inside plasmashell 6.3 on
# KWin (Debian 13), which puts a text back when its source goes away, and after a password (a
# source marked x-kde-passwordManagerHint=secret) the entry before it. Host P only listens. A
# copy is one datagram, also when its program quits and Klipper puts it back; nothing goes out
# when a password's source withdraws, neither the password nor the text Klipper restores; the
# same text copied again after a pause goes out once more. A busy Tavelin that finds the
# emptying and Klipper's restore in one look sends nothing either.
#   WL_OFFER=PROGRAM e2e_plasma.sh --tavelin-linux PROGRAM --work DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib_desktops.sh"
require_desktops
[ -x "${WL_OFFER:-}" ] || skip "WL_OFFER names no program"
net_setup A P
peer_start P
desktop_host A

kwin_start A
# wl_offer runs outside the root, on the same compositor.
WLSOCKET_A=wayland-1
PLASMA=(WAYLAND_DISPLAY=wayland-1 QT_QPA_PLATFORM=wayland XDG_CURRENT_DESKTOP=KDE
  KDE_FULL_SESSION=true)
root_prefix A "${PLASMA[@]}"
# The services that the bus starts for plasmashell (the activity manager, kded) are Wayland
# clients too.
"${ROOTP[@]}" dbus-update-activation-environment "${PLASMA[@]}" XDG_SESSION_TYPE=wayland

klipper_up() {
  "${ROOTP[@]}" dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.kde.klipper 2>/dev/null | grep -q 'boolean true'
}
"${ROOTP[@]}" plasmashell --no-respawn </dev/null >"$RUN/plasmashell.log" 2>&1 &
track $!
PLASMASHELL=$!
# Klipper comes with the clipboard applet of the panel's system tray (plasmashell's default
# layout).
wait_for 90 klipper_up ||
  { fail "no Klipper: $(grep -v menu "$RUN/plasmashell.log" | tail -5)"; finish; }
log "plasmashell: $("${ROOTP[@]}" plasmashell --version 2>/dev/null)"

# Klipper puts texts back through data-control only while plasmashell lacks the keyboard focus;
# with it (plasmashell's are the only windows on a fresh KWin) it goes through Qt's clipboard,
# and KWin refuses that request for want of an input event. On a desktop in use another program
# has the focus: here a window of plasmawindowed. KWin gives it the focus when it appears; a
# window of plasmashell's that appears later may take it, and then another is opened.
klipper_sets() {
  "${ROOTP[@]}" dbus-send --session --print-reply --dest=org.kde.klipper /klipper \
    org.kde.klipper.klipper.setClipboardContents string:'von Klipper' >/dev/null
  sleep 1
  root_paste_is "$(hexof 'von Klipper')"
}
for window in 1 2 3 4; do
  "${ROOTP[@]}" plasmawindowed org.kde.plasma.analogclock </dev/null \
    >"$RUN/window.$window.log" 2>&1 &
  track $!
  wait_for 20 klipper_sets && break
  [ "$window" -lt 4 ] || { fail "Klipper cannot set the clipboard"; finish; }
done

"${ROOTP[@]}" "$TAVELIN_WAYLAND" </dev/null >"$RUN/tavelin.a.log" 2>&1 &
track $!
TAV_a=$!
wait_for "$PATIENCE" sync_port_bound A || { fail "Tavelin did not start: $(cat "$RUN/tavelin.a.log")"; finish; }
sleep 1  # the start-up's settle timer has run out

# owned_copy HEX: wl-copy on A copies the text and serves it until killed; its PID in OWNER.
owned_copy() {
  printf '%s' "$1" | unhex | "${ROOTP[@]}" wl-copy --foreground >/dev/null 2>&1 &
  OWNER=$!
  track "$OWNER"
  wait_for "$PATIENCE" root_paste_is "$1" || fail "the copy of $(show "$1") did not reach the clipboard"
}
# withdraw HOW PID: the source ends (killed), or the clipboard is emptied (wl-copy --clear, as
# a password manager does when its time is up).
withdraw() {
  case "$1" in
    killed) kill "$2" ;;
    emptied) "${ROOTP[@]}" wl-copy --clear ;;
  esac
  wait "$2" 2>/dev/null
}

# A copy whose program quits past the echo moment: Klipper puts it back, and that goes out no
# more. The same text copied again (Klipper holds it) is the user's and goes out once; put back
# again when that program quits, it stays here.
TEXT=$(hexof 'kopiert neben Klipper: \xc3\xa4\xc3\xb6\xc3\xbc')
m=$(capture_mark P)
owned_copy "$TEXT"
wait_datagrams P "$IP4_A" "$m" 1 "$PATIENCE"
sleep 3.5
withdraw killed "$OWNER"
check "the copy whose program quit: Klipper put it back" wait_for "$PATIENCE" root_paste_is "$TEXT"
sleep 4
check_eq "the copy whose program quit: one datagram" 1 "$(count_from P "$IP4_A" "$m")"
m=$(capture_mark P)
owned_copy "$TEXT"
wait_datagrams P "$IP4_A" "$m" 1 "$PATIENCE"
check_eq "the same text copied again: one datagram" 1 "$(count_from P "$IP4_A" "$m")"
sleep 3.5
withdraw killed "$OWNER"
check "the same text copied again, its program quit: Klipper put it back" \
  wait_for "$PATIENCE" root_paste_is "$TEXT"
sleep 4
check_eq "the same text copied again, its program quit: still one datagram" 1 \
  "$(count_from P "$IP4_A" "$m")"

# A busy Tavelin (stopped here) finds the emptying and Klipper's restore in one look, past the
# echo moment: each is a change of its own, and the restore of the text that went out last stays
# here.
TEXT=$(hexof 'vor dem Leeren, Tavelin besch\xc3\xa4ftigt')
m=$(capture_mark P)
owned_copy "$TEXT"
wait_datagrams P "$IP4_A" "$m" 1 10
sleep 3.5
kill -STOP "$TAV_a"
withdraw emptied "$OWNER"
check "busy: Klipper put the text back" wait_for "$PATIENCE" root_paste_is "$TEXT"
kill -CONT "$TAV_a"
sleep 4
check_eq "busy: the emptying and the restore in one look: still one datagram" 1 \
  "$(count_from P "$IP4_A" "$m")"

# password_case HOW: a text copied and sent; then a password from a marked source, which
# withdraws HOW; Klipper puts the text back. Nothing goes out after the text itself.
PASSWORD=$(hexof 'geheim: hunter2')
password_case() {
  local how=$1 text m
  text=$(hexof "vor dem Passwort ($how)")
  m=$(capture_mark P)
  owned_copy "$text"
  wait_datagrams P "$IP4_A" "$m" 1 "$PATIENCE"
  sleep 3.5
  wl_offer_start A "secret.$how" "text/plain;charset=utf-8=$PASSWORD" \
    "x-kde-passwordManagerHint=$(hexof secret)"
  check "$how: the password is on the clipboard" wait_for "$PATIENCE" root_paste_is "$PASSWORD"
  sleep 2
  withdraw "$how" "$OFFER"
  check "$how: Klipper put the text before the password back" wait_for "$PATIENCE" root_paste_is "$text"
  sleep 4
  check_eq "$how: only the text before the password went out" 1 "$(count_from P "$IP4_A" "$m")"
}
password_case killed
password_case emptied
check_eq "the password never went out" 0 \
  "$(captured_from P "$IP4_A" | grep -c "3a$PASSWORD\$")"

# After a pause the text that Klipper put back, copied by the user, goes out once more.
sleep 3
m=$(capture_mark P)
owned_copy "$(hexof 'vor dem Passwort (emptied)')"
wait_datagrams P "$IP4_A" "$m" 1 "$PATIENCE"
check_eq "the restored text copied again after a pause: one datagram" 1 \
  "$(count_from P "$IP4_A" "$m")"

check "plasmashell still running" alive "$PLASMASHELL"
check "A: Tavelin still running" alive "$TAV_a"
finish
