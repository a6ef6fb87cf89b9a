# Our game as a new player meets it, in a window on an Xvfb server of the
# test's own, keys and mouse sent with xdotool, on a map whose only player
# start is an "info_player_deathmatch" facing 90 degrees: the player starts
# there facing that way (in the sgame's player state and the cgame's view);
# moving the mouse down stops the view's pitch at the clamp, and moving it
# back up turns the view up at once; F1 opens and closes the console;
# Escape opens the game's menu, drawn
# with its entries, Escape closes it, and its Quit entry ends the game.
source "$(dirname "$0")/lib.bash"

require_window_tools

engine=
start_xvfb 1024x768x24

# The plaza's rooms under another name, with one start in the east room.
write_arena "160 -96 -232" 90

floor="-23(1\.9|2\.0)"
# wait_line PATTERN: a line of the output matching PATTERN (extended).
wait_line() { wait_match "$out" "$1" -E; }
# The pitch and yaw of the cgame's newest frame.
view() { grep "^cgame: frame " "$out" | tail -1 | sed -n 's/.* angles \([^ ]*\) \([^ ]*\) players.*/\1 \2/p'; }

sensitivity=3
out="$WORK/out"
LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set common.breakpad.enabled 0 -set net_enabled 0 \
    -set vm.sgame.type 3 -set vm.cgame.type 3 -set sgame.logClients 1 -set cgame.log 1 -set r_mode 3 \
    -set r_fullscreen 0 -set sensitivity "$sensitivity" +devmap arena >"$out" 2>&1 &
engine=$!
wait_for "$out" "cgame: frame "

# At the deathmatch start, facing +y; the cgame looks along that too.
wait_think "origin 160\.0 -96\.0 $floor yaw 90\.0$"
wait_line "^cgame: frame .* angles 0\.000 90\.000 "

# Down by far more than a half turn: the pitch stops at the clamp (16000
# 16-bit units, 87.89 degrees) and stays there.
for _ in $(seq 10); do
    xdotool mousemove_relative -- 0 200
    sleep 0.1
done
wait_line "^cgame: frame .* angles 87\.891 90\.000 "
sleep 1
[ "$(view)" = "87.891 90.000" ] || { cat "$out" >&2; fail "the view went past the clamp: $(view)"; }
if grep -qE "^cgame: frame .* angles (8[89]|9[0-9]|1[0-9][0-9]|-1[0-9][0-9])\.[0-9]+ " "$out"; then
    grep -E "^cgame: frame .* angles (8[89]|9[0-9]|1[0-9][0-9]|-1[0-9][0-9])\." "$out" | head -3 >&2
    fail "a frame looked past the clamp"
fi
# 150 pixels up turn the view up by 150 x sensitivity x 0.022 degrees from
# the clamp, not from where the mouse would have put it.
xdotool mousemove_relative -- 0 -150
up=$(awk -v s="$sensitivity" 'BEGIN { printf "%.3f", (16000 + int(-150 * s * 0.022 * 65536 / 360)) * 360 / 65536 }')
wait_line "^cgame: frame .* angles $up 90\.000 "

# F1 opens the console (typed lines run there) and closes it again (W walks).
xdotool key F1
sleep 0.3
xdotool type --delay 30 "/echo opened by F1"
xdotool key Return
wait_line "^opened by F1 *$"
xdotool key F1
sleep 0.3
xdotool keydown w
wait_think "forward 127 "
xdotool keyup w
wait_think "forward 0 "

# Escape opens the menu: the entries are drawn, the first one chosen.
xdotool key Escape
wait_line "^cgame: menu open$"
for entry in "Korvessa" "> Resume <" "Disconnect" "Quit"; do
    wait_line "^cgame: text $entry$"
done
# Escape again closes it; the game goes on.
xdotool key Escape
wait_line "^cgame: menu closed$"
kill -0 "$engine" 2>/dev/null || { cat "$out" >&2; fail "the game ended early"; }

# Open again, down twice to Quit, Enter: the game ends.
xdotool key Escape
sleep 0.5
xdotool key Down
sleep 0.2
xdotool key Down
wait_line "^cgame: text > Quit <$"
xdotool key Return
wait_line "^cgame: menu chose Quit$"
wait_exit "$engine" "the end of the game after Quit" "$out"
status=$STATUS
[ "$status" = 0 ] || { cat "$out" >&2; fail "the game ended with status $status"; }
echo ok
