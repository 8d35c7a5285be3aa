// Graphics Interchange Format files (*.gif), versions 87a and 89a.
//
// Loading reads every frame as an Index8 image with its local or global colour table (the
// transparent entry of its graphic control gets alpha 0), the frame delays and the loop count
// into the metadata; with LoadAnimated (on by default) the frames are composed into one
// A8R8G8B8 image of the logical screen per frame, following the disposal methods. Saving writes
// the images as one GIF89a file: a graphic control and a local colour table of 256 entries per
// image, a looping extension when the save-side metadata asks for one.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

// Metadata items of animations: the display time of a frame in milliseconds (one item per
// frame index) and the number of plays (0: endless).
inline constexpr const char* kMetaFrameDelay = "FrameDelay";
inline constexpr const char* kMetaAnimationLoops = "AnimationLoops";

class TGIFFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

    // Whether the frames are composed onto the logical screen (option 56; on by default).
    bool LoadAnimated() const { return FLoadAnimated != 0; }
    void SetLoadAnimated(bool value) { FLoadAnimated = value ? -1 : 0; }

protected:
    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
    void ConvertToSavable(TImageData& image, const TFormatInfo& info) override;

private:
    std::int32_t FLoadAnimated = -1;
};

namespace Detail {

// Disposal methods of the graphic control; 4 to 7 are undefined and mean "none".
inline constexpr std::uint8_t kGifDisposeNone = 0;
inline constexpr std::uint8_t kGifDisposeKeep = 1;
inline constexpr std::uint8_t kGifDisposeBackground = 2;
inline constexpr std::uint8_t kGifDisposePrevious = 3;

// What the composition needs of one frame besides its pixels.
struct TGifFrame {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::uint8_t Disposal = kGifDisposeNone;
    bool HasTransparency = false;
    std::uint8_t TransparentIndex = 0;
    std::uint8_t BackgroundIndex = 0;  // of the logical screen
};

// The logical screen and the animation area (the largest right and bottom edge of any frame).
struct TGifScreen {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t AreaRight = 0;
    std::int32_t AreaBottom = 0;
};

// Composes the first `count` frames (Index8 images whose palettes hold alpha 0 for their
// transparent entry) into A8R8G8B8 images of the screen size, appended to `composed`. A frame
// starts from the previous composed one, after that frame's disposal (2: its rectangle in the
// background colour, or in its transparent colour when it has one), unless the previous frame is
// disposed to what was before it (3); then the frame is rebuilt: the screen in the background
// colour (the transparent colour when the frame has one), the frames replayed with the same rules
// from the latest one that covers the whole animation area and is disposed to the background (or
// from the first). The background colour is the frame's palette entry at the background index.
// Raises EImagingError when the composed frames need far more memory than the file could
// describe (`fileBytes` is the size of the file).
void ComposeGifFrames(const TDynImageDataArray& frames, std::span<const TGifFrame> records,
                      const TGifScreen& screen, std::size_t count, std::int64_t fileBytes,
                      TDynImageDataArray& composed);

}  // namespace Detail

}  // namespace Kovrel
