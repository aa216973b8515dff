#!/usr/bin/env bash
# What Tavelin.msi does, read from its tables (msiinfo, Debian's msitools): where the program
# goes, the Start-menu entry, the autostart value, the upgrade rows, the deployment properties,
# and the Windows Firewall rules, which no Wine can show (Wine has no firewall; its netsh does
# nothing and exits with 0, Wine 8's and Wine 10's alike).
# installer_tables.sh VERSION PROGRAM PORT MSI... : each MSI, x86 or x64 by its summary, made for
# the program file PROGRAM that listens on PORT.
set -uo pipefail
version=$1
program=$2
port=$3
shift 3
failed=0
missing=0
fail() { echo "FAIL: $*"; failed=1; }

# export_rows MSI TABLE: the table's rows, without msiinfo's CRs and its three header lines.
export_rows() { msiinfo export "$1" "$2" 2>/dev/null | tr -d '\r' | tail -n +4; }

# row MSI TABLE REGEX: a row of TABLE (tab-separated, as msiinfo exports it) matches REGEX.
row() {
  export_rows "$1" "$2" | grep -qP "^$3\$" || fail "$1: no $2 row like [$3]"
}

# seq_of MSI ACTION: the action's place in InstallExecuteSequence.
seq_of() {
  export_rows "$1" InstallExecuteSequence | awk -F'\t' -v a="$2" '$1 == a { print $3 }'
}

# before MSI A B: A runs before B.
before() {
  local a b
  a=$(seq_of "$1" "$2")
  b=$(seq_of "$1" "$3")
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] || fail "$1: $2 ($a) does not run before $3 ($b)"
}

# column_of MSI TABLE KEY N: column N of the table's row whose first column is KEY.
column_of() {
  export_rows "$1" "$2" | awk -F'\t' -v k="$3" -v n="$4" '$1 == k { print $n }'
}

# Custom action types: the base kind in the low bits, then the flags.
CONTINUE=64
ROLLBACK=256
IN_SCRIPT=1024
NO_IMPERSONATE=2048
# is_system_action MSI ACTION [rollback]: netsh run as the system account in the installation's
# script; with "rollback", only when the installation fails.
is_system_action() {
  local t rollback=0
  t=$(column_of "$1" CustomAction "$2" 2)
  [ "${3:-}" == rollback ] && rollback=$ROLLBACK
  [ -n "$t" ] && [ $((t & 63)) -eq 50 ] && [ $((t & IN_SCRIPT)) -ne 0 ] &&
    [ $((t & NO_IMPERSONATE)) -ne 0 ] && [ $((t & ROLLBACK)) -eq "$rollback" ] ||
    fail "$1: $2 (type $t) is no ${3:-deferred} exe run as the system"
  [ "$(column_of "$1" CustomAction "$2" 3)" == TAVELIN_NETSH ] || fail "$1: $2 runs no netsh"
}

# checks_exit MSI ACTION yes|no: whether netsh failing fails the installation.
checks_exit() {
  local t checked=no
  t=$(column_of "$1" CustomAction "$2" 2)
  [ -n "$t" ] && [ $((t & CONTINUE)) -eq 0 ] && checked=yes
  [ "$checked" == "$3" ] || fail "$1: $2 (type $t): its exit code checked is not [$3]"
}

# has_words MSI WHAT COMMAND WORD...: each WORD is a whole word of COMMAND.
has_words() {
  local msi=$1 what=$2 command=$3 word
  shift 3
  for word in "$@"; do
    tr ' ' '\n' <<<"$command" | grep -qxF -- "$word" || fail "$msi: $what [$command] has no [$word]"
  done
}

# rollback_of MSI ROLLBACK CHANGE COMMAND CONDITION: ROLLBACK undoes CHANGE by running netsh with
# COMMAND under CONDITION. It runs only if it was scheduled before the change it undoes.
rollback_of() {
  local msi=$1 rollback=$2 change=$3 command=$4 condition=$5
  is_system_action "$msi" "$rollback" rollback
  [ "$(column_of "$msi" CustomAction "$rollback" 4)" == "$command" ] ||
    fail "$msi: $rollback does not run [$command]"
  [ "$(column_of "$msi" InstallExecuteSequence "$rollback" 2)" == "$condition" ] ||
    fail "$msi: $rollback's condition is not [$condition]"
  before "$msi" "$rollback" "$change"
}

