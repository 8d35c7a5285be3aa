// The sixteen run converters, one per pair of pixel classes, the dispatch between them, and the
// conversion of a whole image between two ordinary formats that stands on them.
//
// Conversions to the indexed format use the shared work areas of colour reduction (one at a
// time) with the channel mask the caller passes (the image operations take it from option 128).
#pragma once

#include <cstdint>

#include "imaging/Imaging.h"

namespace Kovrel {

// The colour reduction channel mask that keeps every channel bit.
inline constexpr std::uint8_t kFullColorReductionMask = 255;

// ---- Run converters -----------------------------------------------------------------------------
// Convert `count` ordinary pixels, stepping both buffers by their own BytesPerPixel. The
// destination buffer and palette arrive zero-filled. Palettes: the source palette of an indexed
// source (null reads as all transparent black), the destination palette (PaletteEntries
// entries) of an indexed destination.

void RgbToRgbRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                 const TFormatInfo& srcInfo, const TFormatInfo& dstInfo);
void RgbToGrayRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                  const TFormatInfo& srcInfo, const TFormatInfo& dstInfo);
void RgbToFloatRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                   const TFormatInfo& srcInfo, const TFormatInfo& dstInfo);
// Median-cut reduction to PaletteEntries colours with the channel mask `colorReductionMask`.
void RgbToIndexRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                   const TFormatInfo& srcInfo, const TFormatInfo& dstInfo, TColor32Rec* dstPalette,
                   std::uint8_t colorReductionMask);

void GrayToRgbRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                  const TFormatInfo& srcInfo, const TFormatInfo& dstInfo);
void GrayToGrayRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                   const TFormatInfo& srcInfo, const TFormatInfo& dstInfo);
void GrayToFloatRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                    const TFormatInfo& srcInfo, const TFormatInfo& dstInfo);
// The destination palette becomes a gray ramp.
void GrayToIndexRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                    const TFormatInfo& srcInfo, const TFormatInfo& dstInfo,
                    TColor32Rec* dstPalette);

void FloatToRgbRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                   const TFormatInfo& srcInfo, const TFormatInfo& dstInfo);
void FloatToGrayRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                    const TFormatInfo& srcInfo, const TFormatInfo& dstInfo);
void FloatToFloatRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                     const TFormatInfo& srcInfo, const TFormatInfo& dstInfo);
// As RgbToIndexRun.
void FloatToIndexRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                     const TFormatInfo& srcInfo, const TFormatInfo& dstInfo,
                     TColor32Rec* dstPalette, std::uint8_t colorReductionMask);

void IndexToRgbRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                   const TFormatInfo& srcInfo, const TFormatInfo& dstInfo,
                   const TColor32Rec* srcPalette);
void IndexToGrayRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                    const TFormatInfo& srcInfo, const TFormatInfo& dstInfo,
                    const TColor32Rec* srcPalette);
void IndexToFloatRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                     const TFormatInfo& srcInfo, const TFormatInfo& dstInfo,
                     const TColor32Rec* srcPalette);
// Copies the indices and the source's PaletteEntries entries.
void IndexToIndexRun(std::int64_t count, const std::uint8_t* src, std::uint8_t* dst,
                     const TFormatInfo& srcInfo, const TFormatInfo& dstInfo,
                     const TColor32Rec* srcPalette, TColor32Rec* dstPalette);

// Picks the run converter for (source class, destination class). Special formats belong to no
// class; with one of them nothing is written (ConvertViaPlainFormat serves them).
// `colorReductionMask` is the channel mask of the conversions to the indexed format.
void ConvertPixelRun(const TFormatInfo& src, const TFormatInfo& dst, std::int64_t count,
                     const std::uint8_t* srcBits, std::uint8_t* dstBits,
                     const TColor32Rec* srcPalette, TColor32Rec* dstPalette,
                     std::uint8_t colorReductionMask);

// ---- Whole images -------------------------------------------------------------------------------

// Converts a valid image with its buffers from one ordinary format (`srcInfo`, the image's) to
// another (`dstInfo`): the run converter writes new zero-filled buffers (a palette of the
// destination's PaletteEntries entries, else none), except that R8G8B8 to A8R8G8B8 or X8R8G8B8
// grows the buffer in place. Raises "Image of W x H pixels in format F exceeds the buffer size
// limit." for a destination size beyond the buffer limit, and std::bad_alloc; the image is then
// as it was.
void ConvertOrdinaryImage(TImageData& image, const TFormatInfo& srcInfo, const TFormatInfo& dstInfo,
                          std::uint8_t colorReductionMask);

namespace Detail {

// R8G8B8 -> 4-byte pixels within one buffer: its first 3 x count bytes are the source and it
// holds 4 x count bytes. The fourth byte as the run converter writes it. Runs from the last pixel
// back, so no source pixel is overwritten before it is read.
void WidenRgbInPlace(std::int64_t count, std::uint8_t* bits, std::uint8_t fourth);

}  // namespace Detail

}  // namespace Kovrel
