// The PNG frame codec shared by the PNG, MNG and JNG handlers: decoding one frame's compressed
// image data (every colour type and bit depth, the five row filters, Adam7, sub-byte samples,
// 16-bit byte order, intrapixel differencing) into an image record, the palette and
// transparency post-processing, and the encoder with its row filter choice and zlib settings.
// Its parts have files of their own: the zlib streams (PngZlib.h), the row filters
// (PngFilters.h) and the rows between file order and pixel formats (PngRows.h).
//
// Hostile data is expected: every size is checked in 64 bits before anything is allocated, the
// decompressed data never grows beyond the bytes the frame needs, and inflating always ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/formats/PngFilters.h"
#include "imaging/formats/PngZlib.h"

namespace Kovrel {

// The IHDR record, numbers in machine order.
struct TPngHeader {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t Compression = 0;
    std::uint8_t Filter = 0;
    std::uint8_t Interlace = 0;

    friend bool operator==(const TPngHeader&, const TPngHeader&) = default;
};

inline constexpr std::size_t kPngHeaderSize = 13;

namespace Detail {

// Colour types.
inline constexpr std::uint8_t kPngColorGray = 0;
inline constexpr std::uint8_t kPngColorTrue = 2;
inline constexpr std::uint8_t kPngColorPalette = 3;
inline constexpr std::uint8_t kPngColorGrayAlpha = 4;
inline constexpr std::uint8_t kPngColorTrueAlpha = 6;
// Filter method 64: the MNG intrapixel differencing on top of the standard row filters.
inline constexpr std::uint8_t kPngFilterIntrapixel = 64;
inline constexpr std::uint8_t kPngInterlaceAdam7 = 1;

// `PreFilter` values beyond the five filter types: 5 Paeth for truecolour, None otherwise;
// 6 the adaptive choice per row.
inline constexpr std::int32_t kPngPreFilterDefault = 5;
inline constexpr std::int32_t kPngPreFilterAdaptive = 6;

// Reads the 13 IHDR bytes (missing bytes read as 0) and writes them.
TPngHeader ParsePngHeader(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kPngHeaderSize> SerializePngHeader(const TPngHeader& header);

// How the samples of a colour type and bit depth become pixels: the pixel format and the bits
// one pixel takes in the file. Format Unknown for a combination PNG does not define. `palette`
// is the PLTE data: a 1-bit palette of exactly black then white gives Binary.
struct TPngPixelLayout {
    TPixelFormat Format = TPixelFormat::Unknown;
    std::int32_t BitsPerPixel = 0;
};
TPngPixelLayout PngPixelLayout(std::uint8_t colorType, std::uint8_t bitDepth,
                               std::span<const std::uint8_t> palette);

// The Adam7 passes: start row and column, row and column step.
struct TAdam7Pass {
    std::int32_t StartRow, StartColumn, RowStep, ColumnStep;
};
inline constexpr std::array<TAdam7Pass, 7> kAdam7Passes{{{0, 0, 8, 8},
                                                         {0, 4, 8, 8},
                                                         {4, 0, 8, 4},
                                                         {0, 2, 4, 4},
                                                         {2, 0, 4, 2},
                                                         {0, 1, 2, 2},
                                                         {1, 0, 2, 1}}};

// The bytes of one row of `width` pixels of `bitsPerPixel` bits, without the filter byte.
std::int64_t PngRowBytes(std::int64_t width, std::int32_t bitsPerPixel);
// The size of the decompressed image data of a frame, filter bytes included (the seven passes
// for Adam7, empty passes taking no bytes). Empty when it does not fit a buffer.
std::optional<std::int32_t> PngImageDataSize(std::int32_t width, std::int32_t height,
                                             std::int32_t bitsPerPixel, bool interlaced);

// What one PNG frame is decoded from. The header's width and height are the frame's.
struct TPngFrameSource {
    TPngHeader Header;
    std::span<const std::uint8_t> ImageData;  // all IDAT (or fdAT) data in order
    std::span<const std::uint8_t> Palette;    // PLTE data
    std::span<const std::uint8_t> Transparency;
    std::span<const std::uint8_t> Background;
};

// Decodes one frame into `image` (freed first) and post-processes it: the palette with its
// tRNS alpha for Index8, and for gray and truecolour frames without alpha a tRNS colour that
// becomes transparent (the format gains alpha; those pixels take the bKGD colour and alpha 0).
// Raises EImagingError for invalid headers, damaged or short data; `image` is then empty.
void DecodePngFrame(const TPngFrameSource& source, TImageData& image);

// The IHDR colour type and bit depth a savable format is written with; false for a format the
// encoder does not write.
[[nodiscard]] bool PngColorTypeOf(TPixelFormat format, std::uint8_t& colorType,
                                  std::uint8_t& bitDepth);

struct TPngEncodeSettings {
    std::int32_t PreFilter = kPngPreFilterDefault;  // 0..6
    std::int32_t CompressLevel = 5;                 // zlib level 0..9
    std::int32_t Strategy = 1;                      // zlib strategy
};

// One frame ready for writing.
struct TPngEncodedFrame {
    TPngHeader Header;
    std::vector<std::uint8_t> Palette;       // 768 bytes for Index8, else empty
    std::vector<std::uint8_t> Transparency;  // 256 alpha bytes when a palette alpha is not 255
    std::vector<std::uint8_t> ImageData;     // the zlib stream
};

// The filtered rows of `image` (filter byte first on every row) in file order, before
// compression. `image` is in one of the formats of PngColorTypeOf.
std::vector<std::uint8_t> FilterPngImage(const TImageData& image, std::int32_t preFilter);
// Encodes `image` (one of the formats of PngColorTypeOf): IHDR, palette, transparency and the
// compressed rows. Raises EImagingError for another format and for zlib errors.
TPngEncodedFrame EncodePngFrame(const TImageData& image, const TPngEncodeSettings& settings);

}  // namespace Detail

}  // namespace Kovrel
