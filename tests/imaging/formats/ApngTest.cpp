// Animated PNG through the PNG handler: the default image outside the animation, acTL counts
// that differ from the frames, frame delays and loops in the metadata, the animation chunks'
// length and size checks, saving several images (canvas, padding, palettes, sequence numbers,
// delays), files written by Pillow read back frame by frame, and ours checked by pngcheck and
// read by Pillow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingObjects.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/NetworkGraphicsFiles.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Kovrel::Test::TByteBuilder;
using Kovrel::Test::TBytes;
using Kovrel::Test::TChunkFile;

using TLoaded = Kovrel::Test::TLoadedImages;

// The caller keeps the format object, so metadata of the load can be read from it afterwards. The
// flag is set on every call, which lets one object load the same file first composed and then
// frame by frame.
TLoaded LoadAll(const TBytes& file, bool animated, TPNGFileFormat& format) {
    format.SetLoadAnimated(animated);
    return Kovrel::Test::LoadFromBytes(format, file);
}
TLoaded LoadAll(const TBytes& file, bool animated = true) {
    // The temporary format lives only until the load returns. Tests that look at metadata pass
    // their own format to the overload above instead.
    return LoadAll(file, animated, *CreateFileFormat<TPNGFileFormat>());
}

// Gray 8-bit frames filled with one value each.
TBytes Gray(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    // The width is widened before the multiplication so that the product is formed in size_t. The
    // parentheses select the count-and-value constructor; braces would make a two-byte list.
    return TBytes(std::size_t{width} * height, value);
}

// An 8 x 4 gray animation: a default image (value 1) outside the animation when `hidden`, then
// `frames` full frames of values 10, 20, ... with delays 1/10, 1/0, 150/1000; acTL says
// `actl`.
TBytes GrayAnimation(bool hidden, std::uint32_t frames, std::uint32_t actl) {
    // The number of plays is fixed at 3, which the metadata test reads back as AnimationLoops. The
    // frame count in acTL comes from the caller and is deliberately independent of `frames`, so
    // the two can disagree.
    TChunkFile file;
    file.Ihdr(8, 4, 8, 0).Actl(actl, 3);
    if (hidden) file.Idat(Gray(8, 4, 1), 8);
    const std::uint16_t delays[][2] = {{1, 10}, {1, 0}, {150, 1000}};
    // One counter serves both fcTL and fdAT, while IDAT takes no number. With two frames and no
    // hidden image the chunks are fcTL 0, IDAT, fcTL 1, fdAT 2; with a hidden image they are IDAT,
    // fcTL 0, fdAT 1, fcTL 2, fdAT 3.
    std::uint32_t sequence = 0;
    for (std::uint32_t k = 0; k < frames; ++k) {
        // The value has to fit a byte, which holds for up to 25 frames (10 * 25 = 250).
        const auto value = static_cast<std::uint8_t>(10 * (k + 1));
        file.Fctl(sequence++, 8, 4, 0, 0, delays[k % 3][0], delays[k % 3][1], 0, 0);
        // An IDAT belongs to the animation only when an fcTL comes before it. With `hidden`, the
        // IDAT has already been written ahead of the first fcTL, so even frame 0 must go into an
        // fdAT.
        if (k == 0 && !hidden) {
            file.Idat(Gray(8, 4, value), 8);
        } else {
            file.Fdat(sequence++, Gray(8, 4, value), 8);
        }
    }
    return file.End().Bytes();
}

// Enough to identify a whole frame here, because each gray frame is filled with a single value.
std::uint8_t FirstByte(const TImageData& image) { return image.Bits[0]; }

// ---- The default image ------------------------------------------------------------------------

