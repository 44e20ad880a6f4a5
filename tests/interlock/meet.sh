#!/bin/sh
# Two processes of the system under test meet at one named event: one signals
# as a running game does while the other waits for it; with nobody signalling
# the wait times out. Usage: meet.sh EMULATOR EVENTCTL NAME
set -u
run="$1"; eventctl="$2"; name="$3"

$run "$eventctl" wait "$name" --timeout 500
[ $? -eq 1 ] || { echo "a wait with nobody signalling did not time out"; exit 1; }

$run "$eventctl" signal "$name" --every 100 --for 10000 &
game=$!
$run "$eventctl" wait "$name" --timeout 10000
waited=$?
kill $game 2>/dev/null
wait $game 2>/dev/null
[ $waited -eq 0 ] || { echo "the waiting process did not see the signalling one (exit $waited)"; exit 1; }
echo "met at $name"
