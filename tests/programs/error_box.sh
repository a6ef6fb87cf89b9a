# A fatal error's message box is for a person at the screen: closing it, one
# termination signal or the end of its time ends the program with status 1,
# the error written; unattended runs (KORVESSA_ERROR_BOX_SECONDS=0, as in
# every other test) show none. The error: no GL context in any attempt, and
# a crash.
source "$(dirname "$0")/lib.bash"

require_window_tools
# SDL draws the box with X core fonts; without them it fails at once and
# nothing here would wait (the machine this hung on had xfonts-base).
[ -d /usr/share/fonts/X11/misc ] || { echo "X core fonts (xfonts-base) are not installed"; exit 77; }

start_xvfb 1024x768x24

fatal_start() {
    out=$1
    shift
    env "$@" "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set common.breakpad.enabled 0 \
        -set r_glMajorVersion 9 -set r_fullscreen 0 +quit >"$out" 2>&1 &
    engine=$!
}

# box_window: the box's window, if one shows: titled as the game's, whose
# window fills the screen, but a few lines high. (This xdotool finds no
# window by name.)
box_window() {
    local w
    for w in $(xdotool search --class '' 2>/dev/null); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = Korvessa ] || continue
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
        [ "${HEIGHT:-1000}" -lt 300 ] && echo "$w"
    done
}

# wait_box: until the box shows; BOX is its window.
wait_box() { until_progress "the message box" "$out" box_shows; }
box_shows() {
    BOX=$(box_window)
    [ -n "$BOX" ]
}

# ends_with_the_error WHAT: the game ends with status 1, the error written,
# and its box is gone.
ends_with_the_error() {
    wait_exit "$engine" "$1" "$out"
    [ $STATUS -eq 1 ] || { cat "$out" >&2; fail "$1: exit status $STATUS"; }
    expect_in "$out" "GLW_StartOpenGL() - could not load OpenGL subsystem: Missing GL version"
    [ -z "$(box_window)" ] || fail "$1: the box is still there"
}

# The default: the box waits for a person. One SIGTERM ends the wait.
fatal_start "$WORK/signal" -u KORVESSA_ERROR_BOX_SECONDS
wait_box
kill -TERM "$engine"
ends_with_the_error "the game to end on one SIGTERM while its box shows"

# A person closes it with the Return key.
fatal_start "$WORK/closed" -u KORVESSA_ERROR_BOX_SECONDS
wait_box
xdotool windowfocus --sync "$BOX" key Return
ends_with_the_error "the game to end once its box is closed"

# Nobody does: the box goes when its time is up.
start=$(date +%s)
fatal_start "$WORK/timeout" KORVESSA_ERROR_BOX_SECONDS=3
wait_box
ends_with_the_error "the box to go after its 3 s"
[ $(($(date +%s) - start)) -ge 3 ] || fail "the box went before its time"

# A crash is a fatal error too, with its box; the started process is the
# crash server, which hands the game the signal.
out="$WORK/crash"
env -u KORVESSA_ERROR_BOX_SECONDS "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/c" \
    -set r_fullscreen 0 -set developer 1 +crash >"$out" 2>&1 &
engine=$!
wait_box
kill -TERM "$engine"
wait_exit "$engine" "the crashed game to end on one SIGTERM while its box shows" "$out"
engine=
[ $STATUS -eq 1 ] || { cat "$out" >&2; fail "crash: exit status $STATUS"; }
expect_in "$out" "Starting crash logging server"
expect_in "$out" "Crashed with signal 11: Segmentation fault"
[ -z "$(box_window)" ] || fail "crash: the box is still there"

# Unattended: no box at all, at any time before the end.
fatal_start "$WORK/none" KORVESSA_ERROR_BOX_SECONDS=0
ends_without_a_box() {
    [ -z "$(box_window)" ] || fail "a box showed in an unattended run"
    gone "$engine"
}
until_progress "the game to end without a box" "$out" ends_without_a_box
ends_with_the_error "the game to end without a box"
echo ok
