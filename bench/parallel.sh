#!/bin/bash
# Times bmz over the whole corpus with 1, 2, 4 and 8 workers (bmz -j N),
# compressing and restoring in place, on tmpfs and on disk, beside
# zstd -1 -T0 and xargs -P8 gzip -1 over the same files; checks every output
# against one worker's, byte for byte, lines included; prints a table of
# median times and peak memory, and the targets met or missed.
# Usage: bench/parallel.sh [CORPUS]
# Environment: REPS (5), BMZ (the binary), JOBS ("1 2 4 8"; the first is
#   the reference, "one worker"),
#   TMPFS (/dev/shm), DISK (/var/tmp): where the two sets of runs work,
#   BASE: a bmz of one file at a time, for its memory and time beside them.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
corpus=${1:-$here/corpus}
bmz=${BMZ:-$here/../build/release/tools/bmz}
reps=${REPS:-5}
jobs=${JOBS:-1 2 4 8}
places="tmpfs disk"

"$here/../scripts/install-packages.sh" zstd gzip time
[ -x "$bmz" ] || { echo "parallel: $bmz: not built" >&2; exit 1; }
[ -d "$corpus" ] || "$here/make_corpus.sh" "$corpus"
work_tmpfs=$(mktemp -d "${TMPFS:-/dev/shm}/wallrot-parallel.XXXXXX")
work_disk=$(mktemp -d "${DISK:-/var/tmp}/wallrot-parallel.XXXXXX")
trap 'rm -rf "$work_tmpfs" "$work_disk"' EXIT
[ "$(stat -f -c %T "$work_disk")" != tmpfs ] || echo "parallel: WARNING: $work_disk is on tmpfs, not on a disk" >&2

# Before bmz knew -j, it converted one file at a time: then only one worker.
with_j=1
if ! "$bmz" -j 1 </dev/null >/dev/null 2>&1; then
  echo "parallel: WARNING: $bmz takes no -j: one worker only" >&2
  with_j=0 jobs=1
fi
tools=""
for n in $jobs; do tools="$tools bmz$n"; done
[ -z "${BASE:-}" ] || tools="$tools base"
tools="$tools zstd gzip"
one=bmz${jobs%% *}

