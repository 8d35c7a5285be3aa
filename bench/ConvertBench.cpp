// Times whole-image pixel format conversion of a 4000 x 3000 image between the common formats:
// ConvertImage (buffer allocation included), the run converter alone into a mapped buffer and,
// for comparison, the same conversion pixel by pixel through the catalogue's 32-bit accessors.
// Prints the best of a few runs in ms.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingOperations.h"
#include "imaging/pixels/ImagingFormats.h"
#include "imaging/pixels/RunConverters.h"

namespace {

using namespace Kovrel;
using Clock = std::chrono::steady_clock;

// One image is 12,000,000 pixels, so even the 8-byte A16R16G16B16 format needs 96,000,000 bytes,
// well inside the 32-bit range that Size and the loop index in MakeSource use.
constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kHeight = 3000;
constexpr int kRuns = 5;

double Milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A source image of `format` filled with noise (and a noisy palette for Index8).
TImageData MakeSource(TPixelFormat format) {
    TImageData image;
    // On failure the image goes back as NewImage left it; main rejects it through TestImage before
    // anything is timed.
    if (!NewImage(kWidth, kHeight, format, image)) return image;
    // The fixed seed gives the same bytes on every start of the program, so timings of two builds
    // compare like with like.
    std::mt19937 random(42);
    for (std::int32_t i = 0; i < image.Size; ++i)
        image.Bits[i] = static_cast<std::uint8_t>(random());
    if (image.Palette != nullptr)
        for (int i = 0; i < 256; ++i)
            image.Palette[i] = Color32Rec(static_cast<TColor32>(random()));
    return image;
}

double TimeConvertImage(const TImageData& source, TPixelFormat to) {
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        TImageGuard copy;
        // ConvertImage changes its image in place, so every run needs a fresh copy still in the
        // source format; otherwise the second run would convert from `to` to `to`. Cloning happens
        // before the clock starts. A failure shows up as -1 in the printed column.
        if (!CloneImage(source, copy.Get())) return -1;
        const auto start = Clock::now();
        if (!ConvertImage(copy.Get(), to)) return -1;
        // The clock is read while `copy` is still in scope, so its clean-up is not part of the
        // time.
        best = std::min(best, Milliseconds(start));
    }
    return best;
}

// The run converter alone, into a buffer that is already mapped.
double TimeRun(const TImageData& source, TPixelFormat to) {
    // The results of both lookups are dereferenced at once, so the two formats must be in the
    // catalogue.
    const TFormatInfo& s = *FindFormatInfo(source.Format);
    const TFormatInfo& d = *FindFormatInfo(to);
    const std::int64_t count = std::int64_t{kWidth} * kHeight;
    // The vector writes a zero to each byte, which touches all its pages before the first run. For
    // A8R8G8B8 that is 12,000,000 * 4 = 48,000,000 bytes.
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(count * d.BytesPerPixel));
    std::vector<TColor32Rec> palette(256);
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        ConvertPixelRun(s, d, count, source.Bits, dst.data(), source.Palette, palette.data(),
                        kFullColorReductionMask);
        best = std::min(best, Milliseconds(start));
    }
    return best;
}

double TimeAccessors(const TImageData& source, TPixelFormat to) {
    const TFormatInfo& s = *FindFormatInfo(source.Format);
    const TFormatInfo& d = *FindFormatInfo(to);
    const std::int64_t count = std::int64_t{kWidth} * kHeight;
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(count * d.BytesPerPixel));
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        // Both pointers go back to the first pixel in each run; the inner loop leaves them just
        // past the end of their buffers.
        const std::uint8_t* sp = source.Bits;
        std::uint8_t* dp = dst.data();
        // The two pointers advance by their own pixel sizes, for example 3 and 4 bytes for R8G8B8
        // to A8R8G8B8. This relies on rows following each other without padding. The null palette
        // for the target is acceptable because no pair in main converts to an indexed format.
        for (std::int64_t i = 0; i < count; ++i, sp += s.BytesPerPixel, dp += d.BytesPerPixel)
            d.WritePixel32(dp, d, nullptr, s.ReadPixel32(sp, s, source.Palette));
        best = std::min(best, Milliseconds(start));
    }
    return best;
}

}  // namespace

int main() {
    using F = TPixelFormat;
    // Index8 appears only as a source. Adding it as a target would need a destination palette in
    // TimeAccessors, which passes null.
    const std::pair<F, F> pairs[] = {
        {F::A8R8G8B8, F::R8G8B8}, {F::R8G8B8, F::A8R8G8B8},       {F::A8R8G8B8, F::Gray8},
        {F::Gray8, F::A8R8G8B8},  {F::A8R8G8B8, F::A16R16G16B16}, {F::A16R16G16B16, F::A8R8G8B8},
        {F::Index8, F::A8R8G8B8}, {F::R8G8B8, F::Gray8},
    };
    std::printf("pixel format conversion of %dx%d pixels, best of %d runs\n", kWidth, kHeight,
                kRuns);
    std::printf("%-28s %14s %14s %14s\n", "conversion", "ConvertImage", "run only", "accessors");
    for (const auto& [from, to] : pairs) {
        TImageGuard source(MakeSource(from));
        if (!TestImage(source.Get())) {
            std::printf("cannot create the source image\n");
            return 1;
        }
        char name[64];
        std::snprintf(name, sizeof name, "%s -> %s", GetFormatName(from).c_str(),
                      GetFormatName(to).c_str());
        // The three timings are function arguments, so the compiler may run them in any order.
        // Each takes the source as const and writes to its own copy or buffer, so the order does
        // not matter to what they convert.
        std::printf("%-28s %11.1f ms %11.1f ms %11.1f ms\n", name,
                    TimeConvertImage(source.Get(), to), TimeRun(source.Get(), to),
                    TimeAccessors(source.Get(), to));
    }
    return 0;
}
