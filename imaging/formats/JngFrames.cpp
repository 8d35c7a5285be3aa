#include "imaging/formats/JngFrames.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingLimits.h"
#include "imaging/ImagingObjects.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingJpeg.h"
#include "imaging/formats/PngFrames.h"

namespace Kovrel::Detail {

namespace {

using F = TPixelFormat;

// The JPEG handler over memory. Its metadata store is its own: a JFIF density inside a JNG frame
// is not the frame's (pHYs is), and nothing of the shared save items goes into the JPEG stream.
class TJpegCoder {
public:
    TJpegCoder() : FJpeg(CreateFileFormat<TCustomIOJpegFileFormat>(&FMetadata)) {}

    // The first image of a JPEG stream: Gray8, R8G8B8 or (CMYK) A8R8G8B8. `what` names the
    // stream in messages.
    TImageGuard Decode(std::span<const std::uint8_t> data, const char* what) {
        if (data.size() > static_cast<std::size_t>(kMaxStreamSize))
            RaiseImaging("JNG %s data is too large.", what);
        // The memory functions only read from a block opened for loading.
        TMemoryIORec block{const_cast<std::uint8_t*>(data.data()), 0,
                           static_cast<std::int32_t>(data.size())};
        FJpeg->SetCustomIO(kMemoryIO);
        if (!FJpeg->TestData(&block)) RaiseImaging("JNG %s data is not a JPEG stream.", what);
        TImageArrayGuard images;
        if (!FJpeg->LoadImages(&block, images.Get(), true) || images.Get().empty())
            RaiseImaging("JNG %s data is a JPEG stream that cannot be decoded.", what);
        TImageGuard image(images.Get().front());
        images.Get().erase(images.Get().begin());
        return image;
    }

