# A host and a joiner, two processes in a network namespace of the test's
# own (UDP on 127.0.0.1 only), both on the real renderer under Xvfb; what the
# joiner's screen shows is read from its cgame's log of the text it draws.
# The joiner is told why the server went away:
# - `map plaza` on the host turns the cheats off, the host's own client then
#   cannot start our native cgame and the game and the server end. The
#   joiner, held still meanwhile (SIGSTOP) so that it has not taken the new
#   map, still gets the final words and its screen says "Server crashed"
#   with the reason, not silence until the time-out;
# - a host's "quit" with a text sends the text; a plain termination signal
#   ("quit" alone) a bare disconnect.
source "$(dirname "$0")/lan_pair.bash"
hostHome="$WORK/host"
hostLog="$WORK/host.log"
joinLog="$WORK/join.log"

# start_host N: the host's Nth start, with both native modules, on plaza.
start_host() {
    LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$hostHome" "${game[@]}" -set net_port "$port" \
        -set vm.sgame.type 3 -set vm.cgame.type 3 -set name Host +devmap plaza >"$hostLog.$1" 2>&1 &
    host=$!
    engines+=("$host")
    wait_for "$hostLog.$1" "Host entered the game"
}
# join N: the joiner (as the README starts one) in the game of the host's Nth start.
join() {
    LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$WORK/join$1" "${game[@]}" -set vm.cgame.type 3 \
        -set name Joiner +"connect 127.0.0.1:$port" >"$joinLog.$1" 2>&1 &
    joiner=$!
    engines+=("$joiner")
    wait_for "$hostLog.$1" "Joiner entered the game"
    wait_for "$joinLog.$1" "cgame: text Joiner entered the game"
}
# host_command TEXT: the host runs TEXT as its console would (a second start
# on its home hands it over).
host_command() {
    "$KORVESSA" -homepath "$hostHome" +"$1" >"$WORK/forward.log" 2>&1 ||
        { cat "$WORK/forward.log" >&2; fail "could not hand '$1' to the host"; }
}
# ended PID WHAT LOG: the process ends within a minute, with status 0.
ended() {
    wait_exit "$1" 60 "$2"
    [ "$STATUS" -eq 0 ] || { tail -40 "$3" >&2; fail "$2: exit status $STATUS"; }
}

start_host 1
join 1
kill -STOP "$joiner"
host_command "map plaza"
wait_for "$hostLog.1" "----- Server Shutdown -----"
expect_in "$hostLog.1" "VM: Failed to exec"
kill -CONT "$joiner"
wait_match "$joinLog.1" "^cgame: text Disconnected: Server disconnected: Server crashed: VM: Failed" -E
expect_in "$joinLog.1" "Server disconnected: Server crashed: VM: Failed to exec"
kill "$host" "$joiner"
ended "$host" "the first host to quit" "$hostLog.1"
ended "$joiner" "the first joiner to quit" "$joinLog.1"

start_host 2
join 2
host_command "quit Server going down"
ended "$host" "the host's quit with a reason" "$hostLog.2"
wait_match "$joinLog.2" "cgame: text Disconnected: Server disconnected: Server going down" -xF
kill "$joiner"
ended "$joiner" "the second joiner to quit" "$joinLog.2"

start_host 3
join 3
kill -TERM "$host"
ended "$host" "the host's quit on SIGTERM" "$hostLog.3"
wait_match "$joinLog.3" "cgame: text Disconnected: Server disconnected" -xF
echo ok
