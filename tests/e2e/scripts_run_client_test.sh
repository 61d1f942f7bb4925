#!/usr/bin/env bash
# scripts/run --client as a new user meets it: a fresh home, a folder with a
# file, the script alone. Without a display a fresh start cannot sign in:
# the script says so and stops. On a display of the test's own (Xvfb) the
# real launcher `zembra` runs the client from the run folder the script lays
# out in the install layout, against the test cloud: the first line names
# the account and its password file, the sign-in window opens (the password
# is on no command line and in no environment), and the test types as a
# user would (xdotool): the account, the password from the file, Enter; the
# choose-folder panel's advice and the selective download are confirmed,
# the folder typed and confirmed. Then every module of the layout is
# loaded, the local file reaches the cloud, a 2 MiB file put in the cloud
# comes down through the download manager, the update check reads the
# version list, an activity message becomes a notification the client
# hands to its pop-up program, and SIGTERM ends the client with exit status
# 0; a second start, offscreen with --finder, signs in from the stored
# session (no sign-in window), syncs a file added meanwhile and opens the
# file browser's window over the sync folder when the sync starts; a third start, the folder moved
# away meanwhile, opens the missing-folder window, whose "退出" ends the
# client with exit status 0. What the user sees holds no developer line:
# the client's log goes to its log file.
#
#   tests/e2e/scripts_run_client_test.sh     the programs of $ZEMBRA_BIN_DIR
#
# The cloud takes free ports; every wait is bounded.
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
xvfb_pid=""
finish() {
  if [ -n "$run_pid" ]; then
    kill -TERM "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ "${keep:-0}" = 1 ] || [ -e "$work/failed" ]; then
    echo "left in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap finish EXIT
fail() {
  keep=1
  : >"$work/failed"
  echo "FAILED: $*" >&2
  for f in "$work"/out* "$work"/err* "$data/client.log"; do
    echo "--- $f" >&2
    tail -n 60 "$f" >&2 || true
  done
  exit 1
}
# A command that fails outside a check (an X window gone under xdotool, a
# file not there) ends the test through fail, which names it and shows the
# logs, rather than silently.
set -E
trap 'err=$? err_line=$LINENO err_cmd=$BASH_COMMAND
  [ -e "$work/failed" ] && exit 1
  fail "line $err_line: \"$err_cmd\" ended with $err"' ERR

home="$work/home"
data="$home/.local/share/zembra-run"
umask 022
mkdir -p "$home/Zembra"
printf 'hello from the client\n' >"$home/Zembra/hello.txt"

# scripts/run --client for the user of home $1 on display $3 (none when
# empty), its output in out$2 and err$2; further options of scripts/run
# follow. On a display, Qt's D-Bus link keeps a buffer for the process's
# life, which LeakSanitizer is told.
start() {
  local user_home=$1 n=$2 display=$3
  shift 3
  local shown=(-u DISPLAY)
  [ -n "$display" ] &&
    shown=(DISPLAY="$display" LSAN_OPTIONS="suppressions=$here/xcb_lsan.supp")
  env -u USER -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u DISPLAY \
    -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${shown[@]}" HOME="$user_home" \
    XDG_RUNTIME_DIR="$work/run" ZEMBRA_RUN_FREE_PORTS=1 \
    "$script" --client "$@" >"$work/out$n" 2>"$work/err$n" &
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
wait_until() {  # a command that succeeds, the script still running
  local what=$1
  shift
  for _ in $(seq $((wait_s * 10))); do
    "$@" && return 0
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before $what"
    sleep 0.1
  done
  fail "$what not within $wait_s s"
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
user_id() {
  ctl GET /ctl/state "" | grep -o '"user_id":[0-9]*' | head -n 1 | cut -d: -f2
}
in_cloud() {  # a path in the account's cloud tree
  local id
  id=$(user_id || true)
  [ -n "$id" ] && ctl GET "/ctl/tree?user_id=$id" "" | grep -q "\"path\":\"$1\""
}
# Every module (*.so) of the run folder is mapped by the client process,
# but the file manager's extension; the missing ones in $not_loaded.
modules_loaded() {
  local pid=$1 m target
  not_loaded=""
  for m in "$data/client"/*.so; do
    [ "${m##*/}" = zembra-nautilus.so ] && continue
    target=$(readlink -f "$m")
    grep -qF " $target" "/proc/$pid/maps" 2>/dev/null || not_loaded+=" ${m##*/}"
  done
  [ -z "$not_loaded" ]
}
# A pop-up program of the run folder is running.
notifier_running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$data/client/ZembraNotify" ] &&
      return 0
  done
  return 1
}
# What the user saw holds no developer line: no log line, no "not joined",
# no untranslated text marker.
no_developer_lines() {
  local f
  for f in "$@"; do
    if grep -nE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2} |not joined|\[TR\]' "$f"; then
      fail "developer lines in $f"
    fi
  done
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
  [ ! -e "$(dirname "$data")/applications/zembra-run.desktop" ] ||
    fail "the desktop entry outlived the client"
  [ "$status" = 0 ] || fail "the client ended with $status after SIGTERM"
  grep -qF "run: the client ended (exit status 0)" "$work/err$1" ||
    fail "no end line"
}

