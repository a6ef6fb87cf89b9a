# Long chat lines between two processes in a network namespace of the
# test's own (UDP on 127.0.0.1 only), both on the real renderer under Xvfb:
# the joiner says lines of 1,000 to 1,100 characters (handed to its running
# game by a second start on its home, as typed commands run). Every line
# reaches the host's game whole up to the client's 1,023-character limit of
# a command and cut there beyond it, the message after it stays readable (no
# "bad command byte"), and the chat comes back to the joiner cut to what one
# server command holds; the joiner stays in the game.
source "$(dirname "$0")/lan_pair.bash"
game+=(-set vm.cgame.type 3)
host="$WORK/host.log"
join="$WORK/join.log"
LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$WORK/host" "${game[@]}" -set net_port "$port" -set vm.sgame.type 3 \
    -set sgame.logClients 1 -set name Host +devmap plaza >"$host" 2>&1 &
engines+=($!)
wait_for "$host" "Host entered the game"
LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$WORK/join" "${game[@]}" -set name Joiner \
    +"connect 127.0.0.1:$port" >"$join" 2>&1 &
engines+=($!)
wait_for "$join" "cgame: text Joiner entered the game"

# The command keeps 1,023 characters ("say " and the text); the game's
# announcement "print \"Joiner^*: TEXT\n\"" holds at most 1,022 (the log
# shows the name without its colour code).
commandRoom=1019
chatRoom=$((1022 - 9 - 10))
xs() { head -c "$1" /dev/zero | tr '\0' x; }
for length in 1000 1003 1018 1019 1020 1100; do
    text=$(xs "$length")
    "$KORVESSA" -homepath "$WORK/join" +"say $text" >"$WORK/forward.log" 2>&1 ||
        { cat "$WORK/forward.log" >&2; fail "could not hand the line of $length to the joiner"; }
    arrived=$(xs $((length < commandRoom ? length : commandRoom)))
    wait_match "$host" "sgame: client 1 command say $arrived" -xF
    shown=$(xs $((length < chatRoom ? length : chatRoom)))
    wait_match "$join" "cgame: server command print \"Joiner: $shown" -xF
done
"$KORVESSA" -homepath "$WORK/join" +"say done" >"$WORK/forward.log" 2>&1 || fail "could not hand the last line over"
wait_match "$join" "cgame: server command print \"Joiner: done" -xF
for warning in "bad command byte" "missing clc_EOF"; do
    if grep -q "$warning" "$host"; then grep "$warning" "$host" >&2; fail "the host logged '$warning'"; fi
done
for pid in "${engines[@]}"; do kill -0 "$pid" 2>/dev/null || { tail -40 "$host" "$join" >&2; fail "a game ended early"; }; done
echo ok
