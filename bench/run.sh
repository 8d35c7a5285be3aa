#!/usr/bin/env bash
# Times Kovrel beside other image tools on the same generated inputs and prints one table:
# seconds for each tool (best of a few runs), a codec floor where one applies, and the ratio
# Kovrel / fastest peer (below 1: Kovrel is faster). Every timed command runs pinned to one CPU
# core and single-threaded. Then it runs every kovrel_bench_* executable of the build. See
# bench/README.md for the tasks, the settings and how to read the results.
#
# Usage: bash bench/run.sh [runs]        (default 3)
# Environment:
#   KOVREL_BENCH_CPU=N        core to pin to (default: the least busy core, sampled at start)
#   KOVREL_BENCH_BUILD=DIR    release build directory (default: build-bench in the source tree)
#   KOVREL_BENCH_LONG=S       a run longer than S seconds is not repeated (default 20)
#   KOVREL_BENCH_TIMEOUT=S    a run still going after S seconds is stopped (default 120)
#   KOVREL_BENCH_ONLY=LIST    comma-separated groups to run (default all): the <group> of each
#                             bench/tasks/NN-<group>.sh, and micro
#   KOVREL_BENCH_NO_INSTALL=1 do not apt-get install missing peers
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
build="${KOVREL_BENCH_BUILD:-$root/build-bench}"
long_run="${KOVREL_BENCH_LONG:-20}"
time_limit="${KOVREL_BENCH_TIMEOUT:-120}"
all_groups=""
for tasks in "$root"/bench/tasks/*.sh; do
    group="$(basename "$tasks" .sh)"
    all_groups="$all_groups${group#*-},"
done
only="${KOVREL_BENCH_ONLY:-${all_groups}micro}"

wanted() { [[ ",$only," == *",$1,"* ]]; }

# ---------------------------------------------------------------------------------------------
# Peers: installed when missing (Debian packages), each found by its own program name so that
# no wrapper standing in front of it is timed.
find_tool() {
    local name
    for name in "$@"; do
        if command -v "$name" > /dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
    done
    return 0
}
find_python_with_pil() {
    local py
    for py in /usr/bin/python3 python3; do
        if "$py" -c 'import PIL' > /dev/null 2>&1; then
            command -v "$py"
            return 0
        fi
    done
    return 0
}

missing=()
[ -n "$(find_tool convert-im6.q16 convert-im6)" ] || missing+=(imagemagick)
[ -n "$(find_tool gm)" ] || missing+=(graphicsmagick)
[ -n "$(find_tool vips)" ] || missing+=(libvips-tools)
[ -n "$(find_python_with_pil)" ] || missing+=(python3-pil)
[ -n "$(find_tool djpeg)" ] && [ -n "$(find_tool cjpeg)" ] || missing+=(libjpeg-turbo-progs)
[ -n "$(find_tool pnmtopng)" ] || missing+=(netpbm)
[ -x /usr/bin/time ] || missing+=(time)
if [ "${#missing[@]}" -gt 0 ] && [ -z "${KOVREL_BENCH_NO_INSTALL:-}" ] &&
    [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null 2>&1; then
    echo "Installing peers: ${missing[*]} ..."
    apt-get update -qq > /dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
        > /dev/null 2>&1 || echo "(apt-get install failed; missing peers are left out)" >&2
fi

im_convert="$(find_tool convert-im6.q16 convert-im6)"
im_mogrify="$(find_tool mogrify-im6.q16 mogrify-im6)"
gm="$(find_tool gm)"
vips="$(find_tool vips)"
vipsthumbnail="$(find_tool vipsthumbnail)"
python="$(find_python_with_pil)"
floor_python="$(find_tool /usr/bin/python3 python3)"
[ -n "$floor_python" ] || floor_python="$python"
djpeg="$(find_tool djpeg)"
# netpbm: the converters are found by name in the tasks that use them; this one tells whether
# the package is there.
netpbm="$(find_tool pnmtopng)"
cjpeg="$(find_tool cjpeg)"
if [ -z "$im_convert" ]; then
    echo "ImageMagick 6 is needed to generate the inputs (apt-get install imagemagick)" >&2
    exit 1
fi

# ---------------------------------------------------------------------------------------------
# A release build of its own, so that test and sanitizer builds are not disturbed.
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVREL_TESTS=OFF \
        -DKOVREL_BENCH=ON > /dev/null
fi
cmake --build "$build" > /dev/null
kovrel="$build/kovrel"
# The PNG micro-benchmark also times the deflate floor (the encoder's compressor alone).
png_bench="$build/bench/kovrel_bench_pngbench"

# One core for every timed command; every tool single-threaded on it.
pick_cpu() {
    local allowed
    allowed="$(taskset -pc $$ 2> /dev/null | sed 's/.*: //')"
    # The least busy allowed core over half a second.
    { grep '^cpu[0-9]' /proc/stat; sleep 0.5; grep '^cpu[0-9]' /proc/stat; } | awk -v allowed="$allowed" '
        BEGIN {
            n = split(allowed, parts, ",")
            for (i = 1; i <= n; i++) {
                if (split(parts[i], r, "-") == 2) { for (c = r[1]; c <= r[2]; c++) ok[c] = 1 }
                else ok[parts[i]] = 1
            }
        }
        {
            c = substr($1, 4) + 0; idle = $5 + $6; total = 0
            for (i = 2; i <= NF; i++) total += $i
            if (c in t0) { dt[c] = total - t0[c]; di[c] = idle - i0[c] } else { t0[c] = total; i0[c] = idle }
        }
        END {
            best = -1
            for (c in dt) {
                if (!(c in ok) || dt[c] <= 0) continue
                busy = 1 - di[c] / dt[c]
                if (best < 0 || busy < bestBusy || (busy == bestBusy && c + 0 > best + 0)) { best = c; bestBusy = busy }
            }
            print (best < 0 ? 0 : best)
        }'
}
pin=()
cpu=""
if command -v taskset > /dev/null 2>&1; then
    cpu="${KOVREL_BENCH_CPU:-$(pick_cpu)}"
    pin=(taskset -c "$cpu")
fi
export OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 OMP_THREAD_LIMIT=1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Debian's ImageMagick policy caps its pixel cache at 256 MiB, past which it pages to disk (an
# 8000x6000 resize then takes a minute). A policy file of our own, found first, lifts the caps.
mkdir -p im-policy
cat > im-policy/policy.xml << 'EOF'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH="$work/im-policy"

# ---------------------------------------------------------------------------------------------
# Inputs: a photo-like 4000x3000 picture (fractal plasma, softened, with fine noise), saved as
# 24-bit BMP, PNG, JPEG q90 and PPM; an RGBA PNG of it with a soft alpha ramp; 200 small BMPs
# and JPEGs cut from it.
echo "Generating inputs in $work ..."
"$im_convert" -seed 7 -size 4000x3000 plasma:fractal -blur 0x1 -attenuate 0.3 +noise Gaussian \
    -depth 8 -type TrueColor PNG24:big.png
"$im_convert" big.png -type TrueColor BMP3:big.bmp
"$im_convert" big.png -quality 90 -sampling-factor 2x2 big.jpg
"$im_convert" big.png big.ppm
"$im_convert" big.png \( -size 3000x4000 gradient:white-'#202020' -rotate 90 \) -alpha off \
    -compose CopyOpacity -composite PNG32:big_rgba.png
# What Kovrel's decoder gives from big.jpg, saved as PNG with adaptive filters: its rows are
# what a JPEG -> PNG conversion compresses (for the deflate floor).
"$im_convert" big.jpg -quality 55 PNG24:big_jpg_rows.png
mkdir -p bmp_batch jpg_batch
"$im_convert" big.png -resize 1600x1200 mid.png
for shift in 0 1 2 3 4 5 6 7; do
    "$im_convert" mid.png -roll +$((shift * 37))+$((shift * 23)) -crop 320x240 +repage \
        -type TrueColor BMP3:bmp_batch/img_${shift}_%02d.bmp
done
[ -n "$im_mogrify" ] && "$im_mogrify" -path jpg_batch -format jpg -quality 90 -sampling-factor 2x2 \
    bmp_batch/*.bmp
# Pictures of the resized sizes, for the JPEG encoder floors.
"$im_convert" big.png -resize '1000x750!' down.ppm
"$im_convert" big.png -resize '8000x6000!' up.ppm

# The Pillow side, one process per task (the batches in one process too).
cat > pil.py << 'EOF'
import os, sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
FILTERS = {"lanczos": Image.LANCZOS, "bicubic": Image.BICUBIC, "bilinear": Image.BILINEAR}

def save(image, out, args):
    ext = os.path.splitext(out)[1].lower()
    if ext == ".jpg":
        image.save(out, quality=int(args.get("q", 90)), subsampling=2, optimize=False)
    elif ext == ".png":
        image.save(out, compress_level=int(args.get("level", 5)))
    else:
        image.save(out)

task, src, out = sys.argv[1:4]
args = dict(a.split("=", 1) for a in sys.argv[4:])
if task == "convert":
    save(Image.open(src), out, args)
elif task == "batch":
    os.makedirs(out, exist_ok=True)
    for name in sorted(os.listdir(src)):
        stem = os.path.splitext(name)[0]
        save(Image.open(os.path.join(src, name)), os.path.join(out, stem + "." + args["ext"]), args)
elif task == "resize":
    image = Image.open(src).convert("RGB")
    save(image.resize((int(args["w"]), int(args["h"])), FILTERS[args["filter"]]), out, args)
elif task == "rotate":
    image = Image.open(src).convert("RGBA")
    save(image.rotate(-float(args["angle"]), resample=Image.BILINEAR, expand=True), out, args)
elif task == "quantize":
    image = Image.open(src).convert("RGB")
    save(image.quantize(int(args["colors"]), method=Image.Quantize.MEDIANCUT,
                        dither=Image.Dither.NONE), out, args)
EOF

# The zlib floors, timed inside one Python process: inflate of a PNG's image data, or deflate of
# its inflated (filtered) rows at a level, with window bits 15, memory level 8 and the filtered
# strategy, as PNG writers use. Prints the best of the runs in seconds.
cat > zfloor.py << 'EOF'
import struct, sys, time, zlib
mode, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(path, "rb").read()
pos, idat = 8, []
while pos + 8 <= len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    if kind == b"IDAT":
        idat.append(data[pos + 8:pos + 8 + length])
    pos += 12 + length
stream = b"".join(idat)
rows = zlib.decompress(stream)
best = None
for _ in range(runs):
    start = time.perf_counter()
    if mode == "inflate":
        zlib.decompress(stream)
    else:
        z = zlib.compressobj(int(sys.argv[4]), zlib.DEFLATED, 15, 8, zlib.Z_FILTERED)
        z.compress(rows)
        z.flush()
    t = time.perf_counter() - start
    best = t if best is None or t < best else best
print("%.6f" % best)
EOF

# ---------------------------------------------------------------------------------------------
# Timing. A cell holds seconds, "fail" (non-zero exit or no output), ">S" (stopped after the
# time limit) or "-" (tool not there or task not offered). Its output (file, or directory for batches) is removed before every run,
# so each run does the same work, and checked after it.
peers=(im gm vips pil pbm)
declare -A title=([kovrel]="kovrel" [im]="IM6" [gm]="GM" [vips]="vips" [pil]="Pillow"
    [pbm]="netpbm" [floor]="floor")
declare -A cell=() bytes=() floor_note=() peak=()
task_name=""
task_rows=()
size_rows=()
declare -A cached_floor=()

seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

output_bytes() {
    if [ -d "$1" ]; then
        du -sb "$1" | awk '{ print $1 }'
    else
        stat -c %s "$1"
    fi
}

# measure KEY OUT COMMAND...: OUT ending in "/" is a directory the command fills.
measure() {
    local key="$1" out="$2" best="" runs_done=0 start end t status
    shift 2
    while [ "$runs_done" -lt "$runs" ]; do
        rm -rf -- "${out%/}"
        [[ "$out" == */ ]] && mkdir -p "$out"
        start=$EPOCHREALTIME
        status=0
        timeout "$time_limit" "${pin[@]}" "$@" > "$work/last.log" 2>&1 || status=$?
        end=$EPOCHREALTIME
        if [ "$status" = 124 ]; then
            best="timeout"
            break
        elif [ "$status" != 0 ]; then
            best="fail"
            break
        fi
        if [[ "$out" == */ ]]; then
            [ -n "$(ls -A "$out")" ] || { best="fail"; break; }
        else
            [ -s "$out" ] || { best="fail"; break; }
        fi
        t=$(seconds_between "$start" "$end")
        if [ -z "$best" ] || less_than "$t" "$best"; then best=$t; fi
        runs_done=$((runs_done + 1))
        less_than "$t" "$long_run" || break
    done
    if [ "$best" = "timeout" ]; then
        cell[$key]=">$time_limit"
    elif [ "$best" = "fail" ]; then
        echo "  ($key failed: $(tail -n 3 "$work/last.log" | tr '\n' ' '))" >&2
        cell[$key]="fail"
    else
        cell[$key]=$(printf '%.3f' "$best")
        [ "$runs_done" -lt "$runs" ] && cell[$key]="${cell[$key]}*"
        bytes[$key]=$(output_bytes "${out%/}")
        # Kovrel's peak memory (maximum resident set), from one more run outside the timing.
        if [ "$key" = kovrel ] && [ -x /usr/bin/time ]; then
            rm -rf -- "${out%/}"
            [[ "$out" == */ ]] && mkdir -p "$out"
            if /usr/bin/time -f %M -o "$work/peak.txt" "${pin[@]}" "$@" > /dev/null 2>&1; then
                peak[$key]=$(awk '{ printf "%.0f", $1 / 1024 }' "$work/peak.txt")
            fi
        fi
    fi
    rm -rf -- "${out%/}"
}

