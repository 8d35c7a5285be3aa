#include "imaging/pixels/SpecialRoute.h"

#include <utility>

#include "imaging/pixels/Resampling.h"

namespace Kovrel {

namespace {

void NewWorkImage(std::int32_t width, std::int32_t height, TPixelFormat format, TImageData& image) {
    if (!NewImage(width, height, format, image))
        RaiseImaging("Work image of %dx%d pixels in format %s cannot be created.", width, height,
                     GetFormatName(format).c_str());
}

// A work image (valid, in an ordinary format) converted to another ordinary format. A failure
// gets the sentence of the image operation's conversion in front of its cause.
void ConvertWorkImage(TImageData& work, TPixelFormat format, std::uint8_t colorReductionMask) {
    if (work.Format == format) return;
    try {
        ConvertOrdinaryImage(work, *FindFormatInfo(work.Format), *FindFormatInfo(format),
                             colorReductionMask);
    } catch (...) {
        ReRaiseImaging("Error while converting image to format \"%s\". %s",
                       GetFormatName(format).c_str(), ImageToStr(work).c_str());
    }
}

}  // namespace

// The original image stays untouched until the result is complete, so a failure on the way
// (memory, a missing codec) leaves the caller's image as it was.
void ConvertViaPlainFormat(TImageData& image, const TFormatInfo& srcInfo,
                           const TFormatInfo& dstInfo, const TConversionParams& params) {
    if (srcInfo.IsSpecial) Detail::RequireDecoder(srcInfo.Format);
    if (dstInfo.IsSpecial) Detail::RequireEncoder(dstInfo.Format);
    if (!srcInfo.IsSpecial && !dstInfo.IsSpecial) {
        // Not a special conversion at all; the ordinary conversion serves it.
        ConvertWorkImage(image, dstInfo.Format, params.ColorReductionMask);
        return;
    }

    // `plain` is the image in a plain format: our own work image, or the source itself (which
    // is never changed here).
    TImageGuard work;
    const TImageData* plain = &image;
    if (srcInfo.IsSpecial) {
        NewWorkImage(image.Width, image.Height, srcInfo.NearestPlainFormat, work.Get());
        Detail::DecodeSpecialImage(image, work.Get(), params.Codec);
        plain = &work.Get();
    }

    if (!dstInfo.IsSpecial) {
        ConvertWorkImage(work.Get(), dstInfo.Format, params.ColorReductionMask);
        FreeImage(image);
        image = work.Release();
        return;
    }

    const TPixelFormat plainFormat = dstInfo.NearestPlainFormat;
    if (plain->Format != plainFormat) {
        if (plain == &work.Get()) {
            ConvertWorkImage(work.Get(), plainFormat, params.ColorReductionMask);
        } else {
            // The source must survive a later failure: convert into a new buffer, never in place.
            TImageGuard converted;
            NewWorkImage(image.Width, image.Height, plainFormat, converted.Get());
            ConvertPixelRun(srcInfo, *FindFormatInfo(plainFormat),
                            std::int64_t{image.Width} * image.Height, image.Bits, converted->Bits,
                            image.Palette, converted->Palette, params.ColorReductionMask);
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
        NearestRect(*plain, 0, 0, plain->Width, plain->Height, stretched.Get(), 0, 0, width,
                    height);
        work = std::move(stretched);
        plain = &work.Get();
    }

    TImageGuard result;
    NewWorkImage(width, height, dstInfo.Format, result.Get());
    Detail::EncodeSpecialImage(*plain, result.Get(), params.Codec);
    work.Reset();
    FreeImage(image);
    image = result.Release();
}

}  // namespace Kovrel
