#include "imaging/formats/ImagingNetworkGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/ImagingLimits.h"
#include "imaging/ImagingObjects.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ApngAnimator.h"

namespace Kovrel {

namespace {

using F = TPixelFormat;

const TPixelFormats kLosslessFormats{F::Index8,       F::Gray8,     F::A8Gray8,      F::Gray16,
                                     F::A16Gray16,    F::R8G8B8,    F::A8R8G8B8,     F::R16G16B16,
                                     F::A16R16G16B16, F::B16G16R16, F::A16B16G16R16, F::Binary};
const TPixelFormats kLossyFormats{F::Gray8, F::A8Gray8, F::R8G8B8, F::A8R8G8B8};

// Metadata item names of animations.
constexpr const char* kMetaFrameDelay = "FrameDelay";          // milliseconds, per image
constexpr const char* kMetaAnimationLoops = "AnimationLoops";  // plays, 0 for ever

// A save-side number clamped to lo..hi; `fallback` when the item is absent or not a number.
std::int64_t SavedNumber(const TMetadata& metadata, const char* id, std::int32_t index,
                         std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
    const double value = MetaValueAsFloat(metadata.GetSaveMetaItem(id, index), NAN);
    if (std::isnan(value)) return fallback;
    return static_cast<std::int64_t>(
        std::round(std::clamp(value, static_cast<double>(lo), static_cast<double>(hi))));
}

// The bytes a JNG frame's image takes once decoded (its colour type's pixel format).
std::int64_t JngImageBytes(const TFrameInfo& frame) {
    const std::uint8_t type = frame.JHDR.ColorType;
    const std::int64_t bytesPerPixel = type == Detail::kJngColorGray        ? 1
                                       : type == Detail::kJngColorGrayAlpha ? 2
                                       : type == Detail::kJngColorTrue      ? 3
                                                                            : 4;
    return std::int64_t{frame.Width} * frame.Height * bytesPerPixel;
}

// Decodes the frames the handler returns, one image each (the first only with `onlyFirst`);
// `sources` gets the frame index of each image. PNG frames need their data (the decoder checks
// it); the JNG frames together must come from the `stored` bytes of the file, as a JPEG frame
// can claim its size from a few bytes (12-bit samples load black, a cut stream decodes what it
// has), and many of them add up.
void LoadFrameImages(const TNGFileLoader& loader, bool onlyFirst, bool jpegFrames,
                     std::int64_t stored, TDynImageDataArray& images,
                     std::vector<std::size_t>& sources) {
    std::int64_t claimed = 0;
    for (std::size_t i = 0; i < loader.Frames.size(); ++i) {
        const TFrameInfo& frame = *loader.Frames[i];
        if (frame.IsJpegFrame && !jpegFrames) continue;
        if (frame.IsJpegFrame) {
            claimed += JngImageBytes(frame);
            CheckClaimedData("JNG", frame.Width, frame.Height, claimed, stored, kDeflateExpansion);
        }
        TImageGuard image;
        TNGFileLoader::LoadImageFromFrame(frame, image.Get());
        images.push_back(image.Release());
        sources.push_back(i);
        // Only the first image asked for: the other frames are never decoded, so an animated
        // file costs the memory of one frame.
        if (onlyFirst) break;
    }
}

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

void TNetworkGraphicsFileFormat::ApplyLoadedMetadata(TNGFileLoader& loader,
                                                     const std::vector<std::size_t>& sources) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        // The first picture of an animation whose default image was left out still has the
        // image's pHYs.
        if (!loader.ApplyFrameMetadata(static_cast<std::int32_t>(sources[i]), index) && i == 0)
            (void)loader.ApplyFrameMetadata(0, 0);
    }
    if (loader.FileType != TNGFileType::APNG) return;
    Metadata().SetMetaItem(kMetaAnimationLoops, std::int64_t{loader.AnimationControl.NumPlays});
    // Numbered by the images returned, a left-out default image not counted.
    for (std::size_t i = 0; i < sources.size(); ++i)
        Metadata().SetMetaItem(kMetaFrameDelay, loader.Frames[sources[i]]->DelayMilliseconds(),
                               static_cast<std::int32_t>(i));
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
    TNGFileLoader loader(*this);
    if (!loader.LoadFile(GetIO(), handle) || loader.Frames.empty()) return false;
    std::vector<std::size_t> sources;
    if (loader.FileType == TNGFileType::APNG && LoadAnimated()) {
        TAPNGAnimator::Compose(
            loader.Frames,
            [&loader](std::size_t index, TImageData& image) {
                TNGFileLoader::LoadImageFromPNGFrame(*loader.Frames[index], image);
            },
            onlyFirst, images, sources);
    } else {
        LoadFrameImages(loader, onlyFirst, false, GetInputSize(GetIO(), handle), images, sources);
    }
    ApplyLoadedMetadata(loader, sources);
    return !images.empty();
}

