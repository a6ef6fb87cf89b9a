# Two machines playing together, as two processes in a network namespace of
# the test's own (UDP on 127.0.0.1 only): one hosts our map with both native
# modules as the README says, the other joins it with "connect". The joining
# client is accepted on the zip packages the build writes (no directory
# package in the server's list), loads them by their checksums, and its
# cgame draws the host's player with the player model where the host's
# sgame put it, in every frame, also in those without a new snapshot.
source "$(dirname "$0")/netns.bash"
source "$(dirname "$0")/lib.bash"
ip link set lo up || { echo "skipped: the network namespace cannot be set up here (ip link refused)"; exit 77; }

pkg="$(dirname "$KORVESSA")/pkg"
for pak in korvessa_0.52.1 map-plaza_0.1; do
    [ -s "$pkg/$pak.dpk" ] || fail "the build wrote no zip package $pak.dpk"
done

host="$WORK/host.log"
join="$WORK/join.log"
port=$((40000 + RANDOM % 20000))
engine=
"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/host" -set common.breakpad.enabled 0 -set net_enabled 1 \
    -set net_ip 127.0.0.1 -set net_port "$port" -set vm.sgame.type 3 -set vm.cgame.type 3 -set sgame.logClients 1 -set sv_fps 10 \
    +devmap plaza >"$host" 2>&1 &
engine=$!
wait_for "$host" "Opening IP socket: 127.0.0.1:$port"
wait_for "$host" "sgame: client 0 think "
expect_in "$host" "Loading pak '$pkg/korvessa_0.52.1.dpk'..."
expect_in "$host" "Loading pak '$pkg/map-plaza_0.1.dpk'..."

"$KORVESSA" "${LAZY[@]}" -homepath "$WORK/join" -set common.breakpad.enabled 0 -set net_enabled 1 \
    -set net_ip 127.0.0.1 -set vm.cgame.type 3 -set cgame.log 1 +"connect 127.0.0.1:$port" >"$join" 2>&1 &
joiner=$!
# Once it has drawn the host's player in 60 frames, one of them drawn with
# no new snapshot since the frame before it (the host sends 10 a second, and
# a loaded machine may draw slower than that for a while), a second start
# hands it its "quit".
drew_enough() { [ "$(grep "^cgame: frame " "$join" | sed -n '/ players 0:/,$p' | wc -l)" -ge 60 ]; }
kept_snapshot() {
    awk '/^cgame: frame .* players 0:/ { if (drawn && !fresh) found = 1; drawn = 1; fresh = 0 }
         /^cgame: snapshot / { fresh = 1 }
         END { exit !found }' "$join"
}
until_progress "60 frames of the joining client with the host's player" "$join" drew_enough
until_progress "a frame of the joining client without a new snapshot" "$join" kept_snapshot
"$KORVESSA" -homepath "$WORK/join" +quit >/dev/null 2>&1 || fail "forwarding quit"
wait_exit "$joiner" "the joining client's end" "$join"
[ $STATUS -eq 0 ] || { cat "$join" >&2; fail "the joining client ended with status $STATUS"; }
if grep -q "incompatible with remote clients" "$join"; then cat "$join" >&2; fail "the server turned the client away"; fi
expect_in "$join" "Loading pak '$pkg/korvessa_0.52.1.dpk'..."
expect_in "$join" "Loading pak '$pkg/map-plaza_0.1.dpk'..."
expect_in "$host" "sgame: client 1 think "

# The player model the cgame registered, and the host's player where the
# host's sgame keeps it (it stands at its spawn point).
model=$(sed -n 's/^cgame: init map plaza client 1 model \([0-9]*\) .*(models\/player.md3)$/\1/p' "$join" | head -1)
[ -n "$model" ] && [ "$model" != 0 ] || { cat "$join" >&2; fail "no player model registered"; }
at=$(sed -n 's/^sgame: client 0 think .* origin \([^ ]*\) \([^ ]*\) \([^ ]*\) yaw .*/\1,\2,\3/p' "$host" | tail -1)
frames=$(grep "^cgame: frame " "$join" | sed -n '/ players 0:/,$p')
[ "$(wc -l <<<"$frames")" -ge 50 ] || { cat "$join" >&2; fail "too few frames drew the host's player"; }
if grep -v " players 0:$model@$at$" <<<"$frames" | grep -q .; then
    grep -v " players 0:$model@$at$" <<<"$frames" | head >&2
    fail "a frame did not draw the host's player with the model at $at"
fi
kill -0 "$engine" 2>/dev/null || { cat "$host" >&2; fail "the host ended early"; }
echo ok
