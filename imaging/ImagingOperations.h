// Whole-image and rectangle operations on image records: format conversion, flips, resizing,
// rotation, channel swaps, colour reduction, rectangle copy, fill, replace and stretch, single
// pixel access and palette utilities.
//
// An operation handed an invalid image (one that fails TestImage, or has no buffer) does
// nothing and returns false. A failure inside an operation raises EImagingError with the
// operation's own sentence followed by " Exception Message: " and the caught message.
#pragma once

#include <cstdint>

#include "imaging/Imaging.h"

namespace Kovrel {

// Resampling choice of ResizeImage and StretchRect. Indexed images always take Nearest.
enum class TStretchFilter : std::int32_t {
    Nearest = 0,
    Bilinear = 1,
    Bicubic = 2,
    Lanczos = 3,
};
static_assert(static_cast<std::int32_t>(TStretchFilter::Nearest) == 0 &&
              static_cast<std::int32_t>(TStretchFilter::Bilinear) == 1 &&
              static_cast<std::int32_t>(TStretchFilter::Bicubic) == 2 &&
              static_cast<std::int32_t>(TStretchFilter::Lanczos) == 3);

// Channel numbers of SwapChannels and SwapChannelsOfPalette: the byte or word position in the
// colour records.
inline constexpr std::int32_t kChannelBlue = 0;
inline constexpr std::int32_t kChannelGreen = 1;
inline constexpr std::int32_t kChannelRed = 2;
inline constexpr std::int32_t kChannelAlpha = 3;

// ---- Whole-image operations -------------------------------------------------------------------

// Converts the image to `destFormat` (Default means A8R8G8B8). True also when the image already
// has that format; false for an uncatalogued destination.
[[nodiscard]] bool ConvertImage(TImageData& image, TPixelFormat destFormat);
// Exchanges the top and bottom rows.
[[nodiscard]] bool FlipImage(TImageData& image);
// Exchanges the left and right columns.
[[nodiscard]] bool MirrorImage(TImageData& image);
// Stretches the image to the new size. False, changing nothing, when the image already has that
// size or a requested dimension is below 1.
[[nodiscard]] bool ResizeImage(TImageData& image, std::int32_t newWidth, std::int32_t newHeight,
                               TStretchFilter filter);
// Rotates by `angle` degrees; positive angles turn the picture counter-clockwise on screen.
// Right angles turn exactly; the rest is rotated by three anti-aliased shears and the uncovered
// corners are zero.
void RotateImage(TImageData& image, float angle);
// Exchanges two channels (0 blue, 1 green, 2 red, 3 alpha) of every pixel, or of the palette
// for indexed images. False for a channel number outside 0..3.
[[nodiscard]] bool SwapChannels(TImageData& image, std::int32_t srcChannel,
                                std::int32_t dstChannel);
// Reduces the image to at most `maxColors` colours (clamped to 2..65535, and to the 4096 boxes
// that median cut can produce); the image keeps its format.
[[nodiscard]] bool ReduceColors(TImageData& image, std::int32_t maxColors);

// ---- Rectangle operations ---------------------------------------------------------------------

// Copies a rectangle, clipped to both images, converting the source's pixels to the
// destination's format where they differ. False when nothing remains after clipping.
[[nodiscard]] bool CopyRect(const TImageData& srcImage, std::int32_t srcX, std::int32_t srcY,
                            std::int32_t width, std::int32_t height, TImageData& dstImage,
                            std::int32_t dstX, std::int32_t dstY);
// Sets every pixel of the clipped rectangle to the raw pixel at `fillColor` (BytesPerPixel
// bytes of the image's format; an A8R8G8B8 pixel for the special formats). True for every
// valid image, also when nothing remains after clipping.
[[nodiscard]] bool FillRect(TImageData& image, std::int32_t x, std::int32_t y, std::int32_t width,
                            std::int32_t height, const void* fillColor);
// Replaces every pixel of the clipped rectangle whose bytes equal `oldColor` by `newColor`
// (raw pixels as for FillRect).
[[nodiscard]] bool ReplaceColor(TImageData& image, std::int32_t x, std::int32_t y,
                                std::int32_t width, std::int32_t height, const void* oldColor,
                                const void* newColor);
// Stretches a source rectangle onto a destination rectangle with the filter, both clipped to
// their images. Equal clipped sizes copy the pixels exactly.
[[nodiscard]] bool StretchRect(const TImageData& srcImage, std::int32_t srcX, std::int32_t srcY,
                               std::int32_t srcWidth, std::int32_t srcHeight, TImageData& dstImage,
                               std::int32_t dstX, std::int32_t dstY, std::int32_t dstWidth,
                               std::int32_t dstHeight, TStretchFilter filter);

// ---- Single pixels ----------------------------------------------------------------------------
// Through the generic accessors with the image's entry and palette. A coordinate outside the
// image, a special format or an invalid image reads as 0 (all channels) and is not written.

TColor32 GetPixel32(const TImageData& image, std::int32_t x, std::int32_t y);
void SetPixel32(TImageData& image, std::int32_t x, std::int32_t y, TColor32 color);
TColorFPRec GetPixelFP(const TImageData& image, std::int32_t x, std::int32_t y);
void SetPixelFP(TImageData& image, std::int32_t x, std::int32_t y, const TColorFPRec& color);

// ---- Palettes ---------------------------------------------------------------------------------

// The first entry equal to `color` in all four channels; otherwise the entry with the smallest
// sum of absolute channel differences (the first on ties) if that sum is below 1020; else -1.
// -1 also for a count of 0 or less.
std::int32_t FindColor(const TColor32Rec* palette, std::int32_t count, TColor32 color);
// Entry i becomes gray i, opaque.
void FillGrayscalePalette(TColor32Rec* palette, std::int32_t count);
// Zeroes `count` entries, then fills the first min(2^(rBits + gBits + bBits), count) of them
// with the colour whose index bits are red, green, blue from the top down, all with `alpha`.
void FillCustomPalette(TColor32Rec* palette, std::int32_t count, std::uint8_t rBits,
                       std::uint8_t gBits, std::uint8_t bBits, std::uint8_t alpha = 255);
// Exchanges two channels (0..3) of every entry; other channel numbers change nothing.
void SwapChannelsOfPalette(TColor32Rec* palette, std::int32_t count, std::int32_t srcChannel,
                           std::int32_t dstChannel);

namespace Detail {

// Rectangle clipping along one axis; positions and lengths may come in any sign.

// Against 0..length: a part before 0 or past the end is cut off (count may end at 0).
void ClipFillAxis(std::int32_t& pos, std::int32_t& count, std::int32_t length);
// A copy of `count` pixels from srcPos (source 0..srcLength) to dstPos (0..dstLength).
void ClipCopyAxis(std::int32_t& srcPos, std::int32_t& dstPos, std::int32_t& count,
                  std::int32_t srcLength, std::int32_t dstLength);
// A stretch of srcCount source pixels onto dstCount destination pixels; each cut on one side
// cuts the other side by the same share.
void ClipStretchAxis(std::int32_t& srcPos, std::int32_t& srcCount, std::int32_t& dstPos,
                     std::int32_t& dstCount, std::int32_t srcLength, std::int32_t dstLength);

// The three image sizes of the shear rotation of a width x height image by `angle` degrees (the
// part left after the right-angle turns): after the first shear Width1 x height, after the
// second Width1 x Height2, the result Width3 x Height2. In 64 bits, so a result that does not
// fit an image is seen before anything is allocated.
struct TShearSizes {
    std::int64_t Width1 = 0;
    std::int64_t Height2 = 0;
    std::int64_t Width3 = 0;
};
TShearSizes ShearRotationSizes(std::int32_t width, std::int32_t height, float angle);

}  // namespace Detail

}  // namespace Kovrel
