#!/usr/bin/env bash
# The run command typed with sudo by a desktop user: root installs, then the
# build and the program run as that user, in their session, and what an
# earlier run as root left in their clone is theirs again. Run as root (as
# the test command runs), with the system's `nobody` as the desktop user and
# a runtime folder of its own in a scratch folder; nothing is built.
source "$(dirname "$0")/lib.sh"
((EUID == 0)) || { echo "needs root, to act as another user"; exit 77; }
user=nobody
uid=$(id -u "$user")
group=$(id -gn "$user")
scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
source "$root/tools/desktop_user.sh"

# A listening socket at each path, as a compositor or a bus leaves one.
sockets() { perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $_, Listen => 1) or die "$_: $!" for @ARGV' "$@"; }
owned_by() { [[ "$(stat -c %U "$2")" == "$1" ]]; }

# Whom the run command builds and runs as: the user who typed sudo, and
# only in a clone of their own.
mine=$scratch/mine
theirs=$scratch/theirs
mkdir "$mine" "$theirs"
chown "$user:$group" "$mine"
# what | SUDO_USER (- for none) | clone | the user, or - to stay root
while IFS='|' read -r what sudo_user clone expected; do
  got=$(if [[ $sudo_user == - ]]; then unset SUDO_USER; else export SUDO_USER=$sudo_user; fi
        desktop_user "$clone" 2> /dev/null) || got=-
  check "desktop user, $what: $expected (got $got)" test "$got" == "$expected"
done << EOF
root with no sudo|-|$mine|-
sudo typed by root|root|$mine|-
sudo typed by the clone's owner|$user|$mine|$user
sudo typed by a user of a clone that is root's|$user|$theirs|-
a SUDO_USER the system does not know|no-such-user-here|$mine|-
EOF

# The session found again from the runtime folder, sudo having left root's
# XDG_RUNTIME_DIR or none.
runtime_root=$scratch/run-user
runtime=$runtime_root/$uid
mkdir -p "$runtime"
sockets "$runtime/wayland-1" "$runtime/bus"
touch "$runtime/wayland-0.lock" "$runtime/wayland-1.lock"
chown -R "$user:$group" "$runtime"
chmod 700 "$runtime"
# what | WAYLAND_DISPLAY as sudo left it | the runtime folder's owner | expected environment
while IFS='|' read -r what wayland owner expected; do
  chown "$owner" "$runtime"
  session=$(if [[ -n $wayland ]]; then export WAYLAND_DISPLAY=$wayland; fi
            user_session_env "$user" "$runtime_root"
            XDG_RUNTIME_DIR=/run/user/0 env "${session_env[@]}" \
              sh -c 'echo "$USER $HOME ${XDG_RUNTIME_DIR:--} ${WAYLAND_DISPLAY:--} ${DBUS_SESSION_BUS_ADDRESS:--}"')
  check "session env, $what: $expected (got $session)" test "$session" == "$expected"
done << EOF
sudo dropped WAYLAND_DISPLAY||$user|$user $(getent passwd $user | cut -d: -f6) $runtime wayland-1 unix:path=$runtime/bus
sudo kept WAYLAND_DISPLAY|wayland-7|$user|$user $(getent passwd $user | cut -d: -f6) $runtime wayland-7 unix:path=$runtime/bus
a runtime folder that is not the user's||root|$user $(getent passwd $user | cut -d: -f6) - - -
EOF
chown "$user" "$runtime"

# The whole command, on a clone where an earlier run as root left a build
# and stored files: tools/ as it is, a setup and a program that say who ran
# them and with what.
clone=$scratch/clone
mkdir -p "$clone/tools" "$clone/build/sub" "$clone/Pattern Files/b1" "$clone/test-artefacts"
cp "$root/tools/run.sh" "$root/tools/desktop_user.sh" "$clone/tools/"
cat > "$clone/tools/setup.sh" << EOF
echo "setup \$(id -un) \$*" >> "$scratch/calls"
EOF
cat > "$clone/build/qv418" << EOF
#!/bin/sh
echo "qv418 \$(id -un) \$HOME \$(pwd)" >> "$scratch/calls"
EOF
chmod +x "$clone/build/qv418"
touch "$clone/build/sub/object.o" "$clone/Pattern Files/b1/pattern1" "$clone/bassline2" \
  "$clone/test-artefacts/log" "$scratch/outside" "$scratch/calls"
chmod 666 "$scratch/calls"
chown -R "$user:$group" "$clone"
chown -R root:root "$clone/build" "$clone/Pattern Files/b1/pattern1" "$clone/bassline2" "$clone/test-artefacts"
ln -s "$scratch/outside" "$clone/build/link"
SUDO_USER=$user bash "$clone/tools/run.sh" > "$scratch/said" 2>&1
cat "$scratch/said"
home=$(getent passwd "$user" | cut -d: -f6)
check "setup installs as root, then the user builds and runs the program in the clone" \
  diff <(printf '%s\n' "setup root --packages" "setup $user " "qv418 $user $home $clone") "$scratch/calls"
for left in build build/sub/object.o build/qv418 "Pattern Files/b1/pattern1" bassline2; do
  check "$left, left by root, is the user's again" owned_by "$user" "$clone/$left"
done
check "a link's target outside the clone stays root's" owned_by root "$scratch/outside"
check "what the run command did not make stays as it was" owned_by root "$clone/test-artefacts/log"
finish
