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
