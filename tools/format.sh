#!/usr/bin/env bash
# Formats every C++ file of the repository by its .clang-format, in place.
# With --check it changes nothing, names each file that does not match, and
# fails (the test command runs it so).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find app bassline bench editing mainwindow patterns platform sequencer sound tests tools \
  -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [[ "${1:-}" == "--check" ]]; then
  exec clang-format --dry-run --Werror "${files[@]}"
fi
clang-format -i "${files[@]}"
