// Each run steps raw pointers once per pixel; the common byte formats take direct loops that
// give the same bits as the 16-bit route.
#include "imaging/pixels/RunConverters.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/pixels/ColorReduction.h"
#include "imaging/pixels/ImagingFormats.h"
#include "imaging/pixels/PixelMemory.h"

namespace Kovrel {

using namespace Detail::Pixels;
using F = TPixelFormat;

namespace {

using Byte = std::uint8_t;

// The cast takes BytesPerPixel as non-negative: a negative value would wrap to a huge step and
// throw the run's pointers far outside their buffers.
std::size_t Stride(const TFormatInfo& info) { return static_cast<std::size_t>(info.BytesPerPixel); }

// A whole palette of transparent black, read in place of a missing source palette.
const TColor32Rec* SourcePalette(const TColor32Rec* palette) {
    // Static storage keeps the returned pointer valid after the call. EntryOf never reads past
    // PaletteEntries, so 256 entries are enough as long as an indexed format has no more than
    // that.
    static const TColor32Rec kEmpty[256] = {};
    return palette != nullptr ? palette : kEmpty;
}

// Entry `index` of an indexed source (index past the entries: transparent black).
inline TColor32Rec EntryOf(const TColor32Rec* palette, const TFormatInfo& info, std::uint32_t i) {
    // Indices come from pixel data and may exceed the palette, so each is checked before the read.
    // With 16 entries, index 15 reads the palette while index 16 gives a record of four zeros.
    return i < static_cast<std::uint32_t>(info.PaletteEntries) ? palette[i] : TColor32Rec{};
}

// Median cut with all four steps to PaletteEntries colours. Without a destination palette the
// indices are still computed (into a scratch palette), so the pixels are never left undone.
void ReduceToIndices(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                     const TFormatInfo& dstInfo, TColor32Rec* dstPalette, std::uint8_t mask) {
    // Both the RGB and the float sources end here. The reducer tells them apart by srcInfo, and
    // the destination's palette size is the colour limit it gets.
    const std::int32_t entries = dstInfo.PaletteEntries;
    std::vector<TColor32Rec> scratch;
    if (dstPalette == nullptr) {
        // At least one element is allocated, so data() yields a real address even when the format
        // reports no entries. The vector lives to the end of the function and so outlasts the
        // reduction that writes into it.
        scratch.resize(static_cast<std::size_t>(std::max(entries, 1)));
        dstPalette = scratch.data();
    }
    MedianCutReduce(count, src, dst, srcInfo, dstInfo, entries, mask, dstPalette, kAllReduceSteps);
}

// Loops for the common formats, each equal bit for bit to the unpack and pack route.

// 3 -> 4 bytes; the fourth byte 255 for a destination with alpha, else 0.
void Bytes3To4(std::int64_t count, const Byte* s, Byte* d, Byte fourth) {
    for (std::int64_t i = 0; i < count; ++i, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = fourth;
    }
}

void Bytes4To3(std::int64_t count, const Byte* s, Byte* d) {
    for (std::int64_t i = 0; i < count; ++i, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
}

// A8R8G8B8 -> A16R16G16B16: every byte widened x257.
void Bytes4ToWords4(std::int64_t count, const Byte* s, Byte* d) {
    for (std::int64_t i = 0; i < count; ++i, s += 4, d += 8) {
        // The offsets are in bytes, not words, because d is a byte pointer: the four words of a
        // pixel start at 0, 2, 4 and 6. A byte of 128 is stored as 32896 (0x8080) and 255 as
        // 65535, so full intensity stays full.
        Store16(d, Widen8(s[0]));
        Store16(d + 2, Widen8(s[1]));
        Store16(d + 4, Widen8(s[2]));
        Store16(d + 6, Widen8(s[3]));
    }
}

// A16R16G16B16 -> A8R8G8B8: every word narrowed div 257.
void Words4ToBytes4(std::int64_t count, const Byte* s, Byte* d) {
    for (std::int64_t i = 0; i < count; ++i, s += 8, d += 4) {
        // This is the exact inverse of the widening loop: 32896 div 257 is 128 again and 65535
        // gives 255, so a trip to 16 bits and back loses nothing.
        d[0] = Narrow16(Load16(s));
        d[1] = Narrow16(Load16(s + 2));
        d[2] = Narrow16(Load16(s + 4));
        d[3] = Narrow16(Load16(s + 6));
    }
}

// 3 or 4 bytes -> Gray8.
template <std::size_t SrcStride>
void BytesToGray8(std::int64_t count, const Byte* s, Byte* d) {
    // The three weighted products of every byte value, the same floats the gray sum forms; the
    // sum of bytes lies in 0..255 (plus rounding), so only the top needs a clamp.
    struct TProducts {
        float R[256], G[256], B[256];
    };
    // The table is filled once, on the first call, and initialisation of a local static is
    // thread-safe in C++. The 3-byte and the 4-byte instantiation each hold their own copy.
    static const TProducts kProducts = [] {
        TProducts t{};
        for (int i = 0; i < 256; ++i) {
            t.R[i] = kGrayWeightRed * static_cast<float>(i);
            t.G[i] = kGrayWeightGreen * static_cast<float>(i);
            t.B[i] = kGrayWeightBlue * static_cast<float>(i);
        }
        return t;
    }();
    constexpr float kShift = 8388608.0f;  // 2^23: adding and taking it away rounds to even
    for (std::int64_t i = 0; i < count; ++i, s += SrcStride, ++d) {
        // The source bytes lie in the order blue, green, red, hence red at s[2]. Floating-point
        // addition is not associative, so the order green plus red, then blue, is part of the
        // result: another order can change the last bit and with it a rounding near one half.
        const float sum = (kProducts.G[s[1]] + kProducts.R[s[2]]) + kProducts.B[s[0]];
        // From 2^23 up to 2^24 neighbouring floats are exactly 1 apart, so the addition itself
        // drops the fraction and the subtraction is exact: 100.5 becomes 100 and 101.5 becomes
        // 102. This needs the default rounding mode and a compiler that may not cancel the two
        // operations, as fast-math options allow.
        const auto v = static_cast<std::uint32_t>((sum + kShift) - kShift);
        *d = static_cast<Byte>(v > 255 ? 255 : v);
    }
}

// Gray8 -> 3 or 4 bytes.
template <std::size_t DstStride>
void Gray8ToBytes(std::int64_t count, const Byte* s, Byte* d, Byte fourth) {
    for (std::int64_t i = 0; i < count; ++i, ++s, d += DstStride) {
        // Equal blue, green and red make a neutral gray, and the byte is copied without any
        // scaling. The 3-byte instantiation ignores `fourth`.
        d[0] = d[1] = d[2] = *s;
        if constexpr (DstStride == 4) d[3] = fourth;
    }
}

// Index8 -> R8G8B8 or A8R8G8B8: the entry's bytes.
template <std::size_t DstStride>
void Index8ToBytes(std::int64_t count, const Byte* s, Byte* d, const TColor32Rec* palette,
                   const TFormatInfo& srcInfo) {
    for (std::int64_t i = 0; i < count; ++i, ++s, d += DstStride) {
        // The source pixel is read directly as a one-byte index, without UnpackIndexPixel, so this
        // loop fits only indexed formats of one byte per pixel.
        const TColor32Rec e = EntryOf(palette, srcInfo, *s);
        d[0] = e.B;
        d[1] = e.G;
        d[2] = e.R;
        if constexpr (DstStride == 4) d[3] = e.A;
    }
}

}  // namespace

// ---- From RGB -----------------------------------------------------------------------------------

void RgbToRgbRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                 const TFormatInfo& dstInfo) {
    const std::int32_t sb = srcInfo.BytesPerPixel, db = dstInfo.BytesPerPixel;
    // Size alone selects this loop and the next, so both rely on every RGB-class format of 3 or 4
    // bytes keeping blue, green and red in its first three bytes. A packed layout of the same size
    // would have to be tested for before this line.
    if (sb == 3 && db == 4) return Bytes3To4(count, src, dst, dstInfo.HasAlphaChannel ? 255 : 0);
    if (sb == 4 && db == 3) return Bytes4To3(count, src, dst);
    // Here the exact formats are compared, since the loop copies the fourth channel as real alpha.
    // A format whose fourth byte is unused has to take the general route, where the pack step
    // decides what is written.
    if (srcInfo.Format == F::A8R8G8B8 && dstInfo.Format == F::A16R16G16B16)
        return Bytes4ToWords4(count, src, dst);
    if (srcInfo.Format == F::A16R16G16B16 && dstInfo.Format == F::A8R8G8B8)
        return Words4ToBytes4(count, src, dst);
    // Every remaining pair goes through a record of four 16-bit channels, so a new RGB format
    // needs only its unpack and pack steps and no loop for each partner.
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds)
        PackRgbPixel(dst, dstInfo, UnpackRgbPixel(src, srcInfo));
}

void RgbToGrayRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                  const TFormatInfo& dstInfo) {
    if (dstInfo.Format == F::Gray8) {
        // As in RgbToRgbRun, the pixel size alone picks the loop, which reads the first three
        // bytes as blue, green and red. Any alpha is dropped, as Gray8 has no room for it.
        if (srcInfo.BytesPerPixel == 3) return BytesToGray8<3>(count, src, dst);
        if (srcInfo.BytesPerPixel == 4) return BytesToGray8<4>(count, src, dst);
    }
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        const TColor64Rec c = UnpackRgbPixel(src, srcInfo);
        // The weighted sum is formed on the 0..65535 scale, rounded and clamped to 65535, and then
        // moved to the top 16 bits of the 64-bit gray value that PackGrayPixel takes. Alpha
        // travels beside it as a plain 16-bit word.
        const float gray = GrayOfFloats(c.R, c.G, c.B);
        PackGrayPixel(dst, dstInfo,
                      GrayTop16(static_cast<std::uint16_t>(RoundClampInline(gray, 65535))), c.A);
    }
}

void RgbToFloatRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                   const TFormatInfo& dstInfo) {
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        const TColor64Rec c = UnpackRgbPixel(src, srcInfo);
        // The braces fill the record in the order blue, green, red, alpha. Listing red first would
        // still compile and would swap the two colours.
        PackFloatPixel(dst, dstInfo, {Scale16(c.B), Scale16(c.G), Scale16(c.R), Scale16(c.A)});
    }
}

void RgbToIndexRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                   const TFormatInfo& dstInfo, TColor32Rec* dstPalette,
                   std::uint8_t colorReductionMask) {
    ReduceToIndices(count, src, dst, srcInfo, dstInfo, dstPalette, colorReductionMask);
}

// ---- From gray ----------------------------------------------------------------------------------

void GrayToRgbRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                  const TFormatInfo& dstInfo) {
    if (srcInfo.Format == F::Gray8) {
        // Gray8 carries no alpha, so a destination that has alpha gets fully opaque pixels.
        const Byte fourth = dstInfo.HasAlphaChannel ? 255 : 0;
        if (dstInfo.BytesPerPixel == 3) return Gray8ToBytes<3>(count, src, dst, fourth);
        if (dstInfo.BytesPerPixel == 4) return Gray8ToBytes<4>(count, src, dst, fourth);
    }
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        std::uint64_t gray;
        std::uint16_t alpha;
        UnpackGrayPixel(src, srcInfo, gray, alpha);
        // Gray travels as a 64-bit value with its most significant bits on top, and only the upper
        // 16 fit an RGB channel. The lower 48 bits are dropped here, whereas GrayToGrayRun carries
        // them on.
        const auto g = static_cast<std::uint16_t>(gray >> 48);
        PackRgbPixel(dst, dstInfo, {g, g, g, alpha});
    }
}

void GrayToGrayRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                   const TFormatInfo& dstInfo) {
    if (srcInfo.Format == F::Gray8 && dstInfo.Format == F::Gray16) {
        // The direct copy shifts by 8 bits (200 becomes 51200).
        for (std::int64_t i = 0; i < count; ++i, ++src, dst += 2)
            Store16(dst, static_cast<std::uint16_t>(*src << 8));
        return;
    }
    // The low byte is cut off without rounding: 51200 and 51455 both give 200. This undoes the
    // shift of the loop above, so Gray8 to Gray16 and back returns the same byte.
    if (srcInfo.Format == F::Gray16 && dstInfo.Format == F::Gray8) {
        for (std::int64_t i = 0; i < count; ++i, src += 2, ++dst)
            *dst = static_cast<Byte>(Load16(src) >> 8);
        return;
    }
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        std::uint64_t gray;
        std::uint16_t alpha;
        // The full 64 bits pass from unpack to pack, so a gray format wider than 16 bits is not
        // cut to 16 on the way.
        UnpackGrayPixel(src, srcInfo, gray, alpha);
        PackGrayPixel(dst, dstInfo, gray, alpha);
    }
}

void GrayToFloatRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                    const TFormatInfo& dstInfo) {
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        std::uint64_t gray;
        std::uint16_t alpha;
        UnpackGrayPixel(src, srcInfo, gray, alpha);
        const float g = Scale16(static_cast<std::uint32_t>(gray >> 48));
        PackFloatPixel(dst, dstInfo, {g, g, g, Scale16(alpha)});
    }
}

void GrayToIndexRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                    const TFormatInfo& dstInfo, TColor32Rec* dstPalette) {
    const std::int32_t entries = dstInfo.PaletteEntries;
    // Entry i holds gray i, fully opaque, so an index of 200 shows as (200, 200, 200). A null
    // palette skips only the ramp; the indices below are still written.
    if (dstPalette != nullptr)
        for (std::int32_t i = 0; i < entries; ++i) {
            const auto v = static_cast<Byte>(i);
            dstPalette[i] = {v, v, v, 255};
        }
    // A gray byte is already its own index into the ramp, so the run is a plain copy. The copy
    // needs separate buffers, as memcpy does not allow overlap, and it relies on the ramp having
    // an entry for every byte value.
    if (srcInfo.Format == F::Gray8 && dstInfo.BytesPerPixel == 1) {
        std::memcpy(dst, src, static_cast<std::size_t>(count));
        return;
    }
    // The index keeps the top log2(entries) bits of the 16-bit gray value; for a palette size
    // that is no power of two the largest power below it decides the shift.
    unsigned indexBits = 0;
    while (indexBits < 16 && (std::int64_t{2} << indexBits) <= entries) ++indexBits;
    // With 256 entries the loop stops at 8 bits and the shift is 8, so gray 51200 becomes index
    // 200. With 200 entries it stops at 7 bits, the shift is 9 and the highest index is 127,
    // inside the palette. With one entry or none the shift is 16 and every index is 0.
    const unsigned shift = 16 - indexBits;
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        std::uint64_t gray;
        std::uint16_t alpha;
        UnpackGrayPixel(src, srcInfo, gray, alpha);
        PackIndexPixel(dst, dstInfo, static_cast<std::uint32_t>(gray >> 48) >> shift);
    }
}

// ---- From float ---------------------------------------------------------------------------------

void FloatToRgbRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                   const TFormatInfo& dstInfo) {
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        const TColorFPRec c = UnpackFloatPixel(src, srcInfo);
        // Floats may lie outside 0..1, so each channel is clamped before it is scaled to 16 bits;
        // without the clamp an overbright value would not fit the word.
        PackRgbPixel(dst, dstInfo,
                     {Clamp01Round65535(c.B), Clamp01Round65535(c.G), Clamp01Round65535(c.R),
                      Clamp01Round65535(c.A)});
    }
}

void FloatToGrayRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                    const TFormatInfo& dstInfo) {
    const auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        const TColorFPRec c = UnpackFloatPixel(src, srcInfo);
        const std::uint16_t alpha = Round65535(clamp01(c.A));
        // The channels are clamped before they are weighted, not after. A red of 3.0 thus counts
        // as 1.0 and cannot add more than its own weight to the gray; clamping only the sum would
        // give a brighter result.
        const std::uint16_t gray =
            Round65535(GrayOfFloats(clamp01(c.R), clamp01(c.G), clamp01(c.B)));
        PackGrayPixel(dst, dstInfo, GrayTop16(gray), alpha);
    }
}

void FloatToFloatRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                     const TFormatInfo& dstInfo) {
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    // No clamp is applied in this loop, unlike the conversions from float to RGB and gray, so
    // negative values and values above 1 reach the pack step as they are.
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds)
        PackFloatPixel(dst, dstInfo, UnpackFloatPixel(src, srcInfo));
}

void FloatToIndexRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                     const TFormatInfo& dstInfo, TColor32Rec* dstPalette,
                     std::uint8_t colorReductionMask) {
    ReduceToIndices(count, src, dst, srcInfo, dstInfo, dstPalette, colorReductionMask);
}

// ---- From indexed -------------------------------------------------------------------------------

void IndexToRgbRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                   const TFormatInfo& dstInfo, const TColor32Rec* srcPalette) {
    const TColor32Rec* palette = SourcePalette(srcPalette);
    if (dstInfo.Format == F::R8G8B8) return Index8ToBytes<3>(count, src, dst, palette, srcInfo);
    // Only these two formats take the direct loop. The 4-byte version stores the entry's alpha in
    // the fourth byte, so another 4-byte format, such as X8R8G8B8, goes through PackRgbPixel
    // instead.
    if (dstInfo.Format == F::A8R8G8B8) return Index8ToBytes<4>(count, src, dst, palette, srcInfo);
    // Entry channels widen x257 like every other byte channel, so white stays white.
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        const TColor32Rec e = EntryOf(palette, srcInfo, UnpackIndexPixel(src, srcInfo));
        PackRgbPixel(dst, dstInfo, {Widen8(e.B), Widen8(e.G), Widen8(e.R), Widen8(e.A)});
    }
}

void IndexToGrayRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                    const TFormatInfo& dstInfo, const TColor32Rec* srcPalette) {
    const TColor32Rec* palette = SourcePalette(srcPalette);
    if (dstInfo.Format == F::Gray8) {
        for (std::int64_t i = 0; i < count; ++i, ++src, ++dst) {
            // The index is read as a single byte, as in Index8ToBytes, and the entry's alpha is
            // left out because Gray8 cannot store it.
            const TColor32Rec e = EntryOf(palette, srcInfo, *src);
            *dst = GrayOfBytesInline(e.R, e.G, e.B);
        }
        return;
    }
    // The entry's alpha widens x257, so an alpha survives the narrowing to 8 bits unchanged.
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        const TColor32Rec e = EntryOf(palette, srcInfo, UnpackIndexPixel(src, srcInfo));
        // The gray is rounded to 8 bits first and widened afterwards, so only multiples of 257
        // occur: an entry gray of 200 becomes 51400. Going through the byte gives the same gray
        // level as the Gray8 branch above.
        PackGrayPixel(dst, dstInfo, GrayTop16(Widen8(GrayOfBytesInline(e.R, e.G, e.B))),
                      Widen8(e.A));
    }
}

void IndexToFloatRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                     const TFormatInfo& dstInfo, const TColor32Rec* srcPalette) {
    const TColor32Rec* palette = SourcePalette(srcPalette);
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds) {
        const TColor32Rec e = EntryOf(palette, srcInfo, UnpackIndexPixel(src, srcInfo));
        // The entry's bytes are scaled straight to float, without the detour over 16 bits that RGB
        // sources take.
        PackFloatPixel(dst, dstInfo, {Scale8(e.B), Scale8(e.G), Scale8(e.R), Scale8(e.A)});
    }
}

void IndexToIndexRun(std::int64_t count, const Byte* src, Byte* dst, const TFormatInfo& srcInfo,
                     const TFormatInfo& dstInfo, const TColor32Rec* srcPalette,
                     TColor32Rec* dstPalette) {
    const std::size_t ss = Stride(srcInfo), ds = Stride(dstInfo);
    // Indices are carried over as numbers, with no matching of colours and no check against either
    // palette size. They keep their meaning only because the entries are copied to the same
    // positions below.
    for (std::int64_t i = 0; i < count; ++i, src += ss, dst += ds)
        PackIndexPixel(dst, dstInfo, UnpackIndexPixel(src, srcInfo));
    // Without a source palette the destination palette stays as the caller supplied it, which is
    // zero-filled when ConvertOrdinaryImage calls.
    if (srcPalette != nullptr && dstPalette != nullptr) {
        // The smaller size bounds the copy on both sides. From 16 entries to 256, the first 16 are
        // copied and the other 240 keep their earlier content.
        const std::int32_t entries = std::min(srcInfo.PaletteEntries, dstInfo.PaletteEntries);
        // The test also protects the cast that follows: a negative count would turn into an
        // enormous byte length.
        if (entries > 0)
            std::memcpy(dstPalette, srcPalette,
                        static_cast<std::size_t>(entries) * sizeof(TColor32Rec));
    }
}

