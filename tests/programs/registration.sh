# Commands defined only by global objects in files nothing else refers to
# ("quit", "echo") are registered in the executable.
source "$(dirname "$0")/lib.bash"

"$KORVESSA" "${LAZY[@]}" +listCmds +quit >"$WORK/out" 2>&1 || fail "exit status $?"
expect_in "$WORK/out" "quits the program"
expect_in "$WORK/out" "prints to the console"
expect_in "$WORK/out" "lists all the commands"
grep -qE '^ *quit +quits the program' "$WORK/out" || { cat "$WORK/out" >&2; fail "quit line"; }
echo ok
