#!/usr/bin/env bash
# The Linux Tavelin on a Wayland desktop (a headless Sway with data-control) beside a plain UDP
# peer: what the clipboard sends and receives, exactly once and byte for byte.
#   WL_OFFER=PROGRAM e2e_wayland.sh --tavelin-linux PROGRAM --work DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib_wayland.sh"
require_wayland

net_setup A P
wayland_host A
peer_start P
tavelin_wayland_start A a
# Tavelin is up once it has bound the sync port.
wait_for "$PATIENCE" sync_port_bound A ||
  { fail "Tavelin did not start: $(cat "$RUN/tavelin.a.log")"; finish; }
sleep 1  # the start-up's settle timer has run out: an empty clipboard sent nothing

# A copy goes out once, with its exact bytes (umlauts, an emoji, CR LF, colons).
text=$(hexof 'Grüße: \xf0\x9f\x98\x80\r\nzweite:Zeile')
mark=$(capture_mark P)
wl_copy A "$text"
wait_datagrams P "$IP4_A" "$mark" 1 "$PATIENCE"
check_eq "one datagram for one copy" 1 "$(count_from P "$IP4_A" "$mark")"
check_datagram "the copy's exact bytes" "$(captured_from P "$IP4_A" "$mark" | head -1)" "$text"

# A received text lands on the clipboard exactly, and nothing goes back out.
text=$(hexof 'vom Netz: \xc3\xa4\xc3\xb6\xc3\xbc \r\n\xe2\x82\xac')
mark=$(capture_mark P)
peer_send P 255.255.255.255 "$(hexof '4711:')$text"
check "a received text lands on the clipboard" wait_for "$PATIENCE" wl_paste_is A "$text"
sleep "$QUIET"
check_eq "nothing sent back for a received text" 0 "$(count_from P "$IP4_A" "$mark")"

# Copies within the settle delay: one datagram, the last text. One process makes all three, so
# the machine's speed cannot spread them over more than one countdown.
mark=$(capture_mark P)
wl_offer_start A burst --burst "$(hexof eins)" "$(hexof zwei)" "$(hexof drei)"
wait_datagrams P "$IP4_A" "$mark" 1 "$PATIENCE"
check_eq "a burst of copies gives one datagram" 1 "$(count_from P "$IP4_A" "$mark")"
check_datagram "the burst's last text" "$(captured_from P "$IP4_A" "$mark" | head -1)" \
  "$(hexof drei)"

# A password with the password managers' hint: nothing.
mark=$(capture_mark P)
wl_offer_start A secret "text/plain;charset=utf-8=$(hexof hunter2)" \
  "x-kde-passwordManagerHint=$(hexof secret)"
sleep 2  # a send would follow the offer within milliseconds
check_eq "a secret-hinted text is not sent" 0 "$(count_from P "$IP4_A" "$mark")"

# A source that never answers does not hold Tavelin: the next datagram still lands.
wl_offer_start A hung --hang "text/plain;charset=utf-8=$(hexof never)"
sleep 2  # Tavelin has asked the hung source by now; the datagram then comes while it waits
text=$(hexof 'nach dem H\xc3\xa4nger')
peer_send P 255.255.255.255 "$(hexof '4712:')$text"
check "a datagram after a hung source still lands" wait_for "$PATIENCE" wl_paste_is A "$text"
# A datagram that comes while Tavelin still waits for such a source, more than a countdown after
# the copy, may be newer than it: it lands once the read has given up (a second at most). One
# within a countdown of the copy would be older and stay out. Nothing else asks the source before
# that (no paste until then).
wl_offer_start A hung2 --hang "text/plain;charset=utf-8=$(hexof 'nie gesendet')"
wait_for "$PATIENCE" grep -q '^ASKED' "$RUN/hung2.out" || fail "Tavelin never asked the hung source"
sleep 0.5
text=$(hexof 'w\xc3\xa4hrend des H\xc3\xa4ngers')
peer_send P 255.255.255.255 "$(hexof '4713:')$text"
check "a datagram during a hung read lands" wait_for "$PATIENCE" wl_paste_is A "$text"
check "Tavelin still runs" alive "$TAV_a"

# SIGTERM ends it cleanly, the Wayland clipboard's connection taken down with the rest (the
# sanitizers' leak check runs at this exit).
kill -TERM "$TAV_a"
tavelin_wait a 20
check_eq "SIGTERM: Tavelin ends with exit code 0" 0 "$EXIT_a"
grep -q 'LeakSanitizer' "$RUN/tavelin.a.log" && fail "SIGTERM: Tavelin leaked (see tavelin.a.log)"

# The compositor going away ends Tavelin.
tavelin_wayland_start A a2
wait_for "$PATIENCE" sync_port_bound A || { fail "Tavelin did not start again"; finish; }
kill "$SWAY_A"
if wait_for "$PATIENCE" ended "$TAV_a2"; then
  wait "$TAV_a2"
  code=$?
  log "Tavelin ended with exit code $code: $(tail -n 2 "$RUN/tavelin.a2.log" | tr '\n' ' ')"
  check "Tavelin ends when the compositor goes away, without a crash" [ "$code" -lt 128 ]
else
  fail "Tavelin still runs after the compositor went away"
fi

finish
