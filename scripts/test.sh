#!/usr/bin/env bash
# The project's test command: format check, build and tests, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, fuzzing, benchmark build.
# Usage: scripts/test.sh [--quick]
#   --quick        only the format check and the dev build and tests
#   FUZZ_SECONDS   how long each fuzz target runs (default 60)
set -eu -o pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc)
start=$SECONDS

section() { printf '\n==== %s  [%ds]\n' "$*" $((SECONDS - start)); }

section "Packages"
packages=(build-essential g++ clang cmake ninja-build git libgtest-dev libgmock-dev googletest
  libbenchmark-dev libclang-rt-14-dev clang-format faketime strace tzdata
  dbus dconf-service dconf-gsettings-backend gsettings-desktop-schemas libglib2.0-bin systemd)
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
mkdir -p build/fuzz/seeds/decompress build/fuzz/seeds/roundtrip build/fuzz/artifacts
"$fuzz/fuzz_seeds" build/fuzz/seeds/decompress build/fuzz/seeds/roundtrip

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

section "Benchmarks: build only"
cmake --preset release
cmake --build --preset release

section "All passed"
