#!/bin/bash
# Times bmz and bmz -d beside gzip -1, zstd -1 and cat, in one run, file to
# file on tmpfs, one process per file (process start included), and prints
# MB/s of uncompressed data, size ratios and bmz's speed over the others'.
# Usage: bench/compare.sh [CORPUS]   Environment: REPS (5), BMZ (the binary).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
corpus=${1:-$here/corpus}
bmz=${BMZ:-$here/../build/release/tools/bmz}
reps=${REPS:-5}
tools="bmz gzip zstd cat"

[ -x "$bmz" ] || { echo "compare: $bmz: not built" >&2; exit 1; }
[ -d "$corpus" ] || "$here/make_corpus.sh" "$corpus"
work=$(mktemp -d /dev/shm/wallrot-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

# run TOOL c|d IN OUT: one process, stdin from IN, stdout to OUT.
run() {
  case $1-$2 in
    bmz-c) "$bmz" <"$3" >"$4" ;;
    bmz-d) "$bmz" -d <"$3" >"$4" ;;
    gzip-c) gzip -1 <"$3" >"$4" ;;
    gzip-d) gzip -d <"$3" >"$4" ;;
    zstd-c) zstd -q -1 <"$3" >"$4" ;;
    zstd-d) zstd -q -d <"$3" >"$4" ;;
    cat-?) cat <"$3" >"$4" ;;
  esac
}

# The corpus goes to tmpfs too; names become KIND-NAME.bmp.
mkdir "$work/in" && for t in $tools; do mkdir "$work/$t"; done
for f in "$corpus"/*/*.bmp; do
  cp "$f" "$work/in/$(basename "$(dirname "$f")")-$(basename "$f")"
done
files=$(cd "$work/in" && ls)

# Warm-up pass: checks each round trip and records the sizes.
failed=0
for f in $files; do
  for t in $tools; do
    run $t c "$work/in/$f" "$work/$t/$f" && run $t d "$work/$t/$f" "$work/$t/restored" &&
      cmp -s "$work/in/$f" "$work/$t/restored" || { failed=1; echo "compare: $t: $f: round trip failed" >&2; }
    echo "size $t $f $(stat -c %s "$work/in/$f") $(stat -c %s "$work/$t/$f")"
  done
done >"$work/sizes"

# Timed passes, tools interleaved file by file; times in microseconds.
for _ in $(seq "$reps"); do
  for f in $files; do
    for t in $tools; do
      t0=${EPOCHREALTIME/./}
      run $t c "$work/in/$f" "$work/$t/$f" || :
      t1=${EPOCHREALTIME/./}
      run $t d "$work/$t/$f" "$work/$t/restored" || :
      t2=${EPOCHREALTIME/./}
      echo "$t $f c $((t1 - t0))"
      echo "$t $f d $((t2 - t1))"
    done
  done
done | sort -k1,1 -k2,2 -k3,3 -k4,4n >"$work/times"

echo "$(echo "$files" | wc -l) files from $corpus, median of $reps runs, bmz = $bmz"
awk -v reps="$reps" '
  $1 == "size" { orig[$3] = $4; comp[$2, $3] = $5; next }
  {
    key = $1 SUBSEP $2 SUBSEP $3; v[++n] = $4
    if (n == reps) { med[key] = v[int((n + 1) / 2)]; n = 0 }
  }
  END {
    split("4bit 8bit 24bit all", groups, " "); split("bmz gzip zstd cat", tools, " ")
    label["bmz"] = "bmz"; label["gzip"] = "gzip -1"; label["zstd"] = "zstd -1"; label["cat"] = "cat"
    for (gi = 1; gi <= 4; gi++) {
      g = groups[gi]; nf = 0; bytes = 0
      for (f in orig) if (g == "all" || index(f, g "-") == 1) { nf++; bytes += orig[f] }
      if (!nf) continue
      printf "\n%s: %d files, %.1f MB\n", g, nf, bytes / 1e6
      printf "%-9s %14s %14s %7s\n", "tool", "compress MB/s", "restore MB/s", "ratio"
      for (ti = 1; ti <= 4; ti++) {
        t = tools[ti]; tc = td = packed = 0
        for (f in orig) if (g == "all" || index(f, g "-") == 1) {
          tc += med[t, f, "c"]; td += med[t, f, "d"]; packed += comp[t, f]
        }
        c[t] = bytes / tc; d[t] = bytes / td  # bytes per microsecond = MB/s
        printf "%-9s %14.1f %14.1f %7.3f\n", label[t], c[t], d[t], packed / bytes
      }
      printf "bmz vs zstd -1: compress %.2fx, restore %.2fx\n", c["bmz"] / c["zstd"], d["bmz"] / d["zstd"]
      printf "bmz vs gzip -1: compress %.2fx, restore %.2fx\n", c["bmz"] / c["gzip"], d["bmz"] / d["gzip"]
    }
  }' "$work/sizes" "$work/times"
[ $failed = 0 ] || echo "compare: WARNING: some round trips failed (see above)" >&2
exit $failed
