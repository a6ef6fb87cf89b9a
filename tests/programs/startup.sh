# Start-up with explicit paths, the help and version texts, and the paths the
# start-up fixes.
source "$(dirname "$0")/lib.bash"

mkdir -p "$WORK/paks"
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -pakpath "$WORK/paks" -pakpath "$WORK/paks" -pakpath "$WORK/missing" \
    +echo hello +quit >"$WORK/out" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$WORK/out" >&2; fail "exit status $rc"; }
grep -qx 'hello ' "$WORK/out" || { cat "$WORK/out" >&2; fail "no echo"; }
home=$(realpath "$WORK/h")
expect_in "$WORK/out" "Home path: $home"
[ "$(grep -c "Pak search path: $(realpath "$WORK/paks")\$" "$WORK/out")" -eq 1 ] ||
    { cat "$WORK/out" >&2; fail "a pak path given twice is listed once"; }
expect_in "$WORK/out" "Ignoring path $WORK/missing: No such file or directory"
expect_in "$WORK/out" "Pak search path: $home/pkg"
[ -d "$home/pkg" ] || fail "home pkg folder not created"
[ -d "$home/crashdump" ] || fail "crash dump folder not created"
# The log file belongs to the logging code; once it is written it starts
# with the version line and the command line.
if [ -s "$home/orvane.log" ]; then
    head -1 "$home/orvane.log" | grep -q '^Korvessa 0.52.1 Linux x86_64 ' || fail "log file version line"
    sed -n 2p "$home/orvane.log" | grep -q '^cmdline: -set r_lazyShaders 2 -homepath ' || fail "log file cmdline line"
fi

# A first start in Debian's default locale warns only of what is missing on
# it: C means English. There is no console history yet, no console font in
# the base package (the console keeps its glyph sheet), no loader for the
# sandboxed client game module and no LAN multicast group (none by default).
env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=C.UTF-8 "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/fresh" +quit >"$WORK/fresh.out" 2>&1 ||
    { cat "$WORK/fresh.out" >&2; fail "first start exit status"; }
expect_in "$WORK/fresh.out" "Warn: Couldn't read conhistory: No such file or directory"
if grep -E "Warn:|Language" "$WORK/fresh.out" | grep -v "Couldn't read conhistory: No such file or directory\|Incorrect multicast address given\|Font file 'fonts/unifont.ttf' not found\|NaCl \|The client game module did not start"; then
    fail "a first start warned"
fi

# A secret cvar's value never reaches the log.
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set rcon.server.password hunter2 +quit >"$WORK/secret" 2>&1 || fail "secret run"
expect_in "$WORK/secret" "cmdline: -set r_lazyShaders 2 -homepath $WORK/h -set rcon.server.password <hidden> +quit"
if grep -q hunter2 "$WORK/secret" "$home"/*.log 2>/dev/null; then fail "secret value logged"; fi

"$KORVESSA" --help -homepath "$WORK/never" >"$WORK/help" 2>/dev/null || fail "help exit status $?"
cat >"$WORK/help.expected" <<TEXT
Usage: $KORVESSA [-OPTION]... [+COMMAND...]
Possible options are:
  -homepath <path>         set the path used for user-specific configuration files and downloaded dpk files
  -libpath <path>          set the path containing additional executables and libraries
  -pakpath <path>          add another path from which dpk files are loaded
  -resetconfig             reset all cvars and keybindings to their default value
  -curses                  activate the curses interface
  -set <variable> <value>  set the value of a cvar
  +<command> <args>        execute an ingame command after startup
TEXT
diff "$WORK/help.expected" "$WORK/help" || fail "usage text"
[ ! -e "$WORK/never" ] || fail "help looked past itself"

"$KORVESSA" -version >"$WORK/version" 2>/dev/null || fail "version exit status $?"
[ "$(cat "$WORK/version")" = "Korvessa 0.52.1" ] || { cat "$WORK/version" >&2; fail "version text"; }
"$KORVESSA" --version >"$WORK/version2" 2>/dev/null || fail "--version exit status $?"
cmp -s "$WORK/version" "$WORK/version2" || fail "--version text"

# Without HOME and -homepath the home is empty, which has no canonical form.
(cd "$WORK" && env -u HOME "$KORVESSA" "${LAZY[@]}" +quit) >"$WORK/nohome" 2>&1
rc=$?
[ $rc -eq 1 ] || { cat "$WORK/nohome" >&2; fail "no home exit status $rc"; }
expect_in "$WORK/nohome" "Invalid homepath: No such file or directory"
# Its "pkg" is made first, in the working directory.
[ -d "$WORK/pkg" ] || fail "no home: pkg not created in the working directory"
echo ok
