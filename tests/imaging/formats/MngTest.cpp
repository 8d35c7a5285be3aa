// The MNG handler: identity and options, embedded PNG and JNG datastreams as images (IEND ends
// nothing, MEND ends everything), the global palette, the blank image of an MNG without frames,
// the checked chunks, the MHDR and frames it writes with and without LossyCompression, files of
// GraphicsMagick and ImageMagick read back, and ours read by them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingLimits.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingJpeg.h"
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

// Each test that needs the whole image list, or the error text of a refused file, loads through
// here. The tests of a single image call LoadImageFromMemory instead, which takes another path
// through the handler.
TLoaded LoadAll(const TBytes& file) { return Kovrel::Test::LoadFromBytes<TMNGFileFormat>(file); }

// Starts a file with the MNG signature and an MHDR, ready for further chunks; std::move takes the
// builder out of the temporary before that dies. The default 8 x 4 need not match the frames added
// later: tests below put 3 x 2 and 2 x 2 images under it.
TChunkFile Mng(std::uint32_t width = 8, std::uint32_t height = 4) {
    return std::move(TChunkFile(kMngSignature).Mhdr(width, height));
}

// Fills the pixels with noise chosen by the seed, so images with different seeds can be told apart
// when frames are lost or swapped.
TImageGuard MakeImage(F format, std::int32_t width, std::int32_t height, std::uint32_t seed) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    const TBytes noise = Kovrel::Test::NoiseBytes(static_cast<std::size_t>(image->Size), seed);
    std::memcpy(image->Bits, noise.data(), noise.size());
    // Only formats with a palette have one to fill. The casts wrap, so entry 100 is {100, 44, 155,
    // 255}, as 300 - 256 = 44. The first component equals the index, which makes all 256 entries
    // distinct, and the last stays 255 because a plain PLTE chunk can carry no alpha.
    if (image->Palette != nullptr)
        for (std::size_t i = 0; i < 256; ++i)
            image->Palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(3 * i),
                                 static_cast<std::uint8_t>(255 - i), 255};
    return image;
}

// Sets lossy mode on a handler of its own, so a test can choose PNG or JNG frames without changing
// the option that the core keeps for everyone.
TBytes SaveAll(const TDynImageDataArray& images, bool lossy = false) {
    const auto format = CreateFileFormat<TMNGFileFormat>();
    format->SetLossyCompression(lossy);
    return Kovrel::Test::SaveToBytes(*format, images);
}

// ---- Identity -------------------------------------------------------------------------------

TEST(MngFormat, IsRegisteredWithItsFeaturesAndOptions) {
    // The lookup returns the registered handler through its base class; the cast below shows that
    // the extension leads to the MNG handler and not to another one.
    TImageFileFormat* format = FindFormatByExt("mng");
    ASSERT_NE(format, nullptr);
    EXPECT_NE(dynamic_cast<TMNGFileFormat*>(format), nullptr);
    EXPECT_EQ(format->Name(), "Multiple Network Graphics");
    EXPECT_TRUE(format->CanLoad());
    EXPECT_TRUE(format->CanSave());
    EXPECT_TRUE(format->IsMultiImage());
    // These are the defaults, read from options shared by the whole process. A test that changes
    // one has to put it back, or this test fails when it happens to run later.
    EXPECT_EQ(GetOption(kOptionMNGLossyCompression), 0);
    EXPECT_EQ(GetOption(kOptionMNGLossyAlpha), 0);
    EXPECT_EQ(GetOption(kOptionMNGPreFilter), 5);
    EXPECT_EQ(GetOption(kOptionMNGCompressLevel), 5);
    EXPECT_EQ(GetOption(kOptionMNGQuality), 90);
    EXPECT_EQ(GetOption(kOptionMNGProgressive), 0);
}

