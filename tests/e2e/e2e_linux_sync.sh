#!/usr/bin/env bash
# The Linux version on host A, a plain peer on host B: start-up, what a copy through xclip
# sends, what a received datagram does to the CLIPBOARD selection, the send error, and the cases
# where nothing must happen.
source "$(dirname "$0")/lib_linux.sh"
require_environment
net_setup A B
linux_host A
peer_start B

# ---- start-up -------------------------------------------------------------------------------

# Text on the clipboard before the start: the settle timer sends it once, watching the clipboard
# sends nothing more.
T0=$(hexof 'Schon da: Grüße\r\n')
xclip_set A "$T0"
check_eq "start-up: the text is on the clipboard before the start" "$T0" "$(xclip_get A)"
m=$(capture_mark B)
linux_start A main
check "start-up: the icon is docked in the tray" wait_for "$PATIENCE" tray_count_is A 1
wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
check_eq "start-up: exactly one datagram" 1 "$(count_from B "$IP4_A" "$m")"
check_datagram "start-up: the datagram carries the text that was on the clipboard" \
  "$(captured_from B "$IP4_A" "$m" | head -1)" "$T0"
check_eq "start-up: Tavelin shows no window" "" "$(shown_windows A)"

# From here on a watcher counts clipboard changes: each copy and each applied datagram must
# change the clipboard exactly once.
watch_start A watch

# ---- local copies ---------------------------------------------------------------------------

# copy_case WHAT ACTION EXPECTED_TEXT_HEX|none: ACTION is a command line that changes A's
# clipboard once.
copy_case() {
  local what=$1 action=$2 expected=$3 m v
  m=$(capture_mark B)
  v=$(watch_mark watch)
  eval "$action"
  wait_for "$PATIENCE" changes_at_least watch "$v" 1
  sent_from_a "$what" "$m" "$expected"
  # Tavelin hears its own broadcast; applying it would change the clipboard a second time.
  check_eq "$what: the clipboard changed once" 1 "$(changes_since watch "$v")"
}

T1=$(hexof 'Grüße aus Köln: 3 × 4 = 12 €\r\nZeile 2: 😀🎉 Ünïcödé\r\n')
T2=$(hexof '12:34:56')
T3=$(hexof 'ä%.0s' $(seq 3000))
T4=$(hexof 'nur LF\nbleibt LF')
copy_case "copy with umlauts, emoji, CRLF and colons" "xclip_set A $T1" "$T1"
copy_case "copy that looks like a datagram" "xclip_set A $T2" "$T2"
copy_case "copy of 3000 umlauts (6000 bytes)" "xclip_set A $T3" "$T3"
copy_case "copy with LF line breaks: sent as they are" "xclip_set A $T4" "$T4"
copy_case "copy of the empty text: not told from a failed read, so not sent" "xclip_set A ''" none
# Older programs offer STRING alone: Latin-1, one byte per character.
printf 'Gr\xfc\xdfe aus M\xfcnchen' >"$RUN/latin1.txt"
copy_case "copy offered as Latin-1 (STRING) only: sent as UTF-8" \
  "linux_spawn A $RUN/xclip.log xclip -selection clipboard -quiet -t STRING -i $RUN/latin1.txt" \
  "$(hexof 'Grüße aus München')"
copy_case "copy of an image only" "xclip_image A" none

# Texts that password managers mark as secret stay local; the hint with another value does not
# stop the text.
TS=$(hexof 'geheim: hunter2')
copy_case "secret (x-kde-passwordManagerHint = secret)" \
  "linux_spawn A $RUN/marked.log $XHELPER set-marked $TS secret" none
copy_case "the secret copied again without the hint" "xclip_set A $TS" none
# A secret is never measured: one longer than any datagram is neither sent nor reported.
TL=$(hexof 'g%.0s' $(seq 9000))
copy_case "secret of 9000 characters" \
  "linux_spawn A $RUN/marked.log $XHELPER set-marked $TL secret" none
if box=$(error_box A); then
  fail "secret of 9000 characters: an error box appeared"
  xin A xdotool windowfocus --sync "$box" key Return >/dev/null
else
  pass "secret of 9000 characters: no error box"
fi
TP=$(hexof 'öffentlich')
copy_case "text with x-kde-passwordManagerHint = other" \
  "linux_spawn A $RUN/marked.log $XHELPER set-marked $TP other" "$TP"

