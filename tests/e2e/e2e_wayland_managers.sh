#!/usr/bin/env bash
# Two Wayland desktops (a headless Sway each) as users run them: a clipboard manager on each
# takes every new selection over at once, A's with every type offered (Tavelin's own mark
# too), B's with the text only. Host P only listens.
#   WL_OFFER=PROGRAM e2e_wayland_managers.sh --tavelin-linux PROGRAM --work DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib_wayland.sh"
require_wayland
[ -x "${WL_OFFER:-}" ] || skip "WL_OFFER names no program"

net_setup A B P
wayland_host A
wayland_host B
peer_start P
tavelin_wayland_start A a
tavelin_wayland_start B b
wait_for "$PATIENCE" sync_port_bound A || { fail "Tavelin did not start on A"; finish; }
wait_for "$PATIENCE" sync_port_bound B || { fail "Tavelin did not start on B"; finish; }
sleep 1  # the start-up's settle timer has run out

datagrams_since() { count_from P any "$1"; }

# A source that offers text and closes the transfer without a byte: an empty text cannot be
# told from a source that gave up, and an empty datagram would empty every other clipboard.
m=$(capture_mark P)
wl_offer_start A empty "text/plain;charset=utf-8="
sleep 2  # a send would follow the offer within milliseconds
check_eq "an empty transfer: nothing sent" 0 "$(datagrams_since "$m")"

# manager_start HOST text|all
manager_start() {
  local WLP
  wayland_prefix "$1"
  "${WLP[@]}" "$WL_OFFER" --manager "$2" </dev/null >"$RUN/manager.$1" 2>&1 &
  track $!
  wait_for "$PATIENCE" grep -qs '^READY' "$RUN/manager.$1" || { fail "manager on $1 did not start"; finish; }
}
took_at_least() { [ "$(grep -c "^TOOK $2\$" "$RUN/manager.$1")" -ge "$3" ]; }
manager_start A all
manager_start B text

manager_case "a copy on A" A B "$(hexof 'Grüße von A')" wl_copy wl_paste
manager_case "a later copy on A" A B "$(hexof 'noch einmal von A')" wl_copy wl_paste
# The same text copied again, 5 s after it went out (manager_case waits that long): the user
# sends it once more, for a machine that missed it. Once, from A that sent it and from B that
# received it, though both managers put it back at once.
manager_case "the same text copied again on A" A B "$(hexof 'noch einmal von A')" wl_copy wl_paste
manager_case "the received text copied again on B" B A "$(hexof 'noch einmal von A')" wl_copy \
  wl_paste
manager_case "a copy on B" B A "$(hexof 'von B: \xf0\x9f\x98\x80')" wl_copy wl_paste

# A password on B: B's manager takes it over without the hint at once. It must still stay on B.
m=$(capture_mark P)
TS=$(hexof 'geheim: hunter2')
wl_offer_start B secret "text/plain;charset=utf-8=$TS" "x-kde-passwordManagerHint=$(hexof secret)"
check "secret: B's manager took it over" wait_for "$PATIENCE" took_at_least B "$TS" 1
sleep 3  # a send would follow the manager's copy within milliseconds
check_eq "secret: nothing sent though the manager dropped the hint" 0 "$(datagrams_since "$m")"
manager_case "a copy after the secret" B A "$(hexof 'öffentlich')" wl_copy wl_paste

check "A: Tavelin still running" alive "$TAV_a"
check "B: Tavelin still running" alive "$TAV_b"
finish