TEST(MngFormat, TestDataNeedsTheMngSignatureAndMovesBack) {
    const TBytes mng(kMngSignature.begin(), kMngSignature.end());
    const TBytes png(kPngSignature.begin(), kPngSignature.end());
    const TBytes jng(kJngSignature.begin(), kJngSignature.end());
    // Only the first element names std::pair, since the element type of the list is deduced from
    // it. The last case is the MNG signature without its final byte, which must be refused and not
    // read past.
    for (const auto& [bytes, accepted] : {std::pair{mng, true},
                                          {png, false},
                                          {jng, false},
                                          {TBytes(mng.begin(), mng.end() - 1), false}}) {
        const auto r = Kovrel::Test::RunTestData<TMNGFileFormat>(bytes);
        EXPECT_EQ(r.Accepted, accepted);
        // The position has to return to the start for refused data as well as accepted data, so
        // that the next handler asked, or the load itself, sees the signature again.
        EXPECT_EQ(r.PositionAfter, 0);
    }
}

// ---- Loading --------------------------------------------------------------------------------

TEST(MngLoad, EveryEmbeddedDatastreamIsOneImageUpToMend) {
    // Six bytes are three gray pixels in each of two rows. The RGB noise below is 12 bytes, two
    // rows of 6, which is the row length handed to Idat.
    const TBytes gray = Kovrel::Test::NoiseBytes(3 * 2, 1);
    const TBytes rgb = Kovrel::Test::NoiseBytes(2 * 2 * 3, 2);
    // TERM and FRAM stand between datastreams and must be passed over without adding an image. The
    // IHDR after MEND has no data and no IEND, so a loader that read on past MEND would fail or
    // count a fourth image.
    const TBytes file = Mng()
                            .Chunk("TERM", {0})
                            .Chunk("PLTE", {9, 8, 7, 6, 5, 4})  // global, for a PLTE left empty
                            .Ihdr(3, 2, 8, 0)
                            .Idat(gray, 3)
                            .End()
                            .Chunk("FRAM", {1})
                            .Ihdr(2, 2, 8, 2)
                            .Idat(rgb, 6)
                            .End()
                            .Ihdr(2, 1, 8, 3)
                            .Chunk("PLTE", {})
                            .Idat({1, 0}, 2)
                            .End()
                            .Chunk("MEND", {})
                            .Ihdr(9, 9, 8, 0)
                            .Bytes();
    const TLoaded r = LoadAll(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 3u);
    EXPECT_EQ(r[0].Format, F::Gray8);
    EXPECT_EQ(Kovrel::Test::PixelBytes(r[0]), gray);
    EXPECT_EQ(r[1].Format, F::R8G8B8);
    EXPECT_EQ(r[1].Width, 2);
    EXPECT_EQ(r[2].Format, F::Index8);
    // Entry 1 of the global palette is its second triple, 6, 5, 4 as red, green and blue. The
    // third image has an empty PLTE, so these values can only come from the global chunk, and they
    // arrive opaque.
    EXPECT_EQ(Color32(r[2].Palette[1]), Color32(255, 6, 5, 4));
}

TEST(MngLoad, JngDatastreamsAreImagesToo) {
    // The JPEG handler produces the JDAT content, so the chunk holds a complete JPEG stream whose
    // size agrees with the 6 x 4 of the hand-made JHDR.
    TImageGuard picture = MakeImage(F::R8G8B8, 6, 4, 3);
    const auto jpeg = CreateFileFormat<TJpegFileFormat>();
    TMemoryStream stream;
    ASSERT_TRUE(jpeg->SaveToStream(stream, TDynImageDataArray{picture.Get()}));
    const TBytes jdat(stream.Bytes().begin(), stream.Bytes().end());
    // The JHDR record is 16 bytes: two 32-bit sides, three bytes for color type 10, sample depth 8
    // and compression 8, then five zeros for the interlace and alpha fields. Type 10 is color
    // without alpha, hence R8G8B8 below.
    const TBytes file =
        Mng()
            .Chunk("JHDR", TByteBuilder().U32BE(6).U32BE(4).U8(10).U8(8).U8(8).Zeros(5).Bytes())
            .Chunk("JDAT", jdat)
            .End()
            .Chunk("MEND", {})
            .Bytes();
    const TLoaded r = LoadAll(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    // Format and size are enough here; the pixels went through lossy JPEG and cannot be compared
    // byte for byte with the source.
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(r[0].Format, F::R8G8B8);
    EXPECT_EQ(r[0].Width, 6);
}

TEST(MngLoad, TheFirstImageAloneDecodesOnlyTheFirstFrame) {
    // The damaged IDAT has a valid zlib header, 78 9C, but the next byte opens a deflate block of
    // the reserved type. The chunk itself is well formed, so the fault shows only when the second
    // frame is decompressed.
    const TBytes file = Mng()
                            .Ihdr(2, 2, 8, 0)
                            .Idat({1, 2, 3, 4}, 2)
                            .End()
                            .Ihdr(2, 2, 8, 0)
                            .Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF})  // damaged
                            .End()
                            .Bytes();
    EXPECT_FALSE(LoadAll(file).Ok);
    TImageGuard first;
    ASSERT_TRUE(
        LoadImageFromMemory(file.data(), static_cast<std::int32_t>(file.size()), first.Get()));
    // The fourth gray pixel proves that the first frame was really decoded and not just its header
    // read.
    EXPECT_EQ(first->Bits[3], 4);
}

