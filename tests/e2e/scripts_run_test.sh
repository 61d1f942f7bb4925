#!/usr/bin/env bash
# scripts/run as a new user meets it: a fresh home, a folder with a file,
# the script alone. It must say which account it uses, sign in, upload the
# file, report "up to date" in words, check for a newer client against the
# cloud's version list, load every module of the install layout, fetch what
# another client put in the cloud once the cloud pushes the change, give what
# it places in the sync folder the user's umask, and stop both programs on
# Ctrl-C.
#
#   tests/e2e/scripts_run_test.sh               the installed programs of
#                                               $ZEMBRA_BIN_DIR (the suite)
#   tests/e2e/scripts_run_test.sh --fresh-clone a clone of this checkout's
#                                               HEAD, built by the script
#
# The cloud takes free ports; every wait is bounded.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

fresh=0
if [ "${1:-}" = "--fresh-clone" ]; then
  fresh=1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/scripts_run_test.XXXXXX")
# The session's runtime folder is the test's own, as a login gives each user
# one: else the engine's icon socket would be the machine's user's, and its
# start and stop would take a running client's away.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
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
  echo "--- output" >&2
  cat "$work/out" >&2 || true
  echo "--- errors" >&2
  cat "$work/err" >&2 || true
  exit 1
}

if [ "$fresh" = 1 ]; then
  git clone -q --no-hardlinks "$repo" "$work/clone"
  script="$work/clone/scripts/run"
  unset ZEMBRA_BIN_DIR
  wait_s=${ZEMBRA_RUN_TEST_WAIT_S:-3600}  # the build comes first
else
  script="$repo/scripts/run"
  if [ -z "${ZEMBRA_BIN_DIR:-}" ]; then
    echo "ZEMBRA_BIN_DIR must name the built programs" >&2
    exit 2
  fi
  wait_s=${ZEMBRA_RUN_TEST_WAIT_S:-300}
fi

home="$work/home"
# A new user's environment: no USER (the script says which account it
# takes), no XDG folders of ours, the usual umask.
umask 022
mkdir -p "$home/Zembra"
printf 'hello from a new user\n' >"$home/Zembra/hello.txt"
# Job control on: a job started in the background keeps SIGINT (a script
# without it starts background jobs with SIGINT ignored, and Ctrl-C could
# not be tried).
set -m
env -u USER -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" \
  ZEMBRA_RUN_FREE_PORTS=1 "$script" >"$work/out" 2>"$work/err" &
run_pid=$!

# Waits until the output or error holds the text, the script still running.
wait_for() {
  local text=$1 file=$2
  for _ in $(seq $((wait_s * 10))); do
    grep -qF -- "$text" "$file" && return 0
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before \"$text\""
    sleep 0.1
  done
  fail "no \"$text\" within $wait_s s"
}

wait_for 'run: account "zembra" (USER is not set)' "$work/err"
# The first line of its own (after the set-up's) says which account is used.
grep '^run: ' "$work/err" | grep -v '^run: \(configuring\|building\)' |
  head -n 1 | grep -qF 'account "zembra"' || fail "the account is not named first"
wait_for "signed in as zembra" "$work/out"
wait_for "up to date" "$work/out"
if grep -q 'On[A-Z][A-Za-z]*(' "$work/out"; then
  fail "raw event calls in the status lines"
fi
if grep -q 'signed out or offline' "$work/out"; then
  fail "\"signed out or offline\" while signing in"
fi
wait_for "update check: no newer version" "$work/out"
# The modules' log lines go to the log, never to the terminal.
if grep -q '^\[[0-9]' "$work/out" "$work/err"; then
  fail "a developer's log line on the terminal"
fi
if grep -q 'cannot load' "$work/out"; then
  fail "a module did not load"
fi

# Every module of the engine's host folder is mapped by plexa_host: the
# host, the framework, the engine and every plugin (all but the client's
# library and the file manager's extension).
data="$home/.local/share/zembra-run"
host_pid=$(pgrep -f -- "--home $data/engine" | head -n 1)
[ -n "$host_pid" ] || fail "no plexa_host"
not_loaded=""
for _ in $(seq $((wait_s * 10))); do
  not_loaded=""
  for m in "$data/engine"/*.so; do
    case "${m##*/}" in tavsync.so | zembra-nautilus.so) continue ;; esac
    grep -qF " $(readlink -f "$m")" "/proc/$host_pid/maps" ||
      not_loaded+=" ${m##*/}"
  done
  [ -z "$not_loaded" ] && break
  sleep 0.1
