#!/usr/bin/env bash
# Installs what is needed, builds the engine and runs it: korvessa with the
# commands given (by default a short greeting and quit).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target korvessa

if [ $# -eq 0 ]; then
  set -- +"echo Orvane is running" +quit
fi
exec "$build/korvessa" "$@"
