# An orderly quit writes the archived changes of its own frame, and a value
# holding line breaks survives a restart without running anything.
source "$(dirname "$0")/lib.bash"

run() { "$KORVESSA" "${LAZY[@]}" -set common.breakpad.enabled 0 "$@" >>"$WORK/out" 2>&1 || { cat "$WORK/out" >&2; fail "exit status"; }; }

run -homepath "$WORK/a" +"seta cq.one 1" +quit
grep -qx 'seta cq.one 1' "$WORK/a/config/autogen.cfg" 2>/dev/null || { cat "$WORK/out" >&2; fail "+seta before +quit not written"; }

run -homepath "$WORK/b" +"seta cq.two 2; quit"
grep -qx 'seta cq.two 2' "$WORK/b/config/autogen.cfg" 2>/dev/null || fail "seta on the quit line not written"

# A script sets a value with an escaped line feed and carriage return in it.
mkdir -p "$WORK/c/config"
printf 'seta cq.lines "first\\\nseta cq.injected 1\\\r"\n' >"$WORK/c/config/lines.cfg"
run -homepath "$WORK/c" +"exec lines.cfg" +quit
: >"$WORK/out"
run -homepath "$WORK/c" +"listCvars cq." +"writeconfig again" +quit
grep -q '^1 cvars' "$WORK/out" || { cat "$WORK/out" >&2; fail "text from inside a value ran as a command"; }
grep -q 'seta cq.lines' "$WORK/c/config/again.cfg" || fail "the value was lost"
cmp <(grep -v '^// ' "$WORK/c/config/autogen.cfg" | grep -A1 'cq.lines') \
    <(grep -v '^// ' "$WORK/c/config/again.cfg" | grep -A1 'cq.lines') || fail "the value changed across a restart"
echo ok
