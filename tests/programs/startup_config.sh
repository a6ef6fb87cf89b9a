# The start-up scripts run whole in their place, however long, so the
# command line's -set values still win over them; only a chain that never
# ends is stopped, by time, and the game starts all the same.
source "$(dirname "$0")/lib.bash"

# Far more lines than a frame's run of the command buffer takes.
mkdir -p "$WORK/big/config"
{
    for i in $(seq 25000); do echo "seta sc.many$i value$i"; done
    echo "seta sc.foo fromconfig"
} >"$WORK/big/config/autogen.cfg"
run_watched "a start with a large configuration" "$WORK/big.out" \
    "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/big" -set common.breakpad.enabled 0 -set sc.foo fromcmdline \
    +sc.foo +sc.many25000 +quit || { cat "$WORK/big.out" >&2; fail "large configuration exit status"; }
expect_in "$WORK/big.out" '"sc.foo" - "fromcmdline"'
expect_in "$WORK/big.out" '"sc.many25000" - "value25000"'
if grep -q "go on in the next frames\|still running after" "$WORK/big.out"; then
    cat "$WORK/big.out" >&2
    fail "the configuration was cut into runs"
fi

# A script that runs itself for ever: the start goes on after the bound,
# and one signal still ends the game in order.
mkdir -p "$WORK/loop/config"
printf 'alias rec rec\nrec\n' >"$WORK/loop/config/autoexec.cfg"
out="$WORK/loop.out"
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/loop" -set common.breakpad.enabled 0 -set sc.foo fromcmdline +sc.foo >"$out" 2>&1 &
engine=$!
wait_for "$out" "Common Initialization Complete"
expect_in "$out" "the commands 'exec -f autoexec.cfg' led to were still running after 10000 ms of start-up"
# The "+" commands wait behind the chain; the -set values do not, as a
# forwarded command, which goes in front, shows.
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/loop" +sc.foo >"$WORK/forward.out" 2>&1 || fail "forwarding exit status"
wait_for "$out" '"sc.foo" - "fromcmdline"'
kill -TERM "$engine"
wait_exit "$engine" "the game to quit on one SIGTERM" "$out"
[ $STATUS -eq 0 ] || { cat "$out" >&2; fail "runaway configuration: SIGTERM exit status $STATUS"; }
echo ok
