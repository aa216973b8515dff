#!/usr/bin/env bash
# Several sessions on one machine, which share its port 55564: sessions S1 and S2 in one network
# namespace (under Wine two prefixes, each its own wineserver and display; on Linux two users,
# each with their own display, runtime folder and session bus), and a plain peer on B. The second
# session's Tavelin waits without a box, says so in its tooltip, sends nothing, and takes the
# port when the first quits; a second start in the same session still ends with the fatal box;
# the session in front holds the port (Windows: WM_WTSSESSION_CHANGE, posted as Windows sends it,
# since Wine never does; Linux: logind's Active, from a stand-in on a private system bus).
source "$(dirname "$0")/lib_linux.sh"
require_environment
net_setup A B
peer_start B

WAITING_TIP="Tavelin läuft in einer anderen Sitzung und synchronisiert dort."
# Another session's Tavelin waits for the port by trying it every few seconds.
TAKEOVER=30

if [ -n "$TAVELIN" ]; then
  # ---- Windows: a session is a Wine prefix -------------------------------------------------
  TRAY_ICON_CLASS='"explorer\.exe" "explorer\.exe"'
  session_host() {
    printf -v "NS_$1" '%s' "$NS_A"
    wine_host "$1"
  }
  start_in() { tavelin_start "$1" "$2"; }
  copy_in() { clip_set "$1" "$2"; }
  clip_in() { clip_get "$1"; }
  # tavelin_pid S: the PID of S's running Tavelin, as the port's holder shows it.
  tavelin_pid() { program_pid "$1" Tavelin.exe; }
  # tip_in S: the tooltip of S's tray icon, as Wine's tray shows it with the mouse on the icon.
  # The mouse comes anew each time, at another point of the icon: a tip that has shown and gone
  # again shows only on a further move over the icon.
  tip_in() {
    local x y w h tips try
    read -r x y w h < <(tray_icons "$1") || return 1
    for try in 0 1 2 3 4 5 6 7 8 9; do
      xin "$1" xdotool mousemove 0 0 >/dev/null
      xin "$1" xdotool mousemove $((x + w / 2 + try % 3 - 1)) $((y + h / 2)) >/dev/null
      sleep 1
      tips=$(helper_run "$1" tooltips)
      echo "$tips" >>"$RUN/tooltips.$1.log"
      tips=$(sed -n 's/^TIP .* visible=1 text=\([0-9a-f]*\)$/\1/p' <<<"$tips")
      [ -n "$tips" ] && { printf '%s' "$(head -1 <<<"$tips")" | unhex | tr -d '\r'; return 0; }
    done
    return 1
  }
  # fatal_box_in S NAME: the box "Anwendungsfehler" of S's instance NAME, pressed; its text.
  fatal_box_in() {
    helper_run "$1" box Anwendungsfehler 30000 ok |
      sed -n "s/^CHILD .* class=$(hexof Static) text=\([0-9a-f][0-9a-f]*\)$/\1/p" | unhex |
      tr -d '\r' | tail -n +2
  }
  no_box_in() { [ "$(helper_run "$1" box Anwendungsfehler 3000 | grep -c '^BOX ')" -eq 0 ]; }
  # session_event S CODE: Windows tells S's Tavelin of a change of its session.
  session_event() { log "$1: $(helper_run "$1" session-change "$2")"; }
  quit_in() { helper_run "$1" end-session Tavelin.exe >/dev/null; }
