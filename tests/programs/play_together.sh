# Two players as they meet our game, each in a window on an Xvfb server of
# its own, in a network namespace of the test's own (UDP on 127.0.0.1 only),
# typing on their consoles with xdotool. What each screen shows is read from
# the cgame's log of every new line of text it draws:
# - a connection to a port nobody answers shows "Connecting to ..." within a
#   second of the typed "connect", the attempts counting up, and once given
#   up the reason, "Server does not answer.";
# - the host keeps its one public slot for its own player and the other one
#   behind a password: a joiner without it is refused, and its screen says
#   why, "Server is full." (not that its challenge was spent); with the
#   password it joins;
# - Escape on the "Not connected" screen opens the menu, whose first entry
#   goes back to the screen;
# - a player joining the host is announced on both screens, a rename too;
# - a line typed without a slash is chat: it shows on the other player's
#   screen and on the sender's own; a command the server does not know is
#   answered on the screen of the one who typed it;
# - the menu's Disconnect leaves the game, and the host is told;
# - the host's "kick NAME" removes the player, whose screen says why, and
#   the host's screen says who was kicked;
# - a host that dies leaves the game saying "Connection interrupted", then
#   the game ends with "Server connection timed out.".
source "$(dirname "$0")/netns.bash"
source "$(dirname "$0")/lib.bash"
ip link set lo up || { echo "skipped: the network namespace cannot be set up here (ip link refused)"; exit 77; }
require_window_tools

engines=()
start_xvfb 800x600x24
joinDisplay=$DISPLAY
start_xvfb 800x600x24
hostDisplay=$DISPLAY

host="$WORK/host.log"
join="$WORK/join.log"
port=$((40000 + RANDOM % 10000))
silent=$((port + 10000))

# wait_text LOG TEXT: the cgame of LOG draws TEXT (a whole line).
wait_text() { wait_match "$1" "cgame: text $2" -xF; }
# focus DISPLAY PID: the window of that game takes the keyboard, as a window
# manager would give it on a click (SDL drops typed text without it).
focus() {
    local window
    window=$(DISPLAY=$1 timeout 30 xdotool search --sync --pid "$2" | head -1)
    [ -n "$window" ] || fail "no window of process $2"
    DISPLAY=$1 xdotool windowfocus --sync "$window"
}
# typed DISPLAY LINE: the line typed on the console and entered.
typed() {
    DISPLAY=$1 xdotool type --delay 20 -- "$2"
    DISPLAY=$1 xdotool key Return
}
# said DISPLAY LINE: the console opened, the line entered, the console closed.
# In a game only: the join's load has closed the console by the time its
# player is announced, so the console key opens it.
said() {
    DISPLAY=$1 xdotool key grave
    sleep 0.3
    typed "$1" "$2"
    sleep 0.3
    DISPLAY=$1 xdotool key grave
}

game=(-set common.breakpad.enabled 0 -set net_enabled 1 -set net_ip 127.0.0.1 -set vm.sgame.type 3
      -set vm.cgame.type 3 -set cgame.log 1 -set r_mode 3 -set r_fullscreen 0)
DISPLAY=$joinDisplay LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/join" "${game[@]}" -set cl_timeout 4 \
    >"$join" 2>&1 &
engines+=($!)
wait_text "$join" "Not connected: /connect HOST or /devmap MAP on the console"
focus "$joinDisplay" "${engines[0]}"

# Disconnected, the console takes the keys.
typed "$joinDisplay" "/connect 127.0.0.1:$silent"
typedAt=$(date +%s%N)
for _ in $(seq 100); do
    grep -qxF "cgame: text Connecting to 127.0.0.1:$silent..." "$join" && break
    sleep 0.01
done
shownAt=$(date +%s%N)
grep -qxF "cgame: text Connecting to 127.0.0.1:$silent..." "$join" ||
    { cat "$join" >&2; fail "no connecting screen within a second"; }
