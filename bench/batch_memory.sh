#!/usr/bin/env bash
# Memory and time of Kovrel on hostile input, with the release build:
#   1. every hostile file of tests/hostile/*/ alone, as `kovrel <file> -fs -f bmp` in a
#      temporary directory under /usr/bin/time -v: its outcome (saved, unsupported, error), the
#      wall time (must stay under 2 s) and the peak memory (must stay under 64 MiB plus three
#      times the decoded image);
#   2. one batch of N files (default 10 000) of mixed formats, 5 % of them hostile copies, with
#      the resident memory sampled from /proc/<pid>/status while it runs: the memory at file 1 000
#      and at the last file, and the exact "Errors: N" line, which must equal the errors the
#      hostile files gave alone.
# Exits non-zero when a limit is broken or the error count differs.
#
# Usage: bash bench/batch_memory.sh [files]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-10000}"
build="$root/build-bench"

if [ ! -x /usr/bin/time ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq time
fi
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVREL_TESTS=OFF \
          -DKOVREL_BENCH=ON > /dev/null
fi
cmake --build "$build" --target kovrel > /dev/null
kovrel="$build/kovrel"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

# Bytes of a size text as the report prints it ("3.81 MB", "192 bytes").
to_bytes() {
    awk -v n="$1" -v u="$2" 'BEGIN {
        m = 1; if (u == "KB") m = 1024; else if (u == "MB") m = 1048576; else if (u == "GB") m = 1073741824;
        printf "%d", n * m }'
}

# ---- 1. Every hostile file alone ----
echo "Hostile files, one run each (limit: 2 s, 64 MiB + 3 x decoded image):"
printf '  %-44s %-11s %8s %10s %10s\n' file outcome seconds "peak KiB" "limit KiB"
declare -A file_errors
hostile=()
for table in "$root"/tests/hostile/*/expected.tsv; do
    folder="$(dirname "$table")"
    while IFS=$'\t' read -r name _; do
        [ "$name" = file ] && continue
        [ -n "$name" ] && [ -f "$folder/$name" ] && hostile+=("$folder/$name")
    done < "$table"
done
declare -A count_per_format
for path in "${hostile[@]}"; do
    format="$(basename "$(dirname "$path")")"
    count_per_format[$format]=$(( ${count_per_format[$format]:-0} + 1 ))
    run="$work/single"
    rm -rf "$run" && mkdir -p "$run"
    cp "$path" "$run/"
    name="$(basename "$path")"
    (cd "$run" && /usr/bin/time -v -o "$run/time.txt" "$kovrel" "$name" -fs -f bmp > "$run/out.txt" 2>&1) || true
    seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$run/time.txt" |
              awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$run/time.txt")
    decoded=0
    if line=$(grep -m1 '^Input file: ' "$run/out.txt"); then
        read -r n u < <(echo "$line" | sed 's/.*(Uncompressed: \([0-9.]*\) \([A-Za-z]*\)).*/\1 \2/')
        decoded=$(to_bytes "$n" "$u")
    fi
    limit=$(( (64 * 1048576 + 3 * decoded) / 1024 ))
    errors=$(sed -n 's/^Errors: //p' "$run/out.txt")
    errors=${errors:-0}
    file_errors[$path]=$errors
    if grep -q '^Output file saved: ' "$run/out.txt"; then outcome=saved
    elif grep -q '^Unsupported image file: ' "$run/out.txt"; then outcome=unsupported
    elif [ "$errors" -gt 0 ]; then outcome=error
    else outcome=other; fi
    verdict=""
    if awk -v s="$seconds" 'BEGIN { exit !(s >= 2) }'; then verdict=" TOO SLOW"; status=1; fi
    if [ "$peak" -ge "$limit" ]; then verdict="$verdict TOO MUCH MEMORY"; status=1; fi
    printf '  %-44s %-11s %8s %10s %10s%s\n' "$format/$name" "$outcome" "$seconds" "$peak" \
        "$limit" "$verdict"
