# A crash leaves a dump in the home directory's crashdump/; the game stays
# the process the shell started, the server is its child; without a working
# crash_server the game says so once and runs on.
source "$(dirname "$0")/lib.bash"

home="$WORK/crashing"
"$KORVESSA" "${LAZY[@]}" -homepath "$home" -set developer 1 +crash >"$WORK/crash" 2>&1 &
game=$!
wait_exit "$game" "the crash to end the game" "$WORK/crash"
rc=$STATUS
[ $rc -ne 0 ] || { cat "$WORK/crash" >&2; fail "a crash exited with status 0"; }
expect_in "$WORK/crash" "Starting crash logging server"
expect_in "$WORK/crash" "Crashed with signal 11: Segmentation fault"
dumps=("$home"/crashdump/crash-*.dmp)
[ -f "${dumps[0]}" ] || { cat "$WORK/crash" >&2; fail "no dump in $home/crashdump"; }
[ ${#dumps[@]} -eq 1 ] || fail "expected one dump, found ${#dumps[@]}"
for field in "Korvessa crash dump 1" "signal: 11" "rip " "frames: " "maps:"; do
    expect_in "${dumps[0]}" "$field"
done
# The dump names the crashed process: the one the shell started.
grep -qx "pid: $game" "${dumps[0]}" ||
    { cat "${dumps[0]}" >&2; fail "the dump does not name the started process $game"; }

# No helper, or one that cannot be executed: one warning, and the game runs on.
mkdir -p "$WORK/nolib" "$WORK/badlib"
printf 'not a program\n' >"$WORK/badlib/crash_server"
chmod +x "$WORK/badlib/crash_server"
for lib in nolib badlib; do
    "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/home-$lib" -libpath "$WORK/$lib" +"echo still running" +quit >"$WORK/$lib.out" 2>&1
    rc=$?
    [ $rc -eq 0 ] || { cat "$WORK/$lib.out" >&2; fail "$lib: exit status $rc"; }
    expect_in "$WORK/$lib.out" "still running"
    [ "$(grep -c "Failed to exec crash_server: " "$WORK/$lib.out")" -eq 1 ] ||
        { cat "$WORK/$lib.out" >&2; fail "$lib: expected one warning"; }
    if grep -qF "Starting crash logging server" "$WORK/$lib.out"; then fail "$lib: claims a server"; fi
done

# Disabled from the command line: no server, nothing said, no dump.
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/off" -set common.breakpad.enabled 0 -set developer 1 +crash >"$WORK/off.out" 2>&1
[ $? -ne 0 ] || fail "disabled: a crash exited with status 0"
if grep -qF "crash logging server" "$WORK/off.out"; then cat "$WORK/off.out" >&2; fail "disabled: server mentioned"; fi
[ -z "$(ls -A "$WORK/off/crashdump")" ] || fail "disabled: a dump was written"

# The server is the game's child, and ends with the game.
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/quits" >"$WORK/quits.out" 2>&1 &
game=$!
wait_for "$WORK/quits.out" "Starting crash logging server"
server_child() { pgrep -P "$game" -f "$WORK/quits/crashdump" >/dev/null; }
await "the crash_server child of the game $game" "$WORK/quits.out" server_child ||
    { ps -eo pid,ppid,args >&2; exit 1; }
# A second start with the same home hands the game its "quit".
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/quits" +quit >/dev/null 2>&1 || fail "forwarding quit"
wait_exit "$game" "the game to run the forwarded quit" "$WORK/quits.out"
[ $STATUS -eq 0 ] || fail "quit exit status $STATUS"
server_gone() { ! ps -eo args | grep -F "$WORK/quits/crashdump" | grep -qv grep; }
until_progress "the end of crash_server after the game's" "$WORK/quits.out" server_gone
[ -z "$(ls -A "$WORK/quits/crashdump")" ] || fail "a dump without a crash"
echo ok
