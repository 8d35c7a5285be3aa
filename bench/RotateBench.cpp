// Times the rotation of a 4000 x 3000 A8R8G8B8 image by 30 degrees (three shears) and, for
// comparison, by 90 degrees (a plain turn). Reports the best of a few runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

#include "imaging/Imaging.h"
#include "imaging/ImagingOperations.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A gradient with noise, so the shears blend real values.
bool MakePhoto(std::int32_t width, std::int32_t height, Kovrel::TImageData& image) {
    if (!Kovrel::NewImage(width, height, Kovrel::TPixelFormat::A8R8G8B8, image)) return false;
    // The fixed seed yields the same noise on each run, so timings from separate runs are taken on
    // identical pixels.
    std::mt19937 random(1);
    auto* pixels = reinterpret_cast<Kovrel::TColor32*>(image.Bits);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            // Noise is 0 to 31, so noise * 8 stays within a byte at 248. The gradient sums can
            // pass 255 and wrap: at x = 3999 of 4000, 254 + 31 = 285 becomes 29.
            const auto noise = static_cast<int>(random() % 32);
            pixels[static_cast<std::size_t>(y) * width + x] =
                Kovrel::Color32(255, static_cast<std::uint8_t>((x * 255 / width + noise) & 255),
                                static_cast<std::uint8_t>((y * 255 / height + noise) & 255),
                                static_cast<std::uint8_t>(noise * 8));
        }
    return true;
}

// Returns the smallest time, since interference from the system only adds to a run. Each run
// starts from a fresh clone because the rotation replaces the image it is given. A failed clone
// gives -1 instead of a time.
double BestOf(int runs, const Kovrel::TImageData& source, float angle, Kovrel::TImageData& out) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        Kovrel::FreeImage(out);
        if (!Kovrel::CloneImage(source, out)) return -1;
        // The clock starts after the clone, so copying the source is not part of the result.
        const auto start = Clock::now();
        Kovrel::RotateImage(out, angle);
        best = std::min(best, Seconds(start));
    }
    return best;
}

}  // namespace

int main() {
    using namespace Kovrel;
    TImageGuard source;
    if (!MakePhoto(4000, 3000, source.Get())) {
        std::printf("cannot create the source image\n");
        return 1;
    }
    TImageGuard rotated;
    const double shear = BestOf(5, source.Get(), 30.0f, rotated.Get());
    std::printf("rotate 4000x3000 A8R8G8B8 by 30 degrees: %.3f s (result %dx%d)\n", shear,
                rotated->Width, rotated->Height);
    // The source was only read, so this turn starts from the same pixels; BestOf frees the
    // previous result first.
    const double turn = BestOf(5, source.Get(), 90.0f, rotated.Get());
    std::printf("rotate 4000x3000 A8R8G8B8 by 90 degrees: %.3f s (result %dx%d)\n", turn,
                rotated->Width, rotated->Height);
    return 0;
}
