# A crash leaves a dump in the home directory's crashdump/. The process the
# shell started becomes the crash server and the game runs in its child: the
# server ends as the game does, and takes the game along when it is killed;
# a crash_server that cannot be executed kills the game and ends with 1.
source "$(dirname "$0")/lib.bash"

started=

# game_of PID: the game, PID's child, once it runs.
game_of() {
    local game
    for _ in $(seq $((WAIT_STILL * 10))); do
        game=$(pgrep -P "$1" -x korvessa) && { echo "$game"; return 0; }
        sleep 0.1
    done
    ps -eo pid,ppid,args >&2
    fail "no game in a child of $1"
}

# ends_soon PID WHAT: PID ends (a few minutes at most).
ends_soon() {
    for _ in $(seq $((WAIT_STILL * 10))); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    fail "$2: process $1 is still there"
}

home="$WORK/crashing"
"$KORVESSA" "${LAZY[@]}" -homepath "$home" -set developer 1 +crash >"$WORK/crash" 2>&1 &
started=$!
crashed=$started
wait "$started"
rc=$?
started=
# The crash is a fatal error of the game, whose status the server ends with.
[ $rc -eq 1 ] || { cat "$WORK/crash" >&2; fail "a crash exited with status $rc"; }
expect_in "$WORK/crash" "Starting crash logging server"
expect_in "$WORK/crash" "Crashed with signal 11: Segmentation fault"
dumps=("$home"/crashdump/crash-*.dmp)
[ -f "${dumps[0]}" ] || { cat "$WORK/crash" >&2; fail "no dump in $home/crashdump"; }
[ ${#dumps[@]} -eq 1 ] || fail "expected one dump, found ${#dumps[@]}"
for field in "Korvessa crash dump 1" "signal: 11" "rip " "frames: " "maps:"; do
    expect_in "${dumps[0]}" "$field"
done
# The dump names the crashed process: the game, not the one the shell started.
pid=$(sed -n 's/^pid: //p' "${dumps[0]}")
[ -n "$pid" ] && [ "$pid" != "$crashed" ] || { cat "${dumps[0]}" >&2; fail "the dump names no game"; }

# The roles while it runs: the started process is the server, whose child
# is the game; a second start hands the game its "quit", and the server ends
# with the game's status.
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/quits" >"$WORK/quits.out" 2>&1 &
started=$!
wait_for "$WORK/quits.out" "Starting crash logging server"
game=$(game_of "$started")
for _ in $(seq $((WAIT_STILL * 10))); do
    [ "$(readlink "/proc/$started/exe")" = "$(dirname "$KORVESSA")/crash_server" ] && break
    sleep 0.1
done
[ "$(readlink "/proc/$started/exe")" = "$(dirname "$KORVESSA")/crash_server" ] ||
    fail "the started process runs $(readlink "/proc/$started/exe"), not crash_server"
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/quits" +quit >/dev/null 2>&1 || fail "forwarding quit"
wait "$started" || fail "quit exit status $?"
started=
ends_soon "$game" "the game after its quit"
[ -z "$(ls -A "$WORK/quits/crashdump")" ] || fail "a dump without a crash"

# A game that is killed: the server ends by the same signal.
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/killed" >"$WORK/killed.out" 2>&1 &
started=$!
game=$(game_of "$started")
kill -KILL "$game"
wait "$started"
rc=$?
started=
[ $rc -eq 137 ] || { cat "$WORK/killed.out" >&2; fail "a killed game: the server ended with $rc"; }

# A server that is killed takes the game along.
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/orphan" >"$WORK/orphan.out" 2>&1 &
started=$!
game=$(game_of "$started")
kill -KILL "$started"
wait "$started" 2>/dev/null
started=
ends_soon "$game" "the game of a killed server"

# No server, or one that cannot be executed: the game is killed, the started
# process says so and ends with status 1.
mkdir -p "$WORK/nolib" "$WORK/badlib"
printf 'not a program\n' >"$WORK/badlib/crash_server"
chmod +x "$WORK/badlib/crash_server"
for lib in nolib badlib; do
    "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/home-$lib" -libpath "$WORK/$lib" +"echo still running" +quit \
        >"$WORK/$lib.out" 2>&1
    rc=$?
    [ $rc -eq 1 ] || { cat "$WORK/$lib.out" >&2; fail "$lib: exit status $rc"; }
    [ "$(grep -cx "Failed to exec crash_server" "$WORK/$lib.out")" -eq 1 ] ||
        { cat "$WORK/$lib.out" >&2; fail "$lib: expected the line 'Failed to exec crash_server'"; }
    for _ in $(seq $((WAIT_STILL * 10))); do
        pgrep -f -- "-homepath $WORK/home-$lib" >/dev/null || break
        sleep 0.1
    done
    if pgrep -f -- "-homepath $WORK/home-$lib" >/dev/null; then fail "$lib: the game runs on"; fi
done

# Disabled from the command line: no server, nothing said, no dump; the
# game is the started process.
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/off" -set common.breakpad.enabled 0 -set developer 1 +crash >"$WORK/off.out" 2>&1
rc=$?
[ $rc -eq 1 ] || { cat "$WORK/off.out" >&2; fail "disabled: a crash exited with status $rc"; }
expect_in "$WORK/off.out" "Crashed with signal 11: Segmentation fault"
if grep -qF "crash logging server" "$WORK/off.out"; then cat "$WORK/off.out" >&2; fail "disabled: server mentioned"; fi
[ -z "$(ls -A "$WORK/off/crashdump")" ] || fail "disabled: a dump was written"
echo ok
