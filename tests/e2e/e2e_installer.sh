#!/usr/bin/env bash
# Tavelin.msi under Wine's msiexec on host A (a fresh prefix), a plain peer on host B: a silent
# installation and what it leaves, the installed program started as its autostart entry starts
# it and syncing with B, installing over a running Tavelin (an older version, then the same one
# again), over one that does not end, the uninstallation, an installation that fails after the
# firewall rules were added or because netsh could not add one, and the properties that switch
# parts off (AUTOSTART=0, FIREWALL=0, LAUNCH=0). Wine has no Windows Firewall (its netsh does
# nothing): the rules are checked in the package's tables (installer_tables), and what ran when
# in msiexec's log.
# Takes the packages from TAVELIN_MSI and TAVELIN_MSI_OLDER (the same program claiming an
# older version).
source "$(dirname "$0")/lib.sh"
[ -f "${TAVELIN_MSI:-}" ] && [ -f "${TAVELIN_MSI_OLDER:-}" ] ||
  skip "no installer built (wixl and msitools missing when the build was configured)"
require_environment
command -v msibuild >/dev/null || skip "no msibuild (Debian: msitools)"
net_setup A B
wine_host A
peer_start B

RUN_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The 32-bit package installs into the 32-bit program folder.
PROGRAM_FILES="Program Files"
[ -n "$WOW64" ] && PROGRAM_FILES="Program Files (x86)"
DIR="$PREFIX_A/drive_c/$PROGRAM_FILES/Tavelin"
EXE="$DIR/Tavelin.exe"
# The common Start menu, where Windows puts a per-machine package's shortcut; Wine's msi puts it
# into the installing user's.
LINKS=("$PREFIX_A/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tavelin.lnk"
  "$PREFIX_A/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tavelin.lnk")
links() {
  local link
  for link in "${LINKS[@]}"; do [ -s "$link" ] && printf '%s\n' "${link#"$PREFIX_A"/}"; done
}
SHOWN_DIR="C:\\$PROGRAM_FILES\\Tavelin"

# msiexec HOST NAME ARGS...: Wine's msiexec with a verbose log in $RUN/msiexec.NAME.log; its
# exit code in MSI_RC.
msiexec() {
  local host=$1 name=$2
  shift 2
  in_host "$host" timeout 180 "${WINE[@]}" msiexec "$@" /l*v "$(winpath "$RUN/msiexec.$name.log")" \
    </dev/null >"$RUN/msiexec.$name.out" 2>&1
  MSI_RC=$?
  log "msiexec $name: exit code $MSI_RC"
}

# reg_query HOST KEY [ARGS]: Wine's reg query, its output without CRs. The 32-bit package writes
# the registry's 32-bit view (WOW6432Node on 64-bit Windows), the one a 32-bit program reads:
# that view is asked for it.
# reg.exe says on stderr, with exit code 1, that a key or value is not there; anything else that
# leaves stdout empty is logged, so that a read that failed is not taken for a missing value.
reg_query() {
  local host=$1 view=()
  shift
  [ -n "$WOW64" ] && view=(/reg:32)
  local out rc
  out=$(in_host "$host" timeout 60 "${WINE[@]}" reg query "$@" "${view[@]}" </dev/null \
    2>"$RUN/reg.err" | tr -d '\r')
  rc=$?
  [ -z "$out" ] && [ "$rc" -ne 1 ] &&
    log "reg query $*: exit code $rc, nothing printed: $(tr -d '\r' <"$RUN/reg.err" | tr '\n' ' ')" >&2
  printf '%s\n' "$out"
}

# reg_value HOST KEY NAME: the data of one value, "-" when there is none.
reg_value() {
  local out
  out=$(reg_query "$1" "$2" /v "$3" | sed -n "s/^ *$3 *REG_[A-Z_]* *//p")
  printf '%s' "${out:--}"
}

