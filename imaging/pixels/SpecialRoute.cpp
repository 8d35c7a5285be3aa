// Conversion of images in the special formats (block-compressed and 1-bit) through their
// nearest plain format, and the seam to the codecs of those formats.
#include <algorithm>
#include <cstring>

#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingOperations.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {

namespace Detail {

namespace {

using F = TPixelFormat;

// The 1-bit threshold of option 132 (128 when nobody registered the option), clamped to 0..255.
std::int32_t BinaryThreshold() {
    const std::int32_t v = GetOption(kOptionBinaryThreshold);
    if (v == kInvalidOption) return 128;
    return std::clamp(v, 0, 255);
}

// Both images valid, of the same dimensions, each in the format the codec expects.
void CheckCodecImages(const TImageData& special, const TImageData& plain) {
    const TFormatInfo* info = FindFormatInfo(special.Format);
    if (!TestImage(special) || !TestImage(plain) || info == nullptr || !info->IsSpecial ||
        plain.Format != info->NearestPlainFormat || special.Width != plain.Width ||
        special.Height != plain.Height || special.Bits == nullptr || plain.Bits == nullptr)
        RaiseImaging("Images handed to the codec of format %s do not match.",
                     GetFormatName(special.Format).c_str());
}

[[noreturn]] void RaiseNoCodec(TPixelFormat format) {
    RaiseImaging("Block-compressed format %s is not supported yet.", GetFormatName(format).c_str());
}

std::int32_t BinaryRowBytes(std::int32_t width) { return (width + 7) / 8; }

}  // namespace

bool SpecialCodecAvailable(TPixelFormat format) { return format == F::Binary; }

void DecodeSpecialImage(const TImageData& special, TImageData& plain) {
    CheckCodecImages(special, plain);
    switch (special.Format) {
        case F::Binary:
            // Set bits become 255, clear bits 0.
            ExpandBits1To8(special.Bits, plain.Bits, special.Width, special.Height,
                           BinaryRowBytes(special.Width), true);
            return;
        default:
            RaiseNoCodec(special.Format);
    }
}

void EncodeSpecialImage(const TImageData& plain, TImageData& special) {
    CheckCodecImages(special, plain);
    switch (special.Format) {
        case F::Binary: {
            // Only sets bits: the destination arrives zero-filled, so clear it to be sure of it.
            const std::int32_t rowBytes = BinaryRowBytes(special.Width);
            std::memset(special.Bits, 0, static_cast<std::size_t>(special.Size));
            const std::int32_t threshold = BinaryThreshold();
            const std::uint8_t* s = plain.Bits;
            for (std::int32_t y = 0; y < special.Height; ++y) {
                std::uint8_t* row = special.Bits + static_cast<std::size_t>(y) * rowBytes;
                for (std::int32_t x = 0; x < special.Width; ++x, ++s)
                    if (*s > threshold) row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
            }
            return;
        }
        default:
            RaiseNoCodec(special.Format);
    }
}

}  // namespace Detail

namespace {

void NewWorkImage(std::int32_t width, std::int32_t height, TPixelFormat format, TImageData& image) {
    if (!NewImage(width, height, format, image))
        RaiseImaging("Work image of %dx%d pixels in format %s cannot be created.", width, height,
                     GetFormatName(format).c_str());
}

}  // namespace

// The original image stays untouched until the result is complete, so a failure on the way
// (memory, a missing codec) leaves the caller's image as it was.
void ConvertViaPlainFormat(TImageData& image, const TFormatInfo& srcInfo,
                           const TFormatInfo& dstInfo) {
    if (srcInfo.IsSpecial && !Detail::SpecialCodecAvailable(srcInfo.Format))
        Detail::RaiseNoCodec(srcInfo.Format);
    if (dstInfo.IsSpecial && !Detail::SpecialCodecAvailable(dstInfo.Format))
        Detail::RaiseNoCodec(dstInfo.Format);
    if (!srcInfo.IsSpecial && !dstInfo.IsSpecial) {
        // Not a special conversion at all; the ordinary route serves it.
        if (!ConvertImage(image, dstInfo.Format))
            RaiseImaging("Image cannot be converted to format %s.",
                         GetFormatName(dstInfo.Format).c_str());
        return;
    }

    // `plain` is the image in a plain format: our own work image, or the source itself (which
    // is never changed here).
    TImageGuard work;
    const TImageData* plain = &image;
    if (srcInfo.IsSpecial) {
        NewWorkImage(image.Width, image.Height, srcInfo.NearestPlainFormat, work.Get());
        Detail::DecodeSpecialImage(image, work.Get());
        plain = &work.Get();
    }

    if (!dstInfo.IsSpecial) {
        if (!ConvertImage(work.Get(), dstInfo.Format))
            RaiseImaging("Image cannot be converted to format %s.",
                         GetFormatName(dstInfo.Format).c_str());
        FreeImage(image);
        image = work.Release();
        return;
    }

    const TPixelFormat plainFormat = dstInfo.NearestPlainFormat;
    if (plain->Format != plainFormat) {
        if (plain == &work.Get()) {
            if (!ConvertImage(work.Get(), plainFormat))
                RaiseImaging("Image cannot be converted to format %s.",
                             GetFormatName(plainFormat).c_str());
        } else {
            // The source must survive a later failure: convert into a new buffer, never in place.
            TImageGuard converted;
            NewWorkImage(image.Width, image.Height, plainFormat, converted.Get());
            ConvertPixelRun(srcInfo, *FindFormatInfo(plainFormat),
                            std::int64_t{image.Width} * image.Height, image.Bits, converted->Bits,
                            image.Palette, converted->Palette);
            work = std::move(converted);
        }
        plain = &work.Get();
    }

    // Block formats need whole blocks: the picture is stretched (nearest neighbour), not padded.
    std::int32_t width = plain->Width, height = plain->Height;
    dstInfo.AdjustDimensions(dstInfo.Format, width, height);
    if (width != plain->Width || height != plain->Height) {
        TImageGuard stretched;
        NewWorkImage(width, height, plainFormat, stretched.Get());
        if (!StretchRect(*plain, 0, 0, plain->Width, plain->Height, stretched.Get(), 0, 0, width,
                         height, TStretchFilter::Nearest))
            RaiseImaging("Image cannot be stretched to %dx%d pixels.", width, height);
        work = std::move(stretched);
        plain = &work.Get();
    }

    TImageGuard result;
    NewWorkImage(width, height, dstInfo.Format, result.Get());
    Detail::EncodeSpecialImage(*plain, result.Get());
    work.Reset();
    FreeImage(image);
    image = result.Release();
}

}  // namespace Kovrel