bool TPNGFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images, std::int32_t) {
    if (FLastIndex > FFirstIndex) return SaveAnimation(handle, images);
    TSavableImageGuard savable;
    if (!MakeSavable(images[static_cast<std::size_t>(FFirstIndex)], savable)) return false;
    TNGFileSaver saver(*this);
    saver.FileType = TNGFileType::PNG;
    saver.AddPNGFrameFromImage(savable.Get(), FFirstIndex);
    return saver.SaveFile(GetIO(), handle);
}

bool TPNGFileFormat::SaveAnimation(TIOHandle handle, const TDynImageDataArray& images) {
    const auto count = static_cast<std::size_t>(FLastIndex - FFirstIndex + 1);
    std::vector<TSavableImageGuard> savables(count);
    std::int32_t width = 0, height = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!MakeSavable(images[static_cast<std::size_t>(FFirstIndex) + k], savables[k]))
            return false;
        width = std::max(width, savables[k]->Width);
        height = std::max(height, savables[k]->Height);
    }

    // One pixel format for every frame, the first one's. Palette frames stay so only when they
    // all share one palette (the file has one); otherwise every frame keeps its colours as
    // A8R8G8B8.
    TPixelFormat format = savables[0]->Format;
    if (format == F::Index8) {
        const bool shared = std::all_of(savables.begin(), savables.end(), [&](const auto& s) {
            return s->Format == F::Index8 &&
                   std::memcmp(s->Palette, savables[0]->Palette, 256 * sizeof(TColor32Rec)) == 0;
        });
        if (!shared) format = F::A8R8G8B8;
    }

    TNGFileSaver saver(*this);
    saver.FileType = TNGFileType::APNG;
    saver.AnimationControl.NumPlays = static_cast<std::uint32_t>(
        SavedNumber(Metadata(), kMetaAnimationLoops, 0, 0, UINT32_MAX, 0));
    for (std::size_t k = 0; k < count; ++k) {
        const TImageData& image = savables[k].Get();
        TImageGuard converted;
        const TImageData* frameImage = &image;
        if (k == 0 && (image.Width != width || image.Height != height)) {
            // The first frame is the IDAT image: padded to the canvas with zeros (transparent
            // where the format has alpha), in the frames' format, with its own palette.
            if (!NewImage(width, height, format, converted.Get()))
                RaiseImaging("PNG image of %d x %d pixels is too large.", width, height);
            if (format == F::Index8)
                std::memcpy(converted->Palette, image.Palette, 256 * sizeof(TColor32Rec));
            (void)CopyRect(image, 0, 0, image.Width, image.Height, converted.Get(), 0, 0);
            frameImage = &converted.Get();
        } else if (image.Format != format) {
            if (!CloneImage(image, converted.Get()) || !ConvertImage(converted.Get(), format))
                RaiseImaging("PNG cannot store the image as an animation frame. %s",
                             ImageToStr(image).c_str());
            frameImage = &converted.Get();
        }
        const auto index = FFirstIndex + static_cast<std::int32_t>(k);
        TFrameInfo& frame = saver.AddPNGFrameFromImage(*frameImage, index);
        frame.HasFrameControl = true;
        TFrameControl& control = frame.FrameControl;
        control.Width = static_cast<std::uint32_t>(frameImage->Width);
        control.Height = static_cast<std::uint32_t>(frameImage->Height);
        // A third of a second, or the save-side delay in milliseconds.
        const std::int64_t delay = SavedNumber(Metadata(), kMetaFrameDelay, index, 0, 65535, -1);
        control.DelayNumerator = static_cast<std::uint16_t>(delay >= 0 ? delay : 1);
        control.DelayDenominator = static_cast<std::uint16_t>(delay >= 0 ? 1000 : 3);
        control.DisposeOp = kDisposeNone;
        control.BlendOp = kBlendSource;
    }
    return saver.SaveFile(GetIO(), handle);
}

// ---- MNG handler ----------------------------------------------------------------------------

