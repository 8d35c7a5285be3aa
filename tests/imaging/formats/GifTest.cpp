/*
 * Tests the GIF handler in both directions, mostly on files put together in memory. For loading,
 * TGif writes a file block by block, Load runs it through a fresh handler with composition on or
 * off, and the pixels, palettes, metadata or error text are compared with values worked out by
 * hand. For saving, generated images go through Save, and the bytes are walked field by field,
 * loaded again or given to outside decoders. Loop counts and delays travel through the shared
 * metadata store, not through the images, so tests that set options or save items put them back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/GifLzw.h"
#include "imaging/formats/ImagingGif.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using F = TPixelFormat;
using Kovrel::Test::TByteBuilder;
using TRgb = std::array<std::uint8_t, 3>;

// ---- Building files ---------------------------------------------------------------------------

// Black, red, green, blue, white, then grays.
const std::vector<TRgb> kColors = {{0, 0, 0},       {255, 0, 0}, {0, 255, 0},  {0, 0, 255},
                                   {255, 255, 255}, {9, 9, 9},   {50, 50, 50}, {90, 90, 90}};

// Entries 0 to 4 of kColors as opaque 32-bit pixels, so a pixel of index 1 is expected as kRed
// once composed. The two lists have to change together.
constexpr TColor32 kBlack = 0xFF000000u, kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u,
                   kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

// A GIF file block by block. Images are written with the handler's own encoder.
class TGif {
public:
    // Writes the 13 bytes of header and screen descriptor, then the global table. The default
    // eight colours give size field 2, so the packed byte is 0x82 and 24 bytes of table follow. An
    // empty table writes 0 there: the flag is off and no table comes after it.
    TGif(std::uint32_t width, std::uint32_t height, std::vector<TRgb> global = kColors,
         std::uint8_t background = 0, const char* version = "89a") {
        FB.Text("GIF").Text(version).U16LE(width).U16LE(height);
        const std::uint8_t sizeField = TableSizeField(global.size());
        FB.U8(global.empty() ? sizeField : 0x80u | sizeField).U8(background).U8(0);
        Table(global);
    }
    // Graphic control: disposal, transparent index (-1: none), delay in hundredths.
    TGif& Control(std::uint32_t disposal, int transparent = -1, std::uint32_t delay = 0) {
        // The packed byte holds the disposal from bit 2 up and the transparency flag in bit 0:
        // disposal 2 with a transparent colour gives 2 << 2 | 1 = 9. The flag is what tells index
        // 0 as transparent colour from no transparent colour, as the index byte is 0 in both
        // cases.
        FB.U8(0x21).U8(0xF9).U8(4).U8(disposal << 2 | (transparent >= 0 ? 1 : 0)).U16LE(delay);
        FB.U8(transparent >= 0 ? static_cast<std::uint32_t>(transparent) : 0).U8(0);
        return *this;
    }
    // The text goes into a single sub-block with a one-byte length, so it must have from 1 to 255
    // characters. A length of 0 would itself be read as the terminator.
    TGif& Comment(std::string_view text) {
        FB.U8(0x21).U8(0xFE).U8(static_cast<std::uint32_t>(text.size())).Text(text).U8(0);
        return *this;
    }
    // Any extension: its label and sub-blocks, then the terminator.
    TGif& Extension(std::uint32_t label, const std::vector<Bytes>& blocks) {
        // The label and block sizes are written as given, with no check against what the label
        // normally needs. That is how tests make a graphic control of three bytes or extensions
        // with unknown labels. A block may hold at most 255 bytes, as its size is one byte.
        FB.U8(0x21).U8(label);
        for (const Bytes& b : blocks) FB.U8(static_cast<std::uint32_t>(b.size())).Append(b);
        FB.U8(0);
        return *this;
    }
    TGif& Loops(std::uint32_t repeats, const char* id = "NETSCAPE2.0") {
        return Extension(0xFF, {Bytes(id, id + std::strlen(id)),
                                {1, static_cast<std::uint8_t>(repeats),
                                 static_cast<std::uint8_t>(repeats >> 8)}});
    }
    // An image whose `pixels` are its rows top to bottom; stored in the four passes when
    // interlaced.
    TGif& Image(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
                const Bytes& pixels, const std::vector<TRgb>& local = {}, bool interlaced = false) {
        Bytes stored;
        if (interlaced) {
            // Start row and step of the four passes. Nine rows are stored as 0, 8, 4, 2, 6, 1, 3,
            // 5, 7, and the loader has to bring them back to 0 to 8. The rows are copied by
            // iterator, so `pixels` must hold width * height bytes.
            for (const auto& [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
                for (std::uint32_t y = start; y < height; y += step)
                    stored.insert(stored.end(), pixels.begin() + y * width,
                                  pixels.begin() + (y + 1) * width);
        } else {
            stored = pixels;
        }
        Bytes data;
        // The encoder's output already has the code-size byte, the sub-blocks and the terminator,
        // so RawImage can append it unchanged.
        Detail::EncodeGifLzw(stored, data);
        return RawImage(left, top, width, height, data, local, interlaced);
    }
    // An image descriptor followed by `data` as it stands (code size, sub-blocks).
    TGif& RawImage(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
                   const Bytes& data, const std::vector<TRgb>& local = {},
                   bool interlaced = false) {
        // The rectangle is not compared with the screen or with the amount of data. Tests depend
        // on this to write frames that stick out of the screen or claim millions of pixels with no
        // data behind them.
        FB.U8(0x2C).U16LE(left).U16LE(top).U16LE(width).U16LE(height);
        FB.U8((local.empty() ? 0u : 0x80u | TableSizeField(local.size())) |
              (interlaced ? 0x40u : 0u));
        Table(local);
        FB.Append(data);
        return *this;
    }
    TGif& Raw(const Bytes& bytes) {
        FB.Append(bytes);
        return *this;
    }
    // The trailer is added to a copy of the builder, so the object itself stays open and End can
    // be called again after more blocks.
    Bytes End() const { return TByteBuilder(FB).U8(0x3B).Bytes(); }
    Bytes WithoutTrailer() const { return FB.Bytes(); }

private:
    // Finds the smallest field for which 2 << field entries hold the table: 2 colours give 0, 3
    // give 1, 8 give 2 and 256 give 7. A table must not exceed 256 colours, because a field of 8
    // would run out of its three bits into the flags beside it.
    static std::uint8_t TableSizeField(std::size_t entries) {
        std::uint8_t field = 0;
        while ((std::size_t{2} << field) < entries) ++field;
        return field;
    }
    void Table(const std::vector<TRgb>& table) {
        if (table.empty()) return;
        // A reader skips as many entries as the size field declares, not as many as the caller
        // passed. The table is therefore padded with black up to that power of two; without the
        // padding the next block would be read as colours.
        const std::size_t entries = std::size_t{2} << TableSizeField(table.size());
        for (std::size_t i = 0; i < entries; ++i) {
            const TRgb c = i < table.size() ? table[i] : TRgb{0, 0, 0};
            FB.U8(c[0]).U8(c[1]).U8(c[2]);
        }
    }

    TByteBuilder FB;
};

Bytes Fill(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// ---- Driving the handler ----------------------------------------------------------------------

using TLoaded = Kovrel::Test::TLoadedImages;

// The handler composes by default, so the mode is set on each load. With `animated` false the
// frames come back as Index8 in their own size; with true they come back as 32-bit pictures of the
// whole screen. The metadata of the load is left in the shared store for LoadedInt.
TLoaded Load(const Bytes& bytes, bool animated = false, bool onlyFirst = false) {
    const auto format = CreateFileFormat<TGIFFileFormat>();
    format->SetLoadAnimated(animated);
    return Kovrel::Test::LoadFromBytes(*format, bytes, onlyFirst);
}

using Kovrel::Test::PixelBytes;

// Valid for images of four bytes per pixel with unpadded rows, which means composed frames and not
// Index8 ones. In an image 300 wide, pixel (5, 3) lies at byte (3 * 300 + 5) * 4 = 3620. The copy
// avoids reading a 32-bit value through a byte pointer.
TColor32 At(const TImageData& image, std::int32_t x, std::int32_t y) {
    TColor32 c;
    std::memcpy(&c, image.Bits + (static_cast<std::ptrdiff_t>(y) * image.Width + x) * 4, 4);
    return c;
}

std::vector<TColor32> Row(const TImageData& image, std::int32_t y) {
    std::vector<TColor32> row;
    for (std::int32_t x = 0; x < image.Width; ++x) row.push_back(At(image, x, y));
    return row;
}

// Keeps a missing item apart from a value of 0, which matters because 0 loops means endless and a
// delay of 0 is a valid delay. The value comes from the shared store, so it has to be asked for
// after the load it belongs to and before another one.
std::optional<std::int64_t> LoadedInt(const char* id, std::int32_t index = 0) {
    const TMetaValue v = SharedMetadata().GetMetaItem(id, index);
    if (IsNullMetaValue(v)) return std::nullopt;
    return MetaValueAsInt(v, -1);
}

// Save-side metadata for one test; cleared again afterwards.
class TSaveItems {
public:
    // Clearing at the start keeps out items left by earlier code. Clearing in the destructor also
    // works when an ASSERT leaves the test early. Copying is disabled because the end of a copy
    // would wipe the items while the test still needs them.
    TSaveItems() { SharedMetadata().ClearMetaItemsForSaving(); }
    ~TSaveItems() { SharedMetadata().ClearMetaItemsForSaving(); }
    TSaveItems(const TSaveItems&) = delete;
    TSaveItems& operator=(const TSaveItems&) = delete;
    void Set(const char* id, std::int64_t value, std::int32_t index = 0) {
        SharedMetadata().SetMetaItemForSaving(id, value, index);
    }
};

Bytes Save(const TDynImageDataArray& images) {
    const auto format = CreateFileFormat<TGIFFileFormat>();
    return Kovrel::Test::SaveToBytes(*format, images);
}

// The caller owns the image and hands it to a guard. The seed changes both pixels and palette, so
// a mix-up of two images shows. EXPECT is used here because ASSERT cannot be used in a function
// that returns a value.
TImageData IndexImage(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    TImageData image;
    EXPECT_TRUE(NewImage(width, height, F::Index8, image));
    // Indices run from 0 to 250. The i / 5 term shifts the pattern slowly, so it does not simply
    // repeat every 251 pixels.
    for (std::int32_t i = 0; i < image.Size; ++i)
        image.Bits[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + i / 5) % 251);
    // One channel is the index itself, so the 256 entries all differ and a wrong index gives a
    // wrong colour. Alpha is 255 since a GIF table stores no alpha and an opaque entry is what
    // comes back on loading.
    for (int i = 0; i < 256; ++i)
        image.Palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(seed + i * 3),
                            static_cast<std::uint8_t>(255 - i), 255};
    return image;
}

// ---- Identity and content test ----------------------------------------------------------------

TEST(GifFormat, LoadsAndSavesSeveralIndex8ImagesAndComposesByDefault) {
    {
        const auto gif = CreateFileFormat<TGIFFileFormat>();
        EXPECT_TRUE(gif->CanLoad());
        EXPECT_TRUE(gif->CanSave());
        EXPECT_TRUE(gif->IsMultiImage());
        EXPECT_EQ(gif->GetSavableFormats(), TPixelFormats{F::Index8});
        EXPECT_TRUE(gif->LoadAnimated());
    }
    auto* registered = dynamic_cast<TGIFFileFormat*>(FindFormatByExt("gif"));
    ASSERT_NE(registered, nullptr);
    // -1 is the unset state and still reads as on; 0 turns composition off. The option acts on the
    // registered handler, which outlives this test, so the old value is put back. The check
    // between the two calls is an EXPECT, so its failure does not skip the restore.
    const std::int32_t before = GetOption(kOptionGIFLoadAnimated);
    EXPECT_EQ(before, -1);
    ASSERT_TRUE(SetOption(kOptionGIFLoadAnimated, 0));
    EXPECT_FALSE(registered->LoadAnimated());
    ASSERT_TRUE(SetOption(kOptionGIFLoadAnimated, before));
    EXPECT_TRUE(registered->LoadAnimated());
}

struct TSignatureCase {
    const char* Name;
    Bytes Data;
    bool Accepted;
};

class GifTestDataTest : public ::testing::TestWithParam<TSignatureCase> {};

// Thirteen bytes are the 6 of signature and version plus the 7 of the screen descriptor, so
// Zeros(7) is just enough and Zeros(6) is one short. The position must be back at 0 because the
// loader reads the same stream from its start.
TEST_P(GifTestDataTest, NeedsASignatureAVersionAndThirteenBytes) {
    const TSignatureCase& c = GetParam();
    const auto r = Kovrel::Test::RunTestData<TGIFFileFormat>(c.Data);
    EXPECT_EQ(r.Accepted, c.Accepted);
    EXPECT_EQ(r.PositionAfter, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signature, GifTestDataTest,
    ::testing::Values(
        TSignatureCase{"Version87a", TByteBuilder().Text("GIF87a").Zeros(7).Bytes(), true},
        TSignatureCase{"Version89a", TByteBuilder().Text("GIF89a").Zeros(7).Bytes(), true},
        TSignatureCase{"Version88a", TByteBuilder().Text("GIF88a").Zeros(7).Bytes(), false},
        TSignatureCase{"LowerCase", TByteBuilder().Text("gif89a").Zeros(7).Bytes(), false},
        TSignatureCase{"TwelveBytes", TByteBuilder().Text("GIF89a").Zeros(6).Bytes(), false}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Frames as they are stored ----------------------------------------------------------------

TEST(GifFrames, KeepTheirOwnSizeWithTheTransparentEntryAtAlphaZero) {
    // Only the first image has a graphic control and only the second has a table of its own. The
    // second image's pixels use index 4, beyond its two colours, which must not make the load
    // fail.
    const Bytes file = TGif(8, 6)
                           .Control(0, 2, 7)
                           .Image(2, 1, 3, 2, {1, 2, 3, 2, 1, 0})
                           .Image(0, 0, 8, 6, Fill(48, 4), {{1, 2, 3}, {4, 5, 6}})
                           .End();
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 2u);
    EXPECT_EQ(r[0].Format, F::Index8);
    EXPECT_EQ(r[0].Width, 3);
    EXPECT_EQ(r[0].Height, 2);
    EXPECT_EQ(PixelBytes(r[0]), (Bytes{1, 2, 3, 2, 1, 0}));
    EXPECT_EQ(Color32(r[0].Palette[2]), 0x0000FF00u);  // green, transparent
    EXPECT_EQ(Color32(r[0].Palette[1]), kRed);
    EXPECT_EQ(Color32(r[0].Palette[200]), kBlack);  // beyond the table: opaque black
    // The second frame's own table; its graphic control was the first frame's alone.
    EXPECT_EQ(Color32(r[1].Palette[1]), 0xFF040506u);
    EXPECT_EQ(Color32(r[1].Palette[2]), kBlack);
    // The file counts hundredths of a second and the metadata milliseconds, so 7 becomes 70. A
    // frame with no graphic control gets no item at all, rather than a delay of 0.
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 0), 70);
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 1), std::nullopt);
}

TEST(GifFrames, WithoutColourTablesUseThe332PaletteOfTheScreenSize) {
    const Bytes file = TGif(2, 1, {}).Image(0, 0, 2, 1, {0, 7}).End();
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    // The packed byte of this file is 0, so the table flag is off while the size bits still stand
    // for 2 << 0 = 2 entries. `expected` starts zeroed because all 256 entries are compared,
    // including those the fill leaves alone.
    TColor32Rec expected[256] = {};
    FillCustomPalette(expected, 2, 3, 3, 2);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(Color32(r[0].Palette[i]), Color32(expected[i])) << i;
}

// Nine rows are the fewest that put a second row into the first pass. Each pixel has its own
// value, y * 3 + x, so two swapped rows cannot look right by chance.
TEST(GifFrames, InterlacedFramesLoadInRowOrder) {
    Bytes pixels;
    for (std::uint8_t y = 0; y < 9; ++y)
        for (std::uint8_t x = 0; x < 3; ++x) pixels.push_back(static_cast<std::uint8_t>(y * 3 + x));
    const TLoaded r = Load(TGif(3, 9).Image(0, 0, 3, 9, pixels, {}, true).End());
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r[0]), pixels);
}

// ---- Extensions and metadata ------------------------------------------------------------------

struct TLoopCase {
    const char* Name;
    Bytes Block;  // the application extension
    std::optional<std::int64_t> Loops;
};

// The length bytes follow the actual sizes of `id` and `sub`, so an identifier of 10 or 12 bytes
// makes a well-formed block that is merely not a looping extension. With an 11-byte identifier and
// {1, 3, 0} the block takes 19 bytes.
Bytes AppExtension(std::string_view id, const Bytes& sub) {
    return TByteBuilder()
        .U8(0x21)
        .U8(0xFF)
        .U8(static_cast<std::uint32_t>(id.size()))
        .Text(id)
        .U8(static_cast<std::uint32_t>(sub.size()))
        .Append(sub)
        .U8(0)
        .Bytes();
}

class GifLoopTest : public ::testing::TestWithParam<TLoopCase> {};

TEST_P(GifLoopTest, ReadsTheRepeatCountAsPlays) {
    const TLoopCase& c = GetParam();
    const TLoaded r = Load(TGif(1, 1).Raw(c.Block).Image(0, 0, 1, 1, {1}).End());
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 1u) << "the blocks after the extension are found";
    EXPECT_EQ(LoadedInt(kMetaAnimationLoops), c.Loops);
}

// The file stores repeats after the first play, so 3 is reported as 4 plays and 65535 as 65536,
// while 0 stays 0 for endless. The sub-block must start with 1 and have both count bytes: {2, ...}
// is another kind of sub-block and {1, 9} lacks the high byte, so neither leaves an item.
INSTANTIATE_TEST_SUITE_P(
    Blocks, GifLoopTest,
    ::testing::Values(
        TLoopCase{"Endless", AppExtension("NETSCAPE2.0", {1, 0, 0}), 0},
        TLoopCase{"ThreeRepeats", AppExtension("NETSCAPE2.0", {1, 3, 0}), 4},
        TLoopCase{"Unsigned", AppExtension("NETSCAPE2.0", {1, 0xFF, 0xFF}), 65536},
        TLoopCase{"Animexts", AppExtension("ANIMEXTS1.0", {1, 2, 0}), 3},
        TLoopCase{"OtherApplication", AppExtension("XMP DataXMP", {1, 2, 0}), std::nullopt},
        TLoopCase{"BufferSubBlock", AppExtension("NETSCAPE2.0", {2, 0, 16, 0, 0}), std::nullopt},
        TLoopCase{"LoopSubBlockTooShort", AppExtension("NETSCAPE2.0", {1, 9}), std::nullopt},
        // The identifier counts only in a sub-block of its own 11 bytes.
        TLoopCase{"IdentifierInALongerBlock", AppExtension("NETSCAPE2.0x", {1, 3, 0}),
                  std::nullopt},
        TLoopCase{"IdentifierCut", AppExtension("NETSCAPE2.", {1, 3, 0}), std::nullopt}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(GifExtensions, AGraphicControlAppliesToTheNextImageAcrossOtherExtensions) {
    // The control must survive a comment and a block labelled 0x01 before it reaches its image,
    // and be used up there. If it stayed in force, the second image would also get a transparent
    // entry 1 and a delay of 90.
    const Bytes file = TGif(2, 1)
                           .Control(0, 1, 9)
                           .Comment("between")
                           .Extension(0x01, {Bytes(12, 0), {'t', 'x', 't'}})
                           .Image(0, 0, 2, 1, {1, 2})
                           .Comment("no control for this one")
                           .Image(0, 0, 2, 1, {1, 2})
                           .End();
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 2u);
    EXPECT_EQ(r[0].Palette[1].A, 0);
    EXPECT_EQ(r[1].Palette[1].A, 255);
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 0), 90);
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 1), std::nullopt);
}

TEST(GifExtensions, EveryExtensionIsReadToItsTerminatorWhateverItsLabel) {
    // Sub-blocks full of block introducers, under labels the handler does not know.
    const Bytes tricky = {0x2C, 0x21, 0x3B, 0x2C, 0xF9};
    const Bytes file = TGif(2, 1)
                           .Extension(0x99, {tricky, tricky})
                           .Extension(0x00, {tricky})
                           .Image(0, 0, 2, 1, {3, 4})
                           .End();
    // The sub-blocks contain 0x2C, 0x21 and 0x3B, which outside them start an image, start an
    // extension and end the file. A reader that looked for these bytes instead of following the
    // block lengths would find false images or stop before the real one.
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(PixelBytes(r[0]), (Bytes{3, 4}));
}

TEST(GifExtensions, AGraphicControlNeedsAFirstSubBlockOfFourBytes) {
    // The three bytes would set the transparency flag and a delay if they were taken at face
    // value, but the byte for the transparent index is not there. The whole record is ignored:
    // entry 0 stays opaque and no delay is stored.
    const Bytes file =
        TGif(1, 1).Extension(0xF9, {{0x01, 0x10, 0x00}}).Image(0, 0, 1, 1, {0}).End();
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r[0].Palette[0].A, 255);
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 0), std::nullopt);
}

// ---- Damaged and crafted files ----------------------------------------------------------------

TEST(GifDamage, ADroppedFrameIsReadPastAndTakesItsRecordAlong) {
    // The dropped frame's data holds block introducers; its graphic control stays with it.
    Bytes tricky;
    Detail::EncodeGifLzw(Bytes{0x2C, 0x21, 0x3B, 0x2C, 0x21, 0x2C}, tricky);
    // The first image starts at column 9 of a screen 4 wide, so no pixel of it is visible and it
    // is dropped. Its data must still be read to the terminator, or the second image would not be
    // found.
    const Bytes file = TGif(4, 4)
                           .Control(0, -1, 3)
                           .RawImage(9, 0, 1, 6, tricky)
                           .Control(0, -1, 5)
                           .Image(1, 1, 2, 2, {1, 2, 3, 4})
                           .End();
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(PixelBytes(r[0]), (Bytes{1, 2, 3, 4}));
    // The surviving frame becomes frame 0 with its own delay. A result of 30 would mean the
    // dropped frame's record had been kept, and no value would mean the delay had been stored
    // under index 1.
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 0), 50);
}

TEST(GifDamage, AScreenWithoutASizeTakesTheFirstFramesExtent) {
    // A frame of 3 x 2 at (1, 2) reaches to 1 + 3 = 4 columns and 2 + 2 = 4 rows, which becomes
    // the screen when composing. Row 3 then holds one background pixel and the frame's second row,
    // 4, 1, 2. Uncomposed, the frame keeps its 3 x 2.
    const Bytes file = TGif(0, 0).Image(1, 2, 3, 2, {1, 2, 3, 4, 1, 2}).End();
    const TLoaded frames = Load(file);
    ASSERT_TRUE(frames.Ok) << frames.Error;
    EXPECT_EQ(frames[0].Width, 3);
    EXPECT_EQ(frames[0].Height, 2);
    const TLoaded composed = Load(file, true);
    ASSERT_TRUE(composed.Ok) << composed.Error;
    EXPECT_EQ(composed[0].Width, 4);
    EXPECT_EQ(composed[0].Height, 4);
    EXPECT_EQ(Row(composed[0], 3), (std::vector<TColor32>{kBlack, kWhite, kRed, kGreen}));
}

TEST(GifDamage, AFrameLargerThanTheScreenIsCutNotSheared) {
    Bytes pixels;
    for (std::uint8_t y = 0; y < 4; ++y)
        for (std::uint8_t x = 0; x < 5; ++x) pixels.push_back(static_cast<std::uint8_t>(y * 5 + x));
    for (const bool interlaced : {false, true}) {
        const TLoaded r = Load(TGif(3, 2).Image(0, 0, 5, 4, pixels, {}, interlaced).End());
        ASSERT_TRUE(r.Ok) << r.Error;
        // Rows of five are stored and three pixels of each are kept, so the second row starts at
        // 5. A loader that simply filled the smaller buffer in order would give 0, 1, 2, 3, 4, 5.
        // Interlaced, the rows arrive as 0, 2, 1, 3, so the row to keep comes third and the one
        // before it must be passed over.
        EXPECT_EQ(PixelBytes(r[0]), (Bytes{0, 1, 2, 5, 6, 7})) << interlaced;
    }
}

TEST(GifDamage, TruncatedFilesKeepWhatWasThere) {
    const Bytes file =
        TGif(4, 2).Control(0, -1, 2).Image(0, 0, 4, 2, {1, 2, 3, 4, 1, 2, 3, 4}).End();
    // Cut inside the image data: the pixels not reached stay 0.
    const TLoaded cut = Load(Bytes(file.begin(), file.end() - 4));
    ASSERT_TRUE(cut.Ok) << cut.Error;
    EXPECT_EQ(cut[0].Width, 4);
    // Every prefix loads or fails cleanly, composed or not.
    for (std::size_t n = 0; n <= file.size(); ++n)
        for (const bool animated : {false, true}) {
            // The prefixes run from the empty file to the whole one. Many of them have to fail, so
            // no result is demanded; what counts is that a load reporting success hands over
            // images that pass TestImages.
            const TLoaded r =
                Load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), animated);
            if (r.Ok) {
                EXPECT_TRUE(TestImages(r.Images.Get()));
            }
        }
}

struct TRejectCase {
    const char* Name;
    Bytes File;
    bool Animated;
    const char* Message;
};

class GifRejectTest : public ::testing::TestWithParam<TRejectCase> {};

TEST_P(GifRejectTest, FailsWithAClearMessage) {
    const TRejectCase& c = GetParam();
    const TLoaded r = Load(c.File, c.Animated);
    EXPECT_FALSE(r.Ok);
    // The expected text is searched for within the error, so a case names only the part that
    // identifies its cause and words added around it do no harm.
    EXPECT_NE(r.Error.find(c.Message), std::string::npos) << r.Error;
}

// Image data as RawImage takes it: code size, sub-blocks with their lengths, terminator. {8, 0} is
// therefore code size 8 with no compressed data whatsoever.
Bytes Lzw(std::initializer_list<std::uint8_t> bytes) { return bytes; }

// In CodeAboveTheTable, 0x39 read from its low bits in codes of 3 bits gives 1 and then 7. With
// code size 2 the first free entry is 6, so 7 refers to nothing. The cases of 20000 x 20000 claim
// 400 million pixels from a file of well under a hundred bytes, and must be refused for the ratio
// rather than the size.
INSTANTIATE_TEST_SUITE_P(
    Files, GifRejectTest,
    ::testing::Values(
        TRejectCase{"CodeSize12", TGif(2, 1).RawImage(0, 0, 2, 1, Lzw({12, 1, 0, 0})).End(), false,
                    "Error when decoding GIF LZW data"},
        TRejectCase{"CodeAboveTheTable",
                    TGif(2, 1).RawImage(0, 0, 2, 1, Lzw({2, 1, 0x39, 0})).End(), false,
                    "Error when decoding GIF LZW data"},
        // 65535 x 65535 bytes do not fit one buffer.
        TRejectCase{"HugeFrame", TGif(65535, 65535).RawImage(0, 0, 65535, 65535, Lzw({8, 0})).End(),
                    false, "exceeds the buffer size limit"},
        TRejectCase{"HugeFrameFromTinyData",
                    TGif(20000, 20000).RawImage(0, 0, 20000, 20000, Lzw({8, 0})).End(), false,
                    "needs far more data than the file holds"},
        TRejectCase{"HugeScreenToCompose", TGif(65535, 40000).Image(0, 0, 1, 1, {1}).End(), true,
                    "too large to compose"},
        TRejectCase{"LargeScreenFromTinyData", TGif(20000, 20000).Image(0, 0, 1, 1, {1}).End(),
                    true, "needs far more data than the file holds"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(GifDamage, FramesBeyondTheLimitFailTheLoad) {
    TGif gif(2, 2);
    for (int i = 0; i < 5; ++i) gif.Image(0, 0, 1, 1, {1});
    const Bytes file = gif.End();
    EXPECT_TRUE(Load(file).Ok);
    // The limit is lowered only after the same file has loaded, which proves that the limit and
    // not the file causes the failure. The fifth frame fails the whole load instead of being left
    // out. The object is scoped, so the lower limit does not reach later tests.
    const Detail::TScopedInputLimits limits;
    limits->MaxFrames = 4;
    EXPECT_NE(Load(file).Error.find("more than 4 frames"), std::string::npos);
}

// The counterpart of LargeScreenFromTinyData: the same screen size is no obstacle when frames are
// not composed, because then only the 1 x 1 frame needs a buffer.
TEST(GifDamage, ATinyFrameOnAHugeScreenLoadsUncomposed) {
    const TLoaded r = Load(TGif(20000, 20000).Image(5, 5, 1, 1, {1}).End(), false);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r[0].Width, 1);
}

// ---- Composition ------------------------------------------------------------------------------

// A red 4 x 2 first frame, a green 2 x 1 frame at (1, 0) with the disposal of the case, a blue
// pixel at (3, 1); the third composed frame.
struct TDisposalCase {
    const char* Name;
    // Applies to the red frame that covers the screen. It decides what lies below the green frame,
    // and so also what a disposal to the previous state goes back to.
    std::uint32_t FirstDisposal;
    std::uint32_t Disposal;
    bool Transparent;  // the green frame has a transparent colour (index 5, unused)
    std::vector<TColor32> Row0, Row1;
};

class GifDisposalTest : public ::testing::TestWithParam<TDisposalCase> {};

TEST_P(GifDisposalTest, ComposesTheThirdFrame) {
    const TDisposalCase& c = GetParam();
    // A disposal takes effect only before the next frame is drawn, so a third frame is needed to
    // see it. That frame touches just the last pixel of row 1, which leaves row 0 as the green
    // frame's disposal made it.
    const Bytes file = TGif(4, 2)
                           .Control(c.FirstDisposal)
                           .Image(0, 0, 4, 2, Fill(8, 1))
                           .Control(c.Disposal, c.Transparent ? 5 : -1)
                           .Image(1, 0, 2, 1, {2, 2})
                           .Image(3, 1, 1, 1, {3})
                           .End();
    const TLoaded r = Load(file, true);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 3u);
    EXPECT_EQ(r[2].Format, F::A8R8G8B8);
    EXPECT_EQ(Row(r[2], 0), c.Row0);
    EXPECT_EQ(Row(r[2], 1), c.Row1);
    // The second frame as it was shown.
    EXPECT_EQ(Row(r[1], 0), (std::vector<TColor32>{c.FirstDisposal == 2 ? kBlack : kRed, kGreen,
                                                   kGreen, c.FirstDisposal == 2 ? kBlack : kRed}));
}

const std::vector<TColor32> kRRRR = {kRed, kRed, kRed, kRed};
const std::vector<TColor32> kRGGR = {kRed, kGreen, kGreen, kRed};
const std::vector<TColor32> kRRRB = {kRed, kRed, kRed, kBlue};

// Disposal to the background fills the green area with the opaque background, entry 0, unless the
// frame has a transparent colour. Then the area takes that colour at alpha 0: index 5 is 9, 9, 9,
// hence 0x00090909. Values 4 to 7 have no meaning of their own and leave the frame in place.
INSTANTIATE_TEST_SUITE_P(
    Methods, GifDisposalTest,
    ::testing::Values(
        TDisposalCase{"None", 0, 0, false, kRGGR, kRRRB},
        TDisposalCase{"Keep", 0, 1, false, kRGGR, kRRRB},
        TDisposalCase{"Background", 0, 2, false, {kRed, kBlack, kBlack, kRed}, kRRRB},
        TDisposalCase{
            "BackgroundTransparent", 0, 2, true, {kRed, 0x00090909u, 0x00090909u, kRed}, kRRRB},
        TDisposalCase{"Previous", 0, 3, false, kRRRR, kRRRB},
        TDisposalCase{"Undefined4MeansNone", 0, 4, false, kRGGR, kRRRB},
        TDisposalCase{"Undefined7MeansNone", 0, 7, false, kRGGR, kRRRB},
        // Rebuilt from the first frame, which covers the screen and is disposed to the
        // background: the replay disposes it as the frame step would.
        TDisposalCase{"PreviousAfterACoveringBackgroundFrame",
                      2,
                      3,
                      false,
                      {kBlack, kBlack, kBlack, kBlack},
                      {kBlack, kBlack, kBlack, kBlue}},
        TDisposalCase{"PreviousAfterAnUndefinedDisposal", 5, 3, false, kRRRR, kRRRB}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(GifComposition, ARunOfFramesDisposedToThePreviousStateEachShowTheFirstUnderneath) {
    TGif gif(4, 1);
    gif.Image(0, 0, 4, 1, {1, 1, 1, 1});
    for (std::uint32_t i = 0; i < 4; ++i) gif.Control(3).Image(i, 0, 1, 1, {2});
    const TLoaded r = Load(gif.End(), true);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 5u);
    for (std::int32_t i = 0; i < 4; ++i) {
        // One green pixel at column i on an otherwise red row. If the earlier frames were not
        // taken back, the green would pile up and frame 3 would show it in columns 0, 1 and 2.
        std::vector<TColor32> expected(4, kRed);
        expected[static_cast<std::size_t>(i)] = kGreen;
        EXPECT_EQ(Row(r[static_cast<std::size_t>(i) + 1], 0), expected) << i;
    }
}

TEST(GifComposition, AThousandFramesDisposedToThePreviousStateComposeInOnePass) {
    // Each frame is rebuilt from the replay of the ones before it; the replay is kept, so this
    // costs one replay, not a thousand.
    TGif gif(32, 32);
    gif.Image(0, 0, 32, 32, Fill(1024, 1));
    // Each of the 1000 frames has its own pixel among the 1024 of the screen; the last, i = 999,
    // is at column 7 of row 31. Any frame that was not taken back would therefore show as an extra
    // green pixel in the count below.
    for (std::uint32_t i = 0; i < 1000; ++i) gif.Control(3).Image(i % 32, i / 32, 1, 1, {2});
    const TLoaded r = Load(gif.End(), true);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 1001u);
    const TImageData& last = r[1000];
    std::int32_t green = 0;
    for (std::int32_t y = 0; y < 32; ++y)
        for (std::int32_t x = 0; x < 32; ++x) green += At(last, x, y) == kGreen ? 1 : 0;
    EXPECT_EQ(green, 1);
    EXPECT_EQ(At(last, 999 % 32, 999 / 32), kGreen);
}

TEST(GifComposition, TransparentPixelsShowWhatIsBelowAndFramesAreClippedToTheScreen) {
    // The second frame covers columns 1 to 4 of a screen that ends at column 2. Column 1 has the
    // transparent index 0 and shows the red below, column 2 is green, and the last two pixels fall
    // away.
    const Bytes file = TGif(3, 1, kColors, 4)
                           .Image(0, 0, 3, 1, {1, 1, 1})
                           .Control(1, 0)
                           .Image(1, 0, 4, 1, {0, 2, 0, 2})
                           .End();
    const TLoaded r = Load(file, true);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Row(r[1], 0), (std::vector<TColor32>{kRed, kRed, kGreen}));
}

TEST(GifComposition, TheFirstFrameStartsFromTheBackgroundOrItsTransparentColour) {
    const TLoaded opaque = Load(TGif(2, 1, kColors, 4).Image(1, 0, 1, 1, {1}).End(), true);
    ASSERT_TRUE(opaque.Ok) << opaque.Error;
    EXPECT_EQ(Row(opaque[0], 0), (std::vector<TColor32>{kWhite, kRed}));
    // With a transparent colour on the first frame, the uncovered pixel is that colour at alpha 0,
    // here blue from index 3, and not the white background of index 4.
    const TLoaded clear =
        Load(TGif(2, 1, kColors, 4).Control(0, 3).Image(1, 0, 1, 1, {1}).End(), true);
    ASSERT_TRUE(clear.Ok) << clear.Error;
    EXPECT_EQ(Row(clear[0], 0), (std::vector<TColor32>{0x000000FFu, kRed}));
}

TEST(GifComposition, OnlyTheFirstFrameIsComposedWhenOnlyTheFirstIsWanted) {
    const Bytes file =
        TGif(2, 1).Image(0, 0, 2, 1, {1, 2}).Control(0, -1, 4).Image(0, 0, 2, 1, {3, 3}).End();
    const TLoaded r = Load(file, true, true);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(Row(r[0], 0), (std::vector<TColor32>{kRed, kGreen}));
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 1), 40) << "every frame is still read";
}

// ---- Saving -----------------------------------------------------------------------------------

// The fields of a saved file: the screen, the looping extension, per image its delay and size.
struct TSavedFile {
    // The lists run in step, one entry per image in file order. LoopCount is the raw field,
    // counting repeats and not plays, and has no value when the file has no looping extension.
    std::uint32_t Width = 0, Height = 0;
    std::optional<std::uint32_t> LoopCount;
    std::vector<std::uint32_t> Delays, Widths, Heights;
};

std::uint32_t U16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// Walks the blocks by their fixed sizes and reports bytes that do not fit as test failures. It
// accepts only the layout the handler writes: no global table, a 256-colour table per image and
// every image at the top left corner.
TSavedFile ReadSaved(const Bytes& b) {
    TSavedFile f;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF89a");
    f.Width = U16(b, 6);
    f.Height = U16(b, 8);
    // The top bit is clear, so no global table follows and the first block starts right at byte
    // 13.
    EXPECT_EQ(b[10], 0x70);
    std::size_t pos = 13;
    while (pos < b.size() && b[pos] != 0x3B) {
        if (b[pos] == 0x21 && b[pos + 1] == 0xFF) {
            EXPECT_EQ(std::string(b.begin() + static_cast<std::ptrdiff_t>(pos) + 3,
                                  b.begin() + static_cast<std::ptrdiff_t>(pos) + 14),
                      "NETSCAPE2.0");
            // The introducer, label, length and identifier take 14 bytes, then come the
            // sub-block's length and its leading 1, which puts the count at offset 16. With the
            // terminator after it the block is 19 bytes long.
            f.LoopCount = U16(b, pos + 16);
            pos += 19;
        } else if (b[pos] == 0x21 && b[pos + 1] == 0xF9) {
            // A packed byte of 0 means no disposal and no transparent colour. The composed reload
            // of a saved file relies on it, since frames then simply pile up on each other.
            EXPECT_EQ(b[pos + 3], 0);
            f.Delays.push_back(U16(b, pos + 4));
            pos += 8;
        } else if (b[pos] == 0x2C) {
            EXPECT_EQ(U16(b, pos + 1), 0u);
            EXPECT_EQ(U16(b, pos + 3), 0u);
            f.Widths.push_back(U16(b, pos + 5));
            f.Heights.push_back(U16(b, pos + 7));
            // The top bit announces a local table and the size field 7 stands for 2 << 7 = 256
            // colours, or 768 bytes. The interlace bit is clear. Past the 10 bytes of descriptor,
            // the table and the code-size byte, the sub-blocks are skipped by their lengths.
            EXPECT_EQ(b[pos + 9], 0x87);
            pos += 10 + 768 + 1;
            while (pos < b.size() && b[pos] != 0) pos += b[pos] + 1u;
            ++pos;
        } else {
            ADD_FAILURE() << "unexpected byte " << int{b[pos]} << " at " << pos;
            break;
        }
    }
    EXPECT_EQ(pos + 1, b.size()) << "the trailer ends the file";
    return f;
}

TEST(GifSave, WritesAScreenOfTheLargestSizesAndOneBlockSetPerImage) {
    const TImageArrayGuard images(TDynImageDataArray{IndexImage(10, 30, 1), IndexImage(40, 20, 2)});
    // The screen takes its width from the second image and its height from the first, so it
    // matches neither of them. With no metadata set, no looping extension is written and the
    // delays fall back to 65 hundredths.
    const TSavedFile f = ReadSaved(Save(images.Get()));
    EXPECT_EQ(f.Width, 40u);
    EXPECT_EQ(f.Height, 30u);
    EXPECT_EQ(f.LoopCount, std::nullopt);
    EXPECT_EQ(f.Delays, (std::vector<std::uint32_t>{65, 65}));
    EXPECT_EQ(f.Widths, (std::vector<std::uint32_t>{10, 40}));
    EXPECT_EQ(f.Heights, (std::vector<std::uint32_t>{30, 20}));
}

struct TSaveMetaCase {
    const char* Name;
    std::optional<std::int64_t> Loops;
    std::optional<std::int64_t> Delay;  // milliseconds, image 1
    std::optional<std::uint32_t> LoopCount;
    std::uint32_t WrittenDelay;
};

class GifSaveMetadataTest : public ::testing::TestWithParam<TSaveMetaCase> {};

TEST_P(GifSaveMetadataTest, WritesTheLoopCountAndDelaysInTheirFields) {
    const TSaveMetaCase& c = GetParam();
    TSaveItems items;
    // An item without a value is not set at all, which differs from setting 0. The delay goes to
    // image 1 only, so image 0 shows that the default of 65 still applies beside it.
    if (c.Loops) items.Set(kMetaAnimationLoops, *c.Loops);
    if (c.Delay) items.Set(kMetaFrameDelay, *c.Delay, 1);
    const TImageArrayGuard images(TDynImageDataArray{IndexImage(3, 2, 1), IndexImage(3, 2, 2)});
    const TSavedFile f = ReadSaved(Save(images.Get()));
    EXPECT_EQ(f.LoopCount, c.LoopCount);
    EXPECT_EQ(f.Delays, (std::vector<std::uint32_t>{65, c.WrittenDelay}));
}

// Plays become repeats, so 4 is written as 3, and 1 needs no block as there is nothing to repeat.
// Delays are divided by ten and cut: 75 ms gives 7. A negative loop count acts as if unset, but a
// negative delay is written as 0, not as the default. Values past 16 bits stop at 65535.
INSTANTIATE_TEST_SUITE_P(
    Items, GifSaveMetadataTest,
    ::testing::Values(TSaveMetaCase{"Nothing", std::nullopt, std::nullopt, std::nullopt, 65},
                      TSaveMetaCase{"Endless", 0, 75, 0, 7},
                      TSaveMetaCase{"OnePlayNeedsNoBlock", 1, 0, std::nullopt, 0},
                      TSaveMetaCase{"FourPlays", 4, 1000, 3, 100},
                      TSaveMetaCase{"NegativeIsAbsent", -3, -40, std::nullopt, 0},
                      TSaveMetaCase{"Clamped", 100000, 10000000, 65535, 65535}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(GifSave, RefusesImagesTooLargeForTheFields) {
    // One column more than a 16-bit field can hold. The handler may refuse by returning false or
    // by raising an error; in the second case the message has to name the limit.
    TImageGuard image(IndexImage(65536, 1, 1));
    const auto format = CreateFileFormat<TGIFFileFormat>();
    TMemoryStream stream;
    try {
        EXPECT_FALSE(format->SaveToStream(stream, {image.Get()}));
    } catch (const EImagingError& e) {
        EXPECT_NE(std::string(e.Message()).find("65535"), std::string::npos) << e.Message();
    }
}

TEST(GifSave, FramesComeBackExactlyWithTheirColoursAndAsComposedFrames) {
    const TImageArrayGuard images(
        TDynImageDataArray{IndexImage(37, 5, 1), IndexImage(300, 70, 2), IndexImage(1, 1, 3)});
    const Bytes file = Save(images.Get());
    const TLoaded frames = Load(file);
    ASSERT_TRUE(frames.Ok) << frames.Error;
    ASSERT_EQ(frames.Count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(PixelBytes(frames[i]), PixelBytes(images.Get()[i]));
        // The 1024 bytes are 256 entries of four, alpha included. The match depends on IndexImage
        // making each entry opaque and on the saved file having no transparent colour.
        EXPECT_EQ(std::memcmp(frames[i].Palette, images.Get()[i].Palette, 1024), 0);
    }
    const TLoaded composed = Load(file, true);
    ASSERT_TRUE(composed.Ok) << composed.Error;
    const TImageData& last = composed[2];
    EXPECT_EQ(last.Width, 300);
    EXPECT_EQ(last.Height, 70);
    // The 1 x 1 frame at the corner over the 300 x 70 one.
    EXPECT_EQ(At(last, 0, 0), Color32(images.Get()[2].Palette[images.Get()[2].Bits[0]]));
    EXPECT_EQ(At(last, 5, 3), Color32(images.Get()[1].Palette[images.Get()[1].Bits[3 * 300 + 5]]));
}

TEST(GifSave, OtherFormatsAreReducedTo256Colours) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(16, 16, F::A8R8G8B8, image.Get()));
    for (std::int32_t i = 0; i < 256; ++i) {
        // The factor is odd, so the 256 products differ in their low 24 bits. The file is loaded
        // composed so that its pixels have four bytes, as in the source image, and can be compared
        // byte by byte.
        const TColor32 color = 0xFF000000u | (static_cast<std::uint32_t>(i) * 0x010203u);
        std::memcpy(image->Bits + i * 4, &color, 4);
    }
    const TLoaded r = Load(Save({image.Get()}), true);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r[0]), PixelBytes(image.Get())) << "256 colours are kept exactly";
}

TEST(GifSave, MoreColoursOrAReductionMaskGoThroughMedianCut) {
    // 300 colours: median cut to 256.
    TImageGuard many;
    ASSERT_TRUE(NewImage(30, 10, F::A8R8G8B8, many.Get()));
    for (std::int32_t i = 0; i < 300; ++i) {
        // Again an odd factor, so the 300 pixels have 300 different colours. Products beyond 24
        // bits reach only alpha bits that are already set, and the pixels stay opaque.
        const TColor32 color = 0xFF000000u | (static_cast<std::uint32_t>(i) * 0x0A0B0Du);
        std::memcpy(many->Bits + i * 4, &color, 4);
    }
    const TLoaded reduced = Load(Save({many.Get()}));
    ASSERT_TRUE(reduced.Ok) << reduced.Error;
    EXPECT_EQ(reduced[0].Width, 30);
    // Two colours under the mask 0xF0 share one box, coloured by the masked mean.
    TImageGuard two;
    ASSERT_TRUE(NewImage(2, 1, F::A8R8G8B8, two.Get()));
    // Under 0xF0 both colours become 0x102030: 0x11 and 0x1F give 0x10, 0x22 and 0x2F give 0x20,
    // 0x33 and 0x3F give 0x30. Two colours would fit the palette unchanged, so the result shows
    // that a mask forces the reduction.
    const TColor32 colors[2] = {0xFF112233u, 0xFF1F2F3Fu};
    std::memcpy(two->Bits, colors, 8);
    const std::int32_t mask = GetOption(kOptionColorReductionMask);
    ASSERT_TRUE(SetOption(kOptionColorReductionMask, 0xF0));
    const Bytes file = Save({two.Get()});
    // The mask matters only while saving. It is put back before the file is loaded and checked, so
    // a failed check further down cannot leave it set for other tests.
    ASSERT_TRUE(SetOption(kOptionColorReductionMask, mask));
    const TLoaded masked = Load(file, true);
    ASSERT_TRUE(masked.Ok) << masked.Error;
    EXPECT_EQ(Row(masked[0], 0), (std::vector<TColor32>{0xFF102030u, 0xFF102030u}));
}

// ---- Files of other tools and other tools on ours ---------------------------------------------

const fs::path kDataDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "gif";

struct TSampleCase {
    const char* Name;  // file stem
    std::size_t Frames;
};

class GifSampleTest : public ::testing::TestWithParam<TSampleCase> {};

TEST_P(GifSampleTest, ComposedFramesMatchTheReferenceDecoder) {
    const TSampleCase& c = GetParam();
    const TLoaded r =
        Load(Kovrel::Test::ReadFileBytes(kDataDir / (std::string(c.Name) + ".gif")), true);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), c.Frames);
    for (std::size_t i = 0; i < c.Frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // The frame count also selects the reference names: a single frame is compared with
        // name.ref.pam, several with name.ref0.pam, name.ref1.pam and so on.
        const std::string ref =
            std::string(c.Name) +
            (c.Frames == 1 ? std::string(".ref.pam") : ".ref" + std::to_string(i) + ".pam");
        EXPECT_TRUE(Kovrel::Test::MatchesPamFile(r[i], (kDataDir / ref).string()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, GifSampleTest,
    ::testing::Values(TSampleCase{"im_static", 1}, TSampleCase{"im_interlaced", 1},
                      TSampleCase{"im_transparent", 1}, TSampleCase{"im_87a", 1},
                      TSampleCase{"im_noise", 1}, TSampleCase{"im_anim_disposals", 4},
                      TSampleCase{"netpbm", 1}, TSampleCase{"netpbm_interlaced", 1},
                      TSampleCase{"netpbm_nolzw", 1}, TSampleCase{"netpbm_noise", 1},
                      TSampleCase{"gm", 1}, TSampleCase{"pil_static", 1},
                      TSampleCase{"pil_noise", 1}, TSampleCase{"pil_anim_background", 3},
                      TSampleCase{"gifbuild_crafted", 2}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(GifSamples, MetadataOfOtherWriters) {
    // ImageMagick's -loop 2 counts plays: it writes one repeat.
    ASSERT_TRUE(Load(Kovrel::Test::ReadFileBytes(kDataDir / "im_anim_disposals.gif")).Ok);
    EXPECT_EQ(LoadedInt(kMetaAnimationLoops), 2);
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 3), 400);
    ASSERT_TRUE(Load(Kovrel::Test::ReadFileBytes(kDataDir / "pil_anim_background.gif")).Ok);
    EXPECT_EQ(LoadedInt(kMetaAnimationLoops), 4);
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 2), 120);
    // The graphic control before the comment still belongs to the first image.
    const TLoaded crafted = Load(Kovrel::Test::ReadFileBytes(kDataDir / "gifbuild_crafted.gif"));
    ASSERT_TRUE(crafted.Ok) << crafted.Error;
    EXPECT_EQ(LoadedInt(kMetaAnimationLoops), 6);
    EXPECT_EQ(LoadedInt(kMetaFrameDelay, 0), 250);
    // The file is loaded uncomposed because only stored frames have a palette to look at. Entry 3
    // is transparent in the first image and opaque in the second, so the control did not carry
    // over.
    EXPECT_EQ(crafted[0].Palette[3].A, 0);
    EXPECT_EQ(crafted[1].Palette[3].A, 255);
}

struct TOracle {
    const char* Name;
    // A command that is run first to see whether the tool exists. If it does not run, the case is
    // skipped and not failed, so the suite also passes on machines without these tools.
    std::vector<std::string> Probe;
    // The command decoding `gif` into the PAM or PNM `ref` (frame 0).
    std::vector<std::string> (*Command)(const std::string& gif, const std::string& ref);
};

class GifOracleTest : public ::testing::TestWithParam<TOracle> {};

TEST_P(GifOracleTest, DecodesWhatTheHandlerWrites) {
    const TOracle& o = GetParam();
    if (!Kovrel::Test::ToolRuns(o.Probe)) GTEST_SKIP() << o.Name << " is not installed";
    // Large enough for table resets; a second image the oracles do not read.
    const TImageArrayGuard images(TDynImageDataArray{IndexImage(211, 97, 5), IndexImage(5, 5, 6)});
    const std::string gif = Kovrel::Test::UniqueTempPath("oracle.gif");
    const std::string ref = Kovrel::Test::UniqueTempPath("oracle.pam");
    Kovrel::Test::WriteFileBytes(gif, Save(images.Get()));
    std::string output;
    const int code = Platform::RunProcess(o.Command(gif, ref), {}, output);
    const auto decoded = Kovrel::Test::ReadPamPicture(ref);
    // Both files are removed after the result has been read and before the first ASSERT, so a
    // failing comparison does not leave them behind.
    std::remove(gif.c_str());
    std::remove(ref.c_str());
    ASSERT_EQ(code, 0) << output;
    ASSERT_TRUE(decoded.has_value());
    const auto ours = Kovrel::Test::PictureOfImage(images.Get()[0]);
    ASSERT_TRUE(ours.has_value());
    const auto difference = Kovrel::Test::PictureDifference(*ours, *decoded);
    ASSERT_TRUE(difference.has_value());
    // Exactly zero is required, since the source already has at most 256 colours and the
    // compression loses nothing.
    EXPECT_EQ(*difference, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, GifOracleTest,
    ::testing::Values(
        TOracle{
            "giftopnm",
            {"sh", "-c", "command -v giftopnm"},
            [](const std::string& gif, const std::string& ref) {
                // With sh -c the words after the script become $0 and $1. The paths are thus
                // passed as arguments and not pasted into the script, and need no escaping of
                // their own.
                return std::vector<std::string>{"sh", "-c", "giftopnm \"$0\" > \"$1\"", gif, ref};
            }},
        TOracle{"ImageMagick",
                {"convert-im6.q16", "-version"},
                [](const std::string& gif, const std::string& ref) {
                    // The [0] asks for the first image only; without it the second image of the
                    // file would be converted too.
                    return std::vector<std::string>{"convert-im6.q16", gif + "[0]", "-depth", "8",
                                                    "PAM:" + ref};
                }},
        TOracle{"Pillow",
                {"/usr/bin/python3", "-c", "import PIL"},
                [](const std::string& gif, const std::string& ref) {
                    return std::vector<std::string>{
                        "/usr/bin/python3", "-c",
                        "import sys\nfrom PIL import Image\n"
                        "im = Image.open(sys.argv[1]).convert('RGB')\n"
                        "open(sys.argv[2], 'wb').write(b'P6 %d %d 255\\n' % im.size + "
                        "im.tobytes())",
                        gif, ref};
                }}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- The program ------------------------------------------------------------------------------

TEST(GifProgram, ConvertsAnAnimationToPngAndAPhotoToGif) {
    const fs::path dir = Kovrel::Test::UniqueTempPath("gifdir");
    fs::create_directories(dir);
    fs::copy_file(kDataDir / "im_anim_disposals.gif", dir / "anim.gif");
    // The program runs inside the temporary directory, so the relative name is found there and
    // anim.png appears beside it. The PNG is compared with the reference of frame 0, the first
    // composed frame.
    const Kovrel::Test::TRunResult toPng =
        Kovrel::Test::RunKovrel({"anim.gif", "-f", "png"}, dir.string());
    EXPECT_EQ(toPng.ExitCode, 0) << toPng.Stdout;
    TImageGuard png;
    ASSERT_TRUE(LoadImageFromFile((dir / "anim.png").string(), png.Get())) << toPng.Stdout;
    const auto reference =
        Kovrel::Test::ReadPamPicture((kDataDir / "im_anim_disposals.ref0.pam").string());
    ASSERT_TRUE(reference.has_value());
    const auto difference =
        Kovrel::Test::PictureDifference(*reference, *Kovrel::Test::PictureOfImage(png.Get()));
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(*difference, 0.0);

    fs::copy_file(fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "jpeg" / "rgb.jpg",
                  dir / "photo.jpg");
    const Kovrel::Test::TRunResult toGif =
        Kovrel::Test::RunKovrel({"photo.jpg", "-f", "gif"}, dir.string());
    EXPECT_EQ(toGif.ExitCode, 0) << toGif.Stdout;
    TImageGuard gif, jpg;
    ASSERT_TRUE(LoadImageFromFile((dir / "photo.gif").string(), gif.Get())) << toGif.Stdout;
    ASSERT_TRUE(LoadImageFromFile((dir / "photo.jpg").string(), jpg.Get()));
    // Only the size is compared, because reducing a photo to 256 colours changes its pixels.
    EXPECT_EQ(gif->Width, jpg->Width);
    EXPECT_EQ(gif->Height, jpg->Height);
    fs::remove_all(dir);
}

// Runs the shared format checks on the GIF files of the data directory. The reference comparison
// above is separate: a new sample takes part in it only when it gets its own row there.
KOVREL_FORMAT_CONFORMANCE(Gif, "gif", Kovrel::Test::SampleFiles({"data/gif/*.gif"}));

}  // namespace
}  // namespace Kovrel
