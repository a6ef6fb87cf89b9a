# The curses console at 80x24: the title and border rows, the log rows 1..21,
# the clock and the input line; resizing, paging and history.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/tmux.bash"

border='^[q─]{80}$'
start_driver 80 24 TERM=screen LANG=C.UTF-8 -- --curses
wait_screen "console driver ready"
wait_row 0 '^[q─]{30}\[ Korvessa Console \][q─]{30}$'
wait_row 22 "$border"
# The clock: hour and minute in brackets with a colon or a blank, then the prompt.
wait_row 23 '^\[[0-2][0-9][: ][0-5][0-9]\] ->$'
[ "$(row 1)" = "console driver ready" ] || fail "row 1: '$(row 1)'"

keys "print ^1red ^*plain"
wait_row 23 '^\[.....\] -> print \^1red \^\*plain$'
keys Enter
# The typed line is echoed to the log, then the command's output.
wait_row 2 '^-> print red plain$'
wait_row 3 '^red plain$'
wait_row 23 '^\[.....\] ->$'
# Colours in the log, none in the title's brackets but green.
screen_escapes | sed -n 4p | cat -v | grep -qF '^[[31mred' || fail "no red: $(screen_escapes | sed -n 4p | cat -v)"

# Editing keys: home, transpose, delete, history.
keys "bc" C-a "a" C-e C-t
wait_row 23 '^\[.....\] -> acb$'
keys C-u "print again" Enter
wait_row 5 '^again$'
keys Up
wait_row 23 '^\[.....\] -> print again$'
keys Up
wait_row 23 '^\[.....\] -> print \^1red \^\*plain$'
keys Down Down
wait_row 23 '^\[.....\] ->$'

# Page Up on a log that fits the screen changes nothing and writes no "(more)".
keys PPage
sleep 0.3
wait_row 22 "$border"

# A longer log: the newest lines stay in view, Page Up shows "(more)",
# Page Down back at the end restores the border.
# Each line's output is waited for, so echoes and outputs alternate even on a
# loaded machine and the page boundaries below stay where they are.
for i in $(seq 1 30); do
    keys "print line $i" Enter
    for _ in $(seq $((WAIT_STILL * 20))); do
        screen_text | grep -qx "line $i" && break
        sleep 0.05
    done
done
wait_row 21 '^line 30$'
keys PPage
wait_row 22 '^[q─]{73}\(more\)[q─]$'
# Five rows further up; typed lines are echoed at once and their output
# follows at the next frame, so the exact row depends on the typing speed.
wait_row 21 '^(-> print )?line 2[0-9]$'
keys NPage
wait_row 22 "$border"
wait_row 21 '^line 30$'

# Too small a terminal: the layout stays. Then a real resize redraws it all.
tm resize-window -t t -x 11 -y 24
sleep 0.5
tm resize-window -t t -x 100 -y 30
wait_row 0 '^[q─]{40}\[ Korvessa Console \][q─]{40}$'
wait_row 28 '^[q─]{100}$'
wait_row 27 '^line 30$'
wait_row 29 '^\[.....\] ->$'

stop_driver
[ "$(stat -c %a "$HOME/conhistory")" = 600 ] || fail "conhistory mode $(stat -c %a "$HOME/conhistory")"
exit 0