// ---- Dispatch -----------------------------------------------------------------------------------

void ConvertPixelRun(const TFormatInfo& src, const TFormatInfo& dst, std::int64_t count,
                     const Byte* srcBits, Byte* dstBits, const TColor32Rec* srcPalette,
                     TColor32Rec* dstPalette, std::uint8_t colorReductionMask) {
    // An empty run or a missing pixel buffer ends here with nothing written, so the run converters
    // may use both pointers unchecked. Palettes are not tested, because each converter that takes
    // one deals with null itself.
    if (count <= 0 || srcBits == nullptr || dstBits == nullptr) return;
    using C = TPixelClass;
    const C from = PixelClassOf(src), to = PixelClassOf(dst);
    // The outer switch picks the source class and the inner ones the destination class. There is
    // no default label, so a compiler that warns about unhandled enumerators can point out a class
    // added later.
    switch (from) {
        case C::Rgb:
            switch (to) {
                case C::Rgb:
                    return RgbToRgbRun(count, srcBits, dstBits, src, dst);
                case C::Gray:
                    return RgbToGrayRun(count, srcBits, dstBits, src, dst);
                case C::Float:
                    return RgbToFloatRun(count, srcBits, dstBits, src, dst);
                case C::Indexed:
                    return RgbToIndexRun(count, srcBits, dstBits, src, dst, dstPalette,
                                         colorReductionMask);
                case C::None:
                    return;
            }
            // Reached only when `to` holds none of the listed values. Without this return, control
            // would fall through into the cases of the next source class.
            return;
        case C::Gray:
            switch (to) {
                case C::Rgb:
                    return GrayToRgbRun(count, srcBits, dstBits, src, dst);
                case C::Gray:
                    return GrayToGrayRun(count, srcBits, dstBits, src, dst);
                case C::Float:
                    return GrayToFloatRun(count, srcBits, dstBits, src, dst);
                case C::Indexed:
                    // No reduction mask is passed: a gray source gets a fixed ramp as its palette,
                    // so no colours have to be chosen.
                    return GrayToIndexRun(count, srcBits, dstBits, src, dst, dstPalette);
                case C::None:
                    return;
            }
            return;
        case C::Float:
            switch (to) {
                case C::Rgb:
                    return FloatToRgbRun(count, srcBits, dstBits, src, dst);
                case C::Gray:
                    return FloatToGrayRun(count, srcBits, dstBits, src, dst);
                case C::Float:
                    return FloatToFloatRun(count, srcBits, dstBits, src, dst);
                case C::Indexed:
                    return FloatToIndexRun(count, srcBits, dstBits, src, dst, dstPalette,
                                           colorReductionMask);
                case C::None:
                    return;
            }
            return;
        case C::Indexed:
            switch (to) {
                case C::Rgb:
                    return IndexToRgbRun(count, srcBits, dstBits, src, dst, srcPalette);
                case C::Gray:
                    return IndexToGrayRun(count, srcBits, dstBits, src, dst, srcPalette);
                case C::Float:
                    return IndexToFloatRun(count, srcBits, dstBits, src, dst, srcPalette);
                case C::Indexed:
                    return IndexToIndexRun(count, srcBits, dstBits, src, dst, srcPalette,
                                           dstPalette);
                case C::None:
                    return;
            }
            return;
        case C::None:
            return;
    }
}

// ---- Whole images -------------------------------------------------------------------------------

namespace {

// Buffers from AllocateImageMemory have to go back through ReleaseImageMemory, not through delete,
// which unique_ptr would use by default. The deleter is what lets the two smart pointers below own
// such memory.
struct TMemoryRelease {
    void operator()(void* memory) const noexcept { ReleaseImageMemory(memory); }
};
using TImageMemory = std::unique_ptr<std::uint8_t, TMemoryRelease>;
using TPaletteMemory = std::unique_ptr<TColor32Rec, TMemoryRelease>;

}  // namespace

