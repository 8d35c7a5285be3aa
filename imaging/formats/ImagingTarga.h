// Truevision Targa files (*.tga): colour-mapped, true-colour and gray images, raw or
// run-length encoded (image types 1, 2, 3, 9, 10, 11), colour maps of 15-, 16-, 24- and 32-bit
// entries, rows stored bottom-up or top-down; an extension area and footer behind the pixels are
// read past. Saving writes one image, raw or (with UseRLE) run-length encoded, top row first.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

class TTargaFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

    // Whether saving run-length encodes the pixels (option 13; off by default).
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
    std::int32_t FUseRLE = 0;
};

namespace Detail {

inline constexpr std::size_t kTargaHeaderSize = 18;

// Image types of the header.
inline constexpr std::uint8_t kTargaColorMapped = 1;
inline constexpr std::uint8_t kTargaTrueColor = 2;
inline constexpr std::uint8_t kTargaGray = 3;
inline constexpr std::uint8_t kTargaRleColorMapped = 9;
inline constexpr std::uint8_t kTargaRleTrueColor = 10;
inline constexpr std::uint8_t kTargaRleGray = 11;

struct TTargaHeader {
    std::uint8_t IdLength = 0;
    std::uint8_t ColorMapType = 0;
    std::uint8_t ImageType = 0;
    std::uint16_t ColorMapOrigin = 0;  // index of the first entry
    std::uint16_t ColorMapLength = 0;
    std::uint8_t ColorMapEntrySize = 0;  // bits
    std::uint16_t XOrigin = 0;
    std::uint16_t YOrigin = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t PixelDepth = 0;
    std::uint8_t Descriptor = 0;  // bits 0-3 alpha bits, bit 5 top-down
};

TTargaHeader ParseTargaHeader(std::span<const std::uint8_t> bytes);

// The pixel format a header's pixels load into; Unknown when the type and depth describe none
// the handler reads (colour-mapped data other than 8 bits, gray data other than 8 or 16 bits,
// true colour of 1 bit).
TPixelFormat ChooseTargaFormat(const TTargaHeader& header);

// Bytes of one colour map entry of `entrySize` bits (15-bit entries take two).
std::int32_t TargaColorMapEntryBytes(std::uint8_t entrySize);

// The palette of a colour map: `entries` map entries of `entrySize` bits, entry i at palette
// index `origin` + i (those past 255 are dropped). 15-, 16- and 24-bit entries are opaque, except
// that when some 16-bit entry has its top bit set that bit is the alpha of every entry; 32-bit
// ones carry their alpha; other sizes convert nothing.
void ConvertTargaColorMap(std::span<const std::uint8_t> entries, std::uint8_t entrySize,
                          std::uint16_t origin, TColor32Rec* palette);

}  // namespace Detail

}  // namespace Kovrel
