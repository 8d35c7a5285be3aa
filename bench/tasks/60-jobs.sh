# Benchmark group "jobs", sourced by bench/run.sh when the group is wanted:
# Parallel batches. Unlike the other groups these runs are not pinned to one core and the peers
# keep their own threads: Kovrel with --jobs 1, 4 and auto beside ImageMagick's and
# GraphicsMagick's mogrify (OpenMP threads) and GNU parallel running one single-threaded
# ImageMagick convert per file. Each cell is the best wall time of the runs with the peak
# resident memory of that run (/usr/bin/time); the group prints a table of its own.

# nproc honours the OpenMP thread limits that run.sh sets for the single-core groups.
jobs_auto="$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)"
jobs_parallel="$(find_tool parallel)"
if [ -z "$jobs_parallel" ] && [ -z "${KOVREL_BENCH_NO_INSTALL:-}" ] && [ "$(id -u)" = 0 ] &&
    command -v apt-get > /dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends parallel \
        > /dev/null 2>&1 || true
    jobs_parallel="$(find_tool parallel)"
fi
jobs_time="$(find_tool /usr/bin/time)"
# The peers' own threads: the limits run.sh sets for the single-core groups are lifted.
jobs_env=(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT -u MAGICK_THREAD_LIMIT -u VIPS_CONCURRENCY)

# Inputs: the 200 small JPEGs of run.sh, and 24 photos of 4000x3000 (the shared big.jpg).
mkdir -p photos
for i in $(seq -w 1 24); do cp big.jpg "photos/photo_$i.jpg"; done

declare -A jobs_cell=() jobs_rss=()
jobs_rows=()

# jobs_measure KEY OUTDIR COMMAND...: best wall time of the runs and the peak memory of that run.
jobs_measure() {
    local key="$1" out="$2" best="" best_rss="" runs_done=0 start end t status rss
    shift 2
    if [ -z "$jobs_time" ]; then
        jobs_cell[$key]="-"
        return
    fi
    while [ "$runs_done" -lt "$runs" ]; do
        rm -rf -- "$out"
        mkdir -p "$out"
        start=$EPOCHREALTIME
        status=0
        timeout "$time_limit" "${jobs_env[@]}" "$jobs_time" -f %M -o "$work/rss.txt" "$@" \
            > "$work/last.log" 2>&1 || status=$?
        end=$EPOCHREALTIME
        if [ "$status" != 0 ] || [ -z "$(ls -A "$out")" ]; then
            echo "  ($key failed: $(tail -n 3 "$work/last.log" | tr '\n' ' '))" >&2
            best="fail"
            break
        fi
        t=$(seconds_between "$start" "$end")
        rss=$(tail -n 1 "$work/rss.txt")
        if [ -z "$best" ] || less_than "$t" "$best"; then
            best=$t
            best_rss=$rss
        fi
        runs_done=$((runs_done + 1))
        less_than "$t" "$long_run" || break
    done
    if [ "$best" = "fail" ]; then
        jobs_cell[$key]="fail"
        jobs_rss[$key]="-"
    else
        jobs_cell[$key]=$(printf '%.3f' "$best")
        jobs_rss[$key]=$(awk -v k="$best_rss" 'BEGIN { printf "%.0f", k / 1024 }')
    fi
    rm -rf -- "$out"
}

