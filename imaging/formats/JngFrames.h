// The JNG frame codec shared by the MNG and JNG handlers: a frame's JPEG colour data with its
// alpha channel, either PNG image data (gray samples of 1 to 16 bits) or a second JPEG stream.
// The JPEG coding itself is the JPEG handler's, reading from and writing to memory.
//
// Hostile data is expected: the header's size is checked before anything is allocated, the
// colour data must fit the header's size, and the alpha channel is brought to the size of the
// colour data before it is copied in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Imaging.h"

namespace Kovrel {

// The JHDR record, numbers in machine order.
struct TJngHeader {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t SampleDepth = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t InterlaceMethod = 0;
    std::uint8_t AlphaSampleDepth = 0;
    std::uint8_t AlphaCompressionMethod = 0;
    std::uint8_t AlphaFilterMethod = 0;
    std::uint8_t AlphaInterlaceMethod = 0;

    friend bool operator==(const TJngHeader&, const TJngHeader&) = default;
};

namespace Detail {

// Colour types.
inline constexpr std::uint8_t kJngColorGray = 8;
inline constexpr std::uint8_t kJngColorTrue = 10;
inline constexpr std::uint8_t kJngColorGrayAlpha = 12;
inline constexpr std::uint8_t kJngColorTrueAlpha = 14;
// Compression 8 is JPEG; alpha compression 0 is PNG image data, 8 JPEG.
inline constexpr std::uint8_t kJngCompressionJpeg = 8;
inline constexpr std::uint8_t kJngAlphaCompressionPng = 0;
// Interlace 8: progressive JPEG.
inline constexpr std::uint8_t kJngInterlaceProgressive = 8;
// 12-bit samples are not decoded: such a frame loads black.
inline constexpr std::uint8_t kJngSampleDepth12 = 12;

// What one JNG frame is decoded from.
struct TJngFrameSource {
    TJngHeader Header;
    std::span<const std::uint8_t> JpegData;       // all JDAT data in order
    std::span<const std::uint8_t> AlphaJpegData;  // all JDAA data
    std::span<const std::uint8_t> AlphaPngData;   // all IDAT data (PNG-compressed alpha)
    std::span<const std::uint8_t> Transparency;   // tRNS
    std::span<const std::uint8_t> Background;     // bKGD
};

// Decodes one frame into `image` (freed first): Gray8 or R8G8B8 from the JPEG data, A8Gray8 or
// A8R8G8B8 with the alpha channel for colour types 12 and 14, a black R8G8B8 image for 12-bit
// samples. A gray or colour frame with a tRNS colour gains alpha as PNG frames do (the samples'
// low bytes, no gray scaling). Raises EImagingError for an invalid header, colour data that is
// not JPEG, that the JPEG handler cannot decode or that is larger than the header says, and for
// damaged alpha data; `image` is then empty.
void DecodeJngFrame(const TJngFrameSource& source, TImageData& image);

struct TJngEncodeSettings {
    std::int32_t Quality = 90;  // 1..100
    bool Progressive = false;
    bool LossyAlpha = false;  // alpha as JPEG instead of PNG image data
    // The PNG image data of the alpha channel.
    std::int32_t PreFilter = 5;
    std::int32_t CompressLevel = 5;
    std::int32_t Strategy = 1;
};

// One frame ready for writing.
struct TJngEncodedFrame {
    TJngHeader Header;
    std::vector<std::uint8_t> JpegData;   // one JPEG stream (JDAT)
    std::vector<std::uint8_t> AlphaData;  // JDAA when AlphaIsJpeg, else IDAT; empty: no alpha
    bool AlphaIsJpeg = false;
};

// Encodes `image` (Gray8, A8Gray8, R8G8B8 or A8R8G8B8): the colour part as JPEG with the
// quality and progressive mode, the alpha channel as JPEG (LossyAlpha, never progressive) or as
// an 8-bit gray PNG frame. Raises EImagingError for another format.
TJngEncodedFrame EncodeJngFrame(const TImageData& image, const TJngEncodeSettings& settings);

}  // namespace Detail

}  // namespace Kovrel
