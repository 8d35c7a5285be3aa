// Times JPEG saving and loading of a 4000 x 3000 colour image (baseline and progressive) and a
// gray one through the handler, beside a plain libjpeg decode of the same bytes into one buffer,
// so the cost of the handler's glue (I/O table, managers, row placement) shows as the
// difference. Prints the best of a few runs in ms.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

// libjpeg's headers need size_t and FILE declared first.
#include <jpeglib.h>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingJpeg.h"

namespace {

using namespace Kovrel;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kHeight = 3000;
constexpr int kRuns = 5;

double Milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A gradient with mild noise: compresses like a photograph rather than like flat colour.
TImageData MakeSource() {
    TImageData image;
    // If this fails, main stops at its TestImage check and returns 1.
    if (!NewImage(kWidth, kHeight, TPixelFormat::R8G8B8, image)) return image;
    std::mt19937 random(7);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            // Three bytes a pixel with no row padding; the cast makes the offset a size_t
            // calculation from the first multiplication on.
            std::uint8_t* px = image.Bits + (static_cast<std::size_t>(y) * kWidth + x) * 3;
            // One value from -12 to 11 is shared by the three channels of a pixel, so the noise
            // mostly changes brightness rather than hue.
            const int noise = static_cast<int>(random() % 24) - 12;
            // At the right edge 3999 * 255 / 4000 gives 254; adding up to 11 would pass 255, and
            // at the left edge the noise can go below 0, so the sum is clamped before it is
            // narrowed to a byte.
            px[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / kWidth + noise, 0, 255));
            px[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / kHeight + noise, 0, 255));
            px[2] = static_cast<std::uint8_t>(std::clamp((x + y) * 128 / kWidth + noise, 0, 255));
        }
    return image;
}

std::vector<std::uint8_t> Save(TJpegFileFormat& format, const TImageData& image, double& best) {
    // This is 67,108,864 bytes, more than the 36,000,000 of the raw colour pixels, and it is
    // allocated once so that no run pays for it.
    std::vector<std::uint8_t> buffer(std::size_t{64} << 20);
    std::int32_t size = 0;
    best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        // The size goes in as the capacity and comes back as the file length, so it must be reset
        // for each run; otherwise the second run would be offered only as much room as the first
        // file took.
        size = static_cast<std::int32_t>(buffer.size());
        const auto start = Clock::now();
        // The empty vector is the failure signal that Report tests for.
        if (!format.SaveToMemory(buffer.data(), size, {image})) return {};
        best = std::min(best, Milliseconds(start));
    }
    // Each run writes from the start of the same buffer, so what remains is the file of the last
    // run.
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
}

double Load(TJpegFileFormat& format, const std::vector<std::uint8_t>& file) {
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        // A new guard for each run means that loading starts with an empty array, and the clean-up
        // of the images falls after the clock is read.
        TImageArrayGuard images;
        const auto start = Clock::now();
        if (!format.LoadFromMemory(file.data(), static_cast<std::int32_t>(file.size()),
                                   images.Get()))
            return -1;
        best = std::min(best, Milliseconds(start));
    }
    return best;
}

// libjpeg alone: memory source, default settings, rows into one buffer.
double PlainDecode(const std::vector<std::uint8_t>& file) {
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        // The error manager must be in place before the decompressor is created, since creation
        // itself can report errors. The standard handler prints a message and exits the process on
        // a fatal error, so there is no failure return here.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&cinfo, TRUE);
        // The header read picks the default output space, so the change has to come after it and
        // before decompression starts. JCS_EXT_BGR, a libjpeg-turbo extension, gives the
        // blue-first byte order of R8G8B8 pixels; a gray file keeps its single channel.
        if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        // The output dimensions are final only once decompression has started. A row is 4000 * 3 =
        // 12,000 bytes for the colour files and 4,000 for the gray one.
        const std::size_t rowBytes =
            static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
        std::vector<JSAMPLE> pixels(rowBytes * cinfo.output_height);
        // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and
        // selects the next row's position.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.data() + cinfo.output_scanline * rowBytes;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        // Finishing is an error while scanlines are still unread, so it has to follow the full
        // loop.
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        best = std::min(best, Milliseconds(start));
    }
    return best;
}

void Report(const char* name, TJpegFileFormat& format, const TImageData& image) {
    double saveMs = 0;
    const std::vector<std::uint8_t> file = Save(format, image, saveMs);
    if (file.empty()) {
        std::printf("%-24s save failed\n", name);
        return;
    }
    std::printf("%-24s %9zu bytes  save %8.1f  load %8.1f  plain libjpeg load %8.1f\n", name,
                file.size(), saveMs, Load(format, file), PlainDecode(file));
}

}  // namespace

int main() {
    TImageGuard colour(MakeSource());
    if (!TestImage(colour.Get())) return 1;
    TImageGuard gray;
    // The conversion works in place, so it is done on a clone and the colour image stays available
    // for the first two reports.
    if (!CloneImage(colour.Get(), gray.Get()) || !ConvertImage(gray.Get(), TPixelFormat::Gray8))
        return 1;

    // One handler serves all three reports and keeps its settings between them: quality 90 holds
    // throughout, and progressive mode has to be switched off again before the gray baseline.
    const auto format = CreateFileFormat<TJpegFileFormat>();
    std::printf("JPEG, %d x %d, best of %d runs (ms)\n", kWidth, kHeight, kRuns);
    format->SetQuality(90);
    Report("colour q90 baseline", *format, colour.Get());
    format->SetProgressive(true);
    Report("colour q90 progressive", *format, colour.Get());
    format->SetProgressive(false);
    Report("gray q90 baseline", *format, gray.Get());
    return 0;
}
