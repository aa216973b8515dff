# Shared machinery of the end-to-end scenarios; sourced by each scenario script.
#
# A scenario runs Tavelin.exe under wine64 on test hosts that it builds itself: one network
# namespace per host, all joined by veth pairs to a bridge in a further namespace, addresses
# that exist only inside. A Wine host gets its own Xvfb display, trayer as its tray, and its own
# copy of a Wine prefix whose wineserver runs inside the host's namespace. A plain host runs the
# Python peer that captures what arrives on port 55564 and sends datagrams.
#
# Scenario scripts take: --tavelin EXE --helper EXE --work DIR (DIR keeps the base Wine prefix
# between runs and the logs of failed runs). CTest passes them in the windows64 build:
#   ctest --test-dir build/windows64 -L e2e --output-on-failure
# They need root (namespaces) and exit 77, which CTest reports as skipped, without it.
# With --wow64 (the 32-bit build) the Wine programs run under Wine 10 in WoW64 mode, in the
# Debian 13 root that scripts/wow64 makes.
#
# Everything started here is recorded by PID and ended on exit; nothing else is touched.

set -uo pipefail

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_SKIP=77
E2E_START=$SECONDS

TAVELIN=""
HELPER=""
WORK=""
# The Linux version and its X11 helper (lib_linux.sh).
TAVELIN_LINUX=""
XHELPER=""
WOW64=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tavelin) TAVELIN=$2; shift 2 ;;
    --helper) HELPER=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --tavelin-linux) TAVELIN_LINUX=$2; shift 2 ;;
    --xhelper) XHELPER=$2; shift 2 ;;
    --wow64) WOW64=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wow64; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

E2E_GROUP=$(basename "$0" .sh)
# The loader and server as Wine's own processes name them, and the commands that start them.
WINE_LOADER=/usr/lib/wine/wine64
WINE_SERVER=/usr/lib/wine/wineserver64
WINE=("$WINE_LOADER")
WINESERVER=("$WINE_SERVER")
if [ -n "$WOW64" ]; then
  WINE=("$WOW64" run "$WINE_LOADER")
  WINESERVER=("$WOW64" run "$WINE_SERVER")
fi
PYTHON=$(command -v python3 || true)
[ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3

# ---- reporting ------------------------------------------------------------------------------

E2E_PASSED=0
E2E_FAILED=0

log() { printf '[%s %3ds] %s\n' "$E2E_GROUP" $((SECONDS - E2E_START)) "$*"; }

pass() {
  E2E_PASSED=$((E2E_PASSED + 1))
  log "PASS: $*"
}

fail() {
  E2E_FAILED=$((E2E_FAILED + 1))
  log "FAIL: $*"
}

# check DESCRIPTION EXPECTED ACTUAL
check_eq() {
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}

# check DESCRIPTION COMMAND...: passes when the command succeeds.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

skip() {
  log "SKIP: $*"
  exit $E2E_SKIP
}

# ---- text helpers ---------------------------------------------------------------------------

# hexof FORMAT [ARGS]: hex of the UTF-8 bytes that printf makes (so \r\n and \xNN escapes
# can be written).
hexof() { printf "$@" | tohex; }

# tohex, unhex: stdin to hex and back, with coreutils only.
tohex() { od -An -v -tx1 | tr -d ' \n'; }
unhex() {
  local hex
  hex=$(tr -d ' \n')
  printf "$(sed 's/../\\x&/g' <<<"$hex")"
}

# The printable form of a hex payload, for logs.
show() {
  if [ "$1" == "-" ] || [ -z "$1" ]; then printf '(empty)'; else printf '%s' "$1" | unhex |
    head -c 120 | cat -v; fi
}

# ---- prerequisites --------------------------------------------------------------------------

# Checks the programs given (the Windows pair --tavelin/--helper, the Linux pair
# --tavelin-linux/--xhelper, or both) and the tools they need.
require_environment() {
  { [ -n "$TAVELIN$TAVELIN_LINUX" ] && [ -n "$WORK" ]; } ||
    { echo "usage: $0 [--tavelin EXE --helper EXE] [--tavelin-linux PROGRAM --xhelper PROGRAM] --work DIR" >&2; exit 2; }
  local program tools=(ip flock Xvfb trayer xdotool xwininfo xdpyinfo xclip od "$PYTHON")
  if [ -n "$TAVELIN" ] && [ -n "$WOW64" ]; then
    tools+=(unshare chroot)
  elif [ -n "$TAVELIN" ]; then
    tools+=("$WINE_LOADER" "$WINE_SERVER")
  fi
  for program in ${TAVELIN:+"$TAVELIN" "$HELPER"} ${TAVELIN_LINUX:+"$TAVELIN_LINUX" "$XHELPER"}; do
    [ -f "$program" ] || { echo "no such program: '$program'" >&2; exit 2; }
  done
  [ "$(id -u)" -eq 0 ] || skip "network namespaces need root; run as root to test end to end"
  local missing=()
  if [ -n "$WOW64" ]; then
    local why
    why=$("$WOW64" check 2>&1) || skip "$why"
  fi
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] || skip "missing tools: ${missing[*]} (Debian: iproute2 util-linux xvfb trayer xdotool x11-utils xclip coreutils wine64 python3)"
  start_run
}

