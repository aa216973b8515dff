#!/usr/bin/env bash
# Clipboards as users' X11 desktops have them: owners that fail to deliver their text, and a
# clipboard manager on each of two hosts that takes every new text over at once. The Linux
# version runs on hosts A and B; host P only listens.
source "$(dirname "$0")/lib_linux.sh"
require_environment
net_setup A B P
linux_host A
linux_host B
peer_start P

linux_start A a
linux_start B b
check "A: the icon is docked" wait_for "$PATIENCE" tray_count_is A 1
check "B: the icon is docked" wait_for "$PATIENCE" tray_count_is B 1
sleep "$QUIET"

# datagrams_since MARK: the copies P heard from A or B after MARK, each once.
datagrams_since() { count_from P any "$1"; }

# ---- reads that do not deliver ----------------------------------------------------------------

# An owner that lists a text and does not deliver it: nothing goes out (an empty datagram
# would empty every other clipboard), and Tavelin goes on; it gives up on an owner after a second.
# Each case comes after a text of its own: an empty text that an earlier case let out must not
# hide this one's as the same text again.
broken_case() {
  local what=$1 how=$2 m
  copy_reaches_wire "$what: a text before it" "$(hexof "vor: $what")" xclip_set A
  m=$(capture_mark P)
  linux_spawn A "$RUN/broken.$how.log" "$XHELPER" set-broken "$how"
  local owner=$SPAWNED
  sleep 7  # past the 5 s that a read waits for a hung owner: a send would have come by then
  check_eq "$what: nothing sent" 0 "$(count_from P "$IP4_A" "$m")"
  check "$what: Tavelin still running" alive "$TAV_a"
  kill "$owner" 2>/dev/null
}
broken_case "an owner that refuses the text" refuse
broken_case "an owner that hangs" hang
broken_case "an owner that exits when asked" exit
broken_case "a listed password hint that cannot be read" hint

m=$(capture_mark P)
xclip_set A "$(hexof 'wieder da')"
wait_datagrams P "$IP4_A" "$m" 1 "$PATIENCE"
check_eq "a copy after the failed reads: one datagram" 1 "$(count_from P "$IP4_A" "$m")"

# ---- an owner that never answers --------------------------------------------------------------

# A program copies and then hangs: it answers nothing, not even for its list of types. Tavelin asks
# a copy off its main thread and gives its owner a second at most, so the tray menu opens, and a
# text received meanwhile lands once that second is over: a datagram within a countdown of the
# copy would be older than it and stay out, a later one may be newer. 1.5 s is that second and
# more than enough for the rest on a busy machine: a main thread that waited for the owner (Qt
# waits 5 s for each type it asks) would take 6 s and more.
NO_WAIT_US=1500000
now_us() { printf '%s' "${EPOCHREALTIME/./}"; }
# within_us LIMIT COMMAND...: the command succeeds within LIMIT microseconds, polled.
within_us() {
  local end=$(($(now_us) + $1))
  shift
  until "$@"; do
    [ "$(now_us)" -ge "$end" ] && return 1
    sleep 0.05
  done
}
owner_changes() { grep -c '^OWNER' "$RUN/owners"; }
owner_changes_beyond() { [ "$(owner_changes)" -gt "$1" ]; }
# hung_start: a program on A copies and hangs; its PID in HUNG.
hung_start() {
  local seen
  seen=$(owner_changes)
  linux_spawn A "$RUN/hung.log" "$XHELPER" set-hung "$(hexof 'hängt')"
  HUNG=$SPAWNED
  wait_for "$PATIENCE" owner_changes_beyond "$seen" || fail "the hung copy did not reach the clipboard"
  sleep 0.5  # Tavelin hears of it too and begins to ask it; more than a countdown after the copy
}
linux_spawn A "$RUN/owners.log" "$XHELPER" owners "$RUN/owners"
wait_for "$PATIENCE" grep -qs '^READY' "$RUN/owners" || fail "the owner watcher did not start"

hung_start
m=$(capture_mark P)
seen=$(owner_changes)
RH=$(hexof 'angekommen trotz Hänger')
peer_send P 255.255.255.255 "$(hexof '4000000100:')$RH"
sent=$(now_us)
# Its owner is seen, not asked: the hung one would hold up anyone who asks.
wait_for "$PATIENCE" owner_changes_beyond "$seen"
landed=$(grep '^OWNER' "$RUN/owners" | sed -n "$((seen + 1))s/^OWNER //p")
took=$((${landed:-$((sent + 99000000))} - sent))
log "hung owner: the received text landed $((took / 1000)) ms after the send returned"
check "hung owner: the received text lands without a wait" [ "$took" -le "$NO_WAIT_US" ]
check_eq "hung owner: the clipboard holds the received text" "$RH" "$(xclip_get A)"
kill "$HUNG"

