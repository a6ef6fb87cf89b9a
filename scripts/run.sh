#!/usr/bin/env bash
# Installs what is needed, builds the engine and runs it: korvessa with the
# commands given, or by default a local game with both test game modules on
# our map plaza (KORVESSA_MAP=name plays another map). On a usable display
# either opens a window and plays until quit. Without one both run under an
# Xvfb server of their own: korvessa with the commands given until it ends,
# or the default game for a few seconds, which saves a screenshot once the
# client is in the game and prints where the screenshot is.
#
# KORVESSA=path/to/korvessa skips the installation and the build and runs
# that program instead (the program tests run the sanitizer build so).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${KORVESSA:-}" ]; then
  korvessa=$KORVESSA
else
  bash scripts/install-deps.sh
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TESTS=OFF
  cmake --build "$build" -j "$(nproc)" --target korvessa
  korvessa=$build/korvessa
fi

# The client needs an audio device. A machine with neither a sound card nor
# a sound server gets OpenAL Soft's null output; ALSOFT_DRIVERS, when set,
# is left as it is.
if [ -z "${ALSOFT_DRIVERS+set}" ] && ! ls /dev/snd/pcm* >/dev/null 2>&1 &&
  ! [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/pulse/native" ] &&
  ! [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/pipewire-0" ]; then
  echo "run.sh: no sound device; the game plays on OpenAL Soft's null output (ALSOFT_DRIVERS=null)"
  export ALSOFT_DRIVERS=null
fi

# Our modules are native ones (the sandbox loader is not shipped); the
# client module's type is cheat-protected, hence "devmap". Nothing leaves the
# machine: the network is off, the game runs over loopback.
game=(-set net_enabled 0 -set vm.sgame.type 3 -set vm.cgame.type 3)
map=${KORVESSA_MAP:-plaza}

# A display is usable when a GL client can talk to it.
if [ -n "${DISPLAY:-}" ] && timeout 20 glxinfo -B >/dev/null 2>&1; then
  [ $# -gt 0 ] && exec "$korvessa" "$@"
  exec "$korvessa" "${game[@]}" +devmap "$map"
fi

# No usable display: a virtual one, as the program always needs a window
# (also a host on a machine without a screen). Xvfb picks a free display
# number and writes it to the descriptor once it accepts connections.
seconds=${KORVESSA_SECONDS:-3}
work=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 600); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if ! [ -s "$work/display" ]; then
  cat "$work/xvfb.log" >&2
  echo "run.sh: no display, and Xvfb did not start" >&2
  exit 1
fi
display=":$(head -1 "$work/display")"
# Nobody sees the virtual screen: a fatal error ends the run at once, where a
# message box would wait for a person.
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 SDL_VIDEODRIVER=x11 KORVESSA_ERROR_BOX_SECONDS=0

# With commands: korvessa with them on the virtual display, until it ends.
if [ $# -gt 0 ]; then
  echo "run.sh: no usable display; korvessa runs on Xvfb $display (process $xvfb)"
  status=0
  "$korvessa" "$@" || status=$?
  exit "$status"
fi
echo "run.sh: no usable display; playing on Xvfb $display (process $xvfb) for $seconds seconds"

# The window takes the virtual screen's size, and the programs are built
# as they are first used: a few seconds of play need few of them. The client
# runs "activeAction" once it is in the game: the screenshot is of a frame
# of the game, then it quits.
wait_ms=$((seconds * 1000))
active="echo Client active: the screenshot follows in $wait_ms ms; delay $wait_ms screenshotPNG; delay $((wait_ms + 500)) cgame_status; delay $((wait_ms + 600)) quit"
status=0
# A game that never gets there (a map that does not load) is stopped after
# a quarter of an hour.
GALLIUM_DRIVER=llvmpipe timeout $((seconds + 900)) "$korvessa" "${game[@]}" -set r_lazyShaders 2 \
  -set activeAction "$active" +devmap "$map" 2>&1 | tee "$work/out" || status=$?

# The engine prints the name relative to its home directory.
shot=$(sed -n 's/^.*Wrote \(screenshots\/korvessa_[^ ]*\.png\).*$/\1/p' "$work/out" | tail -1)
home=${XDG_DATA_HOME:-$HOME/.local/share}/korvessa
if [ -z "$shot" ] || ! [ -s "$home/$shot" ]; then
  echo "run.sh: the game ended without a screenshot" >&2
  exit 1
fi
echo "Screenshot: $(cd "$home" && realpath "$shot")"
exit "$status"
