#!/bin/bash
# Times one wallrot run in its steady state (100 compressed pictures and one
# 24-bit 1024x768 bitmap) against bmz alone compressing that bitmap and
# restoring one compressed picture, on tmpfs and on the ordinary disk.
# Usage: bench/run_bench.sh [PHOTO.bmp]   Environment: REPS (11), BUILD (build/release).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
photo=${1:-$here/corpus/24bit-1024x768/storm.bmp}
build=${BUILD:-$here/../build/release}
wallrot=$build/tools/wallrot
bmz=$build/tools/bmz
reps=${REPS:-11}

for p in "$wallrot" "$bmz"; do [ -x "$p" ] || { echo "run_bench: $p: not built" >&2; exit 1; }; done
[ -f "$photo" ] || "$here/make_corpus.sh"

# minimum and median of the numbers on stdin
min_median() { sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'; }

# bench ROOT: prints the minimum and median times in microseconds of
# wallrot, then the same of bmz.
bench() {
  work=$(mktemp -d "$1/wallrot-run.XXXXXX")
  # The template, made by wallrot itself: 101 bitmaps of which one run
  # compresses all and restores one. The settings file names a picture.
  mkdir "$work/template"
  for i in $(seq -w 0 100); do cp "$photo" "$work/template/PIC$i.BMP"; done
  printf '[windows]\r\nload=\r\nrun=\r\n\r\n[Desktop]\r\nPattern=(None)\r\nWallpaper=PIC000.BMP\r\nTileWallpaper=0\r\n' \
    >"$work/template/win.ini"
  (cd "$work/template" && "$wallrot" 2>/dev/null)
  [ "$(ls "$work/template" | grep -c 'BMZ$')" = 100 ] ||
    { echo "run_bench: wallrot did not leave 100 compressed pictures" >&2; exit 1; }

  for _ in $(seq "$reps"); do
    rm -rf "$work/run" && cp -a "$work/template" "$work/run" && sync
    t0=${EPOCHREALTIME/./}
    (cd "$work/run" && "$wallrot" 2>/dev/null)
    t1=${EPOCHREALTIME/./}
    echo "w $((t1 - t0))"
    [ "$(ls "$work/run" | grep -c 'BMZ$') $(ls "$work/run" | grep -c 'BMP$')" = "100 1" ] ||
      { echo "run_bench: the run did not leave the steady state" >&2; exit 1; }

    rm -rf "$work/run" && cp -a "$work/template" "$work/run" && sync
    bitmap=$(cd "$work/run" && ls | grep 'BMP$')
    t0=${EPOCHREALTIME/./}
    "$bmz" <"$work/run/$bitmap" >"$work/run/NEW.BMZ"
    "$bmz" -d <"$work/run/PIC000.BMZ" >"$work/run/OUT.BMP"
    t1=${EPOCHREALTIME/./}
    echo "b $((t1 - t0))"
  done >"$work/times"
  echo "$(grep '^w' "$work/times" | cut -d' ' -f2 | min_median)" \
    "$(grep '^b' "$work/times" | cut -d' ' -f2 | min_median)"
  rm -rf "$work"
}

echo "steady-state run: 100 compressed pictures + $(basename "$photo"), $reps runs, min / median"
printf "%-10s %16s %16s %12s\n" folder "wallrot ms" "bmz c+d ms" ratio
for root in /dev/shm /var/tmp; do
  bench "$root" | awk -v r="$root" '{ printf "%-10s %7.2f / %6.2f %7.2f / %6.2f %5.2f / %4.2f\n",
    r, $1 / 1e3, $2 / 1e3, $3 / 1e3, $4 / 1e3, $1 / $3, $2 / $4 }'
done
echo "target: ratio <= 1.3 on tmpfs"
