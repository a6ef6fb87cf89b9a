# The log file "orvane.log" in the home directory holds the start-up lines;
# -set of the log-file cvars applies to this start; the file is owner-only.
source "$(dirname "$0")/lib.bash"

"$KORVESSA" "${LAZY[@]}" +"echo logged line" +quit >"$WORK/out" 2>&1 || fail "exit status $?"
log="$HOME/.local/share/korvessa/orvane.log"
[ -f "$log" ] || fail "no $log"
expect_in "$log" "Korvessa 0.52.1"
expect_in "$log" "logged line"
[ "$(stat -c %a "$log")" = 600 ] || fail "log file mode $(stat -c %a "$log")"

"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h2" -set logs.logFile.filename other.log -set logs.logFile.overwrite off \
    +"echo second" +quit >/dev/null 2>&1 || fail "second run"
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h2" -set logs.logFile.filename other.log -set logs.logFile.overwrite off \
    +"echo third" +quit >/dev/null 2>&1 || fail "third run"
expect_in "$WORK/h2/other.log" "second"
expect_in "$WORK/h2/other.log" "third"
[ ! -e "$WORK/h2/orvane.log" ] || fail "default log file written despite -set"

"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h3" -set logs.logFile.active off +quit >/dev/null 2>&1 || fail "inactive run"
[ ! -e "$WORK/h3/orvane.log" ] || fail "log file written while inactive"

# Secrets stay out of the command-line line.
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h4" -set rcon.server.password hunter2 +quit >/dev/null 2>&1 || fail "secret run"
if grep -q hunter2 "$WORK/h4/orvane.log"; then fail "secret in the log"; fi
expect_in "$WORK/h4/orvane.log" "rcon.server.password <hidden>"
echo ok