else
  # ---- Linux: a session is a user ---------------------------------------------------------
  "$PYTHON" -c 'import dbus, gi' 2>/dev/null || skip "missing python3-dbus or python3-gi"
  command -v dbus-daemon >/dev/null || skip "missing tools: dbus-daemon (Debian: dbus-daemon)"
  command -v setpriv >/dev/null || skip "missing tools: setpriv (Debian: util-linux)"
  # Unused uids of the machine: each session's user.
  UID_S1=45641
  UID_S2=45642
  chmod a+rx "$RUN"
  # No logind to begin with: the system bus is not there.
  SYSTEM_BUS="unix:path=$RUN/no-system-bus"
  session_host() {
    local host=$1 uid="UID_$1"
    printf -v "NS_$host" '%s' "$NS_A"
    x_host "$host"
    # Only the D-Bus tray shows the tooltip: no XEmbed tray; another user may use the display.
    local trayer="TRAYER_$host"
    kill "${!trayer}"
    xin "$host" xhost + >/dev/null
    mkdir -p -m 700 "$RUN/xdg.$host" "$RUN/home.$host"
    chown "${!uid}:${!uid}" "$RUN/xdg.$host" "$RUN/home.$host"
    bus_start session "$RUN/xdg.$host/bus"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/xdg.$host/bus" "$PYTHON" "$E2E_DIR/sni_watcher.py" \
      watch "$RUN/xdg.$host/tray.sni" </dev/null >>"$RUN/sni.$host.log" 2>&1 &
    track $!
    wait_for "$PATIENCE" grep -qs '^READY' "$RUN/xdg.$host/tray.sni" ||
      { fail "no tray watcher for $host"; finish; }
  }
  # The users have no entry in the machine's password database, and a bus refuses such a user:
  # the buses see one with them, in a mount namespace of their own.
  cp /etc/passwd "$RUN/passwd"
  cp /etc/group "$RUN/group"
  for uid in "$UID_S1" "$UID_S2"; do
    echo "tavelin$uid:x:$uid:$uid::/nonexistent:/usr/sbin/nologin" >>"$RUN/passwd"
    echo "tavelin$uid:x:$uid:" >>"$RUN/group"
  done
  # bus_start session|system SOCKET: a bus of that type that any user may use.
  bus_start() {
    cat >"$2.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
    unshare --mount --propagation private sh -c 'mount --bind "$1" /etc/passwd &&
      mount --bind "$2" /etc/group && exec dbus-daemon --config-file="$3" --nofork --nopidfile' \
      sh "$RUN/passwd" "$RUN/group" "$2.conf" </dev/null >"$2.log" 2>&1 &
    track $!
    wait_for "$PATIENCE" test -S "$2" || { fail "no $1 bus"; finish; }
  }
  # as_user S OUTPUT COMMAND...: COMMAND as S's user in S's session, in the background; its PID
  # (setpriv execs it) in SPAWNED. S1 has the session id that pam_systemd gives its processes,
  # S2 none, so that logind is asked for its session by its PID.
  as_user() {
    local host=$1 output=$2 uid="UID_$1" d="DISPLAY_$1"
    shift 2
    local session=()
    [ "$host" == S1 ] && session=(XDG_SESSION_ID=1)
    ip netns exec "$NS_A" env DISPLAY="${!d}" XDG_RUNTIME_DIR="$RUN/xdg.$host" \
      HOME="$RUN/home.$host" DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/xdg.$host/bus" \
      DBUS_SYSTEM_BUS_ADDRESS="$SYSTEM_BUS" "${session[@]}" \
      setpriv --reuid="${!uid}" --regid="${!uid}" --clear-groups "$@" </dev/null >>"$output" 2>&1 &
    SPAWNED=$!
    track "$SPAWNED"
  }
  in_user() {
    local host=$1 uid="UID_$1" d="DISPLAY_$1"
    shift
    ip netns exec "$NS_A" env DISPLAY="${!d}" XDG_RUNTIME_DIR="$RUN/xdg.$host" \
      HOME="$RUN/home.$host" DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/xdg.$host/bus" \
      setpriv --reuid="${!uid}" --regid="${!uid}" --clear-groups timeout 20 "$@" </dev/null
  }
  start_in() {
    as_user "$1" "$RUN/tavelin.$2.log" "$TAVELIN_LINUX"
    printf -v "TAV_$2" '%s' "$SPAWNED"
    log "started Tavelin (Linux) $2 in $1 (pid $SPAWNED)"
  }
  copy_in() {
    printf '%s' "$2" | unhex >"$RUN/xclip.$1.in"
    chmod a+r "$RUN/xclip.$1.in"
    as_user "$1" "$RUN/xclip.log" xclip -selection clipboard -quiet -i "$RUN/xclip.$1.in"
    wait_for "$PATIENCE" clip_holds "$1" "$2"
  }
  clip_in() {
    local out
    out=$(in_user "$1" xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null | tohex) ||
      { printf 'NOTEXT'; return; }
    printf '%s' "$out"
  }
  tavelin_pid() {
    local uid="UID_$1"
    pgrep -u "${!uid}" -x tavelin | head -1
  }
  tip_in() {
    local item
    item=$(sed -n 's/^ITEM //p' "$RUN/xdg.$1/tray.sni" | tail -1 | grep .) || return 1
    # shellcheck disable=SC2086  # the bus name and the path
    DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/xdg.$1/bus" timeout 20 "$PYTHON" \
      "$E2E_DIR/sni_watcher.py" item $item 2>>"$RUN/sni.log" |
      sed -n 's/^TOOLTIP //p'
  }
  fatal_box() {
    xin "$1" xdotool search --onlyvisible --name '^Anwendungsfehler$' 2>/dev/null | head -1 | grep .
  }
  # Qt's box shows its text where X11 tools cannot read it: the exit code tells.
  fatal_box_in() {
    local box
    wait_for "$PATIENCE" fatal_box "$1" >/dev/null || return
    box=$(fatal_box "$1")
    xin "$1" xdotool windowfocus --sync "$box" key Return >/dev/null
    echo "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet."
  }
  no_box_in() { ! wait_for 3 fatal_box "$1" >/dev/null; }
  quit_in() { kill -TERM "$(tavelin_pid "$1")"; }
