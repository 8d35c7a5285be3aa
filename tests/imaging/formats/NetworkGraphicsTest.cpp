// The PNG handler: pixel formats of every colour type and bit depth, the row filters, Adam7,
// intrapixel differencing, palette and transparency, the limits on sizes and compressed data, the
// encoder's filter choice and zlib settings, options, and files checked by pngcheck and decoded
// by ImageMagick. The chunk layer has its own tests (NetworkGraphicsChunksTest.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "imaging/formats/NetworkGraphicsChunks.h"
#include "imaging/formats/PngFrames.h"
#include "tests/imaging/formats/NetworkGraphicsFiles.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Bytes = std::vector<std::uint8_t>;
using Kovrel::Test::TByteBuilder;
using TLoadResult = Kovrel::Test::TLoadedImages;
using Kovrel::Test::FilterRows;
using Kovrel::Test::FindChunk;
using Kovrel::Test::LoadPng;
using Kovrel::Test::MakeImage;
using Kovrel::Test::NoFilter;
using Kovrel::Test::NoiseBytes;
using Kovrel::Test::PaletteBytes;
using Kovrel::Test::ParsePngChunks;
using Kovrel::Test::PixelBytes;
using Kovrel::Test::SavePng;
using Kovrel::Test::TChunkFile;
using Kovrel::Test::TPal;
using Kovrel::Test::TParsedChunk;

// ---- Building PNG data ----------------------------------------------------------------------

Bytes Inflate(const Bytes& data) { return Kovrel::Test::InflateZlib(data); }

// Rounds the bits of one row up to whole bytes and leaves out the filter byte. The factors are
// widened to size_t before the product, so a large width does not wrap in 32 bits. Ten pixels of 1
// bit give (10 + 7) / 8 = 2 bytes; thirteen of 2 bits give (26 + 7) / 8 = 4.
std::size_t RowBytesOf(std::uint32_t width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
}

// Adam7 of a packed image: the seven pass images, each filtered on its own (mixed filters).
Bytes InterlaceRows(const Bytes& raw, std::uint32_t width, std::uint32_t height, int bpp) {
    // Stride of the packed source picture. The pass images built below have strides of their own,
    // since a pass holds fewer columns than the picture.
    const std::size_t rowBytes = RowBytesOf(width, bpp);
    // Reads one source pixel into `out`: whole bytes in file order from 8 bits up, otherwise a
    // single byte with the sample in its low bits. The write step below relies on that low
    // alignment when it shifts the sample to its new place.
    const auto getPixel = [&](std::size_t x, std::size_t y, std::uint8_t* out) {
        const std::uint8_t* row = raw.data() + y * rowBytes;
        if (bpp >= 8) {
            std::memcpy(out, row + x * static_cast<std::size_t>(bpp / 8),
                        static_cast<std::size_t>(bpp / 8));
        } else {
            // PNG packs the leftmost pixel into the highest bits. With 2 bits per pixel, x = 1
            // starts at bit 2, so the byte is shifted right by 8 - 2 - 2 = 4 and masked with 3.
            const std::size_t bit = x * static_cast<std::size_t>(bpp);
            *out = static_cast<std::uint8_t>(
                (row[bit / 8] >> (8 - bpp - static_cast<int>(bit % 8))) & ((1 << bpp) - 1));
        }
    };
    // Collects the filtered rows of the passes one after the other. They form a single run of data
    // that is compressed as one zlib stream, so the pass order of the table must be kept.
    Bytes out;
    for (const Detail::TAdam7Pass& p : Detail::kAdam7Passes) {
        // Source columns and rows that belong to this pass. Their counts are the width and height
        // of the pass image, and position px in the pass maps back to column xs[px].
        std::vector<std::size_t> xs, ys;
        for (std::size_t x = static_cast<std::size_t>(p.StartColumn); x < width;
             x += static_cast<std::size_t>(p.ColumnStep))
            xs.push_back(x);
        for (std::size_t y = static_cast<std::size_t>(p.StartRow); y < height;
             y += static_cast<std::size_t>(p.RowStep))
            ys.push_back(y);
        // A pass without columns or rows adds nothing at all, not even filter bytes. In a picture
        // 4 pixels wide the second pass, which starts at column 4, is such a case; a filter byte
        // written for it would shift all the data behind it.
        if (xs.empty() || ys.empty()) continue;
        // Pass rows are packed afresh and begin on a byte boundary, so their length follows from
        // the pass width and not from the picture's row length.
        const std::size_t passRowBytes = RowBytesOf(static_cast<std::uint32_t>(xs.size()), bpp);
        // Starts as zeros. The sub-byte branch below only ORs samples in, and the unused bits at
        // the end of a row stay clear.
        Bytes pass(passRowBytes * ys.size());
        for (std::size_t py = 0; py < ys.size(); ++py) {
            for (std::size_t px = 0; px < xs.size(); ++px) {
                // Eight bytes hold the largest PNG pixel, four samples of 16 bits.
                std::array<std::uint8_t, 8> pixel{};
                getPixel(xs[px], ys[py], pixel.data());
                std::uint8_t* row = pass.data() + py * passRowBytes;
                if (bpp >= 8) {
                    std::memcpy(row + px * static_cast<std::size_t>(bpp / 8), pixel.data(),
                                static_cast<std::size_t>(bpp / 8));
                } else {
                    // The target bit is counted from the pass column px, while getPixel counted
                    // from the source column, so a sample usually lands at another place within
                    // its byte.
                    const std::size_t bit = px * static_cast<std::size_t>(bpp);
                    row[bit / 8] = static_cast<std::uint8_t>(
                        row[bit / 8] | pixel[0] << (8 - bpp - static_cast<int>(bit % 8)));
                }
            }
        }
        // Filtering starts anew with each pass, so the first row of a pass has no row above it.
        // The types run 2, 3, 4, 0, 1 from that first row: it uses Up, and a decoder that carried
        // over the last row of the previous pass would give different pixels. The distance is 1
        // byte for pixels smaller than a byte.
        const Bytes filtered =
            FilterRows(pass, passRowBytes, static_cast<std::size_t>((bpp + 7) / 8),
                       [](std::size_t y) { return static_cast<int>((y + 2) % 5); });
        out.insert(out.end(), filtered.begin(), filtered.end());
    }
    return out;
}

// ---- Loading and saving through a handler ----------------------------------------------------

// The filter type byte of every row of a non-interlaced file written by the handler.
std::vector<int> FilterTypesOf(const Bytes& file, std::size_t rowBytes) {
    // Parses the file into chunks first, which also checks the signature and that the file ends
    // with a whole chunk.
    const std::vector<TParsedChunk> chunks = ParsePngChunks(file);
    // The zlib stream may be spread over several IDAT chunks that mean nothing on their own, so
    // their data is joined in file order before it is inflated.
    Bytes idat;
    for (const TParsedChunk& c : chunks)
        if (c.Type == "IDAT") idat.insert(idat.end(), c.Data.begin(), c.Data.end());
    const Bytes rows = Inflate(idat);
    std::vector<int> types;
    // Steps from filter byte to filter byte: each row takes `rowBytes` plus one. A wrong
    // `rowBytes` would pick up pixel bytes as types, and Adam7 data cannot be walked this way
    // because its row lengths differ between passes.
    for (std::size_t i = 0; i < rows.size(); i += rowBytes + 1) types.push_back(rows[i]);
    return types;
}

// Reads a 16-bit sample in machine byte order. `index` counts samples, not pixels: in a
// four-channel picture the second pixel starts at index 4. The copy through memcpy avoids a
// misaligned or wrongly typed access to the byte buffer.
std::uint16_t Word(const TImageData& image, std::size_t index) {
    std::uint16_t v;
    std::memcpy(&v, image.Bits + 2 * index, 2);
    return v;
}

// ---- Identity and options -------------------------------------------------------------------

