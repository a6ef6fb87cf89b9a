# The keys of our game as a player meets them, in a window on an Xvfb server
# of the test's own, keys sent with xdotool:
# - on the "Not connected" screen Escape opens the game's menu (Back, Quit),
#   and Back returns to the console there, which takes the typed lines;
# - a connect typed there with a password leaves the password neither in
#   orvane.log (the logged line shows "<hidden>") nor in conhistory;
# - the console key pressed as soon as a map load has closed the console
#   opens it again (a plain toggle);
# - in a game Escape opens the menu and closes it again;
# - after a "map_restart" typed on the console the console is closed and W
#   walks;
# - W released and pressed again a few milliseconds later (often within one
#   frame) stays held: the player keeps walking.
source "$(dirname "$0")/lib.bash"

require_window_tools

start_xvfb 1024x768x24

# The plaza's rooms under another name, with one start facing the long way.
write_arena "-160 -96 -232" 0

out="$WORK/out"
# wait_line PATTERN: a line of the output matching PATTERN (extended).
wait_line() { wait_match "$out" "$1" -E; }
# lines_after N PATTERN: how many lines after the first N match PATTERN.
lines_after() { tail -n +$(($1 + 1)) "$out" | grep -cE -- "$2"; }
lines_after_at_least() { [ "$(lines_after "$1" "$2")" -ge "$3" ]; }
# wait_lines_after N PATTERN COUNT: until COUNT lines after the first N
# match PATTERN.
wait_lines_after() {
    until_progress "$3 lines matching '$2' after line $1" "$out" lines_after_at_least "$1" "$2" "$3"
}
typed() {
    xdotool type --delay 20 -- "$1"
    xdotool key Return
}

# A lazy program build: building every GLSL program is not what is tested.
LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$WORK/h" -set common.breakpad.enabled 0 -set net_enabled 0 \
    "${LAZY[@]}" -set vm.sgame.type 3 -set vm.cgame.type 3 -set sgame.logClients 1 -set cgame.log 1 \
    -set r_mode 3 -set r_fullscreen 0 >"$out" 2>&1 &
engine=$!
wait_line "^cgame: text Not connected: "
window=$(timeout 60 xdotool search --sync --pid "$engine" | head -1)
[ -n "$window" ] || fail "no window of the game"
xdotool windowfocus --sync "$window"

# Escape on the disconnected screen: the menu, and Back to the console.
xdotool key Escape
wait_line "^cgame: menu open$"
wait_line "^cgame: text > Back <$"
wait_line "^cgame: text Quit$"
xdotool key Return
wait_line "^cgame: menu chose Back$"
typed "/echo back on the console"
wait_line "^back on the console *$"

# A password typed with a connect is not kept (the network is off: the
# address is refused, which leaves the player on this screen).
typed "/connect \"kor://secret@127.0.0.1:1\""
wait_line '^\]/connect "kor://<hidden>@127\.0\.0\.1:1"$'
wait_line "^Bad server address$"
typed "/echo after the connect"
wait_line "^after the connect *$"
grep -q "secret" "$WORK/h/orvane.log" && { grep "secret" "$WORK/h/orvane.log" >&2; fail "orvane.log holds the password"; }
grep -q "secret" "$WORK/h/conhistory" && { cat "$WORK/h/conhistory" >&2; fail "conhistory holds the password"; }
grep -qx "/echo after the connect" "$WORK/h/conhistory" || { cat "$WORK/h/conhistory" >&2; fail "conhistory lacks a line"; }

# The map's load closes the console; the console key then opens it at once.
# Keys that come while the map loads, and until the frame after it, are
# dropped: the press comes once the game has drawn two frames.
typed "/devmap arena"
wait_line "^cgame: init map arena "
init=$(grep -n "^cgame: init map arena " "$out" | head -1 | cut -d: -f1)
wait_lines_after "$init" "^cgame: frame " 2
xdotool key grave
typed "/echo opened after the load"
wait_line "^opened after the load *$"
xdotool key grave

# Escape in the game: the menu, closed by Escape again.
from=$(wc -l <"$out")
xdotool key Escape
wait_lines_after "$from" "^cgame: menu open$" 1
wait_lines_after "$from" "^cgame: text > Resume <$" 1
xdotool key Escape
wait_lines_after "$from" "^cgame: menu closed$" 1

# map_restart leaves the console closed: W walks. The restart's closing runs
# from the frame after the one that read the restart.
xdotool key grave
typed "/map_restart"
wait_line "^cgame: server command map_restart$"
restart=$(grep -n "^cgame: server command map_restart$" "$out" | head -1 | cut -d: -f1)
wait_lines_after "$restart" "^cgame: frame " 2
xdotool keydown w
wait_think "forward 127 "

# Released and pressed again at once, ten times: still walking each time.
for i in $(seq 10); do
    xdotool keyup --delay 0 w
    xdotool keydown --delay 0 w
    before=$(think_count)
    until_progress "ten commands after release $i" "$out" thinks_past $((before + 10))
    last_think | grep -q " forward 127 " || { last_think >&2; fail "W held again after release $i does not walk"; }
done
xdotool keyup w
wait_think "forward 0 "
kill -0 "$engine" 2>/dev/null || { cat "$out" >&2; fail "the game ended early"; }
echo ok
