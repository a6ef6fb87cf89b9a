# Shared helpers of the program tests; sourced, not run.
set -u
KORVESSA=$1
BUILD=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home"
unset XDG_DATA_HOME
# No test opens a window on the developer's display; the window tests start Xvfb.
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
mkdir -p "$HOME"
# Sound goes to OpenAL Soft's null output, never to the machine's sound server.
export ALSOFT_DRIVERS=null
unset ALSOFT_CONF
# Nobody answers a fatal error's message box here: the error ends the
# program at once. (Where X has fonts the box shows, also on Xvfb.)
export KORVESSA_ERROR_BOX_SECONDS=0

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect_in FILE TEXT: FILE holds TEXT (fixed string).
expect_in() {
    grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "expected '$2' in the output"; }
}

# wait_for FILE TEXT: until TEXT appears in FILE (at most 120 s: a loaded
# machine starts the sanitizer build slowly).
wait_for() {
    for _ in $(seq 1200); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    cat "$1" >&2
    fail "timed out waiting for '$2'"
}

# run_limited SECONDS WHAT OUT COMMAND...: runs COMMAND with its output in
# OUT and returns its status; a run past SECONDS is stopped (TERM, KILL 10 s
# later) and fails the test, saying what it waited for, with the output.
run_limited() {
    local limit=$1 what=$2 out=$3 status
    shift 3
    timeout -k 10 "$limit" "$@" >"$out" 2>&1
    status=$?
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
        tail -50 "$out" >&2
        fail "timed out after $limit s waiting for $what"
    fi
    return $status
}

# wait_exit PID SECONDS WHAT: waits for the test's child PID to end and puts
# its exit status in STATUS; past SECONDS the child is killed and the test
# fails, saying what it waited for. It polls: a watchdog subshell killed just
# after its fork runs the test's exit trap, which removes $WORK.
wait_exit() {
    local pid=$1 limit=$2 what=$3
    for _ in $(seq $((limit * 10))); do
        # The shell reaps its children as they end: a finished one is gone.
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null
        fail "timed out after $limit s waiting for $what"
    fi
    wait "$pid"
    STATUS=$?
    return 0
}

# start_xvfb [SCREEN]: an Xvfb server of the test's own on a display it picks
# itself (it writes the number once it listens), in DISPLAY; XVFB is its
# process, for the test's exit trap to stop.
start_xvfb() {
    exec 3>"$WORK/display"
    Xvfb -displayfd 3 -screen 0 "${1:-1280x1024x24}" -nolisten tcp -noreset >/dev/null 2>&1 &
    XVFB=$!
    exec 3>&-
    for _ in $(seq 200); do
        [ -s "$WORK/display" ] && break
        sleep 0.1
    done
    [ -s "$WORK/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(head -1 "$WORK/display")"
}

# wait_match FILE PATTERN [GREP OPTIONS]: until grep with the options (-E, -xF
# ...) finds PATTERN in FILE (at most 120 s, as wait_for).
wait_match() {
    local file=$1 pattern=$2
    shift 2
    for _ in $(seq 1200); do
        grep -q "$@" -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    cat "$file" >&2
    fail "timed out waiting for a line matching '$pattern'"
}

# write_arena ORIGIN YAW: the plaza's rooms as the map "arena" among the
# packages of the home $WORK/h, with one deathmatch start at ORIGIN ("x y z")
# facing YAW degrees.
write_arena() {
    local pak="$WORK/h/pkg/map-arena_0.1.dpkdir"
    "$BUILD/src/orvane_mapgen" "$pak" arena info_player_deathmatch "$1" "$2" || fail "the map writer failed"
    mkdir -p "$pak/scripts" && cp "$BUILD/pkg/map-plaza_0.1.dpkdir/scripts/plaza.shader" "$pak/scripts/" ||
        fail "no materials for the map"
}

# require_window_tools: skips the test (status 77) without Xvfb or xdotool.
require_window_tools() {
    command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
    command -v xdotool >/dev/null || { echo "xdotool is not installed"; exit 77; }
}

# The play tests' engine logs each player command (sgame.logClients) into $out.
# last_think: the newest logged command of client 0.
last_think() { grep "^sgame: client 0 think " "$out" | tail -1; }
# wait_think PATTERN: up to 60 s for a logged command matching PATTERN.
wait_think() {
    for _ in $(seq 600); do
        last_think | grep -qE -- "$1" && return 0
        sleep 0.1
    done
    cat "$out" >&2
    fail "timed out waiting for a command matching '$1'"
}
# think_count: how many commands of client 0 are logged so far.
think_count() { grep -c "^sgame: client 0 think " "$out"; }
# wait_think_after N PATTERN: up to 60 s for any command logged after the
# first N to match PATTERN; a short state (a jump's top) is found even when
# a loaded machine polls less often than it lasts.
wait_think_after() {
    for _ in $(seq 600); do
        grep "^sgame: client 0 think " "$out" | tail -n +$(($1 + 1)) | grep -qE -- "$2" && return 0
        sleep 0.1
    done
    cat "$out" >&2
    fail "timed out waiting for a command matching '$2'"
}