TEST(ApngDefaultImage, IsLeftOutOfTheAnimationAndReturnedWithoutComposition) {
    const TBytes file = GrayAnimation(true, 2, 2);
    const TLoaded on = LoadAll(file);
    ASSERT_TRUE(on.Ok) << on.Error;
    // The file holds three pictures, but the one in IDAT has no fcTL and is dropped, leaving 10
    // and 20.
    ASSERT_EQ(on.Count(), 2u);
    EXPECT_EQ(FirstByte(on[0]), 10);
    EXPECT_EQ(FirstByte(on[1]), 20);
    EXPECT_EQ(on[0].Width, 8);
    // With LoadAnimated off the same bytes give three images in file order, so the default image
    // with value 1 comes first.
    const TLoaded off = LoadAll(file, false);
    ASSERT_TRUE(off.Ok) << off.Error;
    ASSERT_EQ(off.Count(), 3u);
    EXPECT_EQ(FirstByte(off[0]), 1);
    // The driver's load: the first picture of the animation.
    TImageGuard first;
    ASSERT_TRUE(
        LoadImageFromMemory(file.data(), static_cast<std::int32_t>(file.size()), first.Get()));
    EXPECT_EQ(FirstByte(first.Get()), 10);
}

// One row of the table: the first three values go to GrayAnimation, and Firsts is what loading its
// result must give.
struct TCountCase {
    const char* Name;
    bool Hidden;
    std::uint32_t Frames, Actl;
    std::vector<std::uint8_t> Firsts;  // the first byte of each image, LoadAnimated on
};
class ApngFrameCountTest : public ::testing::TestWithParam<TCountCase> {};

TEST_P(ApngFrameCountTest, TheFramesPresentDecideNotTheActlCount) {
    const TCountCase& c = GetParam();
    const TLoaded r = LoadAll(GrayAnimation(c.Hidden, c.Frames, c.Actl));
    ASSERT_TRUE(r.Ok) << r.Error;
    // Comparing the whole list checks the number of images, their order and their content at once;
    // a missing or extra frame shows up as a different length.
    std::vector<std::uint8_t> firsts;
    for (const TImageData& image : r.Images.Get()) firsts.push_back(FirstByte(image));
    EXPECT_EQ(firsts, c.Firsts);
}

