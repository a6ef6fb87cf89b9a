# A drop leaves the client running in its menu state with its commands; a
# fatal error after start-up ends the process with status 1.
source "$(dirname "$0")/lib.bash"

h="$WORK/h"
"$KORVESSA" "${LAZY[@]}" -homepath "$h" -set developer 1 +"error x" +meminfo +"+forward" +"echo still here" +"error y" \
    +"echo twice" +quit >"$WORK/drop" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$WORK/drop" >&2; fail "drop exit status $rc"; }
[ "$(grep -c "Testing drop error" "$WORK/drop")" -eq 2 ] || { cat "$WORK/drop" >&2; fail "two drops expected"; }
expect_in "$WORK/drop" "536870912 bytes (512.00 MB) total hunk"
expect_in "$WORK/drop" "still here"
expect_in "$WORK/drop" "twice"
if grep -q 'Unknown command "+forward"' "$WORK/drop"; then fail "the client's commands are gone after a drop"; fi

"$KORVESSA" "${LAZY[@]}" -homepath "$h" -set developer 1 +"echo up" +error >"$WORK/fatal" 2>&1
rc=$?
[ $rc -eq 1 ] || { cat "$WORK/fatal" >&2; fail "fatal exit status $rc"; }
expect_in "$WORK/fatal" "--- Common Initialization Complete ---"
expect_in "$WORK/fatal" "Testing fatal error"
[ -f "$h/pubkey" ] || fail "key file missing after a fatal error"

# The test commands exist only when "developer" is set at start.
"$KORVESSA" "${LAZY[@]}" -homepath "$h" +"error x" +freeze +quit >"$WORK/nodev" 2>&1 || fail "no developer exit status $?"
expect_in "$WORK/nodev" 'Unknown command "error"'
expect_in "$WORK/nodev" 'Unknown command "freeze"'
echo ok
