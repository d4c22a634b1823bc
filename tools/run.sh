#!/usr/bin/env bash
# Sets up what is missing, then starts the drum machine from the repository
# root, where its "Pattern Files" and bassline files live. Typed by a user,
# it asks for root (sudo) only to install packages; typed with sudo, it
# installs as root, then builds and starts the program as the user who typed
# it, in their session: a desktop's sound server answers its own user alone,
# and a build as root would leave root's files in their clone. Root with no
# sudo (CI, a fresh machine) builds and runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/desktop_user.sh
if user=$(desktop_user "$PWD"); then
  bash tools/setup.sh --packages
  hand_back "$PWD" "$user"
  user_session_env "$user"
  exec setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups env "${session_env[@]}" bash tools/run.sh
fi
echo "Building the drum machine in build/ (the first build takes a few minutes), then starting it."
bash tools/setup.sh
exec ./build/qv418
