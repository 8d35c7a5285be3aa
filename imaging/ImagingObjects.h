// Image objects (one or several image records behind an object with load, save and transform
// operations and change notifications) and the metadata store, where handlers put the values of
// a file that are not pixels (physical pixel size, frame delays, gamma) while loading and look
// for such values while saving.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "imaging/Imaging.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"

namespace Kovrel {

// ---- Metadata -------------------------------------------------------------------------------

// The value of a metadata item: null (std::monostate, what an absent key gives), an integer, a
// float or a text.
using TMetaValue = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool IsNullMetaValue(const TMetaValue& value) {
    return std::holds_alternative<std::monostate>(value);
}
// The value as a number: integers and floats as they are, anything else `fallback`.
double MetaValueAsFloat(const TMetaValue& value, double fallback);
// Integers as they are, floats truncated toward zero (when they fit), anything else `fallback`.
std::int64_t MetaValueAsInt(const TMetaValue& value, std::int64_t fallback);

struct TMetadataItem {
    std::string Id;
    std::int32_t ImageIndex = 0;
    TMetaValue Value;
};

// Item names used by the core: the width and height of one pixel in micrometres (floats).
inline constexpr const char* kMetaPhysicalPixelSizeX = "PhysicalPixelSizeX";
inline constexpr const char* kMetaPhysicalPixelSizeY = "PhysicalPixelSizeY";

// Units of the physical pixel size. Every unit but SizeInMicroMeters is a density: a stored
// size and a density convert into each other as factor / value.
enum class TResolutionUnit : std::int32_t {
    SizeInMicroMeters = 0,
    DotsPerInch = 1,        // factor 25400
    DotsPerMeter = 2,       // factor 1000000
    DotsPerCentimeter = 3,  // factor 10000
};
static_assert(sizeof(TResolutionUnit) == 4);
static_assert(static_cast<std::int32_t>(TResolutionUnit::SizeInMicroMeters) == 0 &&
              static_cast<std::int32_t>(TResolutionUnit::DotsPerInch) == 1 &&
              static_cast<std::int32_t>(TResolutionUnit::DotsPerMeter) == 2 &&
              static_cast<std::int32_t>(TResolutionUnit::DotsPerCentimeter) == 3);

namespace Detail {

// The key of an item: the id alone for image 0, "id/index" otherwise (FrameDelay/3).
std::string MetaItemKey(std::string_view id, std::int32_t imageIndex);
// A value in `unit` as micrometres, and back (the same factor / value both ways). Values that
// are not positive are passed through unchanged: a zero density would otherwise become an
// infinite size, and negative values mean "unknown" to GetPhysicalPixelSize.
double ResolutionToMicroMeters(TResolutionUnit unit, double value);
double MicroMetersToResolution(TResolutionUnit unit, double value);

}  // namespace Detail

class TMetadata {
public:
    // Key -> item, sorted by key.
    using TItemList = std::map<std::string, TMetadataItem, std::less<>>;

    TMetadata() = default;
    TMetadata(const TMetadata&) = delete;
    TMetadata& operator=(const TMetadata&) = delete;

    // Stores the value under the item's key, replacing an item with that key.
    void SetMetaItem(std::string_view id, TMetaValue value, std::int32_t imageIndex = 0);
    void SetMetaItemForSaving(std::string_view id, TMetaValue value, std::int32_t imageIndex = 0);
    // The stored value, or null when the key is absent.
    TMetaValue GetMetaItem(std::string_view id, std::int32_t imageIndex = 0) const;
    TMetaValue GetSaveMetaItem(std::string_view id, std::int32_t imageIndex = 0) const;
    bool HasMetaItem(std::string_view id, std::int32_t imageIndex = 0) const;
    bool HasMetaItemForSaving(std::string_view id, std::int32_t imageIndex = 0) const;
    void ClearMetaItems() { FLoadedItems.clear(); }
    void ClearMetaItemsForSaving() { FSaveItems.clear(); }

    // Stores x and y, given in `unit`, as micrometres under PhysicalPixelSizeX / Y in the loaded
    // items, or in the save items with `forSaving`.
    void SetPhysicalPixelSize(TResolutionUnit unit, double x, double y, bool forSaving,
                              std::int32_t imageIndex = 0);
    // Reads both sizes from the chosen list and converts them to `unit`. False, with x and y
    // -1, when neither is there; otherwise a missing or negative one takes the other's value.
    [[nodiscard]] bool GetPhysicalPixelSize(TResolutionUnit unit, double& x, double& y,
                                            bool forSaving, std::int32_t imageIndex = 0) const;

    const TItemList& LoadedItems() const { return FLoadedItems; }
    const TItemList& SaveItems() const { return FSaveItems; }

private:
    static void Store(TItemList& list, std::string_view id, TMetaValue value,
                      std::int32_t imageIndex);
    static TMetaValue Lookup(const TItemList& list, std::string_view id, std::int32_t imageIndex);

