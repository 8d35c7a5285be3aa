// JPEG files (*.jpg, *.jpeg, *.jfif, *.jpe, *.jif): baseline and progressive, JFIF or Adobe,
// gray, YCbCr, RGB and CMYK/YCCK on loading; gray or YCbCr on saving, with the quality and
// progressive options. The codec is libjpeg; this handler owns the glue: source, destination
// and error managers over the I/O function table, the pixel formats, the CMYK conversion and the
// JFIF density exchange with the metadata store.
#pragma once

#include <cstdint>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"

namespace Kovrel {

class TJpegFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

    static constexpr std::int32_t kDefaultQuality = 90;

    // Quality of saved files, 1..100 (option 10); anything else saves as 90.
    std::int32_t Quality() const { return FQuality; }
    void SetQuality(std::int32_t value) { FQuality = value; }
    // Whether saved files are progressive (option 11).
    bool Progressive() const { return FProgressive != 0; }
    void SetProgressive(bool value) { FProgressive = value ? -1 : 0; }

protected:
    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
    // Images with a gray channel become Gray8, all others R8G8B8; alpha is dropped.
    void ConvertToSavable(TImageData& image, const TFormatInfo& info) override;
    void ValidateOptions() override;

    // The table the source and destination managers read and write through, chosen at the
    // start of every load, save and content test: the core's current one.
    virtual TIOFunctionTable SelectIO() const { return GetIO(); }
    // Whether a save converts to the save override format (option 130) first. The handler of
    // files does; an owner that hands over images it made savable itself does not want it.
    virtual bool FollowsSaveOverride() const { return true; }
    // Name, features, savable formats, masks and option defaults, without registering options.
    void DefineJpegFormat();

private:
    std::int32_t FQuality = kDefaultQuality;
    std::int32_t FProgressive = 0;
};

// The JPEG handler for codecs that embed JPEG streams (the colour and alpha data of JNG): it reads
// and writes through a table its owner supplies instead of the core's current one, so the owner
// can decode from and encode into its own buffers. Its settings are not registered as options
// (ids 10 and 11 stay with the registered JPEG handler); the owner sets them directly.
class TCustomIOJpegFileFormat : public TJpegFileFormat {
public:
    using TJpegFileFormat::TJpegFileFormat;

    void SetCustomIO(const TIOFunctionTable& io) { FCustomIO = io; }
    const TIOFunctionTable& CustomIO() const { return FCustomIO; }

    // Called by the owner with a handle of the supplied table.
    using TJpegFileFormat::LoadImages;
    using TJpegFileFormat::SaveImages;
    using TJpegFileFormat::TestData;
    using TJpegFileFormat::ValidateOptions;

protected:
    void DefineFormat() override;
    TIOFunctionTable SelectIO() const override { return FCustomIO; }
    // Gray8 and R8G8B8 images (and A8R8G8B8, whose alpha is skipped) are written as they are:
    // the owner's image is already in the form its own header describes.
    bool FollowsSaveOverride() const override { return false; }

private:
    TIOFunctionTable FCustomIO = kStreamIO;
};

namespace Detail {

// The CMYK conversion of loaded Adobe files, in place over `count` pixels of 4 bytes: the file
// values are inverted CMYK; the result is B, G, R and an opaque alpha.
void ConvertJpegCmykPixels(std::uint8_t* pixels, std::int64_t count);

}  // namespace Detail

}  // namespace Kovrel