# A peer command, or "-" when its program is missing.
peer() {
    local key="$1" program="$2"
    shift 2
    if [ -z "$program" ]; then
        cell[$key]="-"
        return
    fi
    measure "$key" "$@"
}

# floor NOTE PART...: the sum of named parts; each part is a cached seconds value.
floor_part() {
    local name="$1"
    shift
    if [ -z "${cached_floor[$name]:-}" ]; then
        case "$1" in
            zlib)
                cached_floor[$name]=$("${pin[@]}" "$floor_python" zfloor.py "$2" "$3" "$runs" \
                    ${4:+"$4"})
                ;;
            libdeflate)
                # libdeflate PNG FILE LEVEL: the encoder's compressor on the file's rows.
                cached_floor[$name]=$("${pin[@]}" "$png_bench" deflate "$2" "$3" "$runs" || true)
                ;;
            cmd)
                shift
                local out="$1"
                shift
                measure _floor "$out" "$@"
                cached_floor[$name]="${cell[_floor]%\*}"
                ;;
        esac
    fi
}
set_floor() {
    local total=0 part note=""
    for part in "$@"; do
        local v="${cached_floor[$part]:-fail}"
        if [ "$v" = "fail" ] || [ -z "$v" ]; then
            cell[floor]="fail"
            return
        fi
        total=$(awk -v a="$total" -v b="$v" 'BEGIN { printf "%.6f", a + b }')
        note="${note:+$note + }$part $(printf '%.3f' "$v")"
    done
    cell[floor]=$(printf '%.3f' "$total")
    floor_note[$task_name]="$note"
}

