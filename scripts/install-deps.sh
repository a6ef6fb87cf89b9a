#!/usr/bin/env bash
# Installs the Debian 12 packages the engine and its tests build and run with.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libminizip-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libfreetype-dev fonts-dejavu-core
  nettle-dev libgmp-dev
  libgeoip-dev geoip-database
  libncurses-dev
  libglew-dev libglu1-mesa-dev libgl-dev libegl-dev libegl-mesa0 libgl1-mesa-dri mesa-utils
  libopenal-dev libvorbis-dev libogg-dev libopus-dev libopusfile-dev
  sox vorbis-tools opus-tools
  ffmpeg
  libsdl2-dev libx11-dev
  libcurl4-openssl-dev
  xvfb xauth xfonts-base xdotool tmux iproute2 util-linux procps python3
)

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "Installing packages needs root: run 'sudo $0' (or install: ${packages[*]})" >&2
    exit 1
  fi
else
  SUDO=
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
