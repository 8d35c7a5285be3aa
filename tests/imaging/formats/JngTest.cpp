// The JNG handler: identity and options (LossyCompression always on), the chunks it writes for
// each format and option, the first frame only on loading, the physical pixel size, files of
// GraphicsMagick and ImageMagick decoded as they decode them, ours decoded by them, and the
// command line from JPEG to JNG and back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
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
using Kovrel::Test::TBytes;

// A smooth picture with a varied alpha, in `format`.
TImageGuard Picture(F format, std::int32_t width, std::int32_t height) {
    // The picture is built as A8R8G8B8 for every requested format and converted in place at the
    // end, so all cases start from the same colours. A format without alpha simply loses the
    // fourth byte, and a gray one keeps a mix of the three ramps.
    TImageGuard argb;
    EXPECT_TRUE(NewImage(width, height, F::A8R8G8B8, argb.Get()));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = argb->Bits + (y * width + x) * 4;
            // The bytes lie in the order blue, green, red, alpha. The colour ramps stay inside a
            // byte at the largest size used here, 21 x 13: blue rises to 20 + 5*20 = 120, green to
            // 60 + 4*12 = 108 and red falls to 200 - 60 - 24 = 116. A larger picture could wrap a
            // channel and give JPEG a sharp edge.
            p[0] = static_cast<std::uint8_t>(20 + 5 * x);
            p[1] = static_cast<std::uint8_t>(60 + 4 * y);
            p[2] = static_cast<std::uint8_t>(200 - 3 * x - 2 * y);
            // Unlike the colours, alpha wraps: in row 0, x = 6 gives 222 and x = 7 gives 259 % 256
            // = 3. A lossless alpha stores such a jump exactly, while an alpha stored as JPEG
            // loses accuracy around it.
            p[3] = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
        }
    EXPECT_TRUE(ConvertImage(argb.Get(), format));
    return argb;
}

// Saves one image to bytes. Without a handler a new one is made and `own` keeps it alive until the
// save is done. A handler passed in is used with the options and metadata it already has, and the
// caller can inspect it afterwards.
TBytes SaveJng(const TImageData& image, TJNGFileFormat* format = nullptr) {
    std::unique_ptr<TJNGFileFormat> own;
    if (format == nullptr) {
        own = CreateFileFormat<TJNGFileFormat>();
        format = own.get();
    }
    return Kovrel::Test::SaveToBytes(*format, TDynImageDataArray{image});
}

using TLoaded = Kovrel::Test::TLoadedImages;

TLoaded LoadJng(const TBytes& file) { return Kovrel::Test::LoadFromBytes<TJNGFileFormat>(file); }

// ---- Identity -------------------------------------------------------------------------------

TEST(JngFormat, IsRegisteredWithItsFeaturesAndOptions) {
    // The lookup by extension gives the registered handler, which is the one the numbered options
    // below belong to.
    TImageFileFormat* format = FindFormatByExt("jng");
    ASSERT_NE(format, nullptr);
    auto* jng = dynamic_cast<TJNGFileFormat*>(format);
    ASSERT_NE(jng, nullptr);
    EXPECT_EQ(format->Name(), "JPEG Network Graphics");
    EXPECT_TRUE(format->CanLoad());
    EXPECT_TRUE(format->CanSave());
    EXPECT_FALSE(format->IsMultiImage());
    EXPECT_TRUE(jng->LossyCompression());
    // These are the defaults, so the checks hold only while no earlier test in the same process
    // leaves one of these options changed.
    EXPECT_EQ(GetOption(kOptionJNGLossyAlpha), 0);
    EXPECT_EQ(GetOption(kOptionJNGPreFilter), 5);
    EXPECT_EQ(GetOption(kOptionJNGCompressLevel), 5);
    EXPECT_EQ(GetOption(kOptionJNGQuality), 90);
    EXPECT_EQ(GetOption(kOptionJNGProgressive), 0);
    EXPECT_EQ(format->GetSavableFormats(),
              (TPixelFormats{F::Gray8, F::A8Gray8, F::R8G8B8, F::A8R8G8B8}));
}

