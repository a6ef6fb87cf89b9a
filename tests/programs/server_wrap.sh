# A server that has run so long that its time, or its count of entities put
# into snapshots, nears the limit at which it restarts its map (the test
# starts them just below it): the players are told why ("Restarting server
# due to time wrapping", "... numSnapshotEntities wrapping"), the map starts
# again, the host is back in it and a joiner that reconnects is too, and
# both walk while a key is held. The host and the joiner play in windows on
# Xvfb servers of their own, in a network namespace of the test's own
# (127.0.0.1 only).
source "$(dirname "$0")/players.bash"
start_displays 2

names=(Host One)
# round SEAM LIMIT MARGIN REASON [TRY]: a host whose first server starts SEAM at
# MARGIN below LIMIT, and a joiner; both play until the restart, and again
# after it. Games so slow to start (a loaded sanitizer build) that the
# restart comes before both walked play the round again with twice the
# margin.
round() {
    local seam=$1 limit=$2 margin=$3 reason=$4 tries=${5:-1} port=$((40000 + RANDOM % 20000)) tag=${1,,} start
    start=$((limit - margin))
    logs=("$WORK/host-$tag.log" "$WORK/one-$tag.log")
    env "$seam=$start" DISPLAY="${displays[0]}" LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/host-$tag" \
        "${game[@]}" -set name Host -set net_port "$port" -set sgame.logClients 1 +devmap plaza >"${logs[0]}" 2>&1 &
    engines[0]=$!
    seen 0 "Host entered the game"
    DISPLAY=${displays[1]} LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/one-$tag" "${game[@]}" -set name One \
        +"connect 127.0.0.1:$port" >"${logs[1]}" 2>&1 &
    engines[1]=$!
    seen 1 "One entered the game"
    slots=(0 "$(slot_of 1 plaza)")
    [ -n "${slots[1]}" ] || fail "no client number for One"
    when="before the restart"
    walks 0
    walks 1
    # A restart before both walked would leave the joiner nothing to be told.
    if grep -qF "$reason" "${logs[0]}"; then
        [ "$tries" -lt 4 ] || fail "the restart came before both walked, also with a margin of $margin"
        echo "the restart came before both walked: again with a margin of $((margin * 2))"
        for p in 1 0; do
            kill "${engines[$p]}"
            wait_exit "${engines[$p]}" "the end of ${names[$p]}'s game" "${logs[$p]}"
        done
        round "$seam" "$limit" $((margin * 2)) "$reason" $((tries + 1))
        return
    fi

    # The restart: the joiner is told why and let go, the host's own game
    # loads the map again.
    local inits
    inits=$(count "${logs[0]}" "cgame: init map plaza")
    wait_for "${logs[0]}" "$reason"
    # On the joiner's screen (broken between words) and in its log and
    # console (open there: the console is the disconnected screen).
    wait_match "${logs[1]}" "^cgame: text Disconnected: Server disconnected: Server crashed:" -E
    wait_for "${logs[1]}" "Warn: Server disconnected: Server crashed: $reason"
    wait_more "${logs[0]}" "cgame: init map plaza" "$inits"
    typed 1 "/reconnect"
    wait_more "${logs[1]}" "cgame: init map plaza" 1
    slots[1]=$(slot_of 1 plaza)
    when="after the restart"
    walks 0
    walks 1
    for p in 0 1; do
        kill -0 "${engines[$p]}" 2>/dev/null || { tail -50 "${logs[$p]}" >&2; fail "${names[$p]}'s game ended"; }
        kill "${engines[$p]}"
        wait_exit "${engines[$p]}" "the end of ${names[$p]}'s game" "${logs[$p]}"
    done
    echo "$reason: both told, back in the map and walking"
}

# Margins at first: 60 s of server time, and 6,000 copies of entities (the
# host alone puts 40 to 80 a second into its snapshots, both players twice
# that).
round ORVANE_TEST_SERVER_TIME_START $((0x70000000)) 60000 "Restarting server due to time wrapping"
round ORVANE_TEST_SNAPSHOT_ENTITIES_START $((0x7ffffffe - 20 * 2048)) 6000 \
    "Restarting server due to numSnapshotEntities wrapping"
echo ok
