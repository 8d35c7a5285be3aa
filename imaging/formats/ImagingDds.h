// DirectDraw Surface files (*.dds): the 124-byte header with its pixel-format record and the
// optional DX10 extension, then the sub-images one after another: a main surface with its
// mipmap levels, the faces of a cube map (each with its levels) or the slices of a volume
// texture (all slices of each level). Pixels are stored in the catalogue's own layouts and the
// block formats in their block layouts, so loading and saving copy bytes and never decode or
// encode blocks. Loading takes bit-packed, 8-, 16-, 24- and 32-bit RGB, luminance, half and
// single floats, the FourCC block codes and the DXGI values of the DX10 header, in linear or
// pitch mode; saving writes an image array as a mipmap chain, a cube map or a volume texture.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

// Metadata items a load stores for image 0.
inline constexpr const char* kMetaDdsMipMapCount = "DdsMipMapCount";  // levels, when above 1
inline constexpr const char* kMetaDdsDxgiFormat = "DdsDxgiFormat";    // of a DX10 header
inline constexpr const char* kMetaDdsArraySize = "DdsArraySize";      // of a DX10 header

class TDDSFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

    // What the last load found (options 14 to 17).
    bool LoadedCubeMap() const { return FLoadedCubeMap != 0; }
    bool LoadedVolume() const { return FLoadedVolume != 0; }
    std::int32_t LoadedMipMapCount() const { return FLoadedMipMapCount; }
    std::int32_t LoadedDepth() const { return FLoadedDepth; }
    // How an image array is saved (options 18 to 21).
    void SetSaveCubeMap(bool value) { FSaveCubeMap = value ? -1 : 0; }
    void SetSaveVolume(bool value) { FSaveVolume = value ? -1 : 0; }
    void SetSaveMipMapCount(std::int32_t value) { FSaveMipMapCount = value; }
    void SetSaveDepth(std::int32_t value) { FSaveDepth = value; }

protected:
    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
    void ConvertToSavable(TImageData& image, const TFormatInfo& info) override;
    void ValidateOptions() override;

private:
    std::int32_t FLoadedCubeMap = 0;
    std::int32_t FLoadedVolume = 0;
    std::int32_t FLoadedMipMapCount = 0;
    std::int32_t FLoadedDepth = 0;
    std::int32_t FSaveCubeMap = 0;
    std::int32_t FSaveVolume = 0;
    std::int32_t FSaveMipMapCount = 1;
    std::int32_t FSaveDepth = 1;
};

