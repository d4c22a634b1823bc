#!/usr/bin/env bash
# Sets up what is missing (with the test tools), then runs every test: the
# unit tests, the threaded tests, the fuzz target and the end-to-end tests of
# the built program, then all of them again on a second build under
# AddressSanitizer and UBSan (build-sanitize), and the threaded tests on a
# third under ThreadSanitizer (build-tsan). The end-to-end tests get their
# own X server (Xvfb, with openbox as window manager) and their own
# PulseAudio server with a null sink; beside it runs PipeWire's pulse server
# (pipewire, wireplumber and pipewire-pulse on a session bus of their own)
# with a null sink too, for the audio test's second run; the Wayland test
# starts Weston compositors of its own. All are stopped at the end. QV_JOBS
# bounds the sanitizer builds' parallel jobs (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
bash tools/setup.sh --test
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DBUILD_TESTING=ON -DQV_WERROR=ON \
  -UCLANGXX > build-sanitize.log 2>&1 ||
  { cat build-sanitize.log; exit 1; }
rm -f build-sanitize.log
cmake --build build-sanitize -j "${QV_JOBS:-$(nproc)}"
# The threaded tests alone under ThreadSanitizer, built by clang: the command
# queue (readerwriterqueue) tells the sanitizer of its fences only under
# clang, and GCC's sanitizer cannot see them.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON -DQV_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang > build-tsan.log 2>&1 || { cat build-tsan.log; exit 1; }
rm -f build-tsan.log
cmake --build build-tsan -j "${QV_JOBS:-$(nproc)}"

work=$(mktemp -d /tmp/qv418-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "${PULSE_SERVER:-}" ]] && pactl exit 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source tools/sound_servers.sh

# The end-to-end tests show the program on this X server: a desktop's
# Wayland display, which Qt would take first, is left out.
unset WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE QT_QPA_PLATFORM
# A display number nobody uses, as the X server itself picks it (two test
# commands started at once never take the same one).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
pids+=($!)
within_5s test -s "$work/display" || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
within_5s xdpyinfo > /dev/null 2>&1 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)

export XDG_RUNTIME_DIR="$work/runtime"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse.sock"
start_pulseaudio "$XDG_RUNTIME_DIR" "$work" || exit 1
# PipeWire's pulse server, in a runtime folder of its own; the audio test's
# second run finds it through QV_PIPEWIRE_SERVER.
start_pipewire "$work/pipewire" "$work" || exit 1
export QV_PIPEWIRE_SERVER="unix:$work/pipewire/pulse/native"
# Its own socket, for the tests of the native PipeWire output; the other
# tests find no PipeWire server in XDG_RUNTIME_DIR, and play through the
# pulse server that PULSE_SERVER names.
export QV_PIPEWIRE_RUNTIME_DIR="$work/pipewire"

# run_build BUILD [ctest arguments]: a build's tests. PipeWire's set is a
# server the tests share, not the program: where it lost a program while
# they ran (a crash of its own), that is said with the program's log, the
# set is started afresh, and the tests of PipeWire that failed are taken
# again on it, once; the next build then starts on a whole set too.
run_build() {
  local build=$1 result=0
  shift
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || result=1
  if pipewire_lost "$work"; then
    rm -rf "$work/pipewire"
    start_pipewire "$work/pipewire" "$work" || return 1
    if ((result != 0)); then
      # Any other failure stands.
      result=0
      grep -qvi pipewire "$build/Testing/Temporary/LastTestsFailed.log" && result=1
      echo "The failed tests of PipeWire again, on a set started afresh:"
      ctest --test-dir "$build" --output-on-failure --rerun-failed -R '[Pp]ipe[Ww]ire' "$@" || result=1
    fi
  fi
  return $result
}

mkdir -p test-artefacts
# Extra arguments go to ctest (-R NAME runs the tests of one area). Every
# build runs, whatever the one before gives.
status=0
run_build build "$@" || status=1
echo "Under AddressSanitizer and UBSan:"
run_build build-sanitize "$@" || status=1
echo "Under ThreadSanitizer:"
run_build build-tsan "$@" || status=1
echo "tools/test.sh took $((SECONDS - started)) s"
exit $status
