# The remote console between two processes over UDP on 127.0.0.1: the
# program's server, and the browser tool as the operator's client, at every
# security level. Accepted commands answer with their output; refusals show
# in the server's log (out of the box the server explains no refusal to
# the network).
source "$(dirname "$0")/lib.bash"

BROWSER="$BUILD/tests/tools/browser"
out="$WORK/out"
port=$((40000 + RANDOM % 20000))
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set net_enabled 9 -set net_ip 127.0.0.1 -set net_port "$port" \
    -set vm.sgame.type 3 -set vm.cgame.type 3 -set rcon.server.password pw -set rcon.server.secure 0 \
    +devmap plaza "+delay 60000f quit" >"$out" 2>&1 &
engine=$!
wait_for "$out" "Opening IP socket: 127.0.0.1:$port"
wait_for "$out" "-----------------------------------"

# One operator request every 800 ms: past the server's gate for one sender.
run_watched "the operator's requests" "$WORK/client" "$BROWSER" -set net_enabled 9 -set net_ip 127.0.0.1 -set net_port 0 \
    -set rcon.client.destination "127.0.0.1:$port" -set rcon.client.password pw -set rcon.client.secure 0 \
    "+rcon echo zero" -wait 800 \
    "+set rcon.client.secure 1" "+rcon echo one" -wait 800 \
    "+set rcon.client.secure 2" "+rcon echo two" -wait 800 \
    "+set rcon.client.secure 0" "+rcon set rcon.server.secure 1" -wait 800 \
    "+rcon echo refused0" -wait 800 \
    "+set rcon.client.secure 1" "+rcon echo one again" -wait 800 \
    "+rcon set rcon.server.secure 2" -wait 800 \
    "+rcon echo refused1" -wait 800 \
    "+set rcon.client.secure 2" "+rcon echo two again" -wait 800 \
    "+set rcon.client.secure 1" "+set rcon.client.password wrong" "+rcon echo refused2" -wait 800 \
    "+set rcon.client.secure 0" "+rcon echo refused3" -wait 800 || { cat "$WORK/client" "$out" >&2; fail "the client failed"; }

for answer in "print: zero |" "print: one |" "print: two |" "print: one again |" "print: two again |"; do
    expect_in "$WORK/client" "$answer"
done
if grep -q "refused" "$WORK/client"; then cat "$WORK/client" >&2; fail "a refused command answered"; fi
expect_in "$out" "Rcon from 127.0.0.1:"
expect_in "$out" "echo two again"
wait_for "$out" "echo refused3"
# Every refusal with its reason, in order; the password never shows.
grep -A1 "^Bad rcon from 127.0.0.1:" "$out" | grep -v -- '^--$' | grep -v '^Bad rcon' >"$WORK/reasons"
# The wrong password's fixed text decrypts to bad padding.
printf '%s\n' "Weak security" "Weak security" "Error during decryption" "Weak security" >"$WORK/expected"
diff "$WORK/expected" "$WORK/reasons" >&2 || { cat "$out" >&2; fail "unexpected refusals"; }
if grep -q "wrong" "$out"; then fail "the password reached the server's log"; fi

kill "$engine" 2>/dev/null
wait "$engine" 2>/dev/null
echo ok
