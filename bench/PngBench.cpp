// Times PNG saving (default and adaptive row filters) and loading of a 4000 x 3000 colour image,
// plain and Adam7-interlaced loading aside. Each save is set beside its floor: compressing the
// same filtered rows alone; each load beside its floor: zlib inflate of the same image data plus
// reversing the row filters, without pixel placement. The ratios show what the encoder and the
// decoder add. Prints the best of a few runs in ms.
//
// `kovrel_bench_pngbench deflate FILE LEVEL RUNS` is the deflate floor of bench/run.sh instead:
// it inflates the image data of a PNG file (its filtered rows) and prints the best time, in
// seconds, of compressing them the way the encoder does at that level.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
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
// Saves are slow and steady; loads are short, so they take more runs, each run timing the load
// and its floor one after the other so that a busy machine weighs on both alike.
constexpr int kSaveRuns = 3;
constexpr int kLoadRuns = 9;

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

// The best time of compressing `rows` as the encoder does, in ms.
double DeflateFloor(const std::vector<std::uint8_t>& rows, std::int32_t level, int runs) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const Detail::TPngBuffer stream = Detail::DeflatePngBuffer(rows, level, 1);
        best = std::min(best, Milliseconds(start));
    }
    return best;
}

std::vector<std::uint8_t> Save(TPNGFileFormat& format, const TImageData& image, double& best) {
    std::vector<std::uint8_t> bytes;
    best = 1e30;
    for (int run = 0; run < kSaveRuns; ++run) {
        TMemoryStream stream;
        const auto start = Clock::now();
        if (!format.SaveToStream(stream, TDynImageDataArray{image})) return {};
        best = std::min(best, Milliseconds(start));
        bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
    }
    return bytes;
}

// One load through the handler in ms; negative when it fails.
double LoadOnce(TPNGFileFormat& format, const std::vector<std::uint8_t>& bytes) {
    TImageArrayGuard images;
    const auto start = Clock::now();
    if (!format.LoadFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()), images.Get()))
        return -1;
    return Milliseconds(start);
}

double Load(TPNGFileFormat& format, const std::vector<std::uint8_t>& bytes) {
    double best = 1e30;
    for (int run = 0; run < kLoadRuns; ++run) best = std::min(best, LoadOnce(format, bytes));
    return best;
}

// A load beside its floor, on the IDAT data of a file the handler wrote (one IDAT chunk after
// IHDR): zlib inflate alone, and inflate followed by the row filters reversed in place (no pixel
// placement). Negative times when something fails.
struct TLoadTimes {
    double LoadMs = -1;
    double InflateMs = -1;
    double FloorMs = -1;  // inflate + unfilter
};