TEST(PngFormat, IsRegisteredWithItsFeaturesAndOptions) {
    // Looks the handler up in the registry, so the test covers the registration as well as the
    // class.
    TImageFileFormat* format = FindFormatByExt("png");
    ASSERT_NE(format, nullptr);
    EXPECT_NE(dynamic_cast<TPNGFileFormat*>(format), nullptr);
    EXPECT_TRUE(format->CanLoad());
    EXPECT_TRUE(format->CanSave());
    EXPECT_TRUE(format->IsMultiImage());
    // These are the settings in force while no test has changed them. Options outlive a single
    // test, which is why the tests below that set one put it back before they end.
    EXPECT_EQ(GetOption(kOptionPNGPreFilter), 5);
    EXPECT_EQ(GetOption(kOptionPNGCompressLevel), 5);
    EXPECT_EQ(GetOption(kOptionPNGLoadAnimated), -1);
    EXPECT_EQ(GetOption(kOptionPNGZLibStrategy), 1);
}

// One input for the signature probe and whether the handler should recognise it.
struct TSignatureCase {
    const char* Name;
    Bytes Data;
    bool Accepted;
};
class PngTestDataTest : public ::testing::TestWithParam<TSignatureCase> {};

// Runs the probe on a stream holding just the case's bytes. The position must be 0 afterwards
// whether the data was accepted or not, because whoever reads the stream next starts at the
// signature again.
TEST_P(PngTestDataTest, NeedsTheEightSignatureBytesAndMovesBack) {
    const TSignatureCase& c = GetParam();
    const auto r = Kovrel::Test::RunTestData<TPNGFileFormat>(c.Data);
    EXPECT_EQ(r.Accepted, c.Accepted);
    EXPECT_EQ(r.PositionAfter, 0);
}

// SignatureOnly has no chunk behind the eight bytes and still counts, so the probe looks no
// further than the signature. SevenBytes is one byte short. TextModeDamage has 0x0D as its sixth
// byte where the signature has 0x0A, the kind of change a line-end conversion makes.
INSTANTIATE_TEST_SUITE_P(
    Signatures, PngTestDataTest,
    ::testing::Values(
        TSignatureCase{"Png", TChunkFile().Ihdr(1, 1, 8, 0).Bytes(), true},
        TSignatureCase{"SignatureOnly", Bytes(kPngSignature.begin(), kPngSignature.end()), true},
        TSignatureCase{"SevenBytes", Bytes(kPngSignature.begin(), kPngSignature.end() - 1), false},
        TSignatureCase{"Mng", Bytes(kMngSignature.begin(), kMngSignature.end()), false},
        TSignatureCase{"Jng", Bytes(kJngSignature.begin(), kJngSignature.end()), false},
        TSignatureCase{"TextModeDamage", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0D, 0x1A, 0x0A},
                       false}),
    [](const auto& row) { return std::string(row.param.Name); });

// Exposes ValidateOptions.
class TTestablePngFormat : public TPNGFileFormat {
public:
    using TPNGFileFormat::ValidateOptions;
};

// Three settings as they are put in and the values expected after validation. They are checked
// together, so a fix to one that disturbed another would show.
struct TValidateCase {
    const char* Name;
    std::int32_t PreFilter, CompressLevel, Quality;
    std::int32_t WantPreFilter, WantCompressLevel, WantQuality;
};
class PngValidateOptionsTest : public ::testing::TestWithParam<TValidateCase> {};

// A value outside its range is replaced by the default and not moved to the nearest limit:
// compression level 10 becomes 5, not 9, and quality 101 becomes 90, not 100.
TEST_P(PngValidateOptionsTest, PutsSettingsBackIntoRange) {
    const TValidateCase& c = GetParam();
    const auto format = CreateFileFormat<TTestablePngFormat>();
    format->SetPreFilter(c.PreFilter);
    format->SetCompressLevel(c.CompressLevel);
    format->SetQuality(c.Quality);
    format->ValidateOptions();
    EXPECT_EQ(format->PreFilter(), c.WantPreFilter);
    EXPECT_EQ(format->CompressLevel(), c.WantCompressLevel);
    EXPECT_EQ(format->Quality(), c.WantQuality);
}

// The first two rows mark values that must survive: filter 0 and 6, level 0 and 9, quality 1 and
// 100. The other rows step just past a limit or further, with all three settings out of range at
// once, and expect 5, 5 and 90.
INSTANTIATE_TEST_SUITE_P(Ranges, PngValidateOptionsTest,
                         ::testing::Values(TValidateCase{"InRange", 6, 0, 100, 6, 0, 100},
                                           TValidateCase{"Lowest", 0, 9, 1, 0, 9, 1},
                                           TValidateCase{"Above", 7, 10, 101, 5, 5, 90},
                                           TValidateCase{"Negative", -1, -1, -5, 5, 5, 90},
                                           TValidateCase{"QualityZero", 9, 12, 0, 5, 5, 90}),
                         [](const auto& row) { return std::string(row.param.Name); });

// Options set through the core reach the registered handler; out-of-range values behave as the
// defaults on the next save.
TEST(PngOptions, OutOfRangeValuesSetThroughTheCoreSaveAsTheDefaults) {
    // The repeating values 0 to 6 matter for the size comparison at the end: noise would come out
    // about as large deflated as stored.
    TImageGuard image;  // a picture that compresses
    ASSERT_TRUE(NewImage(23, 11, F::R8G8B8, image.Get()));
    for (std::int32_t i = 0; i < image->Size; ++i)
        image->Bits[i] = static_cast<std::uint8_t>(i % 7);
    // Saves through the core and not through a handler object, so the options set by SetOption
    // take part. EXPECT_TRUE is used because a lambda that returns a value cannot contain
    // ASSERT_TRUE.
    const auto save = [&] {
        TMemoryStream stream;
        EXPECT_TRUE(SaveImageToStream("png", stream, image.Get()));
        return Bytes(stream.Bytes().begin(), stream.Bytes().end());
    };
    // Reference file made before any option is touched. It stands for filter 5 and level 5 only as
    // long as those are the current settings.
    const Bytes defaults = save();
    // Setting the option checks no range: 12 is accepted and reads back as 12. The correction
    // happens in the save.
    ASSERT_TRUE(SetOption(kOptionPNGCompressLevel, 12));
    EXPECT_EQ(GetOption(kOptionPNGCompressLevel), 12);
    ASSERT_TRUE(SetOption(kOptionPNGPreFilter, 9));
    // The save has to come before the two reads below. It produces the same bytes as the defaults,
    // and it also writes the corrected values back, so the options then read 5 instead of 12 and
    // 9.
    EXPECT_EQ(save(), defaults);
    EXPECT_EQ(GetOption(kOptionPNGCompressLevel), 5);
    EXPECT_EQ(GetOption(kOptionPNGPreFilter), 5);

    // Level 0 is valid and must not be mistaken for an unset value, which would give the default
    // file again.
    ASSERT_TRUE(SetOption(kOptionPNGCompressLevel, 0));
    const Bytes stored = save();
    EXPECT_GT(stored.size(), defaults.size());  // level 0 stores the rows
    // Puts the level back for the tests that run later in the same process. The filter option
    // already reads 5 after the save above.
    ASSERT_TRUE(SetOption(kOptionPNGCompressLevel, 5));
}

