# Clients that have run for almost 25 days: the engine's clock starts two
# minutes before its 32-bit millisecond readings wrap (the test seam
# ORVANE_TEST_CLOCK_START_MSEC), for a host and a joiner in windows on Xvfb
# servers of their own, in a network namespace of the test's own (127.0.0.1
# only). Across the wrap the frames go on and both players walk while a key
# is held; "com_speeds" prints the frames' own times; a delayed command runs
# when it is due; a line of chat shows on the screen and is gone again a few
# seconds later; a demo recorded across the wrap plays back to its end, also
# as a time demo of one frame per 50 ms of the recording; the joiner's
# connection times out after "cl_timeout" once the host is gone, and a new
# connection attempt is sent again after 3 seconds and given up after
# "cl_timeout".
source "$(dirname "$0")/players.bash"
start_displays 2

WRAP=$((1 << 31))
# How long before the wrap the clocks start, in ms: two minutes at first,
# doubled while the games (a loaded sanitizer build) take so long to start
# that less than the 20 s the test needs is left.
LEAD=120000
port=$((40000 + RANDOM % 10000))
silent=$((port + 10000))
names=(Host One)
logs=("$WORK/host.log" "$WORK/one.log")
homes=("$WORK/host" "$WORK/one")
nowMs() { echo $(($(date +%s%N) / 1000000)); }

startedAt=$(nowMs)
# start PLAYER SETTINGS...: the player's game, its clock reading what the
# host's reads.
start() {
    local p=$1
    shift
    env ORVANE_TEST_CLOCK_START_MSEC=$((WRAP - LEAD + $(nowMs) - startedAt)) DISPLAY=${displays[$p]} \
        LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" "${LAZY[@]}" -homepath "${homes[$p]}" "${game[@]}" -set name "${names[$p]}" "$@" \
        >"${logs[$p]}" 2>&1 &
    engines[$p]=$!
}
# Milliseconds until (negative: since) both clocks wrap.
untilWrap() { echo $((LEAD - ($(nowMs) - startedAt))); }
# at MS: waits until MS milliseconds before (negative: after) the wrap.
at() {
    local left
    left=$(($(untilWrap) - $1))
    [ "$left" -gt 0 ] && sleep "$(awk -v ms="$left" 'BEGIN { printf "%.3f", ms / 1000 }')"
    return 0
}
# host COMMAND: handed to the running host, as a second start does.
host() {
    "$KORVESSA" "${LAZY[@]}" -homepath "${homes[0]}" +"$1" >"$WORK/forward.log" 2>&1 ||
        { cat "$WORK/forward.log" >&2; fail "'$1' was not handed to the host"; }
}
# shown PLAYER TEXT: how often TEXT was drawn anew on that player's screen.
shown() { grep -cxF "cgame: text $2" "${logs[$1]}"; }
when="after the wrap"
while :; do
    start 0 -set net_port "$port" -set sgame.logClients 1 +devmap plaza
    seen 0 "Host entered the game"
    start 1 -set cl_timeout 4 +"connect 127.0.0.1:$port"
    seen 1 "One entered the game"
    [ "$(untilWrap)" -gt 20000 ] && break
    echo "only $(untilWrap) ms were left before the wrap after the starts: again with a lead of $((LEAD * 2)) ms"
    [ "$LEAD" -lt 1000000 ] || fail "the games took more than 16 minutes to start"
    for p in 1 0; do
        kill "${engines[$p]}"
        wait_exit "${engines[$p]}" "the end of ${names[$p]}'s game" "${logs[$p]}"
    done
    LEAD=$((LEAD * 2))
    startedAt=$(nowMs)
done
slots=(0 "$(slot_of 1 plaza)")
[ -n "${slots[1]}" ] || fail "no client number for One"

at 16000
host "demo_record acrosswrap"
at 8000
delayedAt=$(nowMs)
host "delay 9000 echo delayed across the wrap"
at 3000
host "com_speeds 1"
at -2000
host "com_speeds 0"
frames=$(grep -c "^cgame: frame " "${logs[0]}")
walks 0
walks 1
[ "$(grep -c "^cgame: frame " "${logs[0]}")" -gt $((frames + 5)) ] || fail "the host's frames stopped after the wrap"

