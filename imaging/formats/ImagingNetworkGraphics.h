// The network graphics family: PNG (*.png, with animated PNG), MNG (*.mng) and JNG (*.jng),
// which share one chunk layout: the common handler base with its settings, and one handler for
// each. The chunk layer every family member reads and writes through is in
// NetworkGraphicsChunks.h, the pixel codec of one PNG frame in PngFrames.h, that of one JNG
// frame in JngFrames.h, the composition of animated PNG frames in ApngAnimator.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/formats/NetworkGraphicsChunks.h"
#include "imaging/formats/PngFrames.h"

namespace Kovrel {

// ---- Handlers -------------------------------------------------------------------------------

// The settings and conversions the PNG, MNG and JNG handlers share. Boolean settings are
// integers (0 false, anything else true), as the numbered options hold them.
class TNetworkGraphicsFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

    // Row filter choice on saving: 0..4 one filter for every row, 5 Paeth for truecolour and
    // None otherwise, 6 the adaptive choice per row.
    std::int32_t PreFilter() const { return FPreFilter; }
    void SetPreFilter(std::int32_t value) { FPreFilter = value; }
    // zlib compression level on saving, 0..9.
    std::int32_t CompressLevel() const { return FCompressLevel; }
    void SetCompressLevel(std::int32_t value) { FCompressLevel = value; }
    // JPEG coding of colour data (JNG frames) and of alpha data, its quality and progressive
    // mode.
    bool LossyCompression() const { return FLossyCompression != 0; }
    void SetLossyCompression(bool value) { FLossyCompression = value ? -1 : 0; }
    bool LossyAlpha() const { return FLossyAlpha != 0; }
    void SetLossyAlpha(bool value) { FLossyAlpha = value ? -1 : 0; }
    std::int32_t Quality() const { return FQuality; }
    void SetQuality(std::int32_t value) { FQuality = value; }
    bool Progressive() const { return FProgressive != 0; }
    void SetProgressive(bool value) { FProgressive = value ? -1 : 0; }

    // The zlib strategy of every family member on saving (option 28 of the PNG handler; not
    // range-checked, zlib rejects what it does not know). One value for the process.
    static std::int32_t ZLibStrategy() { return FZLibStrategy; }
    static void SetZLibStrategy(std::int32_t value) { FZLibStrategy = value; }
    static constexpr std::int32_t kDefaultZLibStrategy = 1;  // Z_FILTERED

    // The family's signature (the one this handler tests for).
    const TNGSignature& Signature() const { return FSignature; }

    // Lossless: the twelve formats PNG stores; with LossyCompression only the four that JPEG
    // frames can hold.
    TPixelFormats GetSavableFormats() const override;

protected:
    // Features CanLoad and CanSave and the defaults of the settings.
    void DefineFormat() override;
    // The first 8 bytes are the handler's signature.
    bool TestData(TIOHandle handle) override;
    void ConvertToSavable(TImageData& image, const TFormatInfo& info) override;
    // PreFilter outside 0..6 and CompressLevel outside 0..9 become 5, Quality outside 1..100
    // becomes 90.
    void ValidateOptions() override;

    // The loaded metadata of images made from the loader's frames (`sources`: the frame of each
    // image): the physical pixel size from pHYs, and for an animated PNG "AnimationLoops" and
    // each image's "FrameDelay" in milliseconds.
    void ApplyLoadedMetadata(TNGFileLoader& loader, const std::vector<std::size_t>& sources);

    TNGSignature FSignature{};
    std::int32_t FPreFilter = Detail::kPngPreFilterDefault;
    std::int32_t FCompressLevel = 5;
    std::int32_t FLossyCompression = 0;
    std::int32_t FLossyAlpha = 0;
    std::int32_t FQuality = 90;
    std::int32_t FProgressive = 0;
    static inline std::int32_t FZLibStrategy = kDefaultZLibStrategy;
};

// "Portable Network Graphics", *.png. Loads every frame of a file: an animated PNG composed
// into the pictures it shows (LoadAnimated), or each frame at its own size, default image
// included. Saves one image as PNG, several (FirstIndex..LastIndex) as an animated PNG.
class TPNGFileFormat : public TNetworkGraphicsFileFormat {
public:
    using TNetworkGraphicsFileFormat::TNetworkGraphicsFileFormat;

    // Compose the frames of an animated PNG on loading (option 27; on by default).
    bool LoadAnimated() const { return FLoadAnimated != 0; }
    void SetLoadAnimated(bool value) { FLoadAnimated = value ? -1 : 0; }

protected:
    void DefineFormat() override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;

private:
    // Several images as one animated PNG.
    bool SaveAnimation(TIOHandle handle, const TDynImageDataArray& images);

    std::int32_t FLoadAnimated = -1;
};

// "Multiple Network Graphics", *.mng: every embedded PNG or JNG datastream is one image, without
// positioning or composition; an MNG without any is one blank image of its MHDR size. Saves the
// images FirstIndex..LastIndex as PNG frames, or as JNG frames with LossyCompression.
class TMNGFileFormat : public TNetworkGraphicsFileFormat {
public:
    using TNetworkGraphicsFileFormat::TNetworkGraphicsFileFormat;

protected:
    void DefineFormat() override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
};

// "JPEG Network Graphics", *.jng: one image, JPEG colour data with an alpha channel as PNG image
// data or JPEG (LossyAlpha). Always lossy.
class TJNGFileFormat : public TNetworkGraphicsFileFormat {
public:
    using TNetworkGraphicsFileFormat::TNetworkGraphicsFileFormat;

protected:
    void DefineFormat() override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
    // As the base, and LossyCompression stays on.
    void ValidateOptions() override;
};

}  // namespace Kovrel