fi

# ---- helpers of both ---------------------------------------------------------------------------

# (No grep -q after a pipe here: it may end the pipe early, which pipefail reports as a failure.)

# port_holder: the PIDs of the processes that have port 55564 bound in the namespace, one a
# line; none if it is free. (Under Wine the wineserver holds each socket of its programs too.)
port_holder() {
  ip netns exec "$NS_A" ss -Hulpn 'sport = :55564' 2>/dev/null | grep -o 'pid=[0-9]*' |
    cut -d= -f2 | sort -u
}
holder_is() { [ -n "$1" ] && [ "$(port_holder | grep -cx "$1")" -eq 1 ]; }
tip_is() { [ "$(tip_in "$1")" == "$2" ]; }

# texts_from_a MARK: the text of each datagram from A (both sessions' address) after MARK.
texts_from_a() {
  local payload
  for payload in $(sends_from B "$IP4_A" "$1"); do
    dg_split "$payload" | tail -1
  done
}
# sent_text MARK TEXT: a datagram with TEXT came from A after MARK.
sent_text() { [ "$(texts_from_a "$1" | grep -cx "$2")" -ge 1 ]; }
clip_holds() { [ "$(clip_in "$1")" == "$2" ]; }

# sends_case WHAT S TEXT yes|no: TEXT copied in S goes out (yes) or nothing goes out (no).
sends_case() {
  local what=$1 host=$2 text=$3 m
  m=$(capture_mark B)
  copy_in "$host" "$text"
  if [ "$4" == yes ]; then
    check "$what: a copy in $host goes out" wait_for "$PATIENCE" sent_text "$m" "$text"
  else
    # A copy goes out 300 ms after it is made and is repeated within 2 s: 4 s see all of it.
    sleep 4
    # (Late repeats of an earlier copy may still come.)
    check_eq "$what: a copy in $host sends nothing" 0 "$(texts_from_a "$m" | grep -cx "$text")"
  fi
}

# lands_case WHAT S: a datagram from B lands on S's clipboard.
lands_case() {
  local text
  text=$(hexof "von B nach $2: $1")
  peer_send B 255.255.255.255 "$(hexof "$((RANDOM + 1000)):")$text"
  check "$1: a datagram from B lands in $2" wait_for "$PATIENCE" eval '[ "$(clip_in '"$2"')" == "'"$text"'" ]'
}

session_host S1
session_host S2

# ---- the second session waits ------------------------------------------------------------------

start_in S1 first
check "S1: Tavelin holds the port" wait_for "$PATIENCE" eval 'holder_is "$(tavelin_pid S1)"'
first_pid=$(tavelin_pid S1)
check "S1: its tooltip is \"Tavelin\"" wait_for "$PATIENCE" tip_is S1 Tavelin
m=$(capture_mark B)
start_in S2 second
check "S2: its tooltip says that Tavelin syncs in another session" \
  wait_for "$PATIENCE" tip_is S2 "$WAITING_TIP"
check "S2: no error box" no_box_in S2
check "S2: Tavelin runs" alive "$TAV_second"
check "S2: S1 keeps the port" holder_is "$first_pid"
check_eq "S2: its start sent nothing" "" "$(texts_from_a "$m")"
sends_case "S2 waiting" S2 "$(hexof 'aus S2, wartend')" no
sends_case "S2 waiting" S1 "$(hexof 'aus S1')" yes
lands_case "S2 waiting" S1

# ---- a second start in the same session --------------------------------------------------------

m=$(capture_mark B)
start_in S1 again
check_eq "second start in S1: the fatal box with the bind error" \
  "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet." \
  "$(fatal_box_in S1)"
tavelin_wait again 30
check_eq "second start in S1: exit code 1" 1 "$EXIT_again"
check "second start in S1: S1's first still holds the port" holder_is "$first_pid"
check "second start in S1: S2's still runs" alive "$TAV_second"
check_eq "second start in S1: sent nothing" "" "$(texts_from_a "$m")"

# ---- the first quits: the second takes over ----------------------------------------------------

quit_in S1
tavelin_wait first 30
check_eq "S1 quits: exit code 0" 0 "$EXIT_first"
check "S1 quits: S2 takes the port" wait_for "$TAKEOVER" eval 'holder_is "$(tavelin_pid S2)"'
second_pid=$(tavelin_pid S2)
check "S2 holds the port: its tooltip is \"Tavelin\" again" wait_for "$PATIENCE" tip_is S2 Tavelin
sends_case "S2 took over" S2 "$(hexof 'aus S2, übernommen')" yes
lands_case "S2 took over" S2

