#!/usr/bin/env bash
# Rebuilds the seed corpora (they are kept in the repository; run this only to refresh them).
# The image targets have one folder per format, fuzz/corpora/<target>/<format>/, where <format>
# is the name of the format's folder in tests/hostile (bmp, png, apng, jpeg, ...):
#   - a selection of the conformance corpus (BMP suite files up to 17 KB plus the odd bit-field
#     layouts, the whole PNG suite),
#   - the files of every handler that can save (kovrel_fuzz_seed_writer of the fuzz build, which
#     loops over the registry),
#   - JPEG variants from the libjpeg tools and ImageMagick (restart markers, arithmetic coding,
#     4:2:0 and 4:1:1 sampling, CMYK), a small animated PNG made here,
#   - load only: every file listed in a tests/hostile/<format>/expected.tsv, up to 16 KiB;
# each with the setup bytes its target reads from the end of its input appended (see the comment
# at the top of each *Fuzzer.cpp). The setup bytes come from a hash of the seed's file name, so
# that a new file leaves every other seed as it was. The cmdline corpus is a list of command
# lines.
#
# Usage: bash fuzz/make_corpora.sh [corpus-dir]   (default: ../shared/corpus beside the repo)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
out="$root/fuzz/corpora"
build="$root/build-fuzz"

if [ ! -d "$corpus/bmpsuite" ] || [ ! -d "$corpus/pngsuite" ]; then
    echo "conformance corpus not found in $corpus" >&2
    exit 1
fi
if [ ! -x "$build/fuzz/kovrel_fuzz_seed_writer" ]; then
    bash "$root/fuzz/run.sh" --build-only
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
files="$work/files"      # files/<format>/<name>: seeds of both image targets
hostile="$work/hostile"  # hostile/<format>/<name>: seeds of the load target only
mkdir -p "$hostile"

# ---- Source files ----
# The files of Kovrel's own writers, then the files of other tools: fuzz/seeds/<format>.sh
# writes those of one format into the folder it is given (arguments: the folder, the
# conformance corpus, a scratch folder).
"$build/fuzz/kovrel_fuzz_seed_writer" "$files" "$root/tests/hostile"
for script in "$root"/fuzz/seeds/*.sh; do
    format="$(basename "$script" .sh)"
    mkdir -p "$files/$format" "$work/scratch/$format"
    bash "$script" "$files/$format" "$corpus" "$work/scratch/$format"
done

# Hostile files: error paths are worth covering from the start.
for table in "$root"/tests/hostile/*/expected.tsv; do
    folder="$(dirname "$table")"
    format="$(basename "$folder")"
    mkdir -p "$hostile/$format"
    while IFS=$'\t' read -r name _; do
        case "$name" in file | "" | "#"*) continue ;; esac
        if [ -f "$folder/$name" ] && [ "$(stat -c %s "$folder/$name")" -le 16384 ]; then
            cp "$folder/$name" "$hostile/$format/hostile_$name"
        fi
    done < "$table"
done

# ---- Corpora ----
# A number from the seed's file name (CRC-32 of the name).
name_hash() { printf '%s' "$1" | cksum | cut -d' ' -f1; }
byte() { printf "\\x$(printf %02x $(( $1 & 255 )))"; }

rm -rf "$out/load" "$out/roundtrip" "$out/cmdline"
mkdir -p "$out/load" "$out/roundtrip" "$out/cmdline"
for f in "$files"/*/* "$hostile"/*/*; do
    [ -f "$f" ] || continue
    format="$(basename "$(dirname "$f")")"
    name="$(basename "$f")"
    h=$(name_hash "$name")
    mkdir -p "$out/load/$format"
    # Load: registry detection (bits 3-7 zero); animation, all images and the stream route
    # from the hash (bits 0-2).
    { cat "$f"; byte $(( h & 7 )); } > "$out/load/$format/$name"
    case "$f" in "$hostile"/*) continue ;; esac
    # Round trip: two option picks with small values (-1 to 12), one seed in four converted
    # to another catalogue entry first.
    mkdir -p "$out/roundtrip/$format"
    pick=0
    [ $(( h % 4 )) -eq 3 ] && pick=$(( 1 + (h >> 2) % 36 ))
    { cat "$f"; byte $(( (h >> 8) % 14 - 1 )); byte $(( h >> 12 )); byte $(( (h >> 20) % 14 - 1 ));
      byte $(( h >> 24 )); byte "$pick"; } > "$out/roundtrip/$format/$name"
done

# Command lines: a setup byte, then arguments separated by NUL bytes.
i=0
while IFS= read -r line; do
    [ -z "$line" ] && continue
    printf '\x00' > "$out/cmdline/line_$(printf %02d $i)"
    printf '%s' "$line" | tr ' ' '\0' >> "$out/cmdline/line_$(printf %02d $i)"
    i=$((i + 1))
done << 'EOF'
in.bmp -o out.png
*.bmp -od=out -r=3 -f png -op pre_ -os _%TimeStamp%
a.png -rs 800x600 -rsf bicubic -if RGBA32 -cc 256 -b=-10 -c 20 -g 1.5
a.png -rs 50%x25% -gr 0.5 -gg 2 -gb 3 -cr 0 -cg 255 -cb 7 -ca 128 -gs -ic -fv -fh -rt 45
--help
-V
--home
a.bmp -bmprle=auto -pngcl 9 -jpgq 100 -jpgp -lf=run.log -lfm Append -fs -ov -sld -slf -i
a.bmp -bmprle -- -b -c --help
"quoted name.bmp" -o="x y.png" --output-dir "d d"
a.bmp -rs 0x0 -rs 2147483647x2147483647 -rs 99999999999% -rt=-1e39 -g nan -c inf
-r= -r=-1 -lfm -o -f -od -op -os --resize=10 --rotate 370 --color-count=1
EOF
printf '\x37a|alpha|the first option\x00b||\x00-a=1\x00--alpha\x00-b\x00x' > "$out/cmdline/own_options"
printf '\x04a.bmp\x00++\x00--help\x00-V' > "$out/cmdline/stop_marker"

du -sh "$out"/*
