# A host and a joiner on a map of one player start (the README's "yard",
# made by the map generator and zipped), each in a window on an Xvfb server
# of its own, in a network namespace of the test's own (127.0.0.1 only),
# the host with a private slot as a LAN party sets it up:
# - the host's player stands on the start; the joiner enters beside it, at
#   least a player's box away, not inside the host's player;
# - the host's operator kicking the host's own player (by its slot number,
#   then by its name) is refused with a clear answer, and the game goes on:
#   nobody is disconnected and both players still walk.
source "$(dirname "$0")/players.bash"
start_displays 2

# The yard, zipped into both players' packages.
pak="$WORK/yard/map-yard_0.1.dpkdir"
"$BUILD/src/orvane_mapgen" "$pak" yard info_player_start "-200 -200 -232" 45 || fail "the map generator failed"
mkdir -p "$pak/scripts" && cp "$(dirname "$0")/../../src/tools/mapgen/plaza.shader" "$pak/scripts/yard.shader"
for home in host join; do
    mkdir -p "$WORK/$home/pkg"
    "$BUILD/orvane_pakzip" "$pak" "$WORK/$home/pkg/map-yard_0.1.dpk" || fail "the package zipper failed"
done

names=(Host Alice)
logs=("$WORK/host.log" "$WORK/join.log")
port=$((40000 + RANDOM % 20000))
# Building every GLSL program is not what this test is about.
DISPLAY=${displays[0]} LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$WORK/host" "${game[@]}" "${LAZY[@]}" \
    -set net_port "$port" -set sv_maxclients 3 -set sv_privateClients 1 -set sv_privatePassword secret \
    -set name Host -set sgame.logClients 1 +devmap yard >"${logs[0]}" 2>&1 &
engines[0]=$!
seen 0 "Host entered the game"
DISPLAY=${displays[1]} LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$WORK/join" "${game[@]}" "${LAZY[@]}" \
    -set name Alice +"connect 127.0.0.1:$port" >"${logs[1]}" 2>&1 &
engines[1]=$!
seen 1 "Alice entered the game"
seen 0 "Alice entered the game"
slots=("$(slot_of 0 yard)" "$(slot_of 1 yard)")
[ -n "${slots[0]}" ] && [ -n "${slots[1]}" ] || fail "no client numbers: '${slots[0]}' '${slots[1]}'"
echo "the host's player has slot ${slots[0]}, the joiner slot ${slots[1]}"

# where PLAYER: the origin of the player's newest command on the host.
where() {
    grep "^sgame: client ${slots[$1]} think " "${logs[0]}" | tail -1 | awk '{ print $9, $10, $11 }'
}
wait_more "${logs[0]}" "sgame: client ${slots[1]} think " 20
host=$(where 0)
join=$(where 1)
echo "the host's player at $host, the joiner at $join"
read -r hx hy hz <<<"$host"
[ "${hx%.*}" = -200 ] && [ "${hy%.*}" = -200 ] || fail "the host's player is not on the start: $host"
awk -v a="$host" -v b="$join" 'BEGIN {
    split(a, p, " "); split(b, q, " ")
    dx = p[1] - q[1]; dy = p[2] - q[2]; if (dx < 0) dx = -dx; if (dy < 0) dy = -dy
    exit !(dx >= 30 || dy >= 30)
}' || fail "the joiner entered inside the host's player: $join and $host"

# The operator kicks the host's own player, as the console takes it (the
# command is handed to the running game).
refusal="kick: Host (slot ${slots[0]}) is the host's own player and stays: its leaving would end the game for everyone"
for which in "${slots[0]}" Host; do
    before=$(count "${logs[0]}" "$refusal")
    "$KORVESSA" -homepath "$WORK/host" +"kick $which" >"$WORK/forward.log" 2>&1 ||
        { cat "$WORK/forward.log" >&2; fail "the command was not handed over"; }
    wait_more "${logs[0]}" "$refusal" "$before"
done
when="after the refused kicks"
walks 0
walks 1
for p in 0 1; do
    kill -0 "${engines[$p]}" 2>/dev/null || { tail -50 "${logs[$p]}" >&2; fail "${names[$p]}'s game ended"; }
    if grep -q "Disconnected\|was kicked" "${logs[$p]}"; then
        grep "Disconnected\|was kicked" "${logs[$p]}" >&2
        fail "${names[$p]} was disconnected"
    fi
done
echo ok
