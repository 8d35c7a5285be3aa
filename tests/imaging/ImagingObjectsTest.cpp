/*
 * Exercises the metadata store and the image objects by what a caller can observe: stored keys and
 * values, return values, buffer addresses, pixel bytes and fired events. The metadata tests write
 * items under an id and index, then read them back as typed values or as pixel sizes in various
 * units, with tables supplying the rows. The image tests build byte patterns, put them into single
 * or multi images, attach an event counter and compare contents and counts after each load,
 * transform or assignment. Tests that touch the disk share a fixture, which holds a raw test
 * format and a temporary directory for the length of one test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingObjects.h"
#include "imaging/ImagingOperations.h"
#include "tests/support/FileFormatTesting.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;
namespace kvt = ::Kovrel::Test;

// ---- Metadata -------------------------------------------------------------------------------

struct TKeyCase {
    // Becomes part of the generated test name, so it must be unique within its table and hold only
    // letters and digits.
    const char* Name;
    const char* Id;
    std::int32_t Index;
    // Expected key: the bare id for index 0, otherwise id, slash and index, so "FrameDelay" with 3
    // gives "FrameDelay/3".
    const char* Key;
};
class MetaKeyTest : public ::testing::TestWithParam<TKeyCase> {};

TEST_P(MetaKeyTest, IdAloneForTheFirstImage) {
    const TKeyCase& c = GetParam();
    EXPECT_EQ(Detail::MetaItemKey(c.Id, c.Index), c.Key);
    TMetadata metadata;
    metadata.SetMetaItem(c.Id, std::int64_t{40}, c.Index);
    // Fatal on failure, because the next line dereferences begin(), which an empty map does not
    // allow.
    ASSERT_EQ(metadata.LoadedItems().size(), 1u);
    const auto& [key, item] = *metadata.LoadedItems().begin();
    EXPECT_EQ(key, c.Key);
    EXPECT_EQ(item.Id, c.Id);
    EXPECT_EQ(item.ImageIndex, c.Index);
}

// A negative index is neither clamped nor treated as the first image: -1 gives "Gamma/-1".
INSTANTIATE_TEST_SUITE_P(Keys, MetaKeyTest,
                         ::testing::Values(TKeyCase{"First", "FrameDelay", 0, "FrameDelay"},
                                           TKeyCase{"Third", "FrameDelay", 3, "FrameDelay/3"},
                                           TKeyCase{"Large", "Gamma", 1000, "Gamma/1000"},
                                           TKeyCase{"Negative", "Gamma", -1, "Gamma/-1"}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(MetadataTest, ItemsAreKeptPerIndexAndPerList) {
    TMetadata metadata;
    metadata.SetMetaItem("FrameDelay", std::int64_t{40}, 2);
    EXPECT_TRUE(metadata.LoadedItems().contains("FrameDelay/2"));
    // Without an index the lookup uses the bare id. Only index 2 was set, so the result is null
    // and there is no fallback to another index.
    EXPECT_TRUE(IsNullMetaValue(metadata.GetMetaItem("FrameDelay")));
    EXPECT_EQ(metadata.GetMetaItem("FrameDelay", 2), TMetaValue(std::int64_t{40}));

    metadata.SetMetaItem("FrameDelay", std::string("slow"), 2);  // replaces
    EXPECT_EQ(metadata.LoadedItems().size(), 1u);
    EXPECT_EQ(metadata.GetMetaItem("FrameDelay", 2), TMetaValue(std::string("slow")));

    // Loaded items and items for saving are separate lists: a value set in one cannot be seen
    // through the other, in either direction.
    EXPECT_FALSE(metadata.HasMetaItemForSaving("FrameDelay", 2));
    EXPECT_TRUE(IsNullMetaValue(metadata.GetSaveMetaItem("FrameDelay", 2)));
    metadata.SetMetaItemForSaving("Gamma", 2.2);
    EXPECT_TRUE(metadata.HasMetaItemForSaving("Gamma"));
    EXPECT_FALSE(metadata.HasMetaItem("Gamma"));
    EXPECT_EQ(metadata.GetSaveMetaItem("Gamma"), TMetaValue(2.2));

    // Each clear call empties its own list, so the Gamma item for saving outlives the clearing of
    // the loaded items.
    metadata.ClearMetaItems();
    EXPECT_TRUE(metadata.LoadedItems().empty());
    EXPECT_TRUE(metadata.HasMetaItemForSaving("Gamma"));
    metadata.ClearMetaItemsForSaving();
    EXPECT_TRUE(metadata.SaveItems().empty());
}

TEST(MetadataTest, ValuesReadAsNumbers) {
    // The second argument is the fallback for values that are not numbers. Text is not parsed, so
    // the string "3" yields -1 just as a null value does.
    EXPECT_EQ(MetaValueAsFloat(std::int64_t{7}, -1), 7.0);
    EXPECT_EQ(MetaValueAsFloat(2.5, -1), 2.5);
    EXPECT_EQ(MetaValueAsFloat(std::string("3"), -1), -1.0);
    EXPECT_EQ(MetaValueAsFloat(TMetaValue{}, -1), -1.0);
    // Fractions are cut toward zero, so -2.9 gives -2 and not -3. A double too large for the
    // integer type, such as 1e300, gives the fallback.
    EXPECT_EQ(MetaValueAsInt(-2.9, 0), -2);
    EXPECT_EQ(MetaValueAsInt(1e300, 5), 5);
    EXPECT_EQ(MetaValueAsInt(std::int64_t{-4}, 0), -4);
}

struct TUnitCase {
    const char* Name;
    TResolutionUnit Unit;
    double Value;        // in the unit
    // For densities this is a factor divided by the value: 25400 / 300 = 84.66667 for dots per
    // inch, 1000000 / 2835 = 352.73369 per meter and 10000 / 118.11 = 84.66684 per centimeter.
    double MicroMeters;  // stored
};
class ResolutionTest : public ::testing::TestWithParam<TUnitCase> {};

TEST_P(ResolutionTest, ConvertsBothWaysAsFactorOverValue) {
    const TUnitCase& c = GetParam();
    // Factor over value is its own inverse, so the same division leads back: 25400 / 84.66667 is
    // 300 again. The tolerance absorbs the rounding of the table to five decimals.
    EXPECT_NEAR(Detail::ResolutionToMicroMeters(c.Unit, c.Value), c.MicroMeters, 1e-3);
    EXPECT_NEAR(Detail::MicroMetersToResolution(c.Unit, c.MicroMeters), c.Value, 1e-3);

    TMetadata metadata;
    // The last argument picks the list: false stores among the loaded items, which is where
    // GetMetaItem looks below.
    metadata.SetPhysicalPixelSize(c.Unit, c.Value, c.Value, false);
    EXPECT_NEAR(MetaValueAsFloat(metadata.GetMetaItem("PhysicalPixelSizeX"), -1), c.MicroMeters,
                1e-3);
    EXPECT_NEAR(MetaValueAsFloat(metadata.GetMetaItem("PhysicalPixelSizeY"), -1), c.MicroMeters,
                1e-3);
    double x = 0, y = 0;
    // This must succeed for the zero density row too: a stored 0 counts as a present size and
    // reads back as 0, without a division by zero.
    ASSERT_TRUE(metadata.GetPhysicalPixelSize(c.Unit, x, y, false));
    EXPECT_NEAR(x, c.Value, 1e-3);
    EXPECT_NEAR(y, c.Value, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Units, ResolutionTest,
    ::testing::Values(
        TUnitCase{"MicroMetersAsTheyAre", TResolutionUnit::SizeInMicroMeters, 100, 100},
        TUnitCase{"Dpi300", TResolutionUnit::DotsPerInch, 300, 84.66667},
        TUnitCase{"Dpi72", TResolutionUnit::DotsPerInch, 72, 352.77778},
        TUnitCase{"DotsPerMeter2835", TResolutionUnit::DotsPerMeter, 2835, 352.73369},
        TUnitCase{"DotsPerCentimeter118", TResolutionUnit::DotsPerCentimeter, 118.11, 84.66684},
        // A zero density has no size; it is kept as 0 rather than becoming infinite.
        TUnitCase{"ZeroDensity", TResolutionUnit::DotsPerInch, 0, 0}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(PhysicalPixelSizeTest, ConvertsBetweenUnits) {
    TMetadata metadata;
    metadata.SetPhysicalPixelSize(TResolutionUnit::DotsPerInch, 300, 300, false);
    double x = 0, y = 0;
    // The stored size links the two units: 300 per inch is 84.66667 micrometers, and 10000 /
    // 84.66667 is 118.110 per centimeter.
    ASSERT_TRUE(metadata.GetPhysicalPixelSize(TResolutionUnit::DotsPerCentimeter, x, y, false));
    EXPECT_NEAR(x, 118.110, 1e-3);
    EXPECT_NEAR(y, 118.110, 1e-3);
    // The size was written to the loaded items, so asking the list for saving finds neither axis
    // and fails.
    EXPECT_FALSE(metadata.GetPhysicalPixelSize(TResolutionUnit::DotsPerInch, x, y, true));
}

struct TPartialCase {
    const char* Name;
    // Null means that the axis is not set at all, which the test does by skipping the call.
    TMetaValue X, Y;
    bool Result;
    double ExpectedX, ExpectedY;
};
class PartialSizeTest : public ::testing::TestWithParam<TPartialCase> {};

TEST_P(PartialSizeTest, AMissingAxisTakesTheOther) {
    const TPartialCase& c = GetParam();
    TMetadata metadata;
    if (!IsNullMetaValue(c.X)) metadata.SetMetaItemForSaving("PhysicalPixelSizeX", c.X);
    if (!IsNullMetaValue(c.Y)) metadata.SetMetaItemForSaving("PhysicalPixelSizeY", c.Y);
    double x = 0, y = 0;
    // Both outputs start at 0, so the -1 expected in the "Neither" row shows that they are written
    // even when the result is false.
    EXPECT_EQ(metadata.GetPhysicalPixelSize(TResolutionUnit::SizeInMicroMeters, x, y, true),
              c.Result);
    EXPECT_DOUBLE_EQ(x, c.ExpectedX);
    EXPECT_DOUBLE_EQ(y, c.ExpectedY);
}

// A negative size or a text value counts as missing and its axis takes the other one: 100 with -3
// reads as 100 and 100, "a" with 40 as 40 and 40. Integers are accepted like doubles.
INSTANTIATE_TEST_SUITE_P(Axes, PartialSizeTest,
                         ::testing::Values(TPartialCase{"Neither", {}, {}, false, -1, -1},
                                           TPartialCase{"OnlyX", 100.0, {}, true, 100, 100},
                                           TPartialCase{"OnlyY", {}, 50.0, true, 50, 50},
                                           TPartialCase{"NegativeY", 100.0, -3.0, true, 100, 100},
                                           TPartialCase{"IntegerValues", std::int64_t{20},
                                                        std::int64_t{30}, true, 20, 30},
                                           TPartialCase{"TextCountsAsMissing", std::string("a"),
                                                        40.0, true, 40, 40}),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- Image objects --------------------------------------------------------------------------

// Counts the events an image object fires.
struct TEventCounter {
    int DataSize = 0;
    int Pixels = 0;
    // The callbacks capture the address of this counter, so it must stay in place while the image
    // can still fire them.
    void Attach(TBaseImage& image) {
        image.OnDataSizeChanged = [this](TBaseImage&) { ++DataSize; };
        image.OnPixelsChanged = [this](TBaseImage&) { ++Pixels; };
    }
};

// Byte i holds i * 3 modulo 256, so neighbouring bytes differ and misplaced pixels show up. The
// caller is responsible for the returned buffer, through a TImageGuard or by handing it to an
// image object. The check is an EXPECT because a fatal assertion cannot be used in a function that
// returns a value.
TImageData Pattern(std::int32_t width, std::int32_t height, TPixelFormat format) {
    TImageData image;
    EXPECT_TRUE(NewImage(width, height, format, image));
    for (std::int32_t i = 0; i < image.Size; ++i) image.Bits[i] = static_cast<std::uint8_t>(i * 3);
    return image;
}

// Copies the bytes out so that EXPECT_EQ compares contents and not addresses. The two pointers in
// braces select the range constructor of the vector.
std::vector<std::uint8_t> PixelBytes(const TImageData& image) {
    return {image.Bits, image.Bits + image.Size};
}

// Puts a pattern of the size and format into `single`.
void Fill(TSingleImage& single, std::int32_t width, std::int32_t height, TPixelFormat format) {
    // The record is copied into `source` with its pointer, so no second buffer is made there.
    // Assign then clones it, which leaves `single` with bits of its own once `source` is gone.
    TSingleImage source;
    TImageData data = Pattern(width, height, format);
    *source.ImageData() = data;
    single.Assign(source);
}

class ImageObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name make the directory unique, so tests running in parallel processes do
        // not delete each other's files. Removing it first clears what an aborted run left behind.
        FDir = fs::temp_directory_path() /
               (std::string("kovrel_objects_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    // Binary mode keeps newline bytes unchanged. The stream closes on return, so the file is
    // complete when the caller gets its path.
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(FDir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return (FDir / name).string();
    }

    // Loading and saving "krw" data in these tests relies on this format, which lasts as long as
    // the fixture object.
    kvt::TScopedFileFormat<kvt::TTestMultiRawFileFormat> FRaw;
    fs::path FDir;
};

TEST(SingleImageTest, StartsEmptyAndPointsAtItsRecord) {
    TSingleImage image;
    // An empty single image still has a record to point at, unlike an empty multi image, whose
    // ImageData is null.
    ASSERT_NE(image.ImageData(), nullptr);
    EXPECT_FALSE(image.Valid());
    EXPECT_EQ(image.ImageData()->Format, TPixelFormat::Unknown);
    // Operations on an empty image report failure by returning false and do not throw.
    EXPECT_FALSE(image.Flip());
    EXPECT_FALSE(image.Resize(4, 4, TStretchFilter::Nearest));
    TMemoryStream stream;
    EXPECT_FALSE(image.SaveToStream("krw", stream));
}

TEST_F(ImageObjectTest, LoadFiresTheSizeEventOnlyOnSuccess) {
    TImageData pixels = Pattern(3, 2, TPixelFormat::A8R8G8B8);
    const TImageGuard guard(pixels);
    const std::string good = WriteFile("a.krw", kvt::RawTestBytes(kvt::kMultiRawMagic, {pixels}));
    // The name ends in krw like that of the good file, so it is the content that makes the load
    // fail.
    const std::string junk = WriteFile("b.krw", std::vector<std::uint8_t>(20, 'z'));

    TSingleImage image;
    TEventCounter events;
    events.Attach(image);
    ASSERT_TRUE(image.LoadFromFile(good));
    EXPECT_EQ(events.DataSize, 1);
    EXPECT_EQ(events.Pixels, 1);  // the size event brings the pixel event with it
    EXPECT_EQ(PixelBytes(*image.ImageData()), PixelBytes(pixels));

    // Nobody recognises the file: the previous image stays and nothing fires.
    const std::uint8_t* bits = image.ImageData()->Bits;
    EXPECT_FALSE(image.LoadFromFile(junk));
    EXPECT_EQ(image.ImageData()->Bits, bits);
    EXPECT_EQ(events.DataSize, 1);
    EXPECT_EQ(events.Pixels, 1);

    // The stream is rewound between saving and loading, because reading goes on from the current
    // position. LoadFromStream gets no extension, so the format has to be found from the bytes.
    TMemoryStream stream;
    ASSERT_TRUE(image.SaveToStream("krw", stream));
    (void)stream.SetPosition(0);
    TSingleImage reloaded;
    ASSERT_TRUE(reloaded.LoadFromStream(stream));
    EXPECT_EQ(PixelBytes(*reloaded.ImageData()), PixelBytes(pixels));
}

TEST(SingleImageTest, TransformsFireTheirEvents) {
    TSingleImage image;
    Fill(image, 3, 2, TPixelFormat::A8R8G8B8);
    TEventCounter events;
    events.Attach(image);

    // Flipping and mirroring keep the dimensions, so they fire the pixel event without the size
    // event.
    ASSERT_TRUE(image.Flip());
    EXPECT_EQ(events.DataSize, 0);
    EXPECT_EQ(events.Pixels, 1);
    ASSERT_TRUE(image.Mirror());
    EXPECT_EQ(events.Pixels, 2);

    // A resize to the current size returns false although the image is valid, and it fires
    // nothing.
    EXPECT_FALSE(image.Resize(3, 2, TStretchFilter::Nearest));  // already that size
    EXPECT_EQ(events.DataSize, 0);
    // One size event and the pixel event it brings along: the pixel count goes from 2 to 3.
    ASSERT_TRUE(image.Resize(6, 4, TStretchFilter::Bilinear));
    EXPECT_EQ(events.DataSize, 1);
    EXPECT_EQ(events.Pixels, 3);
    EXPECT_EQ(image.ImageData()->Width, 6);

    // A quarter turn swaps the sides, 6 by 4 becoming 4 by 6, and adds one pixel event.
    image.Rotate(90);
    EXPECT_EQ(image.ImageData()->Width, 4);
    EXPECT_EQ(image.ImageData()->Height, 6);
    EXPECT_EQ(events.Pixels, 4);
}

TEST(SingleImageTest, AssignClonesTheRecord) {
    TSingleImage source;
    Fill(source, 2, 2, TPixelFormat::Gray8);
    TSingleImage target;
    TEventCounter events;
    events.Attach(target);
    target.Assign(source);
    EXPECT_EQ(events.DataSize, 1);
    ASSERT_TRUE(target.Valid());
    // Different addresses with equal bytes prove a deep copy, so changing or freeing one image
    // leaves the other intact.
    EXPECT_NE(target.ImageData()->Bits, source.ImageData()->Bits);
    EXPECT_EQ(PixelBytes(*target.ImageData()), PixelBytes(*source.ImageData()));

    target.Assign(target);  // itself: nothing changes
    EXPECT_TRUE(target.Valid());

    TSingleImage empty;
    target.Assign(empty);  // an invalid record empties the image
    EXPECT_FALSE(target.Valid());
    // One event came from the first assignment and one from the empty source, so assigning the
    // image to itself fired none.
    EXPECT_EQ(events.DataSize, 2);
}

TEST(SingleImageTest, AssignTakesTheActiveImageOfAMultiImage) {
    TMultiImage multi;
    multi.SetImageCount(2);
    // Index 1 is chosen because 0 is active by default; a copy that took the first image would go
    // unnoticed otherwise.
    multi.SetActiveImage(1);
    // Default images look alike, so this one is filled over its full 16 by 16 pixels to tell it
    // apart. The four bytes are one A8R8G8B8 pixel.
    ASSERT_TRUE(FillRect(*multi.ImageData(), 0, 0, 16, 16, "\x01\x02\x03\x04"));
    TSingleImage single;
    single.Assign(multi);
    ASSERT_TRUE(single.Valid());
    EXPECT_EQ(PixelBytes(*single.ImageData()), PixelBytes(multi.Images()[1]));

    // With no active image there is no record to clone, so the target ends up empty.
    TMultiImage empty;
    single.Assign(empty);
    EXPECT_FALSE(single.Valid());
}

// Neither a single nor a multi image.
class TOtherImage : public TBaseImage {
public:
    // The error text checked below contains this name.
    const char* ClassName() const override { return "TOtherImage"; }
};

TEST(SingleImageTest, AssignFromAnotherClassIsAnError) {
    TSingleImage single;
    TOtherImage other;
    // Caught by hand, since EXPECT_THROW alone would not check the message.
    try {
        single.Assign(other);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TOtherImage to a TSingleImage.");
    }
    TMultiImage multi;
    EXPECT_THROW(multi.Assign(other), EImagingError);
}

TEST(MultiImageTest, ImageCountCreatesDefaultImagesAndClampsTheActiveOne) {
    TMultiImage multi;
    EXPECT_EQ(multi.ActiveImage(), -1);
    EXPECT_EQ(multi.ImageData(), nullptr);
    EXPECT_FALSE(multi.Valid());

    multi.SetImageCount(3);
    ASSERT_EQ(multi.ImageCount(), 3);
    for (const TImageData& image : multi.Images()) {
        EXPECT_EQ(image.Width, 16);
        EXPECT_EQ(image.Height, 16);
        EXPECT_EQ(image.Format, TPixelFormat::A8R8G8B8);
    }
    // Adding images to an empty object moves the active index from -1 to 0.
    EXPECT_EQ(multi.ActiveImage(), 0);
    // The pointer leads to the stored element itself and not to a copy, so writing through it
    // changes the list.
    EXPECT_EQ(multi.ImageData(), &multi.Images()[0]);

    // An index past the end is clamped to the last image: 7 becomes 2 with three images.
    multi.SetActiveImage(7);
    EXPECT_EQ(multi.ActiveImage(), 2);
    EXPECT_EQ(multi.ImageData(), &multi.Images()[2]);
    // Shrinking to two images leaves index 2 out of range, so the active one drops to 1.
    multi.SetImageCount(2);
    EXPECT_EQ(multi.ActiveImage(), 1);
    // A negative count acts as 0 and brings back the empty state.
    multi.SetImageCount(-4);
    EXPECT_EQ(multi.ImageCount(), 0);
    EXPECT_EQ(multi.ActiveImage(), -1);
    EXPECT_EQ(multi.ImageData(), nullptr);
}

TEST(MultiImageTest, AssignClonesEveryImage) {
    TMultiImage source;
    source.SetImageCount(3);
    source.SetActiveImage(2);
    TMultiImage target;
    TEventCounter events;
    events.Attach(target);
    target.Assign(source);
    // One event for the whole assignment, not one per image.
    EXPECT_EQ(events.DataSize, 1);
    ASSERT_EQ(target.ImageCount(), 3);
    EXPECT_EQ(target.ActiveImage(), 2);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(target.Images()[i].Bits, source.Images()[i].Bits);

    TSingleImage single;
    Fill(single, 2, 3, TPixelFormat::Gray8);
    // The single image replaces the three earlier ones, and the active index falls from 2 to 0.
    target.Assign(single);
    ASSERT_EQ(target.ImageCount(), 1);
    EXPECT_EQ(target.ActiveImage(), 0);
    EXPECT_EQ(PixelBytes(*target.ImageData()), PixelBytes(*single.ImageData()));

    TSingleImage empty;  // an invalid record becomes a new default image
    target.Assign(empty);
    ASSERT_EQ(target.ImageCount(), 1);
    EXPECT_EQ(target.ImageData()->Format, TPixelFormat::A8R8G8B8);
    EXPECT_EQ(target.ImageData()->Width, 16);
}

TEST_F(ImageObjectTest, MultiImageLoadCreatesItsFirstImage) {
    TImageData pixels = Pattern(2, 5, TPixelFormat::Gray8);
    const TImageGuard guard(pixels);
    const std::string path = WriteFile("a.krw", kvt::RawTestBytes(kvt::kMultiRawMagic, {pixels}));
    TMultiImage multi;
    // The object has no images yet and so no record to load into; loading has to create one. The
    // width of 2 below shows that it holds the file's image and not a 16 by 16 default.
    ASSERT_TRUE(multi.LoadFromFile(path));
    ASSERT_EQ(multi.ImageCount(), 1);
    EXPECT_EQ(multi.ImageData()->Width, 2);
    EXPECT_EQ(PixelBytes(*multi.ImageData()), PixelBytes(pixels));
}

}  // namespace
}  // namespace Kovrel
