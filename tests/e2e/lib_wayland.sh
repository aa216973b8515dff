# Wayland hosts for the end-to-end scenarios, on top of lib_linux.sh (and so lib.sh).
#
# A Wayland host is a test host (a network namespace) with a headless Sway of its own: a real
# compositor with data-control. Sway refuses to run as root, so it and every Wayland client of
# the host (Tavelin, wl-copy, wl-paste, wl_offer) run as an unprivileged user made for the tests,
# with a runtime folder of the host's own. wl_offer, the source for what wl-copy cannot offer,
# comes as WL_OFFER in the environment.
source "$(dirname "${BASH_SOURCE[0]}")/lib_linux.sh"

WL_USER=tavelin-wayland

# Several scenarios may get here at once: the second useradd fails, the user exists all the same.
wayland_user() {
  id -u "$WL_USER" >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin "$WL_USER" 2>/dev/null
  id -u "$WL_USER" >/dev/null 2>&1
}

# require_wayland: what lib.sh's require_environment does for X11 hosts, for Wayland hosts only.
require_wayland() {
  { [ -n "$TAVELIN_LINUX" ] && [ -n "$WORK" ]; } ||
    { echo "usage: [WL_OFFER=PROGRAM] $0 --tavelin-linux PROGRAM --work DIR" >&2; exit 2; }
  [ -x "$TAVELIN_LINUX" ] || { echo "no such program: $TAVELIN_LINUX" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || skip "network namespaces need root; run as root to test end to end"
  local missing=()
  for tool in sway wl-copy wl-paste setpriv useradd ip ss "$PYTHON"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] || skip "missing tools: ${missing[*]} (Debian: sway wl-clipboard)"
  wayland_user || skip "cannot create the user $WL_USER"
  # Scenarios with X11 or Wine hosts as well have had require_environment make it already.
  [ -n "${RUN:-}" ] || start_run
  wayland_dir
}

# wayland_dir: the test user must reach the programs it runs and the hosts' runtime folders, and
# the build tree may lie where it cannot (below a home folder of mode 700, say). Both go into a
# folder of the run's own in /tmp (WL_DIR); the programs as copies.
wayland_dir() {
  WL_DIR=$(mktemp -d /tmp/tavelin-wayland.XXXXXX)
  E2E_DIRS+=("$WL_DIR")
  chmod 755 "$WL_DIR"
  mkdir -m 755 "$WL_DIR/bin"
  cp "$TAVELIN_LINUX" "$WL_DIR/bin/tavelin"
  TAVELIN_WAYLAND=$WL_DIR/bin/tavelin
  if [ -n "${WL_OFFER:-}" ]; then
    cp "$WL_OFFER" "$WL_DIR/bin/wl_offer"
    WL_OFFER=$WL_DIR/bin/wl_offer
  fi
  cp "$E2E_DIR/lsan.supp" "$WL_DIR/bin/lsan.supp"
}

# wayland_prefix HOST: sets WLP to the command prefix that runs a program in HOST's namespace,
# as the test user, on HOST's compositor (and its XWayland where XWAYLAND_<host> names one).
# ip, setpriv and env replace themselves, so a program started in the background with it has its
# own PID in $!.
wayland_prefix() {
  local runtime="RUNTIME_$1" socket="WLSOCKET_$1" x11="XWAYLAND_$1"
  WLP=(ip netns exec "$(ns_of "$1")" setpriv --reuid="$WL_USER" --regid="$WL_USER" --init-groups
    env -i -C / PATH=/usr/local/bin:/usr/bin:/bin HOME="${!runtime}" XDG_RUNTIME_DIR="${!runtime}"
    WAYLAND_DISPLAY="${!socket}" XDG_SESSION_TYPE=wayland ${!x11:+DISPLAY="${!x11}"}
    DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-}")
}