TEST(MngLoad, WithoutFramesItIsABlankImageOfTheHeaderSizeWhenThatIsAnImage) {
    // The blank image is 16 x 8 pixels of four zero bytes, 512 in all, which is fully transparent
    // black.
    const TLoaded blank = LoadAll(Mng(16, 8).Chunk("MEND", {}).Bytes());
    ASSERT_TRUE(blank.Ok) << blank.Error;
    ASSERT_EQ(blank.Count(), 1u);
    EXPECT_EQ(blank[0].Format, F::A8R8G8B8);
    EXPECT_EQ(blank[0].Width, 16);
    EXPECT_EQ(blank[0].Height, 8);
    EXPECT_EQ(Kovrel::Test::PixelBytes(blank[0]), TBytes(16 * 8 * 4, 0));
    // A zero side leaves nothing to make an image of. The load then yields no image but also
    // reports no error text, unlike the refusal below.
    const TLoaded none = LoadAll(Mng(0, 8).Chunk("MEND", {}).Bytes());
    EXPECT_FALSE(none.Ok);
    EXPECT_TRUE(none.Error.empty()) << none.Error;
    // Nothing in a small file pays for a large blank image.
    const TLoaded claimed = LoadAll(Mng(20000, 20000).Chunk("MEND", {}).Bytes());
    // At four bytes per pixel this header asks for 1.6 GB on the strength of a few dozen bytes, so
    // it must be refused before the memory is taken.
    EXPECT_FALSE(claimed.Ok);
    EXPECT_NE(claimed.Error.find("needs far more data than the file holds"), std::string::npos)
        << claimed.Error;
}

TEST(MngLoad, JpegFramesThatClaimTheirPixelsFromAFewBytesAddUp) {
    // Forty 12-bit frames of 1000 x 1000 load black, 3 MB each from no data: the first alone
    // loads, all of them together need far more than the file holds.
    TChunkFile file = Mng(1000, 1000);
    // Each JDAT holds only FF D8, the marker that starts a JPEG. Forty frames of 3 MB make 120 MB,
    // so the limit has to be kept across the file; a check of each frame alone would pass all of
    // them.
    for (int k = 0; k < 40; ++k)
        file.Chunk("JHDR",
                   TByteBuilder().U32BE(1000).U32BE(1000).U8(10).U8(12).U8(8).Zeros(5).Bytes())
            .Chunk("JDAT", {0xFF, 0xD8})
            .End();
    const TBytes bytes = file.Chunk("MEND", {}).Bytes();
    TImageGuard first;
    // Loading just the first frame succeeds from the same bytes, which shows that the refusal
    // below comes from the sum and not from a single bad frame.
    ASSERT_TRUE(
        LoadImageFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()), first.Get()));
    EXPECT_EQ(first->Format, F::R8G8B8);
    const TLoaded all = LoadAll(bytes);
    EXPECT_FALSE(all.Ok);
    EXPECT_NE(all.Error.find("needs far more data than the file holds"), std::string::npos)
        << all.Error;
}

