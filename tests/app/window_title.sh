#!/usr/bin/env bash
# Usage: window_title.sh MARLINVIEW  (needs an X display, e.g. the Xvfb of scripts/test)
set -u
if [ -z "${DISPLAY:-}" ]; then echo "no DISPLAY"; exit 1; fi
cd "$(dirname "$1")"
"$1" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
expected="Marlinview1.0（内部版）"
for _ in $(seq 1 100); do
  if ! kill -0 $pid 2>/dev/null; then echo "marlinview exited early"; exit 1; fi
  for w in $(xdotool search --pid $pid 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$expected" ] && exit 0
  done
  sleep 0.2
done
echo "no window titled $expected"
exit 1