# start_run: this run's work folder in RUN, stale namespaces gone, and the run's own deadline.
start_run() {
  RUN=$WORK/runs/$E2E_GROUP-$$
  rm -rf "$RUN"
  mkdir -p "$RUN"
  log "work folder $RUN"
  remove_stale_namespaces
  # Our own deadline, below CTest's: a run that CTest kills gets no chance to clean up.
  (
    for _ in $(seq "${E2E_DEADLINE:-240}"); do sleep 1; done
    kill -TERM $$
  ) </dev/null >/dev/null 2>&1 &
  track $!
}

# Namespaces of earlier runs of ours whose script is gone (killed without its cleanup).
remove_stale_namespaces() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | grep -o '^tav-e2e-[0-9]*-[A-Za-z]*'); do
    pid=${ns#tav-e2e-}
    pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null || ip netns del "$ns" 2>/dev/null
  done
}

# ---- cleanup --------------------------------------------------------------------------------

E2E_PIDS=()
E2E_NETNS=()
E2E_PREFIXES=()
# Folders a scenario made outside $RUN; removed at the end.
E2E_DIRS=()

# Each PID with the time its process started. The machine hands a PID out again once its process
# has ended: with 32768 of them and a busy machine starting a few hundred processes a second,
# within two minutes. Only a process that still has the PID and the start time recorded is ended
# (or counted as alive); whatever runs under the number now is another test's (a helper, reg.exe,
# a clipboard manager), and must not be touched. One that ended before it was recorded has no
# time, and is never signalled.
track() { E2E_PIDS+=("$1:$(started_at "$1")"); }
# started_at PID: the process's start time (in clock ticks since boot), empty when there is none.
started_at() { sed -n 's/.*) [A-Za-z] \([-0-9]* \)\{18\}\([0-9]*\) .*/\2/p' "/proc/$1/stat" 2>/dev/null; }
# still_ours PID:START: the process recorded is still there.
still_ours() { [ -n "${1#*:}" ] && [ "$(started_at "${1%%:*}")" == "${1#*:}" ]; }
# track_children PID: PID's descendants, as they are at the end, are ended with it (a session
# bus starts the services asked of it, through a process of its own, and they may outlive it).
E2E_PARENTS=()
track_children() { E2E_PARENTS+=("$1"); }
# recorded PID: the last entry that track made for PID.
recorded() {
  local entry last=
  for entry in "${E2E_PIDS[@]}"; do [ "${entry%%:*}" == "$1" ] && last=$entry; done
  [ -n "$last" ] && echo "$last"
}
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  local prefix pid
  # Each prefix's server first, while it runs: it ends every Wine process of its session,
  # including the services Wine started on its own. Killing the server first would orphan them.
  for prefix in "${E2E_PREFIXES[@]}"; do
    WINEPREFIX=$prefix timeout 20 "${WINESERVER[@]}" -k </dev/null >/dev/null 2>&1
  done
  local parent
  for parent in "${E2E_PARENTS[@]}"; do
    still_ours "$(recorded "$parent")" || continue
    for pid in $(descendants "$parent"); do track "$pid"; done
  done
  local entry ours=() others=0
  for entry in "${E2E_PIDS[@]}"; do
    if still_ours "$entry"; then
      ours+=("$entry")
    elif [ -n "$(started_at "${entry%%:*}")" ]; then
      others=$((others + 1))
    fi
  done
  [ "$others" -eq 0 ] ||
    log "$others of the PIDs recorded belong to other programs by now: left alone"
  for entry in "${ours[@]}"; do kill "${entry%%:*}" 2>/dev/null; done
  for entry in "${ours[@]}"; do
    for _ in $(seq 50); do still_ours "$entry" || break; sleep 0.1; done
    still_ours "$entry" && kill -9 "${entry%%:*}" 2>/dev/null
    wait "${entry%%:*}" 2>/dev/null
  done
  local ns
  for ns in "${E2E_NETNS[@]}"; do ip netns del "$ns" 2>/dev/null; done
  for prefix in "${E2E_PREFIXES[@]}"; do rm -rf "$prefix"; done
  local dir
  for dir in "${E2E_DIRS[@]}"; do rm -rf --one-file-system "$dir"; done
  if [ -n "${RUN:-}" ] && [ -d "$RUN" ]; then
    if [ "$rc" -eq 0 ]; then rm -rf "$RUN"; else log "logs kept in $RUN"; fi
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'log "interrupted"; exit 130' INT TERM

