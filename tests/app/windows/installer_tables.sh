#!/usr/bin/env bash
# What Tavelin.msi does, read from its tables (msiinfo, Debian's msitools): where the program
# goes, the Start-menu entry, the autostart value, the upgrade rows, and the Windows Firewall
# rule, which no Wine can show (Wine has no firewall; its netsh does nothing).
# installer_tables.sh VERSION MSI... : each MSI, x86 or x64 by its summary.
set -uo pipefail
version=$1
shift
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

# Custom action types: the base kind in the low bits, then the flags.
DEFERRED=1024
NO_IMPERSONATE=2048
type_of() { export_rows "$1" CustomAction | awk -F'\t' -v a="$2" '$1 == a { print $2 }'; }
is_system_action() {
  local t
  t=$(type_of "$1" "$2")
  [ -n "$t" ] && [ $((t & 63)) -eq 50 ] && [ $((t & DEFERRED)) -ne 0 ] &&
    [ $((t & NO_IMPERSONATE)) -ne 0 ] || fail "$1: $2 (type $t) is no deferred exe run as the system"
}

rule='dir=in action=allow program="\[INSTALLDIR\]Tavelin\.exe" protocol=UDP localport=55564 profile=private,domain'
exe='"\[INSTALLDIR\]Tavelin\.exe"'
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
  row "$msi" Icon 'Tavelin\.ico\t.*'

  # For all users, into Program Files (x86) (a 32-bit package there), with a Start-menu entry
  # and an autostart value for every user's logon.
  row "$msi" Directory "INSTALLDIR\t$program_files\tTavelin"
  row "$msi" Component "Program\t\{[0-9A-F-]+\}\tINSTALLDIR\t$bits\t\tTavelinExe"
  row "$msi" File 'TavelinExe\tProgram\tTavelin\.exe\t[1-9][0-9]*\t.*'
  row "$msi" Shortcut "StartMenuTavelin\tProgramMenuFolder\tTavelin\tProgram\t\[INSTALLDIR\]Tavelin\.exe\t.*"
  row "$msi" Registry "[^\t]+\t2\tSoftware\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\tTavelin\t$exe\tProgram"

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

  # The firewall rule: netsh of the system, as the system account, after the files are in place;
  # added unless the product is being removed, deleted first (a repair or an upgrade keeps one)
  # and on removal, except when an upgrade removes the old version.
  row "$msi" CustomAction "SetNetsh\t[0-9]+\tTAVELIN_NETSH\t\[$system\]netsh\.exe\t"
  row "$msi" CustomAction "FirewallAddRule\t[0-9]+\tTAVELIN_NETSH\tadvfirewall firewall add rule name=\"Tavelin\" $rule\t"
  row "$msi" CustomAction 'FirewallDeleteRule\t[0-9]+\tTAVELIN_NETSH\tadvfirewall firewall delete rule name="Tavelin" program="\[INSTALLDIR\]Tavelin\.exe"\t'
  is_system_action "$msi" FirewallAddRule
  is_system_action "$msi" FirewallDeleteRule
  row "$msi" InstallExecuteSequence 'FirewallAddRule\tNOT REMOVE~="ALL"\t[0-9]+'
  row "$msi" InstallExecuteSequence 'FirewallDeleteRule\tNOT UPGRADINGPRODUCTCODE\t[0-9]+'
  before "$msi" SetNetsh FirewallDeleteRule
  before "$msi" InstallFiles FirewallDeleteRule
  before "$msi" FirewallDeleteRule FirewallAddRule
  before "$msi" FirewallAddRule InstallFinalize

  # Started at the end of an installation in front of the user, by the user's own process (the
  # dialogs' sequence, after the installation proper), and without dialogs in place of one it
  # ended.
  row "$msi" InstallUISequence 'StartTavelin\tNOT REMOVE~="ALL"\t[0-9]+'
  ui_seq=$(export_rows "$msi" InstallUISequence | awk -F'\t' '$1 == "StartTavelin" { print $3 }')
  [ "${ui_seq:-0}" -gt 1300 ] || fail "$msi: StartTavelin ($ui_seq) is not after ExecuteAction"
  row "$msi" InstallExecuteSequence 'StartTavelin\tNOT REMOVE~="ALL" AND TAVELIN_WAS_RUNNING AND UILevel < 4\t[0-9]+'
  before "$msi" InstallFinalize StartTavelin
done
[ "$failed" -eq 0 ] || exit 1
echo "all tables as expected"
# 77: CTest's "skipped", for a package that is not there to check.
[ "$missing" -eq 0 ] || exit 77