TEST(JngFormat, LossyCompressionStaysOnAndImagesBecomeWhatJpegHolds) {
    const auto format = CreateFileFormat<TJNGFileFormat>();
    // The flag is examined only after the save, so the test requires it to be on again by then and
    // leaves open which step turns it back on.
    format->SetLossyCompression(false);
    TImageGuard gray16 = Picture(F::Gray16, 5, 4);
    const auto chunks = Kovrel::Test::ParseChunkFile(SaveJng(gray16.Get(), format.get()));
    EXPECT_TRUE(format->LossyCompression());
    ASSERT_FALSE(chunks.empty());
    // JNG colour type 8 is gray without alpha: the 16-bit samples are reduced to what a JPEG
    // stream of 8-bit samples can hold.
    EXPECT_EQ(ParseJngHeader(chunks[0].Data).ColorType, 8);
    TImageGuard indexed = Picture(F::Index8, 5, 4);
    // Type 14 is colour with alpha, where 10 would be colour alone.
    EXPECT_EQ(
        ParseJngHeader(Kovrel::Test::ParseChunkFile(SaveJng(indexed.Get()))[0].Data).ColorType, 14);
}

// ---- Saving -----------------------------------------------------------------------------------

struct TSaveCase {
    // The name becomes the suffix of the test's name, so it has to be unique in the table and made
    // of letters, digits and underscores.
    const char* Name;
    F Format;
    bool LossyAlpha, Progressive, PhysicalSize;
    // The expected chunk types in file order, separated by single blanks.
    const char* Chunks;
};
class JngSaveTest : public ::testing::TestWithParam<TSaveCase> {};

TEST_P(JngSaveTest, WritesItsChunksInOrderAndReadsBack) {
    const TSaveCase& c = GetParam();
    const auto format = CreateFileFormat<TJNGFileFormat>();
    format->SetLossyAlpha(c.LossyAlpha);
    format->SetProgressive(c.Progressive);
    // The last argument, true, puts the size among the values for saving; the check after loading
    // passes false to ask for the loaded ones.
    if (c.PhysicalSize)
        format->Metadata().SetPhysicalPixelSize(TResolutionUnit::DotsPerInch, 300, 300, true);
    TImageGuard image = Picture(c.Format, 21, 13);
    const TBytes file = SaveJng(image.Get(), format.get());
    // The same handler loads the file next, so its values for saving are dropped first. Otherwise
    // the size found at the end might not come from the pHYs chunk.
    format->Metadata().ClearMetaItemsForSaving();
    EXPECT_TRUE(std::equal(kJngSignature.begin(), kJngSignature.end(), file.begin()));
    const auto chunks = Kovrel::Test::ParseChunkFile(file);
    EXPECT_EQ(Kovrel::Test::ChunkTypes(chunks), c.Chunks);
    for (const auto& chunk : chunks) EXPECT_TRUE(chunk.CrcOk) << chunk.Type;
    const TJngHeader h = ParseJngHeader(chunks[0].Data);
    // JHDR marks a progressive JPEG stream with 8 and a sequential one with 0; the chunk list is
    // the same for both.
    EXPECT_EQ(h.InterlaceMethod, c.Progressive ? 8 : 0);

    const TLoaded back = Kovrel::Test::LoadFromBytes(*format, file);
    ASSERT_TRUE(back.Ok) << back.Error;
    ASSERT_EQ(back.Images.Get().size(), 1u);
    const TImageData& loaded = back.Images.Get()[0];
    EXPECT_EQ(loaded.Format, c.Format);
    EXPECT_EQ(loaded.Width, 21);
    const auto ours = Kovrel::Test::PictureOfImage(image.Get());
    const auto theirs = Kovrel::Test::PictureOfImage(loaded);
    // JPEG keeps a smooth picture within a few steps, the alpha ramps (JDAA) a little less;
    // PNG alpha comes back exactly.
    EXPECT_LE(Kovrel::Test::PictureDifference(*ours, *theirs), c.LossyAlpha ? 32.0 : 12.0);
    const TFormatInfo& info = *FindFormatInfo(c.Format);
    if (info.HasAlphaChannel && !c.LossyAlpha) {
        // Alpha is the last byte of a pixel in both alpha formats, so the walk starts at step - 1:
        // bytes 3, 7, 11 for A8R8G8B8 and 1, 3, 5 for A8Gray8.
        const std::int32_t step = info.BytesPerPixel;
        for (std::int32_t i = step - 1; i < loaded.Size; i += step)
            ASSERT_EQ(loaded.Bits[i], image->Bits[i]) << i;
    }
    double x = 0, y = 0;
    EXPECT_EQ(format->Metadata().GetPhysicalPixelSize(TResolutionUnit::DotsPerInch, x, y, false),
              c.PhysicalSize);
    if (c.PhysicalSize) {
        // pHYs holds whole pixels per metre. 300 dots per inch are 300 / 0.0254 = 11811.02, stored
        // as 11811, and that reads back as 299.9994, so equality cannot be asked for.
        EXPECT_NEAR(x, 300, 0.05);
    }
}