# Ends the scenario with its verdict.
finish() {
  log "$E2E_PASSED passed, $E2E_FAILED failed"
  [ "$E2E_FAILED" -eq 0 ] && exit 0
  exit 1
}

# ---- waiting --------------------------------------------------------------------------------

# wait_for SECONDS COMMAND...: polls every 0.1 s until the command succeeds.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while ! "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

# How long a wait for something that is to happen may take: pass it to wait_for. Generous,
# since a busy machine (half of its cores held by other work, or two cores shared with a build)
# takes many times as long as an idle one to start a Wine program, a desktop or a window; only a
# fault makes a wait run out, and a wait that succeeds costs no more than it took.
PATIENCE=60

# How long a check that something does NOT happen waits, after what it would follow (a copy
# made, a datagram sent, a change seen). Tavelin handles a change or a datagram within
# milliseconds, and what it would wrongly send or write comes from that same handling: a second
# covers it many times over. A machine too busy for that makes such a check miss a fault; it
# cannot make it fail without one.
QUIET=1

# ---- network --------------------------------------------------------------------------------

# net_setup HOST...: one namespace per host on one bridge; host i gets 10.55.64.(10+i) and
# fd55:5564::(10+i). Sets NS_<host> and IP4_<host>, IP6_<host>.
net_setup() {
  local sw="tav-e2e-$$-sw"
  ip netns add "$sw" 2>"$RUN/netns.err" ||
    skip "cannot create network namespaces: $(cat "$RUN/netns.err")"
  E2E_NETNS+=("$sw")
  ip -n "$sw" link add br0 type bridge
  ip -n "$sw" link set br0 up
  local i=0 host ns
  for host in "$@"; do
    i=$((i + 1))
    ns="tav-e2e-$$-$host"
    ip netns add "$ns" || { fail "ip netns add $ns"; finish; }
    E2E_NETNS+=("$ns")
    ip -n "$ns" link set lo up
    ip -n "$ns" link add eth0 type veth peer name "p$i" netns "$sw"
    ip -n "$sw" link set "p$i" master br0 up
    ip -n "$ns" addr add "10.55.64.$((10 + i))/24" dev eth0
    ip -n "$ns" addr add "fd55:5564::$((10 + i))/64" dev eth0 nodad
    ip -n "$ns" link set eth0 up
    # The limited broadcast needs a route of its own.
    ip -n "$ns" route add 255.255.255.255/32 dev eth0
    printf -v "NS_$host" '%s' "$ns"
    printf -v "IP4_$host" '%s' "10.55.64.$((10 + i))"
    printf -v "IP6_$host" '%s' "fd55:5564::$((10 + i))"
  done
}

ns_of() { local v="NS_$1"; printf '%s' "${!v}"; }

# outside_host HOST ROUTER: HOST on a network of its own, 10.66.0.0/24 and fd66::/64, that
# reaches the LAN only through ROUTER (one of net_setup's hosts), which forwards whatever it is
# given, as routers on the internet do: no reverse-path check of the source. HOST is 10.66.0.2
# and fd66::2, ROUTER 10.66.0.1 and fd66::1 there. Sets NS_<host>, IP4_<host>, IP6_<host>;
# LAN hosts that are to answer need a route back (10.66.0.0/24 via the router's LAN address).
outside_host() {
  local host=$1 router ns
  router=$(ns_of "$2")
  ns="tav-e2e-$$-$host"
  ip netns add "$ns" || { fail "ip netns add $ns"; finish; }
  E2E_NETNS+=("$ns")
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 type veth peer name eth1 netns "$router"
  ip -n "$ns" addr add 10.66.0.2/24 dev eth0
  ip -n "$ns" addr add fd66::2/64 dev eth0 nodad
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default via 10.66.0.1
  ip -n "$ns" -6 route add default via fd66::1
  ip -n "$router" addr add 10.66.0.1/24 dev eth1
  ip -n "$router" addr add fd66::1/64 dev eth1 nodad
  ip -n "$router" link set eth1 up
  ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1 \
    net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0 \
    net.ipv4.conf.eth0.rp_filter=0 net.ipv4.conf.eth1.rp_filter=0
  printf -v "NS_$host" '%s' "$ns"
  printf -v "IP4_$host" '%s' 10.66.0.2
  printf -v "IP6_$host" '%s' fd66::2
}

# udp_in HOST: datagrams, IPv4 and IPv6, that reached the sockets of programs on HOST.
udp_in() {
  ip netns exec "$(ns_of "$1")" awk '/^Udp: [0-9]/ { n += $2 } /^Udp6InDatagrams/ { n += $2 }
    END { print n + 0 }' /proc/net/snmp /proc/net/snmp6
}
udp_in_reach() { [ "$(udp_in "$1")" -ge "$2" ]; }

