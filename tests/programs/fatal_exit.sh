# Fatal errors exit with status 1, drops continue, a crash is a fatal error.
source "$(dirname "$0")/lib.bash"

"$KORVESSA" "${LAZY[@]}" -set developer 1 +error +"echo not reached" >"$WORK/fatal" 2>&1
rc=$?
[ $rc -eq 1 ] || { cat "$WORK/fatal" >&2; fail "fatal error exit status $rc"; }
expect_in "$WORK/fatal" "Testing fatal error"
if grep -qx "not reached " "$WORK/fatal"; then fail "ran past a fatal error"; fi

"$KORVESSA" "${LAZY[@]}" -set developer 1 +"error x" +"echo after the drop" +quit >"$WORK/drop" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$WORK/drop" >&2; fail "drop exit status $rc"; }
expect_in "$WORK/drop" "Testing drop error"
expect_in "$WORK/drop" "after the drop"

# Without developer the test commands do not exist.
"$KORVESSA" "${LAZY[@]}" +error +quit >"$WORK/nodev" 2>&1 || fail "error without developer"
expect_in "$WORK/nodev" 'Unknown command "error"'

"$KORVESSA" "${LAZY[@]}" -set developer 1 +crash >"$WORK/crash" 2>&1
rc=$?
[ $rc -eq 1 ] || { cat "$WORK/crash" >&2; fail "crash exit status $rc"; }
expect_in "$WORK/crash" "Crashed with signal 11: Segmentation fault"
echo ok
