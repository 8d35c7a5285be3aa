// What the fuzz targets share: start-up (the image core, limits lowered to the run's memory
// budget), the measuring mode that finds the largest allocation of a seed corpus, the checks that
// stop a run with a message, and a walk over every byte of a loaded image.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingLimits.h"

namespace Kovrel::Fuzz {

// A broken invariant: says which, then stops the run so that the input is kept.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "kovrel fuzz: invariant broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

#define KOVREL_FUZZ_CHECK(condition)                        \
    do {                                                    \
        if (!(condition)) ::Kovrel::Fuzz::Fail(#condition); \
    } while (false)

// ---- Measuring mode -------------------------------------------------------------------------
// With KOVREL_FUZZ_MEASURE set, the target records the largest single allocation and the largest
// image buffer it meets and prints both at exit; fuzz/run.sh runs the seeds once this way to set
// -malloc_limit_mb just above what honest files need.

inline std::atomic<std::size_t> gLargestAllocation{0};
inline std::atomic<std::int64_t> gLargestImage{0};
inline bool gMeasuring = false;
// Only what the target does with an input counts, not libFuzzer's own buffers.
inline std::atomic<bool> gInsideInput{false};

inline void RaiseTo(std::atomic<std::size_t>& value, std::size_t candidate) {
    std::size_t seen = value.load(std::memory_order_relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
    }
}

inline void MeasureMalloc(const volatile void*, std::size_t size) {
    if (gInsideInput.load(std::memory_order_relaxed)) RaiseTo(gLargestAllocation, size);
}
inline void MeasureFree(const volatile void*) {}

inline void ReportMeasurement() {
    std::fprintf(stderr, "kovrel fuzz: largest allocation %zu bytes, largest image %lld bytes\n",
                 gLargestAllocation.load(), static_cast<long long>(gLargestImage.load()));
}

inline void NoteImage(const TImageData& image) {
    if (!gMeasuring) return;
    std::int64_t seen = gLargestImage.load();
    while (image.Size > seen && !gLargestImage.compare_exchange_weak(seen, image.Size)) {
    }
}

// Marks the handling of one input for the measurement; every LLVMFuzzerTestOneInput holds one.
class TInputScope {
public:
    TInputScope() { gInsideInput.store(true, std::memory_order_relaxed); }
    ~TInputScope() { gInsideInput.store(false, std::memory_order_relaxed); }
    TInputScope(const TInputScope&) = delete;
    TInputScope& operator=(const TInputScope&) = delete;
};

// ---- Start-up -------------------------------------------------------------------------------

// The value of libFuzzer's -malloc_limit_mb (or -rss_limit_mb, which it defaults to) in bytes;
// 2 GiB when neither is given.
inline std::int64_t MemoryBudget(int argc, char** argv) {
    std::int64_t rss = 2048, malloc = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto valueOf = [&](std::string_view flag, std::int64_t& out) {
            if (arg.substr(0, flag.size()) == flag) out = std::atoll(argv[i] + flag.size());
        };
        valueOf("-malloc_limit_mb=", malloc);
        valueOf("-rss_limit_mb=", rss);
    }
    const std::int64_t mb = malloc > 0 ? malloc : rss;
    return (mb > 0 ? mb : 2048) << 20;
}

// Starts the core and lowers every input limit to the run's budget (not in measuring mode,
// which sees what the defaults allow).
inline void Initialize(int argc, char** argv) {
    StartImaging();
    if (std::getenv("KOVREL_FUZZ_MEASURE") != nullptr) {
        gMeasuring = true;
        __sanitizer_install_malloc_and_free_hooks(MeasureMalloc, MeasureFree);
        std::atexit(ReportMeasurement);
        return;
    }
    ImagingLimits() = Detail::InputLimitsForBudget(MemoryBudget(argc, argv));
}

// ---- Loaded images --------------------------------------------------------------------------

// Where TouchImage leaves its checksum, so that the reads are not optimised away.
inline volatile std::uint8_t gSink = 0;

// Checks that the record is valid and reads every byte of its buffers, so that a buffer shorter
// than its record says shows under AddressSanitizer (and uninitialised reads under MSan).
inline void TouchImage(const TImageData& image) {
    KOVREL_FUZZ_CHECK(TestImage(image));
    KOVREL_FUZZ_CHECK(image.Bits != nullptr);
    NoteImage(image);
    std::uint8_t sum = 0;
    for (std::int32_t i = 0; i < image.Size; ++i)
        sum = static_cast<std::uint8_t>(sum ^ image.Bits[i]);
    const TFormatInfo* info = FindFormatInfo(image.Format);
    KOVREL_FUZZ_CHECK(info != nullptr);
    if (info->PaletteEntries > 0) {
        KOVREL_FUZZ_CHECK(image.Palette != nullptr);
        for (std::int32_t i = 0; i < info->PaletteEntries; ++i)
            sum = static_cast<std::uint8_t>(sum ^ image.Palette[i].A ^ image.Palette[i].B);
    }
    gSink = sum;
}

}  // namespace Kovrel::Fuzz
