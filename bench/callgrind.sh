#!/bin/bash
# Instructions per byte of bmz (and of gzip -1 and zstd -1 for scale) on a
# 24-bit 1024x768 photograph, net of start-up (a run on empty input is
# subtracted), and bmz's peak memory on the largest inputs.
# Usage: bench/callgrind.sh [PHOTO.bmp]   Environment: BMZ (the binary).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
photo=${1:-$here/corpus/24bit-1024x768/ladybird.bmp}
bmz=${BMZ:-$here/../build/release/tools/bmz}

"$here/../scripts/install-packages.sh" valgrind time
[ -x "$bmz" ] || { echo "callgrind: $bmz: not built" >&2; exit 1; }
[ -f "$photo" ] || "$here/make_corpus.sh"
work=$(mktemp -d /dev/shm/wallrot-callgrind.XXXXXX)
trap 'rm -rf "$work"' EXIT

# ir IN CMD...: instructions that CMD executes reading IN, output discarded.
ir() {
  in=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" <"$in" >/dev/null 2>&1
  awk '/^totals:/ { print $2 }' "$work/cg.out"
}

# The compressed forms of the photo and of an empty file, for restoring.
: >"$work/empty"
"$bmz" <"$photo" >"$work/photo.bmz"
"$bmz" <"$work/empty" >"$work/empty.bmz"
gzip -1 <"$photo" >"$work/photo.gz" && gzip -1 <"$work/empty" >"$work/empty.gz"
zstd -q -1 <"$photo" >"$work/photo.zst" && zstd -q -1 <"$work/empty" >"$work/empty.zst"
cmp -s "$photo" <("$bmz" -d <"$work/photo.bmz") || echo "callgrind: WARNING: bmz round trip failed" >&2

bytes=$(stat -c %s "$photo")
echo "Ir/byte net of start-up, $photo ($bytes bytes)"
printf "%-8s %10s %10s %14s\n" tool compress restore "start-up Ir"
for t in bmz gzip zstd; do
  case $t in
    bmz) c="$bmz" d="$bmz -d" z=bmz ;;
    gzip) c="gzip -1" d="gzip -d" z=gz ;;
    zstd) c="zstd -q -1" d="zstd -q -d" z=zst ;;
  esac
  c0=$(ir "$work/empty" $c) c1=$(ir "$photo" $c)
  d0=$(ir "$work/empty.$z" $d) d1=$(ir "$work/photo.$z" $d)
  echo "$t $c0 $c1 $d0 $d1" | awk -v n="$bytes" '{ printf "%-8s %10.1f %10.1f %14d\n", $1, ($3 - $2) / n, ($5 - $4) / n, $2 }'
done

# Peak memory: maximum resident set of each process, on empty input, on the
# largest picture of the corpus and on all 24-bit pictures in one stream,
# after a byte that makes it no bitmap (bmz refuses a bitmap longer than its
# header says).
largest=$(ls -S "$here"/corpus/*/*.bmp | head -1)
{ printf x && cat "$here"/corpus/24bit-*/*.bmp; } >"$work/big"
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo
echo "peak memory (max RSS, KiB)"
printf "%-34s %10s %10s\n" input compress restore
for f in "$work/empty" "$largest" "$work/big"; do
  "$bmz" <"$f" >"$work/f.bmz"
  printf "%-34s %10s %10s\n" "$(basename "$f") ($(stat -c %s "$f") B)" \
    "$(rss "$bmz" <"$f")" "$(rss "$bmz" -d <"$work/f.bmz")"
done
printf "%-34s %10s\n" "cat, for scale" "$(rss cat <"$largest")"
