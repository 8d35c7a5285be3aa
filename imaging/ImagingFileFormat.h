// File format handlers: the base every handler derives from, the registry that holds one
// handler of each kind in a fixed order, format detection, and loading and saving through the
// registry. The numbered options the handlers register are in ImagingOptions.h (included here
// for the callers that set them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingObjects.h"
#include "imaging/ImagingOptions.h"

namespace Kovrel {

// ---- Start-up -------------------------------------------------------------------------------

// Starts the image core once: creates the shared metadata store, builds the pixel format
// catalogue and the canvas class list, and registers the file format handlers in their fixed
// order (RegisterFileFormats), whose settings join the option table. Every registry function
// starts the core on first use, and so do SetOption and GetOption (through the starter the
// registry installs), so calling this is optional; calling it again does nothing.
//
// The core belongs to the calling thread: a thread that uses it gets its own registry, option
// table, shared metadata store and current I/O table, started on first use and ended when the
// thread ends. Threads therefore never see each other's handlers, settings or metadata; a worker
// that should use another thread's settings copies them (Detail::OptionValues). Image records,
// the pixel format catalogue and the limits may be used by any thread.
void StartImaging();

// The store every handler of this thread uses unless it was given its own. Lives as long as
// the thread's core.
TMetadata& SharedMetadata();

// ---- Handler base ---------------------------------------------------------------------------

enum class TFormatFeature : std::uint8_t {
    CanLoad = 0,
    CanSave = 1,
    MultiImage = 2,
};
static_assert(static_cast<int>(TFormatFeature::CanLoad) == 0 &&
              static_cast<int>(TFormatFeature::CanSave) == 1 &&
              static_cast<int>(TFormatFeature::MultiImage) == 2);

class TFormatFeatures {
public:
    constexpr TFormatFeatures() = default;
    constexpr TFormatFeatures(std::initializer_list<TFormatFeature> features) {
        for (const TFormatFeature f : features) Include(f);
    }
    constexpr bool Contains(TFormatFeature feature) const { return (FBits & Bit(feature)) != 0; }
    constexpr void Include(TFormatFeature feature) {
        FBits = static_cast<std::uint8_t>(FBits | Bit(feature));
    }
    constexpr void Exclude(TFormatFeature feature) {
        FBits = static_cast<std::uint8_t>(FBits & ~Bit(feature));
    }
    friend constexpr bool operator==(TFormatFeatures, TFormatFeatures) = default;

private:
    static constexpr unsigned Bit(TFormatFeature f) { return 1u << static_cast<unsigned>(f); }
    std::uint8_t FBits = 0;
};

// The result of MakeSavable: either the caller's own image (shared buffers, never freed here)
// or a converted copy that this guard frees. Move-only. Change the image through Get() only
// when MustBeFreed is set; otherwise it is the caller's record.
class TSavableImageGuard {
public:
    TSavableImageGuard() = default;
    ~TSavableImageGuard() { Reset(); }
    TSavableImageGuard(TSavableImageGuard&& other) noexcept
        : FImage(std::exchange(other.FImage, {})),
          FMustBeFreed(std::exchange(other.FMustBeFreed, false)) {}
    TSavableImageGuard& operator=(TSavableImageGuard&& other) noexcept {
        if (this != &other) {
            Reset();
            FImage = std::exchange(other.FImage, {});
            FMustBeFreed = std::exchange(other.FMustBeFreed, false);
        }
        return *this;
    }
    TSavableImageGuard(const TSavableImageGuard&) = delete;
    TSavableImageGuard& operator=(const TSavableImageGuard&) = delete;

    const TImageData& Get() const noexcept { return FImage; }
    TImageData& Get() noexcept { return FImage; }
    const TImageData* operator->() const noexcept { return &FImage; }
    bool MustBeFreed() const noexcept { return FMustBeFreed; }
    // Frees the image when it is a copy, then empties the guard.
    void Reset() noexcept {
        if (FMustBeFreed) FreeImage(FImage);
        InitImage(FImage);
        FMustBeFreed = false;
    }
    // Takes over a MakeSavable result.
    void Assign(const TImageData& image, bool mustBeFreed) noexcept {
        Reset();
        FImage = image;
        FMustBeFreed = mustBeFreed;
    }

private:
    TImageData FImage;
    bool FMustBeFreed = false;
};

class TImageFileFormat;

namespace Detail {
// Calls a handler's own TestData, without the position repair of TestFormat, so that tests can
// check that the handler leaves the position alone by itself.
bool CallTestData(TImageFileFormat& format, TIOHandle handle);
}  // namespace Detail

// Base of every file format handler. The public members run the whole load and save sequence
// (open the source, test it, prepare the array, check the result, make images savable) and
// leave the format's own reading, writing and testing to the protected virtuals.
//
// Creation has two phases: construct, then Define (which runs DefineFormat; a base-class
// constructor cannot reach the override). CreateFileFormat and RegisterFileFormat do both.
//
// A handler reads and writes only through a copy of GetIO() taken at the start of LoadImages,
// SaveImages and TestData.
class TImageFileFormat {
public:
    // `metadata` is the store used while loading and saving (not owned); null means the shared
    // store of the core.
    explicit TImageFileFormat(TMetadata* metadata = nullptr);
    TImageFileFormat(const TImageFileFormat&) = delete;
    TImageFileFormat& operator=(const TImageFileFormat&) = delete;
    // Undoes the option registrations made through RegisterOption.
    virtual ~TImageFileFormat();