mkdir -p "$work/run"
chmod 700 "$work/run"

# xdotool on the test's display.
x() { DISPLAY="$disp" xdotool "$@"; }
# The visible window of process $1 titled $2 (a pattern), other than $3
# and $4. xdotool's search matches any of its conditions unless told
# --all: without it every visible window of the process would do.
find_window() {
  local w
  for w in $(x search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null); do
    [ "$w" != "${3:-}" ] && [ "$w" != "${4:-}" ] && { echo "$w"; return 0; }
  done
  return 1
}
window_of() {  # waits (bounded) for find_window's window; prints its id
  local w=""
  for _ in $(seq $((wait_s * 10))); do
    w=$(find_window "$@") && { echo "$w"; return 0; }
    sleep 0.1
  done
  fail "no window \"$2\" within $wait_s s"
}
# Gives the focus to find_window's window and prints its id. A window the
# search found can be gone when xdotool reaches it (X's BadWindow): it is
# then looked for again.
focus_window() {
  local w
  for _ in $(seq 50); do
    w=$(window_of "$@")
    if x windowfocus --sync "$w" 2>>"$work/xdotool.log"; then
      echo "$w"
      return 0
    fi
    sleep 0.2
  done
  fail "no window \"$2\" kept the focus (tries: $work/xdotool.log)"
}
windows_seen() {  # the visible windows of process $1: id, title, place
  local w
  for w in $(x search --all --onlyvisible --pid "$1" --name . 2>/dev/null); do
    printf '\n  %s "%s" %s' "$w" "$(x getwindowname "$w" 2>/dev/null)" \
      "$(x getwindowgeometry "$w" 2>/dev/null | tr -s '\n ' ' ')"
  done
}
click() {  # a left click at ($2, $3) of window $1
  x mousemove --window "$1" "$2" "$3" click 1
  sleep 0.2
}
# Clicks ($2, $3) of window $1 until the window goes: a button that is
# enabled only once the window has loaded (the selective download's OK
# waits for the cloud's folders) takes the click that comes after.
click_until_gone() {
  local w=$1
  for _ in $(seq $((wait_s * 2))); do
    click "$w" "$2" "$3"
    for _ in $(seq 5); do
      x getwindowname "$w" >/dev/null 2>&1 &&
        x search --all --onlyvisible --pid "$pid" --name . 2>/dev/null |
        grep -qx "$w" || return 0
      sleep 0.1
    done
  done
  fail "window $w still there after clicks at ($2, $3) for $wait_s s;" \
    "the client's windows: $(windows_seen "$pid")"
}

# Without a display a fresh start cannot sign in: said, and the script stops.
start "$home" 0 ""
status=0
wait "$run_pid" || status=$?
run_pid=""
[ "$status" = 1 ] || fail "a fresh start without a display ended with $status"
grep -qF "run: no display: the first sign-in is made in the client's window" \
  "$work/err0" || fail "no word of the missing display"
