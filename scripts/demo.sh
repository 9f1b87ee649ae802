#!/bin/sh
# Builds wallrot, makes a fresh demo folder in ./demo and rotates its pictures
# twice, showing the folder and the settings file copy after each run.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLROT_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target wallrot wallrot-mkdemo
wallrot=$root/build/demo/tools/wallrot

rm -rf demo
build/demo/tools/wallrot-mkdemo demo
cd demo
echo '== the demo folder'
ls -l
printf '%s\n' '== win.ini (\r$ marks a CR LF line end)'
sed -n l win.ini

echo '== first run'
"$wallrot"
ls -l
echo '== temp.ini: the Wallpaper= line names the picture left uncompressed'
sed -n l temp.ini

echo '== second run'
"$wallrot"
ls -l
grep -a '^W' temp.ini | head -n 1 | sed -n l
