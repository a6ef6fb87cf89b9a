# A walk through our halls map as a player meets it, in a window on an Xvfb
# server of the test's own, keys sent with xdotool. From the start in the
# first room, facing east, W walks up onto the dais in the room's middle (a
# step of 16 units) and down off it, to the corridor's door, which is closed
# until the player comes near; it slides up (the cgame draws it where the
# server's snapshots put it), the player walks through into the next room,
# and once the player is away the door comes down again. S walks back: the
# door opens again and the player is back in the first room.
source "$(dirname "$0")/lib.bash"

require_window_tools

start_xvfb 1024x768x24

out="$WORK/out"
# Building every GLSL program is not what this test is about.
LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$WORK/h" -set common.breakpad.enabled 0 -set net_enabled 0 \
    -set vm.sgame.type 3 -set vm.cgame.type 3 -set sgame.logClients 1 -set sgame.logMovers 1 -set cgame.log 1 \
    -set r_mode 3 -set r_fullscreen 0 "${LAZY[@]}" +devmap halls_2k >"$out" 2>&1 &
engine=$!
wait_for "$out" "cgame: frame "
# The first room's start: x 96, y 256, on the floor (z 24), facing east.
wait_think "origin 96\.0 256\.0 24\.[0-9] yaw 0\.0$"
window=$(timeout 60 xdotool search --sync --pid "$engine" | head -1)
[ -n "$window" ] || fail "no window of the game"
xdotool windowfocus --sync "$window"

# x of client 0's newest command.
x_now() { last_think | awk '{ print int($9) }'; }
x_is() { [ "$(x_now)" "$1" "$2" ]; }
# wait_x OP X: until the newest command's x compares with X.
wait_x() { until_progress "client 0 at x $1 $2" "$out" x_is "$1" "$2"; }

# The door is the first the game logs leaving; it was closed till then.
grep -q "^sgame: door " "$out" && { cat "$out" >&2; fail "a door moved before anyone came near"; }
from=$(think_count)
xdotool keydown w
# Up onto the dais (16 above the floor) and off it again.
wait_think_after "$from" "origin [0-9.]+ 256\.0 40\.0 "
wait_think_after "$from" "origin [3-9][0-9][0-9]\.[0-9] 256\.0 24\.[0-9] "
wait_match "$out" "^sgame: door [0-9]+ leaving at " -E
door=$(sed -n 's/^sgame: door \([0-9]*\) leaving at .*/\1/p' "$out" | head -1)
wait_x -ge 800
xdotool keyup w
# It opened all the way and the cgame drew it there; it had started to
# open before the player came to it.
wait_for "$out" "sgame: door $door at its end at 0.0 0.0 120.0"
wait_for "$out" "cgame: mover $door drawn at 0.0 0.0 120.0"
opened=$(grep -n "^sgame: door $door leaving" "$out" | head -1 | cut -d: -f1)
if head -n "$opened" "$out" | grep "^sgame: client 0 think " | awk '$9 > 505 { at = 1 } END { exit !at }'; then
    fail "the player was at the door before it opened"
fi

# Away from it, the door closes behind the player.
wait_for "$out" "sgame: door $door at its start at 0.0 0.0 0.0"
wait_for "$out" "cgame: mover $door drawn at 0.0 0.0 0.0"
[ "$(x_now)" -ge 768 ] || fail "the player is not in the next room"

# Back: S walks west through it again, into the first room.
xdotool keydown s
wait_x -le 400
xdotool keyup s
[ "$(grep -c "^sgame: door $door leaving" "$out")" -ge 2 ] || { cat "$out" >&2; fail "the door did not open again"; }
kill -0 "$engine" 2>/dev/null || { cat "$out" >&2; fail "the game ended early"; }
echo ok
