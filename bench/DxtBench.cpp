// Times the block codecs on a 4096 x 4096 picture: DXT1 and DXT5 encoding from A8R8G8B8 and
// decoding back, the codec alone (into buffers already mapped) and through ConvertImage
// (allocation included). Decoding is given in GB/s of A8R8G8B8 output. Prints the best of a few
// runs.
//
// With arguments it is a converter for the command-line benchmark (bench/tasks/80-dds.sh),
// where Kovrel has no option that asks for a block format:
//   kovrel_bench_dxtbench convert IN OUT.dds DXT1|DXT5
// loads IN through the registry, converts it to the block format and saves it as DDS.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingOperations.h"
#include "imaging/pixels/BlockCodecs.h"

namespace {

using namespace Kovrel;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kSide = 4096;
constexpr int kRuns = 5;

double Milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Soft gradients with noise in every channel, alpha too.
TImageData MakePicture() {
    TImageData image;
    if (!NewImage(kSide, kSide, TPixelFormat::A8R8G8B8, image)) return image;
    std::mt19937 random(7);
    for (std::int32_t y = 0; y < kSide; ++y)
        for (std::int32_t x = 0; x < kSide; ++x) {
            std::uint8_t* p = image.Bits + 4 * (static_cast<std::size_t>(y) * kSide + x);
            const auto noise = static_cast<int>(random() % 17) - 8;
            p[0] = static_cast<std::uint8_t>(std::clamp(x / 16 + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y / 16 + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp((x + y) / 32 + noise, 0, 255));
            p[3] = static_cast<std::uint8_t>(std::clamp(255 - x / 20 + noise, 0, 255));
        }
    return image;
}

void RunCodec(TPixelFormat format, const TImageData& picture) {
    const TBlockCodec* codec = FindBlockCodec(format);
    TImageGuard special, plain;
    if (!NewImage(kSide, kSide, format, special.Get()) ||
        !NewImage(kSide, kSide, TPixelFormat::A8R8G8B8, plain.Get()))
        return;
    const std::span<std::uint8_t> bits(special->Bits, static_cast<std::size_t>(special->Size));
    double encode = 1e30, decode = 1e30, convertTo = 1e30, convertFrom = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        codec->Encode(picture, bits, kSide, kSide, {});
        encode = std::min(encode, Milliseconds(start));
        start = Clock::now();
        codec->Decode(bits, kSide, kSide, plain.Get(), {});
        decode = std::min(decode, Milliseconds(start));

        TImageGuard copy;
        if (!CloneImage(picture, copy.Get())) return;
        start = Clock::now();
        if (!ConvertImage(copy.Get(), format)) return;
        convertTo = std::min(convertTo, Milliseconds(start));
        start = Clock::now();
        if (!ConvertImage(copy.Get(), TPixelFormat::A8R8G8B8)) return;
        convertFrom = std::min(convertFrom, Milliseconds(start));
    }
    const double outputBytes = 4.0 * kSide * kSide;
    std::printf(
        "%-5s encode %8.1f ms   decode %6.1f ms (%5.2f GB/s)   ConvertImage to %8.1f ms, "
        "from %6.1f ms (%5.2f GB/s)\n",
        GetFormatName(format).c_str(), encode, decode, outputBytes / decode / 1e6, convertTo,
        convertFrom, outputBytes / convertFrom / 1e6);
}

int Convert(const char* in, const char* out, const std::string& formatName) {
    const TPixelFormat format = formatName == "DXT1" ? TPixelFormat::DXT1 : TPixelFormat::DXT5;
    TImageGuard image;
    if (!LoadImageFromFile(in, image.Get()) || !ConvertImage(image.Get(), format) ||
        !SaveImageToFile(out, image.Get())) {
        std::fprintf(stderr, "conversion of %s failed\n", in);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "convert") == 0)
        return Convert(argv[2], argv[3], argv[4]);
    TImageGuard picture(MakePicture());
    std::printf("Block codecs, %d x %d, best of %d runs\n", kSide, kSide, kRuns);
    for (const TPixelFormat format : {TPixelFormat::DXT1, TPixelFormat::DXT5})
        RunCodec(format, picture.Get());
    return 0;
}
