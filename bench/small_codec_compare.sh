#!/bin/bash
# Runs the fast codec and the codec for small memory over the whole corpus,
# in memory: every file compressed by both at 9 to 12 bits and restored by
# both at 9 to 16, byte for byte the same; prints both codecs' MB/s at 12
# bits. Exits 1 on any difference.
# Usage: bench/small_codec_compare.sh [CORPUS]   Environment: BUILD (build/release).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
corpus=${1:-$here/corpus}
build=${BUILD:-$here/../build/release}
compare=$build/bench/small_compare

[ -x "$compare" ] || { echo "small_codec_compare: $compare: not built" >&2; exit 1; }
[ -d "$corpus" ] || "$here/make_corpus.sh" "$corpus"
# shellcheck disable=SC2046
"$compare" $(find "$corpus" -name '*.bmp' | sort)
