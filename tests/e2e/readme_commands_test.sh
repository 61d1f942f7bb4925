#!/usr/bin/env bash
# The README's commands for a newcomer, run as it shows them: the test cloud
# on its own; scripts/run through a proxy, its password from a file, beside
# nothing else on free ports; the cloud's control requests putting a file
# that reaches the sync folder; Ctrl-C ending the script with status 0.
# Each command run here is first found, word for word, in README.md (only
# the install folder's path and the data folder differ), so the two stay in
# step.
#
#   tests/e2e/readme_commands_test.sh   the programs of $ZEMBRA_BIN_DIR and
#                                       the proxy $ZEMBRA_TEST_PROXY (the
#                                       test kit's, tests/tools/)
#
# Every wait is bounded.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
readme="$repo/README.md"
bin="${ZEMBRA_BIN_DIR:?ZEMBRA_BIN_DIR must name the built programs}"
proxy_program="${ZEMBRA_TEST_PROXY:?ZEMBRA_TEST_PROXY must name the kit proxy}"
wait_s=${ZEMBRA_RUN_TEST_WAIT_S:-300}

work=$(mktemp -d "${TMPDIR:-/tmp}/readme_commands_test.XXXXXX")
# The session's runtime folder is the test's own, as a login gives each user
# one: else the engine's icon socket would be the machine's user's, and its
# start and stop would take a running client's away.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pids=()
finish() {
  for p in ${pids[@]+"${pids[@]}"}; do
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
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
  for f in "$work"/*.out "$work"/*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}
# The README shows `text` word for word.
shown() {
  grep -qF -- "$1" "$readme" || fail "README.md does not show: $1"
}
# Waits until `file` holds `text`, while process `pid` runs.
wait_for() {
  local text=$1 file=$2 pid=$3
  for _ in $(seq $((wait_s * 10))); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "ended before \"$text\" in $file"
    sleep 0.1
  done
  fail "no \"$text\" in $file within $wait_s s"
}

# --- The test cloud on its own.
cloud_command='build-release/bin/cloud_server --data /tmp/cloud --http-port 0 --https-port 0 --control-port 0 --stat-port 0'
shown "$cloud_command"
run_cloud=${cloud_command//build-release\/bin/$bin}
run_cloud=${run_cloud//\/tmp\/cloud/$work/cloud}
$run_cloud >"$work/cloud.out" 2>"$work/cloud.err" &
pids+=($!)
cloud_pid=$!
wait_for '"ca_file"' "$work/cloud.out" "$cloud_pid"
cmp -s <(head -n 1 "$work/cloud.out") "$work/cloud/ports.json" ||
  fail "the printed ports are not those of ports.json"
kill -INT "$cloud_pid"
status=0
wait "$cloud_pid" || status=$?
[ "$status" = 0 ] || fail "the cloud ended with $status after Ctrl-C"

# --- scripts/run through a proxy with a user and a password, on free ports.
home="$work/home"
data="$home/.local/share/zembra-run"
mkdir -p "$home"
umask 022
printf 'proxy-pw-1\n' >"$work/proxy.secret"
chmod 600 "$work/proxy.secret"
"$proxy_program" --socks5 --user ann --password-file "$work/proxy.secret" \
  --port-file "$work/proxy.port" --targets "$work/proxy.targets" \
  2>"$work/proxy.err" &
proxy_pid=$!
pids+=("$proxy_pid")
for _ in $(seq 100); do [ -s "$work/proxy.port" ] && break; sleep 0.1; done
proxy_port=$(cat "$work/proxy.port" 2>/dev/null) || fail "the proxy did not start"

shown 'ZEMBRA_RUN_FREE_PORTS=1 scripts/run /tmp/run2/Zembra'
shown 'scripts/run --proxy socks5://ann@127.0.0.1:1080 --proxy-password-file ~/.proxy-password'
cp "$work/proxy.secret" "$home/.proxy-password"
set -m  # the script keeps SIGINT (see scripts_run_test.sh)
(cd "$home" && exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" \
  ZEMBRA_BIN_DIR="$bin" ZEMBRA_RUN_FREE_PORTS=1 "$repo/scripts/run" \
  --proxy "socks5://ann@127.0.0.1:$proxy_port" \
  --proxy-password-file "$home/.proxy-password" "$home/Zembra") \
  >"$work/run.out" 2>"$work/run.err" &
run_pid=$!
pids+=("$run_pid")
set +m
wait_for "up to date" "$work/run.out" "$run_pid"

# --- The control requests, as the README gives them.
ctl_line=$(grep -F 'ctl=http://127.0.0.1:$(sed' "$readme" | head -n 1)
[ -n "$ctl_line" ] || fail "README.md shows no control port line"
# (awk -v would read the backslashes of the line as escapes.)
ctl_lines=$(FIRST="$ctl_line" awk '$0 == ENVIRON["FIRST"] {on = 1} on && /^```/ {exit} on' "$readme")
[ "$(wc -l <<<"$ctl_lines")" -ge 4 ] || fail "the control lines: $ctl_lines"
printf 'put by another client\n' >"$home/notes.txt"
(cd "$home" && HOME="$home" bash -euo pipefail -c "$ctl_lines") \
  >"$work/ctl.out" 2>"$work/ctl.err" || fail "the control lines failed"
grep -q '"key"' "$work/ctl.out" || fail "the cloud did not push: $(cat "$work/ctl.out")"
for _ in $(seq $((wait_s * 10))); do
  [ "$(cat "$home/Zembra/notes.txt" 2>/dev/null)" = "put by another client" ] && break
  sleep 0.1
done
[ -f "$home/Zembra/notes.txt" ] || fail "notes.txt did not reach the sync folder"

# --- Ctrl-C: both programs stop, the script ends with 0.
kill -INT "$run_pid"
status=0
wait "$run_pid" || status=$?
[ "$status" = 0 ] || fail "scripts/run ended with $status after Ctrl-C, not 0"
if pgrep -f -- "--home $data/engine" >/dev/null; then
  fail "plexa_host still runs"
fi

# Every connection of the engine went through the proxy, which reached the
# cloud's listeners alone with the password it asks.
kill -TERM "$proxy_pid"
wait "$proxy_pid" || fail "the proxy ended badly"
grep -qx 'refused 0' "$work/proxy.targets" || fail "the proxy refused: $(cat "$work/proxy.targets")"
ports=$(sed -n 's/.*"http":\([0-9]*\),"https":\([0-9]*\),.*/\1 \2/p' "$data/cloud/ports.json")
[ -n "$ports" ] || fail "no ports in $data/cloud/ports.json"
relayed=0
while read -r target; do
  case "$target" in refused*) continue ;; esac
  relayed=$((relayed + 1))
  port=${target##*:}
  [ "${target%:*}" = 127.0.0.1 ] && [[ " $ports " == *" $port "* ]] ||
    fail "the proxy reached $target, not the cloud ($ports)"
done <"$work/proxy.targets"
[ "$relayed" -gt 0 ] || fail "nothing went through the proxy"
grep -q "proxy_info" <(ls "$data/engine") || fail "the proxy is not kept"
echo "README: the test cloud, scripts/run through a proxy, the control requests and Ctrl-C work as written"
