#!/usr/bin/env bash
# Sets up whatever is missing on a Debian 12 machine (as root): the packages,
# the build, the resource store. With --test, also what the tests need.
# Idempotent: a second run installs nothing and rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config qt6-base-dev qt6-qpa-plugins libsndfile1-dev librtaudio-dev
          libreaderwriterqueue-dev libasound2-dev libpulse-dev libsoxr-dev libgtest-dev libpng-dev libxcb1-dev
          fonts-dejavu-core fonts-dejavu-extra fonts-liberation)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(xvfb xauth openbox wmctrl xdotool x11-utils imagemagick pulseaudio pulseaudio-utils sox aubio-tools
            clang libclang-rt-14-dev clang-format)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The test command's builds take warnings as errors; the program's own build
# keeps what the build folder has. -UCLANGXX, -UCLANG_FORMAT: look for
# clang++ and clang-format afresh, which the test packages may have just
# brought.
werror=()
[[ "${1:-}" == "--test" ]] && werror=(-DQV_WERROR=ON)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -UCLANGXX -UCLANG_FORMAT "${werror[@]}" > build-configure.log 2>&1 ||
  { cat build-configure.log; exit 1; }
rm -f build-configure.log
cmake --build build -j "$(nproc)"
