#!/usr/bin/env bash
# Sets up what is missing, then starts the drum machine from the repository
# root, where its "Pattern Files" and bassline files live.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Building the drum machine in build/ (the first build takes a few minutes), then starting it."
bash tools/setup.sh
exec ./build/qv418
