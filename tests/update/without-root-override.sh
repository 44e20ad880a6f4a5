#!/bin/sh
# Runs a Windows test program under wine without root's right to write into
# folders whose permissions forbid it, so that its tests meet a read-only
# game folder as a player does: without-root-override.sh COMMAND [ARGS...].
# Wine opens files in its server, one per wine configuration, so the program
# gets a configuration of its own, hard links to $WINEPREFIX's files, whose
# server starts without that right too. For another user than root it runs
# the command as it is.
set -u
if [ "$(id -u)" != 0 ]; then
  exec "$@"
fi
own=$(mktemp -d)
trap 'WINEPREFIX=$own/prefix /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$own"' EXIT
cp -al "$WINEPREFIX" "$own/prefix"
# The registry files are written in place: those are copies.
for file in "$WINEPREFIX"/*.reg; do
  cp --remove-destination "$file" "$own/prefix/"
done
WINEPREFIX=$own/prefix setpriv --bounding-set=-dac_override,-dac_read_search,-fowner "$@"
