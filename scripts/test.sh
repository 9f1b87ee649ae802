#!/usr/bin/env bash
# The project's test command: format check, build and tests, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, fuzzing, benchmark build,
# the Windows build with its suites under Wine, and the packages.
# Usage: scripts/test.sh [--quick]
#   --quick        only the format check and the dev build and tests
#   FUZZ_SECONDS   how long each fuzz target runs (default 60)
#   WINDOWS=0      leaves out the Windows build and its suites under Wine
set -eu -o pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
fuzz_seconds=${FUZZ_SECONDS:-60}
windows=${WINDOWS:-1}
jobs=$(nproc)
start=$SECONDS

section() { printf '\n==== %s  [%ds]\n' "$*" $((SECONDS - start)); }

section "Packages"
packages=(build-essential g++ clang cmake ninja-build git libgtest-dev libgmock-dev googletest
  libbenchmark-dev libclang-rt-14-dev clang-format faketime strace tzdata
  dbus dconf-service dconf-gsettings-backend gsettings-desktop-schemas libglib2.0-bin systemd
  file  # cpack -G DEB tells the programs from the other files with it
  e2fsprogs fuse3 python3-pyfuse3)  # file systems of 1- and 2-second times for the finishing tests
[ "$windows" = 0 ] || packages+=(g++-mingw-w64-x86-64-posix wine wine64 unzip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "all present"
fi

section "Format check (clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1))"
mapfile -t sources < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
clang-format --dry-run --Werror "${sources[@]}"
echo "${#sources[@]} files checked"

section "Build and test: dev"
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$jobs"

[ "$quick" -eq 0 ] || { section "Done (quick)"; exit 0; }

section "Build and test: asan-ubsan"
# The end-to-end tests preload libfaketime ahead of the sanitizer runtime.
export ASAN_OPTIONS=verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan
ctest --preset asan-ubsan -j "$jobs"

section "Fuzz: build"
cmake --preset fuzz
cmake --build --preset fuzz
fuzz=build/fuzz/fuzz
rm -rf build/fuzz/seeds
mkdir -p build/fuzz/seeds/decompress build/fuzz/seeds/roundtrip build/fuzz/seeds/text \
  build/fuzz/artifacts
"$fuzz/fuzz_seeds" build/fuzz/seeds/decompress build/fuzz/seeds/roundtrip build/fuzz/seeds/text

fuzz_run() {  # NAME MAX_LEN
  section "Fuzz: $1 for ${fuzz_seconds}s"
  mkdir -p "build/fuzz/corpus/$1"
  "$fuzz/fuzz_$1" -max_total_time="$fuzz_seconds" -max_len="$2" -timeout=30 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
    "build/fuzz/corpus/$1" "build/fuzz/seeds/$1" || {
    echo "fuzz_$1 failed; the input is in build/fuzz/artifacts/, replay it with" \
      "$fuzz/fuzz_$1_replay FILE" >&2
    exit 1
  }
}
fuzz_run decompress 65536
fuzz_run roundtrip 200000
fuzz_run text 4096

section "Benchmarks: build only"
cmake --preset release
cmake --build --preset release

section "Package: .deb from the release build, installed into a scratch root"
(cd build/release && cpack -G DEB)
deb=$(ls build/release/wallrot_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Nothing beyond the C library: the C++ runtime is linked in.
[[ "$depends" =~ ^libc6(\ \(\>=\ [0-9.]+\))?$ ]] || { echo "unexpected dependencies" >&2; exit 1; }
"$root/usr/bin/wallrot" --version
"$root/usr/bin/bmz" --version
printf 'picture' | "$root/usr/bin/bmz" | "$root/usr/bin/bmz" -d | grep -qx picture
test -f "$root/usr/share/man/man1/wallrot.1.gz" && test -f "$root/usr/share/man/man1/bmz.1.gz"
echo "$deb installs and runs"

if [ "$windows" != 0 ]; then
  section "Build and test: windows (MinGW-w64; the unit suites under Wine)"
  cmake --preset windows
  cmake --build --preset windows
  ctest --preset windows -j "$jobs"

  section "The programs' suites against wallrot.exe and bmz.exe under Wine"
  # No menu entries made by Wine's helper, whose complaints would reach the tests.
  export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
  sh cmake/wine-prefix.sh start
  # The server would otherwise outlive this script and hold its pipes.
  trap 'sh cmake/wine-prefix.sh stop; rm -rf "$root"' EXIT
  WALLROT_LAUNCHER=wine WALLROT_BINARY="$PWD/build/windows/tools/wallrot.exe" \
    BMZ_BINARY="$PWD/build/windows/tools/bmz.exe" ctest --preset dev -L programs -j "$jobs"

  section "Package: .zip for Windows"
  (cd build/windows && cpack -G ZIP)
  zip=$(ls build/windows/wallrot-*-win64.zip)
  unzip -l "$zip"
fi

section "All passed"
