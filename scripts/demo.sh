#!/bin/sh
# Builds wallrot and bmz, makes a fresh demo folder in ./demo and rotates its
# pictures twice, showing the folder and the settings file copy after each
# run; then compresses and restores one picture with bmz.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

# A fresh machine may lack the compiler and the build tools.
scripts/install-packages.sh g++ cmake ninja-build

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLROT_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target wallrot bmz wallrot-mkdemo >/dev/null
wallrot=$root/build/demo/tools/wallrot
bmz=$root/build/demo/tools/bmz

rm -rf demo
build/demo/tools/wallrot-mkdemo demo
cd demo
echo '== the demo folder, and the picture entry of win.ini'
ls -l
grep -an '^W' win.ini | sed -n 1p | sed -n l

echo
echo '== first run: every bitmap compressed, one chosen by the clock restored'
"$wallrot"
ls -l
echo '== temp.ini, a copy of win.ini whose entry names the picture now uncompressed'
grep -an '^W' temp.ini | sed -n 1p | sed -n l

echo
echo '== second run, a second later: that picture is compressed again, the clock chooses anew'
sleep 1
"$wallrot"
ls -l
grep -an '^W' temp.ini | sed -n 1p | sed -n l

echo
echo '== bmz on a stream: one picture compressed and restored'
pic=$(ls ./*.BMP | head -n 1)
# A folder of our own, not fixed names in /tmp that anyone could plant.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bmz" --name="$pic" <"$pic" >"$work/demo.bmz"
"$bmz" -d <"$work/demo.bmz" >"$work/demo.bmp"
cmp "$pic" "$work/demo.bmp"
printf '%s: %s bytes, compressed %s bytes, restored identical\n' "$pic" \
  "$(wc -c <"$pic")" "$(wc -c <"$work/demo.bmz")"