begin_task() {
    task_name="$1"
    cell=()
    bytes=()
    peak=()
    for key in kovrel "${peers[@]}" floor; do cell[$key]="-"; done
    echo "  $task_name" >&2
}

# The fastest peer and Kovrel's ratio to it.
ratio_text() {
    local k="${cell[kovrel]%\*}" best="" best_key="" key v
    for key in "${peers[@]}"; do
        v="${cell[$key]%\*}"
        [[ "$v" =~ ^[0-9.]+$ ]] || continue
        if [ -z "$best" ] || less_than "$v" "$best"; then
            best=$v
            best_key=$key
        fi
    done
    if [[ "$k" =~ ^[0-9.]+$ ]] && [ -n "$best" ]; then
        awk -v k="$k" -v b="$best" -v n="${title[$best_key]}" \
            'BEGIN { if (b > 0) printf "%6.2f %s", k / b, n; else printf "   n/a" }'
    else
        printf '     -'
    fi
}

print_row() { printf '%-44s %9s %9s %9s %9s %9s %9s %9s  %s\n' "$@"; }
end_task() {
    task_rows+=("$(print_row "$task_name" "${cell[kovrel]}" "${cell[im]}" \
        "${cell[gm]}" "${cell[vips]}" "${cell[pil]}" "${cell[pbm]}" "${cell[floor]}" \
        "$(ratio_text)")")
    local key sizes=""
    for key in kovrel "${peers[@]}"; do
        if [ -n "${bytes[$key]:-}" ]; then
            sizes="$sizes $(printf '%9s' "$(awk -v b="${bytes[$key]}" 'BEGIN { printf "%.0f", b / 1024 }')")"
        else
            sizes="$sizes $(printf '%9s' -)"
        fi
    done
    sizes="$sizes $(printf '%9s' "${peak[kovrel]:--}")"
    size_rows+=("$(printf '%-44s%s' "$task_name" "$sizes")")
}

