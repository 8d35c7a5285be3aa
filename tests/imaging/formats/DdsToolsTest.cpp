// DDS files against other tools: files ImageMagick and Pillow wrote (tests/data/dds/, with
// ImageMagick's own decodes) read back, and the files we write, block-compressed by our encoders
// or not, read by ImageMagick (convert-im6.q16) and Pillow. Block decoders round differently
// (the 5-6-5 expansion, the interpolation): a channel may differ by 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingDds.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using F = TPixelFormat;
namespace fs = std::filesystem;
namespace KT = Kovrel::Test;

fs::path DataDir() { return fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "dds"; }

// Every image of a DDS file.
bool LoadAll(const Bytes& bytes, TImageArrayGuard& images) {
    // A new handler for each call, so settings made on another handler object, as the cube map
    // test does, stay out of this load.
    const auto format = CreateFileFormat<TDDSFileFormat>();
    return format->LoadFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                  images.Get());
}

Bytes SaveAll(const TDynImageDataArray& images) {
    // The handler that saves is not the one that loaded. In the block chain test, nothing kept in
    // the loading handler object can therefore help the save reproduce the header.
    const auto format = CreateFileFormat<TDDSFileFormat>();
    return Kovrel::Test::SaveToBytes(*format, images);
}

// ---- Files other tools wrote ----------------------------------------------------------------

struct TFixtureCase {
    const char* Name;  // the file's stem in tests/data/dds/
    // Counts every image in the file, so each mipmap level adds one: im_dxt1_mipmaps must give 6.
    std::size_t Images;
    // Expected of the first image only; the test does not check the format of later levels.
    F Format;
    double Tolerance;  // largest channel difference from ImageMagick's decode
};
class DdsFixtureTest : public ::testing::TestWithParam<TFixtureCase> {};

// Pixels are compared for image 0 alone. The smaller levels are covered here only by the image
// count, and their data by the block chain test below.
TEST_P(DdsFixtureTest, LoadsLikeImageMagickDecodesIt) {
    const TFixtureCase& c = GetParam();
    const Bytes file = KT::ReadFileBytes(DataDir() / (std::string(c.Name) + ".dds"));
    // Stops on an empty fixture, so that it is not reported as a failure of the DDS loader.
    ASSERT_FALSE(file.empty());
    TImageArrayGuard images;
    ASSERT_TRUE(LoadAll(file, images));
    // Must be an ASSERT: the lines below index image 0, which an empty array does not have.
    ASSERT_EQ(images.Get().size(), c.Images);
    EXPECT_EQ(images.Get()[0].Format, c.Format);
    EXPECT_TRUE(KT::MatchesPamFile(
        images.Get()[0], (DataDir() / (std::string(c.Name) + ".ref.pam")).string(), c.Tolerance));
}

// Uncompressed fixtures must match exactly, and only the block formats get a tolerance of 1. The
// file stem doubles as the test name, so a new fixture's stem may hold only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Written, DdsFixtureTest,
                         ::testing::Values(TFixtureCase{"im_dxt1_mipmaps", 6, F::DXT1, 1},
                                           TFixtureCase{"im_dxt5_mipmaps3", 4, F::DXT5, 1},
                                           TFixtureCase{"im_dxt5_24x16", 1, F::DXT5, 1},
                                           TFixtureCase{"im_argb", 1, F::A8R8G8B8, 0},
                                           TFixtureCase{"im_rgb", 1, F::R8G8B8, 0},
                                           TFixtureCase{"pil_rgba", 1, F::A8R8G8B8, 0}),
                         [](const auto& row) { return std::string(row.param.Name); });

