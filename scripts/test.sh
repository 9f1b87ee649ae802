#!/usr/bin/env bash
# The project's test command, by stages, in this order:
#   format   the format check of the sources
#   dev      the dev build and its tests
#   asan     the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz     each fuzz target for FUZZ_SECONDS (default 30)
#   release  the release build, benchmarks included (built, not run)
#   deb      the .deb of the release build, unpacked into a scratch root and run
#   windows  the MinGW-w64 build, its suites under Wine, the programs' suites
#            of the dev build against its programs, and its .zip
#   dos      the MS-DOS build (WALLROT.EXE, BMZ.EXE), its suite in DOSBox (the
#            dev build's label "dos"), and its .zip
# Usage: scripts/test.sh [STAGE...]   (default: all of them)
#   --quick      the same as "format dev"
#   WINDOWS=0    leaves the windows stage out of the default
# First the Debian packages that the stages need are installed where missing.
set -eu -o pipefail
cd "$(dirname "$0")/.."

all_stages=(format dev asan fuzz release deb windows dos)
usage() {
  echo "usage: $0 [--quick | STAGE...]; stages: ${all_stages[*]}" >&2
  exit 2
}
stages=()
for a in "$@"; do
  case "$a" in
    --quick) stages+=(format dev) ;;
    format | dev | asan | fuzz | release | deb | windows | dos) stages+=("$a") ;;
    *) usage ;;
  esac