done
for format in "${!count_per_format[@]}"; do
    echo "  $format: ${count_per_format[$format]} files"
done

# ---- 2. The batch ----
echo
echo "Batch of $files files, 5 % hostile:"
valid="$work/valid"
mkdir -p "$valid"
cp "$root/tests/data/sample.bmp" "$valid/"
cp "$root"/tests/data/jpeg/*.jpg "$valid/"
"$kovrel" "$valid/sample.bmp" -f png -o "$valid/sample.png" > /dev/null
"$kovrel" "$valid/sample.bmp" -rs 50% -if Index8 -o "$valid/small_index.bmp" > /dev/null
"$kovrel" "$valid/rgb.jpg" -f png -o "$valid/rgb.png" > /dev/null
"$kovrel" "$valid/gray.jpg" -f png -o "$valid/gray.png" > /dev/null
mapfile -t valid_files < <(find "$valid" -type f | sort)

batch="$work/batch"
mkdir -p "$batch" "$work/out"
expected_errors=0
v=0
h=0
for i in $(seq 0 $(( files - 1 ))); do
    if [ $(( i % 20 )) -eq 7 ]; then
        source="${hostile[$(( h % ${#hostile[@]} ))]}"
        expected_errors=$(( expected_errors + ${file_errors[$source]} ))
        h=$(( h + 1 ))
    else
        source="${valid_files[$(( v % ${#valid_files[@]} ))]}"
        v=$(( v + 1 ))
    fi
    ext="${source##*.}"
    cp "$source" "$batch/$(printf 'f%05d' "$i").$ext"
done
echo "  $v valid files, $h hostile copies; errors expected: $expected_errors"

# RSS is sampled with the number of files started at that moment.
"$kovrel" "$batch/*" -od "$work/out" -f bmp -fs > "$work/batch.txt" 2>&1 &
pid=$!
samples="$work/rss.txt"
: > "$samples"
while kill -0 "$pid" 2> /dev/null; do
    rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2> /dev/null || true)
    done_files=$(grep -c '^Processing file ' "$work/batch.txt" 2> /dev/null || true)
    [ -n "$rss" ] && echo "$done_files $rss" >> "$samples"
    sleep 0.05
done
wait "$pid" || true

summary_errors=$(sed -n 's/^Errors: //p' "$work/batch.txt")
processed=$(grep -c '^Processing file ' "$work/batch.txt" || true)
total_time=$(sed -n 's/^Total time: //p' "$work/batch.txt")
# Memory between files, without the peaks of single files: the lowest sample among files
# 1 000 .. 2 000 and among the last 1 000 files; and the peak over files 1 000 .. end.
early=$(awk '$1 >= 1000 && $1 < 2000 && (m == "" || $2 < m) { m = $2 } END { print m }' "$samples")
late=$(awk -v n="$files" '$1 >= n - 1000 && (m == "" || $2 < m) { m = $2 } END { print m }' "$samples")
peak=$(awk '$1 >= 1000 && $2 > m { m = $2 } END { print m + 0 }' "$samples")
echo "  processed: $processed, total time: $total_time, Errors: ${summary_errors:-0}"
echo "  resident memory between files: ${early:-?} KiB at files 1 000-2 000," \
     "${late:-?} KiB in the last 1 000 files; peak after file 1 000: $peak KiB" \
     "($(wc -l < "$samples") samples)"
if [ -n "${early:-}" ] && [ -n "${late:-}" ]; then
    awk -v a="$early" -v b="$late" -v n="$files" 'BEGIN {
        printf "  growth: %d KiB over %d files (%.0f bytes per file)\n", b - a, n - 1500,
               (b - a) * 1024 / (n - 1500) }'
fi
if [ "$processed" -ne "$files" ]; then echo "  FAIL: $processed of $files files processed"; status=1; fi
if [ "${summary_errors:-0}" -ne "$expected_errors" ]; then
    echo "  FAIL: Errors: ${summary_errors:-0}, expected $expected_errors"
    status=1
fi
exit "$status"