# ---- the session in front holds the port -------------------------------------------------------

if [ -n "$TAVELIN" ]; then
  start_in S1 back
  check "S1 started again: waits" wait_for "$PATIENCE" tip_is S1 "$WAITING_TIP"
  check "S1 started again: S2 keeps the port" holder_is "$second_pid"
  # The user switches from S2 to S1: S2 is disconnected from the console, S1 connected.
  session_event S2 2
  session_event S1 1
  check "switch to S1: S1 takes the port" wait_for "$TAKEOVER" eval 'holder_is "$(tavelin_pid S1)"'
  sends_case "switch to S1" S1 "$(hexof 'S1 vorn')" yes
  sends_case "switch to S1" S2 "$(hexof 'S2 hinten')" no
  # Locking S1's screen is no switch.
  session_event S1 7
  session_event S1 8
  # Both are handled at once; the retry interval is 3 s, so 5 s would show a change.
  sleep 5
  check "S1 locked and unlocked: S1 keeps the port" eval 'holder_is "$(tavelin_pid S1)"'
  # A Remote Desktop client takes S2 over: S1 leaves the console, S2 is connected remotely.
  session_event S1 2
  session_event S2 3
  check "remote S2: S2 takes the port" wait_for "$TAKEOVER" eval 'holder_is "$second_pid"'
  sends_case "remote S2" S2 "$(hexof 'S2 entfernt')" yes
  sends_case "remote S2" S1 "$(hexof 'S1 getrennt')" no
  # Back to the console: S2's remote client disconnects first.
  session_event S2 4
  check "S2 disconnected: it lets the port go" wait_for "$PATIENCE" eval '[ -z "$(port_holder)" ]'
  session_event S1 1
  check "S1 in front again: S1 takes the port" wait_for "$TAKEOVER" eval 'holder_is "$(tavelin_pid S1)"'
  lands_case "S1 in front again" S1
else
  # logind comes up; both Tavelins start anew and ask it. S1 is the seat's active session.
  quit_in S2
  tavelin_wait second 30
  bus_start system "$RUN/system-bus"
  SYSTEM_BUS="unix:path=$RUN/system-bus"
  DBUS_SYSTEM_BUS_ADDRESS=$SYSTEM_BUS "$PYTHON" "$E2E_DIR/logind_standin.py" "$RUN/logind.ready" \
    "1:$UID_S1" "2:$UID_S2" </dev/null >"$RUN/logind.log" 2>&1 &
  track $!
  wait_for "$PATIENCE" grep -qs READY "$RUN/logind.ready" || { fail "no logind stand-in"; finish; }
  activate() {
    DBUS_SYSTEM_BUS_ADDRESS=$SYSTEM_BUS timeout 20 dbus-send --system --print-reply \
      --dest=org.freedesktop.login1 /org/freedesktop/login1 \
      org.freedesktop.login1.Manager.ActivateSession "string:$1" >>"$RUN/logind.log" 2>&1
  }

  # S2 starts first, in the back: it leaves the free port alone.
  start_in S2 second
  check "S2 in the back: its tooltip says that Tavelin syncs in another session" \
    wait_for "$PATIENCE" tip_is S2 "$WAITING_TIP"
  # It would have bound at once, before its tooltip changed.
  check "S2 in the back: the port stays free" eval '[ -z "$(port_holder)" ]'
  sends_case "S2 in the back" S2 "$(hexof 'S2 hinten, Port frei')" no
  start_in S1 first
  check "S1 in front: S1 takes the port" wait_for "$PATIENCE" eval 'holder_is "$(tavelin_pid S1)"'
  check "S1 in front: its tooltip is \"Tavelin\"" wait_for "$PATIENCE" tip_is S1 Tavelin
  # The user switches to S2.
  activate 2
  check "switch to S2: S2 takes the port" wait_for "$TAKEOVER" eval 'holder_is "$(tavelin_pid S2)"'
  check "switch to S2: S1's tooltip says so" wait_for "$PATIENCE" tip_is S1 "$WAITING_TIP"
  check "switch to S2: S2's tooltip is \"Tavelin\"" wait_for "$PATIENCE" tip_is S2 Tavelin
  sends_case "switch to S2" S2 "$(hexof 'S2 vorn')" yes
  sends_case "switch to S2" S1 "$(hexof 'S1 hinten')" no
  lands_case "switch to S2" S2
  # And back to S1.
  activate 1
  check "back to S1: S1 takes the port" wait_for "$TAKEOVER" eval 'holder_is "$(tavelin_pid S1)"'
  sends_case "back to S1" S1 "$(hexof 'S1 wieder vorn')" yes
fi
finish
