// ZSoft Paintbrush files (*.pcx), read only: 1, 2, 4 and 8 bits per pixel in one plane, 1 bit in
// four planes (16 colours), and 8 bits in three or four planes (RGB, RGBA); raw or run-length
// encoded; the header palette, or the 256-colour palette after the data of 8-bit files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

class TPCXFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

protected:
    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
};

namespace Detail {

inline constexpr std::size_t kPcxHeaderSize = 128;
inline constexpr std::uint8_t kPcxPaletteMarker =
    12;  // before the 768 bytes of a 256-colour palette

struct TPcxHeader {
    std::uint8_t Manufacturer = 0;
    std::uint8_t Version = 0;
    std::uint8_t Encoding = 0;
    std::uint8_t BitsPerPixel = 0;
    std::uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    std::array<std::uint8_t, 48> ColorMap{};  // 16 entries of red, green, blue
    std::uint8_t Planes = 0;
    std::uint16_t BytesPerLine = 0;
    std::uint16_t PaletteInfo = 0;
};

TPcxHeader ParsePcxHeader(std::span<const std::uint8_t, kPcxHeaderSize> bytes);
// The content test: manufacturer 10, version 0, 2, 3, 4 or 5, encoding 0 or 1, 1, 2, 4 or 8 bits
// per plane, 1, 3 or 4 planes and palette information 1 or 2.
bool IsPcxHeader(const TPcxHeader& header);
// The pixel format of the header's bits and planes, or Unknown for the kinds that are not read
// (1 bit in 3 planes, 2 bits or 4 bits in several planes).
TPixelFormat ChoosePcxFormat(const TPcxHeader& header);

// The run-length code of PCX: a byte with its two top bits set repeats the next byte (its low
// six bits) times, any other byte stands for itself. Runs cross row and plane boundaries: the
// decoder keeps the rest of a run that filled its output for the next call.
class TPcxRleDecoder {
public:
    // Fills `dst` from the coded bytes of `src`, a run left over from the last call first.
    // Stops when `dst` is full or `src` is used up; a run byte that ends `src` is not consumed
    // (its value byte is still to come). `written` gets the bytes written; the result is the
    // bytes of `src` consumed.
    std::size_t Decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                       std::size_t& written);

private:
    std::uint32_t FPending = 0;  // bytes of the last run still to write
    std::uint8_t FValue = 0;
};

}  // namespace Detail

}  // namespace Kovrel
