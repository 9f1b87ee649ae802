#!/bin/sh
# Starts (start) or ends (stop) the Wine server of the prefix in $WINEPREFIX.
# A persistent server and one wineboot make the prefix once, so that the
# suites do not each wait for it; every output goes to /dev/null, since a
# helper of Wine that keeps the test runner's pipe open makes it wait.
set -eu
case "${1-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # One that runs already (from an earlier run that was cut short) will do.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
