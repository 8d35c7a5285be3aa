#!/usr/bin/env bash
# Times Kovrel beside ImageMagick 6 on the same inputs, in one run:
#   1. a 4000x3000 24-bit BMP converted to BMP with -fs (load, fast path, save),
#   2. the same with -bmprle (the automatic RLE choice saves twice to memory first),
#   3. a batch of 200 small BMPs written to another directory,
# each the best of a few runs, with the ratio Kovrel / ImageMagick (below 1: Kovrel is faster).
# ImageMagick runs on one thread (-limit thread 1), as Kovrel does. Then it runs every
# kovrel_bench_* executable of the build.
#
# Usage: bash bench/run.sh [runs]   (default 3; inputs are generated in a temporary directory)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
build="$root/build-bench"

# A release build of its own, so that test and sanitizer builds are not disturbed.
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVREL_TESTS=OFF \
          -DKOVREL_BENCH=ON > /dev/null
fi
cmake --build "$build" > /dev/null
kovrel="$build/kovrel"

# The ImageMagick 6 programs themselves (not any wrapper that may stand in front of them).
find_tool() {
    local name
    for name in "$@"; do
        if command -v "$name" > /dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
    done
    return 1
}
convert_tool="$(find_tool convert-im6.q16 convert-im6 convert || true)"
mogrify_tool="$(find_tool mogrify-im6.q16 mogrify-im6 mogrify || true)"
if [ -z "$convert_tool" ] || [ -z "$mogrify_tool" ]; then
    echo "ImageMagick 6 is needed (apt-get install imagemagick)" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "Generating inputs in $work ..."
"$convert_tool" -size 4000x3000 gradient:'#ff8000'-'#2040c0' -attenuate 0.2 +noise Gaussian \
    BMP3:"$work/big.bmp"
mkdir -p "$work/batch" "$work/out_kovrel" "$work/out_im"
"$convert_tool" -size 320x240 plasma:fractal -seed 7 BMP3:"$work/small.bmp"
for i in $(seq -w 1 200); do cp "$work/small.bmp" "$work/batch/img_$i.bmp"; done

# Seconds of the best of $runs runs of a command (its output discarded).
best_of() {
    local best="" start end t
    for _ in $(seq 1 "$runs"); do
        start=$(date +%s.%N)
        "$@" > /dev/null 2>&1
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then
            best=$t
        fi
    done
    printf '%.3f' "$best"
}

report() {
    local name="$1" k="$2" im="$3"
    printf '%-34s kovrel %8.3f s   ImageMagick %8.3f s   ratio %6.2f\n' "$name" "$k" "$im" \
        "$(awk -v k="$k" -v m="$im" 'BEGIN { printf "%.4f", (m > 0 ? k / m : 0) }')"
}

cd "$work"
echo
echo "Best of $runs runs:"
k=$(best_of "$kovrel" big.bmp -fs -ov -o big_k.bmp)
im=$(best_of "$convert_tool" -limit thread 1 big.bmp BMP3:big_im.bmp)
report "4000x3000 BMP -> BMP (-fs)" "$k" "$im"

k=$(best_of "$kovrel" big.bmp -bmprle -ov -o big_k_rle.bmp)
im=$(best_of "$convert_tool" -limit thread 1 big.bmp -compress RLE BMP3:big_im_rle.bmp)
report "4000x3000 BMP -> BMP (-bmprle)" "$k" "$im"

k=$(best_of "$kovrel" "batch/*.bmp" -fs -ov -od out_kovrel)
im=$(best_of "$mogrify_tool" -limit thread 1 -path out_im -format bmp batch/*.bmp)
report "200 x 320x240 BMP -> BMP (batch)" "$k" "$im"
echo "(Kovrel writes 32-bit BMPs here: its fast path works on A8R8G8B8 data; ImageMagick"
echo " writes 24-bit ones.)"

cd "$root"
shopt -s nullglob
benches=("$build"/bench/kovrel_bench_*)
for bench in "${benches[@]}"; do
    [ -x "$bench" ] || continue
    echo
    echo "== $(basename "$bench")"
    "$bench"
done