void TMNGFileFormat::DefineFormat() {
    TNetworkGraphicsFileFormat::DefineFormat();
    FName = "Multiple Network Graphics";
    FFeatures.Include(TFormatFeature::MultiImage);
    AddMasks("*.mng");
    FSignature = kMngSignature;
    RegisterOption(kOptionMNGLossyCompression, FLossyCompression);
    RegisterOption(kOptionMNGLossyAlpha, FLossyAlpha);
    RegisterOption(kOptionMNGPreFilter, FPreFilter);
    RegisterOption(kOptionMNGCompressLevel, FCompressLevel);
    RegisterOption(kOptionMNGQuality, FQuality);
    RegisterOption(kOptionMNGProgressive, FProgressive);
}

bool TMNGFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) {
    TNGFileLoader loader(*this);
    if (!loader.LoadFile(GetIO(), handle)) return false;
    std::vector<std::size_t> sources;
    LoadFrameImages(loader, onlyFirst, true, GetInputSize(GetIO(), handle), images, sources);
    if (images.empty()) {
        // No frame: the blank frame of the header, when that is an image. Nothing in the file
        // pays for its pixels, so a large one must not come from a small file.
        const TMngHeader& h = loader.MHDR;
        if (h.FrameWidth == 0 || h.FrameHeight == 0 || h.FrameWidth > INT32_MAX ||
            h.FrameHeight > INT32_MAX)
            return false;
        const auto width = static_cast<std::int32_t>(h.FrameWidth);
        const auto height = static_cast<std::int32_t>(h.FrameHeight);
        if (!CheckedBufferSize({width, height, 4}))
            RaiseImaging("MNG frame of %d x %d pixels is too large.", width, height);
        CheckClaimedData("MNG", width, height, std::int64_t{width} * height * 4,
                         GetInputSize(GetIO(), handle), kDeflateExpansion);
        TImageGuard blank;
        if (!NewImage(width, height, F::A8R8G8B8, blank.Get()))
            RaiseImaging("MNG frame of %d x %d pixels is too large.", width, height);
        images.push_back(blank.Release());
        return true;
    }
    ApplyLoadedMetadata(loader, sources);
    return true;
}

bool TMNGFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images, std::int32_t) {
    TNGFileSaver saver(*this);
    saver.FileType = TNGFileType::MNG;
    std::uint32_t width = 0, height = 0;
    for (std::int32_t i = FFirstIndex; i <= FLastIndex; ++i) {
        TSavableImageGuard savable;
        if (!MakeSavable(images[static_cast<std::size_t>(i)], savable)) return false;
        if (LossyCompression())
            saver.AddJNGFrameFromImage(savable.Get(), i);
        else
            saver.AddPNGFrameFromImage(savable.Get(), i);
        width = std::max(width, static_cast<std::uint32_t>(savable->Width));
        height = std::max(height, static_cast<std::uint32_t>(savable->Height));
    }
    TMngHeader& header = saver.MHDR;
    header.FrameWidth = width;
    header.FrameHeight = height;
    header.TicksPerSecond = 0;
    header.NominalLayerCount = 0;
    header.NominalFrameCount = static_cast<std::uint32_t>(saver.Frames.size());
    header.NominalPlayTime = 0;
    header.SimplicityProfile = 473;
    return saver.SaveFile(GetIO(), handle);
}

// ---- JNG handler ----------------------------------------------------------------------------

void TJNGFileFormat::DefineFormat() {
    TNetworkGraphicsFileFormat::DefineFormat();
    FName = "JPEG Network Graphics";
    AddMasks("*.jng");
    FSignature = kJngSignature;
    FLossyCompression = -1;
    RegisterOption(kOptionJNGLossyAlpha, FLossyAlpha);
    RegisterOption(kOptionJNGPreFilter, FPreFilter);
    RegisterOption(kOptionJNGCompressLevel, FCompressLevel);
    RegisterOption(kOptionJNGQuality, FQuality);
    RegisterOption(kOptionJNGProgressive, FProgressive);
}

void TJNGFileFormat::ValidateOptions() {
    TNetworkGraphicsFileFormat::ValidateOptions();
    FLossyCompression = -1;
}

bool TJNGFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    TNGFileLoader loader(*this);
    if (!loader.LoadFile(GetIO(), handle) || loader.Frames.empty()) return false;
    std::vector<std::size_t> sources;
    LoadFrameImages(loader, true, true, GetInputSize(GetIO(), handle), images, sources);
    ApplyLoadedMetadata(loader, sources);
    return !images.empty();
}

bool TJNGFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                                std::int32_t index) {
    TSavableImageGuard savable;
    if (!MakeSavable(images[static_cast<std::size_t>(index)], savable)) return false;
    TNGFileSaver saver(*this);
    saver.FileType = TNGFileType::JNG;
    saver.AddJNGFrameFromImage(savable.Get(), index);
    return saver.SaveFile(GetIO(), handle);
}

}  // namespace Kovrel
