#!/usr/bin/env bash
# Sets up whatever is missing on a Debian 12 machine: the packages the
# program needs (through sudo when not run as root), and its build with the
# resource store (build/qv418), quietly: the build's log is shown only when
# it fails; QV_JOBS bounds its parallel jobs (all cores by default). With
# --test, also the test tools, and the build of everything (tests, fuzz
# target, benchmarks), shown as it goes. With --packages, the packages
# alone.
# Idempotent: a second run installs nothing and rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

testing=""
packages_only=""
[[ "${1:-}" == "--test" ]] && testing=1
[[ "${1:-}" == "--packages" ]] && packages_only=1

packages=(build-essential cmake pkg-config qt6-base-dev qt6-qpa-plugins libsndfile1-dev librtaudio-dev
          libreaderwriterqueue-dev libasound2-dev libpipewire-0.3-dev libpulse-dev libsoxr-dev libdbus-1-dev libpng-dev libxcb1-dev
          fonts-dejavu-core fonts-liberation)
if [[ -n "$testing" ]]; then
  packages+=(libgtest-dev xvfb openbox wmctrl xdotool x11-utils imagemagick pulseaudio pulseaudio-utils sox
             aubio-tools clang libclang-rt-14-dev clang-format
             pipewire pipewire-pulse wireplumber dbus-daemon jack-capture weston qt6-wayland x11-xkb-utils
             stress-ng llvm)
  # llvm brings llvm-symbolizer, by which ThreadSanitizer names the frames
  # of a report: the thread tests' suppressions of libpulse's own locks go
  # by those names, and match nothing without it.
  # The JACK test's server: jackd1, on the libjack that the build's RtAudio
  # links (jackd2 brings another, and apt would remove librtaudio-dev for
  # it). A machine with a jackd of its own keeps that one.
  command -v jackd > /dev/null || packages+=(jackd1)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  as_root=()
  if ((EUID != 0)); then
    command -v sudo > /dev/null ||
      { echo "Missing: ${missing[*]}. As root: apt-get install ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
    echo "Installing, as root through sudo: ${missing[*]}"
  else
    echo "Installing: ${missing[*]}"
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[[ -n "$packages_only" ]] && exit 0

# Tests on with --test, and warnings as errors, as the test command builds;
# without it, a new build leaves the tests out and a build that has them
# keeps them, since only the program is built below.
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ -n "$testing" ]]; then
  configure+=(-DBUILD_TESTING=ON -DQV_WERROR=ON)
elif [[ ! -f build/CMakeCache.txt ]]; then
  configure+=(-DBUILD_TESTING=OFF)
fi
# -UCLANGXX, -UCLANG_FORMAT: look for clang++ and clang-format afresh, which
# the test packages may have just brought.
cmake -S . -B build "${configure[@]}" -UCLANGXX -UCLANG_FORMAT > build-configure.log 2>&1 ||
  { cat build-configure.log; exit 1; }
rm -f build-configure.log
if [[ -n "$testing" ]]; then
  cmake --build build -j "$(nproc)"
else
  cmake --build build --target qv418 -j "${QV_JOBS:-$(nproc)}" > build/build.log 2>&1 ||
    { cat build/build.log >&2; echo "The build failed; its log is build/build.log." >&2; exit 1; }
fi
