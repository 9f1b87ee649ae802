#!/bin/sh
# Installs those of the named Debian packages that are missing, with
# apt-get, through sudo when not run as root; says nothing when all are
# there. Every script that needs packages calls this one.
# Usage: scripts/install-packages.sh PACKAGE...
set -eu
missing=
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing="$missing $p"
done
[ -n "$missing" ] || exit 0
echo "installing:$missing"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