hung_start
menu_open() { [ -n "$(tray_menu A)" ]; }
read -r x y w h < <(tray_icons A)
xin A xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
check "hung owner: the tray menu opens at once" within_us "$NO_WAIT_US" menu_open
xin A xdotool key Escape
check "hung owner: the tray menu closes" wait_for "$PATIENCE" eval '! menu_open'
kill "$HUNG"
sleep 1
check_eq "hung owner: nothing sent" 0 "$(count_from P "$IP4_A" "$m")"
copy_reaches_wire "a copy after the hung owner" "$(hexof 'nach dem Hänger')" xclip_set A

# A password replaced by its text alone the moment Tavelin had read its types, before Tavelin
# could ask for the hint's value, as a clipboard manager quick to take every copy over does. The
# copy listed the hint, so it was a password: its text stays here, also when copied again later
# without the hint.
m=$(capture_mark P)
TR=$(hexof 'geheim, sofort ersetzt')
linux_spawn A "$RUN/replaced.log" "$XHELPER" set-replaced "$TR"
check "replaced at once: its types were read" wait_for "$PATIENCE" grep -qs '^REPLACED' "$RUN/replaced.log"
sleep 3  # a send would follow the copy that replaced it within milliseconds
check_eq "replaced at once: nothing sent" 0 "$(count_from P "$IP4_A" "$m")"
m=$(capture_mark P)
xclip_set A "$TR"
sleep 3  # a send would follow the copy within milliseconds
check_eq "replaced at once, copied again without the hint: nothing sent" 0 \
  "$(count_from P "$IP4_A" "$m")"

# ---- a clipboard manager on each host -----------------------------------------------------------

# The managers take every copy over the moment they hear of it, but run at the lowest priority:
# on a busy machine a manager at Tavelin's own priority may otherwise get its turn first, before
# Tavelin's question about the copy reached the X server. Such a copy is kept back, since it may
# have been a password: the held case below shows that; here each copy is one Tavelin could ask.
manager_start() {
  linux_spawn "$1" "$RUN/manager.$1.log" nice -n 19 "$XHELPER" manager "$RUN/manager.$1"
  wait_for "$PATIENCE" grep -qs '^READY' "$RUN/manager.$1" || { fail "manager on $1 did not start"; finish; }
}
took() { grep -c "^TOOK $2\$" "$RUN/manager.$1"; }
took_at_least() { [ "$(took "$1" "$2")" -ge "$3" ]; }
manager_start A
manager_start B
sleep "$QUIET"

manager_case "a copy on A" A B "$(hexof 'Grüße von A')" xclip_set xclip_get
manager_case "a later copy on A" A B "$(hexof 'noch einmal von A')" xclip_set xclip_get
# The same text copied again, 5 s after it went out (manager_case waits that long): the user
# sends it once more, for a machine that missed it. Once, from A that sent it and from B that
# received it, though both managers put it back at once.
manager_case "the same text copied again on A" A B "$(hexof 'noch einmal von A')" xclip_set xclip_get
manager_case "the received text copied again on B" B A "$(hexof 'noch einmal von A')" xclip_set \
  xclip_get
manager_case "a copy on B" B A "$(hexof 'von B: 😀')" xclip_set xclip_get

# A password: A's manager takes it over without the hint before the countdown ends. It must
# still stay on A.
m=$(capture_mark P)
TS=$(hexof 'geheim: hunter2')
linux_spawn A "$RUN/marked.log" "$XHELPER" set-marked "$TS" secret
check "secret: A's manager took it over" wait_for "$PATIENCE" took_at_least A "$TS" 1
sleep 3  # a send would follow the manager's copy within milliseconds
check_eq "secret: nothing sent though the manager dropped the hint" 0 "$(datagrams_since "$m")"
manager_case "a copy after the secret" A B "$(hexof 'öffentlich')" xclip_set xclip_get

# A password while Tavelin is held (SIGSTOP, as a busy machine or a hanging program holds it):
# the copy and A's manager's takeover have both happened by the time it looks. The password's
# owner no longer holds the clipboard then, and whether it was a password cannot be told from
# the manager's copy: nothing goes out.
m=$(capture_mark P)
TS=$(hexof 'geheim, während Tavelin wartet')
kill -STOP "$TAV_a"
linux_spawn A "$RUN/held.log" "$XHELPER" set-marked "$TS" secret
check "held: A's manager took the password over" wait_for "$PATIENCE" took_at_least A "$TS" 1
kill -CONT "$TAV_a"
sleep 3  # once running again, Tavelin handles what it missed at once
check_eq "held: nothing sent" 0 "$(datagrams_since "$m")"
manager_case "a copy after the held password" A B "$(hexof 'wieder öffentlich')" xclip_set xclip_get

check "A: Tavelin still running" alive "$TAV_a"
check "B: Tavelin still running" alive "$TAV_b"
finish
