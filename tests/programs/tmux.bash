# Helpers of the terminal tests: the console driver in a tmux pane on a
# private server (its socket in the test's own directory) that is ended
# with the test. Sourced after lib.bash.
DRIVER="$BUILD/tests/drivers/console_driver"
[ -x "$DRIVER" ] || fail "no console driver at $DRIVER"
command -v tmux >/dev/null || fail "tmux is not installed"
TMUX_SOCKETS=()
unset TMUX
trap 'for s in "${TMUX_SOCKETS[@]}"; do tmux -S "$s" kill-server 2>/dev/null; done; finish' EXIT

# A fresh private tmux server (one that is shutting down cannot be reused).
new_server() {
    [ ${#TMUX_SOCKETS[@]} -gt 0 ] && tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null
    TMUX_SOCKET="$WORK/tmux-${#TMUX_SOCKETS[@]}"
    TMUX_SOCKETS+=("$TMUX_SOCKET")
}
new_server

tm() {
    tmux -S "$TMUX_SOCKET" -f /dev/null "$@"
}

# start_driver COLS ROWS ENV... -- ARGS...: the driver in session "t".
start_driver() {
    local cols=$1 rows=$2
    shift 2
    local envs=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        envs+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    local cmd
    cmd=$(printf '%q ' env HOME="$HOME" ASAN_OPTIONS=detect_leaks=0 "${envs[@]}" "$DRIVER" "$@")
    tm new-session -d -s t -x "$cols" -y "$rows" "$cmd; echo \"EXIT:\$?\"; sleep 30"
}

screen_text() {
    tm capture-pane -p -t t
}

screen_escapes() {
    tm capture-pane -p -e -t t
}

# wait_screen TEXT: until TEXT shows on the screen (WAIT_STILL at most: the
# driver draws nothing else while it waits).
wait_screen() {
    for _ in $(seq $((WAIT_STILL * 10))); do
        local text
        text=$(screen_text) || fail "the tmux server is gone"
        grep -qF -- "$1" <<<"$text" && return 0
        sleep 0.1
    done
    screen_text >&2
    fail "timed out waiting for '$1' on the screen"
}

# wait_row N REGEX: until row N (from 0) matches REGEX (WAIT_STILL at most).
wait_row() {
    for _ in $(seq $((WAIT_STILL * 10))); do
        screen_text | sed -n "$(($1 + 1))p" | grep -qE -- "$2" && return 0
        sleep 0.1
    done
    screen_text | cat -A >&2
    fail "timed out waiting for row $1 to match '$2'"
}

row() {
    screen_text | sed -n "$(($1 + 1))p"
}

keys() {
    tm send-keys -t t "$@"
}

# Ends the driver with its "stop" command and checks its exit status.
stop_driver() {
    keys C-u "${1:-}stop" Enter
    wait_screen "EXIT:0"
}
