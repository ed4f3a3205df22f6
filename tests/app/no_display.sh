#!/usr/bin/env bash
# Usage: no_display.sh MARLINVIEW
set -u
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" 2>&1)
rc=$?
if [ $rc -ne 1 ]; then echo "expected exit status 1, got $rc: $out"; exit 1; fi
case "$out" in
  *"no display available"*) exit 0 ;;
  *) echo "missing the no-display message: $out"; exit 1 ;;
esac
