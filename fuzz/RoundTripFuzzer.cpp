// Load, save to every writable format, load the result again.
//
// The last three bytes set the run up, the bytes before them are the file:
//   last byte      bit 0 the PNG handler composes animations, bit 1 BMP RLE, bit 2 progressive
//                  JPEG, bits 3-5 the PNG row filter choice (7 is out of range and is corrected
//                  by the handler), bits 6-7 the zlib strategy
//   byte before    0: the image is saved as it loaded; n: first converted to catalogue entry
//                  n - 1 (modulo the catalogue size), which reaches every writer's conversions
//   byte before    the PNG compression level (modulo 10) and the JPEG quality (modulo 100, + 1)
// A save that reports success must load again, with the same size; the lossless writers (BMP,
// PNG) must give back the very pixels of an image they store without conversion.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"

namespace {

using namespace Kovrel;

// Larger images only slow the run down: the loaders meet them in the load target.
constexpr std::int64_t kMaxRoundTripPixels = 128 * 128;

bool IsLossless(const TImageFileFormat& format) {
    return format.FirstExtension() == "bmp" || format.FirstExtension() == "png";
}

// Same pixels: every byte, except the padding bits at the end of each row of a 1-bit image,
// and the palette entries the pixels use (their alpha only where the format keeps it: a BMP
// palette has none).
bool SamePixels(const TImageData& a, const TImageData& b, bool paletteAlpha) {
    if (a.Format != b.Format || a.Width != b.Width || a.Height != b.Height || a.Size != b.Size)
        return false;
    if (a.Format == TPixelFormat::Binary) {
        const std::int32_t rowBytes = (a.Width + 7) / 8;
        const std::int32_t lastBits = (a.Width - 1) % 8 + 1;  // bits of the row's last byte
        const auto lastMask = static_cast<std::uint8_t>(0xFFu << (8 - lastBits));
        for (std::int32_t y = 0; y < a.Height; ++y) {
            const std::uint8_t* ra = a.Bits + static_cast<std::ptrdiff_t>(y) * rowBytes;
            const std::uint8_t* rb = b.Bits + static_cast<std::ptrdiff_t>(y) * rowBytes;
            for (std::int32_t i = 0; i + 1 < rowBytes; ++i)
                if (ra[i] != rb[i]) return false;
            if (((ra[rowBytes - 1] ^ rb[rowBytes - 1]) & lastMask) != 0) return false;
        }
        return true;
    }
    for (std::int32_t i = 0; i < a.Size; ++i)
        if (a.Bits[i] != b.Bits[i]) return false;
    if (a.Format == TPixelFormat::Index8) {
        for (std::int32_t i = 0; i < a.Size; ++i) {
            const TColor32Rec& ca = a.Palette[a.Bits[i]];
            const TColor32Rec& cb = b.Palette[a.Bits[i]];
            if (ca.B != cb.B || ca.G != cb.G || ca.R != cb.R) return false;
            if (paletteAlpha && ca.A != cb.A) return false;
        }
    }
    return true;
}

void RoundTrip(TImageFileFormat& format, const TImageData& image) {
    const TDynImageDataArray images{image};  // shares the buffers
    TMemoryStream saved;
    bool ok = false;
    try {
        ok = format.SaveToStream(saved, images, true);
    } catch (const EKovrelError&) {
        // A writer may refuse an image with a clear error.
        return;
    }
    if (!ok) return;
    KOVREL_FUZZ_CHECK(saved.Size() > 0);

    TImageArrayGuard again;
    bool loaded = false;
    try {
        loaded = format.LoadFromMemory(saved.Bytes().data(), saved.Size(), again.Get(), true);
    } catch (const EKovrelError& error) {
        std::fprintf(stderr, "kovrel fuzz: %s: %s\n", format.Name().c_str(), error.what());
        Fuzz::Fail("a saved file loads again");
    }
    if (!loaded) {
        std::fprintf(stderr, "kovrel fuzz: %s\n", format.Name().c_str());
        Fuzz::Fail("a saved file loads again");
    }
    const TImageData& back = again.Get().front();
    Fuzz::TouchImage(back);
    KOVREL_FUZZ_CHECK(back.Width == image.Width && back.Height == image.Height);
    if (IsLossless(format) && format.IsSavable(image) && back.Format == image.Format &&
        !SamePixels(image, back, format.FirstExtension() != "bmp")) {
        std::fprintf(stderr, "kovrel fuzz: %s, %s\n", format.Name().c_str(),
                     ImageToStr(image).c_str());
        Fuzz::Fail("a lossless writer gives back the pixels it stored");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Fuzz::Initialize(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::TInputScope scope;
    if (size < 3 || size > static_cast<std::size_t>(kMaxStreamSize)) return 0;
    const std::uint8_t flags = data[size - 1];
    const std::uint8_t formatPick = data[size - 2];
    const std::uint8_t levels = data[size - 3];
    const std::span<const std::uint8_t> file(data, size - 3);

    (void)SetOption(kOptionPNGLoadAnimated, (flags & 1) != 0 ? -1 : 0);
    (void)SetOption(kOptionBitmapRLE, (flags & 2) != 0 ? -1 : 0);
    (void)SetOption(kOptionJpegProgressive, (flags & 4) != 0 ? -1 : 0);
    (void)SetOption(kOptionPNGPreFilter, (flags >> 3) & 7);
    (void)SetOption(kOptionPNGZLibStrategy, flags >> 6);
    (void)SetOption(kOptionPNGCompressLevel, levels % 10);
    (void)SetOption(kOptionJpegQuality, levels % 100 + 1);

    TImageGuard image;
    try {
        if (!LoadImageFromMemory(file.data(), static_cast<std::int32_t>(file.size()), image.Get()))
            return 0;
    } catch (const EKovrelError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    Fuzz::TouchImage(image.Get());
    if (std::int64_t{image->Width} * image->Height > kMaxRoundTripPixels) return 0;

    if (formatPick != 0) {
        const std::span<const TFormatInfo> catalogue = FormatCatalogue();
        const TPixelFormat target = catalogue[(formatPick - 1u) % catalogue.size()].Format;
        try {
            if (ConvertImage(image.Get(), target)) Fuzz::TouchImage(image.Get());
        } catch (const EKovrelError&) {
            return 0;
        }
    }

    for (TImageFileFormat* format : GetFileFormats())
        if (format->CanSave()) RoundTrip(*format, image.Get());
    return 0;
}