# ---- the plain peer -------------------------------------------------------------------------

# peer_start HOST: captures datagrams on port 55564 of HOST into $RUN/capture.HOST.
peer_start() {
  local ns
  ns=$(ns_of "$1")
  : >"$RUN/capture.$1"
  ip netns exec "$ns" "$PYTHON" "$E2E_DIR/udp_peer.py" capture "$RUN/capture.$1" \
    </dev/null >>"$RUN/peer.$1.log" 2>&1 &
  track $!
  wait_for "$PATIENCE" grep -q '^# ready' "$RUN/capture.$1" || { fail "peer on $1 did not start"; finish; }
}

# peer_send HOST ADDRESS HEX [SOURCE]: one datagram from HOST (from its address SOURCE if
# given) to ADDRESS:55564.
peer_send() {
  ip netns exec "$(ns_of "$1")" timeout 20 "$PYTHON" "$E2E_DIR/udp_peer.py" send "$2" "$3" \
    55564 ${4:+"$4"} </dev/null >>"$RUN/peer.$1.log" 2>&1
}

# Lines of HOST's capture so far; used as a mark before an action.
capture_mark() { grep -vc '^#' "$RUN/capture.$1"; }

# captured_from HOST SOURCE_IP|any [MARK]: payload hex of each copy from SOURCE_IP (any: from
# anyone) after MARK, once. Tavelin sends every copy a few times, the same bytes each time, within
# REPEAT_SPAN seconds: its repeats, and late repeats of a copy heard before MARK, are left out.
REPEAT_SPAN=2
# Each copy goes out this many times: the first send and its repeats.
SENDS=4
# all_sends_from HOST SOURCE MARK: every send of the one copy from SOURCE after MARK was heard.
all_sends_from() { [ "$(sends_from "$1" "$2" "$3" | wc -l)" -ge "$SENDS" ]; }
captured_from() {
  grep -v '^#' "$RUN/capture.$1" | awk -v src="$2" -v mark="${3:-0}" '
    src != "any" && $2 != src { next }
    !seen[$4]++ && NR > mark { print $4 }'
}

# sends_from HOST SOURCE_IP MARK: payload hex of every datagram from SOURCE_IP after MARK,
# repeats included.
sends_from() {
  grep -v '^#' "$RUN/capture.$1" | tail -n +$(($3 + 1)) | awk -v src="$2" '$2 == src { print $4 }'
}

count_from() { captured_from "$@" | wc -l; }

# at_least_from HOST SOURCE MARK COUNT
at_least_from() { [ "$(count_from "$1" "$2" "$3")" -ge "$4" ]; }

# wait_datagrams HOST SOURCE MARK COUNT SECONDS: until COUNT datagrams from SOURCE came after
# MARK; then waits a further QUIET seconds so that extra ones would be seen too.
wait_datagrams() {
  wait_for "$5" at_least_from "$1" "$2" "$3" "$4"
  sleep "$QUIET"
}

# ---- Wine hosts -----------------------------------------------------------------------------

# No winemenubuilder: it would mirror a prefix's Start-menu entries into this machine's own
# menus (~/.local/share/applications and the like).
WINE_ENV_BASE=(WINEDEBUG=-all WINELOADER=$WINE_LOADER WINESERVER=$WINE_SERVER
  "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d")

# The base prefix is made once per work folder (wineboot takes a quarter of a minute) and copied
# for each host. Sets BASE_PREFIX.
base_prefix() {
  local base=$WORK/wineprefix-base
  BASE_PREFIX=$base
  if [ ! -f "$base/system.reg" ]; then
    (
      flock 9
      if [ ! -f "$base/system.reg" ]; then
        log "making the base Wine prefix (once)"
        rm -rf "$base.tmp"
        # In a namespace of its own: wineboot's server must not outlive it outside our hosts.
        local ns="tav-e2e-$$-boot"
        ip netns add "$ns"
        ip netns exec "$ns" env "${WINE_ENV_BASE[@]}" WINEPREFIX="$base.tmp" \
          "${WINE[@]}" wineboot -i </dev/null >"$RUN/wineboot.log" 2>&1
        ip netns exec "$ns" env "${WINE_ENV_BASE[@]}" WINEPREFIX="$base.tmp" \
          "${WINESERVER[@]}" -w </dev/null >>"$RUN/wineboot.log" 2>&1
        ip netns del "$ns"
        mv "$base.tmp" "$base"
      fi
    ) 9>"$WORK/wineprefix-base.lock"
  fi
  [ -f "$base/system.reg" ] || { fail "no base Wine prefix"; finish; }
}

