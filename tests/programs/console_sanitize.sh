# Text from outside cannot drive the terminal: a history line that tries to
# clear the screen and retitle the pane does neither, recalled or printed.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/tmux.bash"

for mode in tty curses; do
    printf 'print "before\033[2J\033]2;owned\007after\302\233Kend"\n' >"$HOME/conhistory"
    args=()
    [ $mode = curses ] && args=(--curses)
    start_driver 80 24 TERM=xterm LANG=C.UTF-8 -- "${args[@]}"
    wait_screen "console driver ready"
    keys Up
    wait_screen 'print "before'
    keys Enter
    wait_screen "beforeafterend"
    screen_text | grep -qF "console driver ready" || fail "$mode: the screen was cleared"
    title=$(tm display-message -p -t t '#{pane_title}')
    [ "$title" != "owned" ] || fail "$mode: the pane title was changed"
    stop_driver
    new_server
done
exit 0