TEST(PngOptions, AZLibStrategyThatZLibRejectsFailsTheSaveWithItsMessage) {
    // Noise is enough here, because only the pixels are compared and the size of the file does not
    // matter.
    TImageGuard image = MakeImage(F::Gray8, 8, 8);
    // 0 to 4 are the strategies zlib defines. They change how the data is compressed but not what
    // it inflates to, so each file must read back to the same pixels.
    for (std::int32_t strategy = 0; strategy <= 4; ++strategy) {
        ASSERT_TRUE(SetOption(kOptionPNGZLibStrategy, strategy));
        TMemoryStream stream;
        ASSERT_TRUE(SaveImageToStream("png", stream, image.Get())) << strategy;
        const TLoadResult back = LoadPng(Bytes(stream.Bytes().begin(), stream.Bytes().end()));
        ASSERT_TRUE(back.Ok) << back.Error;
        EXPECT_EQ(PixelBytes(back.First()), PixelBytes(image.Get()));
    }
    // The bad strategy is stored without complaint, like the other options. It fails only when
    // zlib is set up during the save.
    ASSERT_TRUE(SetOption(kOptionPNGZLibStrategy, 99));
    TMemoryStream stream;
    std::string error;
    // The exception is caught here, and not left to the test framework, so that the strategy can
    // be put back before anything is checked. If the save throws nothing, `error` stays empty and
    // the last check fails.
    try {
        (void)SaveImageToStream("png", stream, image.Get());
    } catch (const EKovrelError& e) {
        error = e.Message();
    }
    // Restored ahead of the final check, so later saves do not run with strategy 99 whatever that
    // check finds.
    ASSERT_TRUE(SetOption(kOptionPNGZLibStrategy, 1));
    EXPECT_NE(error.find("zlib: "), std::string::npos) << error;
}

// ---- Pixel formats from colour type and bit depth --------------------------------------------

struct TLayoutCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* Name;
    // Both go into IHDR unchanged, including pairs that PNG does not allow.
    int ColourType, Depth;
    TPal Palette;
    F Format;  // Unknown: the load fails
};
class PngLayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

// Channels times depth: colour type 6 at 16 bits gives 4 * 16 = 64. Types without an entry, such
// as 1 and 7, count as one channel, which is enough to build rows for files that are meant to be
// refused.
int BitsPerPixelOf(int colourType, int depth) {
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    return channels * depth;
}

// Builds a 5 x 3 file of zero samples for each pair of colour type and depth. Zero is a valid
// index in any palette, so the outcome depends on the header and the palette alone.
TEST_P(PngLayoutTest, ChoosesTheFormatOfTheTableOrFails) {
    const TLayoutCase& c = GetParam();
    const std::uint32_t width = 5, height = 3;
    // The width of 5 leaves unused bits at the end of sub-byte rows: 5 pixels of 2 bits are 10
    // bits in 2 bytes.
    const std::size_t rowBytes = RowBytesOf(width, BitsPerPixelOf(c.ColourType, c.Depth));
    TChunkFile png;
    png.Ihdr(width, height, c.Depth, c.ColourType);
    // The palette goes in before the image data, as PNG requires. It is part of the choice of
    // format for 1-bit palette files.
    if (c.Palette != TPal::None) png.Chunk("PLTE", PaletteBytes(c.Palette));
    const TLoadResult r =
        LoadPng(png.FilteredIdat(NoFilter(Bytes(rowBytes * height), rowBytes)).End().Bytes());
    // Refused pairs must fail with the message about the header. Checking the text keeps a failure
    // for some other reason, such as the image data, from passing as the expected one.
    if (c.Format == F::Unknown) {
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Error.find("is not valid"), std::string::npos) << r.Error;
        return;
    }
    ASSERT_TRUE(r.Ok) << r.Error;
    // Names are compared and not enum values, so a failure prints formats that can be read.
    EXPECT_EQ(GetFormatName(r.First().Format), GetFormatName(c.Format));
    EXPECT_EQ(r.First().Width, 5);
    EXPECT_EQ(r.First().Height, 3);
}

