#include "imaging/formats/ImagingNetworkGraphics.h"

#include "imaging/ImagingOperations.h"

namespace Kovrel {

namespace {

using F = TPixelFormat;

const TPixelFormats kLosslessFormats{F::Index8,       F::Gray8,     F::A8Gray8,      F::Gray16,
                                     F::A16Gray16,    F::R8G8B8,    F::A8R8G8B8,     F::R16G16B16,
                                     F::A16R16G16B16, F::B16G16R16, F::A16B16G16R16, F::Binary};
const TPixelFormats kLossyFormats{F::Gray8, F::A8Gray8, F::R8G8B8, F::A8R8G8B8};

}  // namespace

// ---- Handler base ---------------------------------------------------------------------------

void TNetworkGraphicsFileFormat::DefineFormat() {
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave};
    FSavableFormats = kLosslessFormats;
    FPreFilter = Detail::kPngPreFilterDefault;
    FCompressLevel = 5;
    FLossyCompression = 0;
    FLossyAlpha = 0;
    FQuality = 90;
    FProgressive = 0;
}

TPixelFormats TNetworkGraphicsFileFormat::GetSavableFormats() const {
    return LossyCompression() ? kLossyFormats : kLosslessFormats;
}

bool TNetworkGraphicsFileFormat::TestData(TIOHandle handle) {
    TNGSignature bytes{};
    return PeekHeader(handle, bytes) == bytes.size() && bytes == FSignature;
}

void TNetworkGraphicsFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo& info) {
    TPixelFormat target = F::R8G8B8;
    if (LossyCompression()) {
        // What JPEG frames hold: 8-bit gray or colour, with or without alpha.
        if (info.HasGrayChannel)
            target = info.HasAlphaChannel ? F::A8Gray8 : F::Gray8;
        else
            target = info.HasAlphaChannel ? F::A8R8G8B8 : F::R8G8B8;
    } else if (info.HasGrayChannel) {
        if (info.HasAlphaChannel)
            target = info.BytesPerPixel <= 2 ? F::A8Gray8 : F::A16Gray16;
        else
            target = F::Gray16;
    } else if (info.IsFloatingPoint) {
        target = info.HasAlphaChannel ? F::A16B16G16R16 : F::B16G16R16;
    } else if (info.HasAlphaChannel || info.IsSpecial) {
        target = F::A8R8G8B8;
    }
    // A failed conversion leaves the image unsavable, which MakeSavable reports.
    (void)ConvertImage(image, target);
}

void TNetworkGraphicsFileFormat::ValidateOptions() {
    // Unsigned comparisons: negative values are out of range too.
    if (static_cast<std::uint32_t>(FPreFilter) > 6) FPreFilter = Detail::kPngPreFilterDefault;
    if (static_cast<std::uint32_t>(FCompressLevel) > 9) FCompressLevel = 5;
    if (static_cast<std::uint32_t>(FQuality) - 1u > 99u) FQuality = 90;
}

// ---- PNG handler ----------------------------------------------------------------------------

void TPNGFileFormat::DefineFormat() {
    TNetworkGraphicsFileFormat::DefineFormat();
    FName = "Portable Network Graphics";
    FFeatures.Include(TFormatFeature::MultiImage);
    FLoadAnimated = -1;
    AddMasks("*.png");
    FSignature = kPngSignature;
    RegisterOption(kOptionPNGPreFilter, FPreFilter);
    RegisterOption(kOptionPNGCompressLevel, FCompressLevel);
    RegisterOption(kOptionPNGLoadAnimated, FLoadAnimated);
    RegisterOption(kOptionPNGZLibStrategy, FZLibStrategy);
}

bool TPNGFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) {
    const TIOFunctionTable io = GetIO();
    TNGFileLoader loader(*this);
    if (!loader.LoadFile(io, handle)) return false;
    for (std::size_t i = 0; i < loader.Frames.size(); ++i) {
        const TFrameInfo& frame = *loader.Frames[i];
        if (frame.IsJpegFrame) continue;  // a PNG file holds PNG frames only
        TImageGuard image;
        TNGFileLoader::LoadImageFromPNGFrame(frame, image.Get());
        images.push_back(image.Release());
        loader.ApplyFrameMetadata(static_cast<std::int32_t>(i),
                                  static_cast<std::int32_t>(images.size() - 1));
        // Only the first image asked for: the other frames are never decoded, so an animated
        // file costs the memory of one frame.
        if (onlyFirst) break;
    }
    return !images.empty();
}

bool TPNGFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images, std::int32_t) {
    const TIOFunctionTable io = GetIO();
    TSavableImageGuard savable;
    if (!MakeSavable(images[static_cast<std::size_t>(FFirstIndex)], savable)) return false;
    TNGFileSaver saver(*this);
    saver.FileType = TNGFileType::PNG;
    saver.AddPNGFrameFromImage(savable.Get(), FFirstIndex);
    return saver.SaveFile(io, handle);
}

// ---- MNG and JNG handlers -------------------------------------------------------------------

void TMNGFileFormat::DefineFormat() {
    FName = "Multiple Network Graphics";
    AddMasks("*.mng");
}

void TJNGFileFormat::DefineFormat() {
    FName = "JPEG Network Graphics";
    AddMasks("*.jng");
}

}  // namespace Kovrel