done
if [ ${#stages[@]} -eq 0 ]; then
  for s in "${all_stages[@]}"; do
    [ "$s" = windows ] && [ "${WINDOWS:-1}" = 0 ] || stages+=("$s")
  done
fi
wants() {
  local s
  for s in "${stages[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}
fuzz_seconds=${FUZZ_SECONDS:-30}
# Every build is parallel by itself (Ninja); the test runs are made so here.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
start=$SECONDS
section() { printf '\n==== %s  [%ds]\n' "$*" $((SECONDS - start)); }

section "Packages for: ${stages[*]}"
packages=(build-essential g++ cmake ninja-build git)
wants format && packages+=(clang-format)
# The suites of the programs: a fixed clock, traced calls, a D-Bus session
# with the desktops' settings, the user units' check, and file systems of 1-
# and 2-second times for the finishing tests; the desktops with tools of
# their own: XFCE's settings daemon, sway, and a stand-in for Plasma's shell
# (D-Bus and Qt's JavaScript engine from Python); ImageMagick for the
# README's conversion commands, run as written.
suites=(libgtest-dev libgmock-dev googletest faketime strace tzdata imagemagick
  dbus dconf-service dconf-gsettings-backend gsettings-desktop-schemas libglib2.0-bin systemd
  e2fsprogs fuse3 python3-pyfuse3
  xfconf libxfconf-0-3 sway python3-dbus python3-gi python3-pyqt5.qtquick)
if wants dev || wants asan; then packages+=("${suites[@]}"); fi
wants fuzz && packages+=(clang libclang-rt-14-dev)
if wants release || wants deb; then packages+=(libbenchmark-dev); fi
# cpack -G DEB tells the programs from the other files with file; lintian
# checks the package as Debian's archive does.
wants deb && packages+=(file lintian)
wants windows && packages+=("${suites[@]}" g++-mingw-w64-x86-64-posix wine wine64 unzip)
# DOSBox headless, the FAT images' tools, and the host compiler's 32-bit
# headers, which the real-mode build compiles against.
wants dos && packages+=("${suites[@]}" dosbox mtools dosfstools g++-12-multilib unzip)
scripts/install-packages.sh "${packages[@]}"

stage_format() {
  section "Format check (clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1))"
  local sources
  mapfile -t sources < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' \
    'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
  clang-format --dry-run --Werror "${sources[@]}"
  echo "${#sources[@]} files checked"
}

stage_dev() {
  section "Build and test: dev"
  cmake --workflow --preset dev
}

stage_asan() {
  section "Build and test: asan-ubsan"
  cmake --workflow --preset asan-ubsan
}

fuzz_run() {  # NAME MAX_LEN
  local fuzz=build/fuzz/fuzz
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
stage_fuzz() {
  section "Fuzz: build"
  cmake --workflow --preset fuzz
  rm -rf build/fuzz/seeds
  mkdir -p build/fuzz/seeds/decompress build/fuzz/seeds/roundtrip build/fuzz/seeds/text \
    build/fuzz/seeds/small build/fuzz/artifacts
  build/fuzz/fuzz/fuzz_seeds build/fuzz/seeds/decompress build/fuzz/seeds/roundtrip \
    build/fuzz/seeds/text build/fuzz/seeds/small
  fuzz_run decompress 65536
  fuzz_run roundtrip 200000
  fuzz_run small 200000
  fuzz_run text 4096
}

stage_release() {
  section "Release build, benchmarks built only"
  cmake --workflow --preset release
}

scratch=
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT
stage_deb() {
  section "Package: .deb from the release build, installed into a scratch root"
  # Built here too, so that the stage also runs alone; nothing to do after release.
  cmake --workflow --preset release >/dev/null
  rm -f build/release/wallrot_*.deb
  (cd build/release && cpack -G DEB)
  local deb depends
  deb=$(ls build/release/wallrot_*.deb)
  scratch=$(mktemp -d)
  dpkg-deb -x "$deb" "$scratch"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # Nothing beyond the C library: the C++ runtime is linked in.
  [[ "$depends" =~ ^libc6(\ \(\>=\ [0-9.]+\))?$ ]] || { echo "unexpected dependencies" >&2; exit 1; }
  "$scratch/usr/bin/wallrot" --version
  "$scratch/usr/bin/bmz" --version
  printf 'picture' | "$scratch/usr/bin/bmz" | "$scratch/usr/bin/bmz" -d | grep -qx picture
  test -f "$scratch/usr/share/man/man1/wallrot.1.gz" && test -f "$scratch/usr/share/man/man1/bmz.1.gz"
  # The places the README gives for the package's install: the units name
  # the program where it is.
  grep -qx 'ExecStart=/usr/bin/wallrot --shuffle --apply -C %h/Pictures/wallrot' \
    "$scratch/usr/lib/systemd/user/wallrot.service"
  test -f "$scratch/usr/lib/systemd/user/wallrot.timer"
  grep -q "^Exec=.*'/usr/bin/wallrot' " "$scratch/usr/share/wallrot/wallrot.desktop"
  local p
  for p in /usr/bin/wallrot /usr/lib/systemd/user /usr/share/wallrot/wallrot.desktop; do
    grep -q "\`$p" README.md || { echo "README.md does not name $p" >&2; exit 1; }
  done
  echo "$deb installs and runs"

  # No error from lintian. The project has no mail address of its own yet:
  # while the Maintainer's is at localhost, lintian calls it bogus (in the
  # control file and in the changelog), and only that is let through.
  local suppress=()
  [[ "$(dpkg-deb -f "$deb" Maintainer)" == *@localhost\> ]] &&
    suppress=(--suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog)
  lintian --fail-on error "${suppress[@]}" "$deb"
  # And the release build's hardening, which lintian tells only as information.
  local unhardened
  unhardened=$(lintian -I --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro,hardening-no-pie "$deb" 2>/dev/null)
  [ -z "$unhardened" ] || { echo "$unhardened" >&2; exit 1; }
  echo "lintian: no error, the programs hardened"
}

stage_windows() {
  section "Build and test: windows (MinGW-w64; the unit suites under Wine)"
  cmake --workflow --preset windows

  section "The programs' suites against wallrot.exe and bmz.exe under Wine"
  # The suites themselves are the dev build's, built here if not yet.
  cmake --preset dev >/dev/null
  cmake --build --preset dev
  # The prefix of the windows-programs test preset. No menu entries made by
  # Wine's helper, whose complaints would reach the tests.
  export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
  sh cmake/wine-prefix.sh start
  # The server would otherwise outlive this script and hold its pipes.
  trap 'sh cmake/wine-prefix.sh stop; [ -z "$scratch" ] || rm -rf "$scratch"' EXIT
  ctest --preset windows-programs
  sh cmake/wine-prefix.sh stop

  section "Package: .zip for Windows"
  rm -f build/windows/wallrot-*-win64.zip
  (cd build/windows && cpack -G ZIP)
  unzip -l build/windows/wallrot-*-win64.zip
  # Its README.txt is the README's Windows section of this very source.
  cmake -DREADME=README.md -DINTRO=packaging/README-windows.txt -DOUT=build/windows/README.check \
    -P packaging/windows_readme.cmake
  unzip -p build/windows/wallrot-*-win64.zip '*/README.txt' | cmp - build/windows/README.check
}

stage_dos() {
  section "Build: dos (real mode, small model)"
  cmake --workflow --preset dos
  local p
  for p in WALLROT BMZ; do
    # The header's fields: pages of 512 bytes, then SS:SP and CS:IP.
    od -A d -t u2 -N 24 "build/dos/tools/$p.EXE" | head -1
    size -A "build/dos/tools/$p.EXE.elf" | awk -v p="$p" \
      '$1 == ".text" { c = $2 } $1 == ".data" { d = $2 } $1 == ".bss" { b = $2 }
       END { printf "%s.EXE: code %d bytes, data %d + bss %d bytes\n", p, c, d, b }'
  done

  section "The DOS suite in DOSBox (label dos)"
  # The suite and the harness's own programs are the dev build's.
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target dos_tests
  ctest --preset dos

  section "Package: .zip for DOS"
  rm -f build/dos/wallrot-*-dos.zip
  (cd build/dos && cpack -G ZIP)
  unzip -l build/dos/wallrot-*-dos.zip
}

for s in "${stages[@]}"; do "stage_$s"; done
section "Passed: ${stages[*]}"
