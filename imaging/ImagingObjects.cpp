/*
 * Holds metadata values in two separate lists, one for loaded items and one for items to be saved,
 * and implements the image objects that wrap raw image records. The shared image operations reach
 * pixels only through FImageData, which each derived class points at a record it owns. A single
 * image keeps one fixed record, while a multi-image points into its array and so has to call
 * UpdateImageData after the array or the active index changes. Loads and size changes alter the
 * record first and notify listeners only after they succeed.
 */
#include "imaging/ImagingObjects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

// ---- Metadata -------------------------------------------------------------------------------

double MetaValueAsFloat(const TMetaValue& value, double fallback) {
    // Integers beyond 2^53 in magnitude may be rounded here, because a double cannot hold all of
    // them exactly.
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* f = std::get_if<double>(&value)) return *f;
    return fallback;
}

std::int64_t MetaValueAsInt(const TMetaValue& value, std::int64_t fallback) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* f = std::get_if<double>(&value)) {
        // 2^63 as a double: the first value that no longer fits.
        constexpr double kLimit = 9223372036854775808.0;
        // The range is tested before the cast because converting a double that does not fit is
        // undefined behaviour in C++. 2.9 gives 2 and -2.9 gives -2, while NaN, infinities and
        // 1e19 give the fallback.
        if (std::isfinite(*f) && *f > -kLimit && *f < kLimit) return static_cast<std::int64_t>(*f);
    }
    return fallback;
}

namespace Detail {

// Keys sort as text, so a walk through a list meets FrameDelay/10 before FrameDelay/2.
std::string MetaItemKey(std::string_view id, std::int32_t imageIndex) {
    std::string key(id);
    if (imageIndex != 0) key += FormatText("/%d", imageIndex);
    return key;
}

namespace {

// Gives the micrometres in one inch, metre or centimetre. Zero marks a unit that needs no
// conversion.
double ResolutionFactor(TResolutionUnit unit) {
    switch (unit) {
        case TResolutionUnit::DotsPerInch:
            return 25400.0;
        case TResolutionUnit::DotsPerMeter:
            return 1000000.0;
        case TResolutionUnit::DotsPerCentimeter:
            return 10000.0;
        case TResolutionUnit::SizeInMicroMeters:
            break;
    }
    return 0.0;  // sizes in micrometres, and unknown units, are taken as they are
}

// The formula is its own inverse, which is why both public directions share it: 300 dots per inch
// give 25400 / 300 = 84.67 micrometres, and 25400 / 84.67 gives 300 again.
double ConvertResolution(TResolutionUnit unit, double value) {
    const double factor = ResolutionFactor(unit);
    return factor != 0.0 && value > 0.0 ? factor / value : value;
}

}  // namespace

double ResolutionToMicroMeters(TResolutionUnit unit, double value) {
    return ConvertResolution(unit, value);
}

double MicroMetersToResolution(TResolutionUnit unit, double value) {
    return ConvertResolution(unit, value);
}

}  // namespace Detail

void TMetadata::Store(TItemList& list, std::string_view id, TMetaValue value,
                      std::int32_t imageIndex) {
    // The subscript finds the item or creates an empty one, and all three fields are then written,
    // so nothing of a replaced item survives. Id and index are kept beside the value so that a
    // reader of the list need not parse the key.
    TMetadataItem& item = list[Detail::MetaItemKey(id, imageIndex)];
    item.Id = std::string(id);
    item.ImageIndex = imageIndex;
    item.Value = std::move(value);
}

TMetaValue TMetadata::Lookup(const TItemList& list, std::string_view id, std::int32_t imageIndex) {
    const auto it = list.find(Detail::MetaItemKey(id, imageIndex));
    return it != list.end() ? it->second.Value : TMetaValue{};
}

void TMetadata::SetMetaItem(std::string_view id, TMetaValue value, std::int32_t imageIndex) {
    Store(FLoadedItems, id, std::move(value), imageIndex);
}

void TMetadata::SetMetaItemForSaving(std::string_view id, TMetaValue value,
                                     std::int32_t imageIndex) {
    Store(FSaveItems, id, std::move(value), imageIndex);
}

TMetaValue TMetadata::GetMetaItem(std::string_view id, std::int32_t imageIndex) const {
    return Lookup(FLoadedItems, id, imageIndex);
}

TMetaValue TMetadata::GetSaveMetaItem(std::string_view id, std::int32_t imageIndex) const {
    return Lookup(FSaveItems, id, imageIndex);
}

// An item stored with a null value counts as present here, although GetMetaItem returns null for
// it just as for an absent key.
bool TMetadata::HasMetaItem(std::string_view id, std::int32_t imageIndex) const {
    return FLoadedItems.contains(Detail::MetaItemKey(id, imageIndex));
}

