#!/usr/bin/env bash
# Builds the fuzz build (build-fuzz: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target for N seconds on its seed corpus
# (fuzz/corpora/<target>, with one folder per format for the image targets) with its dictionary:
# fuzz/<target>.dict when there is one (cmdline), otherwise every fuzz/dictionaries/<format>.dict
# merged. Fails on any crash, leak, timeout or out-of-memory and prints the input as a hex dump.
#
# Memory: each target first runs its seeds once in measuring mode; -malloc_limit_mb is then set
# just above the largest allocation the seeds make and the targets lower every input limit to
# that budget (imaging/ImagingLimits.h), so an allocation past it means a size was not checked.
#
# Usage: bash fuzz/run.sh [seconds-per-target]   (default 60)
#        bash fuzz/run.sh --build-only
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds=60
build_only=0
case "${1:-}" in
    --build-only) build_only=1 ;;
    "") ;;
    *) seconds="$1" ;;
esac

packages=(clang libclang-rt-14-dev cmake ninja-build zlib1g-dev libdeflate-dev libjpeg62-turbo-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_FLAGS_FUZZ=-O1 -DCMAKE_CXX_FLAGS_FUZZ=-O1 \
          -DKOVREL_FUZZ=ON -DKOVREL_TESTS=OFF -DKOVREL_BENCH=OFF > /dev/null
fi
cmake --build "$build" -j "$(nproc)" > "$build/last-build.log" 2>&1 || {
    cat "$build/last-build.log"
    exit 1
}
[ "$build_only" = 1 ] && exit 0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1"

hexdump_input() {
    echo "---- input $1 ($(stat -c %s "$1") bytes) ----"
    od -A x -t x1z -v "$1" | head -n 256
}

# Hex dumps of the inputs a run of target $1 left behind, also kept in build-fuzz/artifacts.
print_artifacts() {
    local artifact
    for artifact in "$work/$1"/crash-* "$work/$1"/leak-* "$work/$1"/timeout-* "$work/$1"/oom-*; do
        [ -f "$artifact" ] || continue
        hexdump_input "$artifact"
        mkdir -p "$build/artifacts"
        cp "$artifact" "$build/artifacts/$1-$(basename "$artifact")"
        echo "(kept as $build/artifacts/$1-$(basename "$artifact"))"
    done
}

status=0
passed=0
failed=0
summary=()
for source in "$root"/fuzz/*Fuzzer.cpp; do
    stem="$(basename "$source" .cpp)"
    target="$(echo "${stem%Fuzzer}" | tr '[:upper:]' '[:lower:]')"
    bin="$build/fuzz/kovrel_fuzz_$target"
    seeds="$root/fuzz/corpora/$target"
    dict="$root/fuzz/$target.dict"
    if [ ! -f "$dict" ]; then
        dict="$work/$target.dict"
        cat "$root"/fuzz/dictionaries/*.dict > "$dict"
    fi
    mkdir -p "$work/$target"

    # The seeds once, with the default limits, measuring what they need.
    KOVREL_FUZZ_MEASURE=1 "$bin" -runs=0 -rss_limit_mb=2048 -artifact_prefix="$work/$target/" \
        "$seeds" > "$work/$target.measure" 2>&1 || {
        echo "FAIL $target: a seed does not run cleanly"
        tail -n 60 "$work/$target.measure"
        print_artifacts "$target"
        status=1
        failed=$((failed + 1))
        continue
    }
    read -r allocation image < <(sed -n \
        's/^kovrel fuzz: largest allocation \([0-9]*\) bytes, largest image \([0-9]*\) bytes$/\1 \2/p' \
        "$work/$target.measure" | tail -n 1)
    # Just above the largest allocation, and room for four times the largest image, which is
    # what the lowered limits let through (imaging/ImagingLimits.h).
    need=$(( allocation > 4 * image ? allocation : 4 * image ))
    limit_mb=$(( need / 1048576 + 2 ))

    dict_arg=()
    [ -f "$dict" ] && dict_arg=(-dict="$dict")
    set +e
    TIMEFORMAT="%U %S"
    { time "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb="$limit_mb" \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$work/$target/" "${dict_arg[@]}" \
        "$work/$target" "$seeds" > "$work/$target.log" 2>&1 ; } 2> "$work/$target.time"
    rc=$?
    set -e
    cpu=$(awk '{printf "%.1f", $1 + $2}' "$work/$target.time")
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -n 1)
    corpus=$(sed -n 's/.*DONE .*corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' "$work/$target.log" | tail -n 1)
    seeds_count=$(find "$seeds" -type f | wc -l)
    line=$(printf '%-10s %10s execs  %7s CPU-s  corpus %s -> %s  malloc limit %d MB (seeds: largest allocation %d, image %d bytes)' \
        "$target" "${execs:-?}" "$cpu" "$seeds_count" "${corpus:-?}" "$limit_mb" "$allocation" "$image")
    summary+=("$line")
    if [ "$rc" -ne 0 ]; then
        status=1
        failed=$((failed + 1))
        echo "FAIL $target (exit $rc)"
        grep -E '^==[0-9]+==|SUMMARY|runtime error|invariant broken|ERROR: libFuzzer|Test unit written' \
            "$work/$target.log" | head -n 20 || true
        tail -n 80 "$work/$target.log"
        print_artifacts "$target"
    else
        echo "ok   $target"
        passed=$((passed + 1))
    fi
done

echo "Fuzz run, $seconds s per target:"
for line in "${summary[@]}"; do echo "  $line"; done
echo "fuzz: $passed passed, $failed failed"
exit "$status"
