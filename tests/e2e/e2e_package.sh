#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked into a scratch root, it holds the program, its
# menu and autostart entries (the latter a conffile), its icons, its manual page, copyright and
# changelog, and the program it installs starts, syncs and ends. lintian checks the rest
# (scripts/test).
# TAVELIN_DEB_DIR is where `cpack -G DEB` made it (the linux preset's build).
source "$(dirname "$0")/lib_linux.sh"
DEB=$(ls "${TAVELIN_DEB_DIR:-/nonexistent}"/tavelin_*.deb 2>/dev/null | head -1)
[ -f "$DEB" ] || skip "no package to test (cpack -G DEB in build/linux makes it)"
require_environment
command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing"

root=$RUN/root
dpkg-deb -x "$DEB" "$root"
check_eq "package name" tavelin "$(dpkg-deb -f "$DEB" Package)"
depends=$(dpkg-deb -f "$DEB" Depends)
log "Depends: $depends"
for dependency in libqt6widgets6 qt6-qpa-plugins; do
  check "depends on $dependency" grep -q "$dependency" <<<"$depends"
done
files=(usr/bin/tavelin usr/share/applications/tavelin.desktop etc/xdg/autostart/tavelin.desktop
  usr/share/man/man1/tavelin.1.gz usr/share/doc/tavelin/copyright usr/share/doc/tavelin/changelog.gz)
for size in 16 24 32 48 64; do files+=("usr/share/icons/hicolor/${size}x$size/apps/tavelin.png"); done
for file in "${files[@]}"; do check "installs /$file" test -s "$root/$file"; done
check "the program is executable" test -x "$root/usr/bin/tavelin"
# An administrator's change to the autostart entry survives an upgrade.
check_eq "the autostart entry is a conffile" /etc/xdg/autostart/tavelin.desktop \
  "$(dpkg-deb -I "$DEB" conffiles 2>/dev/null)"
check "the copyright names the MIT licence" grep -q 'MIT License' "$root/usr/share/doc/tavelin/copyright"
for entry in usr/share/applications/tavelin.desktop etc/xdg/autostart/tavelin.desktop; do
  check "/$entry starts the installed program" grep -qx 'Exec=tavelin' "$root/$entry"
  if command -v desktop-file-validate >/dev/null; then
    check "/$entry is a valid desktop entry" desktop-file-validate "$root/$entry"
  fi
done

net_setup A B
linux_host A
peer_start B
TAVELIN_LINUX=$root/usr/bin/tavelin
linux_start A installed
check "installed program: the icon is docked" wait_for "$PATIENCE" tray_count_is A 1
m=$(capture_mark B)
xclip_set A "$(hexof 'aus dem Paket: Grüße')"
wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
check_datagram "installed program: a copy goes out" "$(captured_from B "$IP4_A" "$m" | head -1)" \
  "$(hexof 'aus dem Paket: Grüße')"
kill -TERM "$TAV_installed"
tavelin_wait installed 20
check_eq "installed program: ends with exit code 0" 0 "$EXIT_installed"
finish