    // The second phase of creation: runs DefineFormat once.
    void Define();

    // "Unknown and unsupported format" until the handler defines it.
    const std::string& Name() const { return FName; }
    // Extensions without the dot, from the masks; the first names the format in messages and
    // detection results.
    const std::vector<std::string>& Extensions() const { return FExtensions; }
    // The first extension, or "" when there is none.
    const std::string& FirstExtension() const;
    const std::vector<std::string>& Masks() const { return FMasks; }
    TFormatFeatures Features() const { return FFeatures; }
    bool CanLoad() const { return FFeatures.Contains(TFormatFeature::CanLoad); }
    bool CanSave() const { return FFeatures.Contains(TFormatFeature::CanSave); }
    bool IsMultiImage() const { return FFeatures.Contains(TFormatFeature::MultiImage); }
    // The range of images SaveImages writes (multi-image handlers), inclusive.
    std::int32_t FirstIndex() const { return FFirstIndex; }
    std::int32_t LastIndex() const { return FLastIndex; }
    TMetadata& Metadata() const { return *FMetadata; }
    // The option ids registered through RegisterOption, in the order of registration.
    const std::vector<std::int32_t>& OptionIds() const { return FOptionIds; }

    // Pixel formats written without conversion. The base answers SavableFormats.
    virtual TPixelFormats GetSavableFormats() const { return FSavableFormats; }
    // The base: the image's format is one of GetSavableFormats.
    virtual bool IsSavable(const TImageData& image) const;

    // The file name part of `fileName` matches one of the masks (Detail::MatchesFileMask).
    bool MatchesFileName(std::string_view fileName) const;
    // Whether the data at the handle's position is in this format. False for a null handle.
    // The position is where it was afterwards, also when TestData forgot to move back.
    [[nodiscard]] bool TestFormat(TIOHandle handle);

    // Gives an image this handler can write: the image itself when it is savable (and no save
    // override format is set), otherwise a converted copy (option 130 first, ConvertToSavable
    // when still needed). `mustBeFreed` tells whether `compatible` is a copy to free after
    // writing. The result says whether `compatible` is savable.
    [[nodiscard]] bool MakeSavable(const TImageData& image, TImageData& compatible,
                                   bool& mustBeFreed);
    // The same, held in a guard that frees the copy.
    [[nodiscard]] bool MakeSavable(const TImageData& image, TSavableImageGuard& compatible);

    // Load every image of the source (the first only with `onlyFirst`, where the handler can
    // stop early) into `images`, which is emptied first. False without an exception when the
    // handler cannot load or decode the data, or an image comes out invalid; the array is then
    // empty. Data that TestData rejects and every error inside raise EImagingError ("Error
    // while loading images from file ..." with " Exception Message: " and the cause).
    [[nodiscard]] bool LoadFromFile(const std::string& fileName, TDynImageDataArray& images,
                                    bool onlyFirst = false);
    // From the stream's position; after an error the position is restored.
    [[nodiscard]] bool LoadFromStream(TStream& stream, TDynImageDataArray& images,
                                      bool onlyFirst = false);
    // From a memory block of `size` bytes.
    [[nodiscard]] bool LoadFromMemory(const void* data, std::int32_t size,
                                      TDynImageDataArray& images, bool onlyFirst = false);

