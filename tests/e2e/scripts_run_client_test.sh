#!/usr/bin/env bash
# scripts/run --client as a new user meets it: a fresh home, a folder with a
# file, the script alone. The real launcher `zembra` runs the client from the
# run folder the script lays out, against the test cloud: it signs in, the
# local file reaches the cloud, SIGTERM ends the client with exit status 0;
# a second start signs in from the stored session (no sign-in is asked for)
# and syncs a file added meanwhile.
#
#   tests/e2e/scripts_run_client_test.sh     the programs of $ZEMBRA_BIN_DIR
#
# The cloud takes free ports; every wait is bounded; Qt runs offscreen.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
script="$repo/scripts/run"
if [ -z "${ZEMBRA_BIN_DIR:-}" ]; then
  echo "ZEMBRA_BIN_DIR must name the built programs" >&2
  exit 2
fi
wait_s=${ZEMBRA_RUN_TEST_WAIT_S:-300}

work=$(mktemp -d "${TMPDIR:-/tmp}/scripts_run_client_test.XXXXXX")
run_pid=""
finish() {
  if [ -n "$run_pid" ]; then
    kill -TERM "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ "${keep:-0}" = 1 ]; then
    echo "left in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap finish EXIT
fail() {
  keep=1
  echo "FAILED: $*" >&2
  for f in "$work"/err*; do
    echo "--- $f" >&2
    tail -n 60 "$f" >&2 || true
  done
  exit 1
}

home="$work/home"
data="$home/.local/share/zembra-run"
umask 022
mkdir -p "$home/Zembra"
printf 'hello from the client\n' >"$home/Zembra/hello.txt"

start() {
  env -u USER -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u DISPLAY \
    -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" \
    XDG_RUNTIME_DIR="$work/run" ZEMBRA_RUN_FREE_PORTS=1 \
    "$script" --client >"$work/out$1" 2>"$work/err$1" &
  run_pid=$!
}
wait_for() {  # a text in a file, the script still running
  local text=$1 file=$2
  for _ in $(seq $((wait_s * 10))); do
    grep -qF -- "$text" "$file" && return 0
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before \"$text\""
    sleep 0.1
  done
  fail "no \"$text\" within $wait_s s"
}
ctl() {  # one request to the cloud's control listener; the answer's body
  local port
  port=$(sed -n 's/.*"control":\([0-9]*\).*/\1/p' "$data/cloud/ports.json")
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$1" "$2" "${#3}" "$3" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}
wait_in_cloud() {  # a path in the account's cloud tree
  local path=$1 user_id tree
  for _ in $(seq $((wait_s * 10))); do
    user_id=$(ctl GET /ctl/state "" | grep -o '"user_id":[0-9]*' | head -n 1 |
      cut -d: -f2 || true)
    if [ -n "$user_id" ]; then
      tree=$(ctl GET "/ctl/tree?user_id=$user_id" "")
      grep -q "\"path\":\"$path\"" <<<"$tree" && return 0
    fi
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before $path reached the cloud"
    sleep 0.2
  done
  fail "$path did not reach the cloud within $wait_s s"
}
# SIGTERM to the client alone; the script ends with the client's status.
stop_client() {
  local pid status=0
  pid=$(cat "$data/client.pid")
  [ "$(readlink "/proc/$pid/exe")" = "$data/client/zembra" ] ||
    fail "process $pid is not the client of the run folder"
  kill -TERM "$pid"
  wait "$run_pid" || status=$?
  run_pid=""
  [ "$status" = 0 ] || fail "the client ended with $status after SIGTERM"
  grep -qF "run: the client ended (exit status 0)" "$work/err$1" ||
    fail "no end line"
}

mkdir -p "$work/run"
chmod 700 "$work/run"

# First start: signs in with the password file and syncs the folder.
start 1
wait_for "run: the client syncs $home/Zembra" "$work/err1"
wait_for "run: signing in as zembra" "$work/err1"
wait_in_cloud /hello.txt
[ "$(stat -c %a "$data/client/i18n_config.ini")" = 600 ] ||
  fail "the run folder's settings are not the owner's alone"
stop_client 1

# Second start: from the stored session, without asking for a sign-in.
printf 'added while the client was off\n' >"$home/Zembra/later.txt"
start 2
wait_in_cloud /later.txt
if grep -q "CreatePanel(0)\|run: signing in" "$work/err2"; then
  fail "the second start asked for a sign-in"
fi
stop_client 2
echo "scripts/run --client: signed in, synced, stopped and signed in again"
