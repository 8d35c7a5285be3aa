// Times PNG saving (default and adaptive row filters) and loading of a 4000 x 3000 colour image,
// plain and Adam7-interlaced loading aside, beside a plain zlib inflate of the same image data,
// so the cost of unfiltering and pixel placement shows as the difference. Prints the best of a
// few runs in ms.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "imaging/formats/PngFrames.h"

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
TImageData MakeSource(TPixelFormat format) {
    TImageData image;
    if (!NewImage(kWidth, kHeight, format, image)) return image;
    const std::int32_t bpp = FindFormatInfo(format)->BytesPerPixel;
    std::mt19937 random(7);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
            for (std::int32_t c = 0; c < bpp; ++c)
                image.Bits[(std::int64_t{y} * kWidth + x) * bpp + c] = static_cast<std::uint8_t>(
                    (x * (c + 1) / 16 + y / 12 + static_cast<int>(random() % 9)) & 255);
    return image;
}

std::vector<std::uint8_t> Save(TPNGFileFormat& format, const TImageData& image, double& best) {
    std::vector<std::uint8_t> bytes;
    best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        TMemoryStream stream;
        const auto start = Clock::now();
        if (!format.SaveToStream(stream, TDynImageDataArray{image})) return {};
        best = std::min(best, Milliseconds(start));
        bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
    }
    return bytes;
}

double Load(TPNGFileFormat& format, const std::vector<std::uint8_t>& bytes) {
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        TImageArrayGuard images;
        const auto start = Clock::now();
        if (!format.LoadFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                   images.Get()))
            return -1;
        best = std::min(best, Milliseconds(start));
    }
    return best;
}

// zlib alone on the IDAT data of a file the handler wrote (one IDAT chunk after IHDR).
double InflateOnly(const std::vector<std::uint8_t>& bytes, std::size_t rawSize) {
    const std::size_t idat = 8 + 25;
    const std::uint32_t length = static_cast<std::uint32_t>(bytes[idat]) << 24 |
                                 static_cast<std::uint32_t>(bytes[idat + 1]) << 16 |
                                 static_cast<std::uint32_t>(bytes[idat + 2]) << 8 | bytes[idat + 3];
    std::vector<std::uint8_t> out(rawSize);
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        uLongf size = static_cast<uLongf>(out.size());
        const auto start = Clock::now();
        if (uncompress(out.data(), &size, bytes.data() + idat + 8, length) != Z_OK) return -1;
        best = std::min(best, Milliseconds(start));
    }
    return best;
}

// The same picture as an Adam7 file: each pass row unfiltered (filter None) and compressed.
std::vector<std::uint8_t> InterlacedFile(const TImageData& image) {
    const std::int32_t bpp = FindFormatInfo(image.Format)->BytesPerPixel;
    std::vector<std::uint8_t> rows;
    for (const Detail::TAdam7Pass& p : Detail::kAdam7Passes)
        for (std::int32_t y = p.StartRow; y < kHeight; y += p.RowStep) {
            rows.push_back(0);
            for (std::int32_t x = p.StartColumn; x < kWidth; x += p.ColumnStep) {
                const std::uint8_t* px = image.Bits + (std::int64_t{y} * kWidth + x) * bpp;
                rows.insert(rows.end(), {px[2], px[1], px[0]});
            }
        }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> z(size);
    if (compress2(z.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 5) != Z_OK)
        return {};
    z.resize(size);
    std::vector<std::uint8_t> file(kPngSignature.begin(), kPngSignature.end());
    const auto chunk = [&](TChunkType type, const std::vector<std::uint8_t>& data) {
        for (int s = 24; s >= 0; s -= 8)
            file.push_back(static_cast<std::uint8_t>(data.size() >> s));
        for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<std::uint8_t>(type >> s));
        file.insert(file.end(), data.begin(), data.end());
        const std::uint32_t crc = Detail::ChunkCrc(type, data);
        for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<std::uint8_t>(crc >> s));
    };
    TPngHeader header{kWidth, kHeight, 8, 2, 0, 0, 1};
    const auto ihdr = Detail::SerializePngHeader(header);
    chunk(kChunkIHDR, std::vector<std::uint8_t>(ihdr.begin(), ihdr.end()));
    chunk(kChunkIDAT, z);
    chunk(kChunkIEND, {});
    return file;
}

}  // namespace

int main() {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    for (const TPixelFormat pixelFormat : {TPixelFormat::R8G8B8, TPixelFormat::A8R8G8B8}) {
        TImageGuard image(MakeSource(pixelFormat));
        const std::size_t rawSize =
            static_cast<std::size_t>(image->Size) + static_cast<std::size_t>(kHeight);
        std::printf("%s %d x %d\n", GetFormatName(pixelFormat).c_str(), kWidth, kHeight);
        for (const std::int32_t preFilter : {5, 6}) {
            format->SetPreFilter(preFilter);
            double saveMs = 0;
            const std::vector<std::uint8_t> bytes = Save(*format, image.Get(), saveMs);
            std::printf(
                "  PreFilter %d: save %8.1f ms, %9zu bytes; load %7.1f ms "
                "(zlib inflate alone %7.1f ms)\n",
                preFilter, saveMs, bytes.size(), Load(*format, bytes), InflateOnly(bytes, rawSize));
        }
        if (pixelFormat == TPixelFormat::R8G8B8)
            std::printf("  Adam7 load %7.1f ms\n", Load(*format, InterlacedFile(image.Get())));
    }
    return 0;
}
