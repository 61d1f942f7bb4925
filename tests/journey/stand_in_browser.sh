#!/bin/sh
# The desktop's browser in the client's journeys: the desktop's opener
# (xdg-open) starts $BROWSER with the address, and this records it.
printf '%s\n' "$1" >>"$JOURNEY_BROWSER_RECORD"
