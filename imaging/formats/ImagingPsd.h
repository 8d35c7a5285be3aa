// Photoshop files (*.psd, *.pdd), version 1: the merged image of gray, indexed, RGB, CMYK,
// multichannel, duotone and Lab files at 8, 16 and 32 bits per channel, raw or PackBits; the
// resources and the layers are skipped. Saving writes the merged image (PackBits for integer
// samples, raw for floats) and, unless turned off, the same pixels once more as one layer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

class TPSDFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

    // Whether saving adds the pixels as a layer named "Layer 0" (option 70; on by default).
    bool SaveAsLayer() const { return FSaveAsLayer != 0; }
    void SetSaveAsLayer(bool value) { FSaveAsLayer = value ? -1 : 0; }

protected:
    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
    void ConvertToSavable(TImageData& image, const TFormatInfo& info) override;

private:
    std::int32_t FSaveAsLayer = -1;
};

namespace Detail {

inline constexpr std::size_t kPsdHeaderSize = 26;
// Width and height of a version 1 file; 16-bit row byte counts depend on it.
inline constexpr std::uint32_t kPsdMaxDimension = 30000;
inline constexpr std::uint32_t kPsdMaxChannels = 56;

// Colour modes of the header.
inline constexpr std::uint16_t kPsdBitmap = 0;
inline constexpr std::uint16_t kPsdGrayscale = 1;
inline constexpr std::uint16_t kPsdIndexed = 2;
inline constexpr std::uint16_t kPsdRgb = 3;
inline constexpr std::uint16_t kPsdCmyk = 4;
inline constexpr std::uint16_t kPsdMultichannel = 7;
inline constexpr std::uint16_t kPsdDuotone = 8;
inline constexpr std::uint16_t kPsdLab = 9;

// Compression codes of the image data.
inline constexpr std::uint16_t kPsdRaw = 0;
inline constexpr std::uint16_t kPsdPackBits = 1;

struct TPsdHeader {
    std::array<std::uint8_t, 4> Signature{};
    std::uint16_t Version = 0;
    std::uint16_t Channels = 0;
    std::uint32_t Height = 0;
    std::uint32_t Width = 0;
    std::uint16_t Depth = 0;
    std::uint16_t Mode = 0;
};

TPsdHeader ParsePsdHeader(std::span<const std::uint8_t, kPsdHeaderSize> bytes);
std::array<std::uint8_t, kPsdHeaderSize> SerializePsdHeader(const TPsdHeader& header);

// The pixel format a file loads as, or Unknown when its mode, depth and channel count give no
// image (bitmap mode, other depths, CMYK with fewer than four channels or at 32 bits). A 32-bit
// gray file loads as B32G32R32F with its value in all three channels.
TPixelFormat ChoosePsdFormat(const TPsdHeader& header);

// The memory channel (the catalogue's blue-first order) of file channel `fileChannel` in a
// format of `channels` channels, or -1 when the file channel is not kept. With `alphaLast` the
// last channel of the format is the file's alpha channel and the others run backwards before
// it; otherwise all run backwards.
std::int32_t PsdMemoryChannel(std::int32_t fileChannel, std::int32_t channels, bool alphaLast);

// CMYK pixels as loaded into A8R8G8B8 (A16R16G16B16) through PsdMemoryChannel without alpha:
// cyan in the alpha slot, black in the blue one, all stored inverted. Becomes opaque RGB:
// red = max - (c + k - c * k / max) with the ink values c = max - stored, and so on.
void ConvertPsdCmyk8(std::uint8_t* pixels, std::int64_t count);
void ConvertPsdCmyk16(std::uint16_t* pixels, std::int64_t count);

}  // namespace Detail

}  // namespace Kovrel