done
[ -z "$not_loaded" ] || fail "modules not loaded:$not_loaded"

# The file is in the cloud, with its size.
control_port=$(sed -n 's/.*"control":\([0-9]*\).*/\1/p' "$data/cloud/ports.json")
# One request to the control listener: method, target, body (may be empty);
# prints the answer's body.
ctl() {
  exec 3<>"/dev/tcp/127.0.0.1/$control_port"
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$1" "$2" "${#3}" "$3" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}
user_id=$(ctl GET /ctl/state "" | grep -o '"user_id":[0-9]*' | head -n 1 | cut -d: -f2)
[ -n "$user_id" ] || fail "no account in the cloud"
tree=$(ctl GET "/ctl/tree?user_id=$user_id" "")
grep -q '"path":"/hello.txt"' <<<"$tree" || fail "hello.txt is not in the cloud: $tree"
grep -q '"size":22' <<<"$tree" || fail "hello.txt has not its size: $tree"

# Another client puts a file and a folder with a file in the cloud; the
# cloud pushes the change and the engine fetches them.
put_cloud() {
  local path=$1 bytes=$2 gcid
  gcid=$(ctl POST "/ctl/storage/put?name=${path##*/}" "$bytes" |
    grep -o '"gcid":"[0-9a-fA-F]*"' | cut -d'"' -f4)
  [ -n "$gcid" ] || fail "the cloud did not store $path"
  ctl POST /ctl/tree "{\"user_id\":$user_id,\"op\":\"put\",\"path\":\"$path\",\"size\":${#bytes},\"gcid\":\"$gcid\"}" |
    grep -q '"result":0' || fail "the cloud did not list $path"
}
ctl POST /ctl/tree "{\"user_id\":$user_id,\"op\":\"mkdir\",\"path\":\"/sub\"}" |
  grep -q '"result":0' || fail "the cloud did not make /sub"
put_cloud /from-cloud.txt "from another client"
put_cloud /sub/inner.txt "inside a folder"
ctl POST /ctl/push "{\"user_id\":$user_id,\"type\":1,\"sid\":\"0123456789abcdef\"}" |
  grep -q '"key"' || fail "the cloud did not push"
for _ in $(seq $((wait_s * 10))); do
  [ "$(cat "$home/Zembra/from-cloud.txt" 2>/dev/null)" = "from another client" ] &&
    [ "$(cat "$home/Zembra/sub/inner.txt" 2>/dev/null)" = "inside a folder" ] &&
    break
  sleep 0.1
done
[ -f "$home/Zembra/sub/inner.txt" ] || fail "the cloud's files did not arrive"

# What the engine placed in the sync folder has the user's modes (umask
# 022); the script's own data is the owner's alone.
for f in from-cloud.txt sub/inner.txt; do
  [ "$(stat -c %a "$home/Zembra/$f")" = 644 ] ||
    fail "$f is $(stat -c %a "$home/Zembra/$f"), not 644"
done
[ "$(stat -c %a "$home/Zembra/sub")" = 755 ] ||
  fail "the folder sub is $(stat -c %a "$home/Zembra/sub"), not 755"
[ "$(stat -c %a "$data")" = 700 ] || fail "the data folder is not 700"
[ "$(stat -c %a "$data/account.secret")" = 600 ] || fail "the secret is not 600"
[ -f "$data/engine.log" ] || fail "no engine.log in $data"

# Ctrl-C: both programs stop, the script ends.
kill -INT "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=""
[ "$status" = 0 ] || fail "exit status $status after Ctrl-C, not 0"
if pgrep -f "$data/cloud" >/dev/null; then
  fail "the test cloud still runs"
fi
if pgrep -f -- "--home $data/engine" >/dev/null; then
  fail "plexa_host still runs"
fi
echo "scripts/run: signed in, synced and stopped as a new user"
