# The program's local server tested from outside by the probe over UDP on
# 127.0.0.1 only (no IPv6, no LAN group, masters empty): it hands out
# challenges but answers no queries, and a probe connects, gets the game
# state and snapshots, and its moves reach the game.
source "$(dirname "$0")/lib.bash"

PROBE="$BUILD/tests/tools/probe"
out="$WORK/out"
port=$((40000 + RANDOM % 20000))
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set net_enabled 9 -set net_ip 127.0.0.1 -set net_port "$port" \
    -set vm.sgame.type 3 -set vm.cgame.type 3 -set sgame.logClients 1 \
    +devmap plaza "+delay 60000f quit" >"$out" 2>&1 &
engine=$!
# The client opens a socket of its own first; the server's comes with the map.
wait_for "$out" "Opening IP socket: 127.0.0.1:$port"
wait_for "$out" "Loaded VM module in"
wait_for "$out" "-----------------------------------"

# Out of the box the server advertises nothing: queries go unanswered (the
# challenge asked after them comes back alone).
"$PROBE" "$port" text ping "getinfo abc" getchallenge >"$WORK/queries" || { cat "$out" >&2; fail "no challenge"; }
expect_in "$WORK/queries" "answer: challengeResponse "
[ "$(grep -c "^answer: " "$WORK/queries")" -eq 1 ] || { cat "$WORK/queries" >&2; fail "a query was answered"; }
"$PROBE" "$port" play visitor 200 25 >"$WORK/play" || { cat "$WORK/play" "$out" >&2; fail "the probe got no game state"; }
expect_in "$WORK/play" "answer: connectResponse"
expect_in "$WORK/play" "gamestate: yes"
expect_in "$WORK/play" "bad deltas: 0"
snapshots=$(sed -n 's/^snapshots: //p' "$WORK/play")
[ "$snapshots" -gt 20 ] || { cat "$WORK/play" >&2; fail "only $snapshots snapshots"; }
# The program's own client joins its map first and holds slot 0.
wait_for "$out" "sgame: client 1 think"

kill "$engine" 2>/dev/null
wait "$engine" 2>/dev/null
echo ok