namespace Detail {

inline constexpr std::size_t kDdsHeaderBytes = 128;  // the magic and the 124-byte header
inline constexpr std::size_t kDdsDx10HeaderBytes = 20;
// A level halves both sides down to 1 x 1: an image of 2^31 - 1 pixels a side has 31 levels, so
// no file needs more than 32.
inline constexpr std::uint32_t kDdsMaxMipMapLevels = 32;

// Header flags.
inline constexpr std::uint32_t kDdsdCaps = 0x1;
inline constexpr std::uint32_t kDdsdHeight = 0x2;
inline constexpr std::uint32_t kDdsdWidth = 0x4;
inline constexpr std::uint32_t kDdsdPitch = 0x8;
inline constexpr std::uint32_t kDdsdPixelFormat = 0x1000;
inline constexpr std::uint32_t kDdsdMipMapCount = 0x20000;
inline constexpr std::uint32_t kDdsdLinearSize = 0x80000;
inline constexpr std::uint32_t kDdsdDepth = 0x800000;
// Pixel-format flags.
inline constexpr std::uint32_t kDdpfAlphaPixels = 0x1;
inline constexpr std::uint32_t kDdpfFourCC = 0x4;
inline constexpr std::uint32_t kDdpfRgb = 0x40;
inline constexpr std::uint32_t kDdpfLuminance = 0x20000;
inline constexpr std::uint32_t kDdpfBumpDuDv = 0x40000;
inline constexpr std::uint32_t kDdpfBumpLuminance = 0x80000;
// Caps and caps 2.
inline constexpr std::uint32_t kDdsCapsComplex = 0x8;
inline constexpr std::uint32_t kDdsCapsTexture = 0x1000;
inline constexpr std::uint32_t kDdsCapsMipMap = 0x400000;
inline constexpr std::uint32_t kDdsCaps2CubeMap = 0x200;
inline constexpr std::uint32_t kDdsCaps2CubeFaces = 0xFC00;  // +X, -X, +Y, -Y, +Z, -Z from 0x400
inline constexpr std::uint32_t kDdsCaps2Volume = 0x200000;

// A FourCC code from its four characters.
constexpr std::uint32_t DdsFourCC(const char (&code)[5]) {
    return static_cast<std::uint8_t>(code[0]) | static_cast<std::uint8_t>(code[1]) << 8 |
           static_cast<std::uint8_t>(code[2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[3])) << 24;
}

struct TDdsPixelFormat {
    std::uint32_t Size = 0;
    std::uint32_t Flags = 0;
    std::uint32_t FourCC = 0;
    std::uint32_t BitCount = 0;
    std::uint32_t RedMask = 0;  // the luminance mask for luminance files
    std::uint32_t GreenMask = 0;
    std::uint32_t BlueMask = 0;
    std::uint32_t AlphaMask = 0;
};

// Every field is read unsigned: a count or size never turns negative.
struct TDdsHeader {
    std::uint32_t Magic = 0;
    std::uint32_t Size = 0;
    std::uint32_t Flags = 0;
    std::uint32_t Height = 0;
    std::uint32_t Width = 0;
    std::uint32_t PitchOrLinearSize = 0;
    std::uint32_t Depth = 0;
    std::uint32_t MipMapCount = 0;
    std::array<std::uint32_t, 11> Reserved{};
    TDdsPixelFormat PixelFormat;
    std::uint32_t Caps = 0;
    std::uint32_t Caps2 = 0;
    std::uint32_t Caps3 = 0;
    std::uint32_t Caps4 = 0;
    std::uint32_t Reserved2 = 0;
};

struct TDdsDx10Header {
    std::uint32_t DxgiFormat = 0;
    std::uint32_t ResourceDimension = 0;
    std::uint32_t MiscFlags = 0;
    std::uint32_t ArraySize = 0;
    std::uint32_t MiscFlags2 = 0;
};

// The magic and the header, field by field from the first 128 bytes; missing bytes read 0.
TDdsHeader ParseDdsHeader(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kDdsHeaderBytes> SerializeDdsHeader(const TDdsHeader& header);
TDdsDx10Header ParseDdsDx10Header(std::span<const std::uint8_t> bytes);

// The pixel format of a file. `Swap`: red and blue are exchanged relative to the format.
struct TDdsFormat {
    TPixelFormat Format = TPixelFormat::Unknown;
    bool Swap = false;
};
// From the pixel-format record (not the DX10 case); Unknown for combinations no format serves.
TDdsFormat ChooseDdsFormat(const TDdsPixelFormat& pixelFormat);
// From a DXGI format value of the DX10 header; Unknown for the values not served.
TDdsFormat DdsFormatOfDxgi(std::uint32_t dxgiFormat);
// The record the saver writes for `format` (one of the savable formats).
TDdsPixelFormat DdsPixelFormatOf(TPixelFormat format);

// 1 plus the halvings until both sides are 1; 0 for a side of 0 or below. 256 x 64: 9.
std::int32_t GetNumMipMapLevels(std::int32_t width, std::int32_t height);
// depth + max(depth shr i, 1) for each level i from 1 to mipCount - 1 (in 64 bits; no loop
// over levels past the one where the depth reaches 1). Depth 4 with 3 levels: 7.
std::int64_t GetVolumeLevelCount(std::int64_t depth, std::int64_t mipCount);
// The dimensions of sub-image `index` of a file of width x height with `mipCount` levels and
// `depth` slices: mipmap levels of a surface, of each cube face, or of a volume's slices.
void ComputeSubImageSize(std::int64_t index, std::int32_t width, std::int32_t height,
                         std::int64_t mipCount, std::int64_t depth, bool isCubeMap, bool isVolume,
                         std::int32_t& subWidth, std::int32_t& subHeight);

}  // namespace Detail

}  // namespace Kovrel
