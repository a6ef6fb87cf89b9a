# One instance per home: a second start forwards its "+" commands over the
# socket and exits; stale sockets, held locks and unsafe socket folders.
source "$(dirname "$0")/lib.bash"

first=

mkdir -p "$WORK/h"
home=$(realpath "$WORK/h")
digest=$(printf %s "$home" | md5sum | cut -c1-32 | tr a-f A-F)
sockdir=/tmp/.korvessa-$digest

"$KORVESSA" "${LAZY[@]}" -homepath "$home" >"$WORK/first" 2>&1 &
first=$!
wait_for "$WORK/first" "Common Initialization Complete"
[ -S "$sockdir/socket" ] || fail "no socket at $sockdir/socket"
[ "$(stat -c %a "$sockdir")" = 700 ] || fail "socket folder mode $(stat -c %a "$sockdir")"

"$KORVESSA" "${LAZY[@]}" -homepath "$home" +echo hi +"echo second line" >"$WORK/second" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$WORK/second" >&2; fail "forwarding exit status $rc"; }
expect_in "$WORK/second" "Existing instance found"
expect_in "$WORK/second" "Forwarding commands to existing instance"
wait_for "$WORK/first" "second line"
grep -qx 'hi ' "$WORK/first" || { cat "$WORK/first" >&2; fail "forwarded echo"; }
if grep -q "Client Initialization" "$WORK/second"; then fail "the second instance started a client"; fi

"$KORVESSA" "${LAZY[@]}" -homepath "$home" >"$WORK/third" 2>&1 || fail "no-command exit status $?"
expect_in "$WORK/third" "No commands given, exiting..."

# Forwarded commands steer the game even behind a chain that never ends, as
# a typed line does.
"$KORVESSA" "${LAZY[@]}" -homepath "$home" +'alias rec rec' +rec >"$WORK/looper" 2>&1 || fail "loop forwarding"
wait_for "$WORK/first" "the commands 'rec' led to go on past"
"$KORVESSA" "${LAZY[@]}" -homepath "$home" +quit >"$WORK/quitter" 2>&1 || fail "quit forwarding"
wait_exit "$first" "the first instance to run the forwarded quit" "$WORK/first"
rc=$STATUS
first=
[ $rc -eq 0 ] || { cat "$WORK/first" >&2; fail "first instance exit status $rc"; }
[ ! -e "$home/lock" ] || fail "the lock file stayed after shutdown"
[ ! -e "$sockdir" ] || fail "socket folder left behind"

# A socket file nobody listens on (a killed instance) is replaced.
mkdir -m 700 "$sockdir"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$sockdir/socket"
"$KORVESSA" "${LAZY[@]}" -homepath "$home" +echo revived +quit >"$WORK/stale" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$WORK/stale" >&2; fail "stale socket exit status $rc"; }
expect_in "$WORK/stale" "Could not connect to existing instance: Connection refused"
grep -qx 'revived ' "$WORK/stale" || { cat "$WORK/stale" >&2; fail "no echo after a stale socket"; }

# A held lock without a socket: another instance lost its socket.
flock -n "$home/lock" "$KORVESSA" "${LAZY[@]}" -homepath "$home" +quit >"$WORK/locked" 2>&1
rc=$?
[ $rc -eq 1 ] || { cat "$WORK/locked" >&2; fail "held lock exit status $rc"; }
expect_in "$WORK/locked" "Could not acquire singleton lock: Resource temporarily unavailable"
expect_in "$WORK/locked" "If you are sure no other instance is running, delete $home/lock"
[ -f "$home/lock" ] || fail "the shutdown of a start without the lock removed the other's lock"

# A lock that cannot be written is no reason to delete it: the home is the problem.
unwritable="$WORK/unwritable"
mkdir -p "$unwritable/lock"
"$KORVESSA" "${LAZY[@]}" -homepath "$unwritable" +quit >"$WORK/unwritable.out" 2>&1
rc=$?
[ $rc -eq 1 ] || { cat "$WORK/unwritable.out" >&2; fail "unwritable lock exit status $rc"; }
expect_in "$WORK/unwritable.out" "the home directory $unwritable is not writable: could not open $unwritable/lock: Is a directory"
grep -q "delete $unwritable/lock" "$WORK/unwritable.out" && fail "advised deleting a lock nobody holds"

# Someone else's folder in its place (here a symbolic link) is never used.
mkdir -p "$WORK/elsewhere"
ln -s "$WORK/elsewhere" "$sockdir"
"$KORVESSA" "${LAZY[@]}" -homepath "$home" +quit >"$WORK/unsafe" 2>&1
rc=$?
rm -f "$sockdir"
[ $rc -eq 1 ] || { cat "$WORK/unsafe" >&2; fail "unsafe folder exit status $rc"; }
expect_in "$WORK/unsafe" "Unsafe singleton socket directory $sockdir/: it is a symbolic link"
[ -z "$(ls -A "$WORK/elsewhere")" ] || fail "a socket was made in the linked folder"
echo ok