// A block chain as another writer made it keeps its data byte for byte through a load and a
// save: the small levels keep their blocks. (The header differs in what the other writer puts
// in the reserved words.)
TEST(DdsFixtureTest, BlockChainsOfImageMagickSaveTheirBlocksUnchanged) {
    for (const char* name : {"im_dxt1_mipmaps", "im_dxt5_mipmaps3"}) {
        const Bytes file = KT::ReadFileBytes(DataDir() / (std::string(name) + ".dds"));
        TImageArrayGuard images;
        ASSERT_TRUE(LoadAll(file, images)) << name;
        const Bytes saved = SaveAll(images.Get());
        // Equal sizes are needed before the ranges below are taken, since both files are cut at
        // the same offsets.
        ASSERT_EQ(saved.size(), file.size()) << name;
        // 128 is the 4-byte magic plus the 124-byte DDS header; everything after it is block data,
        // for all levels.
        EXPECT_EQ(Bytes(saved.begin() + 128, saved.end()), Bytes(file.begin() + 128, file.end()))
            << name;
        // Offsets count from the start of the file, magic included, and each field is 4 bytes:
        // flags, height, width, linear size, mipmap count, pixel format flags, FourCC and the two
        // caps words. The reserved words between 32 and 75 are left out on purpose.
        for (const std::size_t field : {8, 12, 16, 20, 28, 80, 84, 108, 112})
            EXPECT_EQ(Bytes(saved.begin() + field, saved.begin() + field + 4),
                      Bytes(file.begin() + field, file.begin() + field + 4))
                << name << ", header field at " << field;
    }
}

// ---- Files we write, read by the other tools --------------------------------------------------

// 64 x 48: smooth colour gradients with fine noise and an alpha ramp that reaches 0.
TImageData MakePicture() {
    // The caller takes over the image and has to free it, which the tests do by handing it to a
    // guard.
    TImageData image;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros only work in functions
    // returning void.
    EXPECT_TRUE(NewImage(64, 48, F::A8R8G8B8, image));
    // A fixed seed makes each call and each run produce the same picture.
    std::uint32_t seed = 99;
    for (std::int32_t y = 0; y < 48; ++y)
        for (std::int32_t x = 0; x < 64; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The remainder 0 to 8 less 4 gives noise from -4 to 4. One value serves all three
            // colour channels of a pixel, and alpha gets none.
            const int noise = static_cast<int>((seed >> 16) % 9) - 4;
            // Rows are packed without padding: pixel x = 2, y = 1 starts at byte 4 * (64 + 2) =
            // 264. The bytes run blue, green, red, alpha.
            std::uint8_t* p = image.Bits + 4 * (y * 64 + x);
            // The clamp matters at both ends: x = 0 with noise -4 would wrap to 252, and x = 63
            // with noise 4 gives 256, which would wrap to 0.
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 4 + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 5 + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp((x + y) * 2 + 40 + noise, 0, 255));
            // Alpha stays 255 up to x + y = 15 (300 - 45), then falls by 3 a step and is 0 from x
            // + y = 100 on, so the last corner (sum 110) is fully transparent.
            p[3] = static_cast<std::uint8_t>(std::clamp(300 - (x + y) * 3, 0, 255));
        }
    return image;
}

// The picture in `format`, saved; `ours` is our own reading of the file.
Bytes SavedPicture(F format, std::optional<KT::TRgba16Picture>& ours) {
    TImageGuard image(MakePicture());
    EXPECT_TRUE(ConvertImage(image.Get(), format));
    const Bytes file = SaveAll({image.Get()});
    TImageArrayGuard back;
    EXPECT_TRUE(LoadAll(file, back));
    // Had the file come back in another format, the tool comparison would be testing something
    // other than the case names.
    EXPECT_EQ(back.Get().at(0).Format, format);
    // Taken from the reloaded file, not from MakePicture's pixels. Both sides then decode the same
    // stored data, so the loss of compression does not count and only decoder differences remain.
    ours = KT::PictureOfImage(back.Get().at(0));
    return file;
}

struct TToolCase {
    const char* Name;
    F Format;
    // Largest difference allowed between the tool's decode and our own; the Pillow tests use the
    // same struct.
    double Tolerance;
};
class DdsImageMagickTest : public ::testing::TestWithParam<TToolCase> {};

