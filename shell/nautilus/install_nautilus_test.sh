#!/usr/bin/env bash
# scripts/install-nautilus into a staging folder: the module lands in the
# extension folder, the four emblems in the icon theme, and --remove takes
# exactly them away again.
set -euo pipefail
source_dir=$1
module=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
extdir=$(pkg-config --variable=extensiondir libnautilus-extension-4)
icons=/usr/local/share/icons/hicolor/scalable/emblems

"$source_dir/scripts/install-nautilus" --destdir "$stage" --module "$module" >/dev/null
test -f "$stage$extdir/zembra-nautilus.so"
cmp "$module" "$stage$extdir/zembra-nautilus.so"
for n in synced syncing ignored error; do
  test -f "$stage$icons/emblem-zembra-$n.svg"
done
touch "$stage$icons/someone-elses.svg"

"$source_dir/scripts/install-nautilus" --remove --destdir "$stage" >/dev/null
test ! -e "$stage$extdir/zembra-nautilus.so"
for n in synced syncing ignored error; do
  test ! -e "$stage$icons/emblem-zembra-$n.svg"
done
test -f "$stage$icons/someone-elses.svg"
echo ok