void ConvertOrdinaryImage(TImageData& image, const TFormatInfo& srcInfo, const TFormatInfo& dstInfo,
                          std::uint8_t colorReductionMask) {
    // The byte size must fit a signed 32-bit value, since image.Size receives it. At 4 bytes per
    // pixel, 30000 x 30000 needs 3,600,000,000 bytes, above the limit of 2,147,483,647. A size of
    // zero is refused by the same test, before the image has been touched.
    const std::optional<std::int32_t> size =
        CheckedBufferSize({image.Width, image.Height, dstInfo.BytesPerPixel});
    if (!size || *size <= 0) RaiseImageTooLarge(image.Width, image.Height, dstInfo.Format);
    // Width is widened before the multiplication, so the product is formed in 64 bits; 46341 x
    // 46341 would already overflow 32.
    const std::int64_t count = std::int64_t{image.Width} * image.Height;
    if (srcInfo.Format == F::R8G8B8 &&
        (dstInfo.Format == F::A8R8G8B8 || dstInfo.Format == F::X8R8G8B8)) {
        // The commonest widening (every 24-bit picture takes it on loading) grows its buffer in
        // place: a second full-size buffer would cost its page faults as well.
        image.Bits = static_cast<std::uint8_t*>(
            ResizeImageMemory(image.Bits, static_cast<std::size_t>(*size)));
        // The resized block starts with the old 3-byte pixels, which are then spread out to 4
        // bytes each. The new pointer is stored in the image first, so the image owns the block
        // throughout.
        Detail::WidenRgbInPlace(count, image.Bits, dstInfo.HasAlphaChannel ? 255 : 0);
    } else {
        // Both new buffers belong to smart pointers until the conversion is done. If the palette
        // allocation or the conversion throws, they are freed and the image still holds its old
        // buffers, format and size.
        TImageMemory bits(
            static_cast<std::uint8_t*>(AllocateImageMemory(static_cast<std::size_t>(*size))));
        TPaletteMemory palette;
        // For a destination without a palette the pointer stays null, and this null later replaces
        // the image's old palette.
        if (dstInfo.PaletteEntries > 0)
            palette.reset(static_cast<TColor32Rec*>(AllocateImageMemory(
                static_cast<std::size_t>(dstInfo.PaletteEntries) * sizeof(TColor32Rec))));
        // The run reads the image's current pixels and palette, so it has to finish before they
        // are released below.
        ConvertPixelRun(srcInfo, dstInfo, count, image.Bits, bits.get(), image.Palette,
                        palette.get(), colorReductionMask);
        ReleaseImageMemory(image.Bits);
        ReleaseImageMemory(image.Palette);
        // release() gives up ownership without freeing. With get() the smart pointers would free
        // the buffers at the end of this block and leave the image with dangling pointers.
        image.Bits = bits.release();
        image.Palette = palette.release();
    }
    // Format and size change last, after every step that can throw, so they always describe the
    // buffer the image really holds.
    image.Format = dstInfo.Format;
    image.Size = *size;
}

namespace Detail {

void WidenRgbInPlace(std::int64_t count, std::uint8_t* bits, std::uint8_t fourth) {
    const std::uint32_t high = std::uint32_t{fourth} << 24;
    // Pixel 2 reads bytes 6 to 8 and writes 8 to 11, leaving pixel 1's source at 3 to 5 intact;
    // going forward, pixel 0 would already overwrite byte 3. The counter is signed so that the
    // loop can end below zero, and a count of 0 starts at -1 and does nothing.
    for (std::int64_t i = count - 1; i >= 0; --i) {
        const Byte* s = bits + 3 * i;
        // For the first pixels source and target overlap: pixel 1 reads bytes 3 to 5 and writes 4
        // to 7. All three bytes are therefore gathered into one value before the store; writing
        // byte by byte would destroy source bytes not yet read.
        Store32(bits + 4 * i,
                std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8 | std::uint32_t{s[2]} << 16 | high);
    }
}

}  // namespace Detail

}  // namespace Kovrel
