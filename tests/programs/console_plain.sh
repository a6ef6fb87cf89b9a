# Plain mode: TERM=dumb on a terminal gives the notice and line input; piped
# input arrives as whole lines without losing bytes.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/tmux.bash"

start_driver 80 24 TERM=dumb
wait_screen "tty console mode disabled"
wait_screen "console driver ready"
keys "print typed" Enter
wait_screen "line: print typed"
wait_screen "typed"
stop_driver

# Piped: a line longer than one read, a chunk that ends inside a line, and
# a last line without a line feed.
long=$(head -c 700 /dev/zero | tr '\0' 'a')
{
    printf 'print %s\nprint sp' "$long"
    sleep 0.5
    printf 'lit\nprint last'
} | env ASAN_OPTIONS=detect_leaks=0 "$DRIVER" >"$WORK/out" 2>&1 &
pid=$!
wait_for "$WORK/out" "line: print last"
wait_for "$WORK/out" "console driver ready"
expect_in "$WORK/out" "tty console mode disabled"
expect_in "$WORK/out" "line: print $long"
expect_in "$WORK/out" "line: print split"
grep -qx "$long" "$WORK/out" || fail "the long line was cut"
# End of input stops reading for good; "stop" cannot come any more.
kill $pid
wait $pid 2>/dev/null

printf 'print one\nstop\n' | env ASAN_OPTIONS=detect_leaks=0 "$DRIVER" >"$WORK/stop" 2>&1
expect_in "$WORK/stop" "line: stop"
expect_in "$WORK/stop" "console driver stopped"
exit 0
