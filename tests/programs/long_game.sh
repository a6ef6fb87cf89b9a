# A game that lasts: a host playing with our sgame and two players who
# joined it over UDP, each in a window on an Xvfb server of its own, in a
# network namespace of the test's own (127.0.0.1 only). The host's operator
# runs a rotation of our maps, half a minute of real time on each, with a
# restart in place between two of them. After every change each player
# walks while a key is held (the host's sgame logs every command it is
# given, with where it put the player), chat goes both ways on every map,
# no screen says "Connection interrupted" but while a map loads, and
# neither the host's nor a joiner's memory grows from the second map on.
source "$(dirname "$0")/players.bash"
start_displays 3

# Seconds of real time on each map, from the change to the next one.
STAY=30
port=$((40000 + RANDOM % 20000))
names=(Host One Two)
logs=("$WORK/host.log" "$WORK/one.log" "$WORK/two.log")
homes=("$WORK/host" "$WORK/one" "$WORK/two")
host=${logs[0]}
# The sanitizer keeps freed memory in a quarantine of its own; a small one
# fills on the first map, so what it holds does not read as growth.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:quarantine_size_mb=16"

start() { # player, then its own settings and commands
    local p=$1
    shift
    DISPLAY=${displays[$p]} LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" "${LAZY[@]}" -homepath "${homes[$p]}" "${game[@]}" \
        -set name "${names[$p]}" "$@" >"${logs[$p]}" 2>&1 &
    engines[$p]=$!
}
alive() {
    for p in 0 1 2; do
        kill -0 "${engines[$p]}" 2>/dev/null || { tail -80 "${logs[$p]}" >&2; fail "${names[$p]}'s game ended"; }
    done
}
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

start 0 -set net_port "$port" -set sgame.logClients 1 +devmap plaza
seen 0 "Host entered the game"
start 1 +"connect 127.0.0.1:$port"
seen 1 "One entered the game"
start 2 +"connect 127.0.0.1:$port"
seen 2 "Two entered the game"
# The slots the server gave the players, as their cgames were told.
slots=(0)
for p in 1 2; do
    slots[$p]=$(slot_of "$p" plaza)
    [ -n "${slots[$p]}" ] || { cat "${logs[$p]}" >&2; fail "no client number for ${names[$p]}"; }
done
[ "${slots[1]}" != "${slots[2]}" ] && [ "${slots[1]}" != 0 ] || fail "slots ${slots[*]}"

rotation=("devmap halls_2k" "map_restart" "devmap halls" "devmap halls_vertex" "devmap plaza" "devmap halls_2k")
when="on plaza"
changedAt=$(date +%s)
hostRss=()
joinRss=()
for step in "" "${rotation[@]}"; do
    if [ -n "$step" ]; then
        # Real time on the map before the operator moves on: the new map's
        # clock starts far behind the old one's.
        while [ $(($(date +%s) - changedAt)) -lt $STAY ]; do sleep 1; done
        alive
        when="after $step"
        inits=() entered=()
        for p in 0 1 2; do
            inits[$p]=$(count "${logs[$p]}" "cgame: init map ${step#devmap } ")
            entered[$p]=$(count "${logs[$p]}" "cgame: text ${names[$p]} entered the game")
        done
        "$KORVESSA" "${LAZY[@]}" -homepath "${homes[0]}" +"$step" >"$WORK/operator.log" 2>&1 ||
            { cat "$WORK/operator.log" >&2; fail "the operator's $step was not handed to the host"; }
        changedAt=$(date +%s)
        for p in 0 1 2; do
            # A restart in place loads nothing: the game greets the players again.
            if [ "$step" = map_restart ]; then
                wait_more "${logs[$p]}" "cgame: text ${names[$p]} entered the game" "${entered[$p]}"
            else
                wait_more "${logs[$p]}" "cgame: init map ${step#devmap } " "${inits[$p]}"
            fi
        done
    fi
    for p in 0 1 2; do walks "$p"; done
    said 0 "hello $when"
    for p in 1 2; do seen "$p" "Host: hello $when"; done
    said 1 "back $when"
    seen 0 "One: back $when"
    seen 2 "One: back $when"
    alive
    hostRss+=("$(rss "${engines[0]}")")
    joinRss+=("$(rss "${engines[1]}")")
    echo "$when: moved; chat both ways; RSS host ${hostRss[-1]} kB, joiner ${joinRss[-1]} kB"
done

# A host that loads a large map on a loaded machine may leave the old map
# without snapshots for more than the 3 s that the screen waits: that gap
# ends with the new map. One that ends with a snapshot of the same map is an
# interruption of the game.
for p in 0 1 2; do
    if ! awk '/^cgame: text Connection interrupted$/ { if (!open) at = NR; open = 1 }
              /^cgame: init map / { open = 0 }
              /^cgame: snapshot / { if (open) { print "line " at ": interrupted in the game" > "/dev/stderr"; bad = 1 } open = 0 }
              END { exit bad }' "${logs[$p]}"; then
        grep -n "cgame: text Connection interrupted\|cgame: init map" "${logs[$p]}" >&2
        fail "${names[$p]}'s screen said 'Connection interrupted'"
    fi
done
# Flat from the second map on: the highest reading at most a tenth above
# the one after the first change.
for which in host join; do
    declare -n readings=${which}Rss
    awk -v who="$which" 'BEGIN { base = ARGV[2]; top = 0; for (i = 2; i < ARGC; i++) if (ARGV[i] > top) top = ARGV[i]
        if (top > base * 1.1) { printf "%s memory grew from %d kB to %d kB\n", who, base, top > "/dev/stderr"; exit 1 } }' \
        "${readings[@]}" || fail "memory kept growing over the rotation: ${readings[*]}"
done
echo ok
