#!/bin/sh
# The desktop's browser in the client's journeys: the desktop's opener
# (xdg-open) starts $BROWSER with the address, and this records it. A signed
# page comes as the client's private page that sends the browser on: the
# address it sends to is what a browser would open, so that is recorded.
target=$1
case $target in
  file://*) target=${target#file://} ;;
esac
if [ -f "$target" ]; then
  sed -n 's/.*<a href="\([^"]*\)".*/\1/p' "$target" |
    sed "s/&quot;/\"/g; s/&lt;/</g; s/&gt;/>/g; s/&#39;/'/g; s/&amp;/\&/g" \
      >>"$JOURNEY_BROWSER_RECORD"
else
  printf '%s\n' "$1" >>"$JOURNEY_BROWSER_RECORD"
fi
