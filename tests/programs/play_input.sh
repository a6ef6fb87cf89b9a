# Our game played through input events on a fresh home, in a window on an
# Xvfb server of the test's own, keys and mouse sent with xdotool: the base
# package's bindings take effect (W walks, SPACE jumps, F12 takes a
# screenshot, the console key opens the console); on the plaza's rooms with
# one start at (-160, -96) facing +x, holding W walks the player along +x
# until the dividing wall stops it; a mouse move turns the view by
# sensitivity x m_yaw degrees per pixel, in the player state the sgame keeps
# and in the view the cgame renders from.
source "$(dirname "$0")/lib.bash"

command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool is not installed"; exit 77; }

engine=
start_xvfb 1024x768x24

# The plaza's rooms under another name, with one start facing the wall.
write_arena "-160 -96 -232" 0

# The player's origin and yaw after each command, as the sgame logs them. On
# the floor the origin is 24 units above it, and a hair for the traces.
floor="-23(1\.9|2\.0)"

sensitivity=3
out="$WORK/out"
LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set common.breakpad.enabled 0 -set net_enabled 0 \
    -set vm.sgame.type 3 -set vm.cgame.type 3 -set sgame.logClients 1 -set cgame.log 1 -set r_mode 3 \
    -set r_fullscreen 0 -set sensitivity "$sensitivity" +devmap arena >"$out" 2>&1 &
engine=$!
wait_for "$out" "cgame: frame "
wait_think "origin -160.0 -96.0 $floor yaw 0.0$"

# Forward along +x until the wall's side at x = -8 stops the 15-unit box.
xdotool keydown w
wall="-23\.[01] -96\.0"
wait_think "forward 127 origin $wall $floor yaw 0.0$"
before=$(grep -c "^sgame: client 0 think .* forward 127 " "$out")
pushed_on() { [ "$(grep -c "^sgame: client 0 think .* forward 127 " "$out")" -ge $((before + 20)) ]; }
until_progress "20 more commands against the wall" "$out" pushed_on
xdotool keyup w
wait_think "forward 0 "
# It went there straight and on the floor, and stayed at the wall (the
# traces keep it a hair away: -23.0 or -23.1).
moves=$(grep "^sgame: client 0 think .* forward 127 " "$out")
awk 'NR == 1 { last = $9 + 0 } { if ($10 != "-96.0" || $11 !~ /^-23(1\.9|2\.0)$/) bad = 1; if ($9 + 0.15 < last) back = 1; last = $9 + 0 }
     END { exit bad || back }' <<<"$moves" || { echo "$moves" >&2; fail "not a straight walk on the floor"; }
[ "$(tail -20 <<<"$moves" | grep -cE " origin $wall $floor ")" = 20 ] ||
    { echo "$moves" >&2; fail "the wall did not stop the player"; }
# A command moves the player 200 ms at the most (64 units), so however long
# the frames the walk of 137 units logs steps between spawn and wall.
awk '$9 + 0 > -159.95 && $9 + 0 < -23.25 { found = 1 } END { exit !found }' <<<"$moves" ||
    { echo "$moves" >&2; fail "no step between spawn and wall was logged"; }

# SPACE jumps: the player rises above the floor and lands again.
before=$(think_count)
xdotool keydown space
wait_think_after "$before" "origin $wall -2[01][0-9]\.[0-9] "
xdotool keyup space
wait_think "origin $wall $floor yaw 0.0$"

# 100 pixels to the right turn the yaw by 100 x sensitivity x 0.022 degrees
# to the right (sent as a 16-bit angle); the cgame's view follows the
# player state.
xdotool mousemove_relative -- 100 0
turned() { awk -v s="$sensitivity" -v f="$1" 'BEGIN { printf f, int(-100 * s * 0.022 * 65536 / 360) * 360 / 65536 }'; }
wait_think " yaw $(turned %.1f)$"
wait_for "$out" "angles 0.000 $(turned %.3f)"

# F12 takes a screenshot into the home directory.
xdotool key F12
wait_for "$out" "Wrote screenshots/korvessa_"
shot=$(sed -n 's/^Wrote \(screenshots\/korvessa_[^ ]*\.png\).*$/\1/p' "$out" | head -1)
[ -s "$WORK/h/$shot" ] || fail "no screenshot file $shot"

# The console key (below Escape) opens the console, which then takes the
# typed keys (a line with a leading slash runs as a command; others are
# said to the other players); they no longer walk.
xdotool key grave
xdotool type --delay 30 "/echo typed in the console"
xdotool key Return
wait_match "$out" "typed in the console *" -x
if grep -q "^sgame: client 0 think .* forward 127 .* yaw $(turned %.1f)$" "$out"; then
    fail "the typed w walked the player"
fi
kill -0 "$engine" 2>/dev/null || { cat "$out" >&2; fail "the game ended early"; }
echo ok