echo "the connecting screen showed $(((shownAt - typedAt) / 1000000)) ms after the typed connect"
wait_text "$join" "Connecting to 127.0.0.1:$silent... (attempt 2)"
wait_text "$join" "Disconnected: Server does not answer."

# A way out of every screen: the menu, here with Back and Quit.
DISPLAY=$joinDisplay xdotool key Escape
wait_text "$join" "> Back <"
wait_text "$join" "Quit"
DISPLAY=$joinDisplay xdotool key Return
wait_match "$join" "^cgame: menu chose Back$" -E

DISPLAY=$hostDisplay LIBGL_ALWAYS_SOFTWARE=1 "$KORVESSA" "${LAZY[@]}" -homepath "$WORK/host" "${game[@]}" -set net_port "$port" \
    -set sv_maxclients 2 -set sv_privateClients 1 -set sv_privatePassword secret \
    -set name Host +devmap plaza >"$host" 2>&1 &
engines+=($!)
wait_text "$host" "Host entered the game"
focus "$hostDisplay" "${engines[1]}"

# A loaded host can stall for seconds while it takes a new player in: the
# short time-out is only for the two cases that wait it out.
typed "$joinDisplay" "/set cl_timeout 200"
typed "$joinDisplay" "/name Alice"
typed "$joinDisplay" "/connect 127.0.0.1:$port"
wait_text "$join" "Disconnected: Server is full."
if grep -q "No or bad challenge" "$join"; then cat "$join" >&2; fail "the refusal was followed by a spent challenge"; fi
typed "$joinDisplay" "/set password secret"
typed "$joinDisplay" "/connect 127.0.0.1:$port"
wait_text "$join" "Alice entered the game"
wait_text "$host" "Alice entered the game"
said "$joinDisplay" "/name Bob"
wait_text "$host" "Alice renamed to Bob"
wait_text "$join" "Alice renamed to Bob"

said "$hostDisplay" "hello from the host"
wait_text "$join" "Host: hello from the host"
wait_text "$host" "Host: hello from the host"
said "$joinDisplay" "/frobnicate now"
wait_text "$join" "unknown command frobnicate"

# The menu's Disconnect leaves the game: the host is told, the leaver's
# screen is the console's again.
DISPLAY=$joinDisplay xdotool key Escape
wait_text "$join" "> Resume <"
DISPLAY=$joinDisplay xdotool key Down
wait_text "$join" "> Disconnect <"
DISPLAY=$joinDisplay xdotool key Return
wait_text "$host" "Bob disconnected"
wait_text "$join" "Not connected: /connect HOST or /devmap MAP on the console"
typed "$joinDisplay" "/connect 127.0.0.1:$port"
wait_text "$host" "Bob entered the game"

said "$hostDisplay" "/kick Bob"
# The reason is wider than the window: broken between words.
wait_text "$join" "Disconnected: Server disconnected: was kicked by the server"
wait_text "$join" "operator"
wait_text "$host" "Bob was kicked by the server operator"
for pid in "${engines[@]}"; do
    kill -0 "$pid" 2>/dev/null || { cat "$host" "$join" >&2; fail "a game ended early"; }
done

# Back in, then the host dies: the frozen game says so after 3 seconds, and
# once "cl_timeout" (4 here) has passed the game ends with the reason.
joined=$(grep -cxF "cgame: text Bob entered the game" "$join")
typed "$joinDisplay" "/connect 127.0.0.1:$port"
joined_again() { [ "$(grep -cxF "cgame: text Bob entered the game" "$join")" -gt "$joined" ]; }
until_progress "Bob's second entry" "$join" joined_again
said "$joinDisplay" "/set cl_timeout 4"
wait_match "$join" "^\]/set cl_timeout 4$" -E
kill -9 "${engines[1]}"
wait_text "$join" "Connection interrupted"
wait_text "$join" "Disconnected: Server connection timed out."
kill -0 "${engines[0]}" 2>/dev/null || { cat "$join" >&2; fail "the joining game ended"; }
echo ok