# as_wayland HOST COMMAND...: COMMAND in HOST's namespace, as the test user, on HOST's Sway.
as_wayland() {
  local WLP
  wayland_prefix "$1"
  shift
  "${WLP[@]}" "$@"
}

# wayland_host HOST: starts HOST's Sway; its PID in SWAY_<host>.
wayland_host() {
  local host=$1
  local runtime=$WL_DIR/$host
  mkdir -p "$runtime"
  printf 'xwayland disable\n' >"$runtime/config"
  chown -R "$WL_USER:" "$runtime"
  chmod 700 "$runtime"
  printf -v "RUNTIME_$host" '%s' "$runtime"
  printf -v "WLSOCKET_$host" '%s' ""
  local WLP
  wayland_prefix "$host"
  "${WLP[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$runtime/config" </dev/null >"$RUN/sway.$host.log" 2>&1 &
  track $!
  printf -v "SWAY_$host" '%s' "$!"
  local socket=""
  wait_for "$PATIENCE" wayland_socket "$runtime" || { fail "Sway did not start on $host"; finish; }
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-[0-9]*' -printf '%f\n' | head -n 1)
  printf -v "WLSOCKET_$host" '%s' "$socket"
  log "host $host: Sway on $socket"
}

wayland_socket() { find "$1" -maxdepth 1 -type s -name 'wayland-[0-9]*' | grep -q .; }

# tavelin_wayland_start HOST NAME: the Linux Tavelin on HOST's Sway (Qt on its Wayland platform
# too); its PID in TAV_<NAME>.
tavelin_wayland_start() {
  local WLP
  wayland_prefix "$1"
  # Qt's Wayland platform leaves its proxies at exit. Their stacks end in libwayland-client
  # unless unwound the slow way; only whole stacks tell them from leaks of our own.
  "${WLP[@]}" QT_QPA_PLATFORM=wayland ASAN_OPTIONS=fast_unwind_on_malloc=0 \
    LSAN_OPTIONS="suppressions=$WL_DIR/bin/lsan.supp:print_suppressions=0" "$TAVELIN_WAYLAND" \
    </dev/null >"$RUN/tavelin.$2.log" 2>&1 &
  track $!
  printf -v "TAV_$2" '%s' "$!"
  log "started Tavelin (Wayland) $2 on $1 (pid $!)"
}

# wl_copy HOST HEX: another program copies the text.
wl_copy() { printf '%s' "$2" | unhex | as_wayland "$1" wl-copy >/dev/null 2>&1; }

# wl_paste HOST: hex of the clipboard's text, "NOTEXT" when there is none.
wl_paste() {
  local hex
  if hex=$(as_wayland "$1" timeout 10 wl-paste -n 2>/dev/null | tohex) && [ -n "$hex" ]; then
    printf '%s' "$hex"
  else
    printf 'NOTEXT'
  fi
}

# wl_paste_is HOST HEX
wl_paste_is() { [ "$(wl_paste "$1")" == "$2" ]; }

# wl_offer_start HOST NAME [--hang] TYPE=HEX... | --burst HEX...: a source with several types (or
# a burst of texts set one right after the other), in the background until it is replaced; waits
# until the compositor has announced it. Its PID in OFFER.
wl_offer_start() {
  local host=$1 name=$2
  shift 2
  [ -x "${WL_OFFER:-}" ] || { fail "WL_OFFER names no program"; finish; }
  local WLP
  wayland_prefix "$host"
  "${WLP[@]}" "$WL_OFFER" "$@" </dev/null >"$RUN/$name.out" 2>&1 &
  track $!
  OFFER=$!
  wait_for "$PATIENCE" grep -q '^SET' "$RUN/$name.out" || fail "wl_offer $name did not set the clipboard"
}

# sync_port_bound HOST: a program on HOST has bound the sync port (Tavelin is up).
sync_port_bound() { ip netns exec "$(ns_of "$1")" ss -Hlun 'sport = :55564' | grep -q .; }
