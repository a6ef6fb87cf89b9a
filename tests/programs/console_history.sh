# "conhistory": loaded at start, rewritten after every command with the
# newest 512 lines, owner-only, and browsed with the up arrow; a line with a
# password (a connect's, a secret cvar's value) runs but is not kept.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/tmux.bash"

for i in $(seq 1 600); do echo "print old $i"; done >"$HOME/conhistory"
chmod 644 "$HOME/conhistory"
start_driver 80 24 TERM=xterm
wait_screen "console driver ready"
keys Up
wait_row 1 '^\]print old 600$'
# History keys drop what else is pending: one key at a time.
keys Up
wait_row 1 '^\]print old 599$'
keys Up
wait_row 1 '^\]print old 598$'
keys C-u "print new" Enter
wait_screen "new"
[ "$(wc -l <"$HOME/conhistory")" -eq 512 ] || fail "conhistory has $(wc -l <"$HOME/conhistory") lines"
[ "$(head -n 1 "$HOME/conhistory")" = "print old 90" ] || fail "oldest kept: $(head -n 1 "$HOME/conhistory")"
[ "$(tail -n 1 "$HOME/conhistory")" = "print new" ] || fail "newest: $(tail -n 1 "$HOME/conhistory")"
[ "$(stat -c %a "$HOME/conhistory")" = 600 ] || fail "conhistory mode $(stat -c %a "$HOME/conhistory")"
stop_driver

# The next start sees the saved lines.
new_server
start_driver 80 24 TERM=xterm
wait_screen "console driver ready"
keys Up
wait_row 1 '^\]stop$'
keys Up
wait_row 1 '^\]print new$'
# The bottom row holds the input line.
prompt() { screen_text | grep -v '^$' | tail -1; }
keys C-u 'connect "kor://pw@host"' Enter
wait_screen "unknown command: connect"
keys C-u "set password hunter2" Enter
keys Up
for _ in $(seq $((WAIT_STILL * 10))); do
    [ "$(prompt)" = "]stop" ] && break
    sleep 0.1
done
[ "$(prompt)" = "]stop" ] || { screen_text >&2; fail "up after the password lines shows '$(prompt)'"; }
if grep -qE "pw@|hunter2" "$HOME/conhistory"; then cat "$HOME/conhistory" >&2; fail "conhistory holds a password"; fi
stop_driver
[ "$(tail -n 2 "$HOME/conhistory" | head -n 1)" = "print new" ] || fail "history after the restart"
exit 0
