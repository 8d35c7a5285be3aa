#!/usr/bin/env bash
# Installs what is missing, builds Kovrel and runs the whole test suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the parallel batch tests under ThreadSanitizer, then checks
# that the release build is free of warnings and runs on the sample image.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build's own needs first, then the tools the tests compare with (other programs' readers
# and writers of each format).
packages=(g++ cmake ninja-build zlib1g-dev libdeflate-dev libjpeg62-turbo-dev nlohmann-json3-dev
          libgtest-dev python3 clang libclang-rt-14-dev time man-db
          imagemagick graphicsmagick netpbm pngcheck libjpeg-turbo-progs python3-pil
          giflib-tools apngdis)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
# How long each step took, on the console at the end.
step_start=$SECONDS
steps=()
step_done() {
    steps+=("$(printf '%4d s  %s' $((SECONDS - step_start)) "$1")")
    step_start=$SECONDS
}
trap 'printf "%s\n" "${steps[@]}"' EXIT
step_done "packages"

# The suite, instrumented. -O1 keeps the instrumented code fast enough to run and quick to build.
# The instrumented builds use clang, which compiles the tests in half the time; the release build
# below keeps g++ and its warnings.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DKOVREL_WERROR=ON -DKOVREL_SANITIZE=ON \
      -DKOVREL_BENCH=OFF -DKOVREL_TEST_SHARDS=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300
step_done "suite under ASan and UBSan"

# The parallel batch under ThreadSanitizer: only the executable and the driver tests are built,
# and only the batches that run with several jobs are run (one and four jobs, compared).
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DKOVREL_WERROR=ON -DKOVREL_TSAN=ON \
      -DKOVREL_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target kovrel kovrel_driver_tests
TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 \
          -R 'ParallelBatchTest|WorkerCore'
step_done "parallel batches under TSan"

# The release build: warnings are errors, and the program runs as the README shows.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVREL_WERROR=ON \
      -DKOVREL_TESTS=OFF
cmake --build build-release -j "$jobs"
smoke=$(mktemp -d)
./build-release/kovrel tests/data/sample.bmp -fh -b 10 -o "$smoke/flipped.bmp" > "$smoke/out.txt"
grep -q "Output file saved" "$smoke/out.txt"
# Installed as the README shows: the program runs from the prefix and its page renders.
cmake --install build-release --prefix "$smoke/prefix" > /dev/null
"$smoke/prefix/bin/kovrel" -V | grep -q "Kovrel version"
man -l "$smoke/prefix/share/man/man1/kovrel.1" > /dev/null
rm -rf "$smoke"
step_done "release build, smoke run, install"

# Every fuzz target for 45 seconds on its seed corpus (clang, libFuzzer, ASan + UBSan); any
# crash, leak, timeout or out-of-memory fails the run and prints the input.
bash fuzz/run.sh 45
step_done "fuzz targets"