# FOLDER is no option of --client: the folder is chosen in the window.
status=0
"$script" --client "$home/Zembra" >/dev/null 2>"$work/err-usage" || status=$?
[ "$status" = 2 ] && grep -q "usage:" "$work/err-usage" ||
  fail "--client FOLDER was not refused ($status)"

# A display of the test's own.
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/display" \
  2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
disp=":$(head -n 1 "$work/display")"

# First start: the sign-in window, typed into as a new user would.
start "$home" 1 "$disp"
secret="$data/account.secret"
wait_for "run: account \"zembra\" (USER is not set) on the test cloud at 127.0.0.1, its password in $secret" "$work/err1"
wait_for "run: sign in as \"zembra\" in the client's window" "$work/err1"
wait_for "panel 0 shown" "$data/client.log"
pid=$(cat "$data/client.pid")
# The desktop entry starts the run folder's launcher while the client runs.
grep -qxF "Exec=\"$data/client/zembra\"" \
  "$(dirname "$data")/applications/zembra-run.desktop" ||
  fail "no desktop entry for the run folder's launcher"
# The password is on no command line and in no environment.
password=$(head -n 1 "$secret")
[ -n "$password" ] || fail "no password in $secret"
for p in /proc/[0-9]*; do
  for f in cmdline environ; do
    if tr '\0' '\n' 2>/dev/null <"$p/$f" |
      grep -qFf <(printf '%s\n' "$password"); then
      fail "the password is in $p/$f"
    fi
  done
done
# The account box, the password box (typed from the file), Enter. The
# boxes lie at (85, 22) and (85, 60) of the 368 x 178 body, under the
# frame's 51 pixels.
login=$(focus_window "$pid" '^(登录|Sign in)$')
click "$login" 186 86
x type --delay 20 zembra
click "$login" 206 124
x type --delay 20 --file "$secret"
x key Return
# Signed in: the choose-folder panel with its advice over it. OK on the
# advice opens the selective download (its OK at (244, 442) - (320, 470));
# then the folder typed into the box at (20, 72) of the body under the
# 31-pixel frame, and the confirm button at (248, 150, 100 x 30).
wait_for "panel 2 shown" "$data/client.log"
advice=$(window_of "$pid" '^(提示|Notice)$')
click "$advice" 315 185
# The panel bears the sign-in window's title: it is told from the sign-in
# window (still visible on a slow machine) by its id.
folder=$(window_of "$pid" '^(登录|Sign in)$' "$login")
choose=$(window_of "$pid" '^(Zembra|Choose folders to download|选择.*)$' "$folder" "$login")
click_until_gone "$choose" 282 456
x windowfocus --sync "$folder"
click "$folder" 140 117
x key ctrl+a
x type --delay 10 "$home/Zembra"
click "$folder" 299 196
wait_for "syncing $home/Zembra" "$work/out1"
wait_until "hello.txt in the cloud" in_cloud /hello.txt
[ "$(stat -c %a "$data/client/i18n_config.ini")" = 600 ] ||
  fail "the run folder's settings are not the owner's alone"
pid=$(cat "$data/client.pid")
not_loaded=""
modules_loaded "$pid" ||
  wait_until "every module loaded (missing:$not_loaded)" modules_loaded "$pid"
# The update check at the start read the cloud's version list.
wait_until "the update check" eval 'ctl GET /ctl/log "" | grep -qF "/zembra-windows/updates.json"'

# Another client puts a 2 MiB file in the cloud; the cloud pushes the
# change and the client fetches it through the download manager (the
# engine hands files of 512 KiB and more to it).
head -c 1572864 /dev/urandom | base64 -w 0 >"$work/big.txt"
big=$(cat "$work/big.txt")
id=$(user_id)
gcid=$(ctl POST "/ctl/storage/put?name=big.txt" "$big" |
  grep -o '"gcid":"[0-9a-fA-F]*"' | cut -d'"' -f4)
