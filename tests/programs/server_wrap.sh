# A server that has run so long that its time, or its count of entities put
# into snapshots, nears the limit at which it restarts its map (the test
# starts them just below it): the players are told why ("Restarting server
# due to time wrapping", "... numSnapshotEntities wrapping"), the map starts
# again, the host is back in it and a joiner that reconnects is too, and
# both walk while a key is held. The host and the joiner play in windows on
# Xvfb servers of their own, in a network namespace of the test's own
# (127.0.0.1 only).
source "$(dirname "$0")/netns.bash"
source "$(dirname "$0")/lib.bash"
ip link set lo up || { echo "skipped: the network namespace cannot be set up here (ip link refused)"; exit 77; }
require_window_tools

xvfbs=()
engines=()
cleanup() {
    for pid in "${engines[@]}" "${xvfbs[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
displays=()
for _ in 1 2; do
    start_xvfb 800x600x24
    xvfbs+=("$XVFB")
    displays+=("$DISPLAY")
done
unset DISPLAY

names=(Host One)
game=(-set common.breakpad.enabled 0 -set net_enabled 1 -set net_ip 127.0.0.1 -set vm.sgame.type 3
      -set vm.cgame.type 3 -set cgame.log 1 -set r_mode 3 -set r_fullscreen 0)

focus() {
    local window
    window=$(DISPLAY=${displays[$1]} timeout 60 xdotool search --sync --pid "${engines[$1]}" | head -1)
    [ -n "$window" ] || fail "no window of ${names[$1]}"
    DISPLAY=${displays[$1]} xdotool windowfocus --sync "$window"
}
seen() { wait_match "${logs[$1]}" "cgame: text $2" -xF; }
count() { grep -c -F -- "$2" "$1"; }
wait_more() {
    for _ in $(seq 1800); do
        [ "$(count "$1" "$2")" -gt "$3" ] && return 0
        sleep 0.1
    done
    tail -50 "$1" >&2
    fail "timed out waiting for one more '$2'"
}
# walks PLAYER: while the player holds W (or, facing a wall, S), the host's
# sgame puts it in more than one place.
walks() {
    local p=$1 num=${slots[$1]} key from host=${logs[0]}
    for key in w s; do
        focus "$p"
        from=$(wc -l <"$host")
        DISPLAY=${displays[$p]} xdotool keydown $key
        for _ in $(seq 150); do
            if tail -n +$((from + 1)) "$host" | grep "^sgame: client $num think .* forward -\?127 origin " |
                awk '{ print $9, $10, $11 }' | sort -u | sed -n 2p | grep -q .; then
                DISPLAY=${displays[$p]} xdotool keyup $key
                return 0
            fi
            sleep 0.1
        done
        DISPLAY=${displays[$p]} xdotool keyup $key
    done
    grep "^sgame: client $num think " "$host" | tail -5 >&2
    fail "${names[$p]} (client $num) did not move $when"
}

# round SEAM START REASON: a host whose first server starts SEAM at START,
# and a joiner; both play until the restart, and again after it.
round() {
    local seam=$1 start=$2 reason=$3 port=$((40000 + RANDOM % 20000)) tag=${1,,}
    logs=("$WORK/host-$tag.log" "$WORK/one-$tag.log")
    env "$seam=$start" DISPLAY="${displays[0]}" LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$WORK/host-$tag" \
        "${game[@]}" -set name Host -set net_port "$port" -set sgame.logClients 1 +devmap plaza >"${logs[0]}" 2>&1 &
    engines[0]=$!
    seen 0 "Host entered the game"
    DISPLAY=${displays[1]} LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$WORK/one-$tag" "${game[@]}" -set name One \
        +"connect 127.0.0.1:$port" >"${logs[1]}" 2>&1 &
    engines[1]=$!
    seen 1 "One entered the game"
    slots=(0 "$(sed -n 's/^cgame: init map plaza client \([0-9]*\) .*/\1/p' "${logs[1]}" | head -1)")
    [ -n "${slots[1]}" ] || fail "no client number for One"
    when="before the restart"
    walks 0
    walks 1

    # The restart: the joiner is told why and let go, the host's own game
    # loads the map again.
    local inits
    inits=$(count "${logs[0]}" "cgame: init map plaza")
    wait_for "${logs[0]}" "$reason"
    # On the joiner's screen (broken between words) and in its console.
    wait_match "${logs[1]}" "^cgame: text Disconnected: Server disconnected: Server crashed:" -E
    wait_for "${logs[1]}" "cgame: console line Warn: Server disconnected: Server crashed: $reason"
    wait_more "${logs[0]}" "cgame: init map plaza" "$inits"
    # Disconnected, the console takes the keys.
    focus 1
    DISPLAY=${displays[1]} xdotool type --delay 20 -- "/reconnect"
    DISPLAY=${displays[1]} xdotool key Return
    wait_more "${logs[1]}" "cgame: init map plaza" 1
    slots[1]=$(sed -n 's/^cgame: init map plaza client \([0-9]*\) .*/\1/p' "${logs[1]}" | tail -1)
    when="after the restart"
    walks 0
    walks 1
    for p in 0 1; do
        kill -0 "${engines[$p]}" 2>/dev/null || { tail -50 "${logs[$p]}" >&2; fail "${names[$p]}'s game ended"; }
        kill "${engines[$p]}"
        wait "${engines[$p]}" 2>/dev/null
    done
    echo "$reason: both told, back in the map and walking"
}

# 20 s of server time below the limit; a snapshot-entity count a few hundred
# copies of entities below it.
round ORVANE_TEST_SERVER_TIME_START $((0x70000000 - 20000)) "Restarting server due to time wrapping"
round ORVANE_TEST_SNAPSHOT_ENTITIES_START $((0x7ffffffe - 20 * 2048 - 400)) \
    "Restarting server due to numSnapshotEntities wrapping"
echo ok
