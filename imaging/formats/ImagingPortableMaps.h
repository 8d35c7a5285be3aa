// The portable map family: PBM, PGM, PPM, PAM and PFM files. One base class reads every variant
// (ASCII P1 to P3, binary P4 to P6, the arbitrary map P7 with its tuple types, the float maps PF
// and Pf) and writes them; the five handlers differ in name, masks, magic characters, savable
// formats and how they convert an image for saving.
//
// Loading: 1-bit maps become Gray8 (black 0, white 255); gray, gray-alpha, RGB and RGBA maps
// Gray8/Gray16, A8Gray8/A16Gray16, R8G8B8/R16G16B16, A8R8G8B8/A16R16G16B16 by their sample size,
// with samples scaled to the full range (value x 255 or x 65535 div the maximum value, values
// above the maximum clamped first); float maps B32G32R32F, a gray one with its value in all three
// channels. Float map rows are stored bottom row first. 16-bit samples are big-endian, except in
// files whose first line ends in CR LF: those are read little-endian, as a tool on a
// little-endian system that wrote its text with CR LF line ends writes them.
//
// Saving: PGM Gray8/Gray16 and PPM R8G8B8/R16G16B16, binary or ASCII (SaveBinary, options 50
// and 51); PAM every gray, gray-alpha, RGB and RGBA layout of 8 and 16 bits; PFM R32F (as "Pf")
// and B32G32R32F (as "PF"), little-endian. PPM also takes A8R8G8B8 and X8R8G8B8 and PFM
// R32G32B32F as they are, to spare a converted copy of a large image. PBM files are read only.
#pragma once

#include <cstdint>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

class TPortableMapFileFormat : public TImageFileFormat {
public:
    // Whether PGM and PPM files are written binary (P5, P6) rather than ASCII (P2, P3). On by
    // default; PAM and PFM files are always binary.
    bool SaveBinary() const { return FSaveBinary != 0; }
    void SetSaveBinary(bool value) { FSaveBinary = value ? -1 : 0; }

protected:
    // Which member of the family a handler is: its magic characters and its savers.
    enum class TMapKind : std::uint8_t { Bitmap, Graymap, Pixmap, ArbitraryMap, FloatMap };

    TPortableMapFileFormat(TMapKind kind, TMetadata* metadata)
        : TImageFileFormat(metadata), FKind(kind) {}

    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
    void ConvertToSavable(TImageData& image, const TFormatInfo& info) override;

    std::int32_t FSaveBinary = -1;

private:
    TMapKind FKind;
};

class TPBMFileFormat : public TPortableMapFileFormat {
public:
    explicit TPBMFileFormat(TMetadata* metadata = nullptr)
        : TPortableMapFileFormat(TMapKind::Bitmap, metadata) {}

protected:
    void DefineFormat() override;
};

class TPGMFileFormat : public TPortableMapFileFormat {
public:
    explicit TPGMFileFormat(TMetadata* metadata = nullptr)
        : TPortableMapFileFormat(TMapKind::Graymap, metadata) {}

protected:
    void DefineFormat() override;
};

class TPPMFileFormat : public TPortableMapFileFormat {
public:
    explicit TPPMFileFormat(TMetadata* metadata = nullptr)
        : TPortableMapFileFormat(TMapKind::Pixmap, metadata) {}

    // Also A8R8G8B8 and X8R8G8B8, written without their fourth byte.
    bool IsSavable(const TImageData& image) const override;

protected:
    void DefineFormat() override;
};

class TPAMFileFormat : public TPortableMapFileFormat {
public:
    explicit TPAMFileFormat(TMetadata* metadata = nullptr)
        : TPortableMapFileFormat(TMapKind::ArbitraryMap, metadata) {}

protected:
    void DefineFormat() override;
};

class TPFMFileFormat : public TPortableMapFileFormat {
public:
    explicit TPFMFileFormat(TMetadata* metadata = nullptr)
        : TPortableMapFileFormat(TMapKind::FloatMap, metadata) {}

    // Also R32G32B32F, written red first.
    bool IsSavable(const TImageData& image) const override;

protected:
    void DefineFormat() override;
};

}  // namespace Kovrel
