# Linux hosts for the end-to-end scenarios, on top of lib.sh: Tavelin's Linux version on a
# host's Xvfb display with trayer as its tray, xclip and xcliphelper (Qt) as the other X11
# clients. Scenario scripts take --tavelin-linux PROGRAM --xhelper PROGRAM --work DIR, and the
# Windows pair (--tavelin, --helper) when they also run the Windows program.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Qt docks its icon as a window of its own program inside trayer's panel.
TRAY_ICON_CLASS='"tavelin" "tavelin"'
# No session bus: Qt then docks its icon through XEmbed, and libdbus does not start a bus daemon
# of its own that would outlive the test (it does where dbus-x11 is installed).
export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/tavelin-e2e-bus"
# Qt's D-Bus library keeps a buffer until exit; it is not ours to free.
export LSAN_OPTIONS="suppressions=$E2E_DIR/lsan.supp:print_suppressions=0"

# receive_case reads the clipboard and counts its changes with X11 clients.
CLIP_GET=xclip_get
CHANGE_MARK=watch_mark
CHANGES_SINCE=changes_since

# use_given_program: for a scenario that runs whichever program it is given, the Windows one
# (--tavelin, --helper) or the Linux version (--tavelin-linux, --xhelper): program_host HOST,
# program_start HOST NAME, copy_on HOST HEX, watch_on HOST NAME (then CHANGE_MARK and
# CHANGES_SINCE count its changes, CLIP_GET reads the clipboard) and box_shown HOST. box_shown
# looks for 3 s: it tells that no box came after a copy, and a box would come with the failed send
# of the copy, at once.
use_given_program() {
  if [ -n "$TAVELIN" ]; then
    TRAY_ICON_CLASS='"explorer\.exe" "explorer\.exe"'
    CLIP_GET=clip_get CHANGE_MARK=viewer_mark CHANGES_SINCE=draws_since
    program_host() { wine_host "$1"; }
    program_start() { tavelin_start "$1" "$2"; }
    copy_on() { clip_set "$1" "$2"; }
    watch_on() { viewer_join "$1" "$2"; }
    box_shown() { helper_run "$1" box Tavelin 3000 | grep -q '^BOX '; }
  else
    program_host() { linux_host "$1"; }
    program_start() { linux_start "$1" "$2"; }
    copy_on() { xclip_set "$1" "$2"; }
    watch_on() { watch_start "$1" "$2"; }
    box_shown() { wait_for 3 error_box "$1" >/dev/null; }
  fi
}

# linux_host HOST: an X display with a tray for HOST. Sets DISPLAY_<host>.
linux_host() { x_host "$1"; }

# on_display HOST COMMAND...: a command inside HOST's namespace on HOST's display.
on_display() {
  local d="DISPLAY_$1"
  local host=$1
  shift
  ip netns exec "$(ns_of "$host")" env DISPLAY="${!d}" XDG_RUNTIME_DIR="$RUN/xdg.$host" "$@"
}

# linux_spawn HOST OUTPUT COMMAND...: on_display in the background; PID in SPAWNED.
linux_spawn() {
  local host=$1 output=$2
  shift 2
  mkdir -p -m 700 "$RUN/xdg.$host"
  : >"$output"
  local d="DISPLAY_$host"
  # Not through on_display: the PID must be the program's own (ip and env exec it).
  ip netns exec "$(ns_of "$host")" env DISPLAY="${!d}" XDG_RUNTIME_DIR="$RUN/xdg.$host" "$@" \
    </dev/null >>"$output" 2>&1 &
  SPAWNED=$!
  track "$SPAWNED"
}

# linux_start HOST NAME: starts Tavelin's Linux version on HOST; PID in TAV_<NAME>.
linux_start() {
  linux_spawn "$1" "$RUN/tavelin.$2.log" "$TAVELIN_LINUX"
  printf -v "TAV_$2" '%s' "$SPAWNED"
  log "started Tavelin (Linux) $2 on $1 (pid $SPAWNED)"
}

# ---- the clipboard ---------------------------------------------------------------------------

# xclip_set HOST HEX: xclip owns the CLIPBOARD selection with the text until another program
# takes it; returns once the selection offers it.
xclip_set() {
  printf '%s' "$2" | unhex >"$RUN/xclip.in"
  linux_spawn "$1" "$RUN/xclip.log" xclip -selection clipboard -quiet -i "$RUN/xclip.in"
  local xclip=$SPAWNED
  wait_for "$PATIENCE" xclip_holds "$1" "$2"
  SPAWNED=$xclip
}

xclip_holds() { [ "$(xclip_get "$1")" == "$2" ]; }

# xclip_image HOST: xclip offers a PNG image only.
xclip_image() {
  printf '%s' 89504e470d0a1a0a0000000d4948445200000001000000010806000000\
1f15c4890000000d4944415478da63f8cfc0f01f0005000201f5e0a2a10000000049454e44ae426082 |
    unhex >"$RUN/image.png"
  linux_spawn "$1" "$RUN/xclip.log" xclip -selection clipboard -quiet -t image/png \
    -i "$RUN/image.png"
}

# xclip_get HOST: hex of the CLIPBOARD text as xclip reads it, "NOTEXT" when there is none.
xclip_get() {
  local out
  out=$(on_display "$1" timeout 10 xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null |
    tohex) || { printf 'NOTEXT'; return; }
  printf '%s' "$out"
}

