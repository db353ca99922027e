# SPDX-License-Identifier: MIT
# Sourced: runs zolva-listen in the background for one request, for the demo
# and the install test.
#
# listener_start SOCKET OUTPUT COMMAND...: starts `COMMAND --socket SOCKET
#   --count 1` with its standard output in OUTPUT, and returns once the socket
#   accepts connections.
# listener_finish: waits for it to exit (at most 30 s) and fails if it did
#   not exit, or exited with a failure.
# listener_stop: ends it if it still runs; for an exit trap.
listener_pid=

listener_start() {
  local socket=$1 output=$2
  shift 2
  rm -f "$socket"
  "$@" --socket "$socket" --count 1 >"$output" &
  listener_pid=$!
  local _
  for _ in $(seq 300); do
    listener_listening "$socket" && return 0
    kill -0 "$listener_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "zolva-listen is not listening on $socket" >&2
  return 1
}

# The socket file appears at bind(), a moment before listen(); the kernel's
# table of Unix sockets tells the two apart (flag __SO_ACCEPTCON).
listener_listening() {
  if [ -r /proc/net/unix ]; then
    awk -v path="$1" '$NF == path && $4 == "00010000" { found = 1 } END { exit !found }' /proc/net/unix
  else
    [ -S "$1" ]
  fi
}

listener_finish() {
  local _
  for _ in $(seq 300); do
    kill -0 "$listener_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$listener_pid" 2>/dev/null; then
    echo "zolva-listen is still waiting for a request" >&2
    return 1
  fi
  local pid=$listener_pid
  listener_pid=
  wait "$pid"
}

listener_stop() {
  if [ -n "$listener_pid" ]; then kill "$listener_pid" 2>/dev/null || true; fi
}
