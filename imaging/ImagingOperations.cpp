/*
 * Carries out whole-image and rectangle operations on image records, along with single-pixel
 * access and palette helpers. The image operations check the image first, clip any rectangle to
 * it, and then work on raw pixel bytes in rows that follow each other without padding. Formats
 * marked special are decoded to A8R8G8B8 around the work and encoded again afterwards, and that
 * round trip goes through ConvertImage. ResizeImage draws through StretchRect, which hands equal
 * clipped sizes to CopyRect. Failures inside an operation surface as exceptions carrying its own
 * sentence, while a false result means that the request was turned down.
 */
#include "imaging/ImagingOperations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/ImagingOptions.h"
#include "imaging/pixels/ColorReduction.h"
#include "imaging/pixels/ImagingFormats.h"
#include "imaging/pixels/Resampling.h"
#include "imaging/pixels/RunConverters.h"
#include "imaging/pixels/SpecialRoute.h"

namespace Kovrel {

namespace {

using F = TPixelFormat;

// Valid by TestImage and actually holding the buffers its format needs: operations read them.
bool IsUsable(const TImageData& image) {
    // TestImage has to come first: the next line dereferences the catalogue entry without a null
    // check, so a format that has no entry must already have been rejected here.
    if (!TestImage(image) || image.Bits == nullptr) return false;
    return FindFormatInfo(image.Format)->PaletteEntries == 0 || image.Palette != nullptr;
}

// Turns a false result into an exception, so a failed conversion inside an operation reaches that
// operation's catch block and gets its message instead of being lost.
void ConvertOrRaise(TImageData& image, TPixelFormat format) {
    if (!ConvertImage(image, format))
        throw EImagingError(
            FormatText("Conversion to format %s did not succeed.", GetFormatName(format).c_str()));
}

// Runs `body` on the image in A8R8G8B8 when its format is special (block-compressed or 1-bit)
// and converts it back afterwards.
template <typename TBody>
void WithPlainPixels(TImageData& image, TBody&& body) {
    // The format is remembered before anything changes, because the conversion below overwrites
    // image.Format. For the same reason `body` must look up the format, the pixel size and the
    // buffers itself when it runs: values taken earlier would describe the encoded image.
    const TPixelFormat original = image.Format;
    const bool special = FindFormatInfo(original)->IsSpecial;
    if (special) ConvertOrRaise(image, F::A8R8G8B8);
    body();
    if (special) ConvertOrRaise(image, original);
}

// A source of a rectangle operation in the destination's format: the source itself, or a
// converted clone that is freed with this object.
class TSourceInFormat {
public:
    // `forceClone`: the destination is about to be converted in place and may share the
    // source's buffers, so the source is always read from a clone.
    TSourceInFormat(const TImageData& source, TPixelFormat format, bool forceClone) {
        // Without a conversion the caller's own record is used, so that record must outlive this
        // object. Source and destination may then be the same image, which CopyPixels allows for
        // when it picks its row order.
        if (source.Format == format && !forceClone) {
            FImage = &source;
            return;
        }
        // The conversion below works in place, so it has to run on a copy; the source is const and
        // must keep its format and its pixels.
        if (!CloneImage(source, FClone.Get()))
            throw EImagingError("Cloning the source image did not succeed.");
        ConvertOrRaise(FClone.Get(), format);
        FImage = &FClone.Get();
    }
    const TImageData& Get() const { return *FImage; }

private:
    TImageGuard FClone;
    // Points at the caller's source or at FClone inside this object. It is never null once the
    // constructor has finished, since the other ways out throw.
    const TImageData* FImage = nullptr;
};

// Brings 64-bit clipping results back to 32 bits without wrapping: 3000000000 becomes 2147483647,
// so an oversized value keeps its sign and the callers' tests for sizes of 0 or less stay correct.
std::int32_t Saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Round to nearest, ties to even, saturated to 32 bits.
std::int64_t RoundHalfEven(double v) {
    // Only NaN differs from itself. It is caught here because clamping would let it through, and
    // converting it to an integer is undefined.
    if (!(v == v)) return 0;
    // The limit lies inside the 64-bit range, which keeps the cast defined; the cut to 32 bits is
    // left to Saturate. With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    v = std::clamp(v, -4.0e18, 4.0e18);
    return static_cast<std::int64_t>(std::nearbyint(v));
}

// ---- Channel swaps ----------------------------------------------------------------------------

// Formats whose channels are whole elements (bytes, 16-bit words, halves or floats) in the
// order blue, green, red (, alpha), or red first for the swapped formats. Exchanging two stored
// elements is exactly what reading the pixel, exchanging the channels and writing it back
// gives (a half's -0.0 even keeps its sign).
struct TElementLayout {
    std::int32_t ElementSize = 0;  // 0: not an element format
    std::int32_t Elements = 0;
};

// Gives the element size in bytes and the number of elements for the formats that can be swapped
// by moving bytes. An ElementSize of 0 sends SwapPlainChannels to its unpack and pack loops.
TElementLayout ElementLayout(const TFormatInfo& info) {
    switch (info.Format) {
        case F::R8G8B8:
            return {1, 3};
        case F::A8R8G8B8:
            return {1, 4};
        case F::R16G16B16:
        case F::B16G16R16:
            return {2, 3};
        case F::A16R16G16B16:
        case F::A16B16G16R16:
        case F::A16R16G16B16F:
        case F::A16B16G16R16F:
            return {2, 4};
        case F::R32G32B32F:
        case F::B32G32R32F:
            return {4, 3};
        case F::A32R32G32B32F:
        case F::A32B32G32R32F:
            return {4, 4};
        default:
            return {};
    }
}

// The element that holds `channel`.
std::int32_t ElementOf(const TFormatInfo& info, std::int32_t channel) {
    // Channel numbers follow blue, green, red, alpha. In a swapped format red sits in element 0
    // and blue in element 2, so these two trade numbers while green and alpha keep theirs.
    if (info.RedBlueSwapped && channel != kChannelGreen && channel != kChannelAlpha)
        return channel == kChannelRed ? kChannelBlue : kChannelRed;
    return channel;
}

// Returns a reference so that std::swap can exchange two fields of one record. Every number other
// than blue, green and red means alpha, so the range has to be checked beforehand, as SwapChannels
// does.
float& ChannelOf(TColorFPRec& c, std::int32_t channel) {
    switch (channel) {
        case kChannelBlue:
            return c.B;
        case kChannelGreen:
            return c.G;
        case kChannelRed:
            return c.R;
        default:
            return c.A;
    }
}

std::uint16_t& ChannelOf(TColor64Rec& c, std::int32_t channel) {
    switch (channel) {
        case kChannelBlue:
            return c.B;
        case kChannelGreen:
            return c.G;
        case kChannelRed:
            return c.R;
        default:
            return c.A;
    }
}

// Expects a format that is not special, since it steps through the buffer by BytesPerPixel. It
// tries the cases from cheapest to most general: palette only, gray with alpha, exchange of stored
// elements, and finally unpacking each pixel.
void SwapPlainChannels(TImageData& image, std::int32_t a, std::int32_t b) {
    const TFormatInfo& info = *FindFormatInfo(image.Format);
    const std::int64_t count = std::int64_t{image.Width} * image.Height;
    const std::int32_t p = info.BytesPerPixel;
    std::uint8_t* bits = image.Bits;
    // Pixels of an indexed image hold no channels, so changing the palette recolours the whole
    // image and the indices stay as they are.
    if (info.IsIndexed) {
        SwapChannelsOfPalette(image.Palette, info.PaletteEntries, a, b);
        return;
    }
    if (info.HasGrayChannel) {
        // Blue, green and red of a gray pixel are one value; only gray and alpha can change
        // places, and only where the format stores alpha.
        const bool grayAndAlpha = (a == kChannelAlpha) != (b == kChannelAlpha);
        if (!info.HasAlphaChannel || !grayAndAlpha) return;
        // Gray and alpha each fill half of the pixel, so exchanging the halves exchanges the
        // channels without regard to which comes first or how wide they are.
        const std::int32_t half = p / 2;
        for (std::int64_t i = 0; i < count; ++i, bits += p)
            std::swap_ranges(bits, bits + half, bits + half);
        return;
    }
    const TElementLayout layout = ElementLayout(info);
    // Alpha can be moved as an element only if the pixel has a fourth one. Swapping red and alpha
    // in R8G8B8 therefore falls through to the unpacking loop, because an offset for element 3
    // would reach into the next pixel.
    const bool stored = layout.ElementSize > 0 &&
                        ((a != kChannelAlpha && b != kChannelAlpha) || layout.Elements == 4);
    if (stored) {
        const std::int32_t e = layout.ElementSize;
        // Byte offsets within the pixel. For red and blue in A16R16G16B16 the element size is 2,
        // giving offsets 4 and 0; in A16B16G16R16 ElementOf turns them into 0 and 4.
        const std::int32_t oa = ElementOf(info, a) * e, ob = ElementOf(info, b) * e;
        for (std::int64_t i = 0; i < count; ++i, bits += p)
            std::swap_ranges(bits + oa, bits + oa + e, bits + ob);
        return;
    }
    // Floating-point pixels go through the float record, so their values are not squeezed into the
    // 16-bit channels that the loop below uses.
    if (info.IsFloatingPoint) {
        for (std::int64_t i = 0; i < count; ++i, bits += p) {
            TColorFPRec c = UnpackFloatPixel(bits, info);
            std::swap(ChannelOf(c, a), ChannelOf(c, b));
            PackFloatPixel(bits, info, c);
        }
        return;
    }
    for (std::int64_t i = 0; i < count; ++i, bits += p) {
        TColor64Rec c = UnpackRgbPixel(bits, info);
        std::swap(ChannelOf(c, a), ChannelOf(c, b));
        PackRgbPixel(bits, info, c);
    }
}

// ---- Rectangles -------------------------------------------------------------------------------

// Copies h rows of w pixels; rows of one image may overlap.
void CopyPixels(const TImageData& src, std::int32_t sx, std::int32_t sy, std::int32_t w,
                std::int32_t h, TImageData& dst, std::int32_t dx, std::int32_t dy) {
    // One pixel size serves both images, so they must share a format; TSourceInFormat sees to
    // that. Only raw pixel bytes move, and no palette is read or changed. The rectangle must
    // already be clipped, as no bounds are checked here.
    const std::int64_t p = FindFormatInfo(dst.Format)->BytesPerPixel;
    const std::size_t rowBytes = static_cast<std::size_t>(w * p);
    // Within one buffer a copy downwards goes bottom-up, so no row is overwritten before it is
    // read.
    const bool bottomUp = src.Bits == dst.Bits && dy > sy;
    for (std::int32_t i = 0; i < h; ++i) {
        // Copying three rows one row down within a buffer visits rows 2, 1, 0. Going from the top
        // would overwrite row 1 before it had been read.
        const std::int32_t y = bottomUp ? h - 1 - i : i;
        const std::uint8_t* s = src.Bits + ((std::int64_t{sy} + y) * src.Width + sx) * p;
        std::uint8_t* d = dst.Bits + ((std::int64_t{dy} + y) * dst.Width + dx) * p;
        // The row order does not help when source and destination lie in the same row, where the
        // two spans can overlap sideways; memmove handles that and memcpy would not.
        std::memmove(d, s, rowBytes);
    }
}

// A fill rectangle after clipping. Width and height can be negative as well as 0, so emptiness is
// tested with IsEmpty and not by comparing with 0.
struct TClippedRect {
    std::int32_t X, Y, Width, Height;
    bool IsEmpty() const { return Width <= 0 || Height <= 0; }
};

TClippedRect ClipFill(const TImageData& image, std::int32_t x, std::int32_t y, std::int32_t w,
                      std::int32_t h) {
    Detail::ClipFillAxis(x, w, image.Width);
    Detail::ClipFillAxis(y, h, image.Height);
    return {x, y, w, h};
}

// Bilinear is the case that lands on the triangle kernel. Nearest never gets this far, because
// StretchRect takes NearestRect for it.
TResampleKernel KernelOf(TStretchFilter filter) {
    switch (filter) {
        case TStretchFilter::Bicubic:
            return TResampleKernel::CatmullRom;
        case TStretchFilter::Lanczos:
            return TResampleKernel::Lanczos3;
        default:
            return TResampleKernel::Triangle;
    }
}

// The channel mask of ReduceColors: option 128 when it holds a byte, else every bit.
std::uint8_t ColorReductionMask() {
    // An option outside 0..255 switches the mask off here, whereas ByteOption clamps it. A
    // negative value other than kInvalidOption therefore gives 255 here and 0 there.
    const std::int32_t mask = GetOption(kOptionColorReductionMask);
    return mask >= 0 && mask <= 255 ? static_cast<std::uint8_t>(mask) : 255;
}

// A byte setting of the numbered options for the pixel routines: `fallback` when nobody
// registered the id, else the value clamped to 0..255.
std::uint8_t ByteOption(std::int32_t id, std::uint8_t fallback) {
    const std::int32_t value = GetOption(id);
    if (value == kInvalidOption) return fallback;
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// What ConvertImage passes down to the pixel routines: the colour reduction mask (option 128)
// and the binary threshold (option 132).
TConversionParams ConversionParams() {
    TConversionParams params;
    params.ColorReductionMask = ByteOption(kOptionColorReductionMask, kFullColorReductionMask);
    params.Codec.BinaryThreshold = ByteOption(kOptionBinaryThreshold, kDefaultBinaryThreshold);
    return params;
}

}  // namespace

// ---- Clipping ---------------------------------------------------------------------------------

namespace Detail {

// The sums are done in 64 bits, so a position and a count near the 32-bit limits cannot overflow.
// With length 5, position -3 and count 10 become 0 and 7, and then the count is cut to 5. A
// rectangle wholly before 0 keeps a negative count: position -10 with count 4 ends at 0 and -6,
// which callers must treat as empty.
void ClipFillAxis(std::int32_t& pos, std::int32_t& count, std::int32_t length) {
    std::int64_t p = pos, n = count;
    if (p < 0) {
        n += p;
        p = 0;
    }
    // A start beyond the end makes the difference negative, so it is raised to 0: position 8 with
    // length 5 leaves a count of 0.
    if (p + n > length) n = std::max<std::int64_t>(0, std::int64_t{length} - p);
    pos = Saturate(p);
    count = Saturate(n);
}

// Every cut at the start moves both positions by the same amount, so each remaining source pixel
// keeps its destination. Source 2, destination -3 and count 10 with lengths 8 and 6 first become
// 5, 0 and 7; the source end then limits the count to 3. The count may come out negative when
// nothing overlaps.
void ClipCopyAxis(std::int32_t& srcPos, std::int32_t& dstPos, std::int32_t& count,
                  std::int32_t srcLength, std::int32_t dstLength) {
    std::int64_t s = srcPos, d = dstPos, n = count;
    if (d < 0) {
        n += d;
        s -= d;
        d = 0;
    }
    // Subtracting the negative s moves the destination to the right, so the d corrected above
    // cannot drop below 0 again.
    if (s < 0) {
        n += s;
        d -= s;
        s = 0;
    }
    if (s + n > srcLength) n = srcLength - s;
    if (d + n > dstLength) n = dstLength - d;
    srcPos = Saturate(s);
    dstPos = Saturate(d);
    count = Saturate(n);
}

// Cuts both spans while keeping their scale, apart from rounding to whole pixels. Take source 0
// with 100 pixels, destination -50 with 200 pixels, and both lengths 100. The scale is 2, so
// cutting 50 destination pixels drops 25 source pixels, leaving source 25 with 75 onto destination
// 0 with 150. The destination end then cuts 150 to 100 and the source count to 50.
void ClipStretchAxis(std::int32_t& srcPos, std::int32_t& srcCount, std::int32_t& dstPos,
                     std::int32_t& dstCount, std::int32_t srcLength, std::int32_t dstLength) {
    std::int64_t s = srcPos, ns = srcCount, d = dstPos, nd = dstCount;
    // Without both lengths there is no scale; the caller sees the non-positive size.
    if (ns > 0 && nd > 0) {
        // Destination pixels per source pixel, taken before any cut. Both corrections at the start
        // use this value, so rounding in the first does not distort the second.
        const double q = static_cast<double>(nd) / static_cast<double>(ns);
        if (d < 0) {
            nd += d;
            const std::int64_t k = RoundHalfEven(static_cast<double>(-d) / q);
            s += k;
            ns -= k;
            d = 0;
        }
        // Here k is negative, so subtracting it moves the destination forward and adding it
        // shortens the destination. At scale 2, a source start of -10 gives k = -20: the
        // destination starts 20 pixels later and is 20 pixels shorter.
        if (s < 0) {
            ns += s;
            const std::int64_t k = RoundHalfEven(static_cast<double>(s) * q);
            d -= k;
            nd += k;
            s = 0;
        }
        // A length cut to nothing above leaves no share to scale by.
        if (ns > 0 && nd > 0 && s + ns > srcLength) {
            // The new destination count has to be worked out before ns is replaced, because the
            // share is measured against the old ns. A start past the source end makes both counts
            // negative, which the callers reject.
            nd = RoundHalfEven(static_cast<double>(srcLength - s) / static_cast<double>(ns) *
                               static_cast<double>(nd));
            ns = srcLength - s;
        }
        // Tested again because the cut above may have rounded nd down to 0, and nd is the divisor
        // below.
        if (ns > 0 && nd > 0 && d + nd > dstLength) {
            ns = RoundHalfEven(static_cast<double>(dstLength - d) / static_cast<double>(nd) *
                               static_cast<double>(ns));
            nd = dstLength - d;
        }
    }
    srcPos = Saturate(s);
    srcCount = Saturate(ns);
    dstPos = Saturate(d);
    dstCount = Saturate(nd);
}

}  // namespace Detail

// ---- Whole-image operations -------------------------------------------------------------------

bool ConvertImage(TImageData& image, TPixelFormat destFormat) {
    // Default is replaced before the lookup and the comparison, so an image that is already
    // A8R8G8B8 returns early for it as well.
    if (destFormat == F::Default) destFormat = F::A8R8G8B8;
    if (!IsUsable(image)) return false;
    const TFormatInfo* dstInfo = FindFormatInfo(destFormat);
    if (dstInfo == nullptr) return false;
    if (image.Format == destFormat) return true;
    const TFormatInfo* srcInfo = FindFormatInfo(image.Format);
    try {
        // Partner formats differ only in the places of red and blue, so exchanging those channels
        // in the existing buffer completes the conversion with no new allocation.
        if (srcInfo->SwapPartner == destFormat) {
            if (!SwapChannels(image, kChannelRed, kChannelBlue))
                throw EImagingError("Swapping red and blue did not succeed.");
            // The label changes only after the swap, because SwapChannels reads image.Format to
            // find where the channels are stored.
            image.Format = destFormat;
        } else if (srcInfo->IsSpecial || dstInfo->IsSpecial) {
            // A special format on either side needs the route through plain pixels, and this route
            // also takes the binary threshold. The colour reduction mask goes down both routes.
            ConvertViaPlainFormat(image, *srcInfo, *dstInfo, ConversionParams());
        } else {
            ConvertOrdinaryImage(image, *srcInfo, *dstInfo,
                                 ByteOption(kOptionColorReductionMask, kFullColorReductionMask));
        }
    } catch (...) {
        ReRaiseImaging("Error while converting image to format \"%s\". %s",
                       GetFormatName(destFormat).c_str(), ImageToStr(image).c_str());
    }
    return true;
}

bool FlipImage(TImageData& image) {
    if (!IsUsable(image)) return false;
    try {
        WithPlainPixels(image, [&] {
            const std::size_t row =
                static_cast<std::size_t>(image.Width) * FindFormatInfo(image.Format)->BytesPerPixel;
            // One row of scratch space is enough, as the rows are exchanged in pairs within the
            // image's own buffer.
            std::vector<std::uint8_t> scratch(row);
            // Stopping at half the height keeps each pair from being swapped back. With 5 rows, 0
            // and 4 trade places, then 1 and 3, and row 2 stays.
            for (std::int32_t i = 0; i < image.Height / 2; ++i) {
                std::uint8_t* top = image.Bits + i * row;
                std::uint8_t* bottom = image.Bits + (image.Height - 1 - i) * row;
                std::memcpy(scratch.data(), top, row);
                std::memcpy(top, bottom, row);
                std::memcpy(bottom, scratch.data(), row);
            }
        });
    } catch (...) {
        RaiseImaging("Error while flipping image. %s", ImageToStr(image).c_str());
    }
    return true;
}

namespace {

// Walks inward from both ends of each row and exchanges whole pixels, so the channels inside a
// pixel keep their order. The middle pixel of an odd width stays, and a width of 1 does no work. P
// is a compile-time constant, which gives the temporary and the copies a fixed size.
template <int P>
void MirrorRows(TImageData& image) {
    const std::int64_t w = image.Width;
    for (std::int64_t y = 0; y < image.Height; ++y) {
        std::uint8_t* left = image.Bits + y * w * P;
        std::uint8_t* right = left + (w - 1) * P;
        for (std::int64_t j = 0; j < w / 2; ++j, left += P, right -= P) {
            std::uint8_t t[P];
            std::memcpy(t, left, P);
            std::memcpy(left, right, P);
            std::memcpy(right, t, P);
        }
    }
}

}  // namespace

bool MirrorImage(TImageData& image) {
    if (!IsUsable(image)) return false;
    try {
        WithPlainPixels(image, [&] {
            // Maps the run-time pixel size to the matching template instance. It is looked up
            // inside the body, where a special image is already in A8R8G8B8 and so takes the
            // 4-byte case.
            switch (FindFormatInfo(image.Format)->BytesPerPixel) {
                case 1:
                    return MirrorRows<1>(image);
                case 2:
                    return MirrorRows<2>(image);
                case 3:
                    return MirrorRows<3>(image);
                case 4:
                    return MirrorRows<4>(image);
                case 6:
                    return MirrorRows<6>(image);
                case 8:
                    return MirrorRows<8>(image);
                case 12:
                    return MirrorRows<12>(image);
                case 16:
                    return MirrorRows<16>(image);
                default:
                    return;
            }
        });
    } catch (...) {
        RaiseImaging("Error while mirroring image. %s", ImageToStr(image).c_str());
    }
    return true;
}

bool ResizeImage(TImageData& image, std::int32_t newWidth, std::int32_t newHeight,
                 TStretchFilter filter) {
    if (!IsUsable(image)) return false;
    if (image.Width == newWidth && image.Height == newHeight) return false;
    // No image can have such a size; the image stays as it is.
    if (newWidth < 1 || newHeight < 1) return false;
    try {
        // The new picture is built beside the old one and owned by the guard, so a failure in the
        // allocation or the stretch frees it and leaves the caller's image untouched.
        TImageGuard resized;
        if (!NewImage(newWidth, newHeight, image.Format, resized.Get()))
            RaiseImageTooLarge(newWidth, newHeight, image.Format);
        TImageData& fresh = resized.Get();
        (void)StretchRect(image, 0, 0, image.Width, image.Height, fresh, 0, 0, fresh.Width,
                          fresh.Height, filter);
        // The image keeps its own palette.
        ReleaseImageMemory(fresh.Palette);
        // From here until the final assignment both records hold the same palette pointer. No step
        // that can throw belongs in between, since the guard would then free a palette the caller
        // still uses.
        fresh.Palette = image.Palette;
        // The old pixels must go before the record is overwritten, as the assignment below
        // replaces the last pointer to them. Release then takes the new buffers out of the guard's
        // ownership.
        ReleaseImageMemory(image.Bits);
        image = resized.Release();
    } catch (...) {
        ReRaiseImaging("Error while resizing image.  %s", ImageToStr(image).c_str());
    }
    return true;
}

bool SwapChannels(TImageData& image, std::int32_t srcChannel, std::int32_t dstChannel) {
    if (!IsUsable(image)) return false;
    // The range check precedes the test for equal channels, so 5 and 5 gives false, while 2 and 2
    // gives true without touching the image.
    if (srcChannel < 0 || srcChannel > 3 || dstChannel < 0 || dstChannel > 3) return false;
    if (srcChannel == dstChannel) return true;
    try {
        WithPlainPixels(image, [&] { SwapPlainChannels(image, srcChannel, dstChannel); });
    } catch (...) {
        RaiseImaging("Error while swapping channels of image. %s", ImageToStr(image).c_str());
    }
    return true;
}

// Works in A8R8G8B8 whatever the image's format: median cut picks a palette and an index for each
// pixel, each pixel is then replaced by its palette colour, and the result is converted back. For
// an image already in A8R8G8B8 both conversions return at once.
bool ReduceColors(TImageData& image, std::int32_t maxColors) {
    if (!IsUsable(image)) return false;
    maxColors = std::clamp(maxColors, 2, 65535);
    // The box table of median cut bounds the colours it can produce.
    const std::int32_t colors = std::min(maxColors, kMaxReducedColors);
    try {
        const TPixelFormat original = image.Format;
        ConvertOrRaise(image, F::A8R8G8B8);
        const TFormatInfo& argb = *FindFormatInfo(F::A8R8G8B8);
        // A local copy of the Index8 entry is widened to 2 bytes, so that indices above 255 fit
        // the 16-bit array. The shared catalogue entry stays unchanged.
        TFormatInfo indexInfo = *FindFormatInfo(F::Index8);
        indexInfo.BytesPerPixel = 2;
        const std::int64_t count = std::int64_t{image.Width} * image.Height;
        std::vector<std::uint16_t> indices(static_cast<std::size_t>(count));
        std::vector<TColor32Rec> palette(static_cast<std::size_t>(colors));
        MedianCutReduce(count, image.Bits, indices.data(), argb, indexInfo, colors,
                        ColorReductionMask(), palette.data(), kAllReduceSteps);
        auto* pixels = reinterpret_cast<TColor32Rec*>(image.Bits);
        // Each index is limited to the last palette entry, so the lookup stays inside the vector
        // whatever index was written.
        for (std::int64_t i = 0; i < count; ++i)
            pixels[i] = palette[std::min<std::size_t>(indices[static_cast<std::size_t>(i)],
                                                      palette.size() - 1)];
        ConvertOrRaise(image, original);
    } catch (...) {
        RaiseImaging("Error while reducing number of colors of image to %d. %s", maxColors,
                     ImageToStr(image).c_str());
    }
    return true;
}

// ---- Rectangle operations ---------------------------------------------------------------------

bool CopyRect(const TImageData& srcImage, std::int32_t srcX, std::int32_t srcY, std::int32_t width,
              std::int32_t height, TImageData& dstImage, std::int32_t dstX, std::int32_t dstY) {
    if (!IsUsable(srcImage) || !IsUsable(dstImage)) return false;
    // The coordinates are by-value parameters, so clipping adjusts them in place for the copy
    // below without the caller noticing. Each axis is independent, but both must stay positive for
    // anything to be copied.
    Detail::ClipCopyAxis(srcX, dstX, width, srcImage.Width, dstImage.Width);
    Detail::ClipCopyAxis(srcY, dstY, height, srcImage.Height, dstImage.Height);
    if (width <= 0 || height <= 0) return false;
    try {
        const bool specialDst = FindFormatInfo(dstImage.Format)->IsSpecial;
        const TPixelFormat dstPlain = specialDst ? F::A8R8G8B8 : dstImage.Format;
        // The source has to be prepared before WithPlainPixels converts the destination. If both
        // are the same special image, the clone still holds the original pixels while the
        // destination's buffers are being replaced. A special destination is encoded again as a
        // whole and not just inside the rectangle.
        const TSourceInFormat source(srcImage, dstPlain, specialDst);
        WithPlainPixels(dstImage, [&] {
            CopyPixels(source.Get(), srcX, srcY, width, height, dstImage, dstX, dstY);
        });
    } catch (...) {
        RaiseImaging("Error while copying rect from image %s to image %s.",
                     ImageToStr(srcImage).c_str(), ImageToStr(dstImage).c_str());
    }
    return true;
}

namespace {

// Compares raw bytes, so alpha has to match too, and in floating-point formats 0.0 and -0.0 count
// as different colours. Row offsets are computed in 64 bits, and `r` must already be clipped to
// the image.
template <int P>
void ReplacePixels(TImageData& image, const TClippedRect& r, const std::uint8_t* oldColor,
                   const std::uint8_t* newColor) {
    for (std::int64_t y = r.Y; y < std::int64_t{r.Y} + r.Height; ++y) {
        std::uint8_t* d = image.Bits + (y * image.Width + r.X) * P;
        for (std::int32_t x = 0; x < r.Width; ++x, d += P)
            if (std::memcmp(d, oldColor, P) == 0) std::memcpy(d, newColor, P);
    }
}

// Picks the template instance for a pixel size known only at run time. The operation is passed as
// a class template with a static Run, because a function template cannot be a template argument;
// TReplaceOp wraps ReplacePixels for this purpose.
template <template <int> class TOp, typename... TArgs>
void ForPixelSize(std::int32_t bytesPerPixel, TArgs&&... args) {
    switch (bytesPerPixel) {
        case 1:
            return TOp<1>::Run(args...);
        case 2:
            return TOp<2>::Run(args...);
        case 3:
            return TOp<3>::Run(args...);
        case 4:
            return TOp<4>::Run(args...);
        case 6:
            return TOp<6>::Run(args...);
        case 8:
            return TOp<8>::Run(args...);
        case 12:
            return TOp<12>::Run(args...);
        case 16:
            return TOp<16>::Run(args...);
        default:
            return;
    }
}

template <int P>
struct TReplaceOp {
    static void Run(TImageData& image, const TClippedRect& r, const std::uint8_t* oldColor,
                    const std::uint8_t* newColor) {
        ReplacePixels<P>(image, r, oldColor, newColor);
    }
};

}  // namespace

bool FillRect(TImageData& image, std::int32_t x, std::int32_t y, std::int32_t width,
              std::int32_t height, const void* fillColor) {
    if (!IsUsable(image)) return false;
    // The rectangle is passed by value, so x, y, width and height keep the requested numbers for
    // the error message.
    const TClippedRect r = ClipFill(image, x, y, width, height);
    // Nothing to fill: the image is not touched (a special format is not re-encoded).
    if (r.IsEmpty()) return true;
    // Checked after the empty rectangle, so a null colour is accepted when there is nothing to
    // fill and refused otherwise.
    if (fillColor == nullptr) return false;
    try {
        WithPlainPixels(image,
                        [&] { FillPixelRect(image, r.X, r.Y, r.Width, r.Height, fillColor); });
    } catch (...) {
        RaiseImaging("Error while filling rectangle X:%d Y:%d W:%d H:%d in image %s", x, y, width,
                     height, ImageToStr(image).c_str());
    }
    return true;
}

bool ReplaceColor(TImageData& image, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height, const void* oldColor, const void* newColor) {
    if (!IsUsable(image)) return false;
    const TClippedRect r = ClipFill(image, x, y, width, height);
    if (r.IsEmpty()) return true;
    if (oldColor == nullptr || newColor == nullptr) return false;
    try {
        // For a special format the comparison sees the decoded A8R8G8B8 pixels, so both colours
        // must be given in that form, 4 bytes each.
        WithPlainPixels(image, [&] {
            ForPixelSize<TReplaceOp>(FindFormatInfo(image.Format)->BytesPerPixel, image, r,
                                     static_cast<const std::uint8_t*>(oldColor),
                                     static_cast<const std::uint8_t*>(newColor));
        });
    } catch (...) {
        RaiseImaging("Error while replacing colors in rectangle X:%d Y:%d W:%d H:%d of image %s", x,
                     y, width, height, ImageToStr(image).c_str());
    }
    return true;
}

bool StretchRect(const TImageData& srcImage, std::int32_t srcX, std::int32_t srcY,
                 std::int32_t srcWidth, std::int32_t srcHeight, TImageData& dstImage,
                 std::int32_t dstX, std::int32_t dstY, std::int32_t dstWidth,
                 std::int32_t dstHeight, TStretchFilter filter) {
    if (!IsUsable(srcImage) || !IsUsable(dstImage)) return false;
    Detail::ClipStretchAxis(srcX, srcWidth, dstX, dstWidth, srcImage.Width, dstImage.Width);
    Detail::ClipStretchAxis(srcY, srcHeight, dstY, dstHeight, srcImage.Height, dstImage.Height);
    // Clipping comes first, so this compares the sizes that are really drawn. Equal sizes that are
    // 0 or negative also go this way, and CopyRect returns false for them.
    if (srcWidth == dstWidth && srcHeight == dstHeight)
        return CopyRect(srcImage, srcX, srcY, srcWidth, srcHeight, dstImage, dstX, dstY);
    // Besides rectangles outside the images, this catches a strong reduction whose clipped part
    // rounded to 0 pixels on one side.
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return false;
    try {
        const bool specialDst = FindFormatInfo(dstImage.Format)->IsSpecial;
        const TPixelFormat dstPlain = specialDst ? F::A8R8G8B8 : dstImage.Format;
        const TSourceInFormat source(srcImage, dstPlain, specialDst);
        WithPlainPixels(dstImage, [&] {
            // Indices cannot be blended.
            if (filter == TStretchFilter::Nearest || FindFormatInfo(dstImage.Format)->IsIndexed)
                NearestRect(source.Get(), srcX, srcY, srcWidth, srcHeight, dstImage, dstX, dstY,
                            dstWidth, dstHeight);
            else
                ResampleRect(source.Get(), srcX, srcY, srcWidth, srcHeight, dstImage, dstX, dstY,
                             dstWidth, dstHeight, KernelOf(filter));
        });
    } catch (...) {
        RaiseImaging("Error while stretching rect from image %s to image %s.",
                     ImageToStr(srcImage).c_str(), ImageToStr(dstImage).c_str());
    }
    return true;
}

// ---- Single pixels ----------------------------------------------------------------------------

namespace {

// The pixel's address, or null where it cannot be reached (invalid or special image, or a
// coordinate outside it).
std::uint8_t* PixelAddress(const TImageData& image, std::int32_t x, std::int32_t y,
                           const TFormatInfo*& info) {
    // `info` is set only past this check, so callers may dereference it only when the returned
    // address is not null.
    if (!IsUsable(image)) return nullptr;
    info = FindFormatInfo(image.Format);
    if (info->IsSpecial) return nullptr;
    if (x < 0 || y < 0 || x >= image.Width || y >= image.Height) return nullptr;
    return image.Bits + (std::int64_t{y} * image.Width + x) * info->BytesPerPixel;
}

}  // namespace

TColor32 GetPixel32(const TImageData& image, std::int32_t x, std::int32_t y) {
    const TFormatInfo* info = nullptr;
    const std::uint8_t* pixel = PixelAddress(image, x, y, info);
    return pixel != nullptr ? GenericReadPixel32(pixel, *info, image.Palette) : 0;
}

void SetPixel32(TImageData& image, std::int32_t x, std::int32_t y, TColor32 color) {
    const TFormatInfo* info = nullptr;
    std::uint8_t* pixel = PixelAddress(image, x, y, info);
    if (pixel != nullptr) GenericWritePixel32(pixel, *info, image.Palette, color);
}

TColorFPRec GetPixelFP(const TImageData& image, std::int32_t x, std::int32_t y) {
    const TFormatInfo* info = nullptr;
    const std::uint8_t* pixel = PixelAddress(image, x, y, info);
    return pixel != nullptr ? GenericReadPixelFP(pixel, *info, image.Palette) : TColorFPRec{};
}

void SetPixelFP(TImageData& image, std::int32_t x, std::int32_t y, const TColorFPRec& color) {
    const TFormatInfo* info = nullptr;
    std::uint8_t* pixel = PixelAddress(image, x, y, info);
    if (pixel != nullptr) GenericWritePixelFP(pixel, *info, image.Palette, color);
}

// ---- Palettes ---------------------------------------------------------------------------------

std::int32_t FindColor(const TColor32Rec* palette, std::int32_t count, TColor32 color) {
    // The count is tested before the pointer, so a null palette with no entries gives -1 and only
    // a null palette with a positive count raises.
    if (count <= 0) return -1;
    if (palette == nullptr)
        RaiseImaging("Error while finding color in palette @%p with %d entries.",
                     static_cast<const void*>(palette), count);
    return FindPaletteColor(palette, count, color);
}

void FillGrayscalePalette(TColor32Rec* palette, std::int32_t count) {
    if (count <= 0) return;
    if (palette == nullptr)
        RaiseImaging("Error while filling grayscale palette @%p with %d entries.",
                     static_cast<void*>(palette), count);
    for (std::int32_t i = 0; i < count; ++i) {
        // The cast keeps the low 8 bits, so a palette longer than 256 entries starts over: entry
        // 256 is black again.
        const auto gray = static_cast<std::uint8_t>(i);
        palette[i] = {gray, gray, gray, 255};
    }
}

void FillCustomPalette(TColor32Rec* palette, std::int32_t count, std::uint8_t rBits,
                       std::uint8_t gBits, std::uint8_t bBits, std::uint8_t alpha) {
    if (count <= 0) return;
    if (palette == nullptr)
        RaiseImaging("Error while filling custom palette @%p with %d entries.",
                     static_cast<void*>(palette), count);
    // Clearing first gives the entries past the colour combinations a value of 0 in every channel,
    // alpha included, and leaves 0 in any channel whose field has no bits.
    std::memset(palette, 0, static_cast<std::size_t>(count) * sizeof(TColor32Rec));
    // Wider fields than 16 bits cannot name an 8-bit channel; capping them keeps the shifts
    // inside 64 bits.
    const unsigned r = std::min<unsigned>(rBits, 16), g = std::min<unsigned>(gBits, 16),
                   b = std::min<unsigned>(bBits, 16);
    const std::int64_t used = std::min<std::int64_t>(std::int64_t{1} << (r + g + b), count);
    const std::int64_t rMax = (std::int64_t{1} << r) - 1, gMax = (std::int64_t{1} << g) - 1,
                       bMax = (std::int64_t{1} << b) - 1;
    // Cuts the index into fields and scales each to 0..255, rounding down. With 3, 3 and 2 bits,
    // entry 181 holds red 5, green 5 and blue 1, giving 5 * 255 / 7 = 182 twice and 1 * 255 / 3 =
    // 85. A field of 0 bits is skipped, since its maximum of 0 would be the divisor.
    for (std::int64_t i = 0; i < used; ++i) {
        TColor32Rec& e = palette[i];
        e.A = alpha;
        if (r > 0) e.R = static_cast<std::uint8_t>(((i >> (g + b)) & rMax) * 255 / rMax);
        if (g > 0) e.G = static_cast<std::uint8_t>(((i >> b) & gMax) * 255 / gMax);
        if (b > 0) e.B = static_cast<std::uint8_t>((i & bMax) * 255 / bMax);
    }
}

void SwapChannelsOfPalette(TColor32Rec* palette, std::int32_t count, std::int32_t srcChannel,
                           std::int32_t dstChannel) {
    if (count <= 0 || srcChannel == dstChannel) return;
    if (srcChannel < 0 || srcChannel > 3 || dstChannel < 0 || dstChannel > 3) return;
    if (palette == nullptr)
        RaiseImaging("Error while swapping channels of palette @%p with %d entries.",
                     static_cast<void*>(palette), count);
    for (std::int32_t i = 0; i < count; ++i) {
        // The channel numbers serve directly as byte offsets, which ties this loop to the blue,
        // green, red, alpha byte order of TColor32Rec.
        auto* bytes = reinterpret_cast<std::uint8_t*>(&palette[i]);
        std::swap(bytes[srcChannel], bytes[dstChannel]);
    }
}

}  // namespace Kovrel