// A 1-bit palette file becomes Binary only when its palette is black then white, since Binary has
// no palette to record anything else. The same two colours at 2 bits stay Index8. The last seven
// rows pair a colour type with a depth it does not allow, or use a colour type PNG does not have.
INSTANTIATE_TEST_SUITE_P(
    Table, PngLayoutTest,
    ::testing::Values(TLayoutCase{"Gray1", 0, 1, TPal::None, F::Binary},
                      TLayoutCase{"Gray2", 0, 2, TPal::None, F::Gray8},
                      TLayoutCase{"Gray4", 0, 4, TPal::None, F::Gray8},
                      TLayoutCase{"Gray8", 0, 8, TPal::None, F::Gray8},
                      TLayoutCase{"Gray16", 0, 16, TPal::None, F::Gray16},
                      TLayoutCase{"Rgb8", 2, 8, TPal::None, F::R8G8B8},
                      TLayoutCase{"Rgb16", 2, 16, TPal::None, F::R16G16B16},
                      TLayoutCase{"Palette1BlackWhite", 3, 1, TPal::BlackWhite, F::Binary},
                      TLayoutCase{"Palette1WhiteBlack", 3, 1, TPal::WhiteBlack, F::Index8},
                      TLayoutCase{"Palette1Four", 3, 1, TPal::Four, F::Index8},
                      TLayoutCase{"Palette2", 3, 2, TPal::BlackWhite, F::Index8},
                      TLayoutCase{"Palette4", 3, 4, TPal::Four, F::Index8},
                      TLayoutCase{"Palette8", 3, 8, TPal::Four, F::Index8},
                      TLayoutCase{"GrayAlpha8", 4, 8, TPal::None, F::A8Gray8},
                      TLayoutCase{"GrayAlpha16", 4, 16, TPal::None, F::A16Gray16},
                      TLayoutCase{"Rgba8", 6, 8, TPal::None, F::A8R8G8B8},
                      TLayoutCase{"Rgba16", 6, 16, TPal::None, F::A16R16G16B16},
                      TLayoutCase{"Gray3", 0, 3, TPal::None, F::Unknown},
                      TLayoutCase{"Rgb4", 2, 4, TPal::None, F::Unknown},
                      TLayoutCase{"Palette16", 3, 16, TPal::Four, F::Unknown},
                      TLayoutCase{"GrayAlpha4", 4, 4, TPal::None, F::Unknown},
                      TLayoutCase{"Rgba1", 6, 1, TPal::None, F::Unknown},
                      TLayoutCase{"Type1", 1, 8, TPal::None, F::Unknown},
                      TLayoutCase{"Type7", 7, 8, TPal::None, F::Unknown}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Sample values --------------------------------------------------------------------------

TEST(PngSamples, SubByteGrayIsScaledToTheFullRange) {
    // 2 bits: 0 1 2 3 | 4 bits: 0 5 15 | 1 bit stays packed as Binary.
    const TLoadResult two =
        LoadPng(TChunkFile().Ihdr(4, 1, 2, 0).FilteredIdat({0, 0b00011011}).End().Bytes());
    ASSERT_TRUE(two.Ok) << two.Error;
    // The byte 00 01 10 11 holds samples 0 to 3. Each is multiplied by 255 / 3 = 85, so the
    // largest sample becomes full white.
    EXPECT_EQ(PixelBytes(two.First()), (Bytes{0, 85, 170, 255}));
    const TLoadResult four =
        LoadPng(TChunkFile().Ihdr(3, 1, 4, 0).FilteredIdat({0, 0x05, 0xF0}).End().Bytes());
    ASSERT_TRUE(four.Ok) << four.Error;
    // Four bits scale by 255 / 15 = 17: 5 becomes 85 and 15 becomes 255. The low half of the
    // second byte is padding and must not appear as a fourth pixel.
    EXPECT_EQ(PixelBytes(four.First()), (Bytes{0, 85, 255}));
    const TLoadResult one = LoadPng(
        TChunkFile().Ihdr(10, 1, 1, 0).FilteredIdat({0, 0b10110011, 0b11000000}).End().Bytes());
    ASSERT_TRUE(one.Ok) << one.Error;
    EXPECT_EQ(one.First().Format, F::Binary);
    // Ten pixels take two bytes, with six unused bits at the end. The packed bytes are compared
    // directly, so the bit order is checked too.
    EXPECT_EQ(PixelBytes(one.First()), (Bytes{0b10110011, 0b11000000}));
}

TEST(PngSamples, OneBitPaletteOfWhiteThenBlackIsIndexedWithWhiteFilling) {
    // The top four bits of 01100000 are the pixels 0, 1, 1, 0. They are expanded to one byte each
    // and stay indices, so 1 must not turn into 255 as it would for a gray sample.
    const TLoadResult r = LoadPng(TChunkFile()
                                      .Ihdr(4, 1, 1, 3)
                                      .Chunk("PLTE", PaletteBytes(TPal::WhiteBlack))
                                      .FilteredIdat({0, 0b01100000})
                                      .End()
                                      .Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.First().Format, F::Index8);
    EXPECT_EQ(PixelBytes(r.First()), (Bytes{0, 1, 1, 0}));
    // Color32 takes alpha first, then red, green and blue. Index 0 is white here, which Binary
    // could not express.
    EXPECT_EQ(Color32(r.First().Palette[0]), Color32(255, 255, 255, 255));
    EXPECT_EQ(Color32(r.First().Palette[1]), Color32(255, 0, 0, 0));
    // The file has two palette entries but the image holds 256, and the rest are opaque white.
    for (int i = 2; i < 256; ++i) EXPECT_EQ(Color32(r.First().Palette[i]), 0xFFFFFFFFu) << i;
}

TEST(PngSamples, PaletteIndicesOfTwoAndFourBitsAreKeptUnscaled) {
    const TLoadResult r = LoadPng(TChunkFile()
                                      .Ihdr(3, 1, 4, 3)
                                      .Chunk("PLTE", PaletteBytes(TPal::Four))
                                      .Chunk("tRNS", {7, 8})
                                      .FilteredIdat({0, 0x32, 0x10})
                                      .End()
                                      .Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    // The half bytes of 0x32 and 0x10 are 3, 2, 1 and one of padding. Scaled like gray they would
    // be 51, 34 and 17 and point outside the palette.
    EXPECT_EQ(PixelBytes(r.First()), (Bytes{3, 2, 1}));
    // tRNS gives an alpha for each palette entry from the first on. It has two values here, so
    // entries 0 and 1 get 7 and 8 and entry 2 stays at 255.
    EXPECT_EQ(Color32(r.First().Palette[0]), Color32(7, 10, 20, 30));
    EXPECT_EQ(Color32(r.First().Palette[1]), Color32(8, 40, 50, 60));
    EXPECT_EQ(Color32(r.First().Palette[2]), Color32(255, 70, 80, 90));
    // First entry past the four in the file: opaque white, untouched by PLTE and tRNS.
    EXPECT_EQ(Color32(r.First().Palette[4]), 0xFFFFFFFFu);
}

TEST(PngSamples, TruecolourIsStoredBlueFirstAndSixteenBitsInMachineOrder) {
    const TLoadResult rgb =
        LoadPng(TChunkFile().Ihdr(1, 1, 8, 6).FilteredIdat({0, 1, 2, 3, 4}).End().Bytes());
    ASSERT_TRUE(rgb.Ok) << rgb.Error;
    // The file has red, green, blue, alpha as 1, 2, 3, 4. In memory red and blue change places and
    // alpha stays last.
    EXPECT_EQ(PixelBytes(rgb.First()), (Bytes{3, 2, 1, 4}));
    const TLoadResult wide = LoadPng(TChunkFile()
                                         .Ihdr(1, 1, 16, 2)
                                         .FilteredIdat({0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})
                                         .End()
                                         .Bytes());
    ASSERT_TRUE(wide.Ok) << wide.Error;
    // Two conversions show at once: the file's last sample 9A BC comes first, and its big-endian
    // bytes are turned into a machine word. Doing only one of them would give 0x1234 or, on a
    // little-endian machine, 0xBC9A.
    EXPECT_EQ(Word(wide.First(), 0), 0x9ABC);  // blue
    EXPECT_EQ(Word(wide.First(), 1), 0x5678);
    EXPECT_EQ(Word(wide.First(), 2), 0x1234);  // red
    const TLoadResult gray = LoadPng(TChunkFile()
                                         .Ihdr(2, 1, 16, 4)
                                         .FilteredIdat({0, 0xAB, 0xCD, 0x01, 0x02, 0, 0, 0, 0})
                                         .End()
                                         .Bytes());
    ASSERT_TRUE(gray.Ok) << gray.Error;
    // Gray comes before alpha in the file and in memory, so only the byte order of each word
    // changes.
    EXPECT_EQ(Word(gray.First(), 0), 0xABCD);
    EXPECT_EQ(Word(gray.First(), 1), 0x0102);
}

// ---- Row filters ------------------------------------------------------------------------------

struct TFilterCase {
    // A layout and the filter its rows are written with. The filters work on bytes and not on
    // samples, so the layout matters through its bytes per pixel.
    const char* Name;
    int ColourType, Depth;
    int Filter;  // 0..4 on every row, 5 a different one per row
};
class PngFilterTest : public ::testing::TestWithParam<TFilterCase> {};

// Every filter decodes to the picture that the unfiltered rows give.
TEST_P(PngFilterTest, DecodesToTheSamePictureAsUnfilteredRows) {
    const TFilterCase& c = GetParam();
    // An odd width makes sub-byte rows end within a byte, and seven rows are enough for the mixed
    // case to use all five types.
    const std::uint32_t width = 13, height = 7;
    const int bpp = BitsPerPixelOf(c.ColourType, c.Depth);
    const std::size_t rowBytes = RowBytesOf(width, bpp);
    // How far back the left neighbour lies, in bytes and at least 1. Gray of 4 bits gives (4 + 7)
    // / 8 = 1, so there the neighbour is the previous byte, which is two pixels; 16-bit RGBA gives
    // 8.
    const std::size_t distance = static_cast<std::size_t>((bpp + 7) / 8);
    const Bytes raw = NoiseBytes(rowBytes * height, 17);
    const auto load = [&](const Bytes& rows) {
        return LoadPng(TChunkFile()
                           .Ihdr(width, height, c.Depth, c.ColourType)
                           .FilteredIdat(rows)
                           .End()
                           .Bytes());
    };
    const TLoadResult plain = load(NoFilter(raw, rowBytes));
    // FilterRows is independent of the decoder, so an error in the decoder cannot cancel itself
    // out here. The mixed case gives the types 1, 4, 2, 0, 3, 1, 4 for rows 0 to 6, so filtered
    // rows follow rows of other types.
    const TLoadResult filtered = load(FilterRows(raw, rowBytes, distance, [&](std::size_t y) {
        return c.Filter < 5 ? c.Filter : static_cast<int>((y * 3 + 1) % 5);
    }));
    ASSERT_TRUE(plain.Ok) << plain.Error;
    ASSERT_TRUE(filtered.Ok) << filtered.Error;
    // Comparing two loads and not the raw bytes leaves scaling and channel order out of the test;
    // those are checked under sample values.
    EXPECT_EQ(PixelBytes(filtered.First()), PixelBytes(plain.First()));
}

// The selection covers byte distances of 1, 2, 3, 6 and 8, and Average and Paeth on pixels smaller
// than a byte. The mixed 1-bit case also checks filtering on Binary rows.
INSTANTIATE_TEST_SUITE_P(
    Filters, PngFilterTest,
    ::testing::Values(TFilterCase{"Gray8Sub", 0, 8, 1}, TFilterCase{"Gray8Up", 0, 8, 2},
                      TFilterCase{"Gray8Average", 0, 8, 3}, TFilterCase{"Gray8Paeth", 0, 8, 4},
                      TFilterCase{"Gray2Paeth", 0, 2, 4}, TFilterCase{"Gray4Average", 0, 4, 3},
                      TFilterCase{"Rgb8Sub", 2, 8, 1}, TFilterCase{"Rgb8Average", 2, 8, 3},
                      TFilterCase{"Rgb8Paeth", 2, 8, 4}, TFilterCase{"Rgba16Paeth", 6, 16, 4},
                      TFilterCase{"Rgba16Average", 6, 16, 3},
                      TFilterCase{"GrayAlpha8Mixed", 4, 8, 5}, TFilterCase{"Rgb16Mixed", 2, 16, 5},
                      TFilterCase{"Gray1Mixed", 0, 1, 5}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Adam7 ----------------------------------------------------------------------------------

struct TInterlaceCase {
    // Layouts differ here in how a pixel is moved: by bits within a byte, or as 1, 3 or 8 whole
    // bytes.
    const char* Name;
    int ColourType, Depth;
};
class PngInterlaceTest : public ::testing::TestWithParam<TInterlaceCase> {};

// Sizes from 1 x 1 to 10 x 10 cover the pictures in which some passes are empty, as well as those
// just past the 8 x 8 pattern, where passes start a second block.
TEST_P(PngInterlaceTest, LoadsLikeItsNonInterlacedTwinAtEverySmallSize) {
    const TInterlaceCase& c = GetParam();
    const int bpp = BitsPerPixelOf(c.ColourType, c.Depth);
    const Bytes palette = PaletteBytes(TPal::Four);
    for (std::uint32_t width = 1; width <= 10; ++width) {
        for (std::uint32_t height = 1; height <= 10; ++height) {
            // Adds the size to failure messages. Without it a failure would not tell which of the
            // 100 pictures it came from.
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            const std::size_t rowBytes = RowBytesOf(width, bpp);
            // The seed differs for each pair, because height stays below 31, so no two sizes share
            // their noise.
            Bytes raw = NoiseBytes(rowBytes * height, width * 31 + height);
            // The mask keeps two bits in each half byte, so every 4-bit index is 0 to 3: 0xFE
            // becomes 0x32. It suits 4-bit indices, the one palette depth in the table.
            if (c.ColourType == 3)
                for (auto& b : raw) b &= 0x33;  // indices within the palette
            // Both files come from the same steps and differ only in the interlace flag and the
            // order of their rows, so a difference in the result is due to Adam7.
            const auto build = [&](int interlace, const Bytes& rows) {
                TChunkFile png;
                png.Ihdr(width, height, c.Depth, c.ColourType, interlace);
                if (c.ColourType == 3) png.Chunk("PLTE", palette);
                return LoadPng(png.FilteredIdat(rows).End().Bytes());
            };
            const TLoadResult plain = build(0, NoFilter(raw, rowBytes));
            const TLoadResult interlaced = build(1, InterlaceRows(raw, width, height, bpp));
            ASSERT_TRUE(plain.Ok) << plain.Error;
            ASSERT_TRUE(interlaced.Ok) << interlaced.Error;
            // The fatal checks stop the test at the first size that fails, and no further sizes
            // are tried.
            ASSERT_EQ(interlaced.First().Format, plain.First().Format);
            ASSERT_EQ(PixelBytes(interlaced.First()), PixelBytes(plain.First()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PngInterlaceTest,
    ::testing::Values(TInterlaceCase{"Gray1", 0, 1}, TInterlaceCase{"Gray2", 0, 2},
                      TInterlaceCase{"Palette4", 3, 4}, TInterlaceCase{"Gray8", 0, 8},
                      TInterlaceCase{"Rgb8", 2, 8}, TInterlaceCase{"Rgba16", 6, 16}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Intrapixel differencing ----------------------------------------------------------------

TEST(PngIntrapixel, FilterMethod64AddsGreenToRedAndBlue) {
    // 8 bits: stored (r - g, g, b - g) = (0xF0, 0x20, 0x05) gives r 0x10, b 0x25.
    const TLoadResult rgb = LoadPng(TChunkFile()
                                        .Ihdr(1, 1, 8, 6, 0, 64)
                                        .FilteredIdat({0, 0xF0, 0x20, 0x05, 0x77})
                                        .End()
                                        .Bytes());
    ASSERT_TRUE(rgb.Ok) << rgb.Error;
    // Red is 0xF0 + 0x20 = 0x110, kept to 8 bits as 0x10, and blue is 0x05 + 0x20 = 0x25. The
    // bytes stand in memory order: blue, green, red, alpha. Alpha is not a difference and stays
    // 0x77.
    EXPECT_EQ(PixelBytes(rgb.First()), (Bytes{0x25, 0x20, 0x10, 0x77}));
    // 16 bits, modulo 65536: r = 0xFFF0 + 0x0020 = 0x0010, b = 0x0100 + 0x0020.
    const TLoadResult wide = LoadPng(TChunkFile()
                                         .Ihdr(1, 1, 16, 2, 0, 64)
                                         .FilteredIdat({0, 0xFF, 0xF0, 0x00, 0x20, 0x01, 0x00})
                                         .End()
                                         .Bytes());
    ASSERT_TRUE(wide.Ok) << wide.Error;
    // The addition must run on whole 16-bit values in machine order. On separate bytes the carry
    // from the low byte of red, 0xF0 + 0x20, would be lost and red would be 0xFF10 instead of
    // 0x0010.
    EXPECT_EQ(Word(wide.First(), 0), 0x0120);
    EXPECT_EQ(Word(wide.First(), 1), 0x0020);
    EXPECT_EQ(Word(wide.First(), 2), 0x0010);
    // Gray frames have no colour to restore.
    const TLoadResult gray =
        LoadPng(TChunkFile().Ihdr(2, 1, 8, 0, 0, 64).FilteredIdat({0, 9, 8}).End().Bytes());
    ASSERT_TRUE(gray.Ok) << gray.Error;
    EXPECT_EQ(PixelBytes(gray.First()), (Bytes{9, 8}));
}

// ---- Transparency ---------------------------------------------------------------------------

TEST(PngTransparency, TruecolourKeyBecomesTheBackgroundWithAlphaZero) {
    // Pixels: the key, another colour, the key with one sample off by one.
    const Bytes rows{0,    0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x01, 0x02, 0x03,
                     0x04, 0x05, 0x06, 0x11, 0x11, 0x22, 0x22, 0x33, 0x34};
    // Three big-endian 16-bit samples in the order red, green, blue. A pixel is transparent only
    // if all three match; the third pixel differs by one in the last byte and must stay opaque.
    const Bytes key{0x11, 0x11, 0x22, 0x22, 0x33, 0x33};
    // Six different bytes, so a swapped channel or swapped bytes within a sample would show in the
    // result.
    const Bytes background{0xA0, 0xA1, 0xB0, 0xB1, 0xC0, 0xC1};
    const TLoadResult r = LoadPng(TChunkFile()
                                      .Ihdr(3, 1, 16, 2)
                                      .Chunk("tRNS", key)
                                      .Chunk("bKGD", background)
                                      .FilteredIdat(rows)
                                      .End()
                                      .Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    // The file has no alpha channel, so the key is what makes the loader choose a format with one.
    ASSERT_EQ(r.First().Format, F::A16R16G16B16);
    // Four words per pixel: blue, green, red, alpha. The first pixel has the background colour and
    // alpha 0, the other two keep their colours with alpha 0xFFFF.
    const std::vector<std::uint16_t> want{0xC0C1, 0xB0B1, 0xA0A1, 0,      0x0506, 0x0304,
                                          0x0102, 0xFFFF, 0x3334, 0x2222, 0x1111, 0xFFFF};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Word(r.First(), i), want[i]) << i;

    // The same file without bKGD, to separate the two effects of the key.
    const TLoadResult plain =
        LoadPng(TChunkFile().Ihdr(3, 1, 16, 2).Chunk("tRNS", key).FilteredIdat(rows).End().Bytes());
    ASSERT_TRUE(plain.Ok) << plain.Error;
    EXPECT_EQ(Word(plain.First(), 0), 0x3333);  // the colour stays, only alpha drops
    EXPECT_EQ(Word(plain.First(), 2), 0x1111);
    EXPECT_EQ(Word(plain.First(), 3), 0);
}

// The samples of tRNS take two bytes even in 8-bit files. The high bytes are 0xFF here and must be
// ignored, so the key is 0x10, 0x20, 0x30.
TEST(PngTransparency, EightBitFramesCompareTheLowByteOfEachSample) {
    const TLoadResult r = LoadPng(TChunkFile()
                                      .Ihdr(2, 1, 8, 2)
                                      .Chunk("tRNS", {0xFF, 0x10, 0xFF, 0x20, 0xFF, 0x30})
                                      .FilteredIdat({0, 0x10, 0x20, 0x30, 0x10, 0x20, 0x31})
                                      .End()
                                      .Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.First().Format, F::A8R8G8B8);
    // The first pixel matches and gets alpha 0; there is no bKGD, so it keeps its colour. The
    // second differs by one in blue and stays opaque.
    EXPECT_EQ(PixelBytes(r.First()), (Bytes{0x30, 0x20, 0x10, 0, 0x31, 0x20, 0x10, 255}));
}

TEST(PngTransparency, SubByteGrayKeyAndBackgroundAreScaledLikeThePixels) {
    const TLoadResult r = LoadPng(TChunkFile()
                                      .Ihdr(3, 1, 4, 0)
                                      .Chunk("tRNS", {0, 5})
                                      .Chunk("bKGD", {0, 2})
                                      .FilteredIdat({0, 0x56, 0x50})
                                      .End()
                                      .Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.First().Format, F::A8Gray8);
    // The pixels 5, 6, 5 scale by 17 to 85, 102, 85. The key 5 matches the first and third, which
    // take the background 2 * 17 = 34 with alpha 0. Comparing an unscaled key with scaled pixels
    // would find no match.
    EXPECT_EQ(PixelBytes(r.First()), (Bytes{34, 0, 102, 255, 34, 0}));
}

TEST(PngTransparency, FormatsWithAlphaAndBinaryIgnoreTrns) {
    const TLoadResult alpha = LoadPng(TChunkFile()
                                          .Ihdr(1, 1, 8, 4)
                                          .Chunk("tRNS", {0, 7})
                                          .FilteredIdat({0, 7, 200})
                                          .End()
                                          .Bytes());
    ASSERT_TRUE(alpha.Ok) << alpha.Error;
    EXPECT_EQ(alpha.First().Format, F::A8Gray8);
    // The gray value equals the key, yet the pixel keeps its own alpha of 200: an alpha channel in
    // the file takes precedence.
    EXPECT_EQ(PixelBytes(alpha.First()), (Bytes{7, 200}));
    const TLoadResult binary = LoadPng(
        TChunkFile().Ihdr(8, 1, 1, 0).Chunk("tRNS", {0, 1}).FilteredIdat({0, 0xF0}).End().Bytes());
    ASSERT_TRUE(binary.Ok) << binary.Error;
    // Half of the pixels equal the key, but Binary has no place for alpha and the image is not
    // widened to hold one.
    EXPECT_EQ(binary.First().Format, F::Binary);
}

// ---- Limits on sizes and compressed data ------------------------------------------------------

TEST(PngLimits, ImageDataSizesCountPassesAndRefuseWhatDoesNotFit) {
    EXPECT_EQ(Detail::PngImageDataSize(5, 3, 8, false), 18);
    EXPECT_EQ(Detail::PngImageDataSize(10, 1, 1, false), 3);
    // 1 x 1 Adam7: only the first pass has a pixel.
    EXPECT_EQ(Detail::PngImageDataSize(1, 1, 24, true), 4);
    // 8 x 8 at 8 bits: passes of 1x1, 1x1, 2x1, 2x2, 4x2, 4x4, 8x4 pixels.
    EXPECT_EQ(Detail::PngImageDataSize(8, 8, 8, true), 2 + 2 + 3 + 2 * 3 + 2 * 5 + 4 * 5 + 4 * 9);
    // A row takes about 2^34 bytes and there are about 2^31 of them, so the product near 2^65 does
    // not fit even 64 bits. It must be refused and not wrap to a small, plausible size.
    EXPECT_FALSE(Detail::PngImageDataSize(0x7FFFFFFF, 0x7FFFFFFF, 64, false).has_value());
    // 2^29 pixels of 8 bytes in two rows are 2^33 bytes. That fits 64 bits but is still refused,
    // with the passes added up as well.
    EXPECT_FALSE(Detail::PngImageDataSize(1 << 29, 2, 64, true).has_value());
}

TEST(PngLimits, AHugeHeaderInATinyFileFailsBeforeAnythingIsAllocated) {
    // 20000 x 20000 fits a buffer, but no 30-byte stream can hold it.
    const TLoadResult r =
        LoadPng(TChunkFile().Ihdr(20000, 20000, 8, 0).FilteredIdat(Bytes(100)).End().Bytes());
    EXPECT_FALSE(r.Ok);
    // The number is the size the header asks for: 20000 rows of 20000 bytes and a filter byte,
    // 20000 * 20001 = 400020000. The text also proves that the load stopped at this check and not
    // later, at the short image data.
    EXPECT_NE(r.Error.find("cannot hold the 400020000 bytes"), std::string::npos) << r.Error;
}

TEST(PngLimits, ShortImageDataFailsTheFrameInsteadOfShowingZeroRows) {
    // Eight rows of 8 bytes become 8 * 9 = 72 bytes with their filter bytes. Cutting off the last
    // 9 removes exactly one row and leaves 63.
    const Bytes raw = NoiseBytes(8 * 8, 9);
    const Bytes rows = NoFilter(raw, 8);
    const TLoadResult r = LoadPng(TChunkFile()
                                      .Ihdr(8, 8, 8, 0)
                                      .FilteredIdat(Bytes(rows.begin(), rows.end() - 9))
                                      .End()
                                      .Bytes());
    // The zlib stream itself is whole and ends properly, so only the comparison of sizes can
    // notice the loss.
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("PNG image data is incomplete: 63 of 72 bytes decompressed."),
              std::string::npos)
        << r.Error;
}

// ---- Saving -----------------------------------------------------------------------------------

struct TSaveFilterCase {
    // PreFilter is the option as a caller sets it, WantFilter the type byte expected in the file.
    // They are equal for 0 to 4; 5 and 6 leave the choice to the encoder.
    const char* Name;
    F Format;
    std::int32_t PreFilter;
    int WantFilter;  // every row
};
class PngSaveFilterTest : public ::testing::TestWithParam<TSaveFilterCase> {};

TEST_P(PngSaveFilterTest, WritesTheChosenFilterOnEveryRowAndReadsBack) {
    const TSaveFilterCase& c = GetParam();
    TImageGuard image = MakeImage(c.Format, 19, 6, 5);
    const Bytes file = SavePng(image.Get(), c.PreFilter);
    // Bytes per row in memory, without the filter byte. It equals the row length in the file
    // because the rows have no padding: 19 pixels of R8G8B8 are 57 bytes, 19 of Binary are 3.
    const std::size_t rowBytes = static_cast<std::size_t>(image->Size / image->Height);
    // Six rows, so six equal types are expected. A type that was right only on the first row would
    // fail.
    EXPECT_EQ(FilterTypesOf(file, rowBytes), std::vector<int>(6, c.WantFilter));
    const TLoadResult back = LoadPng(file);
    ASSERT_TRUE(back.Ok) << back.Error;
    // The type bytes alone do not show that the rows were filtered to match them; reading the file
    // back does.
    EXPECT_EQ(PixelBytes(back.First()), PixelBytes(image.Get()));
}

// The default 5 gives Paeth for truecolour and no filter for gray and palette images. Adaptive
// choice is not used for Binary and Index8, which get type 0, while a fixed type is obeyed even
// for Binary.
INSTANTIATE_TEST_SUITE_P(Choices, PngSaveFilterTest,
                         ::testing::Values(TSaveFilterCase{"Rgb8Default", F::R8G8B8, 5, 4},
                                           TSaveFilterCase{"Rgba8Default", F::A8R8G8B8, 5, 4},
                                           TSaveFilterCase{"Rgb16Default", F::R16G16B16, 5, 4},
                                           TSaveFilterCase{"Gray8Default", F::Gray8, 5, 0},
                                           TSaveFilterCase{"GrayAlpha16Default", F::A16Gray16, 5,
                                                           0},
                                           TSaveFilterCase{"Index8Default", F::Index8, 5, 0},
                                           TSaveFilterCase{"Rgb8None", F::R8G8B8, 0, 0},
                                           TSaveFilterCase{"Rgb8Sub", F::R8G8B8, 1, 1},
                                           TSaveFilterCase{"Gray16Up", F::Gray16, 2, 2},
                                           TSaveFilterCase{"Rgba16Average", F::A16R16G16B16, 3, 3},
                                           TSaveFilterCase{"Gray8Paeth", F::Gray8, 4, 4},
                                           TSaveFilterCase{"BinaryPaeth", F::Binary, 4, 4},
                                           TSaveFilterCase{"AdaptiveBinary", F::Binary, 6, 0},
                                           TSaveFilterCase{"AdaptiveIndex8", F::Index8, 6, 0}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(PngSave, AdaptiveFilterPicksTheSmallestSumAndTheLowerTypeOnTies) {
    // Every row the same ramp: the first row is best as Sub (Paeth ties with it there), the
    // others as Up (Paeth ties again).
    TImageGuard ramp;
    // The values run from 0 to 117, so none wraps. In the first row Sub leaves 39 differences of
    // 3, a sum of 117, where None would cost 3 * 780 = 2340. Paeth predicts from the left there
    // and costs the same 117.
    ASSERT_TRUE(NewImage(40, 5, F::Gray8, ramp.Get()));
    for (std::int32_t y = 0; y < 5; ++y)
        for (std::int32_t x = 0; x < 40; ++x)
            ramp->Bits[y * 40 + x] = static_cast<std::uint8_t>(x * 3);
    // From the second row on, Up and Paeth both leave only zeros. The lower type wins such a tie,
    // so the rows read 2 and not 4, and the first reads 1.
    EXPECT_EQ(FilterTypesOf(SavePng(ramp.Get(), 6), 40), (std::vector<int>{1, 2, 2, 2, 2}));
    // All zero: every filter costs nothing and None wins.
    TImageGuard flat;
    ASSERT_TRUE(NewImage(9, 3, F::R8G8B8, flat.Get()));
    // Nine pixels of 3 bytes make rows of 27. All five sums are 0, so the tie goes to type 0.
    EXPECT_EQ(FilterTypesOf(SavePng(flat.Get(), 6), 27), (std::vector<int>{0, 0, 0}));
    // Noise costs about the same everywhere; whatever is chosen must read back.
    TImageGuard noise = MakeImage(F::A16R16G16B16, 7, 7);
    const TLoadResult back = LoadPng(SavePng(noise.Get(), 6));
    ASSERT_TRUE(back.Ok) << back.Error;
    EXPECT_EQ(PixelBytes(back.First()), PixelBytes(noise.Get()));
}

TEST(PngSave, Index8WritesAllEntriesAndTrnsOnlyWhenAnAlphaIsNotOpaque) {
    // MakeImage gives an opaque palette, so the first save has no alpha to record.
    TImageGuard image = MakeImage(F::Index8, 5, 5);
    const std::vector<TParsedChunk> opaque = ParsePngChunks(SavePng(image.Get()));
    const TParsedChunk* plte = FindChunk(opaque, "PLTE");
    ASSERT_NE(plte, nullptr);
    // All 256 entries of 3 bytes are written, although a picture of 25 pixels uses few of them.
    // Entries that no pixel uses would otherwise be lost in a round trip.
    ASSERT_EQ(plte->Data.size(), 768u);
    // Entry 9 starts at byte 27. PLTE is red first, while the palette in memory is addressed by
    // field, so checking R and B catches swapped channels.
    EXPECT_EQ(plte->Data[3 * 9 + 0], image->Palette[9].R);
    EXPECT_EQ(plte->Data[3 * 9 + 2], image->Palette[9].B);
    EXPECT_EQ(FindChunk(opaque, "tRNS"), nullptr);

    // One translucent entry is enough to make the encoder write tRNS, whether or not a pixel uses
    // it.
    image->Palette[200].A = 128;
    const Bytes file = SavePng(image.Get());
    const std::vector<TParsedChunk> translucent = ParsePngChunks(file);
    const TParsedChunk* trns = FindChunk(translucent, "tRNS");
    ASSERT_NE(trns, nullptr);
    // Alphas are written for the whole palette and not just up to the last translucent entry.
    ASSERT_EQ(trns->Data.size(), 256u);
    EXPECT_EQ(trns->Data[200], 128);
    EXPECT_EQ(trns->Data[0], 255);
    // Chunk 0 is IHDR. tRNS refers to palette entries, so PNG wants it after PLTE and before the
    // image data.
    EXPECT_EQ(translucent[1].Type, "PLTE");
    EXPECT_EQ(translucent[2].Type, "tRNS");
    const TLoadResult back = LoadPng(file);
    ASSERT_TRUE(back.Ok) << back.Error;
    // Compares all four bytes of the 256 entries, so colours and alphas of unused entries count
    // too.
    EXPECT_EQ(std::memcmp(back.First().Palette, image->Palette, 256 * sizeof(TColor32Rec)), 0);
}

// Format is what is saved, ColourType and Depth are what the header must say, and LoadsAs is the
// format after loading. The last differs where PNG cannot record the channel order of the source.
struct TRoundTripCase {
    const char* Name;
    F Format;
    int ColourType, Depth;
    F LoadsAs;
};
class PngRoundTripTest : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(PngRoundTripTest, ReadsBackWhatItWrote) {
    const TRoundTripCase& c = GetParam();
    // 17 pixels give Binary rows of 3 bytes with 7 unused bits. MakeImage clears those bits as the
    // decoder does, so whole rows can be compared.
    TImageGuard image = MakeImage(c.Format, 17, 9, 11);
    const Bytes file = SavePng(image.Get());
    const std::vector<TParsedChunk> chunks = ParsePngChunks(file);
    ASSERT_FALSE(chunks.empty());
    // IHDR starts with width and height, 4 bytes each, so the depth is at offset 8 and the colour
    // type at 9. Without this check an image saved in a larger layout could pass if it loaded the
    // same.
    EXPECT_EQ(chunks[0].Data[8], c.Depth);
    EXPECT_EQ(chunks[0].Data[9], c.ColourType);
    const TLoadResult back = LoadPng(file);
    ASSERT_TRUE(back.Ok) << back.Error;
    ASSERT_EQ(back.First().Format, c.LoadsAs);
    TImageGuard expected;
    // The conversion below works on a copy, and the image that was saved stays as it was.
    ASSERT_TRUE(CloneImage(image.Get(), expected.Get()));
    // The red-first 16-bit formats come back blue-first.
    if (c.LoadsAs != c.Format) {
        ASSERT_TRUE(ConvertImage(expected.Get(), c.LoadsAs));
    }
    EXPECT_EQ(PixelBytes(back.First()), PixelBytes(expected.Get()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PngRoundTripTest,
    ::testing::Values(TRoundTripCase{"Index8", F::Index8, 3, 8, F::Index8},
                      TRoundTripCase{"Gray8", F::Gray8, 0, 8, F::Gray8},
                      TRoundTripCase{"A8Gray8", F::A8Gray8, 4, 8, F::A8Gray8},
                      TRoundTripCase{"Gray16", F::Gray16, 0, 16, F::Gray16},
                      TRoundTripCase{"A16Gray16", F::A16Gray16, 4, 16, F::A16Gray16},
                      TRoundTripCase{"R8G8B8", F::R8G8B8, 2, 8, F::R8G8B8},
                      TRoundTripCase{"A8R8G8B8", F::A8R8G8B8, 6, 8, F::A8R8G8B8},
                      TRoundTripCase{"R16G16B16", F::R16G16B16, 2, 16, F::R16G16B16},
                      TRoundTripCase{"A16R16G16B16", F::A16R16G16B16, 6, 16, F::A16R16G16B16},
                      TRoundTripCase{"B16G16R16", F::B16G16R16, 2, 16, F::R16G16B16},
                      TRoundTripCase{"A16B16G16R16", F::A16B16G16R16, 6, 16, F::A16R16G16B16},
                      TRoundTripCase{"Binary", F::Binary, 0, 1, F::Binary}),
    [](const auto& row) { return std::string(row.param.Name); });

// An image format, the compression mode, and the format the handler should turn it into before
// writing.
struct TSavableCase {
    const char* Name;
    F Source;
    bool Lossy;
    F Target;
};
class PngConvertToSavableTest : public ::testing::TestWithParam<TSavableCase> {};

// Asks for the conversion alone and writes no file, so the choice of target is tested apart from
// the encoder.
TEST_P(PngConvertToSavableTest, ConvertsByTheCatalogueFacts) {
    const TSavableCase& c = GetParam();
    const auto format = CreateFileFormat<TPNGFileFormat>();
    // The lossy mode changes which formats can be saved: Gray16 stays as it is without it but
    // becomes Gray8 with it.
    format->SetLossyCompression(c.Lossy);
    TImageGuard image = MakeImage(c.Source, 4, 4);
    TSavableImageGuard savable;
    // The result is held by its own guard, since it may be the source image itself or a converted
    // one.
    ASSERT_TRUE(format->MakeSavable(image.Get(), savable));
    EXPECT_EQ(GetFormatName(savable.Get().Format), GetFormatName(c.Target));
}

// Without loss, gray beyond 16 bits comes down to Gray16, small RGB formats grow to 8 bits per
// channel and keep alpha if they have it, and floating-point formats go to 16 bits, red first.
// With loss, the targets are 8-bit gray or truecolour, so Index8 and Binary are expanded; Index8
// gets an alpha channel even though its palette here is opaque.
INSTANTIATE_TEST_SUITE_P(
    Table, PngConvertToSavableTest,
    ::testing::Values(TSavableCase{"Gray32", F::Gray32, false, F::Gray16},
                      TSavableCase{"Gray64", F::Gray64, false, F::Gray16},
                      TSavableCase{"X8R8G8B8", F::X8R8G8B8, false, F::R8G8B8},
                      TSavableCase{"R5G6B5", F::R5G6B5, false, F::R8G8B8},
                      TSavableCase{"X5R1G1B1", F::X5R1G1B1, false, F::R8G8B8},
                      TSavableCase{"A1R5G5B5", F::A1R5G5B5, false, F::A8R8G8B8},
                      TSavableCase{"A4R4G4B4", F::A4R4G4B4, false, F::A8R8G8B8},
                      TSavableCase{"R32F", F::R32F, false, F::B16G16R16},
                      TSavableCase{"R16F", F::R16F, false, F::B16G16R16},
                      TSavableCase{"R32G32B32F", F::R32G32B32F, false, F::B16G16R16},
                      TSavableCase{"A32R32G32B32F", F::A32R32G32B32F, false, F::A16B16G16R16},
                      TSavableCase{"A16R16G16B16F", F::A16R16G16B16F, false, F::A16B16G16R16},
                      TSavableCase{"SavableStays", F::A16B16G16R16, false, F::A16B16G16R16},
                      TSavableCase{"LossyGray16", F::Gray16, true, F::Gray8},
                      TSavableCase{"LossyA16Gray16", F::A16Gray16, true, F::A8Gray8},
                      TSavableCase{"LossyIndex8", F::Index8, true, F::A8R8G8B8},
                      TSavableCase{"LossyR16G16B16", F::R16G16B16, true, F::R8G8B8},
                      TSavableCase{"LossyBinary", F::Binary, true, F::R8G8B8}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Independent tools ------------------------------------------------------------------------

struct TToolCase {
    // Settings for one file that other programs must be able to read. A round trip alone would
    // miss an error that the encoder and decoder share.
    const char* Name;
    F Format;
    std::int32_t PreFilter, CompressLevel;
    bool Translucent;  // Index8: one palette entry with alpha
};
class PngToolsTest : public ::testing::TestWithParam<TToolCase> {};

TEST_P(PngToolsTest, PngcheckAcceptsTheFileAndImageMagickDecodesTheSamePixels) {
    // The tools are optional on a machine, so the test is skipped and not failed without them.
    if (!Kovrel::Test::HavePngTools())
        GTEST_SKIP() << "pngcheck or ImageMagick convert is not installed";
    const TToolCase& c = GetParam();
    TImageGuard image = MakeImage(c.Format, 37, 21, 23);
    // The entry changed is the one the first pixel uses, so the translucency shows in the decoded
    // picture. An unused entry would test only that the chunk is present.
    if (c.Translucent) image->Palette[image->Bits[0]].A = 0x40;
    const Bytes file = SavePng(image.Get(), c.PreFilter, c.CompressLevel);
    const Kovrel::Test::TPngToolReport tools = Kovrel::Test::RunPngTools(file);
    // A complaint from pngcheck does not stop the test, so the ImageMagick result is reported as
    // well. The next two checks are fatal because the decoded picture is used below.
    EXPECT_EQ(tools.CheckCode, 0) << tools.CheckOutput;
    ASSERT_EQ(tools.ConvertCode, 0) << tools.ConvertOutput;
    ASSERT_TRUE(tools.Decoded.has_value());
    // The handler's own reading of the file is the one compared: the round trips show that it
    // equals what was saved.
    const TLoadResult back = LoadPng(file);
    ASSERT_TRUE(back.Ok) << back.Error;
    const auto ours = Kovrel::Test::PictureOfImage(back.First());
    ASSERT_TRUE(ours.has_value());
    const auto difference = Kovrel::Test::PictureDifference(*tools.Decoded, *ours);
    ASSERT_TRUE(difference.has_value());
    // PNG is lossless, so the two decodes must agree exactly and no tolerance is allowed.
    EXPECT_EQ(*difference, 0.0);
}

// The rows vary filter and compression together over the layouts. CompressLevel12 is out of range
// and falls back to 5, which must still give a valid file, and CompressLevel0 checks stored data
// without row filters.
INSTANTIATE_TEST_SUITE_P(Files, PngToolsTest,
                         ::testing::Values(TToolCase{"Rgb8Default", F::R8G8B8, 5, 5, false},
                                           TToolCase{"Rgba8Adaptive", F::A8R8G8B8, 6, 9, false},
                                           TToolCase{"Gray8Adaptive", F::Gray8, 6, 5, false},
                                           TToolCase{"Gray8Average", F::Gray8, 3, 1, false},
                                           TToolCase{"GrayAlpha8Sub", F::A8Gray8, 1, 5, false},
                                           TToolCase{"Rgb16Up", F::R16G16B16, 2, 5, false},
                                           TToolCase{"Rgba16Paeth", F::A16R16G16B16, 4, 5, false},
                                           TToolCase{"Rgba16RedFirst", F::A16B16G16R16, 5, 5,
                                                     false},
                                           TToolCase{"Gray16Adaptive", F::Gray16, 6, 5, false},
                                           TToolCase{"GrayAlpha16", F::A16Gray16, 5, 5, false},
                                           TToolCase{"Index8Opaque", F::Index8, 5, 5, false},
                                           TToolCase{"Index8Translucent", F::Index8, 6, 5, true},
                                           TToolCase{"Binary", F::Binary, 6, 5, false},
                                           TToolCase{"CompressLevel12", F::R8G8B8, 5, 12, false},
                                           TToolCase{"CompressLevel0", F::A8R8G8B8, 0, 0, false}),
                         [](const auto& row) { return std::string(row.param.Name); });

// Runs the shared format tests on the handler found as "png", with the sample files and the pixel
// formats given here. The list holds the same twelve formats as the round-trip table above, so a
// format added to the encoder belongs in both.
KOVREL_FORMAT_CONFORMANCE(Png, "png", Test::SampleFiles({"data/png/*.png"}), F::Index8, F::Gray8,
                          F::A8Gray8, F::Gray16, F::A16Gray16, F::R8G8B8, F::A8R8G8B8, F::R16G16B16,
                          F::A16R16G16B16, F::B16G16R16, F::A16B16G16R16, F::Binary);

}  // namespace
}  // namespace Kovrel