jobs_keys=(k1 k4 kauto im gm par)
jobs_ratio() { # a / b, or "-"
    awk -v a="${jobs_cell[$1]:--}" -v b="${jobs_cell[$2]:--}" \
        'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else printf "-" }'
}
# The fastest multi-threaded peer, as "KEY".
jobs_best_peer() {
    local key best="" best_key=""
    for key in im gm par; do
        [[ "${jobs_cell[$key]:-}" =~ ^[0-9.]+$ ]] || continue
        if [ -z "$best" ] || less_than "${jobs_cell[$key]}" "$best"; then
            best="${jobs_cell[$key]}"
            best_key=$key
        fi
    done
    printf '%s' "$best_key"
}
jobs_row() {
    local name="$1" key peer cells="" mems=""
    for key in "${jobs_keys[@]}"; do
        cells="$cells $(printf '%8s' "${jobs_cell[$key]:--}")"
        mems="$mems $(printf '%8s' "${jobs_rss[$key]:--}")"
    done
    peer="$(jobs_best_peer)"
    jobs_rows+=("$(printf '%-36s%s   %6s %6s %s' "$name" "$cells" "$(jobs_ratio k4 k1)" \
        "${peer:+$(jobs_ratio kauto "$peer")}" "${peer:+($peer)}")")
    jobs_rows+=("$(printf '%-36s%s' "  peak memory (MiB)" "$mems")")
}

echo "  jobs: 200 x 320x240 JPEG -> PNG" >&2
jobs_cell=() jobs_rss=()
jobs_measure k1 out_dir "$kovrel" "jpg_batch/*.jpg" -f png -ov -od out_dir --jobs 1
jobs_measure k4 out_dir "$kovrel" "jpg_batch/*.jpg" -f png -ov -od out_dir --jobs 4
jobs_measure kauto out_dir "$kovrel" "jpg_batch/*.jpg" -f png -ov -od out_dir --jobs auto
[ -n "$im_mogrify" ] && jobs_measure im out_dir "$im_mogrify" -path out_dir -format png \
    -quality 55 jpg_batch/*.jpg
[ -n "$gm" ] && jobs_measure gm out_dir "$gm" mogrify -create-directories -output-directory \
    out_dir -format png -quality 55 jpg_batch/*.jpg
[ -n "$jobs_parallel" ] && jobs_measure par out_dir "$jobs_parallel" -j "$jobs_auto" \
    "$im_convert" -limit thread 1 {} -quality 55 out_dir/{/.}.png ::: jpg_batch/*.jpg
jobs_row "200 x 320x240 JPEG -> PNG"

echo "  jobs: 24 x 4000x3000 JPEG -> 50% JPEG" >&2
jobs_cell=() jobs_rss=()
jobs_measure k1 out_dir "$kovrel" "photos/*.jpg" -rs 50% -jpgq 90 -ov -od out_dir --jobs 1
jobs_measure k4 out_dir "$kovrel" "photos/*.jpg" -rs 50% -jpgq 90 -ov -od out_dir --jobs 4
jobs_measure kauto out_dir "$kovrel" "photos/*.jpg" -rs 50% -jpgq 90 -ov -od out_dir --jobs auto
[ -n "$im_mogrify" ] && jobs_measure im out_dir "$im_mogrify" -path out_dir -filter Lanczos \
    -resize 50% "${im_jpg[@]}" photos/*.jpg
[ -n "$gm" ] && jobs_measure gm out_dir "$gm" mogrify -create-directories -output-directory \
    out_dir -filter Lanczos -resize 50% "${gm_jpg[@]}" photos/*.jpg
[ -n "$jobs_parallel" ] && jobs_measure par out_dir "$jobs_parallel" -j "$jobs_auto" \
    "$im_convert" -limit thread 1 {} -filter Lanczos -resize 50% "${im_jpg[@]}" out_dir/{/} \
    ::: photos/*.jpg
jobs_row "24 x 4000x3000 JPEG -> 50% JPEG"

echo
echo "Parallel batches: seconds (best of $runs, not pinned, $jobs_auto processors, load" \
    "$(cut -d' ' -f1-3 /proc/loadavg) at the end)"
printf '%-36s %8s %8s %8s %8s %8s %8s   %6s %6s\n' "task" "--jobs 1" "4" "auto" "IM6" "GM" \
    "parallel" "4/1" "auto/peer"
for line in "${jobs_rows[@]}"; do echo "$line"; done
echo "(IM6 and GM: mogrify with their own threads; parallel: GNU parallel -j $jobs_auto, one" \
    "single-threaded convert per file; auto/peer: --jobs auto / the fastest of them.)"