# ---- texts too large for a datagram -----------------------------------------------------------

# Every instance receives into 8192 bytes: a longer datagram would reach nobody. The error box
# "Tavelin" says so and nothing goes out. Once it is closed, the next copy goes out as usual.
# 1 MB and 9000 characters are refused as soon as their size is known; 4100 umlauts are fewer
# characters than that but 8200 bytes of UTF-8.
too_big_case() {
  local what=$1 m box
  m=$(capture_mark B)
  linux_spawn A "$RUN/xclip.log" xclip -selection clipboard -quiet -i "$2"
  check "$what: the error box \"Tavelin\" appears" wait_for "$PATIENCE" error_box A
  sleep "$QUIET"
  check_eq "$what: nothing sent" 0 "$(count_from B "$IP4_A" "$m")"
  box=$(error_box A)
  if [ -n "$box" ]; then
    xin A xdotool windowfocus --sync "$box" key Return >/dev/null
    check "$what: the box closes" wait_for "$PATIENCE" eval '[ -z "$(error_box A)" ]'
  fi
  check "$what: Tavelin still running" alive "$TAV_main"
}
# xclip serves one large (INCR) transfer at a time; the watcher would read the text alongside.
kill "$WATCHER_watch"
wait "$WATCHER_watch" 2>/dev/null
head -c 1048576 /dev/zero | tr '\0' 'x' >"$RUN/big.txt"
too_big_case "1 MB copy" "$RUN/big.txt"
printf 'x%.0s' $(seq 9000) >"$RUN/9000.txt"
too_big_case "copy of 9000 characters" "$RUN/9000.txt"
printf 'ä%.0s' $(seq 4100) >"$RUN/umlauts.txt"
too_big_case "copy of 4100 umlauts" "$RUN/umlauts.txt"
watch_start A watch
copy_case "the copy after the send error" "xclip_set A $T1" "$T1"

# ---- received datagrams ---------------------------------------------------------------------

{ read -r LAST_SEND_ID; read -r _; } < <(dg_split "$(captured_from B "$IP4_A" 0 | tail -1)")

R1=$(hexof 'Von B: Grüße\r\n😀 a:b')
big_text=$(printf 'y%.0s' $(seq 8181) | tohex)
receive_case "broadcast from B" "$(hexof '4000000001:')$R1" "$R1"
receive_case "the same datagram again" "$(hexof '4000000001:')$R1" none
# The clipboard holds that text already: it is not written again (that would wake every
# clipboard manager).
receive_case "same text, new ID" "$(hexof '4000000002:')$R1" none
receive_case "no colon" "$(hexof 'kein Trenner')" none
receive_case "invalid ID" "$(hexof '12a:x')" none
receive_case "empty text" "$(hexof '4000000004:')" ""
receive_case "8192 bytes" "$(hexof '4000000005:')$big_text" "$big_text"
receive_case "8193 bytes" "$(hexof '4000000006:')${big_text}79" none
receive_case "datagram with Tavelin's own last ID" "$(hexof "$LAST_SEND_ID:fremd")" none
receive_case "datagram after the errors" "$(hexof '4000000007:weiter')" "$(hexof weiter)"
copy_case "copy after receiving" "xclip_set A $T2" "$T2"

# ---- the owner of the selection exits ----------------------------------------------------------

# The clipboard is then empty: a change without text, nothing to send.
m=$(capture_mark B)
v=$(watch_mark watch)
xclip_set A "$(hexof 'kurz da')"
wait_datagrams B "$IP4_A" "$m" 1 "$PATIENCE"
kill "$SPAWNED"
wait_for "$PATIENCE" changes_at_least watch "$v" 2
sleep "$QUIET"
check_eq "owner exits: only the text was sent" 1 "$(count_from B "$IP4_A" "$m")"

# ---- SIGTERM ---------------------------------------------------------------------------------

check "end: Tavelin still running" alive "$TAV_main"
kill -TERM "$TAV_main"
tavelin_wait main 20
check_eq "SIGTERM: Tavelin ends with exit code 0" 0 "$EXIT_main"
check "SIGTERM: the icon is gone" wait_for "$PATIENCE" tray_count_is A 0
finish
