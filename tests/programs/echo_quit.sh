# echo prints its text and quit exits with status 0, also with a message.
source "$(dirname "$0")/lib.bash"

"$KORVESSA" "${LAZY[@]}" +"echo hello world" +quit >"$WORK/out" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$WORK/out" >&2; fail "exit status $rc"; }
expect_in "$WORK/out" "hello world"

"$KORVESSA" "${LAZY[@]}" +echo first +echo second +quit bye now >"$WORK/out2" 2>&1 || fail "quit with a message"
expect_in "$WORK/out2" "first"
expect_in "$WORK/out2" "second"
[ "$(grep -x 'first \|second ' "$WORK/out2" | tr '\n' '|')" = "first |second |" ] ||
    { cat "$WORK/out2" >&2; fail "commands out of order"; }
# Lines piped in together run in their order: "quit" comes last.
printf 'echo piped-a\necho piped-b\nquit\n' | "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/piped" >"$WORK/out3" 2>&1 ||
    fail "piped quit"
[ "$(grep -x 'piped-a \|piped-b ' "$WORK/out3" | tr '\n' '|')" = "piped-a |piped-b |" ] ||
    { cat "$WORK/out3" >&2; fail "piped lines out of order"; }
echo ok