    TItemList FLoadedItems;  // filled while loading
    TItemList FSaveItems;    // values meant to be written while saving
};

// ---- Image objects --------------------------------------------------------------------------

class TSingleImage;
class TMultiImage;

// Base of the image objects. ImageData points at the current record (or is null); the two
// events tell owners (canvases, views) that dimensions or pixels may have changed.
class TBaseImage {
public:
    using TNotifyEvent = std::function<void(TBaseImage& sender)>;

    TBaseImage() = default;
    TBaseImage(const TBaseImage&) = delete;
    TBaseImage& operator=(const TBaseImage&) = delete;
    virtual ~TBaseImage() = default;

    // Copies from another image object. The base accepts nothing and raises EImagingError
    // ("Cannot assign a TMultiImage to a TBaseImage.").
    virtual void Assign(const TBaseImage& source);
    // Points ImageData at the current record.
    virtual void UpdateImageData() {}
    // Fires OnDataSizeChanged when set, then DoPixelsChanged.
    virtual void DoDataSizeChanged();
    // Fires OnPixelsChanged when set.
    virtual void DoPixelsChanged();
    // Loads the first image of the file into the current record; on success DoDataSizeChanged.
    // A failed load leaves the record as the core left it (the previous image when no handler
    // recognises the file). Errors of the core pass through.
    [[nodiscard]] virtual bool LoadFromFile(const std::string& fileName);
    [[nodiscard]] virtual bool LoadFromStream(TStream& stream);
    // Save the current record when it is valid.
    [[nodiscard]] bool SaveToFile(const std::string& fileName) const;
    [[nodiscard]] bool SaveToStream(std::string_view ext, TStream& stream) const;

    // Transforms of the current record, when it is valid. Resize fires DoDataSizeChanged, the
    // others DoPixelsChanged.
    [[nodiscard]] bool Resize(std::int32_t width, std::int32_t height, TStretchFilter filter);
    [[nodiscard]] bool Flip();
    [[nodiscard]] bool Mirror();
    void Rotate(float angle);

    // The class name, for messages.
    virtual const char* ClassName() const { return "TBaseImage"; }

    TImageData* ImageData() const { return FImageData; }
    // The current record exists and passes TestImage.
    bool Valid() const;

    TNotifyEvent OnDataSizeChanged;
    TNotifyEvent OnPixelsChanged;

protected:
    TImageData* FImageData = nullptr;
};

// One image record, owned and always current.
class TSingleImage : public TBaseImage {
public:
    TSingleImage();
    ~TSingleImage() override;

    // From a TSingleImage its record, from a TMultiImage its active record (when that is
    // invalid this image is emptied), otherwise the base behaviour. The record is cloned; an
    // invalid one empties this image. DoDataSizeChanged follows.
    void Assign(const TBaseImage& source) override;
    void UpdateImageData() override { FImageData = &FSingleImage; }
    const char* ClassName() const override { return "TSingleImage"; }

    // Frees the record back to its initial state.
    void Clear();

private:
    // Takes a clone of `record`, or empties this image when it is invalid.
    void TakeRecord(const TImageData& record);

    TImageData FSingleImage;
};

// Several image records with one active. ImageData points at the active record, or is null
// while there are no images.
class TMultiImage : public TBaseImage {
public:
    // The size and format of the images SetImageCount appends.
    static constexpr std::int32_t kNewImageSize = 16;

    TMultiImage();
    ~TMultiImage() override;

    // From a TMultiImage all its records (cloned; invalid ones replaced by new images) and its
    // active index; from a TSingleImage its record as the only image (a new image when it is
    // invalid), active 0; otherwise the base behaviour. DoDataSizeChanged follows.
    void Assign(const TBaseImage& source) override;
    // No images: ActiveImage -1 and no ImageData; otherwise ActiveImage is clamped to the
    // array and ImageData points at it.
    void UpdateImageData() override;
    // Creates the first image when there is none, then loads into the active one.
    [[nodiscard]] bool LoadFromFile(const std::string& fileName) override;
    [[nodiscard]] bool LoadFromStream(TStream& stream) override;
    const char* ClassName() const override { return "TMultiImage"; }

    // Growing appends new 16 x 16 A8R8G8B8 images; shrinking frees the records beyond `count`
    // (a negative count counts as 0).
    void SetImageCount(std::int32_t count);
    std::int32_t ImageCount() const { return static_cast<std::int32_t>(FImages.size()); }
    std::int32_t ActiveImage() const { return FActiveImage; }
    // Makes image `index` active (clamped to the array).
    void SetActiveImage(std::int32_t index);
    const TDynImageDataArray& Images() const { return FImages; }
    // Frees every image.
    void ClearAll();

private:
    TDynImageDataArray FImages;
    std::int32_t FActiveImage = -1;
};

}  // namespace Kovrel