# display_owned N PID: display N answers and is the one PID started.
display_owned() {
  kill -0 "$2" 2>/dev/null && [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$1-lock")" == "$2" ] &&
    [ -S "/tmp/.X11-unix/X$1" ] && DISPLAY=:$1 xdpyinfo >/dev/null 2>&1
}

# display_taken N: an X server that still runs holds display N. Servers that were killed leave
# their lock and socket files behind; Xvfb takes such a display over.
display_taken() {
  local holder
  [ -e "/tmp/.X$1-lock" ] || return 1
  holder=$(tr -dc 0-9 <"/tmp/.X$1-lock" 2>/dev/null)
  [ -z "$holder" ] || kill -0 "$holder" 2>/dev/null
}

# x_host HOST: Xvfb and trayer for HOST. Sets DISPLAY_<host>.
x_host() {
  local host=$1 ns
  ns=$(ns_of "$host")
  # A display number free on the whole machine. Xvfb runs outside the namespaces, so that it
  # sees every other server's sockets (the abstract ones exist per namespace); the host's
  # programs reach it through the socket file. The choice is serialised among our own runs
  # and proven by the lock file holding our server's PID.
  local n pid=""
  exec 8>/tmp/.tavelin-e2e-display.lock
  flock 8
  for n in $(seq $((100 + $$ % 400)) $((130 + $$ % 400))); do
    display_taken "$n" && continue
    Xvfb ":$n" -nolisten tcp -screen 0 1024x768x24 </dev/null >"$RUN/xvfb.$host.log" 2>&1 &
    pid=$!
    # Until it answers, or ends because another server took the display meanwhile.
    wait_for "$PATIENCE" eval "display_owned $n $pid || ended $pid"
    if display_owned "$n" "$pid"; then
      track "$pid"
      break
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=""
  done
  flock -u 8
  exec 8>&-
  [ -n "$pid" ] || { fail "no free X display"; finish; }
  printf -v "DISPLAY_$host" '%s' ":$n"
  log "host $host: display :$n"

  # The host's programs reach the display through its socket file.
  if ! wait_for "$PATIENCE" xin "$host" xdpyinfo >/dev/null 2>&1; then
    fail "display :$n cannot be reached from $host: $(ls -l "/tmp/.X11-unix/X$n" 2>&1)"
    finish
  fi

  # trayer is the tray host; icons dock into its panel window.
  local tries trayer="TRAYER_$host"
  for tries in 1 2 3; do
    tray_start "$host"
    # Until its panel is there, or it gave up (it sometimes does, at once).
    wait_for "$PATIENCE" eval "tray_window $host >/dev/null || ended ${!trayer}"
    tray_window "$host" >/dev/null && break
    log "trayer did not start on $host: $(tail -1 "$RUN/trayer.$host.log")"
    kill "${!trayer}" 2>/dev/null
    [ "$tries" -eq 3 ] && { fail "no tray on $host"; finish; }
  done
}

# tray_start HOST: trayer on HOST's display, the tray host that icons dock into; its PID in
# TRAYER_<host>. The panel has a fixed width: one that grows and shrinks with its icons moves
# under Wine 8's feet, which sometimes keeps the old place and then routes clicks on a newly
# docked icon past it (seen as no menu after a quick restart).
tray_start() {
  local host=$1 pid d="DISPLAY_$1"
  ip netns exec "$(ns_of "$host")" env DISPLAY="${!d}" trayer --edge top --align right \
    --widthtype pixel --width 96 --height 32 --SetDockType true --expand true --transparent false \
    </dev/null >>"$RUN/trayer.$host.log" 2>&1 &
  pid=$!
  track "$pid"
  printf -v "TRAYER_$host" '%s' "$pid"
}