# uninstall_entries HOST: the uninstall keys whose DisplayName is Tavelin, one per line.
uninstall_entries() {
  local key
  for key in $(reg_query "$1" "$UNINSTALL_KEY" | grep -i '^HKEY.*\\Uninstall\\.' | tr ' ' '?'); do
    key=${key//\?/ }
    [ "$(reg_value "$1" "$key" DisplayName)" == Tavelin ] && printf '%s\n' "$key"
  done
}

# registry_mentions HOST: every line of HOST's registry (the machine's and the user's) that names
# Tavelin; exported by regedit, since the wineserver writes its files only now and then.
registry_mentions() {
  local hive
  for hive in HKEY_LOCAL_MACHINE HKEY_CURRENT_USER; do
    rm -f "$RUN/$hive.reg"
    in_host "$1" timeout 60 "${WINE[@]}" regedit /E "$(winpath "$RUN/$hive.reg")" "$hive" \
      </dev/null >/dev/null 2>&1
    iconv -f UTF-16 -t UTF-8 "$RUN/$hive.reg" 2>/dev/null | tr -d '\r' | grep -i tavelin
  done
}

# tavelin_pids HOST: the Tavelin.exe processes of HOST's prefix.
tavelin_pids() {
  local p="PREFIX_$1" pid
  for pid in $(pgrep -x Tavelin.exe); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=${!p}" && echo "$pid"
  done
}
tavelin_count_is() { [ "$(tavelin_pids "$1" | wc -l)" -eq "$2" ]; }

# autostart NAME: starts what the autostart entry names, as a logon would; PID in TAV_<NAME>.
autostart() {
  local command
  command=$(reg_value A "$RUN_KEY" Tavelin)
  command=${command#\"}
  command=${command%\"}
  spawn A /dev/null "$RUN/tavelin.$1.log" "${WINE[@]}" "$command"
  printf -v "TAV_$1" '%s' "$SPAWNED"
  log "started $command as $1 (pid $SPAWNED)"
  wait_for "$PATIENCE" tray_count_is A 1 || fail "$1: no icon docked"
}

# syncs WHAT: a broadcast from B lands on A's clipboard, and a copy on A reaches B as one
# broadcast.
SYNC_ID=4000000100
syncs() {
  local what=$1 text m
  SYNC_ID=$((SYNC_ID + 1))
  text=$(hexof "Über das Netz ($what)")
  peer_send B 255.255.255.255 "$(hexof "$SYNC_ID:")$text"
  wait_for "$PATIENCE" eval '[ "$(clip_get A)" == "$text" ]'
  check_eq "$what: B's broadcast lands on A's clipboard" "$text" "$(clip_get A)"
  text=$(hexof "Von A ($what): Grüße")
  m=$(capture_mark B)
  clip_set A "$text"
  sent_from_a "$what: A's copy reaches B" "$m" "$text"
  local to
  to=$(grep -v '^#' "$RUN/capture.B" | awk -v src="$IP4_A" '$2 == src { print $5 }' | tail -1)
  check_eq "$what: A's copy is a broadcast" 255.255.255.255 "$to"
}

# installed_entry WHAT VERSION: the files, the shortcut, the autostart value and exactly one
# uninstall entry of VERSION.
installed_entry() {
  local what=$1 version=$2 entries
  check "$what: Tavelin.exe is installed" cmp -s "$TAVELIN" "$EXE"
  check_eq "$what: one Start-menu entry" 1 "$(links | grep -c .)"
  check_eq "$what: autostart for every user" "\"$SHOWN_DIR\\Tavelin.exe\"" \
    "$(reg_value A "$RUN_KEY" Tavelin)"
  entries=$(uninstall_entries A)
  check_eq "$what: one uninstall entry" 1 "$(grep -c . <<<"$entries")"
  local key
  key=$(head -1 <<<"$entries")
  check_eq "$what: its version" "$version" "$(reg_value A "$key" DisplayVersion)"
  check_eq "$what: its publisher" Tavelin "$(reg_value A "$key" Publisher)"
  # Its icon, where Apps & features takes it from (Wine writes no DisplayIcon value).
  check "$what: its icon" cmp -s "$E2E_DIR/../../app/tavelin.ico" \
    "$PREFIX_A/drive_c/windows/Installer/${key##*\\}/Tavelin.ico"
  UNINSTALL_ENTRY=$key
}

# replaced_running WHAT NAME MSI_ARGS...: installs over the running instance NAME: it is ended
# cleanly (exit code 0, out of the viewer chain) and one Tavelin runs afterwards.
replaced_running() {
  local what=$1 name=$2 v
  shift 2
  local tv="TAV_$name" pid child=no
  pid=${!tv}
  # Only an instance this shell started has an exit code to collect.
  [ "$(ps -o ppid= -p "$pid" | tr -d ' ')" == "$$" ] && child=yes
  viewer_join A "w$name"
  v=$(viewer_mark "w$name")
  msiexec A "$name" "$@"
  check_eq "$what: msiexec succeeds" 0 "$MSI_RC"
  if [ "$child" == yes ]; then
    tavelin_wait "$name" 30
    local exit_code="EXIT_$name"
    check_eq "$what: the running Tavelin ended with exit code 0" 0 "${!exit_code}"
  else
    check "$what: the running Tavelin ended" wait_for "$PATIENCE" ended "$pid"
  fi
  local vnext="VNEXT_w$name"
  check_eq "$what: it left the viewer chain" \
    "CHANGE removed=${!vnext} next=0 action=took in=1" \
    "$(viewer_lines "w$name" "$v" | grep '^CHANGE')"
  check "$what: one Tavelin runs afterwards" wait_for "$PATIENCE" tavelin_count_is A 1
  sleep 2  # a second one would have been started together with the first
  check "$what: still one" tavelin_count_is A 1
  check "$what: its icon is docked" wait_for "$PATIENCE" tray_count_is A 1
  grep -a 'Tavelin: ' "$RUN/msiexec.$name.log" | tr -d '\0\r' | tail -1 | sed 's/^/    /'
  viewer_quit "w$name"
}

# phase_actions NAME PHASE: the actions that the log of msiexec NAME shows started in PHASE:
# "script", the deferred ones that InstallFinalize runs, or "after", what ran once InstallFinalize
# had ended (when it failed: the rollback).
phase_actions() {
  tr -d '\0\r' <"$RUN/msiexec.$1.log" | awk -v want="$2" '
    /^Action start [0-9:]+: InstallFinalize\.$/ { phase = "script"; next }
    /^Action ended [0-9:]+: InstallFinalize\./ { phase = "after"; next }
    phase == want && sub(/^Action start [0-9:]+: /, "") { sub(/\.$/, ""); print }'
}

# firewall_actions NAME PHASE: of those, the firewall rule's and the failing one, on one line.
firewall_actions() { phase_actions "$1" "$2" | grep -E '^(Firewall|FailAtEnd$)' | paste -sd' '; }

# What an installation's script does to the firewall: each rule deleted, then added again.
FIREWALL_SCRIPT="FirewallDeleteRule FirewallAddRule FirewallOutDeleteRule FirewallOutAddRule"

MSI=$(winpath "$TAVELIN_MSI")
OLDER=$(winpath "$TAVELIN_MSI_OLDER")

# ---- a silent installation of an older version into a fresh prefix --------------------------

check "fresh prefix: no Tavelin installed" test ! -e "$DIR"
msiexec A older /i "$OLDER" /qn
check_eq "older version: msiexec succeeds" 0 "$MSI_RC"
installed_entry "older version" 0.9.0
check_eq "silent installation: starts nothing" 0 "$(tavelin_pids A | wc -l)"

autostart old
syncs "older version, started as at logon"

# ---- this version over the older one, then over itself --------------------------------------

replaced_running "upgrade over a running Tavelin" old /i "$MSI" /qn
installed_entry "upgrade" 1.0.0
TAV_new=$(tavelin_pids A | head -1)
syncs "after the upgrade"

# A repair writes everything anew: the Start-menu entry, deleted here, comes back.
for link in "${LINKS[@]}"; do rm -f "$link"; done
replaced_running "the same version again (repair)" new /i "$MSI" /qn
installed_entry "repair" 1.0.0
syncs "after the repair"

# ---- a Tavelin that does not end -----------------------------------------------------------

# Held (SIGSTOP), it cannot answer the request to end and keeps the port: the installation says
# so and fails instead of starting a second Tavelin beside it.
held=$(tavelin_pids A | head -1)
kill -STOP "$held"
msiexec A held /i "$MSI" /qn
check "a Tavelin that does not end: the installation fails" test "$MSI_RC" -ne 0
check_eq "a Tavelin that does not end: the log counts it" \
  "Tavelin: 1 running, 0 ended, 1 still running" \
  "$(grep -a 'Tavelin: ' "$RUN/msiexec.held.log" | tr -d '\0\r' | tail -1)"
check "a Tavelin that does not end: the log tells the user" \
  grep -aq 'hat sich nicht innerhalb von 15 Sekunden beendet' "$RUN/msiexec.held.log"
sleep 2  # msiexec has ended: a Tavelin it started would be there
check_eq "a Tavelin that does not end: no second one is started" "$held" "$(tavelin_pids A)"
for pid in $(tavelin_pids A); do [ "$pid" == "$held" ] || kill "$pid"; done
kill -CONT "$held"
# Running again, it finds the request that was posted to it.
check "a Tavelin that does not end: it ends once it runs again" wait_for "$PATIENCE" ended "$held"
autostart again
installed_entry "after the failed installation" 1.0.0

# ---- ending as the Restart Manager does -----------------------------------------------------

# WM_QUERYENDSESSION and WM_ENDSESSION with ENDSESSION_CLOSEAPP: Tavelin ends with 0 and leaves
# the viewer chain for the programs after it.
TAV_rm=$(tavelin_pids A | head -1)
viewer_join A wrm
v=$(viewer_mark wrm)
log "Restart Manager's request: $(helper_run A end-session Tavelin.exe closeapp | tr '\n' ' ')"
check "Restart Manager's request: Tavelin ends" wait_for "$PATIENCE" ended "$TAV_rm"
check_eq "Restart Manager's request: it left the viewer chain" \
  "CHANGE removed=$VNEXT_wrm next=0 action=took in=1" "$(viewer_lines wrm "$v" | grep '^CHANGE')"
check "Restart Manager's request: the icon is gone" wait_for "$PATIENCE" tray_count_is A 0
viewer_quit wrm

# ---- uninstallation -------------------------------------------------------------------------

autostart last
check "installed: the registry names Tavelin (so that the check below can see it)" \
  test -n "$(registry_mentions A)"
viewer_join A wlast
v=$(viewer_mark wlast)
msiexec A uninstall /x "$MSI" /qn
check_eq "uninstall: msiexec succeeds" 0 "$MSI_RC"
tavelin_wait last 30
check_eq "uninstall: the running Tavelin ended with exit code 0" 0 "$EXIT_last"
check_eq "uninstall: it left the viewer chain" \
  "CHANGE removed=$VNEXT_wlast next=0 action=took in=1" "$(viewer_lines wlast "$v" | grep '^CHANGE')"
viewer_quit wlast
check "uninstall: no Tavelin runs" wait_for "$PATIENCE" tavelin_count_is A 0
check "uninstall: the program folder is gone" test ! -e "$DIR"
check_eq "uninstall: the Start-menu entry is gone" "" "$(links)"
check_eq "uninstall: the autostart entry is gone" - "$(reg_value A "$RUN_KEY" Tavelin)"
check_eq "uninstall: no uninstall entry" "" "$(uninstall_entries A)"
# Whatever else names Tavelin in the prefix: files, and registry keys or values.
left=$(cd "$PREFIX_A" && find drive_c -iname '*tavelin*'; registry_mentions A)
check_eq "uninstall: nothing of Tavelin is left in the prefix" "" "$left"

# ---- an installation that fails after the firewall rule was added ---------------------------

# The test's copy of the package has a last deferred action that fails: cmd.exe exiting with 1,
# named by a property (type 1074: 50, run in the script 0x400, its exit code checked).
cp "$TAVELIN_MSI" "$RUN/failing.msi"
msibuild "$RUN/failing.msi" \
  -q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('FAIL_CMD', 'C:\\windows\\system32\\cmd.exe')" \
  -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('FailAtEnd', 1074, 'FAIL_CMD', '/c exit 1')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('FailAtEnd', 6590)"
msiexec A failing /i "$(winpath "$RUN/failing.msi")" /qn
check "failing installation: msiexec fails" test "$MSI_RC" -ne 0
check_eq "failing installation: the rules are deleted and added, then the installation fails" \
  "$FIREWALL_SCRIPT FailAtEnd" "$(firewall_actions failing script)"
# Nothing was installed before: the rules added are deleted again, none is brought back.
check_eq "failing installation: the rollback deletes the rules it added" \
  "FirewallOutAddRuleRollback FirewallAddRuleRollback" "$(firewall_actions failing after)"
check "failing installation: nothing is installed" test ! -e "$DIR"
check_eq "failing installation: no uninstall entry" "" "$(uninstall_entries A)"

# ---- an installation in front of the user ---------------------------------------------------

msiexec A interactive /i "$MSI"
check_eq "interactive installation: msiexec succeeds" 0 "$MSI_RC"
check "interactive installation: Tavelin runs afterwards" wait_for "$PATIENCE" tavelin_count_is A 1
sleep 2  # a second one would have been started together with the first
check "interactive installation: one Tavelin" tavelin_count_is A 1
check "interactive installation: its icon is docked" wait_for "$PATIENCE" tray_count_is A 1
msiexec A cleanup /x "$MSI" /qn
check "interactive installation: uninstalled again" wait_for "$PATIENCE" tavelin_count_is A 0

# ---- a firewall rule that netsh could not add ----------------------------------------------

# Wine's netsh adds nothing and exits with 0; in the test's copy of the package the outbound
# rule's netsh is cmd.exe exiting with 1, as netsh does when the firewall refuses a rule.
cp "$TAVELIN_MSI" "$RUN/netsh-fails.msi"
msibuild "$RUN/netsh-fails.msi" \
  -q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('FAIL_CMD', 'C:\\windows\\system32\\cmd.exe')" \
  -q "UPDATE \`CustomAction\` SET \`Source\` = 'FAIL_CMD', \`Target\` = '/c exit 1' WHERE \`Action\` = 'FirewallOutAddRule'"
msiexec A netsh-fails /i "$(winpath "$RUN/netsh-fails.msi")" /qn
check "a rule netsh could not add: the installation fails" test "$MSI_RC" -ne 0
check_eq "a rule netsh could not add: the rules are made up to the one that fails" "$FIREWALL_SCRIPT" \
  "$(firewall_actions netsh-fails script)"
check_eq "a rule netsh could not add: the rule added before it is deleted again" \
  "FirewallOutAddRuleRollback FirewallAddRuleRollback" "$(firewall_actions netsh-fails after)"
check "a rule netsh could not add: nothing is installed" test ! -e "$DIR"
check_eq "a rule netsh could not add: no uninstall entry" "" "$(uninstall_entries A)"

# ---- deployment: the parts an administrator switches off -----------------------------------

# starts_nothing NAME: the log of msiexec NAME shows no start of StartTavelin.
starts_nothing() {
  ! tr -d '\0\r' <"$RUN/msiexec.$1.log" | grep -Eq '^Action start [0-9:]+: StartTavelin\.$'
}

msiexec A no-autostart /i "$MSI" /qn AUTOSTART=0
check_eq "AUTOSTART=0: msiexec succeeds" 0 "$MSI_RC"
check "AUTOSTART=0: Tavelin.exe is installed" cmp -s "$TAVELIN" "$EXE"
check_eq "AUTOSTART=0: no autostart entry" - "$(reg_value A "$RUN_KEY" Tavelin)"
check_eq "AUTOSTART=0: the firewall rules are made" "$FIREWALL_SCRIPT" \
  "$(firewall_actions no-autostart script)"
msiexec A no-autostart-removed /x "$MSI" /qn
check "AUTOSTART=0: uninstalled" test ! -e "$DIR"

msiexec A no-firewall /i "$MSI" /qn FIREWALL=0
check_eq "FIREWALL=0: msiexec succeeds" 0 "$MSI_RC"
check_eq "FIREWALL=0: the autostart entry is there" "\"$SHOWN_DIR\\Tavelin.exe\"" \
  "$(reg_value A "$RUN_KEY" Tavelin)"
# The rules of an earlier installation still go.
check_eq "FIREWALL=0: no rule is added" "FirewallDeleteRule FirewallOutDeleteRule" \
  "$(firewall_actions no-firewall script)"
msiexec A no-firewall-removed /x "$MSI" /qn
check "FIREWALL=0: uninstalled" test ! -e "$DIR"

# In front of the user, where Tavelin is otherwise started at the end (the interactive case
# above).
msiexec A no-launch /i "$MSI" LAUNCH=0
check_eq "LAUNCH=0: msiexec succeeds" 0 "$MSI_RC"
check "LAUNCH=0: the installation does not start Tavelin" starts_nothing no-launch
# msiexec has returned, so whatever it was to start is started: two seconds for a process it
# started to show up under its name.
sleep 2
check_eq "LAUNCH=0: no Tavelin runs" 0 "$(tavelin_pids A | wc -l)"
# Silently over a running Tavelin, which is otherwise started again (the upgrade above).
autostart deployed
msiexec A no-launch-over-running /i "$MSI" /qn LAUNCH=0
check_eq "LAUNCH=0 over a running Tavelin: msiexec succeeds" 0 "$MSI_RC"
tavelin_wait deployed 30
check_eq "LAUNCH=0 over a running Tavelin: it ended with exit code 0" 0 "$EXIT_deployed"
check "LAUNCH=0 over a running Tavelin: none is started again" starts_nothing no-launch-over-running
sleep 2 # as above
check_eq "LAUNCH=0 over a running Tavelin: no Tavelin runs" 0 "$(tavelin_pids A | wc -l)"
msiexec A no-launch-removed /x "$MSI" /qn
check "LAUNCH=0: uninstalled" test ! -e "$DIR"

finish
