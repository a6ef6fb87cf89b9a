# Output from another thread while the main thread polls input, in curses
# and in tty mode; and the tty mode coming back after a stop and continue.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/tmux.bash"

for mode in curses tty; do
    args=(--spam 3000)
    [ $mode = curses ] && args+=(--curses)
    start_driver 80 24 TERM=xterm LANG=C.UTF-8 -- "${args[@]}"
    # No backspace here: in tty mode it drops the rest of pending input.
    for _ in $(seq 20); do keys "x" Left Right; done
    wait_screen "spam done"
    keys C-u "print typed while busy" Enter
    wait_screen "typed while busy"
    screen_text | grep -q "spam 2999" || fail "$mode: the last spam line is missing"
    stop_driver
    new_server
done

# SIGCONT only raises a flag; the next poll puts the terminal back into the
# console's mode, whatever the shell did meanwhile.
start_driver 80 24 TERM=xterm
wait_screen "console driver ready"
tty=$(tm display-message -p -t t '#{pane_tty}')
shell=$(tm display-message -p -t t '#{pane_pid}')
pid=$(pgrep -P "$shell" -n)
[ -n "$pid" ] || fail "no driver process"
stty -F "$tty" -a | grep -q -- "-icanon" || fail "not in tty mode"
kill -STOP "$pid"
stty -F "$tty" icanon echo
kill -CONT "$pid"
for _ in $(seq $((WAIT_STILL * 10))); do
    stty -F "$tty" -a | grep -q -- "-icanon" && break
    sleep 0.1
done
stty -F "$tty" -a | grep -q -- "-icanon" || fail "tty mode not restored after SIGCONT"
keys "print continued" Enter
wait_screen "continued"
stop_driver
exit 0