# wine_host HOST: Xvfb, trayer, a prefix copy and a running wineserver for HOST.
# Sets DISPLAY_<host> and PREFIX_<host>.
wine_host() {
  local host=$1 ns n d="DISPLAY_$1"
  ns=$(ns_of "$host")
  base_prefix
  local prefix=$RUN/prefix.$host
  cp -a "$BASE_PREFIX" "$prefix"
  E2E_PREFIXES+=("$prefix")
  printf -v "PREFIX_$host" '%s' "$prefix"
  x_host "$host"
  n=${!d#:}

  ip netns exec "$ns" env "${WINE_ENV_BASE[@]}" WINEPREFIX="$prefix" DISPLAY=":$n" \
    "${WINESERVER[@]}" -f -p </dev/null >"$RUN/wineserver.$host.log" 2>&1 &
  track $!
  wait_for "$PATIENCE" wineserver_up "$prefix" || { fail "wineserver did not start on $host"; finish; }
  # The first Wine program of a session starts Wine's own services, with all output redirected
  # here so they keep no caller's pipe open. It stays for the host's life: Wine would otherwise
  # close the desktop, and the clipboard with it, whenever no program runs for a second.
  helper_start "$host" "keeper_$host" keep "$(winpath "$RUN/keeper_$host")"
  wait_for "$PATIENCE" grep -q '^READY' "$RUN/keeper_$host.out" ||
    { fail "no Wine desktop on $host"; finish; }
}

wineserver_up() {
  local dev ino name
  read -r dev ino < <(stat -c '%d %i' "$1")
  name=$(printf 'server-%x-%x' "$dev" "$ino")
  # Upstream Wine uses /tmp/.wine-UID, Debian's a folder of its own per user.
  compgen -G "/tmp/.wine-$(id -u)/$name/socket" >/dev/null ||
    compgen -G "/tmp/wine-*/$name/socket" >/dev/null
}

# wine_env HOST: the environment for Wine programs on HOST.
wine_env() {
  local d="DISPLAY_$1" p="PREFIX_$1"
  printf '%s\n' "${WINE_ENV_BASE[@]}" "WINEPREFIX=${!p}" "DISPLAY=${!d}"
}

# in_host HOST COMMAND...: runs a command inside HOST's namespace with its Wine environment.
in_host() {
  local host=$1
  shift
  local env_vars
  mapfile -t env_vars < <(wine_env "$host")
  ip netns exec "$(ns_of "$host")" env "${env_vars[@]}" "$@"
}

# spawn HOST STDIN STDOUT COMMAND...: like in_host, in the background; the PID (of the command
# itself: ip and env exec it) in SPAWNED. stderr goes to STDOUT.err.
spawn() {
  local host=$1 input=$2 output=$3
  shift 3
  local env_vars
  mapfile -t env_vars < <(wine_env "$host")
  : >"$output"
  ip netns exec "$(ns_of "$host")" env "${env_vars[@]}" "$@" <"$input" >>"$output" 2>"$output.err" &
  SPAWNED=$!
  track "$SPAWNED"
}

# ---- Tavelin --------------------------------------------------------------------------------

# tavelin_start HOST NAME: starts Tavelin.exe on HOST; its PID in TAV_<NAME>.
tavelin_start() {
  spawn "$1" /dev/null "$RUN/tavelin.$2.log" "${WINE[@]}" "$TAVELIN"
  local pid=$SPAWNED
  printf -v "TAV_$2" '%s' "$pid"
  log "started Tavelin $2 on $1 (pid $pid)"
}

# program_pid HOST EXE: the PID of the Windows program EXE (such as Tavelin.exe) running on
# HOST. Not always the one tavelin_start records: Wine 10 starts a 32-bit program through
# start.exe, which waits for it and passes its exit code on.
program_pid() {
  local p="PREFIX_$1" pid
  for pid in $(pgrep -x "$2"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=${!p}" &&
      { echo "$pid"; return 0; }
  done
  return 1
}

# alive PID: a process recorded by track is still the one started; one that was not recorded
# runs under that PID.
alive() {
  local entry
  entry=$(recorded "$1")
  if [ -n "$entry" ]; then still_ours "$entry"; else kill -0 "$1" 2>/dev/null; fi
}
ended() { ! alive "$1"; }

# tavelin_wait NAME SECONDS: waits for the instance to end; its exit code in EXIT_<NAME>, or
# "running". Not in a subshell: only this shell can collect the exit code.
tavelin_wait() {
  local v="TAV_$1"
  local pid=${!v} code=running
  if wait_for "$2" ended "$pid"; then
    wait "$pid"
    code=$?
  fi
  printf -v "EXIT_$1" '%s' "$code"
}

# ---- the Windows helper ---------------------------------------------------------------------

# helper_run HOST ARGS...: runs the helper to its end and prints its output. Output goes through
# a file: a Wine program may hand its standard handles to processes that outlive it. What it
# notes on stderr (a long wait for the clipboard) is logged.
helper_run() {
  local host=$1
  shift
  local out
  out=$(mktemp "$RUN/helper.XXXXXX")
  in_host "$host" timeout 60 "${WINE[@]}" "$HELPER" "$@" </dev/null >"$out" 2>"$out.err"
  local rc=$?
  if [ -s "$out.err" ]; then
    tr -d '\r' <"$out.err" | tee -a "$RUN/helper.err" | sed "s/^/helper $1 on $host: /" |
      while read -r line; do log "$line"; done >&2
  fi
  tr -d '\r' <"$out"
  rm -f "$out" "$out.err"
  return $rc
}

# helper_start HOST NAME ARGS...: runs the helper in the background; output in $RUN/NAME.out,
# PID in HELPER_<NAME>.
helper_start() {
  local host=$1 name=$2
  shift 2
  spawn "$host" /dev/null "$RUN/$name.out" "${WINE[@]}" "$HELPER" "$@"
  printf -v "HELPER_$name" '%s' "$SPAWNED"
}

# clip_set HOST TEXT_HEX
clip_set() {
  local out rc
  out=$(helper_run "$1" set "$2")
  rc=$?
  grep -q '^SET ' <<<"$out" ||
    fail "the helper could not set the clipboard on $1: exit code $rc, [$(head -c 300 <<<"$out")]"
}

# clip_get HOST: hex of the clipboard's CF_UNICODETEXT as UTF-8, "NOTEXT" when there is none.
clip_get() {
  local out
  out=$(helper_run "$1" get)
  case "$out" in
    TEXT\ *) out=${out#TEXT }; printf '%s' "${out%%$'\n'*}" ;;
    NOTEXT*) printf 'NOTEXT' ;;
    *) printf 'ERROR' ;;
  esac
}