# The corpus, flattened: names become KIND-NAME.bmp, in the order ls gives.
src=$work_tmpfs/src
mkdir "$src"
for f in "$corpus"/*/*.bmp; do
  cp "$f" "$src/$(basename "$(dirname "$f")")-$(basename "$f")"
done
mapfile -t files < <(cd "$src" && ls)

# bmz_j TOOL: the -j option that TOOL (bmzN) stands for.
bmz_j() { [ "$with_j" = 0 ] || echo "-j ${1#bmz}"; }

# compress TOOL and restore TOOL: every file of the current folder, in its
# place, under /usr/bin/time, which leaves the peak resident set in KiB in
# $rss_out (of the largest process, for xargs); lines to standard output.
compress() {
  # shellcheck disable=SC2046 # bmz_j gives two words or none
  case $1 in
    bmz*) /usr/bin/time -f %M -o "$rss_out" "$bmz" -v $(bmz_j "$1") -- "${files[@]}" ;;
    base) /usr/bin/time -f %M -o "$rss_out" "$BASE" -v -- "${files[@]}" ;;
    zstd) /usr/bin/time -f %M -o "$rss_out" zstd -q -1 -T0 --rm -- "${files[@]}" ;;
    gzip) printf '%s\n' "${files[@]}" | /usr/bin/time -f %M -o "$rss_out" xargs -P8 -n1 gzip -1 ;;
  esac
}
restore() {
  # shellcheck disable=SC2046 # bmz_j gives two words or none
  case $1 in
    bmz*) /usr/bin/time -f %M -o "$rss_out" "$bmz" -d -v $(bmz_j "$1") -- * ;;
    base) /usr/bin/time -f %M -o "$rss_out" "$BASE" -d -v -- * ;;
    zstd) /usr/bin/time -f %M -o "$rss_out" zstd -q -d -T0 --rm -- *.zst ;;
    gzip) printf '%s\n' *.gz | /usr/bin/time -f %M -o "$rss_out" xargs -P8 -n1 gzip -d ;;
  esac
}

# timed DIR LOG STAGE TOOL: STAGE (compress or restore) by TOOL in DIR; its
# lines go to LOG.out, its wall time in microseconds and peak memory are
# appended to LOG.
timed() {
  local dir=$1 log=$2 stage=$3 tool=$4 t0 t1
  rss_out=$log.rss
  t0=${EPOCHREALTIME/./}
  (cd "$dir" && if [ "$stage" = compress ]; then compress "$tool"; else restore "$tool"; fi) >"$log.out" 2>&1 || echo "parallel: $tool: $stage failed" >>"$log.out"
  t1=${EPOCHREALTIME/./}
  echo "$((t1 - t0)) $(tail -1 "$rss_out")" >>"$log"
}

# check PLACE TOOL DIR STAGE: bmz's lines against one worker's (its first
# run's), its compressed files likewise; the restored files against the
# originals, whatever the tool.
failed=0
ours() { case $1 in bmz* | base) return 0 ;; *) return 1 ;; esac; }
check() {
  local place=$1 tool=$2 dir=$3 stage=$4 ref=$work_tmpfs/ref-$1 f
  if ours "$tool"; then
    cmp -s "$log_dir/$place-$tool-$stage.out" "$ref-$stage.out" ||
      { failed=1; echo "parallel: $place $tool $stage: lines differ from one worker's" >&2; }
  fi
  if [ "$stage" = restore ]; then
    (cd "$dir" && ls) | cmp -s - "$ref.originals" ||
      { failed=1; echo "parallel: $place $tool: other restored names than the originals" >&2; }
    for f in "${files[@]}"; do
      cmp -s "$dir/$f" "$src/$f" || { failed=1; echo "parallel: $place $tool: $f: not restored as it was" >&2; }
    done
  elif ours "$tool"; then
    (cd "$dir" && ls) | cmp -s - "$ref.names" ||
      { failed=1; echo "parallel: $place $tool: other output names than one worker's" >&2; }
    while read -r f; do
      cmp -s "$dir/$f" "$ref/$f" || { failed=1; echo "parallel: $place $tool: $f: differs from one worker's" >&2; }
    done <"$ref.names"
  fi
}

log_dir=$work_tmpfs/logs
mkdir "$log_dir"
for rep in $(seq "$reps"); do
  for place in $places; do
    eval "dir=\$work_$place/run"
    ref=$work_tmpfs/ref-$place
    for tool in $tools; do
      rm -rf "$dir" && mkdir "$dir" && cp "$src"/* "$dir" && sync
      log=$log_dir/$place-$tool
      timed "$dir" "$log-compress" compress "$tool"
      if [ "$rep" = 1 ] && [ "$tool" = "$one" ]; then  # the reference
        cp -r "$dir" "$ref" && (cd "$ref" && ls) >"$ref.names" && cp "$log-compress.out" "$ref-compress.out"
        printf '%s\n' "${files[@]}" >"$ref.originals"
      fi
      check "$place" "$tool" "$dir" compress
      timed "$dir" "$log-restore" restore "$tool"
      [ "$rep" != 1 ] || [ "$tool" != "$one" ] || cp "$log-restore.out" "$ref-restore.out"
      check "$place" "$tool" "$dir" restore
    done
  done
done
rm -rf "$work_tmpfs/run" "$work_disk/run"

bytes=$(cat "$src"/* | wc -c)
linking=$(ldd "$bmz" >/dev/null 2>&1 && echo dynamic || echo static)
echo "${#files[@]} files, $((bytes / 1000000)) MB, from $corpus; median of $reps runs, in ms"
echo "bmz = $bmz ($linking); $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tmpfs: $work_tmpfs; disk: $work_disk ($(stat -f -c %T "$work_disk"))"
echo
for place in $places; do
  for tool in $tools; do
    for stage in compress restore; do
      echo "$place $tool $stage $(awk '{ print $1 }' "$log_dir/$place-$tool-$stage" | sort -n | tr '\n' ' ')"
      echo "rss $place $tool $stage $(awk '{ print $2 }' "$log_dir/$place-$tool-$stage" | sort -n | tail -1)"
    done
  done
done | awk -v tools="$tools" -v places="$places" -v one="$one" -v with_j="$with_j" '
  $1 == "rss" { rss[$3, $4] = rss[$3, $4] > $5 ? rss[$3, $4] : $5; next }
  { n = NF - 3; med[$1, $2, $3] = $(3 + int((n + 1) / 2)) / 1000 }
  END {
    nt = split(tools, t, " "); split(places, p, " ")
    for (i = 1; i <= nt; i++) {
      name = t[i]
      if (name == "zstd") label[name] = "zstd -1 -T0"
      else if (name == "gzip") label[name] = "xargs -P8 gzip -1"
      else if (name == "base") label[name] = "BASE bmz"
      else label[name] = with_j ? "bmz -j " substr(name, 4) : "bmz"
    }
    printf "%-18s %15s %15s %15s %15s %17s\n", "", "tmpfs compress", "tmpfs restore", "disk compress", "disk restore", "peak KiB c / d"
    for (i = 1; i <= nt; i++) {
      name = t[i]; line = sprintf("%-18s", label[name])
      for (pi = 1; pi <= 2; pi++) for (s = 1; s <= 2; s++) {
        stage = s == 1 ? "compress" : "restore"
        v = med[p[pi], name, stage]; ratio = v / med[p[pi], one, stage]
        line = line sprintf(" %8.0f %5.2fx", v, 1 / ratio)
      }
      if (substr(name, 1, 3) == "bmz" || name == "base") line = line sprintf(" %8d / %6d", rss[name, "compress"], rss[name, "restore"])
      print line
    }
    print "(the x figures: speed over " label[one] "; peak memory: the largest of all runs, both places)"
    if (nt < 4) exit
    eight = "bmz8"
    if (!((eight, "compress") in rss)) { print "\nno run with 8 workers: targets not checked"; exit }
    print "\ntargets"
    for (pi = 1; pi <= 2; pi++) for (s = 1; s <= 2; s++) {
      stage = s == 1 ? "compress" : "restore"
      # On disk the disk bounds restoring: shown, not judged.
      judged = !(p[pi] == "disk" && stage == "restore")
      v = med[p[pi], eight, stage]; v1 = med[p[pi], one, stage]
      z = med[p[pi], "zstd", stage]; g = med[p[pi], "gzip", stage]
      ok = v <= v1 / 5 && v < z && v < g
      printf "%-4s %-5s %-8s with 8 workers: %.0f ms, %.2f of one worker (<= 0.20), zstd %.0f, gzip %.0f ms%s\n",
        judged ? (ok ? "met" : "MISS") : "-", p[pi], stage, v, v / v1, z, g, judged ? "" : " (not judged)"
    }
    for (s = 1; s <= 2; s++) {
      stage = s == 1 ? "compress" : "restore"
      for (i = 2; i <= nt; i++) if (substr(t[i], 1, 3) == "bmz") {
        k = substr(t[i], 4) - 1; per = (rss[t[i], stage] - rss[one, stage]) / k
        printf "%-4s peak memory %-8s with %d workers: %+.0f KiB per worker above one worker (< 1024)\n",
          per < 1024 ? "met" : "MISS", stage, k + 1, per
      }
      if (!(("base", stage) in rss)) continue
      printf "     peak memory %-8s with 1 worker: %+.0f KiB above BASE\n", stage, rss[one, stage] - rss["base", stage]
      for (i = 2; i <= nt; i++) if (substr(t[i], 1, 3) == "bmz") {
        k = substr(t[i], 4) - 1; per = (rss[t[i], stage] - rss["base", stage]) / k
        printf "%-4s peak memory %-8s with %d workers: %+.0f KiB per worker above BASE (< 1024)\n",
          per < 1024 ? "met" : "MISS", stage, k + 1, per
      }
    }
  }'
if [ $failed = 0 ]; then echo "every output byte and line as with one worker; every file restored as it was"; fi
[ $failed = 0 ] || echo "parallel: WARNING: some outputs differ (see above)" >&2
exit $failed
