// Times median-cut reduction of synthetic images and compares the box lookup with the linear
// search it replaces. Built by hand against the imaging library, for example:
//   g++ -std=c++20 -O2 -I. bench/ReduceBench.cpp build/libkovrel_imaging.a
//   build/libkovrel_platform.a
//       -lz -ljpeg -o reduce-bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/ColorReduction.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A smooth gradient with noise: many distinct colours, long runs of near neighbours.
std::vector<Kovrel::TColor32> Photo(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Kovrel::TColor32> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto noise = static_cast<int>(random() % 16);
            pixels[static_cast<std::size_t>(y) * width + x] = Kovrel::Color32(
                255, static_cast<std::uint8_t>((x * 255 / width + noise) & 255),
                static_cast<std::uint8_t>((y * 255 / height + noise) & 255),
                static_cast<std::uint8_t>(((x + y) * 127 / (width + height) + noise) & 255));
        }
    return pixels;
}

}  // namespace

int main() {
    using namespace Kovrel;
    const TFormatInfo& argb = *FindFormatInfo(TPixelFormat::A8R8G8B8);
    TFormatInfo index16 = *FindFormatInfo(TPixelFormat::Index8);
    index16.BytesPerPixel = 2;
    const std::vector<TColor32> image = Photo(2048, 2048, 1);
    std::vector<std::uint16_t> indices(image.size());
    for (const std::int32_t n : {16, 256, 4096}) {
        std::vector<TColor32Rec> palette(static_cast<std::size_t>(n));
        const auto start = Clock::now();
        MedianCutReduce(static_cast<std::int64_t>(image.size()), image.data(), indices.data(), argb,
                        index16, n, 255, palette.data());
        std::printf("reduce 2048x2048 to %4d colours: %.3f s\n", n, Seconds(start));

        const auto boxes = Detail::ColorBoxes();
        const std::size_t sample = 1 << 18;
        std::uint64_t check = 0;
        auto t = Clock::now();
        for (std::size_t i = 0; i < sample; ++i)
            check += static_cast<std::uint64_t>(Detail::MapToBox(boxes, Color32Rec(image[i])));
        const double linear = Seconds(t);
        t = Clock::now();
        const Detail::TColorBoxLookup lookup(boxes);
        for (std::size_t i = 0; i < sample; ++i)
            check -= static_cast<std::uint64_t>(lookup.Find(Color32Rec(image[i])));
        std::printf("  %zu lookups: linear %.3f s, bit sets %.3f s (difference %llu)\n", sample,
                    linear, Seconds(t), static_cast<unsigned long long>(check));
    }
    return 0;
}
