#!/usr/bin/env bash
# The clipboard managers that Debian users run on X11, each in turn beside Tavelin on host A
# (host P only listens): a copy is one datagram, also when the program that copied quits and the
# manager puts its text back; the same text copied again after a pause goes out once more; a
# password copied in KeePassXC never goes out, also when KeePassXC empties the clipboard, is
# killed or quits, and the manager puts a text back.
source "$(dirname "$0")/lib_linux.sh"
require_environment
for program in parcellite diodon copyq xfce4-clipman autocutsel klipper keepassxc keepassxc-cli \
  dbus-daemon; do
  command -v "$program" >/dev/null || skip "$program is missing (scripts/test installs it)"
done
net_setup A P
linux_host A
peer_start P

# The managers' own settings and a session bus of their own, away from this machine's. Their
# home has a short path: it holds the bus's socket, CopyQ listens on one in its settings and
# KeePassXC on one in its TMPDIR, and a socket's path holds at most 107 bytes. With a longer
# one (a deep checkout, and a test's PID of five digits) CopyQ ends at once: it cannot listen,
# and takes that for another CopyQ running.
MANAGER_HOME=$(mktemp -d /tmp/tavelin-home.XXXXXX)
E2E_DIRS+=("$MANAGER_HOME")
linux_spawn A "$RUN/bus.log" dbus-daemon --session --nofork --address="unix:path=$MANAGER_HOME/bus"
BUS="unix:path=$MANAGER_HOME/bus"
check "A: a session bus" wait_for "$PATIENCE" test -S "$MANAGER_HOME/bus"
SESSION=(env HOME="$MANAGER_HOME" DBUS_SESSION_BUS_ADDRESS="$BUS" GSETTINGS_BACKEND=memory
  QT_QPA_PLATFORM=xcb)

# A KeePassXC database with one entry; KeePassXC empties the clipboard 4 s after a copy. By
# default it searches for expired entries right after the unlock: that search's text stands
# selected in the search field for a moment, and a Ctrl+C then copies it.
KEEPASS_DB=$RUN/passwords.kdbx
printf 'db-pw\ndb-pw\n' | keepassxc-cli db-create -p "$KEEPASS_DB" >/dev/null 2>&1
printf 'db-pw\ngeheim aus KeePassXC\ngeheim aus KeePassXC\n' |
  keepassxc-cli add -p "$KEEPASS_DB" Eintrag >/dev/null 2>&1
mkdir -p "$MANAGER_HOME/.config/keepassxc" "$MANAGER_HOME/tmp"
printf '%s\n' '[General]' ConfigVersion=2 MinimizeOnCopy=false \
  '[GUI]' ShowExpiredEntriesOnDatabaseUnlock=false \
  '[Security]' ClearClipboard=true ClearClipboardTimeout=4 \
  >"$MANAGER_HOME/.config/keepassxc/keepassxc.ini"
KEEPASS_TEXT=$(hexof 'geheim aus KeePassXC')

linux_start A a
check "A: the icon is docked" wait_for "$PATIENCE" tray_count_is A 1
sleep "$QUIET"

# set_owned HEX: a program on A copies the text and keeps it until killed; its PID in OWNER.
set_owned() {
  linux_spawn A "$RUN/owner.log" "$XHELPER" set "$1"
  OWNER=$SPAWNED
  wait_for "$PATIENCE" xclip_holds A "$1" || fail "the copy of $1 did not reach the clipboard"
}

# The window once the database is unlocked; locked, its title says so.
keepass_window() {
  on_display A xdotool search --name '^passwords\.kdbx - KeePassXC$' 2>/dev/null | head -1
}
keepass_open() { [ -n "$(keepass_window)" ]; }

# keepass_copy: KeePassXC copies the entry's password, as the user does with Ctrl+C in its empty
# search field. Ctrl+F puts the focus there from wherever it is; an arrow key would move whatever
# has it, the side panel's saved searches too, whose text then fills the field.
keepass_copy() {
  local tries
  # Keys sent while the unlocked view is still being laid out go nowhere. These two may be sent
  # again: neither moves nor selects anything.
  for tries in 1 2 3; do
    on_display A xdotool windowfocus --sync "$(keepass_window)" key ctrl+f key ctrl+c
    wait_for $((PATIENCE / 3)) xclip_holds A "$KEEPASS_TEXT" && return
  done
  fail "KeePassXC did not copy the password"
}

