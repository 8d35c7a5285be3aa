// Windows bitmap files (*.bmp, *.dib): OS/2 and Windows headers, 1, 4, 8, 16, 24 and 32 bits
// per pixel, uncompressed, RLE4, RLE8 and bit-field data, bottom-up and top-down rows. Saving
// writes one image uncompressed or, for 8-bit palette images, as RLE8.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

class TBitmapFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

    // Whether 8-bit palette images are saved RLE8 compressed (option 12; on by default).
    bool UseRLE() const { return FUseRLE != 0; }
    void SetUseRLE(bool value) { FUseRLE = value ? -1 : 0; }

protected:
    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
    void ConvertToSavable(TImageData& image, const TFormatInfo& info) override;

private:
    std::int32_t FUseRLE = -1;
};

namespace Detail {

inline constexpr std::uint32_t kBitmapFileHeaderSize = 14;
inline constexpr std::uint32_t kBitmapCoreHeaderSize = 12;  // OS/2 1.x
inline constexpr std::uint32_t kBitmapInfoHeaderSize = 40;
inline constexpr std::uint32_t kBitmapOS2V2HeaderSize = 64;  // OS/2 2.x, the full variant
inline constexpr std::uint32_t kBitmapV4HeaderSize = 108;

// Compression values of the information header.
inline constexpr std::uint32_t kBitmapRgb = 0;
inline constexpr std::uint32_t kBitmapRle8 = 1;
inline constexpr std::uint32_t kBitmapRle4 = 2;
inline constexpr std::uint32_t kBitmapBitFields = 3;

// The information header as the handler holds it: the 108-byte version 4 layout. Shorter
// headers leave the fields they do not carry at zero; the OS/2 core header is widened into it.
struct TBitmapInfoHeader {
    std::uint32_t Size = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;  // negative: rows stored top-down
    std::uint16_t Planes = 0;
    std::uint16_t BitCount = 0;
    std::uint32_t Compression = 0;
    std::uint32_t SizeImage = 0;
    std::int32_t XPelsPerMeter = 0;
    std::int32_t YPelsPerMeter = 0;
    std::uint32_t ClrUsed = 0;
    std::uint32_t ClrImportant = 0;
    std::uint32_t RedMask = 0;
    std::uint32_t GreenMask = 0;
    std::uint32_t BlueMask = 0;
    std::uint32_t AlphaMask = 0;
    std::uint32_t CSType = 0;
    std::array<std::uint8_t, 36> EndPoints{};
    std::uint32_t GammaRed = 0;
    std::uint32_t GammaGreen = 0;
    std::uint32_t GammaBlue = 0;
};

// Fills `header` from the bytes that follow the size field in the file: the 8 bytes of the
// OS/2 core header for size 12 (16-bit width, height, planes and bit count), otherwise up to
// 104 bytes in the version 4 order; missing bytes read as 0.
TBitmapInfoHeader ParseBitmapInfoHeader(std::uint32_t size, std::span<const std::uint8_t> bytes);
// The 108 bytes of the version 4 layout; a 40-byte header is their first 40.
std::array<std::uint8_t, kBitmapV4HeaderSize> SerializeBitmapInfoHeader(
    const TBitmapInfoHeader& header);

// How the pixels of a header become an image.
struct TBitmapLayout {
    TPixelFormat Format = TPixelFormat::Unknown;  // Unknown: the bit count is not supported
    // The pixels are read through the header's masks (bit fields that match none of the
    // fixed layouts) into A8R8G8B8 or X8R8G8B8.
    bool ThroughMasks = false;
    // A1R5G5B5 or A8R8G8B8 without an alpha mask: the format becomes X1R5G5B5 or X8R8G8B8
    // when no pixel uses the alpha bits.
    bool DetectAlpha = false;
};

// The pixel format for the header's bit count. Bit-field files whose masks are one of the
// fixed layouts (5-6-5, 5-5-5 with or without a 1-bit alpha, 4-4-4 with or without a 4-bit
// alpha, blue-green-red bytes with or without an alpha byte, or no masks at all) take that
// layout's format; other masks are read through the masks.
TBitmapLayout ChooseBitmapLayout(const TBitmapInfoHeader& header);

// One colour field of a bit-field pixel, scaled to 8 bits as value x 255 div max.
struct TBitmapMaskField {
    std::uint32_t Mask = 0;
    std::uint32_t Shift = 0;
    std::uint32_t Max = 0;  // mask >> shift; 0 for an empty mask, which reads 0

    explicit TBitmapMaskField(std::uint32_t mask);
    std::uint8_t Scale(std::uint32_t pixel) const {
        if (Max == 0) return 0;
        return static_cast<std::uint8_t>(static_cast<std::uint64_t>((pixel & Mask) >> Shift) *
                                         255u / Max);
    }
};

// Decodes `count` bit-field pixels of `bytesPerPixel` (2 or 4) bytes into A8R8G8B8 pixels
// through the masks; without an alpha mask the fourth byte is 0 (the image is X8R8G8B8).
void DecodeBitmapMaskedPixels(const std::uint8_t* src, std::uint8_t* dst, std::int32_t count,
                              std::int32_t bytesPerPixel, const TBitmapInfoHeader& header);

}  // namespace Detail

}  // namespace Kovrel
