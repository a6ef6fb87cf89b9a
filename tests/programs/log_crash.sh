# What a frame logged is in "orvane.log" even when the process is killed
# (SIGKILL: no exit handler, no stdio flush) a frame later; a crash is a
# fatal error: its line is in "orvane.log", the shutdown frees the lock and
# the socket, and the status is 1.
source "$(dirname "$0")/lib.bash"

log="$HOME/.local/share/korvessa/orvane.log"
pid=
# The second line is logged frames after start-up, by the frame loop's
# command buffer, so only the frame's own flush can bring it to the disk.
"$KORVESSA" "${LAZY[@]}" -set common.breakpad.enabled 0 +"echo first crash mark" +"delay 5f echo second crash mark" \
    >"$WORK/out" 2>&1 &
pid=$!
# The whole line: the command line, printed at start-up, holds the words too.
wait_match "$WORK/out" "second crash mark " -xF
# A frame later (the idle frame is short; this leaves several).
sleep 0.5
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=
[ -f "$log" ] || fail "no $log"
# Whole lines, as the command line is logged too.
for line in "first crash mark " "second crash mark "; do
    grep -qxF -- "$line" "$log" || { cat "$log" >&2; fail "'$line' is not in the log"; }
done

# A crash in a frame, with the crash server and without.
for breakpad in 1 0; do
    home="$WORK/crash$breakpad"
    mkdir -p "$home"
    home=$(realpath "$home")
    sockdir=/tmp/.korvessa-$(printf %s "$home" | md5sum | cut -c1-32 | tr a-f A-F)
    run_limited 120 "the crash (crash server $breakpad)" "$WORK/crash$breakpad.out" "$KORVESSA" -homepath "$home" \
        -set common.breakpad.enabled $breakpad -set developer 1 +"echo before the crash" +"delay 2f crash"
    rc=$?
    [ $rc -eq 1 ] || { cat "$WORK/crash$breakpad.out" >&2; fail "crash server $breakpad: exit status $rc"; }
    grep -qxF "^3Warn: Crashed with signal 11: Segmentation fault" "$home/orvane.log" ||
        { cat "$home/orvane.log" >&2; fail "crash server $breakpad: no crash line in the log"; }
    [ ! -e "$home/lock" ] || fail "crash server $breakpad: the lock file stayed"
    [ ! -e "$sockdir" ] || fail "crash server $breakpad: the socket folder stayed"
done
echo ok