# keepass_start NAME: KeePassXC with the database open; its PID in KEEPASS.
keepass_start() {
  # Its lock and socket for a single instance lie in TMPDIR: another KeePassXC on this machine
  # would be handed the database and this one would quit.
  linux_spawn A "$RUN/keepassxc.$1.log" "${SESSION[@]}" TMPDIR="$MANAGER_HOME/tmp" bash -c \
    'exec keepassxc --pw-stdin "$0" <<<db-pw' "$KEEPASS_DB"
  KEEPASS=$SPAWNED
  wait_for "$PATIENCE" keepass_open || fail "$1: KeePassXC did not open the database"
}

# keepass_case NAME: with the manager running, KeePassXC copies the password and empties the
# clipboard 4 s later; copies it again and quits. Nothing goes out.
keepass_case() {
  local name=$1 m keepass
  m=$(capture_mark P)
  keepass_start "$name"
  keepass=$KEEPASS
  keepass_copy
  sleep 7
  keepass_copy
  sleep 1
  kill "$keepass"
  wait "$keepass" 2>/dev/null
  sleep 4
  check_eq "$name: a KeePassXC password, emptied and quit: nothing sent" 0 \
    "$(count_from P "$IP4_A" "$m")"
}

# keepass_quit_case NAME BEFORE: KeePassXC copies the password, and the user quits it with Ctrl+Q
# while the password is on the clipboard: it empties the clipboard as it ends. The manager puts
# a text back, Klipper the one before the password (BEFORE, which went out) about 5 s after the
# loss, once it has waited for the vanished owner; its copy carries the time of the loss. Nothing
# goes out.
keepass_quit_case() {
  local name=$1 m
  m=$(capture_mark P)
  keepass_start "$name"
  keepass_copy
  on_display A xdotool windowfocus --sync "$(keepass_window)" key ctrl+q
  check "$name: KeePassXC quits on Ctrl+Q" wait_for "$PATIENCE" ended "$KEEPASS"
  wait "$KEEPASS" 2>/dev/null
  sleep 8  # Klipper's restore comes 5 s after the loss
  [ "$name" == klipper ] &&
    check_eq "$name: put the text before the password back" "$2" "$(xclip_get A)"
  check_eq "$name: a KeePassXC password, quit with Ctrl+Q: nothing sent" 0 \
    "$(count_from P "$IP4_A" "$m")"
}

# real_manager NAME COMMAND...: with the manager running on A, a copy whose program quits past
# the echo moment (the managers that restore put its text back then), and the same text copied
# again after a pause; a KeePassXC password (keepass_case, keepass_quit_case).
real_manager() {
  local name=$1 manager m text
  shift
  text=$(hexof "kopiert neben $name")
  linux_spawn A "$RUN/manager.$name.log" "${SESSION[@]}" "$@"
  manager=$SPAWNED
  sleep 3  # it takes a while to start listening, and has nothing to restore before
  if ! alive "$manager"; then
    wait "$manager"
    log "$name ended with exit code $?: $(tail -n 5 "$RUN/manager.$name.log" | tr '\n' ' ')"
  fi
  check "$name: running" alive "$manager"

  m=$(capture_mark P)
  set_owned "$text"
  wait_datagrams P "$IP4_A" "$m" 1 "$PATIENCE"
  sleep 3.5
  kill "$OWNER"
  sleep 4
  check_eq "$name: the copy whose program quit: one datagram" 1 "$(count_from P "$IP4_A" "$m")"

  m=$(capture_mark P)
  set_owned "$text"
  sleep 4
  check_eq "$name: the same text copied again: one datagram" 1 "$(count_from P "$IP4_A" "$m")"
  kill "$OWNER"
  sleep 1

  keepass_quit_case "$name" "$text"
  keepass_case "$name"

  kill "$manager" 2>/dev/null
  wait "$manager" 2>/dev/null
  # An empty clipboard for the next one: a text left there is not its copy.
  set_owned "$(hexof "nach $name")"
  sleep 1
  kill "$OWNER"
  sleep 1
}

real_manager parcellite parcellite -n
real_manager diodon diodon
real_manager klipper klipper
real_manager copyq copyq
real_manager xfce4-clipman xfce4-clipman
real_manager autocutsel autocutsel -selection CLIPBOARD

check "A: Tavelin still running" alive "$TAV_a"
finish
