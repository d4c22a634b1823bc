# Holds for the recording tests and the hold bench (sourced after lib.sh):
# the test's own sound server stopped whole, or the program's audio thread
# held alone, for a while, around a Run or in the middle of one, by
# hold_tool; and the hold as it was made, on the wall clock the takes are
# stamped on.

hold_tool="${HOLD_TOOL:-$build/tests/hold_tool}"

# The process that listens on a unix socket (its path): the server that
# answers there.
socket_owner() {  # socket_owner path
  local inode fd
  inode=$(awk -v p="$1" '$NF == p && $4 == "00010000" { print $7; exit }' /proc/net/unix)
  [[ -n $inode ]] || return 1
  fd=$(find /proc/[0-9]*/fd -maxdepth 1 -lname "socket:\[$inode\]" 2> /dev/null | head -n 1)
  [[ -n $fd ]] || return 1
  fd=${fd#/proc/}
  echo "${fd%%/*}"
}

# The sound server the program under test plays through: PipeWire where it
# reaches PipeWire's own socket, else the pulse server PULSE_SERVER names.
# Only a server of a set started as tools/sound_servers.sh starts them is
# taken, one whose socket lies in the runtime folder it was started with,
# and no desktop session's (/run/user): a hold stops a server for every
# client it has, and the test's has no other.
sound_server_pid() {
  local socket pid dir
  if [[ -n ${PIPEWIRE_RUNTIME_DIR:-} && -S $PIPEWIRE_RUNTIME_DIR/pipewire-0 ]]; then
    socket=$PIPEWIRE_RUNTIME_DIR/pipewire-0
  elif [[ ${PULSE_SERVER:-} == unix:* ]]; then
    socket=${PULSE_SERVER#unix:}
  else
    echo "no test sound server to hold (neither PIPEWIRE_RUNTIME_DIR nor a unix PULSE_SERVER)" >&2
    return 1
  fi
  dir=$(dirname "$(realpath -m "$socket")")
  pid=$(socket_owner "$socket") || { echo "no server listens on $socket" >&2; return 1; }
  if [[ $dir == /run/user/* ]] ||
    ! tr '\0' '\n' < "/proc/$pid/environ" 2> /dev/null | grep -qxF "XDG_RUNTIME_DIR=$dir"; then
    echo "the server on $socket ($(cat "/proc/$pid/comm" 2> /dev/null) $pid) is not one the test started" >&2
    return 1
  fi
  echo "$pid"
}

# Why a hold was asked for and not made: the harness's fault.
hold_failed=""
held_server=""
# Starts a hold in the background: of the test's own sound server, stopped
# whole (server), or of the program's audio thread alone (audio), for `ms`,
# from the wall-clock moment `at` (at once without it).
hold_start() {  # hold_start server|audio ms [at]
  local target
  hold_what=$1
  hold_out=$(mktemp)
  if [[ $1 == server ]]; then
    held_server=$(sound_server_pid 2> "$hold_out.err") || { hold_pid=""; return 1; }
    target=(--process "$held_server")
  else
    target=(--audio-of "$app_pid")
  fi
  "$hold_tool" --ms "$2" ${3:+--at "$3"} "${target[@]}" > "$hold_out" 2> "$hold_out.err" &
  hold_pid=$!
}
# Waits until the hold is over; its Z line goes to the take's facts
# (lib.sh's holds_made: from when the target was seen stopped to when it
# was let go), or what kept it from being made to hold_failed.
hold_end() {
  local word from to ms kind id comm
  [[ -n ${hold_pid:-} ]] && wait "$hold_pid"
  read -r word from to ms kind id comm < "$hold_out"
  if [[ $word == held ]]; then
    holds_made+="Z $from $to $hold_what"$'\n'
    echo "held the $hold_what $ms ms ($kind $id, $comm), from $from to $to"
  else
    hold_failed+="the $hold_what was not held ($(tr '\n' ' ' < "$hold_out.err")) "
  fi
  rm -f "$hold_out" "$hold_out.err"
  hold_pid=""
}
# A take's holds start afresh.
hold_reset() {
  holds_made=""
  hold_failed=""
}
# As a script ends: a hold still under way is let go (the tool, told to
# end, lets go first), and a server the tool was killed while holding
# goes on.
hold_clean_up() {
  [[ -n ${hold_pid:-} ]] && kill -TERM "$hold_pid" 2> /dev/null && wait "$hold_pid" 2> /dev/null
  [[ -n $held_server ]] && kill -CONT "$held_server" 2> /dev/null
  return 0
}

# Sleeps until the wall clock's moment `at` (seconds).
sleep_until() { sleep "$(awk -v at="$1" -v now="$EPOCHREALTIME" 'BEGIN { d = at - now; printf "%.6f\n", (d > 0 ? d : 0) }')"; }
# The wall-clock moment `s` seconds from `t` (now, without it).
moment() { awk -v s="$1" -v t="${2:-$EPOCHREALTIME}" 'BEGIN { printf "%.6f\n", t + s }'; }

# A Run of `run_s` seconds with `what` held for `ms` from `at` s after Run
# (before it where negative), then Stop: the hold tool is started 0.3 s
# ahead of a hold before Run, so that Run falls when it should. The caller
# ends the hold's record (hold_end).
run_held() {  # run_held server|audio ms at run_s
  if awk -v a="$3" 'BEGIN { exit !(a < 0) }'; then
    local from
    from=$(moment 0.3)
    hold_start "$1" "$2" "$from"
    sleep_until "$(moment "${3#-}" "$from")"
    press run button
  else
    press run button
    hold_start "$1" "$2" "$(moment "$3" "$run_at")"
  fi
  sleep_until "$(moment "$4" "$run_at")"
  press stop button
  sleep 1
}