# Every frame's report measures that frame.
speeds=$(grep "^frame:[0-9]* all:" "${logs[0]}")
[ "$(wc -l <<<"$speeds")" -ge 10 ] || { cat "${logs[0]}" >&2; fail "too few com_speeds lines"; }
grep -oE '(all|sv|sev|cev|cl|gm|rf|bk): *-?[0-9]+' <<<"$speeds" |
    awk -F: '{ v = $2 + 0; if (v > 2000 || v < -2000) { print "com_speeds: " $0 > "/dev/stderr"; bad = 1 } } END { exit bad }' ||
    fail "a com_speeds line is off"

wait_for "${logs[0]}" "delayed across the wrap"
late=$(($(nowMs) - delayedAt))
[ "$late" -ge 8000 ] || fail "the delayed command ran after $late ms, not 9000"

# A line of chat on the joiner's screen, gone once its time is up: the same
# line said again is drawn anew.
said 0 "over the wrap"
seen 1 "Host: over the wrap"
sleep 9
drawn=$(shown 1 "Host: over the wrap")
said 0 "over the wrap"
wait_more "${logs[1]}" "cgame: text Host: over the wrap" "$drawn"
host "demo_record_stop"
wait_for "${logs[0]}" "Stopped demo."

# The host gone: the joiner's screen says so after 3 seconds, and once
# "cl_timeout" (4 here) has passed the game ends with the reason. The host
# goes just after a snapshot reached the joiner: the silence starts at the
# kill, not at a stall of a loaded host before it.
interrupted=$(shown 1 "Connection interrupted")
snapshots() { grep -c "^cgame: snapshot " "${logs[1]}"; }
before=$(snapshots)
fresh_snapshot() { [ "$(snapshots)" -gt "$before" ]; }
until_progress "a snapshot on One before the host goes" "${logs[1]}" fresh_snapshot
kill -9 "${engines[0]}"
wait "${engines[0]}" 2>/dev/null
killedAt=$(nowMs)
interrupted_again() { [ "$(shown 1 "Connection interrupted")" -gt "$interrupted" ]; }
until_progress "'Connection interrupted' on One's screen" "${logs[1]}" interrupted_again
seen 1 "Disconnected: Server connection timed out."
took=$(($(nowMs) - killedAt))
# Well after the kill (a time-out measured across the wrap as a huge or a
# negative span would come at once), though a loaded machine may have
# watched the snapshot arrive late.
[ "$took" -ge 2000 ] || fail "the connection timed out $took ms after the host went, not about 4000"
typed 1 "/connect 127.0.0.1:$silent"
seen 1 "Connecting to 127.0.0.1:$silent... (attempt 2)"
seen 1 "Disconnected: Server does not answer."

# The demo, played back by a game whose clock wraps during the playback,
# to its end; then as a time demo: one frame for every 50 ms between the
# recording's first and last snapshot (the host's cgame logged them).
span=$(awk '/recording to demos\/acrosswrap/ { on = 1 } /Stopped demo\./ { on = 0 }
            on && /^cgame: snapshot [0-9]+ time / { if (first == "") first = $5; last = $5 }
            END { print last - first }' "${logs[0]}")
[ "${span:-0}" -gt 5000 ] || fail "the recording spans only ${span} ms of server time"
LEAD=10000
startedAt=$(nowMs)
start 0 -set fs_extrapaks map-plaza +"demo_play acrosswrap"
wait_for "${logs[0]}" "Demo completed"
[ "$(untilWrap)" -lt 0 ] || fail "the playback ended before the clock wrapped"
kill "${engines[0]}"
wait "${engines[0]}" 2>/dev/null
start 0 -set fs_extrapaks map-plaza +"set demo.timedemo 1" +"demo_play acrosswrap"
wait_match "${logs[0]}" "^[0-9]+ frames, [0-9.]+s: [0-9.]+ fps" -E
timed=$(sed -n 's/^\([0-9]*\) frames, .*/\1/p' "${logs[0]}" | head -1)
expected=$((span / 50))
[ "$timed" -ge $((expected * 3 / 4)) ] && [ "$timed" -le $((expected * 5 / 4 + 2)) ] ||
    fail "the time demo ran $timed frames for $span ms of recording, not about $expected"
echo "across the wrap: walked, com_speeds, delay, chat shown and gone, time-out, resends; demo of $span ms played, time demo $timed frames"
echo ok