    // `image` (Gray8, R8G8B8, or A8R8G8B8 whose alpha is skipped) as one JPEG stream.
    std::vector<std::uint8_t> Encode(const TImageData& image, std::int32_t quality,
                                     bool progressive) {
        TMemoryStream stream;
        FJpeg->SetCustomIO(kStreamIO);
        FJpeg->SetQuality(quality);
        FJpeg->SetProgressive(progressive);
        if (!FJpeg->SaveImages(&stream, TDynImageDataArray{image}, 0))
            RaiseImaging("JNG colour data could not be written as JPEG.");
        return {stream.Bytes().begin(), stream.Bytes().end()};
    }

private:
    TMetadata FMetadata;
    std::unique_ptr<TCustomIOJpegFileFormat> FJpeg;
};

// The alpha channel as Gray8 of the colour image's size.
TImageGuard DecodeAlpha(const TJngFrameSource& source, TJpegCoder& jpeg, std::int32_t width,
                        std::int32_t height) {
    const TJngHeader& h = source.Header;
    TImageGuard alpha;
    if (h.AlphaCompressionMethod == kJngAlphaCompressionPng) {
        TPngFrameSource png;
        png.Header = {h.Width,
                      h.Height,
                      h.AlphaSampleDepth,
                      kPngColorGray,
                      0,
                      h.AlphaFilterMethod,
                      h.AlphaInterlaceMethod};
        png.ImageData = source.AlphaPngData;
        DecodePngFrame(png, alpha.Get());
    } else {
        alpha = jpeg.Decode(source.AlphaJpegData, "alpha");
    }
    // 1-bit samples come as Binary, 16-bit ones as Gray16, JPEG may give colour.
    if (alpha->Format != F::Gray8 && !ConvertImage(alpha.Get(), F::Gray8))
        RaiseImaging("JNG alpha data cannot be converted to 8-bit samples.");
    // Alpha of another size than the colour data is brought to it, so the copy below never
    // leaves either buffer.
    if ((alpha->Width != width || alpha->Height != height) &&
        !ResizeImage(alpha.Get(), width, height, TStretchFilter::Nearest))
        RaiseImaging("JNG alpha data cannot be resized to %d x %d pixels.", width, height);
    return alpha;
}

// A tRNS colour of a frame without alpha, as for PNG frames: the frame gains alpha, pixels of
// that colour take the background (bKGD, or the colour itself) with alpha 0. Samples are 16-bit
// in the chunk; their low bytes are compared, with no gray scaling.
void ApplyTransparentColor(TImageData& image, const TJngFrameSource& source) {
    const bool gray = image.Format == F::Gray8;
    const auto samples = [gray](std::span<const std::uint8_t> bytes) {
        TByteReader r(bytes.first(std::min<std::size_t>(bytes.size(), 6)));
        const auto s0 = static_cast<std::uint8_t>(r.U16BE());
        const auto s1 = static_cast<std::uint8_t>(r.U16BE());
        const auto s2 = static_cast<std::uint8_t>(r.U16BE());
        // Blue first, like the pixels.
        return gray ? std::array<std::uint8_t, 3>{s0, s0, s0}
                    : std::array<std::uint8_t, 3>{s2, s1, s0};
    };
    const auto key = samples(source.Transparency);
    const auto back = source.Background.empty() ? key : samples(source.Background);
    const std::size_t channels = gray ? 1 : 3;
    TImageGuard out;
    if (!NewImage(image.Width, image.Height, gray ? F::A8Gray8 : F::A8R8G8B8, out.Get()))
        RaiseImaging("JNG image of %d x %d pixels is too large.", image.Width, image.Height);
    const std::size_t count =
        static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
    const std::uint8_t* src = image.Bits;
    std::uint8_t* dst = out->Bits;
    for (std::size_t i = 0; i < count; ++i, src += channels, dst += channels + 1) {
        const bool hit = std::equal(src, src + channels, key.begin());
        for (std::size_t c = 0; c < channels; ++c) dst[c] = hit ? back[c] : src[c];
        dst[channels] = hit ? 0 : 255;
    }
    FreeImage(image);
    image = out.Release();
}

}  // namespace

void DecodeJngFrame(const TJngFrameSource& source, TImageData& image) {
    FreeImage(image);
    const TJngHeader& h = source.Header;
    if (h.Width == 0 || h.Height == 0 || h.Width > INT32_MAX || h.Height > INT32_MAX)
        RaiseImaging("JNG image size %u x %u is not valid.", h.Width, h.Height);
    // The largest image a frame may become: four bytes per pixel with alpha.
    if (!CheckedBufferSize({h.Width, h.Height, 4}))
        RaiseImaging("JNG image of %u x %u pixels is too large.", h.Width, h.Height);
    const bool hasAlpha = h.ColorType == kJngColorGrayAlpha || h.ColorType == kJngColorTrueAlpha;
    if (!hasAlpha && h.ColorType != kJngColorGray && h.ColorType != kJngColorTrue)
        RaiseImaging("JNG colour type %u is not valid.", unsigned{h.ColorType});
    const auto width = static_cast<std::int32_t>(h.Width);
    const auto height = static_cast<std::int32_t>(h.Height);

    if (h.SampleDepth == kJngSampleDepth12) {
        // Nothing is decoded, so the black picture must not cost more than the file could hold.
        CheckClaimedData("JNG", width, height, std::int64_t{width} * height * 3,
                         static_cast<std::int64_t>(source.JpegData.size()), kDeflateExpansion);
        TImageGuard black;
        if (!NewImage(width, height, F::R8G8B8, black.Get()))
            RaiseImaging("JNG image of %d x %d pixels is too large.", width, height);
        image = black.Release();
        return;
    }

    TJpegCoder jpeg;
    TImageGuard colour = jpeg.Decode(source.JpegData, "colour");
    if (colour->Format != F::Gray8 && colour->Format != F::R8G8B8)
        RaiseImaging("JNG colour data is a JPEG stream in a colour space JNG does not allow.");
    if (colour->Width > width || colour->Height > height)
        RaiseImaging("JNG colour data of %d x %d pixels does not fit the %d x %d image.",
                     colour->Width, colour->Height, width, height);

    if (hasAlpha) {
        const TImageGuard alpha = DecodeAlpha(source, jpeg, colour->Width, colour->Height);
        const bool gray = colour->Format == F::Gray8;
        if (!ConvertImage(colour.Get(), gray ? F::A8Gray8 : F::A8R8G8B8))
            RaiseImaging("JNG image of %d x %d pixels is too large.", colour->Width,
                         colour->Height);
        const std::size_t step = gray ? 2 : 4;
        const std::size_t count = static_cast<std::size_t>(alpha->Size);
        std::uint8_t* dst = colour->Bits + step - 1;
        for (std::size_t i = 0; i < count; ++i, dst += step) *dst = alpha->Bits[i];
    } else if (!source.Transparency.empty()) {
        ApplyTransparentColor(colour.Get(), source);
    }
    image = colour.Release();
}

TJngEncodedFrame EncodeJngFrame(const TImageData& image, const TJngEncodeSettings& settings) {
    TJngEncodedFrame frame;
    TJngHeader& h = frame.Header;
    switch (image.Format) {
        case F::Gray8:
            h.ColorType = kJngColorGray;
            break;
        case F::A8Gray8:
            h.ColorType = kJngColorGrayAlpha;
            break;
        case F::R8G8B8:
            h.ColorType = kJngColorTrue;
            break;
        case F::A8R8G8B8:
            h.ColorType = kJngColorTrueAlpha;
            break;
        default:
            RaiseImaging("JNG cannot store the image. %s", ImageToStr(image).c_str());
    }
    if (!TestImage(image) || image.Bits == nullptr)
        RaiseImaging("JNG cannot store the image. %s", ImageToStr(image).c_str());
    const bool hasAlpha = image.Format == F::A8Gray8 || image.Format == F::A8R8G8B8;
    h.Width = static_cast<std::uint32_t>(image.Width);
    h.Height = static_cast<std::uint32_t>(image.Height);
    h.SampleDepth = 8;
    h.CompressionMethod = kJngCompressionJpeg;
    h.InterlaceMethod = settings.Progressive ? kJngInterlaceProgressive : 0;
    h.AlphaSampleDepth = hasAlpha ? 8 : 0;
    h.AlphaCompressionMethod = settings.LossyAlpha ? kJngCompressionJpeg : kJngAlphaCompressionPng;
    h.AlphaFilterMethod = 0;
    h.AlphaInterlaceMethod = 0;

    TJpegCoder jpeg;
    if (image.Format == F::A8Gray8) {
        // The gray part on its own; A8R8G8B8 goes to the JPEG coder as it is (alpha skipped).
        TImageGuard gray;
        if (!CloneImage(image, gray.Get()) || !ConvertImage(gray.Get(), F::Gray8))
            RaiseImaging("JNG cannot store the image. %s", ImageToStr(image).c_str());
        frame.JpegData = jpeg.Encode(gray.Get(), settings.Quality, settings.Progressive);
    } else {
        frame.JpegData = jpeg.Encode(image, settings.Quality, settings.Progressive);
    }
    if (!hasAlpha) return frame;

    TImageGuard alpha;
    if (!NewImage(image.Width, image.Height, F::Gray8, alpha.Get()))
        RaiseImaging("JNG cannot store the image. %s", ImageToStr(image).c_str());
    const std::size_t step = image.Format == F::A8Gray8 ? 2 : 4;
    const std::uint8_t* src = image.Bits + step - 1;
    for (std::int32_t i = 0; i < alpha->Size; ++i, src += step) alpha->Bits[i] = *src;
    if (settings.LossyAlpha) {
        frame.AlphaData = jpeg.Encode(alpha.Get(), settings.Quality, false);
        frame.AlphaIsJpeg = true;
    } else {
        TPngEncodeSettings png;
        png.PreFilter = settings.PreFilter;
        png.CompressLevel = settings.CompressLevel;
        png.Strategy = settings.Strategy;
        frame.AlphaData = EncodePngFrame(alpha.Get(), png).ImageData;
    }
    return frame;
}

}  // namespace Kovrel::Detail
