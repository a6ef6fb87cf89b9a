# The reason on the "Disconnected" screen belongs to the end that caused it.
# One game on the real renderer under Xvfb, its screen read from the cgame's
# log of the text it draws, steered by commands a second start on its home
# hands over (as typed ones run):
# - `map plaza` turns the cheats off, so our native cgame cannot start and
#   the game ends ("VM: Failed to exec ...", on the console);
# - a local game afterwards, a demo recorded in it and played back, each
#   ended with "disconnect" (the menu's Disconnect): every one ends on "Not
#   connected", never on the old failure.
source "$(dirname "$0")/lib.bash"

start_xvfb 800x600x24

out="$WORK/out.log"
home="$WORK/h"
LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" -homepath "$home" -set common.breakpad.enabled 0 -set net_enabled 0 \
    -set r_lazyShaders 2 -set r_mode 3 -set r_fullscreen 0 -set cgame.log 1 -set vm.sgame.type 3 \
    -set vm.cgame.type 3 +"map plaza" >"$out" 2>&1 &
engine=$!

# run TEXT: the game runs TEXT.
run() {
    "$KORVESSA" -homepath "$home" +"$1" >"$WORK/forward.log" 2>&1 ||
        { cat "$WORK/forward.log" >&2; fail "could not hand '$1' to the game"; }
}
count() { grep -c -xF -- "$1" "$out"; }
more_than() { [ "$(count "$1")" -gt "$2" ]; }
# wait_more TEXT N: until the log holds the line TEXT more than N times.
wait_more() { until_progress "one more '$1'" "$out" more_than "$1" "$2"; }
notConnected="cgame: text Not connected: /connect HOST or /devmap MAP on the console"
entered="cgame: text UnnamedPlayer entered the game"
mapInit="cgame: init map plaza client 0 model"
# ends_on_nothing WHAT: "disconnect" ends WHAT on "Not connected".
ends_on_nothing() {
    local before
    before=$(count "$notConnected")
    run disconnect
    wait_more "$notConnected" "$before"
    if grep -q "^cgame: text Disconnected: " "$out"; then
        grep "^cgame: text Disconnected: " "$out" >&2
        fail "the screen after $1 showed a reason"
    fi
}

# The start's failure, then the drop of the game it ends.
wait_for "$out" "The client game module did not start: VM: Failed to exec"
wait_for "$out" "Warn: VM: Failed to exec"
kill -0 "$engine" 2>/dev/null || { cat "$out" >&2; fail "the game ended"; }

run "set vm.cgame.type 3"
run "devmap plaza"
wait_more "$entered" 0
run "demo_record stale"
wait_for "$out" "recording to demos/stale.dm_86"
run "delay 100f demo_record_stop"
wait_for "$out" "Stopped demo."
ends_on_nothing "the local game"

games=$(grep -c -F -- "$mapInit" "$out")
run "demo_play stale"
demo_started() { [ "$(grep -c -F -- "$mapInit" "$out")" -gt "$games" ]; }
until_progress "the demo's start" "$out" demo_started
wait_for "$out" "cgame: frame "
ends_on_nothing "the demo"
kill -0 "$engine" 2>/dev/null || { cat "$out" >&2; fail "the game ended"; }
echo ok
