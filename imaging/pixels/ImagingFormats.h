// Pixel format conversion: the pixel accessors of the catalogue, the pack and unpack routines of
// the four pixel classes, single pixel values, the palette colour search, half floats and the
// bit-depth helpers of the file format handlers. The run converters between classes are in
// RunConverters.h, the route through a plain format for the special formats in SpecialRoute.h.
//
// Working representations: the RGB class works in TColor64Rec (16 bits per channel), the gray
// class in a 64-bit container holding the gray value at its most significant end plus a 16-bit
// alpha, the float class in TColorFPRec and the indexed class in a palette index.
//
// All arithmetic on floats is 32-bit; Round is to the nearest integer with ties to even.
// Nothing here keeps state.
#pragma once

#include <cstdint>

#include "imaging/Imaging.h"

namespace Kovrel {

// ---- Pixel classes ----------------------------------------------------------------------------

// Every ordinary format belongs to exactly one class; special formats to none.
enum class TPixelClass : std::uint8_t {
    None = 0,  // special formats: converted through their nearest plain format
    Indexed = 1,
    Gray = 2,
    Float = 3,
    Rgb = 4,
};
static_assert(static_cast<int>(TPixelClass::None) == 0 &&
              static_cast<int>(TPixelClass::Indexed) == 1 &&
              static_cast<int>(TPixelClass::Gray) == 2 &&
              static_cast<int>(TPixelClass::Float) == 3 && static_cast<int>(TPixelClass::Rgb) == 4);

// Tested in the order indexed, gray, float, RGB.
TPixelClass PixelClassOf(const TFormatInfo& info);

// Gray weights, summed as (kGrayWeightGreen * g + kGrayWeightRed * r) + kGrayWeightBlue * b.
inline constexpr float kGrayWeightRed = 0.299f;
inline constexpr float kGrayWeightGreen = 0.587f;
inline constexpr float kGrayWeightBlue = 0.114f;
// 1/65535 (bit pattern 0x37800080) and 1/255 (0x3B808081).
inline constexpr float kInv65535 = 1.0f / 65535.0f;
inline constexpr float kInv255 = 1.0f / 255.0f;

// ---- Pack and unpack (one pixel; `info` is the pixel's catalogue entry) -------------------------

// RGB class. Bit-packed channels widen by x257 (a full field reads 65535), byte channels by x257,
// 16-bit words as they are. A format without alpha reads alpha 65535; swapped formats exchange
// red and blue.
TColor64Rec UnpackRgbPixel(const void* pixel, const TFormatInfo& info);
// Byte channels narrow by div 257, bit-packed fields take the top bits of the high byte. The
// fourth byte of X8R8G8B8 is written as well.
void PackRgbPixel(void* pixel, const TFormatInfo& info, const TColor64Rec& color);

// Gray class: `gray` is the 64-bit container (value at its most significant end, zero below).
// A format without alpha reads alpha 65535.
void UnpackGrayPixel(const void* pixel, const TFormatInfo& info, std::uint64_t& gray,
                     std::uint16_t& alpha);
void PackGrayPixel(void* pixel, const TFormatInfo& info, std::uint64_t gray, std::uint16_t alpha);

// Float class (32-bit and half floats). Missing channels read 0, a missing alpha 1.0; no
// clamping either way.
TColorFPRec UnpackFloatPixel(const void* pixel, const TFormatInfo& info);
void PackFloatPixel(void* pixel, const TFormatInfo& info, const TColorFPRec& color);

// Indexed class: the index is one byte; it is written as 1, 2 or 4 bytes by BytesPerPixel.
std::uint32_t UnpackIndexPixel(const void* pixel, const TFormatInfo& info);
void PackIndexPixel(void* pixel, const TFormatInfo& info, std::uint32_t index);

// ---- Pixel accessors (the routines the catalogue points to) -------------------------------------
// Each takes the pixel address, the pixel's entry and the palette (indexed formats only; may be
// null otherwise, and a null palette of an indexed format reads as transparent black).

// Generic family: Index8, Gray16, Gray32, Gray64, A16Gray16, the bit-packed formats, the 16-bit
// RGB formats, the half-float formats; also the 32-bit access of the float family. Works for
// every ordinary format.
TColor32 GenericReadPixel32(const void* pixel, const TFormatInfo& info, const TColor32Rec* palette);
TColorFPRec GenericReadPixelFP(const void* pixel, const TFormatInfo& info,
                               const TColor32Rec* palette);
// Indexed formats store the nearest palette entry (FindPaletteColor over PaletteEntries).
void GenericWritePixel32(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                         TColor32 color);
void GenericWritePixelFP(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                         const TColorFPRec& color);

// 8-bit family: Gray8, A8Gray8, R8G8B8, X8R8G8B8 by direct byte access. The fourth byte of
// X8R8G8B8 is ignored on reading and left as it was on writing.
TColor32 EightBitReadPixel32(const void* pixel, const TFormatInfo& info,
                             const TColor32Rec* palette);
TColorFPRec EightBitReadPixelFP(const void* pixel, const TFormatInfo& info,
                                const TColor32Rec* palette);
void EightBitWritePixel32(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                          TColor32 color);
void EightBitWritePixelFP(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                          const TColorFPRec& color);

// Direct 32-bit family: A8R8G8B8. The 32-bit word moves unchanged; float access is x 1/255 and
// Round(c x 255) clamped to 0..255.
TColor32 Direct32ReadPixel32(const void* pixel, const TFormatInfo& info,
                             const TColor32Rec* palette);
TColorFPRec Direct32ReadPixelFP(const void* pixel, const TFormatInfo& info,
                                const TColor32Rec* palette);
void Direct32WritePixel32(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                          TColor32 color);
void Direct32WritePixelFP(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                          const TColorFPRec& color);

// Float family: R32F, A32R32G32B32F, A32B32G32R32F, R32G32B32F, B32G32R32F. Float access copies
// the channels without clamping (values outside 0..1 survive); 32-bit access is generic.
TColorFPRec FloatReadPixelFP(const void* pixel, const TFormatInfo& info,
                             const TColor32Rec* palette);
void FloatWritePixelFP(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                       const TColorFPRec& color);

// ---- Other entry points -------------------------------------------------------------------------

// The colour search of the indexed formats (FindColor of the image operations stands on it):
// the first of the `count` entries equal to `color` in all four channels; otherwise the entry
// with the smallest sum of absolute channel differences (the first on ties) if that sum is
// below 1020; else -1. -1 also for a count of 0 or less. `palette` holds `count` entries.
std::int32_t FindPaletteColor(const TColor32Rec* palette, std::int32_t count, TColor32 color);

// One pixel value through float: GenericReadPixelFP on the source, GenericWritePixelFP on the
// destination.
void ConvertPixelValue(const void* srcPixel, void* dstPixel, const TFormatInfo& srcInfo,
                       const TFormatInfo& dstInfo, const TColor32Rec* srcPalette,
                       const TColor32Rec* dstPalette);
// The same by format; nothing is written when either format is uncatalogued or special.
void ConvertPixelValue(const void* srcPixel, void* dstPixel, TPixelFormat srcFormat,
                       TPixelFormat dstFormat, const TColor32Rec* srcPalette,
                       const TColor32Rec* dstPalette);

// IEEE binary16 <-> binary32. HalfToSingle is exact; SingleToHalf rounds half away from zero,
// overflows to infinity and keeps NaN payload bits that fit.
float HalfToSingle(std::uint16_t half);
std::uint16_t SingleToHalf(float single);

// Bit-depth routines of the file format handlers: `height` rows of `width` pixels, the rows of
// the packed source `rowBytes` apart, one output byte per pixel, output rows consecutive.
// 1 bit: most significant bit first; with `scale` a 1 becomes 255.
void ExpandBits1To8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                    std::int32_t height, std::int32_t rowBytes, bool scale);
// 2 bits: the first pixel in the top bits; with `scale` values x 85.
void ExpandBits2To8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                    std::int32_t height, std::int32_t rowBytes, bool scale);
// 4 bits: the high nibble first; with `scale` values x 17.
void ExpandBits4To8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                    std::int32_t height, std::int32_t rowBytes, bool scale);
// Copies `height` rows of width x bytesPerPixel bytes from rows `rowBytes` apart into
// consecutive rows.
void StripRowPadding(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                     std::int32_t height, std::int32_t bytesPerPixel, std::int32_t rowBytes);
// Sets every pixel of the rectangle (x, y, width, height), which lies inside the image, to the
// raw pixel at `pixel` (BytesPerPixel bytes of the image's ordinary format).
void FillPixelRect(TImageData& image, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height, const void* pixel);
// True when any of the `count` 16-bit words (native order) is 0x8000 or more.
[[nodiscard]] bool Pixels16HaveAlpha(std::int64_t count, const void* pixels);
// True when any of the `count` 32-bit words (native order) is 0x01000000 or more.
[[nodiscard]] bool Pixels32HaveAlpha(std::int64_t count, const void* pixels);

namespace Detail {

// The routines of one accessor family (all null for None); the catalogue installs them when it
// is built.
TPixelAccessors PixelAccessorsOf(TPixelAccessorFamily family);

// Round(x) to the nearest integer, ties to even, clamped to 0..maxValue (NaN gives 0).
std::uint32_t RoundClamp(float x, std::uint32_t maxValue);
// Round((0.587 g + 0.299 r) + 0.114 b) of byte channels.
std::uint8_t GrayOfBytes(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace Detail

}  // namespace Kovrel