// The lambda turns Name into the test's suffix, so names must be unique and made of letters,
// digits or underscores. In the first two rows no fcTL is written, so the IDAT image with value 1
// is the only picture whatever acTL says. In ActlSaysFewerWithDefault acTL announces one frame,
// yet all three after the default image are returned.
INSTANTIATE_TEST_SUITE_P(
    Counts, ApngFrameCountTest,
    ::testing::Values(
        // A stray acTL of 0 on a static file: the file is its image.
        TCountCase{"StrayActlZero", true, 0, 0, {1}},
        TCountCase{"DefaultImageOnly", true, 0, 1, {1}},
        TCountCase{"ActlSaysMore", false, 2, 5, {10, 20}},
        TCountCase{"ActlSaysFewer", false, 3, 1, {10, 20, 30}},
        TCountCase{"ActlSaysFewerWithDefault", true, 3, 1, {10, 20, 30}},
        // Whatever acTL says, an IDAT after an fcTL is part of the animation.
        TCountCase{"ActlOneLessThanFramesButFirstHasFctl", false, 3, 2, {10, 20, 30}}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Metadata -----------------------------------------------------------------------------------

TEST(ApngMetadata, DelaysAreNumberedByTheReturnedImagesAndLoopsAreKept) {
    // One format object does all three loads, and `meta` refers to its metadata, so each group of
    // checks sees the state after the latest load.
    const auto format = CreateFileFormat<TPNGFileFormat>();
    const TMetadata& meta = format->Metadata();
    // The fallback of -1 tells a missing item from a delay that is really 0.
    const auto delay = [&](std::int32_t index) {
        return MetaValueAsInt(meta.GetMetaItem("FrameDelay", index), -1);
    };
    // With the default image left out, image 0 is the first animation frame (1/10 s); a
    // denominator of 0 counts as 100.
    ASSERT_TRUE(LoadAll(GrayAnimation(true, 3, 3), true, *format).Ok);
    // Delays are in milliseconds: 1/10 s is 100, 1/0 is read as 1/100 s and gives 10, and 150/1000
    // s is 150. Index 3 has no item since only three images were returned.
    EXPECT_EQ(delay(0), 100);
    EXPECT_EQ(delay(1), 10);
    EXPECT_EQ(delay(2), 150);
    EXPECT_EQ(delay(3), -1);
    EXPECT_EQ(MetaValueAsInt(meta.GetMetaItem("AnimationLoops"), -1), 3);
    // Every frame as it is: the default image is number 0, without a delay of its own.
    ASSERT_TRUE(LoadAll(GrayAnimation(true, 3, 3), false, *format).Ok);
    // The item exists with value 0, not the -1 of a missing one. The default image takes up index
    // 0 and moves each animation frame's delay up by one, so the third frame's 150 is found at
    // index 3.
    EXPECT_EQ(delay(0), 0);
    EXPECT_EQ(delay(1), 100);
    EXPECT_EQ(delay(3), 150);
    // A static file has none.
    ASSERT_TRUE(
        LoadAll(TChunkFile().Ihdr(2, 2, 8, 0).Idat(Gray(2, 2, 5), 2).End().Bytes(), true, *format)
            .Ok);
    // The -1 also shows that items from the previous load do not survive into this one.
    EXPECT_EQ(delay(0), -1);
    EXPECT_EQ(MetaValueAsInt(meta.GetMetaItem("AnimationLoops"), -1), -1);
}

// ---- Checked chunks
// -------------------------------------------------------------------------------

struct TChunkCase {
    // A file given as finished bytes and the text its load must report.
    const char* Name;
    TBytes File;
    const char* Message;  // nullptr: the file loads
};
class ApngChunkCheckTest : public ::testing::TestWithParam<TChunkCase> {};

TEST_P(ApngChunkCheckTest, RefusesWhatTheRecordsCannotDescribe) {
    const TChunkCase& c = GetParam();
    const TLoaded r = LoadAll(c.File);
    // A row without a message expects success, so the error checks below must not run for it.
    if (c.Message == nullptr) {
        EXPECT_TRUE(r.Ok) << r.Error;
        return;
    }
    EXPECT_FALSE(r.Ok);
    // A substring search, so a row may give only the part of the message that matters, as
    // FctlOffsetWraps does.
    EXPECT_NE(r.Error.find(c.Message), std::string::npos) << r.Error;
}

// The shared start of a 4 x 4 gray animation that announces one frame and endless plays. It is
// returned by value, so each row appends its chunks to an object of its own.
TChunkFile Header() { return std::move(TChunkFile().Ihdr(4, 4, 8, 0).Actl(1, 0)); }
// Builds the fcTL payload by hand so that its fields and its length can be wrong. The sequence
// number is 0 and the delay 1/10 s.
TBytes Fctl(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
            std::size_t length = 26) {
    TBytes data = TByteBuilder()
                      .U32BE(0)
                      .U32BE(width)
                      .U32BE(height)
                      .U32BE(x)
                      .U32BE(y)
                      .U16BE(1)
                      .U16BE(10)
                      .U16BE(0)
                      .Bytes();
    // The fields above take 5 * 4 + 3 * 2 = 26 bytes, the full fcTL size, with the last two bytes
    // (dispose and blend) written as one zero word. The default length changes nothing; 25 cuts
    // off the blend byte.
    data.resize(length);
    return data;
}
// Valid pixel data for each row's IDAT, so that a refusal comes from the chunk under test and not
// from the image.
const TBytes kFourByFour = Gray(4, 4, 9);

// The short chunks miss their minimum: fcTL has 25 of 26 bytes, acTL 7 of 8, and fdAT 3 where the
// sequence number alone needs 4. FctlOutside ends at column 2 + 3 = 5 of 4. In FctlOffsetWraps,
// 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and appear to fit, so the bounds check must not rely
// on that sum. JHDR and JDAT belong to JNG and are refused inside a PNG.
INSTANTIATE_TEST_SUITE_P(
    Records, ApngChunkCheckTest,
    ::testing::Values(
        TChunkCase{"FctlShort",
                   Header().Chunk("fcTL", Fctl(4, 4, 0, 0, 25)).Idat(kFourByFour, 4).End().Bytes(),
                   "Error when reading fcTL chunk data. File may be corrupted."},
        TChunkCase{"ActlShort",
                   TChunkFile()
                       .Ihdr(4, 4, 8, 0)
                       .Chunk("acTL", {0, 0, 0, 1, 0, 0, 0})
                       .Idat(kFourByFour, 4)
                       .End()
                       .Bytes(),
                   "Error when reading acTL chunk data."},
        TChunkCase{"FdatShort",
                   Header()
                       .Chunk("fcTL", Fctl(4, 4, 0, 0))
                       .Idat(kFourByFour, 4)
                       .Chunk("fdAT", {0, 0, 1})
                       .End()
                       .Bytes(),
                   "Error when reading fdAT chunk data."},
        TChunkCase{"FctlOutside",
                   Header().Chunk("fcTL", Fctl(3, 2, 2, 0)).Idat(kFourByFour, 4).End().Bytes(),
                   "APNG frame of 3 x 2 pixels at (2, 0) does not lie within the 4 x 4 image."},
        TChunkCase{
            "FctlOffsetWraps",
            Header().Chunk("fcTL", Fctl(2, 2, 0xFFFFFFFF, 0)).Idat(kFourByFour, 4).End().Bytes(),
            "does not lie within the 4 x 4 image."},
        TChunkCase{"FctlZeroWidth",
                   Header().Chunk("fcTL", Fctl(0, 4, 0, 0)).Idat(kFourByFour, 4).End().Bytes(),
                   "APNG frame size 0 x 4 is not valid."},
        TChunkCase{"JhdrInPng",
                   TChunkFile()
                       .Ihdr(4, 4, 8, 0)
                       .Chunk("JHDR", TBytes(16, 1))
                       .Idat(kFourByFour, 4)
                       .End()
                       .Bytes(),
                   "Error when reading JHDR chunk data."},
        TChunkCase{
            "JdatInPng",
            TChunkFile().Ihdr(4, 4, 8, 0).Idat(kFourByFour, 4).Chunk("JDAT", {1}).End().Bytes(),
            "Error when reading JDAT chunk data."},
        // Before any frame there is nothing to describe or to add to.
        TChunkCase{"FctlAndFdatBeforeIhdr",
                   TChunkFile()
                       .Chunk("fcTL", Fctl(4, 4, 0, 0))
                       .Chunk("fdAT", {0, 0, 0, 1, 5})
                       .Ihdr(4, 4, 8, 0)
                       .Idat(kFourByFour, 4)
                       .End()
                       .Bytes(),
                   nullptr}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Saving -------------------------------------------------------------------------------------

TImageGuard MakeImage(F format, std::int32_t width, std::int32_t height, std::uint32_t seed) {
    // The pixels are noise derived from the seed, so tests can compare exact bytes, and different
    // seeds keep images from being mistaken for one another.
    TImageGuard image;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    const TBytes noise = Kovrel::Test::NoiseBytes(static_cast<std::size_t>(image->Size), seed);
    std::memcpy(image->Bits, noise.data(), noise.size());
    // Only indexed formats have a palette. Its colours use another seed than the pixels, and every
    // entry gets 255 as its last member.
    if (image->Palette != nullptr) {
        const TBytes colours = Kovrel::Test::NoiseBytes(256 * 4, seed + 7);
        for (std::size_t i = 0; i < 256; ++i)
            image->Palette[i] = {colours[4 * i], colours[4 * i + 1], colours[4 * i + 2], 255};
    }
    return image;
}

// Pass a format when items for saving have been set on it; otherwise a new one with default
// settings is used. `own` keeps that new object alive until the save is done.
TBytes SaveAll(const TDynImageDataArray& images, TPNGFileFormat* format = nullptr) {
    std::unique_ptr<TPNGFileFormat> own;
    if (format == nullptr) {
        own = CreateFileFormat<TPNGFileFormat>();
        format = own.get();
    }
    return Kovrel::Test::SaveToBytes(*format, images);
}

TFrameControl FrameControlOf(const Kovrel::Test::TParsedChunk& chunk) {
    return ParseFrameControl(chunk.Data);
}

TEST(ApngSave, ThreeImagesMakeACanvasOfTheLargestSidesWithCountedSequenceNumbers) {
    // The greatest width and the greatest height come from different images, so the 20 x 20 canvas
    // matches none of them and the first image has to be padded.
    TImageGuard a = MakeImage(F::A8R8G8B8, 10, 10, 1);
    TImageGuard b = MakeImage(F::A8R8G8B8, 20, 5, 2);
    TImageGuard c = MakeImage(F::A8R8G8B8, 5, 20, 3);
    const TBytes file = SaveAll({a.Get(), b.Get(), c.Get()});
    const auto chunks = Kovrel::Test::ParseChunkFile(file);
    // The first image goes into IDAT and the later ones into fdAT, each directly after its own
    // fcTL; acTL has to come before IDAT.
    EXPECT_EQ(Kovrel::Test::ChunkTypes(chunks), "IHDR acTL fcTL IDAT fcTL fdAT fcTL fdAT IEND");
    for (const auto& chunk : chunks) EXPECT_TRUE(chunk.CrcOk) << chunk.Type;
    const TPngHeader ihdr = Detail::ParsePngHeader(chunks[0].Data);
    EXPECT_EQ(ihdr.Width, 20u);
    EXPECT_EQ(ihdr.Height, 20u);
    const TAnimationControl actl = ParseAnimationControl(chunks[1].Data);
    EXPECT_EQ(actl.NumFrames, 3u);
    EXPECT_EQ(actl.NumPlays, 0u);
    const TFrameControl first = FrameControlOf(chunks[2]);
    const TFrameControl second = FrameControlOf(chunks[4]);
    const TFrameControl third = FrameControlOf(chunks[6]);
    // The first fcTL describes the padded IDAT image.
    EXPECT_EQ(first.SequenceNumber, 0u);
    EXPECT_EQ(first.Width, 20u);
    EXPECT_EQ(first.Height, 20u);
    // Numbers run through fcTL and fdAT together and skip IDAT: fcTL 0, fcTL 1, fdAT 2, fcTL 3,
    // fdAT 4.
    EXPECT_EQ(second.SequenceNumber, 1u);
    EXPECT_EQ(third.SequenceNumber, 3u);
    // The data of an fdAT begins with its sequence number in four big-endian bytes, ahead of the
    // compressed pixels.
    EXPECT_EQ(TByteReader(chunks[5].Data).U32BE(), 2u);
    EXPECT_EQ(TByteReader(chunks[7].Data).U32BE(), 4u);
    // Only the first image is padded; later frames keep their own size and sit at the top left
    // corner.
    EXPECT_EQ(second.Width, 20u);
    EXPECT_EQ(second.Height, 5u);
    EXPECT_EQ(third.Width, 5u);
    EXPECT_EQ(third.Height, 20u);
    for (const TFrameControl& f : {first, second, third}) {
        EXPECT_EQ(f.XOffset, 0u);
        EXPECT_EQ(f.YOffset, 0u);
        // Without a FrameDelay item the delay is 1/3 s. Dispose 0 leaves the picture in place for
        // the next frame, and blend 0 overwrites pixels, alpha included, which the composed
        // comparison below relies on.
        EXPECT_EQ(f.DelayNumerator, 1);
        EXPECT_EQ(f.DelayDenominator, 3);
        EXPECT_EQ(f.DisposeOp, 0);
        EXPECT_EQ(f.BlendOp, 0);
    }

    // Read back frame by frame: the first padded with transparent black, the others as saved.
    const TLoaded frames = LoadAll(file, false);
    ASSERT_TRUE(frames.Ok) << frames.Error;
    ASSERT_EQ(frames.Count(), 3u);
    // Image a lies in the top left 10 x 10 pixels; the rest stays as NewImage leaves it and stands
    // for the expected padding.
    TImageGuard padded;
    ASSERT_TRUE(NewImage(20, 20, F::A8R8G8B8, padded.Get()));
    ASSERT_TRUE(CopyRect(a.Get(), 0, 0, 10, 10, padded.Get(), 0, 0));
    EXPECT_EQ(Kovrel::Test::PixelBytes(frames[0]), Kovrel::Test::PixelBytes(padded.Get()));
    EXPECT_EQ(Kovrel::Test::PixelBytes(frames[1]), Kovrel::Test::PixelBytes(b.Get()));
    EXPECT_EQ(Kovrel::Test::PixelBytes(frames[2]), Kovrel::Test::PixelBytes(c.Get()));
    // Composed, each frame replaces its part of the picture before.
    const TLoaded pictures = LoadAll(file);
    ASSERT_TRUE(pictures.Ok) << pictures.Error;
    ASSERT_EQ(pictures.Count(), 3u);
    // The second picture is the padded first one with the top five rows replaced by b. A plain
    // copy is the right model since the frame is not blended, although the noise gives it varying
    // alpha.
    TImageGuard expected;
    ASSERT_TRUE(CloneImage(padded.Get(), expected.Get()));
    ASSERT_TRUE(CopyRect(b.Get(), 0, 0, 20, 5, expected.Get(), 0, 0));
    EXPECT_EQ(Kovrel::Test::PixelBytes(pictures[1]), Kovrel::Test::PixelBytes(expected.Get()));
}

TEST(ApngSave, DelaysAndLoopsComeFromTheSaveItemsClampedToTheirFields) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    TMetadata& meta = format->Metadata();
    // FrameDelay is set per image index and in milliseconds, AnimationLoops once for the file. The
    // three delays cover a value that fits, one beyond the 16-bit field and a negative one given
    // as a floating-point number; image 3 gets none.
    meta.SetMetaItemForSaving("FrameDelay", std::int64_t{150}, 0);
    meta.SetMetaItemForSaving("FrameDelay", std::int64_t{70000}, 1);
    meta.SetMetaItemForSaving("FrameDelay", -5.0, 2);
    meta.SetMetaItemForSaving("AnimationLoops", std::int64_t{4});
    TImageGuard image = MakeImage(F::Gray8, 3, 3, 4);
    const TBytes file = SaveAll({image.Get(), image.Get(), image.Get(), image.Get()}, format.get());
    // The same format object loads the file further down, so the items for saving are removed
    // before it is used again.
    meta.ClearMetaItemsForSaving();
    const auto chunks = Kovrel::Test::ParseChunkFile(file);
    std::vector<TFrameControl> controls;
    // Picking chunks by type gives the frame controls in image order, whatever data chunks lie
    // between them.
    for (const auto& chunk : chunks)
        if (chunk.Type == "fcTL") controls.push_back(FrameControlOf(chunk));
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0].DelayNumerator, 150);
    EXPECT_EQ(controls[0].DelayDenominator, 1000);
    // 70000 is limited to 65535; cut to 16 bits it would have become 4464. The negative delay ends
    // up as 0.
    EXPECT_EQ(controls[1].DelayNumerator, 65535);
    EXPECT_EQ(controls[2].DelayNumerator, 0);
    EXPECT_EQ(controls[3].DelayNumerator, 1);  // no item: a third of a second
    EXPECT_EQ(controls[3].DelayDenominator, 3);
    EXPECT_EQ(ParseAnimationControl(chunks[1].Data).NumPlays, 4u);
    ASSERT_TRUE(LoadAll(file, true, *format).Ok);
    EXPECT_EQ(MetaValueAsInt(meta.GetMetaItem("FrameDelay", 0), -1), 150);
    // The default 1/3 s comes back as whole milliseconds, 333, while the explicit 150/1000 returns
    // unchanged.
    EXPECT_EQ(MetaValueAsInt(meta.GetMetaItem("FrameDelay", 3), -1), 333);
}

TEST(ApngSave, PaletteFramesStayIndexedOnlyWithOnePalette) {
    // The canvas is 6 x 4, width from b and height from a, so even an indexed first image needs
    // padding.
    TImageGuard a = MakeImage(F::Index8, 4, 4, 5);
    TImageGuard b = MakeImage(F::Index8, 6, 3, 6);
    // Only the colours are made equal; both images keep their own indices and sizes.
    std::memcpy(b->Palette, a->Palette, 256 * sizeof(TColor32Rec));
    const TBytes shared = SaveAll({a.Get(), b.Get()});
    const auto chunks = Kovrel::Test::ParseChunkFile(shared);
    // Colour type 3 is indexed colour. A PNG has one PLTE for all its frames, so this works only
    // while the palettes agree.
    EXPECT_EQ(Detail::ParsePngHeader(chunks[0].Data).ColorType, 3);
    // The padded first frame keeps its palette.
    const TLoaded frames = LoadAll(shared, false);
    ASSERT_TRUE(frames.Ok) << frames.Error;
    ASSERT_EQ(frames[0].Format, F::Index8);
    EXPECT_EQ(std::memcmp(frames[0].Palette, a->Palette, 256 * sizeof(TColor32Rec)), 0);
    // Row 1 starts at byte 6 in the padded image but at byte 4 in a, so the check fails if the
    // rows were copied without regard to the new width.
    EXPECT_EQ(frames[0].Bits[6], a->Bits[4]);  // row 1 of the 6-wide canvas

    // The XOR changes the red value whatever it was, and the entry is one that b's first pixel
    // uses, so the difference is visible in the picture and not just in the palette.
    b->Palette[b->Bits[0]].R ^= 0x55;
    const TBytes mixed = SaveAll({a.Get(), b.Get()});
    // Colour type 6 is RGB with alpha: one differing entry is enough to turn the whole file from
    // indexed to true colour.
    EXPECT_EQ(Detail::ParsePngHeader(Kovrel::Test::ParseChunkFile(mixed)[0].Data).ColorType, 6);
    const TLoaded colours = LoadAll(mixed, false);
    ASSERT_TRUE(colours.Ok) << colours.Error;
    ASSERT_EQ(colours[1].Format, F::A8R8G8B8);
    // The first pixel is copied out as one 32-bit word and compared with the changed entry, which
    // shows that b was converted through its own palette and not through a's.
    TColor32 word;
    std::memcpy(&word, colours[1].Bits, 4);
    EXPECT_EQ(word, Color32(b->Palette[b->Bits[0]]));
}

// The IHDR colour type and bit depth hold for all frames of a PNG, so the 24-bit colour image has
// to become gray to follow a gray first one.
TEST(ApngSave, LaterImagesTakeTheFormatOfTheFirst) {
    TImageGuard gray = MakeImage(F::Gray8, 4, 4, 7);
    TImageGuard colour = MakeImage(F::R8G8B8, 4, 4, 8);
    const TBytes file = SaveAll({gray.Get(), colour.Get()});
    const TLoaded frames = LoadAll(file, false);
    ASSERT_TRUE(frames.Ok) << frames.Error;
    ASSERT_EQ(frames.Count(), 2u);
    EXPECT_EQ(frames[1].Format, F::Gray8);
}

// ---- Other tools --------------------------------------------------------------------------------

TEST(ApngTools, PngcheckAcceptsASavedAnimationAndPillowReadsItsFrames) {
    const auto pngcheck = Kovrel::Test::FindTool("pngcheck");
    // Both tools are needed, and the test is skipped, not failed, when either is absent.
    if (!pngcheck || !Kovrel::Test::PillowPython())
        GTEST_SKIP() << "pngcheck or Python with Pillow is not installed";
    // The first image already has the full 9 x 7 canvas, while b is narrower and c is lower, so
    // composition has to keep parts of earlier pictures.
    TImageGuard a = MakeImage(F::A8R8G8B8, 9, 7, 11);
    TImageGuard b = MakeImage(F::A8R8G8B8, 5, 7, 12);
    TImageGuard c = MakeImage(F::A8R8G8B8, 9, 3, 13);
    // Byte 3 of each four-byte pixel is alpha; setting its top bit makes it at least 128, so no
    // pixel is fully transparent.
    for (TImageData* image : {&a.Get(), &b.Get(), &c.Get()})
        for (std::int32_t i = 3; i < image->Size; i += 4) image->Bits[i] |= 0x80;
    const TBytes file = SaveAll({a.Get(), b.Get(), c.Get()});
    const std::string path = Kovrel::Test::UniqueTempPath("saved.png");
    Kovrel::Test::WriteFileBytes(path, file);
    std::string checked;
    const int code = Platform::RunProcess({*pngcheck, "-v", path}, {}, checked);
    // The script prints one line with the frame count and canvas size, then one line of hex RGBA
    // per composed frame; the parsing below depends on exactly this layout.
    const auto output = Kovrel::Test::RunPillow(
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "print(im.n_frames, im.size[0], im.size[1])\n"
        "for i in range(im.n_frames):\n"
        "    im.seek(i)\n"
        "    print(im.convert('RGBA').tobytes().hex())\n",
        {path});
    // Deleted once both tools have run and before the first check that can end the test, so a
    // failure does not leave the file behind.
    std::remove(path.c_str());
    EXPECT_EQ(code, 0) << checked;
    ASSERT_TRUE(output.has_value());
    // Loaded with composition on, because Pillow's seek also shows each frame as composed on the
    // canvas.
    const TLoaded ours = LoadAll(file);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    std::size_t start = output->find('\n');
    EXPECT_EQ(output->substr(0, start), "3 9 7");
    for (std::size_t i = 0; i < ours.Count(); ++i) {
        // `start` is the newline before the frame's line. If the last line has no newline, find
        // gives npos and the minimum falls back to the end of the text.
        const std::size_t end = std::min(output->find('\n', start + 1), output->size());
        const TBytes pillow = Kovrel::Test::FromHex(output->substr(start + 1, end - start - 1));
        start = end;
        TBytes expected(static_cast<std::size_t>(ours[i].Size));
        // Our pixels are stored blue, green, red, alpha and Pillow printed red, green, blue,
        // alpha, so bytes 0 and 2 change places: 10 20 30 FF becomes 30 20 10 FF.
        for (std::size_t p = 0; p + 3 < expected.size(); p += 4) {
            expected[p] = ours[i].Bits[p + 2];
            expected[p + 1] = ours[i].Bits[p + 1];
            expected[p + 2] = ours[i].Bits[p];
            expected[p + 3] = ours[i].Bits[p + 3];
        }
        EXPECT_EQ(pillow, expected) << "frame " << i;
    }
}

// The animations of tests/data/apng (written by Pillow, see make_fixtures.sh): every picture as
// apngdis composes it.
TEST(ApngTools, FilesOfOtherToolsComposeAsApngdisShowsThem) {
    const auto apngdis = Kovrel::Test::FindTool("apngdis");
    if (!apngdis) GTEST_SKIP() << "apngdis is not installed";
    const auto samples = Kovrel::Test::ReadSampleFiles({"data/apng/*.png"});
    // Guards against an empty or incomplete sample directory, where the loop below would pass
    // without comparing anything.
    ASSERT_GE(samples.size(), 3u);
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.Name);
        // Each sample gets its own directory, so frames written for one cannot be taken for those
        // of another.
        const std::filesystem::path dir = Kovrel::Test::UniqueTempPath("apngdis");
        std::filesystem::create_directories(dir);
        Kovrel::Test::WriteFileBytes((dir / "anim.png").string(), sample.Bytes);
        std::string output;
        // The tool runs inside that directory with relative names, which puts its output frames
        // beside anim.png.
        ASSERT_EQ(Platform::RunProcess({*apngdis, "anim.png", "frame"}, dir.string(), output), 0)
            << output;
        const TLoaded ours = LoadAll(sample.Bytes);
        ASSERT_TRUE(ours.Ok) << ours.Error;
        EXPECT_GE(ours.Count(), 2u);
        for (std::size_t i = 0; i < ours.Count(); ++i) {
            // The tool numbers its frames from 1, so our image 0 is compared with frame1.png.
            const std::string name = "frame" + std::to_string(i + 1) + ".png";
            TImageGuard theirs;
            ASSERT_TRUE(LoadImageFromFile((dir / name).string(), theirs.Get())) << name;
            // Both images are brought to a common picture form first, so they can be compared even
            // if their pixel formats differ.
            const auto reference = Kovrel::Test::PictureOfImage(theirs.Get());
            const auto picture = Kovrel::Test::PictureOfImage(ours[i]);
            ASSERT_TRUE(reference && picture);
            const auto difference = Kovrel::Test::PictureDifference(*reference, *picture);
            // An empty result means there is no difference value to judge, and it must be ruled
            // out before it is dereferenced. Up to 2.0 is accepted, so the match need not be
            // exact.
            ASSERT_TRUE(difference.has_value()) << name;
            EXPECT_LE(*difference, 2.0) << name;
        }
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
}  // namespace Kovrel
