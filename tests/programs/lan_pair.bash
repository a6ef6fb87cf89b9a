# Sourced first by the tests in which a host and a joiner play over UDP: runs
# the test in a network namespace of its own (127.0.0.1 only), starts one
# Xvfb server for both games' windows (the real renderer; building every GLSL
# program is not the point) and stops every process in `engines` at the end,
# held ones too. `port` is the host's, `game` the settings both start with.
source "$(dirname "$0")/netns.bash"
source "$(dirname "$0")/lib.bash"
ip link set lo up || { echo "skipped: the network namespace cannot be set up here (ip link refused)"; exit 77; }

# lib.bash's exit trap ends every game started here, held ones too.
engines=()
start_xvfb 800x600x24

port=$((40000 + RANDOM % 20000))
game=(-set common.breakpad.enabled 0 -set net_enabled 1 -set net_ip 127.0.0.1 "${LAZY[@]}"
      -set r_mode 3 -set r_fullscreen 0 -set cgame.log 1)