TLoadTimes MeasureLoad(TPNGFileFormat& format, const std::vector<std::uint8_t>& bytes,
                       std::size_t rowBytes, std::size_t distance, std::int32_t height) {
    const std::size_t idat = 8 + 25;
    const std::uint32_t length = static_cast<std::uint32_t>(bytes[idat]) << 24 |
                                 static_cast<std::uint32_t>(bytes[idat + 1]) << 16 |
                                 static_cast<std::uint32_t>(bytes[idat + 2]) << 8 | bytes[idat + 3];
    const std::size_t stride = rowBytes + 1;
    std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(height));
    const std::vector<std::uint8_t> zeros(rowBytes);
    const auto inflate = [&] {
        uLongf size = static_cast<uLongf>(out.size());
        return uncompress(out.data(), &size, bytes.data() + idat + 8, length) == Z_OK &&
               size == out.size();
    };
    TLoadTimes best{1e30, 1e30, 1e30};
    for (int run = 0; run < kLoadRuns; ++run) {
        const double loadMs = LoadOnce(format, bytes);
        auto start = Clock::now();
        if (loadMs < 0 || !inflate()) return {};
        const double inflateMs = Milliseconds(start);
        start = Clock::now();
        if (!inflate()) return {};
        const std::uint8_t* prior = zeros.data();
        for (std::int32_t y = 0; y < height; ++y) {
            std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * stride;
            if (!Detail::UnfilterPngRow(row[0], row + 1, prior, rowBytes, distance)) return {};
            prior = row + 1;
        }
        const double floorMs = Milliseconds(start);
        best = {std::min(best.LoadMs, loadMs), std::min(best.InflateMs, inflateMs),
                std::min(best.FloorMs, floorMs)};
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

std::uint32_t U32BE(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The image data of a PNG file: all IDAT chunks in order.
std::vector<std::uint8_t> ImageDataOf(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> data;
    std::size_t pos = kPngSignature.size();
    while (pos + 12 <= file.size()) {
        const std::uint32_t length = U32BE(file.data() + pos);
        if (length > file.size() - pos - 12) break;
        if (U32BE(file.data() + pos + 4) == kChunkIDAT)
            data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                        file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
        pos += 12 + length;
    }
    return data;
}

int DeflateFloorOfFile(const char* path, std::int32_t level, int runs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    const std::vector<std::uint8_t> stream = ImageDataOf(file);
    // The rows: the stream inflated whole, however long it is.
    std::vector<std::uint8_t> rows(std::max<std::size_t>(stream.size() * 4, 1 << 20));
    z_stream z{};
    int ret = inflateInit(&z);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    while (ret == Z_OK) {
        if (z.total_out == rows.size()) rows.resize(rows.size() * 2);
        z.next_out = rows.data() + z.total_out;
        z.avail_out = static_cast<uInt>(rows.size() - z.total_out);
        ret = inflate(&z, Z_NO_FLUSH);
    }
    rows.resize(ret == Z_STREAM_END ? z.total_out : 0);
    inflateEnd(&z);
    if (rows.empty()) {
        std::fprintf(stderr, "%s: no image data\n", path);
        return 1;
    }
    std::printf("%.6f\n", DeflateFloor(rows, level, std::max(runs, 1)) / 1000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "deflate")
        return DeflateFloorOfFile(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    const auto format = CreateFileFormat<TPNGFileFormat>();
    for (const TPixelFormat pixelFormat : {TPixelFormat::R8G8B8, TPixelFormat::A8R8G8B8}) {
        TImageGuard image(MakeSource(pixelFormat));
        const auto distance = static_cast<std::size_t>(FindFormatInfo(pixelFormat)->BytesPerPixel);
        const std::size_t rowBytes = static_cast<std::size_t>(kWidth) * distance;
        std::printf("%s %d x %d\n", GetFormatName(pixelFormat).c_str(), kWidth, kHeight);
        for (const std::int32_t preFilter : {5, 6}) {
            format->SetPreFilter(preFilter);
            double saveMs = 0;
            const std::vector<std::uint8_t> bytes = Save(*format, image.Get(), saveMs);
            const double deflateMs =
                DeflateFloor(Detail::FilterPngImage(image.Get(), preFilter), 5, kSaveRuns);
            const TLoadTimes t = MeasureLoad(*format, bytes, rowBytes, distance, kHeight);
            std::printf(
                "  PreFilter %d: save %7.1f ms, %9zu bytes; deflate floor %6.1f ms, save / floor "
                "%.2f\n",
                preFilter, saveMs, bytes.size(), deflateMs, saveMs / deflateMs);
            std::printf(
                "               load %6.1f ms; floor %6.1f ms (inflate %6.1f + unfilter %5.1f); "
                "load / floor %.2f\n",
                t.LoadMs, t.FloorMs, t.InflateMs, t.FloorMs - t.InflateMs, t.LoadMs / t.FloorMs);
        }
        if (pixelFormat == TPixelFormat::R8G8B8)
            std::printf("  Adam7 load %6.1f ms\n", Load(*format, InterlacedFile(image.Get())));
    }
    return 0;
}