bool TMetadata::HasMetaItemForSaving(std::string_view id, std::int32_t imageIndex) const {
    return FSaveItems.contains(Detail::MetaItemKey(id, imageIndex));
}

void TMetadata::SetPhysicalPixelSize(TResolutionUnit unit, double x, double y, bool forSaving,
                                     std::int32_t imageIndex) {
    TItemList& list = forSaving ? FSaveItems : FLoadedItems;
    Store(list, kMetaPhysicalPixelSizeX, Detail::ResolutionToMicroMeters(unit, x), imageIndex);
    Store(list, kMetaPhysicalPixelSizeY, Detail::ResolutionToMicroMeters(unit, y), imageIndex);
}

bool TMetadata::GetPhysicalPixelSize(TResolutionUnit unit, double& x, double& y, bool forSaving,
                                     std::int32_t imageIndex) const {
    const TItemList& list = forSaving ? FSaveItems : FLoadedItems;
    const TMetaValue valueX = Lookup(list, kMetaPhysicalPixelSizeX, imageIndex);
    const TMetaValue valueY = Lookup(list, kMetaPhysicalPixelSizeY, imageIndex);
    // Set before the early return, so the caller gets defined values on failure too.
    x = -1;
    y = -1;
    if (IsNullMetaValue(valueX) && IsNullMetaValue(valueY)) return false;
    // A value that is not a number counts as missing.
    x = MetaValueAsFloat(valueX, -1);
    y = MetaValueAsFloat(valueY, -1);
    // With only a width of 84.67 stored, y is -1 here and becomes 84.67. If neither value is a
    // usable number, both stay negative through the conversion and the result is still true, so
    // callers need to check the sign.
    if (x < 0) x = y;
    if (y < 0) y = x;
    x = Detail::MicroMetersToResolution(unit, x);
    y = Detail::MicroMetersToResolution(unit, y);
    return true;
}

// ---- TBaseImage -----------------------------------------------------------------------------

void TBaseImage::Assign(const TBaseImage& source) {
    // ClassName is virtual, so the message names the actual classes even when a derived Assign
    // falls back to this one.
    throw EImagingError(FormatText("Cannot assign a %s to a %s.", source.ClassName(), ClassName()));
}

void TBaseImage::DoDataSizeChanged() {
    if (OnDataSizeChanged) OnDataSizeChanged(*this);
    // A listener that watches only pixels thus hears about size changes as well.
    DoPixelsChanged();
}

void TBaseImage::DoPixelsChanged() {
    if (OnPixelsChanged) OnPixelsChanged(*this);
}

bool TBaseImage::Valid() const { return FImageData != nullptr && TestImage(*FImageData); }

bool TBaseImage::LoadFromFile(const std::string& fileName) {
    // Only the pointer is checked, not Valid, because an empty record is a proper target for a
    // load.
    if (FImageData == nullptr || !LoadImageFromFile(fileName, *FImageData)) return false;
    DoDataSizeChanged();
    return true;
}

bool TBaseImage::LoadFromStream(TStream& stream) {
    if (FImageData == nullptr || !LoadImageFromStream(stream, *FImageData)) return false;
    DoDataSizeChanged();
    return true;
}

bool TBaseImage::SaveToFile(const std::string& fileName) const {
    return Valid() && SaveImageToFile(fileName, *FImageData);
}

bool TBaseImage::SaveToStream(std::string_view ext, TStream& stream) const {
    return Valid() && SaveImageToStream(ext, stream, *FImageData);
}

bool TBaseImage::Resize(std::int32_t width, std::int32_t height, TStretchFilter filter) {
    if (!Valid() || !ResizeImage(*FImageData, width, height, filter)) return false;
    DoDataSizeChanged();
    return true;
}

bool TBaseImage::Flip() {
    if (!Valid() || !FlipImage(*FImageData)) return false;
    DoPixelsChanged();
    return true;
}

bool TBaseImage::Mirror() {
    if (!Valid() || !MirrorImage(*FImageData)) return false;
    DoPixelsChanged();
    return true;
}

void TBaseImage::Rotate(float angle) {
    if (!Valid()) return;
    RotateImage(*FImageData, angle);
    DoPixelsChanged();
}

// ---- TSingleImage ---------------------------------------------------------------------------

TSingleImage::TSingleImage() { FImageData = &FSingleImage; }

TSingleImage::~TSingleImage() { FreeImage(FSingleImage); }

// FImageData keeps pointing at the emptied record, so a later load can fill it again.
void TSingleImage::Clear() { FreeImage(FSingleImage); }

void TSingleImage::TakeRecord(const TImageData& record) {
    // Assigning an image to itself changes nothing and fires no event.
    if (&record == &FSingleImage) return;
    if (TestImage(record)) {
        TImageData clone;
        // The clone is made before the old record is freed, so the old image stays if cloning
        // fails. On success the clone's pixels pass to FSingleImage and must not be freed here.
        if (CloneImage(record, clone)) {
            FreeImage(FSingleImage);
            FSingleImage = clone;
        }
    } else {
        FreeImage(FSingleImage);
    }
    DoDataSizeChanged();
}

