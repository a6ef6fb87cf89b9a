#!/usr/bin/env bash
# Installs what is needed, builds the engine and runs it: korvessa with the
# commands given (by default a few seconds of a local game on our map with
# both test game modules, then quit). Without a display the client runs on
# the null renderer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target korvessa

if [ $# -eq 0 ]; then
  # Our modules are native ones (the sandbox loader is not shipped); the
  # module settings are cheat-protected, hence "devmap". Nothing leaves the
  # machine: the network is off, the game runs over loopback.
  set -- -set net_enabled 0 -set vm.sgame.type 3 -set vm.cgame.type 3 +devmap plaza \
    "+delay 4000 cgame_status" "+delay 4100 quit"
fi
exec "$build/korvessa" "$@"
