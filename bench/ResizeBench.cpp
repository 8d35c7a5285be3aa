// Times the resampling routines on a 4000 x 3000 A8R8G8B8 picture, shrunk to 1000 x 750 and
// enlarged to 6000 x 4500, with each of the program's four filters. With --accessors the
// per-pixel accessor loops are timed as well, for comparison.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "imaging/Imaging.h"
#include "imaging/pixels/Resampling.h"

namespace {

using namespace Kovrel;

// Kernel is read only when Nearest is false, so the Box in the first table row has no effect.
struct TFilter {
    const char* Name;
    bool Nearest;
    TResampleKernel Kernel;
};
constexpr TFilter kFilters[] = {
    {"Nearest", true, TResampleKernel::Box},
    {"Bilinear", false, TResampleKernel::Triangle},
    {"Bicubic", false, TResampleKernel::CatmullRom},
    {"Lanczos", false, TResampleKernel::Lanczos3},
};

// A picture with gradients, edges and noise, so that no loop sees uniform data.
void FillPicture(TImageData& image) {
    // A fixed start makes the picture, and with it the checksum, repeatable.
    std::uint32_t seed = 12345;
    for (std::int32_t y = 0; y < image.Height; ++y) {
        for (std::int32_t x = 0; x < image.Width; ++x) {
            // The multiplication wraps modulo 2^32 by design. The low bits of such a generator
            // repeat quickly, so the code below takes only the top bits.
            seed = seed * 1664525u + 1013904223u;
            std::uint8_t* p = image.Bits + (static_cast<std::size_t>(y) * image.Width + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / image.Width);
            // Squares of 64 pixels alternate between 0 and 200, giving the hard edges; the top
            // four bits of the seed add 0 to 15, so the sum stays at or below 215 and fits a byte
            // without clamping.
            p[1] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2) * 200 + (seed >> 28));
            p[2] = static_cast<std::uint8_t>(seed >> 24);
            // Alpha falls from 255 in the top row to 1 in the last: 2999 * 255 / 3000 is 254.
            p[3] = static_cast<std::uint8_t>(255 - y * 255 / image.Height);
        }
    }
}

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    bool accessors = false;
    // Any other argument is ignored without a message.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--accessors") accessors = true;

    constexpr std::int32_t kWidth = 4000, kHeight = 3000;
    TImageGuard source;
    if (!NewImage(kWidth, kHeight, TPixelFormat::A8R8G8B8, source.Get())) {
        std::printf("cannot create the source image\n");
        return 1;
    }
    FillPicture(source.Get());

    // The first target is a quarter of the source on each side, the second one and a half times as
    // large.
    const std::int32_t targets[][2] = {{1000, 750}, {6000, 4500}};
    constexpr int kRuns = 5;
    std::uint32_t checksum = 0;
    for (const auto& target : targets) {
        // All filters for one size share this image, and each run overwrites the whole of it, so
        // allocation stays out of the times.
        TImageGuard destination;
        if (!NewImage(target[0], target[1], TPixelFormat::A8R8G8B8, destination.Get())) {
            std::printf("cannot create the destination image\n");
            return 1;
        }
        for (const TFilter& filter : kFilters) {
            // Nearest has no accessor variant here, so with --accessors each size prints 1 + 3 * 2
            // = 7 lines instead of 4.
            const int paths = (accessors && !filter.Nearest) ? 2 : 1;
            for (int path = 0; path < paths; ++path) {
                double best = 1e300;
                for (int run = 0; run < kRuns; ++run) {
                    const auto start = std::chrono::steady_clock::now();
                    if (filter.Nearest)
                        NearestRect(source.Get(), 0, 0, kWidth, kHeight, destination.Get(), 0, 0,
                                    target[0], target[1]);
                    else
                        Detail::ResampleRect(source.Get(), 0, 0, kWidth, kHeight, destination.Get(),
                                             0, 0, target[0], target[1], filter.Kernel,
                                             path == 0 ? Detail::TResamplePath::Fastest
                                                       : Detail::TResamplePath::Accessors);
                    best = std::min(best, Milliseconds(std::chrono::steady_clock::now() - start));
                }
                // This reads the result of the last run, outside the timed part. The step of 4099
                // leaves 3 when divided by 4, so the samples rotate through all four channels; the
                // 3,000,000 bytes of the small target give 732 of them.
                for (std::int32_t k = 0; k < destination->Size; k += 4099)
                    checksum = checksum * 31u + destination->Bits[k];
                std::printf("%dx%d -> %dx%d %-8s %-9s %9.1f ms\n", kWidth, kHeight, target[0],
                            target[1], filter.Name, path == 0 ? "" : "accessors", best);
            }
        }
    }
    // The value depends on the order of the passes and on how many there were, so checksums are
    // comparable only between runs with the same --accessors choice.
    std::printf("(checksum %u, best of %d runs)\n", checksum, kRuns);
    return 0;
}