[ -n "$gcid" ] || fail "the cloud did not store big.txt"
ctl POST /ctl/tree "{\"user_id\":$id,\"op\":\"put\",\"path\":\"/big.txt\",\"size\":${#big},\"gcid\":\"$gcid\"}" |
  grep -q '"result":0' || fail "the cloud did not list big.txt"
ctl POST /ctl/push "{\"user_id\":$id,\"type\":1,\"sid\":\"0123456789abcdef\"}" |
  grep -q '"key"' || fail "the cloud did not push"
wait_until "big.txt in the folder" cmp -s "$work/big.txt" "$home/Zembra/big.txt"

# An activity message: the notifications service fetches its item, writes
# it for the pop-up program and tells the client, which starts the program
# of its run folder.
now=$(date +%s)
ctl POST /ctl/items "{\"items\":[{\"type\":\"activity\",\"id\":4321,\"title\":\"Hello\",\"body\":\"a notice\",\"created_at\":$((now - 100)),\"sended_at\":$((now - 60)),\"expired_at\":$((now + 86400)),\"h5_url\":\"http://127.0.0.1/a\",\"img_url\":\"\"}]}" |
  grep -q '"count"' || fail "the cloud did not take the item"
ctl POST /ctl/push "{\"user_id\":$id,\"type\":30001,\"m_title\":\"t\",\"m_url\":\"zembra://activity?id=4321&from=push\"}" |
  grep -q '"key"' || fail "the cloud did not push the activity"
wait_until "the item fetched" eval 'ctl GET /ctl/log "" | grep -qF "/notifications/item.json?uid=$id&type=activity&id=4321"'
wait_until "the pop-up program" notifier_running

no_developer_lines "$work/out1" "$work/err1"
grep -q "cannot load the module" "$work/out1" && fail "a module did not load"
if grep -q "file browser window opened" "$data/client.log"; then
  fail "the browser window opened without --finder"
fi
stop_client 1
if notifier_running; then
  fail "the pop-up program outlived the client"
fi

# Second start: from the stored session, offscreen (no display), without
# asking for a sign-in; the browser's window opens over the sync folder
# once the sync starts.
printf 'added while the client was off\n' >"$home/Zembra/later.txt"
start "$home" 2 "" --finder
wait_until "later.txt in the cloud" in_cloud /later.txt
wait_for "file browser window opened over $home/Zembra" "$data/client.log"
if grep -q "sign in as" "$work/err2"; then
  fail "the second start asked for a sign-in"
fi
[ "$(grep -c "panel 0 shown" "$data/client.log")" = 1 ] ||
  fail "the second start opened the sign-in window"
no_developer_lines "$work/out2" "$work/err2"
stop_client 2

# Third start, on the display, the folder moved away meanwhile: the
# missing-folder window names it, and its "退出" (the button at (270, 182,
# 90 x 28) of the 380 x 230 body under the 31-pixel frame) ends the client
# with exit status 0, the account kept.
if grep -qF "panel 3 shown" "$data/client.log"; then
  fail "panel 3 was shown before the folder went"
fi
mv "$home/Zembra" "$home/Zembra moved"
start "$home" 3 "$disp"
wait_for "panel 3 shown" "$data/client.log"
pid=$(cat "$data/client.pid")
missing=$(window_of "$pid" '^(路径不存在|Folder not found)$')
x windowfocus --sync "$missing"
click "$missing" 315 227
status=0
for _ in $(seq $((wait_s * 10))); do
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$run_pid" 2>/dev/null &&
  fail "the client still ran $wait_s s after \"退出\""
wait "$run_pid" || status=$?
run_pid=""
[ "$status" = 0 ] || fail "the client ended with $status after \"退出\""
grep -qF "run: the client ended (exit status 0)" "$work/err3" ||
  fail "no end line after \"退出\""
if [ -e "$home/Zembra" ]; then
  fail "the client made the moved folder anew"
fi
no_developer_lines "$work/out3" "$work/err3"
echo "scripts/run --client: refused without a display, signed in through" \
  "its window, every module loaded, synced both ways, notified, stopped," \
  "signed in again from the session asking for the browser's window," \
  "told of the moved folder and ended by its \"退出\" with 0"