// The rows show how alpha decides the chunks: none without alpha, IDAT when it is stored as PNG
// data, JDAA when it is stored as JPEG. The pHYs chunk has to come before the image data.
INSTANTIATE_TEST_SUITE_P(
    Formats, JngSaveTest,
    ::testing::Values(
        TSaveCase{"Gray8", F::Gray8, false, false, false, "JHDR JDAT IEND"},
        TSaveCase{"R8G8B8Progressive", F::R8G8B8, false, true, false, "JHDR JDAT IEND"},
        TSaveCase{"A8Gray8PngAlpha", F::A8Gray8, false, false, false, "JHDR JDAT IDAT IEND"},
        TSaveCase{"A8R8G8B8PngAlpha", F::A8R8G8B8, false, false, true, "JHDR pHYs JDAT IDAT IEND"},
        TSaveCase{"A8R8G8B8JpegAlpha", F::A8R8G8B8, true, true, false, "JHDR JDAT JDAA IEND"}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Loading ----------------------------------------------------------------------------------

TEST(JngLoad, OnlyTheFirstFrameIsDecoded) {
    TImageGuard image = Picture(F::R8G8B8, 6, 5);
    const TBytes one = SaveJng(image.Get());
    // A second JNG datastream after the first one's IEND is never read; inside it, a JHDR
    // frame after the first is not decoded.
    TBytes twice = one;
    // Starting at byte 8 leaves out the signature of the copy, so its JHDR follows the first IEND
    // directly.
    twice.insert(twice.end(), one.begin() + 8, one.end());
    const TLoaded r = LoadJng(twice);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Images.Get().size(), 1u);
    // An IEND chunk is 12 bytes: length, type and checksum of four bytes each and no data. Without
    // it the stream is still open and the reader goes on to the chunks appended next.
    TBytes noEnd(one.begin(), one.end() - 12);
    // Sixteen bytes are the proper length of a JHDR, so the chunk is well formed and fails only
    // because its width and height are 0. The signature in front of it is skipped again by the
    // offset of 8.
    const TBytes broken = Kovrel::Test::TChunkFile().Chunk("JHDR", TBytes(16, 0)).Bytes();
    noEnd.insert(noEnd.end(), broken.begin() + 8, broken.end());
    const TLoaded second = LoadJng(noEnd);
    EXPECT_FALSE(second.Ok);  // the second JHDR is checked as it is read
    EXPECT_NE(second.Error.find("JNG image size 0 x 0 is not valid."), std::string::npos)
        << second.Error;
}

// A signature followed by IEND alone is well formed but holds nothing to show. The load reports
// that by its result only, with an empty message, which keeps it apart from damaged input.
TEST(JngLoad, AFileWithoutAFrameFailsWithoutAnError) {
    const TLoaded r = LoadJng(Kovrel::Test::TChunkFile(kJngSignature).End().Bytes());
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Error.empty()) << r.Error;
}

// ---- Other tools ------------------------------------------------------------------------------

TEST(JngTools, FilesOfGraphicsMagickAndImageMagickDecodeAsGraphicsMagickDecodesThem) {
    const auto gm = Kovrel::Test::FindTool("gm");
    if (!gm) GTEST_SKIP() << "GraphicsMagick is not installed";
    const auto samples = Kovrel::Test::ReadSampleFiles({"data/jng/*.jng"});
    // Without this a pattern that matched no file would let the loop run zero times and the test
    // pass.
    ASSERT_GE(samples.size(), 8u);
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.Name);
        const std::string path = Kovrel::Test::UniqueTempPath("in.jng");
        const std::string pam = Kovrel::Test::UniqueTempPath("gm.pam");
        Kovrel::Test::WriteFileBytes(path, sample.Bytes);
        std::string output;
        // The PAM: prefix sets the output format regardless of the file name. PAM can carry alpha
        // beside the colours, which PPM cannot.
        const int code = Platform::RunProcess({*gm, "convert", path, "PAM:" + pam}, {}, output);
        const auto reference = Kovrel::Test::ReadPamPicture(pam);
        // By now the reference is in memory. Both files go before the first check that can leave
        // the test, so a failing sample leaves nothing behind.
        std::remove(path.c_str());
        std::remove(pam.c_str());
        ASSERT_EQ(code, 0) << output;
        ASSERT_TRUE(reference.has_value());
        const TLoaded ours = LoadJng(sample.Bytes);
        ASSERT_TRUE(ours.Ok) << ours.Error;
        const auto picture = Kovrel::Test::PictureOfImage(ours.Images.Get()[0]);
        ASSERT_TRUE(picture);
        const auto difference = Kovrel::Test::PictureDifference(*reference, *picture);
        ASSERT_TRUE(difference.has_value());
        // 16-bit alpha: GraphicsMagick keeps 8 bits per sample.
        EXPECT_LE(*difference, 1.0);
    }
}