# xhelper HOST ARGS...: the Qt helper to its end.
xhelper() {
  local host=$1
  shift
  mkdir -p -m 700 "$RUN/xdg.$host"
  on_display "$host" timeout 20 "$XHELPER" "$@" </dev/null 2>>"$RUN/xhelper.err"
}

# watch_start HOST NAME: a helper that records every clipboard change on HOST in
# $RUN/NAME.watch (appending to what an earlier one of the name recorded); its PID in
# WATCHER_<NAME>.
watch_start() {
  local ready=0
  [ -f "$RUN/$2.watch" ] && ready=$(grep -c '^READY' "$RUN/$2.watch")
  linux_spawn "$1" "$RUN/$2.watchlog" "$XHELPER" watch "$RUN/$2.watch"
  printf -v "WATCHER_$2" '%s' "$SPAWNED"
  wait_for "$PATIENCE" watch_ready "$2" $((ready + 1)) || { fail "watcher $2 did not start"; finish; }
}

# watch_ready NAME COUNT: COUNT watchers of the name have started.
watch_ready() { [ -f "$RUN/$1.watch" ] && [ "$(grep -c '^READY' "$RUN/$1.watch")" -ge "$2" ]; }

watch_mark() { wc -l <"$RUN/$1.watch"; }

# changes_since NAME MARK: how many clipboard changes the watcher saw after MARK.
changes_since() { tail -n +$(($2 + 1)) "$RUN/$1.watch" | grep -c '^CHANGE'; }

changes_at_least() { [ "$(changes_since "$1" "$2")" -ge "$3" ]; }

# error_box HOST: the window of Tavelin's error box "Tavelin"; fails when none is shown (the
# tray icon's own window of that name is smaller).
error_box() {
  xin "$1" xdotool search --onlyvisible --name '^Tavelin$' 2>/dev/null | while read -r w; do
    xin "$1" xwininfo -id "$w" | grep -q 'Width: [0-9][0-9][0-9]' && echo "$w"
  done | head -1 | grep .
}

# ---- the tray --------------------------------------------------------------------------------

# shown_windows HOST: Tavelin's windows shown directly on the root window, one id a line (the
# tray icon is not among them: trayer's panel holds it).
shown_windows() {
  xin "$1" xwininfo -root -children 2>/dev/null | awk '/\("tavelin" "tavelin"\)/ { print $1 }' |
    while read -r w; do
      xin "$1" xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$w"
    done
}

# tray_menu HOST: the window of the open context menu, empty if none. Qt's popup menus are
# override-redirect windows.
tray_menu() {
  shown_windows "$1" | while read -r w; do
    xin "$1" xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' && echo "$w"
  done | head -1
}

# tray_icon_colours HOST: how many colours the (first) docked icon shows; an icon that docked
# without its image shows one.
tray_icon_colours() {
  local tray icon
  tray=$(tray_window "$1") || return 1
  icon=$(xin "$1" xwininfo -tree -id "$tray" 2>/dev/null | grep -F "($TRAY_ICON_CLASS)" |
    awk '{ print $1; exit }')
  [ -n "$icon" ] || return 1
  xhelper "$1" colours "$icon" | sed -n 's/^COLOURS //p'
}

# manager_case WHAT FROM TO TEXT_HEX COPY GET: with a clipboard manager on each host (the
# scenario's took_at_least HOST HEX N tells what it took over), TEXT copied on FROM by
# `COPY FROM HEX` goes out once in 5 s, and TO holds it (`GET TO` prints the hex); P hears all.
manager_case() {
  local what=$1 from=$2 to=$3 text=$4 copy=$5 get=$6 m src="IP4_$2"
  m=$(capture_mark P)
  "$copy" "$from" "$text"
  check "$what: $to's manager took the text over" wait_for "$PATIENCE" took_at_least "$to" "$text" 1
  sleep 5
  check_eq "$what: one datagram in 5 s" 1 "$(datagrams_since "$m")"
  check_eq "$what: sent by $from" 1 "$(count_from P "${!src}" "$m")"
  check_eq "$what: $to holds the text" "$text" "$("$get" "$to")"
}

# The cases that every desktop's scenario has, with Tavelin "a" on host A and a plain peer on P.

# copy_reaches_wire WHAT HEX COPY...: `COPY... HEX` copies the text on A; P hears one datagram
# from A with exactly its bytes.
copy_reaches_wire() {
  local what=$1 text=$2 mark
  shift 2
  mark=$(capture_mark P)
  "$@" "$text"
  wait_datagrams P "$IP4_A" "$mark" 1 "$PATIENCE"
  check_eq "$what: one datagram" 1 "$(count_from P "$IP4_A" "$mark")"
  check_datagram "$what: its exact bytes" "$(captured_from P "$IP4_A" "$mark" | head -1)" "$text"
}

# datagram_lands WHAT HEX HOLDS...: a datagram from P with the text lands (HOLDS... HEX succeeds
# in time), and nothing goes back out.
datagram_lands() {
  local what=$1 text=$2 mark
  shift 2
  mark=$(capture_mark P)
  peer_send P 255.255.255.255 "$(hexof '4711:')$text"
  check "$what" wait_for "$PATIENCE" "$@" "$text"
  sleep 1
  check_eq "$what: nothing sent back" 0 "$(count_from P "$IP4_A" "$mark")"
}

# sigterm_ends: SIGTERM ends Tavelin "a" with exit code 0.
sigterm_ends() {
  kill -TERM "$TAV_a"
  tavelin_wait a 20
  check_eq "SIGTERM: Tavelin ends with exit code 0" 0 "$EXIT_a"
}
