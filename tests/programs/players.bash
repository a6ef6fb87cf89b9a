# Helpers of the program tests in which several players play in windows of
# their own: player p has displays[p] (an Xvfb server of its own), engines[p]
# (its game's process), logs[p], names[p] and, once known, slots[p] (its
# client number on the host, whose game is player 0 and whose sgame logs
# every command, sgame.logClients). Sourced first: it runs the test in a
# network namespace of its own and needs Xvfb and xdotool.
source "$(dirname "$0")/netns.bash"
source "$(dirname "$0")/lib.bash"
ip link set lo up || { echo "skipped: the network namespace cannot be set up here (ip link refused)"; exit 77; }
require_window_tools

engines=()
displays=()

# start_displays N: N Xvfb servers, one per player.
start_displays() {
    for _ in $(seq "$1"); do
        start_xvfb 800x600x24
        displays+=("$DISPLAY")
    done
    unset DISPLAY
}
# The settings every player's game starts with: the network on 127.0.0.1,
# our native modules, the cgame's log of what it draws, a small window.
game=(-set common.breakpad.enabled 0 -set net_enabled 1 -set net_ip 127.0.0.1 -set vm.sgame.type 3
      -set vm.cgame.type 3 -set cgame.log 1 -set r_mode 3 -set r_fullscreen 0)

# focus PLAYER: that game's window takes the keyboard, as a window manager
# would give it on a click.
focus() {
    local window
    window=$(DISPLAY=${displays[$1]} timeout 60 xdotool search --sync --pid "${engines[$1]}" | head -1)
    [ -n "$window" ] || fail "no window of ${names[$1]}"
    DISPLAY=${displays[$1]} xdotool windowfocus --sync "$window"
}
# said PLAYER LINE: the console opened, the line entered, the console closed.
said() {
    local d=${displays[$1]}
    focus "$1"
    DISPLAY=$d xdotool key grave
    sleep 0.3
    DISPLAY=$d xdotool type --delay 20 -- "$2"
    DISPLAY=$d xdotool key Return
    sleep 0.3
    DISPLAY=$d xdotool key grave
}
# typed PLAYER LINE: the line typed and entered (the console of a game that
# is not connected takes the keys).
typed() {
    focus "$1"
    DISPLAY=${displays[$1]} xdotool type --delay 20 -- "$2"
    DISPLAY=${displays[$1]} xdotool key Return
}
# seen PLAYER TEXT: that player's screen shows TEXT (a whole line).
seen() { wait_match "${logs[$1]}" "cgame: text $2" -xF; }
# count FILE TEXT: how many lines of FILE hold TEXT.
count() { grep -c -F -- "$2" "$1"; }
# wait_more FILE TEXT N: until FILE holds TEXT more than N times.
wait_more() { until_progress "one more '$2'" "$1" more_than "$1" "$2" "$3"; }
more_than() { [ "$(count "$1" "$2")" -gt "$3" ]; }
# walks PLAYER: while the player holds W (or, facing a wall, S), the host's
# sgame puts it in more than one place within WALK_COMMANDS of its commands
# (however slowly they come); the failure names $when.
WALK_COMMANDS=500
walks() {
    local p=$1 num=${slots[$1]} key from host=${logs[0]}
    for key in w s; do
        focus "$p"
        from=$(wc -l <"$host")
        DISPLAY=${displays[$p]} xdotool keydown $key
        until_progress "${names[$p]}'s commands while $key is held" "$host" walked_or_stood
        DISPLAY=${displays[$p]} xdotool keyup $key
        [ "$WALKED" = yes ] && return 0
    done
    grep "^sgame: client $num think " "$host" | tail -5 >&2
    fail "${names[$p]} (client $num) did not move $when"
}
# walked_or_stood: for walks, the player has moved (WALKED yes) or has sent
# WALK_COMMANDS commands without moving (WALKED no).
walked_or_stood() {
    local commands
    commands=$(tail -n +$((from + 1)) "$host" | grep "^sgame: client $num think ")
    WALKED=yes
    grep " forward -\?127 origin " <<<"$commands" | awk '{ print $9, $10, $11 }' | sort -u | sed -n 2p | grep -q . &&
        return 0
    WALKED=no
    [ "$(grep -c . <<<"$commands")" -ge "$WALK_COMMANDS" ]
}
# slot_of PLAYER MAP: the client number the player's cgame was given on its
# newest start of MAP.
slot_of() { sed -n "s/^cgame: init map $2 client \\([0-9]*\\) .*/\\1/p" "${logs[$1]}" | tail -1; }