    // Save the images (the first only with `onlyFirst`). A single-image handler given several
    // images writes one file per image, named name000.ext, name001.ext, ... False when the
    // handler cannot save, an image is invalid or the handler fails; errors keep their class
    // and get "Error while saving images to file ..." in front of their message. A file whose
    // save failed is removed, so no partial result is left behind.
    [[nodiscard]] bool SaveToFile(const std::string& fileName, const TDynImageDataArray& images,
                                  bool onlyFirst = false);
    // Into the stream at its position; a single-image handler writes several images one after
    // another. After an error the position is restored.
    [[nodiscard]] bool SaveToStream(TStream& stream, const TDynImageDataArray& images,
                                    bool onlyFirst = false);
    // Into a memory block of `size` bytes; `size` becomes the number of bytes written. The
    // block never grows: when the data does not fit, the result is false.
    [[nodiscard]] bool SaveToMemory(void* data, std::int32_t& size,
                                    const TDynImageDataArray& images, bool onlyFirst = false);

protected:
    // Sets Name, Features, SavableFormats, the masks (AddMasks), the defaults of the handler's
    // settings, and registers them (RegisterOption). The base does nothing.
    virtual void DefineFormat() {}
    // Reads one or more images from the handle into the empty array; with `onlyFirst` it may
    // stop after the first. Called only with a valid handle whose data passed TestData. False
    // for data it cannot decode (the base then frees whatever is in the array). The base
    // raises "Image Format "%s" does not support loading images.".
    virtual bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst);
    // Writes the image at `index` (single-image handlers) or images FirstIndex..LastIndex
    // (multi-image handlers), each made savable with MakeSavable first. Called only after the
    // images and the index were checked. The base raises "Image Format "%s" does not support
    // saving images.".
    virtual bool SaveImages(TIOHandle handle, const TDynImageDataArray& images, std::int32_t index);
    // Converts `image` (a private copy) into one of the savable formats; `info` is the entry
    // of its current format. The base does nothing.
    virtual void ConvertToSavable(TImageData& image, const TFormatInfo& info);
    // Reads the signature or header and moves back by the bytes read; says whether the data is
    // in this format. A null handle gives false. The base says false.
    virtual bool TestData(TIOHandle handle);
    // Puts the handler's settings back into their valid ranges; run before every load and
    // save. The base does nothing.
    virtual void ValidateOptions() {}

    // For TestData: reads up to bytes.size() bytes at the handle's position through `io` (the
    // current table when none is given) and moves back by what was read. The count read (0 for
    // a null handle); bytes past it are zero.
    static std::size_t PeekHeader(const TIOFunctionTable& io, TIOHandle handle,
                                  std::span<std::uint8_t> bytes);
    static std::size_t PeekHeader(TIOHandle handle, std::span<std::uint8_t> bytes) {
        return PeekHeader(GetIO(), handle, bytes);
    }

    // Replaces the masks with the comma-separated `masks` (each trimmed; empty ones skipped)
    // and takes the extensions from them: the text after the last dot ("." itself when
    // nothing follows the dot), except "*" and empty ones.
    void AddMasks(std::string_view masks);
    // Registers a setting of this handler as option `id`; a later registration of the id
    // replaces it. The registration leaves with the handler: the id then reaches the variable
    // registered before it (or none). Handlers register their settings through here, not
    // through RegisterOptionVariable, so an id never outlives the field behind it.
    bool RegisterOption(std::int32_t id, std::int32_t& variable);

    std::string FName;
    TFormatFeatures FFeatures;
    TPixelFormats FSavableFormats;
    std::int32_t FFirstIndex = 0;
    std::int32_t FLastIndex = 0;

private:
    friend bool Detail::CallTestData(TImageFileFormat& format, TIOHandle handle);

    // Clears the loaded metadata and empties the array; false for a null handle.
    bool PrepareLoad(TIOHandle handle, TDynImageDataArray& images);
    // The end of a load: false frees the array; a good result gets the load override format.
    bool FinishLoad(bool ok, TDynImageDataArray& images);
    // The whole load from an opened handle; raises the invalid-data error with `source`.
    bool LoadFromHandle(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst,
                        const std::string& invalidMessage);
    // Checks the handler, the images and the index before SaveImages (index is in/out).
    bool PrepareSave(const TDynImageDataArray& images, std::int32_t& index);
    // Prepare and SaveImages at `index`.
    bool SaveAtIndex(TIOHandle handle, const TDynImageDataArray& images, std::int32_t index);
    // One image per stream, or all of them through the handler (multi-image or onlyFirst).
    bool SaveToHandle(TIOHandle handle, const TDynImageDataArray& images, bool onlyFirst);
    // One file, created or truncated; removed again when the save fails.
    bool SaveOneFile(const std::string& fileName, const TDynImageDataArray& images,
                     std::int32_t index);

    std::vector<std::string> FExtensions;
    std::vector<std::string> FMasks;
    TMetadata* FMetadata;
    bool FDefined = false;
    std::vector<std::int32_t> FOptionIds;  // ids registered through RegisterOption
};

// A handler of class TFormat, constructed and defined (not registered).
template <class TFormat, class... TArgs>
std::unique_ptr<TFormat> CreateFileFormat(TArgs&&... args) {
    auto format = std::make_unique<TFormat>(std::forward<TArgs>(args)...);
    format->Define();
    return format;
}