// One refused file. Name becomes part of the test's name, so it must be unique in the suite and
// hold only letters, digits and underscores. Message is a part of the expected error, not
// necessarily all of it.
struct TChunkCase {
    const char* Name;
    TBytes File;
    const char* Message;
};
class MngChunkCheckTest : public ::testing::TestWithParam<TChunkCase> {};

TEST_P(MngChunkCheckTest, RefusesChunksThatDoNotBelongOrCannotHoldTheirRecord) {
    const TLoaded r = LoadAll(GetParam().File);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find(GetParam().Message), std::string::npos) << r.Error;
}

// A complete one-frame datastream with its own signature. Body drops those first 8 bytes, because
// inside an MNG the chunks from IHDR to IEND follow one another without a signature.
const TBytes kFrame = TChunkFile().Ihdr(2, 2, 8, 0).Idat({1, 2, 3, 4}, 2).End().Bytes();
TBytes Body() { return TBytes(kFrame.begin() + 8, kFrame.end()); }

// The short records miss by one byte: MHDR has 27 of 28 and JHDR 15 of 16. The acTL, fcTL and fdAT
// cases have plausible lengths, so they are refused for belonging to animated PNG and not for
// their size. The JHDR cases cover a zero side and a pixel count beyond the limits, and the last
// chunk claims 1000 bytes where 10 follow.
INSTANTIATE_TEST_SUITE_P(
    Chunks, MngChunkCheckTest,
    ::testing::Values(
        TChunkCase{"FirstChunkNotMhdr", TChunkFile(kMngSignature).Raw(Body()).Bytes(),
                   "Error when reading MHDR chunk data. File may be corrupted."},
        TChunkCase{"MhdrShort",
                   TChunkFile(kMngSignature).Chunk("MHDR", TBytes(27, 0)).Raw(Body()).Bytes(),
                   "Error when reading MHDR chunk data."},
        TChunkCase{"ActlInMng", Mng().Chunk("acTL", TBytes(8, 0)).Raw(Body()).Bytes(),
                   "Error when reading acTL chunk data."},
        TChunkCase{"FctlInMng", Mng().Raw(Body()).Chunk("fcTL", TBytes(26, 0)).Bytes(),
                   "Error when reading fcTL chunk data."},
        TChunkCase{"FdatInMng", Mng().Raw(Body()).Chunk("fdAT", TBytes(8, 0)).Bytes(),
                   "Error when reading fdAT chunk data."},
        TChunkCase{"JhdrShort", Mng().Chunk("JHDR", TBytes(15, 1)).Bytes(),
                   "Error when reading JHDR chunk data."},
        TChunkCase{
            "JhdrZeroWidth",
            Mng()
                .Chunk("JHDR", TByteBuilder().U32BE(0).U32BE(4).U8(10).U8(8).U8(8).Zeros(5).Bytes())
                .Bytes(),
            "JNG image size 0 x 4 is not valid."},
        TChunkCase{"JhdrTooLarge",
                   Mng()
                       .Chunk("JHDR", TByteBuilder()
                                          .U32BE(0x7FFFFFFF)
                                          .U32BE(0x7FFFFFFF)
                                          .U8(10)
                                          .U8(8)
                                          .U8(8)
                                          .Zeros(5)
                                          .Bytes())
                       .Bytes(),
                   "JNG image of 2147483647 x 2147483647 pixels is too large."},
        TChunkCase{"ChunkPastTheEnd",
                   Mng().Raw(TByteBuilder().U32BE(1000).Text("IDAT").Zeros(10).Bytes()).Bytes(),
                   "Error when reading IDAT chunk data."}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Saving ---------------------------------------------------------------------------------

TEST(MngSave, WritesTheHeaderOfTheLargestSidesAndOneDatastreamPerImage) {
    // The larger width belongs to one image and the larger height to the other, so the expected 16
    // x 8 header matches neither image and cannot be copied from the first or the last.
    TImageGuard a = MakeImage(F::A8R8G8B8, 8, 8, 4);
    TImageGuard b = MakeImage(F::Index8, 16, 4, 5);
    const TBytes file = SaveAll({a.Get(), b.Get()});
    EXPECT_TRUE(std::equal(kMngSignature.begin(), kMngSignature.end(), file.begin()));
    const auto chunks = Kovrel::Test::ParseChunkFile(file);
    // Only the Index8 image brings a PLTE. No tRNS appears, which fits a palette whose alpha is
    // 255 throughout.
    EXPECT_EQ(Kovrel::Test::ChunkTypes(chunks), "MHDR IHDR IDAT IEND IHDR PLTE IDAT IEND MEND");
    for (const auto& chunk : chunks) EXPECT_TRUE(chunk.CrcOk) << chunk.Type;
    const TMngHeader header = ParseMngHeader(chunks[0].Data);
    EXPECT_EQ(header.FrameWidth, 16u);
    EXPECT_EQ(header.FrameHeight, 8u);
    EXPECT_EQ(header.TicksPerSecond, 0u);
    EXPECT_EQ(header.NominalLayerCount, 0u);
    EXPECT_EQ(header.NominalFrameCount, 2u);
    EXPECT_EQ(header.NominalPlayTime, 0u);
    EXPECT_EQ(header.SimplicityProfile, 473u);
    const TLoaded back = LoadAll(file);
    ASSERT_TRUE(back.Ok) << back.Error;
    ASSERT_EQ(back.Count(), 2u);
    // Without lossy compression the pixels must come back bit for bit, the alpha of the first
    // image included.
    EXPECT_EQ(Kovrel::Test::PixelBytes(back[0]), Kovrel::Test::PixelBytes(a.Get()));
    EXPECT_EQ(Kovrel::Test::PixelBytes(back[1]), Kovrel::Test::PixelBytes(b.Get()));
    EXPECT_EQ(std::memcmp(back[1].Palette, b->Palette, 256 * sizeof(TColor32Rec)), 0);
}

TEST(MngSave, LossyCompressionWritesJngDatastreams) {
    TImageGuard a = MakeImage(F::A8R8G8B8, 8, 8, 6);
    TImageGuard b = MakeImage(F::Gray16, 4, 4, 7);
    const TBytes file = SaveAll({a.Get(), b.Get()}, true);
    const auto chunks = Kovrel::Test::ParseChunkFile(file);
    // The IDAT after the first JDAT carries the alpha channel, compressed as in PNG because lossy
    // alpha is off by default. The gray image has no alpha and so no IDAT.
    EXPECT_EQ(Kovrel::Test::ChunkTypes(chunks), "MHDR JHDR JDAT IDAT IEND JHDR JDAT IEND MEND");
    EXPECT_EQ(ParseJngHeader(chunks[1].Data).ColorType, 14);
    // Index 5 is the second JHDR, after MHDR and the four chunks of the first image. Type 14 is
    // color with alpha, type 8 is plain gray.
    EXPECT_EQ(ParseJngHeader(chunks[5].Data).ColorType, 8);
    const TLoaded back = LoadAll(file);
    ASSERT_TRUE(back.Ok) << back.Error;
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(back[0].Format, F::A8R8G8B8);
    // The Gray16 source returns as Gray8, since its JPEG holds 8 bits per sample.
    EXPECT_EQ(back[1].Format, F::Gray8);
    // Through the core's option.
    ASSERT_TRUE(SetOption(kOptionMNGLossyCompression, 1));
    TMemoryStream stream;
    // The result is kept and checked only after the option is back at 0. An assertion right here
    // would leave the test on failure with lossy mode still on for the tests that follow.
    const bool saved = SaveImageToStream("mng", stream, a.Get());
    ASSERT_TRUE(SetOption(kOptionMNGLossyCompression, 0));
    ASSERT_TRUE(saved);
    const TBytes viaOption(stream.Bytes().begin(), stream.Bytes().end());
    EXPECT_NE(Kovrel::Test::FindChunk(Kovrel::Test::ParseChunkFile(viaOption), "JHDR"), nullptr);
}

// ---- Other tools ----------------------------------------------------------------------------

// A picture's mean channel difference on the 8-bit scale.
double MeanDifference(const Kovrel::Test::TRgba16Picture& a,
                      const Kovrel::Test::TRgba16Picture& b) {
    double sum = 0;
    // A 16-bit sample is 257 times its 8-bit value, as 65535 / 255 = 257, so 25700 against 25957
    // counts as 1. Both pictures are indexed alike, so b needs at least as many samples as a.
    for (std::size_t i = 0; i < a.Samples.size(); ++i)
        sum += std::abs(static_cast<double>(a.Samples[i]) - b.Samples[i]) / 257.0;
    // An empty picture gives 0 instead of a division by zero.
    return a.Samples.empty() ? 0 : sum / static_cast<double>(a.Samples.size());
}

// Sources lists one picture per frame in frame order, so its length is also the expected image
// count. Jpeg selects the looser comparison.
struct TToolFile {
    const char* Name;
    std::vector<const char*> Sources;  // the pictures of its frames, in data/mng
    bool Jpeg;
};

TEST(MngTools, FilesOfGraphicsMagickAndImageMagickHoldTheirPicturesFrameByFrame) {
    // The last file has its two sources in reverse order, so frames returned in the wrong order
    // are noticed.
    const std::vector<TToolFile> files{
        {"gm_frames.mng", {"source_a.png", "source_b.png"}, false},
        {"im_frames.mng", {"source_a.png", "source_b.png", "source_c.png"}, false},
        {"gm_jpeg.mng", {"source_a.png", "source_b.png"}, true},
        {"im_jpeg.mng", {"source_b.png", "source_a.png"}, true}};
    for (const TToolFile& file : files) {
        SCOPED_TRACE(file.Name);
        const TLoaded ours =
            LoadAll(Kovrel::Test::ReadSampleFiles({std::string("data/mng/") + file.Name})[0].Bytes);
        ASSERT_TRUE(ours.Ok) << ours.Error;
        ASSERT_EQ(ours.Count(), file.Sources.size());
        for (std::size_t i = 0; i < ours.Count(); ++i) {
            const std::string source =
                std::string(KOVREL_SOURCE_DIR) + "/tests/data/mng/" + file.Sources[i];
            TImageGuard picture;
            ASSERT_TRUE(LoadImageFromFile(source, picture.Get()));
            const auto expected = Kovrel::Test::PictureOfImage(picture.Get());
            const auto frame = Kovrel::Test::PictureOfImage(ours[i]);
            // Both conversions return optionals that are dereferenced below, so the test has to
            // stop here if either is empty.
            ASSERT_TRUE(expected && frame);
            // This must have a value before either comparison, including the JPEG one that goes on
            // to use the mean. JPEG errors gather at edges, where single samples may be far off
            // while the average stays small.
            const auto difference = Kovrel::Test::PictureDifference(*expected, *frame);
            ASSERT_TRUE(difference.has_value()) << i;
            // The tools keep 16-bit pictures in 8-bit palettes at times; JPEG frames are near.
            if (file.Jpeg)
                EXPECT_LE(MeanDifference(*expected, *frame), 10.0) << i;
            else
                EXPECT_LE(*difference, 1.0) << i;
        }
    }
}

struct TReadBackCase {
    const char* Name;
    F Format;
};
class MngReadBackTest : public ::testing::TestWithParam<TReadBackCase> {};

TEST_P(MngReadBackTest, GraphicsMagickAndImageMagickShowWhatItWrote) {
    const auto gm = Kovrel::Test::FindTool("gm");
    const auto convert = Kovrel::Test::FindTool("convert-im6.q16");
    // The external programs are optional, so without both of them the case is skipped and does not
    // fail.
    if (!gm || !convert) GTEST_SKIP() << "GraphicsMagick or ImageMagick is not installed";
    TImageGuard image = MakeImage(GetParam().Format, 9, 6, 11);
    // Three frames, which the tools take as layers of one picture: the last one covers it.
    TImageGuard first = MakeImage(F::R8G8B8, 9, 6, 12);
    TImageGuard second = MakeImage(F::Gray8, 9, 6, 13);
    // The image under test goes last and all three are 9 x 6, so the final composed picture shows
    // it alone. The two before it differ in format and seed, which would reveal a lost last frame.
    const TBytes file = SaveAll({first.Get(), second.Get(), image.Get()});
    const std::filesystem::path dir = Kovrel::Test::UniqueTempPath("mngsave");
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "ours.mng").string();
    Kovrel::Test::WriteFileBytes(path, file);
    std::string listing, gmOutput, imOutput;
    EXPECT_EQ(Platform::RunProcess({*gm, "identify", path}, {}, listing), 0);
    // With +adjoin each frame goes to a file of its own, numbered through %d from 0. ImageMagick
    // is also given -coalesce, which draws each frame over the earlier ones to give complete
    // pictures.
    const int gmCode = Platform::RunProcess(
        {*gm, "convert", path, "+adjoin", (dir / "gm%d.pam").string()}, {}, gmOutput);
    const int imCode = Platform::RunProcess(
        {*convert, path, "-coalesce", "+adjoin", (dir / "im%d.pam").string()}, {}, imOutput);
    // Tries the numbers 0 to 2 and keeps the last file that can be read, so it works whether a
    // tool writes one merged picture or all three. It stays empty when none can be read, which the
    // assertion below catches.
    const auto lastOf = [&](const char* stem) {
        std::optional<Kovrel::Test::TRgba16Picture> last;
        for (int i = 0; i < 3; ++i)
            if (auto p = Kovrel::Test::ReadPamPicture(
                    (dir / (stem + std::to_string(i) + ".pam")).string()))
                last = p;
        return last;
    };
    const auto gmPicture = lastOf("gm");
    const auto imPicture = lastOf("im");
    // The pictures are already in memory, so the directory can go now. It is removed ahead of the
    // assertions because a failing one returns at once and would leave the files behind.
    std::filesystem::remove_all(dir);
    // Every frame is listed.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;
    ASSERT_EQ(gmCode, 0) << gmOutput;
    ASSERT_EQ(imCode, 0) << imOutput;
    const auto expected = Kovrel::Test::PictureOfImage(image.Get());
    ASSERT_TRUE(expected && gmPicture && imPicture);
    // GraphicsMagick's build keeps 8 bits per sample.
    EXPECT_LE(Kovrel::Test::PictureDifference(*gmPicture, *expected), 1.0);
    // ImageMagick's Q16 build keeps 16 bits per sample, so even the 16-bit formats must match
    // exactly.
    EXPECT_EQ(Kovrel::Test::PictureDifference(*imPicture, *expected), 0.0);
}

// The cases cover 8 and 16 bits, gray, color and palette. None of them has transparency, which
// would let the earlier frames show through the last one and spoil the comparison.
INSTANTIATE_TEST_SUITE_P(Formats, MngReadBackTest,
                         ::testing::Values(TReadBackCase{"R8G8B8", F::R8G8B8},
                                           TReadBackCase{"Gray16", F::Gray16},
                                           TReadBackCase{"Index8", F::Index8},
                                           TReadBackCase{"R16G16B16", F::R16G16B16}),
                         [](const auto& row) { return std::string(row.param.Name); });

// Runs the shared format tests on this handler with the samples of data/mng, among them the tool
// files used above, and with pixel formats from Binary to 16 bits per channel.
KOVREL_FORMAT_CONFORMANCE(Mng, "mng", Test::SampleFiles({"data/mng/*.mng"}), F::Index8, F::Gray8,
                          F::A8Gray8, F::Gray16, F::A16Gray16, F::R8G8B8, F::A8R8G8B8, F::R16G16B16,
                          F::A16R16G16B16, F::B16G16R16, F::A16B16G16R16, F::Binary);

}  // namespace
}  // namespace Kovrel
