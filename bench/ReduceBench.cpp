// Times median-cut colour reduction of 12-megapixel images to 16, 256 and 4096 colours, whole and
// step by step (counting, building the map, mapping the pixels), best of three runs in ms. The
// inputs are a synthetic photo (millions of distinct colours, opaque) and the same with a soft
// alpha ramp; image files given as arguments are timed instead. A sample of the indices is
// checked against the linear box search, so a fast path that drifts shows as mismatches. A real
// run pays the first-touch page faults of the work areas once more, on top of these times.
//   kovrel_bench_reducebench [image files...]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/pixels/ColorReduction.h"
#include "platform/Platform.h"

namespace {

using namespace Kovrel;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;

double Milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct TInput {
    std::string Name;
    std::vector<TColor32> Pixels;
};

// Smooth gradients with fine noise: about as many distinct colours as a 12-megapixel photo.
TInput Photo(bool alphaRamp) {
    constexpr int kWidth = 4000, kHeight = 3000;
    std::mt19937 random(1);
    TInput input{alphaRamp ? "synthetic 4000x3000 RGBA" : "synthetic 4000x3000 RGB", {}};
    input.Pixels.resize(std::size_t{kWidth} * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto noise = [&] { return static_cast<int>(random() % 24) - 12; };
            const auto channel = [](int v) {
                return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            };
            const int alpha = alphaRamp ? x * 255 / (kWidth - 1) : 255;
            input.Pixels[std::size_t{static_cast<unsigned>(y)} * kWidth + x] =
                Color32(static_cast<std::uint8_t>(alpha), channel(x * 255 / kWidth + noise()),
                        channel(y * 255 / kHeight + noise()),
                        channel((x + y) * 255 / (kWidth + kHeight) + noise()));
        }
    return input;
}

bool LoadInput(const char* fileName, TInput& input) {
    TImageData image;
    InitImage(image);
    const bool loaded =
        LoadImageFromFile(fileName, image) && ConvertImage(image, TPixelFormat::A8R8G8B8);
    if (loaded) {
        input.Name = fileName;
        input.Pixels.resize(std::size_t{static_cast<unsigned>(image.Width)} *
                            static_cast<unsigned>(image.Height));
        std::memcpy(input.Pixels.data(), image.Bits, input.Pixels.size() * sizeof(TColor32));
    }
    FreeImage(image);
    return loaded;
}

std::size_t DistinctColours(const std::vector<TColor32>& pixels) {
    std::vector<TColor32> sorted = pixels;
    std::sort(sorted.begin(), sorted.end());
    return static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

void Run(const TInput& input) {
    const TFormatInfo& argb = *FindFormatInfo(TPixelFormat::A8R8G8B8);
    TFormatInfo index16 = *FindFormatInfo(TPixelFormat::Index8);
    index16.BytesPerPixel = 2;  // the in-place reduction's index buffer
    const auto count = static_cast<std::int64_t>(input.Pixels.size());
    std::vector<std::uint16_t> indices(input.Pixels.size());
    std::printf("%s: %zu pixels, %zu distinct colours\n", input.Name.c_str(), input.Pixels.size(),
                DistinctColours(input.Pixels));
    const TReduceSteps countSteps{TReduceStep::ClearHistogram, TReduceStep::CountColors};
    const TReduceSteps buildSteps{TReduceStep::BuildColorMap};
    const TReduceSteps mapSteps{TReduceStep::MapPixels};
    for (const std::int32_t n : {16, 256, 4096}) {
        std::vector<TColor32Rec> palette(static_cast<std::size_t>(n));
        const auto timed = [&](TReduceSteps steps) {
            const auto start = Clock::now();
            MedianCutReduce(count, input.Pixels.data(), indices.data(), argb, index16, n, 255,
                            palette.data(), steps);
            return Milliseconds(start);
        };
        double whole = 1e30, counting = 1e30, building = 1e30, mapping = 1e30;
        for (int run = 0; run < kRuns; ++run) {
            whole = std::min(whole, timed(kAllReduceSteps));
            counting = std::min(counting, timed(countSteps));
            building = std::min(building, timed(buildSteps));
            mapping = std::min(mapping, timed(mapSteps));
        }
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < input.Pixels.size(); i += 97)
            if (indices[i] != Detail::MapToBox(Color32Rec(input.Pixels[i]))) ++mismatches;
        std::printf(
            "  to %4d colours: %7.1f ms (count %6.1f, build %6.1f, map %6.1f); %zu boxes, "
            "%zu sampled mismatches\n",
            n, whole, counting, building, mapping, Detail::ColorBoxes().size(), mismatches);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The program's own allocator set-up: large work areas are fresh mappings, as in a real run.
    Platform::ConfigureAllocator();
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            TInput input;
            if (!LoadInput(argv[i], input)) {
                std::printf("%s: cannot be loaded\n", argv[i]);
                continue;
            }
            Run(input);
        }
        return 0;
    }
    Run(Photo(false));
    Run(Photo(true));
    return 0;
}
