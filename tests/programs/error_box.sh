# A fatal error's message box is for a person at the screen: closing it, one
# termination signal or the end of its time ends the program with status 1,
# the error written; unattended runs (KORVESSA_ERROR_BOX_SECONDS=0, as in
# every other test) show none. The error: no GL context in any attempt.
source "$(dirname "$0")/lib.bash"

require_window_tools
# SDL draws the box with X core fonts; without them it fails at once and
# nothing here would wait (the machine this hung on had xfonts-base).
[ -d /usr/share/fonts/X11/misc ] || { echo "X core fonts (xfonts-base) are not installed"; exit 77; }

XVFB=
engine=
trap '[ -n "$engine" ] && kill -KILL "$engine" 2>/dev/null; [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null; rm -rf "$WORK"' EXIT
start_xvfb 1024x768x24

fatal_start() {
    out=$1
    shift
    env "$@" LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/h" -set common.breakpad.enabled 0 \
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

# wait_box: until the box shows (at most 120 s); BOX is its window.
wait_box() {
    local deadline=$((SECONDS + 120))
    while [ $SECONDS -lt $deadline ]; do
        BOX=$(box_window)
        [ -n "$BOX" ] && return 0
        sleep 0.1
    done
    cat "$out" >&2
    fail "timed out waiting for the message box"
}

# ends_with_the_error WHAT: the game ends within 20 s with status 1, the
# error written, and its box is gone.
ends_with_the_error() {
    wait_exit "$engine" 20 "$1"
    engine=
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

# Unattended: no box at all (the default's would outlast the wait).
fatal_start "$WORK/none" KORVESSA_ERROR_BOX_SECONDS=0
ends_with_the_error "the game to end without a box"
echo ok
