# An unknown name is reported; a "-" name that does not exist stays silent.
source "$(dirname "$0")/lib.bash"

"$KORVESSA" "${LAZY[@]}" +foo +-release +quit >"$WORK/out" 2>&1 || fail "exit status $?"
expect_in "$WORK/out" 'Unknown command "foo"'
if grep -qF 'Unknown command "-release"' "$WORK/out"; then fail "a '-' command was reported"; fi
[ "$(grep -c 'Unknown command "foo"' "$WORK/out")" -eq 1 ] || { cat "$WORK/out" >&2; fail "more than one report"; }
echo ok
