# What a frame logged is in "orvane.log" even when the process is killed
# (SIGKILL: no exit handler, no stdio flush) a frame later.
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
echo ok