# winpath FILE: the same file as a Windows program sees it (drive Z: is the root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# ---- tray -----------------------------------------------------------------------------------

# xin HOST COMMAND...: an X11 tool on HOST's display.
xin() {
  local d="DISPLAY_$1"
  local host=$1
  shift
  ip netns exec "$(ns_of "$host")" env DISPLAY="${!d}" timeout 20 "$@"
}

# tray_window HOST: the id of trayer's panel, the window that icons dock into.
tray_window() { xin "$1" xdotool search --classname '^panel$' 2>/dev/null | head -1 | grep .; }

# tray_icons HOST: one line per icon docked in the tray: "X Y WIDTH HEIGHT" of the icon's
# window in screen coordinates. Icons are windows inside the panel whose class (WM_CLASS as
# xwininfo shows it) matches TRAY_ICON_CLASS: Wine's are windows of explorer.exe.
TRAY_ICON_CLASS='"explorer\.exe" "explorer\.exe"'
tray_icons() {
  local tray
  tray=$(tray_window "$1") || return 0
  xin "$1" xwininfo -tree -id "$tray" 2>/dev/null |
    sed -n "s/.*($TRAY_ICON_CLASS)  *\([0-9]*\)x\([0-9]*\)[-+][-0-9]*[-+][-0-9]*  *+\([-0-9]*\)+\([-0-9]*\)\$/\3 \4 \1 \2/p"
}

tray_count() { tray_icons "$1" | wc -l; }

# tray_count_is HOST N
tray_count_is() { [ "$(tray_count "$1")" -eq "$2" ]; }

# tray_right_click HOST: right-clicks the middle of the first (only) docked icon.
tray_right_click() {
  local x y w h
  read -r x y w h < <(tray_icons "$1") || return 1
  xin "$1" xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
}

# tray_menu HOST: right-clicks the icon until Tavelin's menu is open (up to three times: a click
# can go astray on the busy test machine); the helper's line for the menu, with its
# rect, in MENU. Fails when no menu opens.
tray_menu() {
  local try
  for try in 1 2 3; do
    # From the second try on: away from the icon first, so that the click is a fresh one.
    [ "$try" -gt 1 ] && xin "$1" xdotool mousemove 0 0 && sleep 1
    tray_right_click "$1"
    MENU=$(helper_run "$1" menu 30000)
    grep -q '^MENU .* exe=Tavelin.exe ' <<<"$MENU" && return 0
    log "no tray menu after right click $try"
  done
  log "tray icons: $(tray_icons "$1" | tr '\n' ';') mouse: $(xin "$1" xdotool getmouselocation)"
  log "windows: $(helper_run "$1" windows | tr '\n' ';')"
  return 1
}

# tray_menu_quit HOST: clicks the open menu's one item, "Tavelin beenden", in its middle.
tray_menu_quit() {
  local left top right bottom
  IFS=, read -r left top right bottom < <(sed -n 's/.* rect=//p' <<<"$MENU")
  xin "$1" xdotool mousemove $(((left + right) / 2)) $(((top + bottom) / 2)) click 1
}

# ---- datagrams ------------------------------------------------------------------------------

# dg_split HEX: the message ID (as text) and the text's hex, on two lines; "NOCOLON" if none.
dg_split() {
  awk '{ for (i = 1; i < length($0); i += 2) if (substr($0, i, 2) == "3a") {
           print substr($0, 1, i - 1); print substr($0, i + 2); exit }
         print "NOCOLON" }' <<<"$1" | {
    read -r id_hex
    read -r text_hex
    if [ "$id_hex" == NOCOLON ]; then echo NOCOLON; return; fi
    printf '%s' "$id_hex" | unhex
    printf '\n%s\n' "$text_hex"
  }
}

# check_datagram WHAT HEX EXPECTED_TEXT_HEX: a sender's datagram: a tick count in plain decimal
# (no sign, no leading zero, at most 2^32-1), a colon and exactly the expected text.
check_datagram() {
  local id text
  { read -r id; read -r text; } < <(dg_split "$2")
  if ! [[ "$id" =~ ^(0|[1-9][0-9]{0,9})$ ]] || [ "$id" -gt 4294967295 ]; then
    fail "$1: message ID [$id] is not a 32-bit tick count in decimal"
  elif [ "$text" != "$3" ]; then
    fail "$1: text [$(show "$text")] ($text), expected [$(show "$3")] ($3)"
  else
    pass "$1"
  fi
}

