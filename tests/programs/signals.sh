# One SIGINT quits in order; a second one after the grace period forces the
# shutdown while the main thread is stuck.
source "$(dirname "$0")/lib.bash"

"$KORVESSA" >"$WORK/one" 2>&1 &
pid=$!
wait_for "$WORK/one" "cmdline:"
sleep 0.5
kill -INT $pid
wait $pid
rc=$?
[ $rc -eq 0 ] || { cat "$WORK/one" >&2; fail "SIGINT exit status $rc"; }

"$KORVESSA" -set developer 1 +"freeze 30" >"$WORK/two" 2>&1 &
pid=$!
wait_for "$WORK/two" "cmdline:"
sleep 0.5
start=$(date +%s.%N)
kill -INT $pid
sleep 0.5
kill -INT $pid
wait $pid
rc=$?
end=$(date +%s.%N)
[ $rc -eq 1 ] || { cat "$WORK/two" >&2; fail "forced shutdown exit status $rc"; }
expect_in "$WORK/two" "Forcing shutdown from signal: Interrupt"
# The second signal waits out the 2 s grace period.
awk -v s="$start" -v e="$end" 'BEGIN { exit !(e - s >= 1.9 && e - s < 20) }' || fail "forced after $start..$end"

"$KORVESSA" -set developer 1 +"freeze 30" >"$WORK/term" 2>&1 &
pid=$!
wait_for "$WORK/term" "cmdline:"
sleep 0.5
kill -TERM $pid
sleep 0.3 # two signals sent at once would merge into one
kill -TERM $pid
wait $pid
rc=$?
[ $rc -eq 1 ] || { cat "$WORK/term" >&2; fail "SIGTERM exit status $rc"; }
expect_in "$WORK/term" "Forcing shutdown from signal: Terminated"
echo ok