// ---- Registry -------------------------------------------------------------------------------

// Appends a handler to the registry (defining it when that has not happened) and returns it.
// The registry owns it until the core ends.
TImageFileFormat& RegisterFileFormat(std::unique_ptr<TImageFileFormat> format);
// Creates one handler of class TFormat with the shared metadata store and appends it.
template <class TFormat>
TFormat& RegisterFileFormat() {
    auto format = CreateFileFormat<TFormat>();
    TFormat& result = *format;
    RegisterFileFormat(std::unique_ptr<TImageFileFormat>(std::move(format)));
    return result;
}

// Registers the handlers of every file format family in their fixed order. Called once by
// StartImaging; its list is in imaging/formats/RegisterFormats.cpp.
void RegisterFileFormats();

// The registered handlers in registration order.
std::vector<TImageFileFormat*> GetFileFormats();

// The last registered handler whose extensions contain `ext` (no dot; case ignored), or null.
TImageFileFormat* FindFormatByExt(std::string_view ext);
// The last registered handler whose masks match the file name part of `fileName`, or null.
TImageFileFormat* FindFormatByFileName(std::string_view fileName);

// The handler that recognises the file's content: first among those whose masks match the
// name, then among all, each pass in registration order. Null when none does. A file that
// cannot be opened raises the stream layer's EFileError.
TImageFileFormat* FindFormatForFile(const std::string& fileName);
// The handler that recognises the data at the stream's position, in registration order.
TImageFileFormat* FindFormatForStream(TStream& stream);
TImageFileFormat* FindFormatForMemory(const void* data, std::int32_t size);

// The first extension of that handler, or "".
std::string DetermineFileFormat(const std::string& fileName);
std::string DetermineStreamFormat(TStream& stream);
std::string DetermineMemoryFormat(const void* data, std::int32_t size);

// Load the first image of the source into `image`. When no handler recognises the data the
// result is false and `image` is untouched; otherwise `image` is freed first. Errors of the
// handler's load pass through (wrapped, see LoadFromFile); so does a file that cannot be
// opened.
[[nodiscard]] bool LoadImageFromFile(const std::string& fileName, TImageData& image);
// Raises "Input stream has no data. Check Position property." when the stream is at its end.
[[nodiscard]] bool LoadImageFromStream(TStream& stream, TImageData& image);
[[nodiscard]] bool LoadImageFromMemory(const void* data, std::int32_t size, TImageData& image);

// Load every image of the source into `images` (freed first when a handler recognises the
// data; untouched otherwise).
[[nodiscard]] bool LoadMultiImageFromFile(const std::string& fileName, TDynImageDataArray& images);
[[nodiscard]] bool LoadMultiImageFromStream(TStream& stream, TDynImageDataArray& images);
[[nodiscard]] bool LoadMultiImageFromMemory(const void* data, std::int32_t size,
                                            TDynImageDataArray& images);

// Save one image with the handler chosen by the file name (masks) or by the extension `ext`.
// False when no handler fits or it cannot save the image.
[[nodiscard]] bool SaveImageToFile(const std::string& fileName, const TImageData& image);
[[nodiscard]] bool SaveImageToStream(std::string_view ext, TStream& stream,
                                     const TImageData& image);
// `size` is the block's size in and the bytes written out.
[[nodiscard]] bool SaveImageToMemory(std::string_view ext, void* data, std::int32_t& size,
                                     const TImageData& image);

// Save every image; single-image formats write name000.ext, name001.ext, ... to files and
// one image after another to streams and memory.
[[nodiscard]] bool SaveMultiImageToFile(const std::string& fileName,
                                        const TDynImageDataArray& images);
[[nodiscard]] bool SaveMultiImageToStream(std::string_view ext, TStream& stream,
                                          const TDynImageDataArray& images);
[[nodiscard]] bool SaveMultiImageToMemory(std::string_view ext, void* data, std::int32_t& size,
                                          const TDynImageDataArray& images);

namespace Detail {

// File mask matching of the registry: case is ignored, "*" matches any run of characters
// (also none), "?" any one character; an empty mask matches anything, and once the name is
// used up, "*" and "?" left at the end of the mask are ignored.
bool MatchesFileMask(std::string_view name, std::string_view mask);
// The name of image `index` when a single-image format saves several images to files:
// the name without its extension, the index as at least three digits, the extension
// (out.bmp -> out000.bmp).
std::string MultiImageFileName(std::string_view fileName, std::int32_t index);
// Takes a handler out of the registry and hands it back (null when it is not registered).
// For tests that register handlers of their own.
std::unique_ptr<TImageFileFormat> UnregisterFileFormat(const TImageFileFormat& format);

}  // namespace Detail

}  // namespace Kovrel