program_re=${program//./\\.}
exe="\"\\[INSTALLDIR\\]$program_re\""
for msi in "$@"; do
  [ -f "$msi" ] || { echo "SKIP: $msi not built (its preset's build makes it)"; missing=1; continue; }
  case "$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')" in
    Intel\;*) arch=x86 program_files=ProgramFilesFolder system=SystemFolder bits=0 machine=014c ;;
    x64\;*) arch=x64 program_files=ProgramFiles64Folder system=System64Folder bits=256 machine=8664 ;;
    *) fail "$msi: neither x86 nor x64"; continue ;;
  esac
  echo "== $msi ($arch, $(stat -c %s "$msi") bytes)"

  # Product, Apps & features.
  row "$msi" Property 'ProductName\tTavelin'
  row "$msi" Property "ProductVersion\t${version//./\\.}"
  row "$msi" Property 'Manufacturer\tTavelin'
  row "$msi" Property 'ALLUSERS\t1'
  row "$msi" Property 'ARPPRODUCTICON\tTavelin\.ico'
  row "$msi" Property 'ARPCOMMENTS\tLizenz: MIT'
  row "$msi" Icon 'Tavelin\.ico\t.*'
  # One language: the summary's is the product's.
  language=$(column_of "$msi" Property ProductLanguage 2)
  [ "$(msiinfo suminfo "$msi" | sed -n 's/^Template: [^;]*;//p')" == "$language" ] ||
    fail "$msi: the summary's language is not ProductLanguage ($language)"
  msiinfo suminfo "$msi" | grep -q '^Comments: .*Lizenz: MIT' || fail "$msi: no licence in the summary"

  # Deployment: each part that an administrator may switch off is on unless given as 0, and
  # reaches the installation's script (secure).
  secure=$(column_of "$msi" Property SecureCustomProperties 2)
  for property in AUTOSTART FIREWALL LAUNCH; do
    row "$msi" Property "$property\t1"
    tr ';' '\n' <<<"$secure" | grep -qx "$property" || fail "$msi: $property is not secure [$secure]"
  done

  # For all users, into Program Files (x86) (a 32-bit package there), with a Start-menu entry
  # and an autostart value for every user's logon.
  row "$msi" Directory "INSTALLDIR\t$program_files\tTavelin"
  row "$msi" Component "Program\t\{[0-9A-F-]+\}\tINSTALLDIR\t$bits\t\tTavelinExe"
  # A versioned file, so that upgrade and repair replace it by its version: the project's, with
  # the language of its version resource.
  row "$msi" File "TavelinExe\tProgram\t$program_re\t[1-9][0-9]*\t${version//./\\.}\.0\t1031\t.*"
  row "$msi" Shortcut "StartMenuTavelin\tProgramMenuFolder\tTavelin\tProgram\t\[INSTALLDIR\]$program_re\t.*"
  row "$msi" Registry "[^\t]+\t2\tSoftware\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\tTavelin\t$exe\tAutostart"
  row "$msi" Component "Autostart\t\{[0-9A-F-]+\}\tINSTALLDIR\t$((bits + 4))\tAUTOSTART<>\"0\"\t[^\t]+"
  row "$msi" FeatureComponents 'Tavelin\tAutostart'


  # Upgrades: older versions and the same one are replaced, first thing after validation.
  row "$msi" Upgrade "\{[0-9A-F-]+\}\t0\.0\.0\t${version//./\\.}\t\t768\t\tTAVELIN_OLDER"
  row "$msi" Upgrade "\{[0-9A-F-]+\}\t${version//./\\.}\t\t\t2\t\tTAVELIN_NEWER"
  before "$msi" InstallValidate RemoveExistingProducts
  before "$msi" RemoveExistingProducts InstallInitialize

  # The same package again is a repair that writes everything anew (Windows would otherwise
  # just open its maintenance mode; Wine's msiexec reinstalls either way, so only this shows it).
  row "$msi" CustomAction 'RepairWhenInstalled\t[0-9]+\tREINSTALL\tALL\t'
  row "$msi" InstallExecuteSequence 'RepairWhenInstalled\tInstalled AND NOT REMOVE AND NOT REINSTALL\t[0-9]+'
  before "$msi" RepairWhenInstalled CostInitialize

  # Running Tavelins end before the files are checked for being in use; the custom action is a
  # DLL for this package's architecture.
  row "$msi" CustomAction 'CloseRunningTavelin\t1\tCloseRunning\tCloseRunningTavelin\t'
  before "$msi" CloseRunningTavelin InstallValidate
  dll=$(mktemp)
  msiinfo extract "$msi" Binary.CloseRunning >"$dll" 2>/dev/null
  pe=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
  [ "$(od -An -tx2 -j$((${pe:-0} + 4)) -N2 "$dll" | tr -d ' ')" == "$machine" ] ||
    fail "$msi: the custom action's DLL is not for $arch"
  rm -f "$dll"

  # The firewall rules: netsh of the system, as the system account, after the files are in
  # place; added unless the product is being removed or FIREWALL=0, deleted first (a repair or
  # an upgrade keeps one of each) and on removal, except when an upgrade removes the old
  # version. A rule that netsh could not add fails the installation; a delete that finds none
  # does not.
  row "$msi" CustomAction "SetNetsh\t[0-9]+\tTAVELIN_NETSH\t\[$system\]netsh\.exe\t"
  rule_program="program=\"[INSTALLDIR]$program\""
  last=SetNetsh
  # In: received on private and domain networks. Out: nothing sent to the port on public ones.
  for rule in "in: dir=in action=allow localport=$port profile=private,domain" \
    "Out: dir=out action=block remoteport=$port profile=public"; do
    name=${rule%%:*}
    name=${name/in/}
    words=(${rule#*: })
    add_action=Firewall${name}AddRule
    delete_action=Firewall${name}DeleteRule
    add=$(column_of "$msi" CustomAction "$add_action" 4)
    delete=$(column_of "$msi" CustomAction "$delete_action" 4)
    [[ "$add" == "advfirewall firewall add rule "* ]] || fail "$msi: $add_action runs [$add]"
    has_words "$msi" "the added rule" "$add" 'name="Tavelin"' "${words[@]}" "$rule_program" \
      protocol=UDP
    [ "$(tr ' ' '\n' <<<"$add" | grep -c '^profile=')" -eq 1 ] || fail "$msi: [$add] has two profiles"
    [[ "$delete" == "advfirewall firewall delete rule "* ]] ||
      fail "$msi: $delete_action runs [$delete]"
    # The delete finds this rule alone: by name, direction and program.
    has_words "$msi" "the deleted rule" "$delete" 'name="Tavelin"' "${words[0]}" "$rule_program"
    is_system_action "$msi" "$add_action"
    is_system_action "$msi" "$delete_action"
    checks_exit "$msi" "$add_action" yes
    checks_exit "$msi" "$delete_action" no
    row "$msi" InstallExecuteSequence "$add_action\tNOT REMOVE~=\"ALL\" AND FIREWALL<>\"0\"\t[0-9]+"
    row "$msi" InstallExecuteSequence "$delete_action\tNOT UPGRADINGPRODUCTCODE\t[0-9]+"
    before "$msi" "$last" "$delete_action"
    before "$msi" InstallFiles "$delete_action"
    before "$msi" "$delete_action" "$add_action"
    before "$msi" "$add_action" InstallFinalize

    # When the installation fails afterwards, each change is undone: the rule added is deleted,
    # the rule deleted is added again where the product stays installed. Rollbacks run in
    # reverse order: the added rule goes before the deleted one comes back.
    rollback_of "$msi" "${add_action}Rollback" "$add_action" "$delete" \
      'NOT REMOVE~="ALL" AND FIREWALL<>"0"'
    rollback_of "$msi" "${delete_action}Rollback" "$delete_action" "$add" \
      'NOT UPGRADINGPRODUCTCODE AND Installed'
    before "$msi" "$delete_action" "${add_action}Rollback"
    checks_exit "$msi" "${add_action}Rollback" no
    checks_exit "$msi" "${delete_action}Rollback" no
    last=$add_action
  done

  # Started at the end of an installation in front of the user, by the user's own process (the
  # dialogs' sequence, after the installation proper), and without dialogs in place of one it
  # ended.
  row "$msi" InstallUISequence 'StartTavelin\tNOT REMOVE~="ALL" AND LAUNCH<>"0"\t[0-9]+'
  ui_seq=$(export_rows "$msi" InstallUISequence | awk -F'\t' '$1 == "StartTavelin" { print $3 }')
  [ "${ui_seq:-0}" -gt 1300 ] || fail "$msi: StartTavelin ($ui_seq) is not after ExecuteAction"
  row "$msi" InstallExecuteSequence 'StartTavelin\tNOT REMOVE~="ALL" AND TAVELIN_WAS_RUNNING AND UILevel < 4 AND LAUNCH<>"0"\t[0-9]+'
  before "$msi" InstallFinalize StartTavelin
done
[ "$failed" -eq 0 ] || exit 1
echo "all tables as expected"
# 77: CTest's "skipped", for a package that is not there to check.
[ "$missing" -eq 0 ] || exit 77