void TSingleImage::Assign(const TBaseImage& source) {
    if (const auto* single = dynamic_cast<const TSingleImage*>(&source)) {
        TakeRecord(single->FSingleImage);
    } else if (const auto* multi = dynamic_cast<const TMultiImage*>(&source)) {
        // ImageData is null for a multi-image without images, so that test has to come before the
        // dereference.
        if (multi->ImageData() != nullptr && TestImage(*multi->ImageData())) {
            TakeRecord(*multi->ImageData());
        } else {
            FreeImage(FSingleImage);
            DoDataSizeChanged();
        }
    } else {
        TBaseImage::Assign(source);
    }
}

// ---- TMultiImage ----------------------------------------------------------------------------

namespace {

// The image a multi-image object appends or puts in place of an invalid record.
TImageData NewDefaultImage() {
    TImageData image;
    if (!NewImage(TMultiImage::kNewImageSize, TMultiImage::kNewImageSize, TPixelFormat::Default,
                  image))
        InitImage(image);
    // If creation failed, this is an initialised empty record, so callers cannot assume a valid
    // image.
    return image;
}

// A clone of `record`, or a new image when it is invalid.
TImageData CloneOrNew(const TImageData& record) {
    TImageData clone;
    // A failed clone also ends in a new default image, which keeps the number of images the same
    // as in the source.
    if (TestImage(record) && CloneImage(record, clone)) return clone;
    return NewDefaultImage();
}

}  // namespace

TMultiImage::TMultiImage() { UpdateImageData(); }

TMultiImage::~TMultiImage() { FreeImages(FImages); }

void TMultiImage::UpdateImageData() {
    if (FImages.empty()) {
        FActiveImage = -1;
        FImageData = nullptr;
        return;
    }
    // With three images an index of 5 becomes 2. The -1 of an empty object becomes 0 once images
    // exist, so the first one turns active.
    FActiveImage = std::clamp(FActiveImage, 0, ImageCount() - 1);
    FImageData = &FImages[static_cast<std::size_t>(FActiveImage)];
}

void TMultiImage::SetActiveImage(std::int32_t index) {
    FActiveImage = index;
    UpdateImageData();
}

void TMultiImage::SetImageCount(std::int32_t count) {
    count = std::max(count, 0);
    const auto newSize = static_cast<std::size_t>(count);
    if (newSize > FImages.size()) {
        // With the room reserved, push_back need not allocate and so cannot fail between creating
        // an image and storing it.
        FImages.reserve(newSize);
        while (FImages.size() < newSize) FImages.push_back(NewDefaultImage());
    } else {
        // Records do not free their own pixels, so this must happen before resize drops them.
        for (std::size_t i = newSize; i < FImages.size(); ++i) FreeImage(FImages[i]);
        FImages.resize(newSize);
    }
    UpdateImageData();
}

void TMultiImage::ClearAll() { SetImageCount(0); }

void TMultiImage::Assign(const TBaseImage& source) {
    if (&source == this) return;
    if (const auto* multi = dynamic_cast<const TMultiImage*>(&source)) {
        // The clones gather in a guard first, and the old images are freed only when all clones
        // exist. An exception while cloning therefore leaves this object as it was.
        TImageArrayGuard copies;
        copies.Get().reserve(multi->FImages.size());
        for (const TImageData& record : multi->FImages) copies.Get().push_back(CloneOrNew(record));
        FreeImages(FImages);
        FImages = copies.Release();
        FActiveImage = multi->FActiveImage;
    } else if (const auto* single = dynamic_cast<const TSingleImage*>(&source)) {
        // A single image sets its pointer on construction, so the dereference needs no null test.
        TImageGuard copy(CloneOrNew(*single->ImageData()));
        FreeImages(FImages);
        FImages.assign(1, copy.Release());
        FActiveImage = 0;
    } else {
        TBaseImage::Assign(source);
        return;
    }
    // Must precede the event: until then FImageData may point into the freed array, and listeners
    // may read it.
    UpdateImageData();
    DoDataSizeChanged();
}

bool TMultiImage::LoadFromFile(const std::string& fileName) {
    // The base load refuses a null FImageData, so an empty object needs a record first. That image
    // remains even if the load fails.
    if (FImages.empty()) SetImageCount(1);
    return TBaseImage::LoadFromFile(fileName);
}

bool TMultiImage::LoadFromStream(TStream& stream) {
    if (FImages.empty()) SetImageCount(1);
    return TBaseImage::LoadFromStream(stream);
}

}  // namespace Kovrel