TEST_P(DdsImageMagickTest, DecodesWhatWeWroteAsWeDo) {
    const auto convert = KT::FindTool("convert-im6.q16");
    if (!convert) GTEST_SKIP() << "ImageMagick's convert-im6.q16 is not installed";
    const TToolCase& c = GetParam();
    std::optional<KT::TRgba16Picture> ours;
    const Bytes file = SavedPicture(c.Format, ours);
    ASSERT_TRUE(ours.has_value());
    const std::string dds = KT::UniqueTempPath("tool.dds");
    const std::string pam = KT::UniqueTempPath("tool.pam");
    KT::WriteFileBytes(dds, file);
    std::string output;
    // The "PAM:" prefix sets ImageMagick's output format explicitly. PAM can carry alpha, which
    // the comparison needs.
    const int status = Platform::RunProcess({*convert, dds, "PAM:" + pam}, {}, output);
    const auto decoded = KT::ReadPamPicture(pam);
    // Both files are removed before the first ASSERT that follows, because a failing ASSERT leaves
    // the test at once and would leave them behind.
    std::remove(dds.c_str());
    std::remove(pam.c_str());
    ASSERT_EQ(status, 0) << output;
    ASSERT_TRUE(decoded.has_value());
    const auto difference = KT::PictureDifference(*decoded, *ours);
    ASSERT_TRUE(difference.has_value());
    EXPECT_LE(*difference, c.Tolerance);
}

// Formats with 8-bit channels must match exactly. Narrow channels may differ by 1 because there is
// more than one way to widen them: the 5-bit value 3 becomes 24 by repeating its bits, but 25 by
// rounding 3 * 255 / 31.
INSTANTIATE_TEST_SUITE_P(
    Formats, DdsImageMagickTest,
    ::testing::Values(TToolCase{"DXT1", F::DXT1, 1}, TToolCase{"DXT3", F::DXT3, 1},
                      TToolCase{"DXT5", F::DXT5, 1}, TToolCase{"A8R8G8B8", F::A8R8G8B8, 0},
                      TToolCase{"X8R8G8B8", F::X8R8G8B8, 0}, TToolCase{"R8G8B8", F::R8G8B8, 0},
                      TToolCase{"R5G6B5", F::R5G6B5, 1}, TToolCase{"A1R5G5B5", F::A1R5G5B5, 1},
                      TToolCase{"A4R4G4B4", F::A4R4G4B4, 1}, TToolCase{"Gray8", F::Gray8, 0}),
    [](const auto& row) { return std::string(row.param.Name); });

class DdsPillowTest : public ::testing::TestWithParam<TToolCase> {};

