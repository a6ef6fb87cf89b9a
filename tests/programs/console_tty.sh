# The tty console: the "]" prompt, line editing, up-arrow history, tab
# completion and ANSI colours.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/tmux.bash"

# A history to read, so that no "Couldn't read conhistory" line moves the
# rows this test reads.
: >"$HOME/conhistory"
start_driver 80 24 TERM=xterm
wait_screen "console driver ready"
keys "print ^1red ^2green ^*plain ^^1" Enter
wait_screen "red green plain ^1"
# The prompt comes back under the output.
wait_row 3 '^\]$'
[ "$(row 1)" = "]print ^1red ^2green ^*plain ^^1" ] || fail "typed line: '$(row 1)'"

# Colour codes become ANSI colours; "^*" resets (tmux reports it as the
# default foreground).
escapes=$(screen_escapes | sed -n 3p | cat -v)
case "$escapes" in
*"^[[31mred "*"^[[32mgreen "*"^[[39mplain ^1"* | *"^[[31mred "*"^[[32mgreen "*"^[[0mplain ^1"*) ;;
*) fail "colours: $escapes" ;;
esac

# Up recalls the last line, whatever was typed; left arrow changes nothing.
keys "draft" Up
wait_row 3 '^\]print \^1red \^2green \^\*plain \^\^1$'
keys Left Left Down
wait_row 3 '^\]draft$'
# A backspace drops whatever else is pending: one key at a time.
keys BSpace
wait_row 3 '^\]draf$'
keys BSpace
wait_row 3 '^\]dra$'
keys "y" Enter
wait_screen "unknown command: dray"

# Ctrl-U empties the line; tab completion inserts the slash and the name.
keys "garbage" C-u "pri" Tab
wait_row 5 '^\]/print$'
keys "completed" Enter  # the blank after the name is there
wait_screen "completed"

stop_driver

# Without colours the codes are left out; an escaped caret shows as one.
new_server
start_driver 80 24 TERM=xterm -- --no-color
wait_screen "console driver ready"
keys "print ^1red ^^" Enter
wait_row 2 '^red \^$'
screen_escapes | sed -n 3p | cat -v | grep -qF '^[[' && fail "colour sequences: $(screen_escapes | sed -n 3p | cat -v)"
stop_driver
# The terminal is back in canonical mode with echo after the shutdown.
tm send-keys -t t "echoed" 
wait_screen "echoed"
exit 0
