// Pixel classes, pack and unpack routines, the four accessor families, single pixel values, the
// palette colour search, half floats and the bit-depth helpers.
#include "imaging/pixels/ImagingFormats.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imaging/pixels/PixelMemory.h"

namespace Kovrel {

// Both reciprocals are pinned to exact float bit patterns, 0x37800080 being the nearest float to
// 1/65535 and 0x3B808081 the nearest to 1/255. Respelling either constant so that it lands on a
// neighbouring float stops the build instead of quietly shifting results in the last bit.
static_assert(std::bit_cast<std::uint32_t>(kInv65535) == 0x37800080u);
static_assert(std::bit_cast<std::uint32_t>(kInv255) == 0x3B808081u);

using namespace Detail::Pixels;
using F = TPixelFormat;

// The order of the tests decides the class when several flags are set: an indexed format is
// Indexed whatever else it claims, and a gray format with floating-point samples is Gray, not
// Float. Rgb is simply what remains. Special formats and those without a positive pixel size get
// None, which the generic readers and writers treat as nothing to do.
TPixelClass PixelClassOf(const TFormatInfo& info) {
    if (info.IsSpecial || info.BytesPerPixel <= 0) return TPixelClass::None;
    if (info.IsIndexed) return TPixelClass::Indexed;
    if (info.HasGrayChannel) return TPixelClass::Gray;
    if (info.IsFloatingPoint) return TPixelClass::Float;
    return TPixelClass::Rgb;
}

namespace Detail {

// Out-of-line form of the inline routine. It only forwards, so callers of either get the same
// result.
std::uint32_t RoundClamp(float x, std::uint32_t maxValue) { return RoundClampInline(x, maxValue); }

std::uint8_t GrayOfBytes(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return GrayOfBytesInline(red, green, blue);
}

}  // namespace Detail

// ---- RGB class ----------------------------------------------------------------------------------

namespace {

// A bit field read to 8 bits (c x 255 div max), then widened x257 so that a full field is
// 65535 and narrowing by div 257 or by the high byte gives the 8-bit value back.
inline std::uint16_t UnpackField(std::uint32_t v, std::uint32_t mask, std::uint8_t shift,
                                 std::uint8_t max) {
    // For a five-bit field holding 16 with max 31, 16 x 255 / 31 is 131 after truncation, and 131
    // x 257 gives 33667. The division happens even when the mask selects nothing, so max must not
    // be zero for a field the format lacks.
    const std::uint32_t c8 = ((v & mask) >> shift) * 255u / max;
    return static_cast<std::uint16_t>(c8 * 257u);
}

// The top `width` bits of the high byte, at the field's position.
inline std::uint32_t PackField(std::uint16_t c16, std::uint8_t width, std::uint8_t shift) {
    // Undoes UnpackField: 33667 has the high byte 131, and (131 << 5) >> 8 is 16 again. A field of
    // width 0 always yields 0, so a channel the layout lacks adds no bits to the pixel.
    const std::uint32_t c8 = c16 >> 8;
    return ((c8 << width) >> 8) << shift;
}

}  // namespace

// The pixel size alone picks the layout: one and two bytes go through the bit-field table, three
// and four are byte channels, six and eight are 16-bit channels. Channels are read blue first, and
// the flags are applied afterwards, so the switch needs no case for swapped or alpha-less formats.
TColor64Rec UnpackRgbPixel(const void* pixel, const TFormatInfo& info) {
    const auto* p = static_cast<const std::uint8_t*>(pixel);
    TColor64Rec c{};
    switch (info.BytesPerPixel) {
        case 1:
        case 2: {
            // Without a layout the colour channels stay zero, and the alpha rule after the switch
            // still applies.
            if (info.BitLayout == nullptr) break;
            const TBitFieldLayout& l = *info.BitLayout;
            // A one-byte pixel is read as one byte because a 16-bit load would run past the end of
            // the last pixel in a buffer.
            const std::uint32_t v = info.BytesPerPixel == 1 ? p[0] : Load16(p);
            c.A = UnpackField(v, l.AMask, l.AShift, l.AMax);
            c.R = UnpackField(v, l.RMask, l.RShift, l.RMax);
            c.G = UnpackField(v, l.GMask, l.GShift, l.GMax);
            c.B = UnpackField(v, l.BMask, l.BShift, l.BMax);
            break;
        }
        case 3:
            c.B = Widen8(p[0]);
            c.G = Widen8(p[1]);
            c.R = Widen8(p[2]);
            break;
        case 4:
            c.B = Widen8(p[0]);
            c.G = Widen8(p[1]);
            c.R = Widen8(p[2]);
            c.A = Widen8(p[3]);
            break;
        case 6:
            c.B = Load16(p);
            c.G = Load16(p + 2);
            c.R = Load16(p + 4);
            break;
        case 8:
            c.B = Load16(p);
            c.G = Load16(p + 2);
            c.R = Load16(p + 4);
            c.A = Load16(p + 6);
            break;
        default:
            break;
    }
    // This has to follow the switch: a four-byte or bit-field format without alpha has just had
    // filler bits loaded into A, and they must not show up as transparency.
    if (!info.HasAlphaChannel) c.A = 65535;
    // The switch took the first stored channel as blue. Where the format stores red first, the
    // exchange puts the values under their proper names, so callers never deal with storage order.
    if (info.RedBlueSwapped) std::swap(c.R, c.B);
    return c;
}

// The mirror of UnpackRgbPixel, so the red and blue exchange comes before the store instead of
// after the load. It is done on a copy, which leaves the caller's colour alone. An unsupported
// pixel size or a missing bit layout leaves the pixel as it was.
void PackRgbPixel(void* pixel, const TFormatInfo& info, const TColor64Rec& color) {
    auto* p = static_cast<std::uint8_t*>(pixel);
    TColor64Rec c = color;
    if (info.RedBlueSwapped) std::swap(c.R, c.B);
    switch (info.BytesPerPixel) {
        case 1:
        case 2: {
            if (info.BitLayout == nullptr) break;
            const TBitFieldLayout& l = *info.BitLayout;
            // The parts can be joined with OR because PackField keeps each value within its own
            // width, provided the fields in the layout do not overlap.
            const std::uint32_t v =
                PackField(c.A, l.ABits, l.AShift) | PackField(c.R, l.RBits, l.RShift) |
                PackField(c.G, l.GBits, l.GShift) | PackField(c.B, l.BBits, l.BShift);
            if (info.BytesPerPixel == 1)
                p[0] = static_cast<std::uint8_t>(v);
            else
                Store16(p, static_cast<std::uint16_t>(v));
            break;
        }
        case 3:
            p[0] = Narrow16(c.B);
            p[1] = Narrow16(c.G);
            p[2] = Narrow16(c.R);
            break;
        // The fourth byte takes the colour's alpha even if the format has no alpha channel.
        // UnpackRgbPixel ignores that byte for such formats, so what it holds does not affect a
        // later read.
        case 4:
            p[0] = Narrow16(c.B);
            p[1] = Narrow16(c.G);
            p[2] = Narrow16(c.R);
            p[3] = Narrow16(c.A);
            break;
        case 6:
            Store16(p, c.B);
            Store16(p + 2, c.G);
            Store16(p + 4, c.R);
            break;
        case 8:
            Store16(p, c.B);
            Store16(p + 2, c.G);
            Store16(p + 4, c.R);
            Store16(p + 6, c.A);
            break;
        default:
            break;
    }
}

// ---- Gray class ---------------------------------------------------------------------------------

void UnpackGrayPixel(const void* pixel, const TFormatInfo& info, std::uint64_t& gray,
                     std::uint16_t& alpha) {
    // Gray travels as a 64-bit value with its significant bits at the top, so one representation
    // serves all depths. The switch goes by format and not by pixel size, since A8Gray8 and Gray16
    // both take two bytes, and A16Gray16 and Gray32 both take four.
    const auto* p = static_cast<const std::uint8_t*>(pixel);
    gray = 0;
    alpha = 0;
    switch (info.Format) {
        case F::Gray8:
            gray = GrayTop16(Widen8(p[0]));
            break;
        case F::A8Gray8:
            gray = GrayTop16(Widen8(p[0]));
            alpha = Widen8(p[1]);
            break;
        case F::Gray16:
            gray = GrayTop16(Load16(p));
            break;
        case F::A16Gray16:
            gray = GrayTop16(Load16(p));
            alpha = Load16(p + 2);
            break;
        case F::Gray32:
            // A 32-bit sample of 0x12345678 becomes 0x1234567800000000, so its upper half sits
            // where the 16-bit depths keep theirs. PackGrayPixel shifts by the same 32 bits, which
            // makes the round trip exact.
            gray = std::uint64_t{Load32(p)} << 32;
            break;
        case F::Gray64:
            gray = Load64(p);
            break;
        default:
            break;
    }
    if (!info.HasAlphaChannel) alpha = 65535;
}

void PackGrayPixel(void* pixel, const TFormatInfo& info, std::uint64_t gray, std::uint16_t alpha) {
    auto* p = static_cast<std::uint8_t*>(pixel);
    // The depths up to 16 bits need only this part of the value. The bits below it are cut off,
    // not rounded, so Gray64 written as Gray16 keeps just its upper 16 bits.
    const auto top16 = static_cast<std::uint16_t>(gray >> 48);
    switch (info.Format) {
        case F::Gray8:
            p[0] = Narrow16(top16);
            break;
        case F::A8Gray8:
            p[0] = Narrow16(top16);
            p[1] = Narrow16(alpha);
            break;
        case F::Gray16:
            Store16(p, top16);
            break;
        case F::A16Gray16:
            Store16(p, top16);
            Store16(p + 2, alpha);
            break;
        case F::Gray32:
            Store32(p, static_cast<std::uint32_t>(gray >> 32));
            break;
        case F::Gray64:
            Store64(p, gray);
            break;
        default:
            break;
    }
}

// ---- Float class --------------------------------------------------------------------------------

TColorFPRec UnpackFloatPixel(const void* pixel, const TFormatInfo& info) {
    // Sizes 4, 12 and 16 hold one, three or four singles, and sizes 2 and 8 hold one or four
    // halves. A one-channel pixel fills only red, leaving green and blue at zero, so it reads as a
    // shade of red and not as gray.
    const auto* p = static_cast<const std::uint8_t*>(pixel);
    TColorFPRec c{};
    switch (info.BytesPerPixel) {
        case 4:
            c.R = LoadF(p);
            break;
        case 12:
            c.B = LoadF(p);
            c.G = LoadF(p + 4);
            c.R = LoadF(p + 8);
            break;
        case 16:
            c.B = LoadF(p);
            c.G = LoadF(p + 4);
            c.R = LoadF(p + 8);
            c.A = LoadF(p + 12);
            break;
        case 2:
            c.R = HalfToSingle(Load16(p));
            break;
        case 8:
            c.B = HalfToSingle(Load16(p));
            c.G = HalfToSingle(Load16(p + 2));
            c.R = HalfToSingle(Load16(p + 4));
            c.A = HalfToSingle(Load16(p + 6));
            break;
        default:
            break;
    }
    // The float counterpart of the 65535 used for integer formats: a pixel that stores no alpha
    // counts as fully opaque.
    if (!info.HasAlphaChannel) c.A = 1.0f;
    if (info.RedBlueSwapped) std::swap(c.R, c.B);
    return c;
}

void PackFloatPixel(void* pixel, const TFormatInfo& info, const TColorFPRec& color) {
    auto* p = static_cast<std::uint8_t*>(pixel);
    // Works on a copy so that the exchange of red and blue, which must precede the stores, does
    // not touch the caller's colour. One-channel formats keep the red that is left after the
    // exchange and drop the other channels.
    TColorFPRec c = color;
    if (info.RedBlueSwapped) std::swap(c.R, c.B);
    switch (info.BytesPerPixel) {
        case 4:
            StoreF(p, c.R);
            break;
        case 12:
            StoreF(p, c.B);
            StoreF(p + 4, c.G);
            StoreF(p + 8, c.R);
            break;
        case 16:
            StoreF(p, c.B);
            StoreF(p + 4, c.G);
            StoreF(p + 8, c.R);
            StoreF(p + 12, c.A);
            break;
        case 2:
            Store16(p, SingleToHalf(c.R));
            break;
        case 8:
            Store16(p, SingleToHalf(c.B));
            Store16(p + 2, SingleToHalf(c.G));
            Store16(p + 4, SingleToHalf(c.R));
            Store16(p + 6, SingleToHalf(c.A));
            break;
        default:
            break;
    }
}

// ---- Indexed class ------------------------------------------------------------------------------

std::uint32_t UnpackIndexPixel(const void* pixel, const TFormatInfo&) {
    return *static_cast<const std::uint8_t*>(pixel);
}

// The index is cut to the width of the pixel without a range check, so the caller must pass one
// that fits.
void PackIndexPixel(void* pixel, const TFormatInfo& info, std::uint32_t index) {
    auto* p = static_cast<std::uint8_t*>(pixel);
    switch (info.BytesPerPixel) {
        case 1:
            p[0] = static_cast<std::uint8_t>(index);
            break;
        case 2:
            Store16(p, static_cast<std::uint16_t>(index));
            break;
        case 4:
            Store32(p, index);
            break;
        default:
            break;
    }
}

// ---- Generic accessors --------------------------------------------------------------------------

namespace {

// A channel distance sum of 1020 (4 x 255) or more means no entry is near enough.
constexpr std::int32_t kNoColorDistance = 1020;

}  // namespace

// Linear search by the sum of absolute channel differences, with alpha weighing as much as each
// colour. Entry (R 12, G 20, B 27) against (R 10, G 20, B 30) with equal alpha is at distance 2 +
// 0 + 3 = 5. A count of zero or less gives -1 without touching the palette, but with a positive
// count the pointer must be valid.
std::int32_t FindPaletteColor(const TColor32Rec* palette, std::int32_t count, TColor32 color) {
    const TColor32Rec c = Color32Rec(color);
    std::int32_t best = -1;
    std::int32_t bestDistance = kNoColorDistance;
    for (std::int32_t i = 0; i < count; ++i) {
        const TColor32Rec& e = palette[i];
        const std::int32_t distance =
            std::abs(e.R - c.R) + std::abs(e.G - c.G) + std::abs(e.B - c.B) + std::abs(e.A - c.A);
        // Nothing can beat an exact match, so the scan ends here, and among duplicate entries the
        // lowest index is returned.
        if (distance == 0) return i;
        // The strict comparison keeps the earliest of several equally near entries, so the result
        // depends on palette order in a repeatable way. It also rejects an entry at exactly 1020.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

namespace {

// The index of the entry nearest to `color`. The colour search gives -1 only when every entry
// is as far as possible from the colour (or there are none); any entry is then as near as
// another, and 0 is one that always exists.
std::uint32_t NearestIndex(const TFormatInfo& info, const TColor32Rec* palette, TColor32 color) {
    // FindPaletteColor reads entries without checking the pointer, so a missing palette has to be
    // caught here. The pixel then gets index 0.
    if (palette == nullptr) return 0;
    const std::int32_t index = FindPaletteColor(palette, info.PaletteEntries, color);
    return index < 0 ? 0u : static_cast<std::uint32_t>(index);
}

}  // namespace

// Two common byte layouts are answered directly, and other formats are unpacked by class and then
// reduced to 8 bits per channel. A format of class None reads as 0, which is transparent black.
TColor32 GenericReadPixel32(const void* pixel, const TFormatInfo& info,
                            const TColor32Rec* palette) {
    const auto* p = static_cast<const std::uint8_t*>(pixel);
    // The stored 32 bits already are the packed colour, so no channel needs to be taken apart.
    if (info.Format == F::A8R8G8B8) return Load32(p);
    if (info.Format == F::R8G8B8) return Color32(255, p[2], p[1], p[0]);
    switch (PixelClassOf(info)) {
        case TPixelClass::Float: {
            const TColorFPRec c = UnpackFloatPixel(p, info);
            return Color32(Round255(c.A), Round255(c.R), Round255(c.G), Round255(c.B));
        }
        case TPixelClass::Gray: {
            std::uint64_t gray;
            std::uint16_t alpha;
            UnpackGrayPixel(p, info, gray, alpha);
            const std::uint8_t g = Narrow16(static_cast<std::uint16_t>(gray >> 48));
            return Color32(Narrow16(alpha), g, g, g);
        }
        case TPixelClass::Indexed:
            return Color32(PaletteEntry(palette, info, UnpackIndexPixel(p, info)));
        case TPixelClass::Rgb: {
            const TColor64Rec c = UnpackRgbPixel(p, info);
            return Color32(Narrow16(c.A), Narrow16(c.R), Narrow16(c.G), Narrow16(c.B));
        }
        case TPixelClass::None:
            break;
    }
    return 0;
}

// Reads to the float record that ConvertPixelValue uses as its common ground. Float pixels come
// through without any scaling, while the integer classes are scaled from 16 or 8 bits per channel.
TColorFPRec GenericReadPixelFP(const void* pixel, const TFormatInfo& info,
                               const TColor32Rec* palette) {
    const auto* p = static_cast<const std::uint8_t*>(pixel);
    switch (PixelClassOf(info)) {
        case TPixelClass::Float:
            return UnpackFloatPixel(p, info);
        case TPixelClass::Gray: {
            std::uint64_t gray;
            std::uint16_t alpha;
            UnpackGrayPixel(p, info, gray, alpha);
            // Only the upper 16 bits take part, so a Gray32 sample of 0x12345678 is read as
            // 0x1234. Differences below that are lost on this path.
            const float g = Scale16(static_cast<std::uint16_t>(gray >> 48));
            return {g, g, g, Scale16(alpha)};
        }
        case TPixelClass::Indexed: {
            const TColor32Rec e = PaletteEntry(palette, info, UnpackIndexPixel(p, info));
            // The record is filled by position in the order blue, green, red, alpha. Reordering
            // its members would exchange channels here, and in the other braced colours in these
            // routines, without a compile error.
            return {Scale8(e.B), Scale8(e.G), Scale8(e.R), Scale8(e.A)};
        }
        case TPixelClass::Rgb: {
            const TColor64Rec c = UnpackRgbPixel(p, info);
            return {Scale16(c.B), Scale16(c.G), Scale16(c.R), Scale16(c.A)};
        }
        case TPixelClass::None:
            break;
    }
    return {};
}

// The counterpart of GenericReadPixel32. Gray targets get a byte-precision gray computed from the
// three colour bytes and then widened, so a deep gray format gains no extra precision through this
// entry. GenericWritePixelFP keeps 16 bits.
void GenericWritePixel32(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                         TColor32 color) {
    auto* p = static_cast<std::uint8_t*>(pixel);
    if (info.Format == F::A8R8G8B8) {
        Store32(p, color);
        return;
    }
    const TColor32Rec c = Color32Rec(color);
    // The colour's alpha is dropped, and only three bytes are written because the fourth would
    // belong to the next pixel.
    if (info.Format == F::R8G8B8) {
        p[0] = c.B;
        p[1] = c.G;
        p[2] = c.R;
        return;
    }
    switch (PixelClassOf(info)) {
        case TPixelClass::Float:
            PackFloatPixel(p, info, {Scale8(c.B), Scale8(c.G), Scale8(c.R), Scale8(c.A)});
            break;
        case TPixelClass::Gray:
            PackGrayPixel(p, info, GrayTop16(Widen8(GrayOfBytesInline(c.R, c.G, c.B))),
                          Widen8(c.A));
            break;
        case TPixelClass::Indexed:
            PackIndexPixel(p, info, NearestIndex(info, palette, color));
            break;
        case TPixelClass::Rgb:
            PackRgbPixel(p, info, {Widen8(c.B), Widen8(c.G), Widen8(c.R), Widen8(c.A)});
            break;
        case TPixelClass::None:
            break;
    }
}

// The colour is rounded once per channel to what the class can use: 16 bits for gray and RGB, 8
// bits for a palette search, and no rounding here for float formats.
void GenericWritePixelFP(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                         const TColorFPRec& color) {
    auto* p = static_cast<std::uint8_t*>(pixel);
    switch (PixelClassOf(info)) {
        case TPixelClass::Float:
            PackFloatPixel(p, info, color);
            break;
        case TPixelClass::Gray:
            PackGrayPixel(p, info, GrayTop16(Round65535(GrayOfFloats(color.R, color.G, color.B))),
                          Round65535(color.A));
            break;
        case TPixelClass::Indexed: {
            // Palette entries hold 8 bits per channel, so the colour is brought to the same scale
            // before distances are measured.
            const TColor32 c =
                Color32(Round255(color.A), Round255(color.R), Round255(color.G), Round255(color.B));
            PackIndexPixel(p, info, NearestIndex(info, palette, c));
            break;
        }
        case TPixelClass::Rgb:
            PackRgbPixel(p, info,
                         {Round65535(color.B), Round65535(color.G), Round65535(color.R),
                          Round65535(color.A)});
            break;
        case TPixelClass::None:
            break;
    }
}

// ---- 8-bit family -------------------------------------------------------------------------------
// Formats outside the family go to the generic routines, so a caller holding the wrong entry
// still gets the right answer.

TColor32 EightBitReadPixel32(const void* pixel, const TFormatInfo& info,
                             const TColor32Rec* palette) {
    // Gray and its alpha are separate bytes, with gray first. The fourth byte of X8R8G8B8 is
    // filler and is not read, so both RGB formats report an alpha of 255.
    const auto* p = static_cast<const std::uint8_t*>(pixel);
    switch (info.Format) {
        case F::Gray8:
            return Color32(255, p[0], p[0], p[0]);
        case F::A8Gray8:
            return Color32(p[1], p[0], p[0], p[0]);
        case F::R8G8B8:
        case F::X8R8G8B8:
            return Color32(255, p[2], p[1], p[0]);
        default:
            return GenericReadPixel32(pixel, info, palette);
    }
}

TColorFPRec EightBitReadPixelFP(const void* pixel, const TFormatInfo& info,
                                const TColor32Rec* palette) {
    const auto* p = static_cast<const std::uint8_t*>(pixel);
    switch (info.Format) {
        case F::Gray8: {
            const float g = Scale8(p[0]);
            return {g, g, g, 1.0f};
        }
        case F::A8Gray8: {
            const float g = Scale8(p[0]);
            return {g, g, g, Scale8(p[1])};
        }
        case F::R8G8B8:
        case F::X8R8G8B8:
            // Listed in the record's blue, green, red, alpha order, which here equals the byte
            // order in memory.
            return {Scale8(p[0]), Scale8(p[1]), Scale8(p[2]), 1.0f};
        default:
            return GenericReadPixelFP(pixel, info, palette);
    }
}

void EightBitWritePixel32(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                          TColor32 color) {
    auto* p = static_cast<std::uint8_t*>(pixel);
    const TColor32Rec c = Color32Rec(color);
    switch (info.Format) {
        // A8Gray8 is Gray8 with an alpha byte after it, so this case writes the extra byte and
        // shares the gray store below.
        case F::A8Gray8:
            p[1] = c.A;
            [[fallthrough]];
        case F::Gray8:
            p[0] = GrayOfBytesInline(c.R, c.G, c.B);
            break;
        // Three bytes are written for both formats, so the filler byte of X8R8G8B8 keeps its old
        // value, whereas GenericWritePixel32 would store the alpha there.
        case F::R8G8B8:
        case F::X8R8G8B8:
            p[0] = c.B;
            p[1] = c.G;
            p[2] = c.R;
            break;
        default:
            GenericWritePixel32(pixel, info, palette, color);
            break;
    }
}

void EightBitWritePixelFP(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                          const TColorFPRec& color) {
    auto* p = static_cast<std::uint8_t*>(pixel);
    switch (info.Format) {
        case F::A8Gray8:
            p[1] = Round255(color.A);
            [[fallthrough]];
        case F::Gray8:
            // Gray is rounded straight to 8 bits, while the generic routine rounds to 16 bits
            // first and then narrows.
            p[0] = Round255(GrayOfFloats(color.R, color.G, color.B));
            break;
        case F::R8G8B8:
        case F::X8R8G8B8:
            p[0] = Round255(color.B);
            p[1] = Round255(color.G);
            p[2] = Round255(color.R);
            break;
        default:
            GenericWritePixelFP(pixel, info, palette, color);
            break;
    }
}

// ---- Direct 32-bit family -----------------------------------------------------------------------

TColor32 Direct32ReadPixel32(const void* pixel, const TFormatInfo& info,
                             const TColor32Rec* palette) {
    // The family has fast code for exactly one format. Others are handed on, so the test must come
    // before any access that assumes four bytes.
    if (info.Format != F::A8R8G8B8) return GenericReadPixel32(pixel, info, palette);
    return Load32(static_cast<const std::uint8_t*>(pixel));
}

TColorFPRec Direct32ReadPixelFP(const void* pixel, const TFormatInfo& info,
                                const TColor32Rec* palette) {
    if (info.Format != F::A8R8G8B8) return GenericReadPixelFP(pixel, info, palette);
    const auto* p = static_cast<const std::uint8_t*>(pixel);
    // Bytes 0 to 3 are blue, green, red and alpha, the order the record is filled in.
    return {Scale8(p[0]), Scale8(p[1]), Scale8(p[2]), Scale8(p[3])};
}

void Direct32WritePixel32(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                          TColor32 color) {
    if (info.Format != F::A8R8G8B8) {
        GenericWritePixel32(pixel, info, palette, color);
        return;
    }
    Store32(static_cast<std::uint8_t*>(pixel), color);
}

void Direct32WritePixelFP(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                          const TColorFPRec& color) {
    if (info.Format != F::A8R8G8B8) {
        GenericWritePixelFP(pixel, info, palette, color);
        return;
    }
    auto* p = static_cast<std::uint8_t*>(pixel);
    p[0] = Round255(color.B);
    p[1] = Round255(color.G);
    p[2] = Round255(color.R);
    p[3] = Round255(color.A);
}

// ---- Float family -------------------------------------------------------------------------------

TColorFPRec FloatReadPixelFP(const void* pixel, const TFormatInfo& info,
                             const TColor32Rec* palette) {
    // The test is on the class and not on one format, because UnpackFloatPixel covers the single
    // and half layouts alike. Values pass through unscaled.
    if (PixelClassOf(info) != TPixelClass::Float) return GenericReadPixelFP(pixel, info, palette);
    return UnpackFloatPixel(pixel, info);
}

void FloatWritePixelFP(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                       const TColorFPRec& color) {
    if (PixelClassOf(info) != TPixelClass::Float) {
        GenericWritePixelFP(pixel, info, palette, color);
        return;
    }
    PackFloatPixel(pixel, info, color);
}

// Each set is listed as 32-bit read, float read, 32-bit write, float write.
TPixelAccessors Detail::PixelAccessorsOf(TPixelAccessorFamily family) {
    switch (family) {
        case TPixelAccessorFamily::Generic:
            return {GenericReadPixel32, GenericReadPixelFP, GenericWritePixel32,
                    GenericWritePixelFP};
        case TPixelAccessorFamily::EightBit:
            return {EightBitReadPixel32, EightBitReadPixelFP, EightBitWritePixel32,
                    EightBitWritePixelFP};
        case TPixelAccessorFamily::Direct32:
            return {Direct32ReadPixel32, Direct32ReadPixelFP, Direct32WritePixel32,
                    Direct32WritePixelFP};
        case TPixelAccessorFamily::Float:
            // The float family has no 32-bit routines of its own. The generic ones fill those two
            // places, and they reach the same UnpackFloatPixel and PackFloatPixel through the
            // class switch.
            return {GenericReadPixel32, FloatReadPixelFP, GenericWritePixel32, FloatWritePixelFP};
        case TPixelAccessorFamily::None:
            break;
    }
    return {};
}

// ---- Single pixel values ------------------------------------------------------------------------

void ConvertPixelValue(const void* srcPixel, void* dstPixel, const TFormatInfo& srcInfo,
                       const TFormatInfo& dstInfo, const TColor32Rec* srcPalette,
                       const TColor32Rec* dstPalette) {
    // Goes through the float record whatever the formats are, so even a copy between equal formats
    // keeps no more than that record holds: Gray64 to Gray64 retains the upper 16 bits. The source
    // is read completely before the write starts, so both pointers may name the same pixel.
    GenericWritePixelFP(dstPixel, dstInfo, dstPalette,
                        GenericReadPixelFP(srcPixel, srcInfo, srcPalette));
}

void ConvertPixelValue(const void* srcPixel, void* dstPixel, TPixelFormat srcFormat,
                       TPixelFormat dstFormat, const TColor32Rec* srcPalette,
                       const TColor32Rec* dstPalette) {
    const TFormatInfo* srcInfo = FindFormatInfo(srcFormat);
    const TFormatInfo* dstInfo = FindFormatInfo(dstFormat);
    // An unknown or special format on either side leaves the destination pixel untouched, and the
    // caller gets no signal of it.
    if (srcInfo == nullptr || dstInfo == nullptr || srcInfo->IsSpecial || dstInfo->IsSpecial)
        return;
    ConvertPixelValue(srcPixel, dstPixel, *srcInfo, *dstInfo, srcPalette, dstPalette);
}

// ---- Half floats --------------------------------------------------------------------------------

float HalfToSingle(std::uint16_t half) {
    // A half has one sign bit, five exponent bits biased by 15 and ten mantissa bits. Each half
    // value fits a single exactly, so nothing is rounded here.
    const std::uint32_t s = (half >> 15) & 1u;
    std::int32_t e = (half >> 10) & 0x1F;
    std::uint32_t m = half & 0x3FFu;
    std::uint32_t bits;
    if (e == 0) {
        if (m == 0) {
            bits = s << 31;
        } else {
            // Subnormal: normalise, so the value is held exactly as a normal float.
            while ((m & 0x400u) == 0) {
                m <<= 1;
                --e;
            }
            // A subnormal has the scale of exponent 1, not 0, which this step makes up for. For
            // 0x0001 the loop shifts ten times and leaves e at -10; it becomes -9, the stored
            // exponent is 103, and the result is 2^-24.
            ++e;
            // The leading one is implied in a normal float, so it must not remain in the mantissa,
            // where it would spill into the exponent field.
            m &= ~0x400u;
            bits = s << 31 | static_cast<std::uint32_t>(e + 112) << 23 | m << 13;
        }
    } else if (e == 31) {
        bits = s << 31 | 0x7F800000u | m << 13;  // infinity when m is 0, else NaN
    } else {
        // 112 is the difference between the biases, 127 - 15. For 0x3C00 the exponent 15 becomes
        // 127, which is 1.0. The shift by 13 lines ten mantissa bits up with the top of 23.
        bits = s << 31 | static_cast<std::uint32_t>(e + 112) << 23 | m << 13;
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t SingleToHalf(float single) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(single);
    const std::uint32_t s = (bits >> 31) & 1u;
    // The exponent is rebased to the half's bias and kept signed, since small singles go below
    // zero. From here on, 1 to 30 is the normal range of a half.
    std::int32_t e = static_cast<std::int32_t>((bits >> 23) & 0xFFu) - 127 + 15;
    std::uint32_t m = bits & 0x7FFFFFu;
    // Exponent 30 is the largest finite one, and rounding may push it over, so it takes the slower
    // path below, which checks for overflow after rounding.
    if (e > 0 && e < 30) {
        // The added 0x1000 rounds half away from zero; a carry out of the mantissa lands in
        // the exponent.
        return static_cast<std::uint16_t>((s << 15) + (static_cast<std::uint32_t>(e) << 10) +
                                          ((m + 0x1000u) >> 13));
    }
    if (bits == 0) return 0;
    if (e <= 0) {
        // Below this exponent the magnitude is under 2^-25, less than half of the smallest
        // subnormal half, so it rounds to zero.
        if (e < -10) return 0;
        // The implied leading one is made explicit and the mantissa shifted down to the fixed
        // scale of subnormals. For 2^-25, e is -10, the shift is 11 and m becomes 0x1000; the next
        // line rounds it up to 0x3000, giving 0x0001.
        m = (m | 0x800000u) >> (1 - e);
        if ((m & 0x1000u) != 0) m += 0x2000u;
        // If rounding carries out of the ten mantissa bits, the result is 0x0400 plus the sign,
        // which is the smallest normal half, so no special case is needed.
        return static_cast<std::uint16_t>(s << 15 | m >> 13);
    }
    // A single's exponent of all ones, 255, turns into 143 after rebasing, so this is infinity or
    // NaN and must not reach the rounding below.
    if (e == 143) {
        if (m == 0) return static_cast<std::uint16_t>(s << 15 | 0x7C00u);
        return static_cast<std::uint16_t>(s << 15 | 0x7C00u | m >> 13);
    }
    if ((m & 0x1000u) != 0) {
        m += 0x2000u;
        // The carry filled the mantissa, so the value is the next power of two. 65520 arrives with
        // e 30 and m 0x7FF000; adding 0x2000 sets this bit, e becomes 31, and the test below
        // returns infinity. Anything smaller rounds down to 65504.
        if ((m & 0x800000u) != 0) {
            m = 0;
            ++e;
        }
    }
    // Finite values too large for a half become infinity with their sign kept. The test must
    // follow the rounding, which may have raised e.
    if (e > 30) return static_cast<std::uint16_t>(s << 15 | 0x7C00u);
    return static_cast<std::uint16_t>(s << 15 | static_cast<std::uint32_t>(e) << 10 | m >> 13);
}

// ---- Bit-depth helpers --------------------------------------------------------------------------

namespace {

// Pixel x of a packed row of `bits`-bit pixels, the first pixel in the top bits of a byte.
template <unsigned Bits>
void ExpandBits(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                std::int32_t rowBytes, std::uint8_t scale) {
    // The output is packed without row padding, so dst needs width x height bytes, while source
    // rows start rowBytes apart. Empty sizes and null pointers write nothing.
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return;
    constexpr unsigned kPerByte = 8 / Bits;
    constexpr unsigned kMask = (1u << Bits) - 1;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = src + static_cast<std::ptrdiff_t>(y) * rowBytes;
        for (std::int32_t x = 0; x < width; ++x) {
            // With two bits per pixel, pixel 5 is the second one in byte 1, and the shift is 8 - 2
            // - 1 x 2 = 4, which selects bits 5 and 4.
            const unsigned shift = 8 - Bits - (static_cast<unsigned>(x) % kPerByte) * Bits;
            const unsigned v = (row[static_cast<unsigned>(x) / kPerByte] >> shift) & kMask;
            *dst++ = static_cast<std::uint8_t>(v * scale);
        }
    }
}

}  // namespace

void ExpandBits1To8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                    std::int32_t height, std::int32_t rowBytes, bool scale) {
    // The factors 255, 85 and 17 used by the three depths stretch the largest values 1, 3 and 15
    // to exactly 255. Without scaling the raw values are kept.
    ExpandBits<1>(src, dst, width, height, rowBytes, scale ? 255 : 1);
}

void ExpandBits2To8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                    std::int32_t height, std::int32_t rowBytes, bool scale) {
    ExpandBits<2>(src, dst, width, height, rowBytes, scale ? 85 : 1);
}

void ExpandBits4To8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                    std::int32_t height, std::int32_t rowBytes, bool scale) {
    ExpandBits<4>(src, dst, width, height, rowBytes, scale ? 17 : 1);
}