# sent_from_a WHAT MARK EXPECTED_TEXT_HEX|any|none: what peer B heard from host A after MARK:
# exactly one datagram with the expected text (any: whatever its text), or none at all.
sent_from_a() {
  local what=$1 m=$2 expected=$3
  if [ "$expected" == none ]; then
    sleep "$QUIET"
    check_eq "$what: no datagram" 0 "$(count_from B "$IP4_A" "$m")"
    return
  fi
  wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
  check_eq "$what: exactly one datagram" 1 "$(count_from B "$IP4_A" "$m")"
  [ "$expected" == any ] ||
    check_datagram "$what: exact bytes" "$(captured_from B "$IP4_A" "$m" | head -1)" "$expected"
}

# ---- received datagrams ---------------------------------------------------------------------

# How a scenario reads host A's clipboard and counts its changes (seen by a watcher named
# "watch"): the Windows helper's by default; lib_linux.sh names the X11 ones.
CLIP_GET=clip_get
CHANGE_MARK=viewer_mark
CHANGES_SINCE=draws_since

changes_reach() { [ "$("$CHANGES_SINCE" "$1" "$2")" -ge "$3" ]; }

# receive_case WHAT PAYLOAD_HEX EXPECTED_TEXT_HEX|none: B broadcasts the payload, the way every
# peer sends (what else is sent to A and not applied: e2e_routed_senders); A's clipboard then
# holds exactly the expected text, changed once, or is left alone; either way A sends nothing
# back.
receive_case() {
  local what=$1 payload=$2 expected=$3 before m v
  before=$("$CLIP_GET" A)
  m=$(capture_mark B)
  v=$("$CHANGE_MARK" watch)
  peer_send B 255.255.255.255 "$payload"
  if [ "$expected" == none ]; then
    sleep "$QUIET"
    check_eq "$what: clipboard unchanged" 0 "$("$CHANGES_SINCE" watch "$v")"
    check_eq "$what: clipboard text unchanged" "$before" "$("$CLIP_GET" A)"
  else
    wait_for "$PATIENCE" changes_reach watch "$v" 1
    sleep "$QUIET"
    check_eq "$what: the clipboard changed once" 1 "$("$CHANGES_SINCE" watch "$v")"
    check_eq "$what: clipboard text" "$expected" "$("$CLIP_GET" A)"
  fi
  check_eq "$what: nothing sent" 0 "$(count_from B "$IP4_A" "$m")"
}

# ---- viewers --------------------------------------------------------------------------------

# viewer_join HOST NAME [DELAY_MS]: a helper joins the viewer chain (passing notifications on
# DELAY_MS late if given); its window handle in VIEWER_<NAME>, the window after it in
# VNEXT_<NAME>. Leaves with viewer_leave, ends with viewer_quit.
viewer_join() {
  helper_start "$1" "$2" viewer "$(winpath "$RUN/$2")" ${3:+"$3"}
  wait_for "$PATIENCE" grep -q '^JOINED' "$RUN/$2.out" || { fail "viewer $2 did not join"; finish; }
  local line
  line=$(grep '^JOINED' "$RUN/$2.out" | tr -d '\r')
  printf -v "VIEWER_$2" '%s' "$(sed 's/.*self=\([0-9a-f]*\).*/\1/' <<<"$line")"
  printf -v "VNEXT_$2" '%s' "$(sed 's/.*next=\([0-9a-f]*\).*/\1/' <<<"$line")"
}

viewer_leave() {
  touch "$RUN/$1.leave"
  wait_for "$PATIENCE" grep -q '^LEFT' "$RUN/$1.out" || fail "viewer $1 did not leave"
}

viewer_quit() {
  touch "$RUN/$1.quit"
  wait_for "$PATIENCE" grep -q '^END' "$RUN/$1.out" || fail "viewer $1 did not end"
}

viewer_mark() { wc -l <"$RUN/$1.out"; }

# viewer_lines NAME MARK: what the viewer reported after MARK.
viewer_lines() { tail -n +$(($2 + 1)) "$RUN/$1.out" | tr -d '\r'; }

# draws_since NAME MARK: the number of clipboard changes the viewer was told of after MARK.
# Counted by sequence number: Wine may report one X11 change twice.
draws_since() { viewer_lines "$1" "$2" | awk '/^DRAW/ { print $2 }' | sort -u | wc -l; }

# draws_at_least NAME MARK COUNT
draws_at_least() { [ "$(draws_since "$1" "$2")" -ge "$3" ]; }
