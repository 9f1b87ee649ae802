#!/bin/sh
# Starts (start) or ends (stop) the Wine server of the prefix in $WINEPREFIX.
# A persistent server and one wineboot make the prefix once, so that the
# suites do not each wait for it; every output goes to /dev/null, since a
# helper of Wine that keeps the test runner's pipe open makes it wait.
set -eu
# The locale the suites give the programs under Wine (see tests/CMakeLists.txt).
export LC_ALL=C.UTF-8
case "${1-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # Not one that runs already: a server that a program started for itself
    # ends with the last program that uses it, so that the next one, started
    # as it ends, dies without a word or with "Connection reset by peer"
    # (status 1, its lines never written), and such a server has the
    # standard error, limits and clock of the test that started it.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    if ! wineserver -p </dev/null >/dev/null 2>&1; then
      echo "$0: cannot start the Wine server of $WINEPREFIX" >&2
      exit 1
    fi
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