void StripRowPadding(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                     std::int32_t height, std::int32_t bytesPerPixel, std::int32_t rowBytes) {
    // May be run in place when rowBytes is at least the packed line length. Rows then only move
    // towards the start and go in ascending order, so no row is overwritten before it is copied.
    // With 9-byte lines and 12-byte rows, row 1 moves from offset 12 to 9 and overlaps itself,
    // which is why memmove is used.
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || bytesPerPixel <= 0) return;
    const auto line = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
    for (std::int32_t y = 0; y < height; ++y)
        std::memmove(dst + static_cast<std::size_t>(y) * line,
                     src + static_cast<std::ptrdiff_t>(y) * rowBytes, line);
}

// The pixel must already be in the image's own format and BytesPerPixel long. The rectangle is not
// clipped, so the caller has to keep it inside the image; a negative x or y would wrap in the
// unsigned offset arithmetic. Rows are taken to be Width pixels long with no padding.
void FillPixelRect(TImageData& image, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height, const void* pixel) {
    const TFormatInfo* info = FindFormatInfo(image.Format);
    if (info == nullptr || info->BytesPerPixel <= 0 || image.Bits == nullptr || pixel == nullptr ||
        width <= 0 || height <= 0)
        return;
    const auto p = static_cast<std::size_t>(info->BytesPerPixel);
    const std::size_t line = static_cast<std::size_t>(width) * p;
    const auto rowStart = [&](std::int32_t row) {
        return image.Bits + (static_cast<std::size_t>(row) * static_cast<std::size_t>(image.Width) +
                             static_cast<std::size_t>(x)) *
                                p;
    };
    // The first row: one pixel, then what is filled copied onto the rest, doubling each time.
    std::uint8_t* first = rowStart(y);
    std::memcpy(first, pixel, p);
    for (std::size_t done = p; done < line;) {
        // For five pixels of four bytes the filled length goes 4, 8, 16, 20. The copy is never
        // longer than what is already filled, so source and target do not overlap and memcpy is
        // allowed.
        const std::size_t n = std::min(done, line - done);
        std::memcpy(first + done, first, n);
        done += n;
    }
    // The finished first row serves as the pattern for the others, which saves repeating the
    // doubling.
    for (std::int32_t row = y + 1; row < y + height; ++row) std::memcpy(rowStart(row), first, line);
}

// Comparing with 0x8000 tests the top bit alone: 0x8000 counts as alpha, 0x7FFF does not. The scan
// stops at the first hit, and a count of zero or less gives false without reading.
bool Pixels16HaveAlpha(std::int64_t count, const void* pixels) {
    const auto* p = static_cast<const std::uint8_t*>(pixels);
    for (std::int64_t i = 0; i < count; ++i, p += 2)
        if (Load16(p) >= 0x8000u) return true;
    return false;
}

// True as soon as one pixel has a nonzero top byte: 0x01000000 passes, 0x00FFFFFF does not. So
// even the faintest alpha counts, unlike the 16-bit test, which looks at a single bit.
bool Pixels32HaveAlpha(std::int64_t count, const void* pixels) {
    const auto* p = static_cast<const std::uint8_t*>(pixels);
    for (std::int64_t i = 0; i < count; ++i, p += 4)
        if (Load32(p) >= 0x01000000u) return true;
    return false;
}

}  // namespace Kovrel
