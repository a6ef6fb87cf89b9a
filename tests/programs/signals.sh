# One SIGINT quits in order; a second one after the grace period forces the
# fatal error while the main thread is stuck; one SIGTERM also stops a chain of
# commands that never ends, which holds back the text queued behind it.
source "$(dirname "$0")/lib.bash"

"$KORVESSA" "${LAZY[@]}" >"$WORK/one" 2>&1 &
pid=$!
wait_for "$WORK/one" "cmdline:"
sleep 0.5
kill -INT $pid
wait_exit $pid "the game to quit on one SIGINT" "$WORK/one"
[ $STATUS -eq 0 ] || { cat "$WORK/one" >&2; fail "SIGINT exit status $STATUS"; }

# The signals come once the main thread is stuck: a "quit" sent before
# would go in front of the freeze.
"$KORVESSA" "${LAZY[@]}" -set developer 1 +"echo freezing" +"freeze 30" >"$WORK/two" 2>&1 &
pid=$!
wait_match "$WORK/two" "freezing " -xF
start=$(date +%s.%N)
kill -INT $pid
sleep 0.5
kill -INT $pid
wait_exit $pid "the forced shutdown on the second SIGINT" "$WORK/two"
end=$(date +%s.%N)
[ $STATUS -eq 1 ] || { cat "$WORK/two" >&2; fail "forced shutdown exit status $STATUS"; }
expect_in "$WORK/two" "Forcing shutdown from signal: Interrupt"
# The second signal waits out the 2 s grace period.
awk -v s="$start" -v e="$end" 'BEGIN { exit !(e - s >= 1.9) }' || fail "forced after $start..$end"
# A fatal error: its line is in the log, and its shutdown frees the lock and
# the socket.
home=$HOME/.local/share/korvessa
grep -qxF "^3Warn: Forcing shutdown from signal: Interrupt" "$home/orvane.log" ||
    { cat "$home/orvane.log" >&2; fail "the forced shutdown is not in the log"; }
[ ! -e "$home/lock" ] || fail "the forced shutdown left the lock file"
[ ! -e "/tmp/.korvessa-$(printf %s "$(realpath "$home")" | md5sum | cut -c1-32 | tr a-f A-F)" ] ||
    fail "the forced shutdown left the socket folder"

"$KORVESSA" "${LAZY[@]}" -set developer 1 +"echo freezing" +"freeze 30" >"$WORK/term" 2>&1 &
pid=$!
wait_match "$WORK/term" "freezing " -xF
kill -TERM $pid
sleep 0.3 # two signals sent at once would merge into one
kill -TERM $pid
wait_exit $pid "the forced shutdown on the second SIGTERM" "$WORK/term"
[ $STATUS -eq 1 ] || { cat "$WORK/term" >&2; fail "SIGTERM exit status $STATUS"; }
expect_in "$WORK/term" "Forcing shutdown from signal: Terminated"
# An alias that runs itself and a "vstr" that runs its own cvar: the "+quit"
# behind them never comes, and one signal is all that timeout(1) and service
# managers send.
for chain in alias vstr; do
    out="$WORK/chain-$chain"
    if [ $chain = alias ]; then
        "$KORVESSA" "${LAZY[@]}" -set common.breakpad.enabled 0 +'alias rec rec' +rec +quit >"$out" 2>&1 &
        name=rec
    else
        "$KORVESSA" "${LAZY[@]}" -set common.breakpad.enabled 0 +'set loop "vstr loop"' +'vstr loop' +quit >"$out" 2>&1 &
        name="vstr loop"
    fi
    pid=$!
    # Said once the chain has outlasted a frame's run.
    wait_for "$out" "the commands '$name' led to go on past"
    kill -TERM $pid
    wait_exit $pid "the $chain chain to end on one SIGTERM" "$out"
    [ $STATUS -eq 0 ] || { cat "$out" >&2; fail "$chain chain: SIGTERM exit status $STATUS"; }
    if grep -q "Forcing shutdown" "$out"; then cat "$out" >&2; fail "$chain chain: the quit was forced"; fi
done
echo ok
