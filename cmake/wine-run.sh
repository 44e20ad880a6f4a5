#!/bin/bash
# Runs a Windows test program under wine: wine-run.sh WINE PROGRAM [ARGS...].
# Now and then a program ends at once under wine, with an error and before it
# has printed anything (a test failed so in 0.00 s, where the quickest take
# 0.05 s); such a start is tried once more, saying so. A program that got as
# far as running its tests has printed something, and its failure stands.
set -u
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
child=
trap 'rm -f "$out" "$err"' EXIT
# A time-out of ctest ends this script: the program goes with it.
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 143' TERM INT

run() {
  "$wine" "$@" >"$out" 2>"$err" &
  child=$!
  wait "$child"
  status=$?
  child=
}

started=$SECONDS
run "$@"
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ $((SECONDS - started)) -lt 2 ]; then
  echo "wine-run.sh: the program ended at once with exit $status, before printing anything; starting it again" >&2
  run "$@"
fi
cat "$out"
cat "$err" >&2
exit "$status"
