# The run command's way from root to the desktop user who typed
# `sudo bash tools/run.sh` (sourced, not run). A desktop's sound server
# serves its own user alone, and a build made as root leaves files in that
# user's clone that they cannot change: so root installs, and the user
# builds and plays. sudo resets the environment to root's, so the user's
# session is found again from the system: their home, their runtime folder
# /run/user/UID and the Wayland display and session bus in it.

# desktop_user REPO: the user to build and run as, when root runs this
# through sudo for a user who owns the clone REPO; fails otherwise (root
# itself, or no sudo: CI and a fresh machine build and run as root). A clone
# owned by someone else stays root's business: its owner's files are not
# taken over, and the program runs as root, as it did before.
desktop_user() {
  local repo=$1 uid
  ((EUID == 0)) && [[ -n "${SUDO_USER:-}" && "$SUDO_USER" != root ]] || return 1
  uid=$(id -u "$SUDO_USER" 2> /dev/null) || return 1
  if [[ "$(stat -c %u "$repo")" != "$uid" ]]; then
    echo "tools/run.sh: $repo belongs to $(stat -c %U "$repo"), not to $SUDO_USER: the program runs as root," \
      "where it reaches no user's sound server. A clone of $SUDO_USER's own runs as $SUDO_USER." >&2
    return 1
  fi
  echo "$SUDO_USER"
}

# user_session_env USER [RUNTIME_ROOT]: fills the array session_env with the
# arguments of env(1) that give USER's session back: HOME, USER, LOGNAME,
# and, where USER has a runtime folder of their own under RUNTIME_ROOT
# (/run/user), XDG_RUNTIME_DIR, through which libpulse finds their sound
# server, a WAYLAND_DISPLAY found there when sudo dropped it, and their
# session bus. DISPLAY, XAUTHORITY and a PULSE_SERVER given are kept as
# they come. A runtime folder that is not USER's own is never handed on.
user_session_env() {
  local user=$1 runtime_root=${2:-/run/user} uid home runtime socket
  uid=$(id -u "$user")
  home=$(getent passwd "$user" | cut -d: -f6)
  session_env=(-u XDG_RUNTIME_DIR -u MAIL "HOME=$home" "USER=$user" "LOGNAME=$user")
  runtime=$runtime_root/$uid
  [[ -d "$runtime" && ! -L "$runtime" && "$(stat -c %u "$runtime")" == "$uid" ]] || return 0
  session_env+=("XDG_RUNTIME_DIR=$runtime")
  if [[ -z "${WAYLAND_DISPLAY:-}" ]]; then
    # The compositor's socket beside its .lock file; the first by name is
    # the one a session's first compositor takes, wayland-0.
    for socket in "$runtime"/wayland-*; do
      [[ -S "$socket" ]] && { session_env+=("WAYLAND_DISPLAY=${socket##*/}"); break; }
    done
  fi
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && -S "$runtime/bus" ]]; then
    session_env+=("DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus")
  fi
}

# hand_back REPO USER: what an earlier run as root left in the clone REPO
# owned by root (the build, its configure log, and the patterns and
# basslines the program stored) given to USER, who now builds and plays
# there. Links are changed themselves, never followed.
hand_back() {
  local repo=$1 user=$2 group path paths=() given
  group=$(id -gn "$user")
  for path in build build-configure.log "Pattern Files" bassline1 bassline2 bassline3 .bassline[123].new-*; do
    [[ -e "$repo/$path" || -L "$repo/$path" ]] && paths+=("$repo/$path")
  done
  ((${#paths[@]})) || return 0
  given=$(find "${paths[@]}" -user 0 -exec chown -h "$user:$group" {} + -print | wc -l)
  if ((given)); then
    echo "tools/run.sh: $given files and folders an earlier run as root left in $repo (build/ and stored patterns) are $user's again."
  fi
}
