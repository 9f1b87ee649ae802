#!/bin/bash
# Builds the benchmark corpus: a dozen wallpapers of Debian's background
# packages as uncompressed BMP3 files of the depths and sizes people used,
# in bench/corpus/<kind>/. Usage: bench/make_corpus.sh [OUTDIR]
set -eu

out=${1:-$(dirname "$0")/corpus}
# The extra codecs read the SVG source, without which a kind has 11 pictures.
packages="desktop-base gnome-backgrounds mate-backgrounds xfdesktop4-data imagemagick-6.q16
  libmagickcore-6.q16-6-extra"

# shellcheck disable=SC2086
"$(dirname "$0")/../scripts/install-packages.sh" $packages

# Photographs and drawn pictures, smooth and busy, from all four packages.
sources="
emerald /usr/share/desktop-base/emerald-theme/wallpaper/contents/images/1920x1080.svg
softwaves /usr/share/plymouth/themes/softwaves/plymouth_background_waves.png
adwaita /usr/share/backgrounds/gnome/adwaita-l.webp
wood /usr/share/backgrounds/gnome/wood-d.webp
aqua /usr/share/backgrounds/mate/nature/Aqua.jpg
dune /usr/share/backgrounds/mate/nature/Dune.jpg
ladybird /usr/share/backgrounds/mate/nature/LadyBird.jpg
storm /usr/share/backgrounds/mate/nature/Storm.jpg
flow /usr/share/backgrounds/mate/abstract/Flow.png
matecold /usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Cold-no-logo.png
xfceblue /usr/share/backgrounds/xfce/xfce-blue.jpg
xfceteal /usr/share/backgrounds/xfce/xfce-teal.jpg
"

# kind, size and the options that give its depth
kinds="
4bit-640x480 640x480 -type Palette -colors 16
8bit-800x600 800x600 -type Palette -colors 256
8bit-1024x768 1024x768 -type Palette -colors 256
24bit-1024x768 1024x768 -type TrueColor
24bit-1920x1080 1920x1080 -type TrueColor
"

# One line per conversion, run in parallel: NAME SOURCE KIND SIZE OPTIONS...
conversions() {
  echo "$sources" | grep . | while read -r name src; do
    [ -f "$src" ] || { echo "make_corpus: $src: missing, skipped" >&2; continue; }
    echo "$kinds" | grep . | while read -r kind size opts; do echo "$name $src $kind $size $opts"; done
  done
}

convert_one() {
  name=$1 src=$2 kind=$3 size=$4
  shift 4
  convert-im6.q16 "$src" -alpha off -resize "$size^" -gravity center -extent "$size" \
    "$@" -compress None "BMP3:$out/$kind/$name.bmp"
}
export -f convert_one
export out

echo "$kinds" | grep . | while read -r kind _; do mkdir -p "$out/$kind"; done
conversions | xargs -P "$(nproc)" -L 1 bash -c 'convert_one "$@"' _
find "$out" -name '*.bmp' | wc -l | xargs echo "make_corpus: bitmaps in $out:"
du -sh "$out"