struct TToolCase {
    const char* Name;
    F Format;
    bool LossyAlpha;
};
class JngToolsTest : public ::testing::TestWithParam<TToolCase> {};

TEST_P(JngToolsTest, GraphicsMagickAndImageMagickDecodeWhatItWritesAsItDoes) {
    const auto gm = Kovrel::Test::FindTool("gm");
    const auto convert = Kovrel::Test::FindTool("convert-im6.q16");
    if (!gm || !convert) GTEST_SKIP() << "GraphicsMagick or ImageMagick is not installed";
    const TToolCase& c = GetParam();
    const auto format = CreateFileFormat<TJNGFileFormat>();
    format->SetLossyAlpha(c.LossyAlpha);
    TImageGuard image = Picture(c.Format, 19, 11);
    const TBytes file = SaveJng(image.Get(), format.get());
    const TLoaded ours = LoadJng(file);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    const auto picture = Kovrel::Test::PictureOfImage(ours.Images.Get()[0]);
    const std::string path = Kovrel::Test::UniqueTempPath("ours.jng");
    Kovrel::Test::WriteFileBytes(path, file);
    // GraphicsMagick takes `convert` as a subcommand, while the ImageMagick program is the
    // converter itself. After that the arguments are the same for both.
    for (const std::vector<std::string>& tool :
         {std::vector<std::string>{*gm, "convert"}, std::vector<std::string>{*convert}}) {
        const std::string pam = Kovrel::Test::UniqueTempPath("tool.pam");
        std::vector<std::string> argv = tool;
        argv.push_back(path);
        argv.push_back("PAM:" + pam);
        std::string output;
        ASSERT_EQ(Platform::RunProcess(argv, {}, output), 0) << tool[0] << output;
        const auto reference = Kovrel::Test::ReadPamPicture(pam);
        std::remove(pam.c_str());
        ASSERT_TRUE(reference.has_value()) << tool[0];
        const auto difference = Kovrel::Test::PictureDifference(*reference, *picture);
        ASSERT_TRUE(difference.has_value()) << tool[0];
        // The tools are compared with our decode of the same file and not with the source picture,
        // so the loss of JPEG drops out and one step remains for rounding.
        EXPECT_LE(*difference, 1.0) << tool[0];
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, JngToolsTest,
                         ::testing::Values(TToolCase{"Gray8", F::Gray8, false},
                                           TToolCase{"A8Gray8", F::A8Gray8, false},
                                           TToolCase{"R8G8B8", F::R8G8B8, false},
                                           TToolCase{"A8R8G8B8", F::A8R8G8B8, false},
                                           TToolCase{"A8R8G8B8JpegAlpha", F::A8R8G8B8, true}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(JngTools, TheCommandLineTurnsAJpegIntoJngAndBack) {
    const std::filesystem::path dir = Kovrel::Test::UniqueTempPath("jngcli");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::string(KOVREL_SOURCE_DIR) + "/tests/data/jpeg/rgb.jpg",
                               dir / "photo.jpg");
    // No output name is given, so the tool has to derive photo.jng from the input name; the second
    // command depends on finding it.
    const auto toJng = Kovrel::Test::RunKovrel({"photo.jpg", "-f", "jng"}, dir.string());
    // The explicit name keeps the result distinct from the photo.jpg copied in above.
    const auto back =
        Kovrel::Test::RunKovrel({"photo.jng", "-f", "jpg", "-o", "back.jpg"}, dir.string());
    TImageGuard jng, jpeg;
    const bool jngLoaded = LoadImageFromFile((dir / "photo.jng").string(), jng.Get());
    const bool jpegLoaded = LoadImageFromFile((dir / "back.jpg").string(), jpeg.Get());
    // Both results are loaded before the directory goes, and all checks follow its removal, so a
    // failed check leaves no files behind.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(toJng.ExitCode, 0) << toJng.Stdout;
    EXPECT_EQ(back.ExitCode, 0) << back.Stdout;
    ASSERT_TRUE(jngLoaded && jpegLoaded);
    EXPECT_EQ(jng->Width, 64);
    EXPECT_EQ(jpeg->Width, 64);
    EXPECT_EQ(jpeg->Height, jng->Height);
}

KOVREL_FORMAT_CONFORMANCE(Jng, "jng", Test::SampleFiles({"data/jng/*.jng"}));

}  // namespace
}  // namespace Kovrel
