/*
 * Exercises the JPEG handler from content test to damaged input and holds its results against
 * sources that do not pass through it: stored djpeg decodes, a djpeg run where one is installed,
 * and CMYK data written by libjpeg directly. Bytes come from a fixture or a save, go through a
 * fresh handler, and end as a 16-bit RGBA picture, the common form in which different pixel
 * formats are compared. Saved files are also read marker by marker, so their header fields are
 * checked without a decoder. Changes to the numbered options, the current I/O table and the input
 * limits are meant to last for one test, since others count on the defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// libjpeg's headers need size_t and FILE declared first.
#include <jpeglib.h>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingObjects.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingJpeg.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"
#include "tests/support/MemoryIO.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using F = TPixelFormat;
namespace KT = Kovrel::Test;
using KT::TByteBuilder;

// Both directories are built on KOVREL_SOURCE_DIR and not on the working directory.
const fs::path kDataDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "jpeg";
const fs::path kHostileDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "hostile" / "jpeg";

Bytes ReadBytes(const fs::path& path) { return KT::ReadFileBytes(path); }

// An empty file counts as missing. The failure is recorded and the empty bytes are still returned,
// because gtest's ASSERT macros cannot be used in a function that returns a value.
Bytes Fixture(const std::string& name) {
    Bytes bytes = ReadBytes(kDataDir / name);
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return bytes;
}

// The outcome of loading bytes with a fresh handler: the image, or the error message.
using TLoadResult = KT::TLoadedImage;

// With `metadata` given, what the file says about itself lands in the caller's object, where it
// can be read after the handler is gone.
TLoadResult LoadJpeg(const Bytes& bytes, TMetadata* metadata = nullptr) {
    return KT::LoadImageFromBytes<TJpegFileFormat>(bytes, metadata);
}

// Saves through a fresh handler with the given settings.
Bytes SaveJpeg(const TImageData& image, std::int32_t quality = 90, bool progressive = false,
               TMetadata* metadata = nullptr) {
    // The settings go to this handler directly, so the numbered options of the registered one play
    // no part.
    const auto format = CreateFileFormat<TJpegFileFormat>(metadata);
    format->SetQuality(quality);
    format->SetProgressive(progressive);
    Bytes buffer(std::size_t{4} << 20);
    // `size` goes in as the capacity of the block and comes back as the number of bytes written,
    // which is what the buffer is then cut to.
    std::int32_t size = static_cast<std::int32_t>(buffer.size());
    const TDynImageDataArray images = {image};
    EXPECT_TRUE(format->SaveToMemory(buffer.data(), size, images));
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
}

std::optional<KT::TRgba16Picture> Picture(const TImageData& image) {
    return KT::PictureOfImage(image);
}

// A picture that cannot be made or compared counts as 1e9, far above any limit used here, so it
// shows up as a failed comparison.
double Difference(const KT::TRgba16Picture& a, const TImageData& image) {
    const auto b = Picture(image);
    if (!b) return 1e9;
    return KT::PictureDifference(a, *b).value_or(1e9);
}

// The mean channel difference on the 8-bit scale: chroma subsampling moves sharp colour edges
// far, so saved pictures are compared on average.
double MeanDifference(const KT::TRgba16Picture& a, const TImageData& image) {
    const auto b = Picture(image);
    // The shared index below needs equal sample counts, and an empty picture would make the mean a
    // division by zero.
    if (!b || b->Samples.size() != a.Samples.size() || a.Samples.empty()) return 1e9;
    double sum = 0;
    // An 8-bit value v becomes v * 257 in 16 bits (255 * 257 = 65535), so dividing by 257 returns
    // to 8-bit steps. Alpha samples are counted too: colours that differ by 4 on average under
    // equal alpha give a mean of 3.
    for (std::size_t i = 0; i < a.Samples.size(); ++i)
        sum += std::abs(static_cast<double>(a.Samples[i]) - b->Samples[i]) / 257.0;
    return sum / static_cast<double>(a.Samples.size());
}

// The file is a PPM without alpha, but the reader delivers four samples per pixel all the same,
// and PatternImage relies on that when it steps through them.
KT::TRgba16Picture Pattern() {
    const auto picture = KT::ReadPamPicture((kDataDir / "pattern.ppm").string());
    EXPECT_TRUE(picture.has_value());
    return picture.value_or(KT::TRgba16Picture{});
}

// The pattern as an R8G8B8 image.
TImageGuard PatternImage() {
    const KT::TRgba16Picture p = Pattern();
    TImageGuard image;
    EXPECT_TRUE(NewImage(p.Width, p.Height, F::R8G8B8, image.Get()));
    for (std::int32_t i = 0; i < p.Width * p.Height; ++i) {
        // Three bytes per pixel in one run: rows of R8G8B8 follow each other without padding.
        std::uint8_t* px = image->Bits + 3 * i;
        // Samples come as red, green, blue, alpha while the image wants blue first, hence the
        // offsets 2, 1, 0. The shift keeps the high byte, which restores a widened 8-bit value
        // exactly: 0xABAB gives 0xAB.
        px[0] = static_cast<std::uint8_t>(p.Samples[4 * i + 2] >> 8);
        px[1] = static_cast<std::uint8_t>(p.Samples[4 * i + 1] >> 8);
        px[2] = static_cast<std::uint8_t>(p.Samples[4 * i + 0] >> 8);
    }
    return image;
}

// The payload of the first marker segment `marker` before the scan data, or empty.
std::optional<Bytes> MarkerPayload(const Bytes& file, std::uint8_t marker) {
    // Skips the two bytes of the start-of-image marker, which has no length field.
    std::size_t pos = 2;
    // A segment is 0xFF, the marker, and a big-endian length that counts its own two bytes but not
    // the marker. A length of 16 at position 2 thus has its payload from 6 up to 20, which is 14
    // bytes, and the next segment starts at 20.
    while (pos + 4 <= file.size() && file[pos] == 0xFF) {
        const std::uint8_t m = file[pos + 1];
        const std::size_t length = std::size_t{file[pos + 2]} << 8 | file[pos + 3];
        // A length below 2 does not even cover its own field and would put the payload's end
        // before its start; one that reaches past the file would read outside it.
        if (pos + 2 + length > file.size() || length < 2) return std::nullopt;
        if (m == marker)
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                         file.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
        // Entropy-coded data follows the start of scan and has no lengths to step by, so the walk
        // ends here. The check comes after the comparison, which lets a caller ask for the scan
        // header itself.
        if (m == 0xDA) return std::nullopt;
        pos += 2 + length;
    }
    // Not found is an empty optional, whereas a segment of length 2 is found and gives an empty
    // vector.
    return std::nullopt;
}

// The frame header's component count (any SOF marker), or 0.
int FrameComponents(const Bytes& file) {
    // 0xC0, 0xC1 and 0xC2 are the baseline, extended and progressive frames. Their payload is one
    // byte of precision, two of height, two of width and then the component count, so index 5
    // needs at least six bytes.
    for (const std::uint8_t sof : {0xC0, 0xC1, 0xC2})
        if (const auto p = MarkerPayload(file, sof); p && p->size() >= 6) return (*p)[5];
    return 0;
}

// A plain Adobe CMYK file (no colour transform) of uniform stored values, written by libjpeg
// itself: an independent source for the CMYK route.
Bytes EncodeCmyk(std::int32_t width, std::int32_t height, const std::uint8_t stored[4]) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Starting from a null pointer and size 0, the library allocates the output block and replaces
    // it as it grows. Both variables are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // The defaults depend on in_color_space, so that must be set first. They also reset quality
    // and colour space, so the choices made here come after them.
    jpeg_set_defaults(&cinfo);
    // Naming JCS_CMYK keeps the four channels untransformed, where YCCK would convert three of
    // them, and makes the library write the Adobe marker.
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    // At quality 100 each quantization step is 1, and a uniform picture has nothing but block
    // averages to store, so the values survive up to rounding.
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 4);
    // All rows are equal, so one row is filled once and handed over for each scanline.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = stored[i % 4];
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied before the block is freed. jpeg_destroy_compress does not release a
    // block made by jpeg_mem_dest; that is left to the caller.
    Bytes bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// ---- Content test -------------------------------------------------------------------------------

struct TContentCase {
    const char* Name;
    Bytes Data;
    bool Accepted;
};

class JpegContentTest : public ::testing::TestWithParam<TContentCase> {};

TEST_P(JpegContentTest, NeedsTenBytesStartingWithStartOfImage) {
    const TContentCase& c = GetParam();
    const auto r = KT::RunTestData<TJpegFileFormat>(c.Data);
    EXPECT_EQ(r.Accepted, c.Accepted);
    // The content test has to put the position back, so that a load or another handler's test can
    // start from the same place.
    EXPECT_EQ(r.PositionAfter, 0);
}

// TenBytes and NineBytes mark the limit: two marker bytes with eight or seven zeros behind them.
// The zeros are no usable JPEG data, so being accepted does not mean that a file will load.
INSTANTIATE_TEST_SUITE_P(
    Header, JpegContentTest,
    ::testing::Values(
        TContentCase{"TenBytes", TByteBuilder().U8(0xFF).U8(0xD8).Zeros(8).Bytes(), true},
        TContentCase{"NineBytes", TByteBuilder().U8(0xFF).U8(0xD8).Zeros(7).Bytes(), false},
        TContentCase{"WrongSecondByte", TByteBuilder().U8(0xFF).U8(0xD9).Zeros(8).Bytes(), false},
        TContentCase{"Png", TByteBuilder().U8(0x89).Text("PNG\r\n\x1a\n").Zeros(4).Bytes(), false},
        TContentCase{"Empty", Bytes{}, false}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(JpegHandler, FeaturesAndDetection) {
    const auto format = CreateFileFormat<TJpegFileFormat>();
    EXPECT_TRUE(format->CanLoad());
    EXPECT_TRUE(format->CanSave());
    EXPECT_FALSE(format->IsMultiImage());
    EXPECT_EQ(format->GetSavableFormats(), (TPixelFormats{F::Gray8, F::R8G8B8}));
    // The temporary vector lives until the end of the whole expression, so its pointer is valid
    // during the call; the size comes from a second read of the same file.
    EXPECT_EQ(DetermineMemoryFormat(Fixture("gray.jpg").data(),
                                    static_cast<std::int32_t>(Fixture("gray.jpg").size())),
              "jpg");
}

// ---- Decoding -----------------------------------------------------------------------------------

struct TDecodeCase {
    const char* Name;
    const char* File;
    const char* Reference;  // djpeg's decode of the file
    TPixelFormat Format;
};

class JpegDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

// The fixtures were made by other tools; the reference decodes are djpeg's with the same
// settings (block smoothing, fancy upsampling), so the pixels agree exactly, gray samples
// included.
TEST_P(JpegDecodeTest, MatchesTheReferenceDecode) {
    const TDecodeCase& c = GetParam();
    const TLoadResult r = LoadJpeg(Fixture(c.File));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Image->Format, c.Format);
    // The files of the table all hold a picture of 64 x 96, and a fixture added to it needs that
    // size too.
    EXPECT_EQ(r.Image->Width, 64);
    EXPECT_EQ(r.Image->Height, 96);
    const auto reference = KT::ReadPamPicture((kDataDir / c.Reference).string());
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(Difference(*reference, r.Image.Get()), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JpegDecodeTest,
    ::testing::Values(TDecodeCase{"Gray", "gray.jpg", "gray.ref.pnm", F::Gray8},
                      TDecodeCase{"YCbCr420", "ycc420.jpg", "ycc420.ref.pnm", F::R8G8B8},
                      TDecodeCase{"YCbCr444", "ycc444.jpg", "ycc444.ref.pnm", F::R8G8B8},
                      TDecodeCase{"Progressive", "progressive.jpg", "progressive.ref.pnm",
                                  F::R8G8B8},
                      TDecodeCase{"RgbWithoutTransform", "rgb.jpg", "rgb.ref.pnm", F::R8G8B8}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(JpegDecode, RgbAndYCbCrFilesOfOnePictureLieInMemoryAlike) {
    const TImageGuard pattern = PatternImage();
    // One file stores RGB without a transform and the other YCbCr at full resolution. They take
    // different routes through the decoder and have to end in the same byte order.
    for (const char* file : {"rgb.jpg", "ycc444.jpg"}) {
        SCOPED_TRACE(file);
        const TLoadResult r = LoadJpeg(Fixture(file));
        ASSERT_TRUE(r.Ok) << r.Error;
        // The loop below uses one index for both images, so it may only run when their sizes
        // agree.
        ASSERT_EQ(r.Image->Size, pattern->Size);
        // Blue first in memory, as R8G8B8 is: the pattern's blocks differ strongly between red
        // and blue, so a swapped order would be far off.
        int maxDiff = 0;
        for (std::int32_t i = 0; i < pattern->Size; ++i)
            maxDiff = std::max(maxDiff, std::abs(int{r.Image->Bits[i]} - pattern->Bits[i]));
        EXPECT_LE(maxDiff, 16);
    }
}

struct TCmykCase {
    const char* Name;
    std::uint8_t Stored[4];    // C, M, Y, K as stored (inverted)
    std::uint8_t Expected[3];  // B, G, R
};

class JpegCmykTest : public ::testing::TestWithParam<TCmykCase> {};

TEST_P(JpegCmykTest, InvertedAdobeValuesBecomeOpaqueColours) {
    const TCmykCase& c = GetParam();
    const TLoadResult r = LoadJpeg(EncodeCmyk(16, 16, c.Stored));
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Image->Format, F::A8R8G8B8);
    for (std::int32_t i = 0; i < 16 * 16; ++i) {
        const std::uint8_t* px = r.Image->Bits + 4 * i;
        // Colours may be off by 1 from the rounding of the transform. Alpha is not in the file at
        // all, so it has to be exactly 255.
        ASSERT_NEAR(px[0], c.Expected[0], 1) << "pixel " << i;
        ASSERT_NEAR(px[1], c.Expected[1], 1) << "pixel " << i;
        ASSERT_NEAR(px[2], c.Expected[2], 1) << "pixel " << i;
        ASSERT_EQ(px[3], 255) << "pixel " << i;
    }
}

// Stored values are inverted ink: 255 is none and 0 is full. BlackByKeyAlone therefore has no
// colour ink and full key ink, and each channel comes out as 0 - 0 + 255 = 255 ink, which is 0 in
// light.
INSTANTIATE_TEST_SUITE_P(
    Colours, JpegCmykTest,
    ::testing::Values(TCmykCase{"White", {255, 255, 255, 255}, {255, 255, 255}},
                      TCmykCase{"Black", {0, 0, 0, 0}, {0, 0, 0}},
                      TCmykCase{"BlackByKeyAlone", {255, 255, 255, 0}, {0, 0, 0}},
                      // c = 255 (full cyan), y = 0, m = 0, k = 0: red 0, green and blue 255.
                      TCmykCase{"Cyan", {0, 255, 255, 255}, {255, 255, 0}},
                      // c = 100, k = 50: 100 - 100*50 div 255 + 50 = 131, red 124; m = y = 0:
                      // 0 - 0 + 50 = 50, green and blue 205.
                      TCmykCase{"TintedWithKey", {155, 255, 255, 205}, {205, 205, 124}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(JpegDecode, YcckFileLoadsCloseToItsPicture) {
    // ImageMagick stores CMYK pictures as Adobe YCCK.
    const TLoadResult r = LoadJpeg(Fixture("cmyk.jpg"));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Image->Format, F::A8R8G8B8);
    // The limit is wide because the picture was turned into CMYK and then stored with loss before
    // it is compared with the original pattern.
    EXPECT_LE(Difference(Pattern(), r.Image.Get()), 24.0);
    // Alpha is gathered into one flag, so a wrong value gives a single failure and not one for
    // each pixel.
    bool opaque = true;
    for (std::int32_t i = 3; i < r.Image->Size; i += 4) opaque = opaque && r.Image->Bits[i] == 255;
    EXPECT_TRUE(opaque);
}

TEST(JpegDecode, TruncatedScanLoadsTheRowsDecodedSoFar) {
    const Bytes full = Fixture("ycc420.jpg");
    const TLoadResult whole = LoadJpeg(full);
    ASSERT_TRUE(whole.Ok);
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() * 2 / 3));
    const TLoadResult r = LoadJpeg(cut);
    // Scan data that ends early is no error to the handler: the image keeps its full size and the
    // load succeeds.
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Image->Size, whole.Image->Size);
    const std::size_t rowBytes = 64 * 3;
    std::size_t sameRows = 0;
    // Counts equal rows from the top until the first difference. The bound is tested first, so
    // memcmp does not read past the last of the 96 rows.
    while (sameRows < 96 && std::memcmp(r.Image->Bits + sameRows * rowBytes,
                                        whole.Image->Bits + sameRows * rowBytes, rowBytes) == 0)
        ++sameRows;
    // Two thirds of the data hold well over a third of the rows; the rest is the decoder's fill.
    EXPECT_GE(sameRows, 24u);
    // If all rows agreed, the cut would have taken away nothing visible and the test would say
    // nothing about truncation.
    EXPECT_LT(sameRows, 96u);
}

// The message holds " Exception Message: JPEG Error <code>: <library text>".
bool NamesLibraryError(const std::string& message) {
    // Only the shape of the message is checked, so the result does not depend on the library's
    // error numbers or wording.
    const std::string lead = " Exception Message: JPEG Error ";
    std::size_t pos = message.find(lead);
    if (pos == std::string::npos) return false;
    pos += lead.size();
    const std::size_t digits = pos;
    while (pos < message.size() && message[pos] >= '0' && message[pos] <= '9') ++pos;
    // At least one digit, a colon with a blank, and some text are required: "12: Bad" passes,
    // while ": Bad" and "12: " do not. `pos` is at most the length of the message, for which
    // compare is still defined and finds an empty rest.
    return pos > digits && message.compare(pos, 2, ": ") == 0 && pos + 2 < message.size() &&
           message[pos + 2] != ' ';
}

// A length of 5 covers its own two bytes and three more: the precision 8 and the height 1. Width
// and component count would have to come from the zeros beyond the segment.
TEST(JpegDecode, DamagedHeaderNamesTheLibraryError) {
    // A frame header of five bytes cannot hold its fields.
    const Bytes file = TByteBuilder()
                           .U8(0xFF)
                           .U8(0xD8)
                           .U8(0xFF)
                           .U8(0xC0)
                           .U16BE(5)
                           .U8(8)
                           .U16BE(1)
                           .Zeros(16)
                           .Bytes();
    const TLoadResult r = LoadJpeg(file);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(NamesLibraryError(r.Error)) << r.Error;
}

TEST(JpegDecode, ErrorOfTheIOTableComesThroughUnchanged) {
    // A read that fails with the stream layer's own error after the first block.
    struct TState {
        // A full read from position 0 delivers 120 bytes and leaves the position past 100, so the
        // following one throws. Without the cap a single large read could take the whole file, and
        // the error would never be raised.
        static std::int32_t Read(TIOHandle handle, void* buffer, std::int32_t count) {
            if (kMemoryIO.Tell(handle) > 100) throw EStreamError("disk gone");
            return kMemoryIO.Read(handle, buffer, std::min(count, 120));
        }
    };
    // Only Read is exchanged in this copy; the other entries still work on the memory block.
    TIOFunctionTable io = kMemoryIO;
    io.Read = TState::Read;
    KT::TMemoryIOBlock block(Fixture("ycc420.jpg"));
    const auto format = CreateFileFormat<TCustomIOJpegFileFormat>();
    format->SetCustomIO(io);
    TImageArrayGuard images;
    // The error is raised inside a read that the decoder asked for. It has to arrive with its own
    // type and text, not turned into one of the library's errors.
    try {
        (void)format->LoadImages(block.Handle(), images.Get(), true);
        ADD_FAILURE() << "no error";
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "disk gone");
    }
    // A failed load must not leave a partly decoded image in the caller's array.
    EXPECT_TRUE(images.Get().empty());
}

// ---- Density ------------------------------------------------------------------------------------

TEST(JpegDensity, JfifDensityBecomesThePhysicalPixelSize) {
    TMetadata meta;
    const TLoadResult r = LoadJpeg(Fixture("density300.jpg"), &meta);
    ASSERT_TRUE(r.Ok) << r.Error;
    double x = 0, y = 0;
    ASSERT_TRUE(meta.GetPhysicalPixelSize(TResolutionUnit::DotsPerInch, x, y, false));
    EXPECT_NEAR(x, 300.0, 1e-9);
    EXPECT_NEAR(y, 300.0, 1e-9);
    // Unit 0 (aspect ratio only) gives nothing.
    TMetadata none;
    ASSERT_TRUE(LoadJpeg(Fixture("ycc444.jpg"), &none).Ok);
    EXPECT_TRUE(none.LoadedItems().empty());
}

TEST(JpegDensity, SavedInDotsPerCentimetreAndReadBack) {
    const TImageGuard image = PatternImage();
    TMetadata meta;
    // The last argument, true, stores the size on the side used for saving; reading with false
    // asks for what a load has found.
    meta.SetPhysicalPixelSize(TResolutionUnit::DotsPerCentimeter, 118.11, 47.5, true);
    const Bytes file = SaveJpeg(image.Get(), 90, false, &meta);
    const auto jfif = MarkerPayload(file, 0xE0);
    // A JFIF payload has five bytes of identifier, two of version, the unit at index 7, the
    // densities at 8 and 10, and two bytes of thumbnail size, 14 in all.
    ASSERT_TRUE(jfif && jfif->size() >= 14);
    EXPECT_EQ((*jfif)[7], 2);                         // dots per centimetre
    EXPECT_EQ(((*jfif)[8] << 8 | (*jfif)[9]), 118);   // rounded
    EXPECT_EQ(((*jfif)[10] << 8 | (*jfif)[11]), 48);  // 47.5: ties to even
    // A second object receives the loaded values, so they cannot be those set for saving.
    TMetadata loaded;
    ASSERT_TRUE(LoadJpeg(file, &loaded).Ok);
    double x = 0, y = 0;
    ASSERT_TRUE(loaded.GetPhysicalPixelSize(TResolutionUnit::DotsPerCentimeter, x, y, false));
    // The file holds whole numbers only, so 118.11 comes back as 118.
    EXPECT_NEAR(x, 118.0, 1e-9);
    EXPECT_NEAR(y, 48.0, 1e-9);

    // Without save-side values the library's defaults stay: unit 0, densities 1.
    TMetadata empty;
    const auto plain = MarkerPayload(SaveJpeg(image.Get(), 90, false, &empty), 0xE0);
    ASSERT_TRUE(plain && plain->size() >= 14);
    // Unit 0 makes the two densities a mere aspect ratio, here 1 to 1, which says nothing about
    // physical size.
    EXPECT_EQ((*plain)[7], 0);
    EXPECT_EQ(((*plain)[8] << 8 | (*plain)[9]), 1);
}

// ---- Encoding -----------------------------------------------------------------------------------

struct TSaveFormatCase {
    const char* Name;
    TPixelFormat Format;
    // The expected component count in the file. The test also derives the loaded format from it:
    // Gray8 for 1, R8G8B8 otherwise.
    int Components;
};

class JpegSaveFormatTest : public ::testing::TestWithParam<TSaveFormatCase> {};

TEST_P(JpegSaveFormatTest, GrayImagesWriteOneComponentOthersThree) {
    const TSaveFormatCase& c = GetParam();
    TImageGuard image = PatternImage();
    ASSERT_TRUE(ConvertImage(image.Get(), c.Format));
    const Bytes file = SaveJpeg(image.Get());
    EXPECT_EQ(FrameComponents(file), c.Components);
    const TLoadResult r = LoadJpeg(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Image->Format, c.Components == 1 ? F::Gray8 : F::R8G8B8);
    // The reference takes the same way as the saved image, first to the case's format and then to
    // the loaded one. The loss of going to gray or from 16 to 8 bits is then on both sides, and
    // only the loss of JPEG is measured.
    TImageGuard expected = PatternImage();
    ASSERT_TRUE(ConvertImage(expected.Get(), c.Format));
    ASSERT_TRUE(ConvertImage(expected.Get(), r.Image->Format));
    const auto ref = Picture(expected.Get());
    ASSERT_TRUE(ref.has_value());
    EXPECT_LE(MeanDifference(*ref, r.Image.Get()), 3.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, JpegSaveFormatTest,
                         ::testing::Values(TSaveFormatCase{"R8G8B8", F::R8G8B8, 3},
                                           TSaveFormatCase{"A8R8G8B8", F::A8R8G8B8, 3},
                                           TSaveFormatCase{"Gray8", F::Gray8, 1},
                                           TSaveFormatCase{"A8Gray8", F::A8Gray8, 1},
                                           TSaveFormatCase{"Gray16", F::Gray16, 1},
                                           TSaveFormatCase{"R16G16B16", F::R16G16B16, 3}),
                         [](const auto& row) { return std::string(row.param.Name); });

// 32-bit pixels are handed to the library without a 24-bit copy; the fourth byte (alpha or
// padding, here varying) must not reach the file, which equals the one written from R8G8B8.
TEST(JpegEncode, ThirtyTwoBitImagesWriteTheFileOfTheirRgbCopy) {
    const TImageGuard rgb = PatternImage();
    const Bytes expected = SaveJpeg(rgb.Get());
    for (const TPixelFormat format : {F::A8R8G8B8, F::X8R8G8B8}) {
        TImageGuard wide = PatternImage();
        ASSERT_TRUE(ConvertImage(wide.Get(), format));
        // The fourth byte is overwritten after the conversion, since the pattern itself is opaque.
        // As 37 is odd, i * 37 modulo 256 runs through all 256 values before it repeats.
        for (std::int32_t i = 0; i < wide->Width * wide->Height; ++i)
            wide->Bits[4 * i + 3] = static_cast<std::uint8_t>(i * 37);
        // The whole files are compared byte for byte, which is stricter than close pixels: one
        // stray fourth byte taken for a colour would change the output.
        EXPECT_EQ(SaveJpeg(wide.Get()), expected) << GetFormatName(format);
    }
}

// The registered handler's settings, reached through the numbered options.
class JpegOptionsTest : public ::testing::Test {
protected:
    // The options act on a handler shared by the whole process, so the values found here are put
    // back by TearDown, even after a failed check.
    void SetUp() override {
        FQuality = GetOption(kOptionJpegQuality);
        FProgressive = GetOption(kOptionJpegProgressive);
    }
    void TearDown() override {
        (void)SetOption(kOptionJpegQuality, FQuality);
        (void)SetOption(kOptionJpegProgressive, FProgressive);
    }
    // Saving by the extension "jpg" goes through the registered handler, the one the options
    // change. Both options stay as set after the call, so each call passes both anew.
    static Bytes SaveWithOptions(std::int32_t quality, std::int32_t progressive) {
        // This must succeed for 0 and 101 as well: an unusable quality is accepted here and dealt
        // with when the image is saved.
        EXPECT_TRUE(SetOption(kOptionJpegQuality, quality));
        EXPECT_TRUE(SetOption(kOptionJpegProgressive, progressive));
        const TImageGuard image = PatternImage();
        Bytes buffer(std::size_t{1} << 20);
        std::int32_t size = static_cast<std::int32_t>(buffer.size());
        EXPECT_TRUE(SaveImageToMemory("jpg", buffer.data(), size, image.Get()));
        buffer.resize(static_cast<std::size_t>(size));
        return buffer;
    }

private:
    std::int32_t FQuality = 0;
    std::int32_t FProgressive = 0;
};

TEST_F(JpegOptionsTest, DefaultsAreQuality90Baseline) {
    // A new handler shows the defaults whatever the registered one has been set to.
    const auto format = CreateFileFormat<TJpegFileFormat>();
    EXPECT_EQ(format->Quality(), 90);
    EXPECT_FALSE(format->Progressive());
}

TEST_F(JpegOptionsTest, QualityChangesTheTablesAndOutOfRangeSavesAs90) {
    const Bytes low = SaveWithOptions(10, 0);
    const Bytes high = SaveWithOptions(100, 0);
    const Bytes standard = SaveWithOptions(90, 0);
    EXPECT_LT(low.size() * 2, high.size());
    // The payload of a quantization segment begins with one byte for precision and table number,
    // so index 1 is the first step of the first table.
    const auto lowTable = MarkerPayload(low, 0xDB);
    const auto highTable = MarkerPayload(high, 0xDB);
    ASSERT_TRUE(lowTable && highTable);
    EXPECT_EQ((*highTable)[1], 1);  // quality 100: every step is 1
    // At quality 10 libjpeg scales its tables by 5000 / 10 = 500 percent, so the standard first
    // step of 16 becomes 80.
    EXPECT_GT((*lowTable)[1], 20);
    // The values just outside 1 to 100 have to give the very file that quality 90 gives.
    EXPECT_EQ(SaveWithOptions(0, 0), standard);
    EXPECT_EQ(SaveWithOptions(101, 0), standard);
    EXPECT_EQ(GetOption(kOptionJpegQuality), 90);  // corrected before saving
}

TEST_F(JpegOptionsTest, ProgressiveWritesAProgressiveFrame) {
    // The option is an integer, and -1 turns the setting on just as 1 would.
    const Bytes progressive = SaveWithOptions(90, -1);
    EXPECT_TRUE(MarkerPayload(progressive, 0xC2).has_value());
    EXPECT_FALSE(MarkerPayload(progressive, 0xC0).has_value());
    const Bytes baseline = SaveWithOptions(90, 0);
    EXPECT_TRUE(MarkerPayload(baseline, 0xC0).has_value());
    const TLoadResult a = LoadJpeg(progressive);
    const TLoadResult b = LoadJpeg(baseline);
    ASSERT_TRUE(a.Ok && b.Ok);
    const auto pa = Picture(a.Image.Get());
    ASSERT_TRUE(pa.has_value());
    // Progressive coding stores the same coefficients in another order, so the two pictures have
    // to agree closely.
    EXPECT_LE(Difference(*pa, b.Image.Get()), 4.0);
}

// ---- Written files against an independent decoder -------------------------------------------

// djpeg's decode of a file, or empty when djpeg is not installed.
std::optional<KT::TRgba16Picture> DecodeWithDjpeg(const Bytes& file, bool& present) {
    const std::string path = KT::UniqueTempPath("out.jpg");
    KT::WriteFileBytes(path, file);
    std::string output;
    // Given no output file, djpeg writes the picture to its standard output, which is collected in
    // `output` and parsed from there.
    const int code = Platform::RunProcess({"djpeg", "-pnm", path}, "", output);
    std::remove(path.c_str());
    // 127 is the usual exit code for a command that was not found, and -1 is taken as a process
    // that did not run. With any other code djpeg counts as present, so the caller can skip when
    // the tool is missing and still fail when it rejects a file.
    present = code != 127 && code != -1;
    if (code != 0) return std::nullopt;
    return KT::ParsePamPicture(Bytes(output.begin(), output.end()));
}

struct TWrittenCase {
    const char* Name;
    TPixelFormat Format;
    bool Progressive;
};

class JpegWrittenFileTest : public ::testing::TestWithParam<TWrittenCase> {};

TEST_P(JpegWrittenFileTest, DjpegDecodesWhatKovrelDecodes) {
    const TWrittenCase& c = GetParam();
    TImageGuard image = PatternImage();
    ASSERT_TRUE(ConvertImage(image.Get(), c.Format));
    const Bytes file = SaveJpeg(image.Get(), 92, c.Progressive);
    bool present = false;
    const auto theirs = DecodeWithDjpeg(file, present);
    // A missing tool and a rejected file both give an empty result, so `present` has to be looked
    // at before `theirs`.
    if (!present) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    ASSERT_TRUE(theirs.has_value());
    const TLoadResult ours = LoadJpeg(file);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    EXPECT_LE(Difference(*theirs, ours.Image.Get()), 1.0);
    EXPECT_LE(MeanDifference(*theirs, image.Get()), 3.0);  // and close to what was saved
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegWrittenFileTest,
                         ::testing::Values(TWrittenCase{"Colour", F::R8G8B8, false},
                                           TWrittenCase{"ColourProgressive", F::R8G8B8, true},
                                           TWrittenCase{"Gray", F::Gray8, false},
                                           TWrittenCase{"GrayProgressive", F::Gray8, true}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(JpegEncode, BlockTooSmallIsAFailedSave) {
    const TImageGuard image = PatternImage();
    const auto format = CreateFileFormat<TJpegFileFormat>();
    // The quantization and Huffman tables of a colour JPEG alone need more than 300 bytes, so the
    // block is full before any picture data is written. The save has to answer with false and not
    // with an exception.
    Bytes buffer(300);
    std::int32_t size = static_cast<std::int32_t>(buffer.size());
    EXPECT_FALSE(format->SaveToMemory(buffer.data(), size, {image.Get()}));
}

// ---- The custom-IO handler
// ------------------------------------------------------------------------

TEST(JpegCustomIO, ReadsAndWritesThroughTheOwnersTable) {
    // The core's current table is memory I/O; the handler must use the stream table it was
    // given instead.
    const KT::TScopedIO scoped(kMemoryIO);
    const auto jpeg = CreateFileFormat<TCustomIOJpegFileFormat>();
    jpeg->SetCustomIO(kStreamIO);
    jpeg->SetQuality(80);

    const TImageGuard image = PatternImage();
    TMemoryStream stream;
    ASSERT_TRUE(jpeg->SaveImages(static_cast<TStream*>(&stream), {image.Get()}, 0));
    // Taken before the tail is added, so it marks where the JPEG data ends.
    const std::int32_t jpegSize = stream.Size();
    const std::uint8_t tail[] = {'T', 'A', 'I', 'L'};
    stream.Write(tail, 4);

    ASSERT_EQ(stream.SetPosition(0), 0);
    // The load below starts without another rewind and so depends on TestData leaving the position
    // at 0.
    EXPECT_TRUE(jpeg->TestData(static_cast<TStream*>(&stream)));
    TImageArrayGuard images;
    ASSERT_TRUE(jpeg->LoadImages(static_cast<TStream*>(&stream), images.Get(), true));
    ASSERT_EQ(images.Get().size(), 1u);
    EXPECT_LE(MeanDifference(*Picture(image.Get()), images.Get()[0]), 3.0);
    // The stream stands just after the data the decoder consumed.
    EXPECT_EQ(stream.Position(), jpegSize);
}

TEST(JpegCustomIO, LeavesTheNumberedOptionsToTheRegisteredHandler) {
    const std::int32_t saved = GetOption(kOptionJpegQuality);
    {
        // The custom handler exists while the option is set, so if it had taken over the numbered
        // options, 55 would arrive there and not at the registered handler.
        const auto custom = CreateFileFormat<TCustomIOJpegFileFormat>();
        ASSERT_TRUE(SetOption(kOptionJpegQuality, 55));
        EXPECT_EQ(custom->Quality(), 90);
        auto* registered = dynamic_cast<TJpegFileFormat*>(FindFormatByExt("jpg"));
        ASSERT_NE(registered, nullptr);
        EXPECT_EQ(registered->Quality(), 55);
    }
    (void)SetOption(kOptionJpegQuality, saved);
}

// ---- Hostile input
// --------------------------------------------------------------------------------

struct TManifestRow {
    // Outcome is "load", "false", or anything else for a load that fails with an error; Message is
    // needed only for the last and is a part of the expected text.
    std::string File, Outcome, Message;
};

std::vector<TManifestRow> ReadManifest() {
    std::vector<TManifestRow> rows;
    for (const auto& cells : KT::ReadTableRows(kHostileDir / "expected.tsv", 3))
        rows.push_back({cells[0], cells[1], cells[2]});
    return rows;
}

TEST(JpegHostile, EveryAttackFileHasItsExpectedOutcome) {
    const std::vector<TManifestRow> rows = ReadManifest();
    // A manifest that was found empty or cut short must not let the loop pass unnoticed.
    ASSERT_GE(rows.size(), 10u);
    for (const TManifestRow& row : rows) {
        SCOPED_TRACE(row.File);
        const Bytes file = ReadBytes(kHostileDir / row.File);
        ASSERT_FALSE(file.empty());
        const TLoadResult r = LoadJpeg(file);
        if (row.Outcome == "load") {
            EXPECT_TRUE(r.Ok) << r.Error;
        } else if (row.Outcome == "false") {
            EXPECT_FALSE(r.Ok);
            // "false" stands for a refusal without an error, so the empty message is part of what
            // is checked.
            EXPECT_EQ(r.Error, "");
        } else {
            EXPECT_FALSE(r.Ok);
            EXPECT_NE(r.Error.find(row.Message), std::string::npos) << r.Error;
        }
    }
}

TEST(JpegHostile, SecondScanAfterACompleteImageStillLoadsTheImage) {
    const TLoadResult r = LoadJpeg(ReadBytes(kHostileDir / "second_scan_in_baseline.jpg"));
    ASSERT_TRUE(r.Ok) << r.Error;
    const auto reference = KT::ReadPamPicture((kDataDir / "ycc420.ref.pnm").string());
    ASSERT_TRUE(reference.has_value());
    // The reference is that of the plain ycc420 fixture, and the difference has to be 0: the extra
    // scan may not change a single pixel.
    EXPECT_EQ(Difference(*reference, r.Image.Get()), 0.0);
}

TEST(JpegHostile, ScanLimitStopsLegitimateFilesOnlyWhenLowered) {
    const Bytes file = Fixture("progressive.jpg");  // ten scans
    // Loading under the usual limits first shows that the file itself is good, so the failure
    // below is due to the lowered limit alone.
    EXPECT_TRUE(LoadJpeg(file).Ok);
    const Detail::TScopedInputLimits limits;
    limits->Jpeg.MaxScans = 5;
    const TLoadResult r = LoadJpeg(file);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("JPEG image has more than 5 scans."), std::string::npos) << r.Error;
}

TEST(JpegHostile, MemoryLimitReachesTheLibrary) {
    const Detail::TScopedInputLimits limits;
    limits->Jpeg.MemoryMargin = 0;  // nothing beyond the coefficient buffer itself
    const TLoadResult r = LoadJpeg(Fixture("progressive.jpg"));
    EXPECT_FALSE(r.Ok);
    // The message has the form of a libjpeg error, unlike the handler's own text for too many
    // scans, so it was the library that ran into the limit.
    EXPECT_NE(r.Error.find("JPEG Error "), std::string::npos) << r.Error;
}

// Cuts every fixture at each marker and inside the scan data: each prefix loads or fails with
// an imaging error, nothing else (the sanitizer build watches the memory).
TEST(JpegHostile, EveryCutOfEveryFixtureLoadsOrFailsCleanly) {
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(kDataDir)) {
        if (entry.path().extension() != ".jpg") continue;
        ++files;
        const Bytes full = ReadBytes(entry.path());
        std::vector<std::size_t> cuts;
        // 0xFF followed by 0x00 is a data byte, and a run of 0xFF is filling, so neither counts as
        // a marker. Each real one gives five cuts: before it, after its 0xFF, after its code,
        // between the two bytes that follow, and after them, which for most segments means inside
        // and behind the length field.
        for (std::size_t i = 0; i + 1 < full.size(); ++i)
            if (full[i] == 0xFF && full[i + 1] != 0x00 && full[i + 1] != 0xFF)
                for (std::size_t d = 0; d < 5; ++d) cuts.push_back(i + d);
        // Fifteen more cuts at even distances reach the scan data, where markers are rare. A file
        // of 1600 bytes is cut at 100, 200 and so on up to 1500.
        for (std::size_t k = 1; k < 16; ++k) cuts.push_back(full.size() * k / 16);
        for (const std::size_t cut : cuts) {
            // The last cuts of a marker near the end can reach past it: the end-of-image marker at
            // size - 2 gives cuts up to size + 2.
            if (cut >= full.size()) continue;
            SCOPED_TRACE(entry.path().filename().string() + " cut at " + std::to_string(cut));
            const TLoadResult r =
                LoadJpeg(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
            if (r.Ok) {
                // A prefix that fails needs no further check, but one that loads has to give a
                // consistent image.
                EXPECT_TRUE(TestImage(r.Image.Get()));
            }
        }
    }
    // Guards against an empty or wrong directory, with which the test would pass without cutting
    // anything.
    EXPECT_GE(files, 7u);
}

KOVREL_FORMAT_CONFORMANCE(Jpeg, "jpg", KT::SampleFiles({"data/jpeg/*.jpg"}));

}  // namespace
}  // namespace Kovrel