TEST_P(DdsPillowTest, DecodesWhatWeWroteAsWeDo) {
    const auto python = KT::PillowPython();
    if (!python) GTEST_SKIP() << "Pillow is not installed for /usr/bin/python3";
    const TToolCase& c = GetParam();
    std::optional<KT::TRgba16Picture> ours;
    const Bytes file = SavedPicture(c.Format, ours);
    ASSERT_TRUE(ours.has_value());
    const std::string dds = KT::UniqueTempPath("pillow.dds");
    const std::string raw = KT::UniqueTempPath("pillow.rgba");
    KT::WriteFileBytes(dds, file);
    std::string output;
    // With -c, Python sets sys.argv[0] to "-c", so the DDS path is argv[1] and the output path
    // argv[2]. The script writes bare RGBA bytes, four per pixel, with no header.
    const int status =
        Platform::RunProcess({*python, "-c",
                              "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                              "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())",
                              dds, raw},
                             {}, output);
    const Bytes decoded = KT::ReadFileBytes(raw);
    std::remove(dds.c_str());
    std::remove(raw.c_str());
    ASSERT_EQ(status, 0) << output;
    // The raw file does not state its dimensions, so the picture below borrows ours; the sample
    // count has to agree first.
    ASSERT_EQ(decoded.size(), ours->Samples.size());
    KT::TRgba16Picture theirs{ours->Width, ours->Height, {}};
    // Multiplying by 257 widens 8 bits to 16 over the full range: 0 stays 0, 128 becomes 32896 and
    // 255 becomes 65535.
    for (const std::uint8_t v : decoded)
        theirs.Samples.push_back(static_cast<std::uint16_t>(v * 257));
    // Pillow gives the one-channel formats no alpha and the two-channel one no blue: both are
    // what ours hold as well.
    const auto difference = KT::PictureDifference(theirs, *ours);
    ASSERT_TRUE(difference.has_value());
    EXPECT_LE(*difference, c.Tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DdsPillowTest,
    ::testing::Values(TToolCase{"DXT1", F::DXT1, 1}, TToolCase{"DXT3", F::DXT3, 1},
                      TToolCase{"DXT5", F::DXT5, 1}, TToolCase{"ATI1N", F::ATI1N, 1},
                      TToolCase{"ATI2N", F::ATI2N, 1}, TToolCase{"A8R8G8B8", F::A8R8G8B8, 0},
                      TToolCase{"R8G8B8", F::R8G8B8, 0}, TToolCase{"Gray8", F::Gray8, 0},
                      TToolCase{"A8Gray8", F::A8Gray8, 0}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- The command line ---------------------------------------------------------------------------

// What a new user tries: a cube map of DXT1 faces with mipmaps to PNG, and a PNG to DDS.
TEST(DdsCommandLineTest, ConvertsTexturesToPngAndPicturesToDds) {
    TImageArrayGuard faces;
    // Six faces of two levels each, stored face by face: even entries are the 16 x 16 level, odd
    // ones the 8 x 8 level that follows it.
    for (int i = 0; i < 12; ++i) {
        TImageData image = MakePicture();
        ASSERT_TRUE(
            ResizeImage(image, i % 2 == 0 ? 16 : 8, i % 2 == 0 ? 16 : 8, TStretchFilter::Nearest));
        ASSERT_TRUE(ConvertImage(image, F::DXT1));
        faces.Get().push_back(image);
    }
    const auto format = CreateFileFormat<TDDSFileFormat>();
    // These settings have to agree with the array built above: 6 faces times 2 levels is its 12
    // images.
    format->SetSaveCubeMap(true);
    format->SetSaveMipMapCount(2);
    format->SetSaveDepth(6);
    const std::string dds = KT::UniqueTempPath("texture.dds");
    ASSERT_TRUE(format->SaveToFile(dds, faces.Get()));

    // No output name is passed, so the program is expected to write beside the input, with only
    // the extension replaced.
    const fs::path png = fs::path(dds).replace_extension(".png");
    const KT::TRunResult run = KT::RunKovrel({dds, "-f", "png"});
    EXPECT_EQ(run.ExitCode, 0) << run.Stdout;
    TImageGuard loaded;
    ASSERT_TRUE(LoadImageFromFile(png.string(), loaded.Get())) << run.Stdout;
    TImageGuard face0;
    // Cloned first, because ConvertImage works in place and would otherwise change the image in
    // the array. The source is already DXT1, so its decoded pixels are what the PNG must hold.
    ASSERT_TRUE(CloneImage(faces.Get()[0], face0.Get()) && ConvertImage(face0.Get(), F::A8R8G8B8));
    ASSERT_TRUE(ConvertImage(loaded.Get(), F::A8R8G8B8));
    EXPECT_EQ(Bytes(loaded->Bits, loaded->Bits + loaded->Size),
              Bytes(face0->Bits, face0->Bits + face0->Size));

    // The "_back" suffix keeps this output from overwriting the cube map, which has the same stem
    // as the PNG.
    const fs::path back = fs::path(dds).replace_filename(png.stem().string() + "_back.dds");
    const KT::TRunResult again = KT::RunKovrel({png.string(), "-o", back.string()});
    EXPECT_EQ(again.ExitCode, 0) << again.Stdout;
    TImageGuard reloaded;
    ASSERT_TRUE(LoadImageFromFile(back.string(), reloaded.Get())) << again.Stdout;
    // With no format asked for, a PNG is expected to be saved uncompressed, which is why the
    // pixels can be compared exactly.
    EXPECT_EQ(reloaded->Format, F::A8R8G8B8);
    EXPECT_EQ(Bytes(reloaded->Bits, reloaded->Bits + reloaded->Size),
              Bytes(face0->Bits, face0->Bits + face0->Size));
    for (const fs::path& p : {fs::path(dds), png, back}) std::remove(p.string().c_str());
}

}  // namespace
}  // namespace Kovrel
