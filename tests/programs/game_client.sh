# The whole game in one process on 127.0.0.1 only (masters empty, no LAN
# group): a local server on our map with the test sgame, the program's own
# client with the test cgame in its window. The client goes active,
# its module draws frames from the snapshots, sees a second player (the
# probe) as an entity and gets the sgame's server command.
source "$(dirname "$0")/lib.bash"

PROBE="$BUILD/tests/tools/probe"
out="$WORK/out"
port=$((40000 + RANDOM % 20000))
echo "servercmd 0 sgame_greeting" >"$WORK/calls.txt"
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set net_enabled 9 -set net_ip 127.0.0.1 -set net_port "$port" \
    -set sv_master1 "" -set sv_master2 "" -set vm.sgame.type 3 -set vm.cgame.type 3 -set cgame.log 1 \
    -set sgame.script "$WORK/calls.txt" +devmap plaza "+delay 300f sgame_script" "+delay 60000f quit" >"$out" 2>&1 &
engine=$!
wait_for "$out" "Opening IP socket: 127.0.0.1:$port"
wait_for "$out" "cgame: init map plaza client 0"
wait_for "$out" "cgame: frame "

"$PROBE" "$port" play visitor 200 40 >"$WORK/play" || { cat "$WORK/play" "$out" >&2; fail "the probe got no game state"; }
expect_in "$WORK/play" "gamestate: yes"
# The visitor shows in the local client's snapshots.
grep -qE "^cgame: snapshot [0-9]+ time [0-9]+ entities [1-9]" "$out" || { cat "$out" >&2; fail "no snapshot with an entity"; }
grep -qE "^cgame: frame [0-9]+ drew [1-9]" "$out" || { cat "$out" >&2; fail "no frame drew an entity"; }

# A server command reaches the module with its snapshot.
wait_for "$out" "cgame: server command sgame_greeting"
kill -0 "$engine" 2>/dev/null || { cat "$out" >&2; fail "the game ended early"; }
if grep -q "Error during cgame shutdown\|VM exited with" "$out"; then cat "$out" >&2; fail "unclean module"; fi

kill "$engine" 2>/dev/null
wait "$engine" 2>/dev/null
echo ok