# Settings shared by all tools: JPEG quality 90 with 4:2:0 chroma and plain Huffman tables; PNG
# zlib level 5 with adaptive row filters; no dithering in colour reduction.
im=("$im_convert" -limit thread 1)
imm=("$im_mogrify" -limit thread 1)
gmc=("$gm" convert -limit threads 1)
gmm=("$gm" mogrify -limit threads 1)
im_jpg=(-quality 90 -sampling-factor 2x2 -define jpeg:optimize-coding=false)
gm_jpg=(-quality 90 -sampling-factor 2x2 -define jpeg:optimize-coding=false)
vips_jpg='[Q=90,subsample-mode=on,optimize-coding=false]'
vips_png='[compression=5,filter=all]'
[ -n "$im_mogrify" ] || imm=("")
[ -n "$gm" ] || { gmc=(""); gmm=(""); }

echo "Timing on CPU ${cpu:-(not pinned)}, best of $runs runs (a run over ${long_run} s is not repeated) ..."

# ---------------------------------------------------------------------------------------------
# The task groups: bench/tasks/NN-<group>.sh, sourced in file-name order when <group> is wanted.
# Each one uses the helpers above (begin_task, measure, peer, floor_part, set_floor, end_task)
# and may generate inputs of its own in the work directory.
for tasks in "$root"/bench/tasks/*.sh; do
    group="$(basename "$tasks" .sh)"
    group="${group#*-}"
    if wanted "$group"; then
        # shellcheck source=/dev/null
        source "$tasks"
    fi
done

# ---------------------------------------------------------------------------------------------
echo
echo "Seconds, best of $runs runs on CPU ${cpu:-(not pinned)} (* = fewer runs: one took over ${long_run} s;"
echo ">${time_limit} = stopped after ${time_limit} s);"
echo "ratio = kovrel / fastest peer (below 1: Kovrel is faster); floor = codec alone (not a peer)."
print_row "task" "kovrel" "IM6" "GM" "vips" "Pillow" "netpbm" "floor" "ratio / fastest"
for line in "${task_rows[@]}"; do echo "$line"; done
if [ "${#floor_note[@]}" -gt 0 ]; then
    echo
    echo "Floors:"
    for line in "${task_rows[@]}"; do
        name="$(printf '%s' "$line" | cut -c1-44 | sed 's/ *$//')"
        [ -n "${floor_note[$name]:-}" ] && printf '  %-44s %s\n' "$name" "${floor_note[$name]}"
    done
fi
echo
echo "Output sizes (KB), and Kovrel's peak memory (MiB, maximum resident set of one more run):"
printf '%-44s %9s %9s %9s %9s %9s %9s %9s\n' "task" "kovrel" "IM6" "GM" "vips" "Pillow" "netpbm" \
    "peak MiB"
for line in "${size_rows[@]}"; do echo "$line"; done
echo "(Kovrel writes 32-bit BMPs and RGBA PNGs from 24-bit input: it works on A8R8G8B8 data.)"
echo "Versions: $("$im_convert" -version | head -n 1 | cut -d' ' -f2-3);" \
    "${gm:+$("$gm" version | head -n 1 | cut -d' ' -f1-2);}" \
    "${vips:+$("$vips" --version);}" \
    "${python:+Pillow $("$python" -c 'import PIL; print(PIL.__version__)')}"

if wanted micro; then
    cd "$root"
    shopt -s nullglob
    for bench in "$build"/bench/kovrel_bench_*; do
        [ -x "$bench" ] || continue
        echo
        echo "== $(basename "$bench")"
        "${pin[@]}" "$bench"
    done
fi
