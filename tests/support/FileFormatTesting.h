// Test-only file format handlers and helpers for driving handlers and the registry in tests.
//
// The raw test format: a 4-byte magic ("KRW1" multi-image, "KSR1" single-image), a u32 image
// count, a u32 marker (the handler's option kTestMarkerOption at save time), then per image
// u32 width, u32 height, u32 pixel format ordinal and the pixel bytes; little-endian. Only
// A8R8G8B8 and Gray8 are stored; everything else is made savable first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel::Test {

// The option id of the raw handlers' marker setting (default 3, valid 0..9).
inline constexpr std::int32_t kTestMarkerOption = 240;
inline constexpr std::int32_t kTestMarkerDefault = 3;

inline constexpr std::string_view kMultiRawMagic = "KRW1";
inline constexpr std::string_view kSingleRawMagic = "KSR1";

// The shared code of the two raw handlers.
class TTestRawFileFormat : public TImageFileFormat {
public:
    std::int32_t Marker = kTestMarkerDefault;

protected:
    TTestRawFileFormat(std::string_view name, std::string_view masks, std::string_view magic,
                       TFormatFeatures features);
    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    // Raises an EImagingError ("Raw test image has unknown pixel format %d.") for a format
    // ordinal it does not store; false for truncated or oversized data.
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
    // Gray formats without alpha to Gray8, everything else to A8R8G8B8.
    void ConvertToSavable(TImageData& image, const TFormatInfo& info) override;
    void ValidateOptions() override;

private:
    std::string_view FDefName, FDefMasks, FMagic;
    TFormatFeatures FDefFeatures;
};

// "Kovrel Raw Test Image", "*.krw,*.kraw", load, save, multi-image.
class TTestMultiRawFileFormat : public TTestRawFileFormat {
public:
    TTestMultiRawFileFormat();
};

// "Kovrel Single Raw Test Image", "*.ksr", load and save, one image per file.
class TTestSingleRawFileFormat : public TTestRawFileFormat {
public:
    TTestSingleRawFileFormat();
};

// "Kovrel Greedy Test Image", "*.kgr", load only: accepts any data whose first byte is 'K'
// (so both raw formats too) and never decodes anything.
class TTestGreedyFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

protected:
    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
};

// The bytes of a raw test file holding `images` as they are (their formats are not checked).
std::vector<std::uint8_t> RawTestBytes(std::string_view magic, const TDynImageDataArray& images,
                                       std::uint32_t marker = kTestMarkerDefault);

// A handler registered in the registry for the scope, and taken out again afterwards.
template <class TFormat>
class TScopedFileFormat {
public:
    TScopedFileFormat() : FFormat(&RegisterFileFormat<TFormat>()) {}
    ~TScopedFileFormat() { (void)Detail::UnregisterFileFormat(*FFormat); }
    TScopedFileFormat(const TScopedFileFormat&) = delete;
    TScopedFileFormat& operator=(const TScopedFileFormat&) = delete;
    TFormat& Get() const { return *FFormat; }

private:
    TFormat* FFormat;
};

// What a handler's own TestData did with a memory block read from `start`.
struct TTestDataResult {
    bool Accepted = false;
    std::int32_t PositionAfter = -1;
};
TTestDataResult RunTestData(TImageFileFormat& format, std::span<const std::uint8_t> bytes,
                            std::int32_t start = 0);
template <class TFormat>
TTestDataResult RunTestData(std::span<const std::uint8_t> bytes, std::int32_t start = 0) {
    const auto format = CreateFileFormat<TFormat>();
    return RunTestData(*format, bytes, start);
}

// What loading bytes from memory through a handler gave: its result, whether it raised (with the
// message), and the images, freed with the result.
struct TLoadedImages {
    bool Ok = false;
    bool Raised = false;
    std::string Error;
    TImageArrayGuard Images;

    std::size_t Count() const { return Images.Get().size(); }
    const TImageData& operator[](std::size_t i) const { return Images.Get()[i]; }
    const TImageData& First() const { return Images.Get().front(); }
};
TLoadedImages LoadFromBytes(TImageFileFormat& format, std::span<const std::uint8_t> bytes,
                            bool onlyFirst = false);
// Through a fresh handler of class TFormat constructed with `args` (e.g. a metadata store).
template <class TFormat, class... TArgs>
TLoadedImages LoadFromBytes(std::span<const std::uint8_t> bytes, TArgs&&... args) {
    const auto format = CreateFileFormat<TFormat>(std::forward<TArgs>(args)...);
    return LoadFromBytes(*format, bytes);
}

// The same for files of one image: the image in a guard of its own (a test failure when a
// successful load gives more than one).
struct TLoadedImage {
    bool Ok = false;
    bool Raised = false;
    std::string Error;
    TImageGuard Image;
};
TLoadedImage LoadImageFromBytes(TImageFileFormat& format, std::span<const std::uint8_t> bytes);
template <class TFormat, class... TArgs>
TLoadedImage LoadImageFromBytes(std::span<const std::uint8_t> bytes, TArgs&&... args) {
    const auto format = CreateFileFormat<TFormat>(std::forward<TArgs>(args)...);
    return LoadImageFromBytes(*format, bytes);
}
// Through the registry, which picks the handler by content.
TLoadedImage LoadImageByContent(std::span<const std::uint8_t> bytes);

// A new image (the caller frees it) whose first bytes are `bits`; the rest stay zero.
TImageData ImageOfBytes(std::int32_t width, std::int32_t height, TPixelFormat format,
                        const std::vector<std::uint8_t>& bits = {});

// The pixel bytes of an image (Size bytes from Bits).
std::vector<std::uint8_t> PixelBytes(const TImageData& image);

// The bytes `format` writes for `images` into a memory stream (a test failure when it fails).
std::vector<std::uint8_t> SaveToBytes(TImageFileFormat& format, const TDynImageDataArray& images);

// A whole zlib stream inflated by zlib itself (a test failure unless it ends properly).
std::vector<std::uint8_t> InflateZlib(std::span<const std::uint8_t> data);

// The prefix lengths worth loading of a file of `size` bytes: every length below `every`, then
// `spread` lengths evenly between `every` and `size` (the whole file excluded), ascending.
std::vector<std::size_t> PrefixLengths(std::size_t size, std::size_t every, std::size_t spread);

}  // namespace Kovrel::Test
