# Shared helpers of the program tests; sourced, not run.
set -u
KORVESSA=$1
BUILD=$2
WORK=$(mktemp -d)
# finish: ends what the test left running in the background (a program it
# started, its Xvfb servers) and removes its folder; the exit trap, also of a
# test that adds steps of its own before it.
finish() {
    local pids
    pids=$(jobs -p)
    # Disowned first: the shell then says nothing of their ends.
    disown -a
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    rm -rf "$WORK"
}
trap finish EXIT
export HOME="$WORK/home"
unset XDG_DATA_HOME
# No test opens a window on the developer's display: each test has an Xvfb
# server of its own (below), with Mesa's software GL.
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
export LIBGL_ALWAYS_SOFTWARE=1
mkdir -p "$HOME"
# Sound goes to OpenAL Soft's null output, never to the machine's sound server.
export ALSOFT_DRIVERS=null
unset ALSOFT_CONF
# Nobody answers a fatal error's message box here: the error ends the
# program at once. (Where X has fonts the box shows, also on Xvfb.)
export KORVESSA_ERROR_BOX_SECONDS=0
# The client's renderer builds each GLSL program when a frame first draws
# with it: building every program at start is the point of few tests (the
# first start of renderer_window runs on the defaults), and on a loaded
# machine it takes minutes.
LAZY=(-set r_lazyShaders 2)

# How long a wait goes on (seconds). It waits while what it watches makes
# progress (its file grows); it gives up once that stayed still for
# WAIT_STILL, or after WAIT_CAP in all, and says which step did not come.
# Both are minutes: a loaded machine runs the sanitizer build many times
# slower than an idle one.
WAIT_STILL=${WAIT_STILL:-300}
WAIT_CAP=${WAIT_CAP:-1200}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect_in FILE TEXT: FILE holds TEXT (fixed string).
expect_in() {
    grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "expected '$2' in the output"; }
}

# file_size FILE: its size in bytes, -1 while it does not exist.
file_size() { stat -c %s -- "$1" 2>/dev/null || echo -1; }

# await WHAT FILE COMMAND...: runs COMMAND every 0.1 s until it succeeds,
# while FILE grows (see WAIT_STILL and WAIT_CAP); when it gives up it shows
# the end of FILE, says that WHAT did not come and returns 1.
await() {
    local what=$1 file=$2 size=-2 now start=$SECONDS moved=$SECONDS
    shift 2
    until "$@"; do
        now=$(file_size "$file")
        if [ "$now" != "$size" ]; then
            size=$now
            moved=$SECONDS
        fi
        if [ $((SECONDS - moved)) -ge "$WAIT_STILL" ]; then
            tail -100 "$file" >&2 2>/dev/null
            echo "FAIL: $what did not come: $file stayed the same for $WAIT_STILL s ($((SECONDS - start)) s in all)" >&2
            return 1
        fi
        if [ $((SECONDS - start)) -ge "$WAIT_CAP" ]; then
            tail -100 "$file" >&2 2>/dev/null
            echo "FAIL: $what did not come in $WAIT_CAP s, though $file kept growing" >&2
            return 1
        fi
        sleep 0.1
    done
}
# until_progress WHAT FILE COMMAND...: await, and the test fails when it
# gives up.
until_progress() { await "$@" || exit 1; }

# wait_for FILE TEXT: until TEXT (a fixed string) appears in FILE.
wait_for() {
    until_progress "'$2'" "$1" grep -qF -- "$2" "$1"
}

# wait_match FILE PATTERN [GREP OPTIONS]: until grep with the options (-E, -xF
# ...) finds PATTERN in FILE.
wait_match() {
    local file=$1 pattern=$2
    shift 2
    until_progress "a line matching '$pattern'" "$file" grep -q "$@" -- "$pattern" "$file"
}

# gone PID: the test's child has ended (the shell reaps its children as they
# end: a finished one is gone).
gone() { ! kill -0 "$1" 2>/dev/null; }

# wait_exit PID WHAT [FILE]: waits for the test's child PID to end, while
# FILE (its output) grows, and puts its exit status in STATUS; past the wait
# the child is killed and the test fails, saying what it waited for. It
# polls: a watchdog subshell killed just after its fork runs the test's exit
# trap, which removes $WORK. (The older form "PID SECONDS WHAT" still works:
# the seconds are no limit any more.)
wait_exit() {
    local pid=$1
    [[ $2 =~ ^[0-9]+$ ]] && shift
    local what=$2 file=${3:-/dev/null}
    if ! await "$what" "$file" gone "$pid"; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        exit 1
    fi
    wait "$pid"
    STATUS=$?
    return 0
}

# run_watched WHAT OUT COMMAND...: runs COMMAND (its input /dev/null) with its
# output in OUT and returns its status; one whose output stays the same for
# WAIT_STILL (or that runs past WAIT_CAP) is stopped (TERM, KILL 10 s later)
# and fails the test, saying what it waited for.
run_watched() {
    local what=$1 out=$2 pid status
    shift 2
    "$@" </dev/null >"$out" 2>&1 &
    pid=$!
    if ! await "$what" "$out" gone "$pid"; then
        kill -TERM "$pid" 2>/dev/null
        for _ in $(seq 100); do
            gone "$pid" && break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        exit 1
    fi
    wait "$pid"
    status=$?
    return $status
}
# The older form, with a number of seconds that is no limit any more.
run_limited() {
    shift
    run_watched "$@"
}

# start_xvfb [SCREEN]: an Xvfb server of the test's own on a display it picks
# itself (it writes the number once it listens), in DISPLAY; XVFB is its
# process. It ends with the shell that started it, however that ends (a
# parent-death signal), so an exit trap of the test's own need not stop it:
# call it from the test's shell, not from a subshell.
start_xvfb() {
    local file
    file=$(mktemp "$WORK/display.XXXXXX")
    exec 3>"$file"
    setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 "${1:-1280x1024x24}" -nolisten tcp -noreset \
        >/dev/null 2>&1 &
    XVFB=$!
    exec 3>&-
    until_progress "Xvfb's display number" "$file" xvfb_listens "$file"
    export DISPLAY=":$(head -1 "$file")"
}
xvfb_listens() {
    [ -s "$1" ] && return 0
    gone "$XVFB" && fail "Xvfb ended before it took a display"
    return 1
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

# Every test has a display: the program has no mode without a window, and a
# host on a machine without a screen runs under Xvfb too. A small screen:
# the software rasteriser's frames cost by the pixel, and the default mode's
# window takes the screen's size.
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
start_xvfb 640x480x24

# The play tests' engine logs each player command (sgame.logClients) into $out.
# last_think: the newest logged command of client 0.
last_think() { grep "^sgame: client 0 think " "$out" | tail -1; }
# wait_think PATTERN: until a logged command matches PATTERN.
wait_think() { until_progress "a command matching '$1'" "$out" think_matches "$1"; }
think_matches() { last_think | grep -qE -- "$1"; }
# think_count: how many commands of client 0 are logged so far.
think_count() { grep -c "^sgame: client 0 think " "$out"; }
# thinks_past N: whether more than N-1 commands of client 0 are logged.
thinks_past() { [ "$(think_count)" -ge "$1" ]; }
# wait_think_after N PATTERN: until any command logged after the first N
# matches PATTERN; a short state (a jump's top) is found even when a loaded
# machine polls less often than it lasts.
wait_think_after() { until_progress "a command matching '$2'" "$out" thinks_after "$1" "$2"; }
thinks_after() { grep "^sgame: client 0 think " "$out" | tail -n +$(($1 + 1)) | grep -qE -- "$2"; }
