// The composition of animated PNG frames: every dispose and blend operation on small frames at
// offsets, compared with a reference compositor written here from the APNG definition, with
// Pillow's APNG reader and with apngdis; when frames are left as they are; palette and 1-bit
// frames composed in A8R8G8B8; exact blending over many frames; the composition budget.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingLimits.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ApngAnimator.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/NetworkGraphicsFiles.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Kovrel::Test::TBytes;
using Kovrel::Test::TChunkFile;

// ---- Animations built in code ------------------------------------------------------------------

struct TTestFrame {
    std::uint32_t Width, Height, X, Y;
    std::uint8_t Dispose, Blend;
    TBytes Rgba;  // R, G, B, A per pixel
};

struct TAnimation {
    std::uint32_t Width = 0, Height = 0;
    TBytes DefaultRgba;  // a default image outside the animation when not empty
    std::vector<TTestFrame> Frames;
};

// Pixels of a frame: colours from the seed, alphas cycling through `alphas`.
TBytes FramePixels(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                   const std::vector<std::uint8_t>& alphas) {
    TBytes rgba = Kovrel::Test::NoiseBytes(std::size_t{width} * height * 4, seed);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
        rgba[4 * i + 3] = alphas[(i + seed) % alphas.size()];
    return rgba;
}

TBytes BuildApng(const TAnimation& a) {
    TChunkFile file;
    file.Ihdr(a.Width, a.Height, 8, 6).Actl(static_cast<std::uint32_t>(a.Frames.size()), 0);
    std::uint32_t sequence = 0;
    if (!a.DefaultRgba.empty()) file.Idat(a.DefaultRgba, a.Width * 4);
    for (std::size_t k = 0; k < a.Frames.size(); ++k) {
        const TTestFrame& f = a.Frames[k];
        file.Fctl(sequence++, f.Width, f.Height, f.X, f.Y, static_cast<std::uint16_t>(k + 1), 10,
                  f.Dispose, f.Blend);
        if (k == 0 && a.DefaultRgba.empty())
            file.Idat(f.Rgba, f.Width * 4);
        else
            file.Fdat(sequence++, f.Rgba, f.Width * 4);
    }
    return file.End().Bytes();
}

// The pictures of the animation by the APNG definition, in RGBA: the output buffer starts
// transparent black; each frame is drawn into its region (source: replaced; over: Porter-Duff
// source over destination with non-premultiplied colours, rounded to nearest); after the
// picture is shown its region is kept, cleared, or put back as it was before the frame was drawn
// (a first frame's "previous" counting as "background").
std::vector<TBytes> ReferencePictures(const TAnimation& a) {
    TBytes canvas(std::size_t{a.Width} * a.Height * 4, 0);
    std::vector<TBytes> pictures;
    for (std::size_t k = 0; k < a.Frames.size(); ++k) {
        const TTestFrame& f = a.Frames[k];
        const std::uint8_t dispose = k == 0 && f.Dispose == 2 ? 1 : f.Dispose;
        const TBytes before = canvas;
        for (std::uint32_t y = 0; y < f.Height; ++y) {
            for (std::uint32_t x = 0; x < f.Width; ++x) {
                const std::uint8_t* s = &f.Rgba[(std::size_t{y} * f.Width + x) * 4];
                std::uint8_t* d = &canvas[((std::size_t{f.Y} + y) * a.Width + f.X + x) * 4];
                if (f.Blend == 0 || s[3] == 255) {
                    std::copy(s, s + 4, d);
                    continue;
                }
                const double sa = s[3] / 255.0, da = d[3] / 255.0;
                const double outA = sa + da * (1 - sa);
                if (outA == 0) continue;
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<std::uint8_t>(
                        std::floor((s[c] * sa + d[c] * da * (1 - sa)) / outA + 0.5));
                d[3] = static_cast<std::uint8_t>(std::floor(outA * 255 + 0.5));
            }
        }
        pictures.push_back(canvas);
        for (std::uint32_t y = 0; y < f.Height; ++y) {
            const std::size_t at = ((std::size_t{f.Y} + y) * a.Width + f.X) * 4;
            const std::size_t count = std::size_t{f.Width} * 4;
            if (dispose == 1)
                std::fill_n(canvas.begin() + static_cast<std::ptrdiff_t>(at), count, 0);
            else if (dispose == 2)
                std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(at), count,
                            canvas.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return pictures;
}

// A loaded image as RGBA bytes.
TBytes RgbaOf(const TImageData& image) {
    TImageGuard copy;
    EXPECT_TRUE(CloneImage(image, copy.Get()));
    EXPECT_TRUE(ConvertImage(copy.Get(), F::A8R8G8B8));
    TBytes rgba(static_cast<std::size_t>(copy->Size));
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        rgba[i] = copy->Bits[i + 2];
        rgba[i + 1] = copy->Bits[i + 1];
        rgba[i + 2] = copy->Bits[i];
        rgba[i + 3] = copy->Bits[i + 3];
    }
    return rgba;
}

using TLoaded = Kovrel::Test::TLoadedImages;

TLoaded LoadAll(const TBytes& file, bool animated = true) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    format->SetLoadAnimated(animated);
    return Kovrel::Test::LoadFromBytes(*format, file);
}

// ---- Every dispose and blend operation ---------------------------------------------------------

struct TComposeCase {
    const char* Name;
    std::uint8_t FirstDispose, FirstBlend;    // the full-size first frame
    std::uint8_t SecondDispose, SecondBlend;  // a 3 x 2 frame at (1, 1)
    bool Translucent;                         // blended frames have alphas other than 0 and 255
};

// Six frames on 6 x 5: the full first one, then the frame of the case, a 4 x 3 frame at (2, 2)
// (previous, over), a 2 x 2 frame at (0, 3) (previous, source) right after it, a 1 x 1 frame
// (background, over) and a last full one (none, over).
TAnimation CaseAnimation(const TComposeCase& c) {
    const std::vector<std::uint8_t> solid{0, 255, 255, 0, 255};
    const std::vector<std::uint8_t> mixed{0, 255, 128, 77, 200, 1, 254};
    const auto alphas = [&](std::uint8_t blend) {
        return blend == 1 && !c.Translucent ? solid : mixed;
    };
    TAnimation a;
    a.Width = 6;
    a.Height = 5;
    a.Frames = {
        {6, 5, 0, 0, c.FirstDispose, c.FirstBlend, FramePixels(6, 5, 1, alphas(c.FirstBlend))},
        {3, 2, 1, 1, c.SecondDispose, c.SecondBlend, FramePixels(3, 2, 2, alphas(c.SecondBlend))},
        {4, 3, 2, 2, 2, 1, FramePixels(4, 3, 3, alphas(1))},
        {2, 2, 0, 3, 2, 0, FramePixels(2, 2, 4, mixed)},
        {1, 1, 5, 0, 1, 1, FramePixels(1, 1, 5, alphas(1))},
        {6, 5, 0, 0, 0, 1, FramePixels(6, 5, 6, alphas(1))}};
    return a;
}

class ApngComposeTest : public ::testing::TestWithParam<TComposeCase> {};

TEST_P(ApngComposeTest, GivesThePicturesOfTheReferenceCompositor) {
    const TAnimation a = CaseAnimation(GetParam());
    const TLoaded r = LoadAll(BuildApng(a));
    ASSERT_TRUE(r.Ok) << r.Error;
    const std::vector<TBytes> expected = ReferencePictures(a);
    ASSERT_EQ(r.Images.Get().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TImageData& image = r.Images.Get()[i];
        EXPECT_EQ(image.Width, 6);
        EXPECT_EQ(image.Height, 5);
        EXPECT_EQ(image.Format, F::A8R8G8B8);
        EXPECT_EQ(RgbaOf(image), expected[i]) << "picture " << i;
    }
}

TEST_P(ApngComposeTest, ApngdisShowsTheSamePicturesWithinItsRounding) {
    const auto apngdis = Kovrel::Test::FindTool("apngdis");
    if (!apngdis) GTEST_SKIP() << "apngdis is not installed";
    const TAnimation a = CaseAnimation(GetParam());
    const TBytes file = BuildApng(a);
    const std::filesystem::path dir = Kovrel::Test::UniqueTempPath("apngdis");
    std::filesystem::create_directories(dir);
    Kovrel::Test::WriteFileBytes((dir / "anim.png").string(), file);
    std::string output;
    ASSERT_EQ(Platform::RunProcess({*apngdis, "anim.png", "frame"}, dir.string(), output), 0)
        << output;
    const TLoaded r = LoadAll(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    for (std::size_t i = 0; i < r.Images.Get().size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%zu.png", i + 1);
        TImageGuard theirs;
        ASSERT_TRUE(LoadImageFromFile((dir / name).string(), theirs.Get())) << name;
        const auto reference = Kovrel::Test::PictureOfImage(theirs.Get());
        const auto ours = Kovrel::Test::PictureOfImage(r.Images.Get()[i]);
        ASSERT_TRUE(reference && ours);
        const auto difference = Kovrel::Test::PictureDifference(*reference, *ours);
        ASSERT_TRUE(difference.has_value());
        // apngdis truncates where this composer rounds, and the steps add up over frames
        // blended onto each other.
        EXPECT_LE(*difference, GetParam().Translucent ? 2.0 : 0.0) << name;
    }
    std::filesystem::remove_all(dir);
}

// Pillow draws a frame blended over by pasting it through its alpha as a mask, which is not
// source-over compositing for translucent pixels: it is compared on frames whose blended pixels
// are opaque or clear.
class ApngPillowTest : public ::testing::TestWithParam<TComposeCase> {};

TEST_P(ApngPillowTest, PillowShowsTheSamePictures) {
    if (!Kovrel::Test::PillowPython()) GTEST_SKIP() << "Python with Pillow is not installed";
    const TAnimation a = CaseAnimation(GetParam());
    const TBytes file = BuildApng(a);
    const std::string path = Kovrel::Test::UniqueTempPath("pillow.png");
    Kovrel::Test::WriteFileBytes(path, file);
    const auto output = Kovrel::Test::RunPillow(
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "for i in range(im.n_frames):\n"
        "    im.seek(i)\n"
        "    print(im.convert('RGBA').tobytes().hex())\n",
        {path});
    std::remove(path.c_str());
    ASSERT_TRUE(output.has_value());
    const TLoaded r = LoadAll(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    std::size_t start = 0, index = 0;
    for (; start < output->size(); ++index) {
        const std::size_t end = std::min(output->find('\n', start), output->size());
        const TBytes pillow = Kovrel::Test::FromHex(output->substr(start, end - start));
        ASSERT_LT(index, r.Images.Get().size());
        const TBytes ours = RgbaOf(r.Images.Get()[index]);
        ASSERT_EQ(ours.size(), pillow.size());
        // Fully transparent pixels may keep any colour.
        for (std::size_t p = 0; p < ours.size(); p += 4) {
            if (ours[p + 3] == 0 && pillow[p + 3] == 0) continue;
            EXPECT_EQ(TBytes(ours.begin() + static_cast<std::ptrdiff_t>(p),
                             ours.begin() + static_cast<std::ptrdiff_t>(p + 4)),
                      TBytes(pillow.begin() + static_cast<std::ptrdiff_t>(p),
                             pillow.begin() + static_cast<std::ptrdiff_t>(p + 4)))
                << "picture " << index << " pixel " << p / 4;
        }
        start = end + 1;
    }
    EXPECT_EQ(index, r.Images.Get().size());
}

const TComposeCase kOpaqueCases[] = {
    {"NoneSource", 0, 0, 0, 0, false},
    {"NoneOver", 0, 0, 0, 1, false},
    {"BackgroundSource", 0, 0, 1, 0, false},
    {"BackgroundOver", 0, 0, 1, 1, false},
    {"PreviousSource", 0, 0, 2, 0, false},
    {"PreviousOver", 0, 0, 2, 1, false},
    {"FirstBackground", 1, 0, 0, 1, false},
    // A first frame disposed to "previous" is cleared like "background".
    {"FirstPrevious", 2, 0, 0, 1, false},
    {"FirstPreviousThenPrevious", 2, 1, 2, 1, false}};
const TComposeCase kTranslucentCases[] = {{"TranslucentNoneOver", 0, 0, 0, 1, true},
                                          {"TranslucentPreviousOver", 0, 1, 2, 1, true},
                                          {"TranslucentBackgroundOver", 1, 1, 1, 1, true}};
const auto kCaseName = [](const auto& row) { return std::string(row.param.Name); };

INSTANTIATE_TEST_SUITE_P(Operations, ApngComposeTest, ::testing::ValuesIn(kOpaqueCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Translucent, ApngComposeTest, ::testing::ValuesIn(kTranslucentCases),
                         kCaseName);
INSTANTIATE_TEST_SUITE_P(Operations, ApngPillowTest, ::testing::ValuesIn(kOpaqueCases), kCaseName);

// ---- When composition happens ------------------------------------------------------------------

// A 4 x 3 palette file with tRNS, whose frames have the given operations and sizes.
TBytes PaletteAnimation(const std::vector<TTestFrame>& frames) {
    TChunkFile file;
    file.Ihdr(4, 3, 8, 3)
        .Chunk("PLTE", {10, 20, 30, 200, 100, 50, 0, 0, 255, 9, 9, 9})
        .Chunk("tRNS", {255, 128, 0})
        .Actl(static_cast<std::uint32_t>(frames.size()), 0);
    std::uint32_t sequence = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const TTestFrame& f = frames[k];
        file.Fctl(sequence++, f.Width, f.Height, f.X, f.Y, 1, 10, f.Dispose, f.Blend);
        if (k == 0)
            file.Idat(f.Rgba, f.Width);
        else
            file.Fdat(sequence++, f.Rgba, f.Width);
    }
    return file.End().Bytes();
}

struct TNeedCase {
    const char* Name;
    std::vector<TTestFrame> Frames;  // palette indices in Rgba
    bool Composed;
};
class ApngNeedsCompositionTest : public ::testing::TestWithParam<TNeedCase> {};

TEST_P(ApngNeedsCompositionTest, PaletteFramesStayIndexedOnlyWithoutComposition) {
    const TNeedCase& c = GetParam();
    const TLoaded r = LoadAll(PaletteAnimation(c.Frames));
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Images.Get().size(), c.Frames.size());
    for (const TImageData& image : r.Images.Get())
        EXPECT_EQ(image.Format, c.Composed ? F::A8R8G8B8 : F::Index8);
    if (!c.Composed) return;
    // Composed in A8R8G8B8, the palette alpha of tRNS becoming the pixels' alpha: index 1 is
    // (200, 100, 50) at alpha 128, index 2 transparent.
    const TImageData& first = r.Images.Get()[0];
    const auto word = [&](std::size_t i) {
        TColor32 w;
        std::memcpy(&w, first.Bits + 4 * i, 4);
        return w;
    };
    EXPECT_EQ(word(0), 0xFF0A141Eu);
    EXPECT_EQ(word(1), 0x80C86432u);
    EXPECT_EQ(word(2) >> 24, 0u);
}

const TBytes kIndices{0, 1, 2, 3, 1, 0, 3, 2, 2, 3, 0, 1};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pairs, ApngNeedsCompositionTest,
    ::testing::Values(
        TNeedCase{"NoneSource", {{4, 3, 0, 0, 0, 0, kIndices}, {4, 3, 0, 0, 0, 0, kIndices}}, false},
        TNeedCase{"BackgroundSource", {{4, 3, 0, 0, 1, 0, kIndices}, {4, 3, 0, 0, 1, 0, kIndices}}, false},
        // Over transparent black: as the first frame and after a cleared frame.
        TNeedCase{"BackgroundOverAfterBackground", {{4, 3, 0, 0, 1, 1, kIndices}, {4, 3, 0, 0, 1, 1, kIndices}}, false},
        TNeedCase{"BackgroundOverAfterNone", {{4, 3, 0, 0, 0, 0, kIndices}, {4, 3, 0, 0, 1, 1, kIndices}}, true},
        TNeedCase{"NoneOver", {{4, 3, 0, 0, 0, 1, kIndices}, {4, 3, 0, 0, 0, 0, kIndices}}, true},
        TNeedCase{"Previous", {{4, 3, 0, 0, 2, 0, kIndices}, {4, 3, 0, 0, 0, 0, kIndices}}, true},
        TNeedCase{"SmallFrame", {{4, 3, 0, 0, 0, 0, kIndices}, {2, 1, 1, 1, 0, 0, {3, 3}}}, true}),
    [](const auto& row) { return std::string(row.param.Name); });
// clang-format on

TEST(ApngCompose, OneBitGrayFramesAreComposedInArgb) {
    // 1-bit gray is Binary, which no canvas works on: an over frame composes it as A8R8G8B8.
    const TBytes file = TChunkFile()
                            .Ihdr(8, 2, 1, 0)
                            .Actl(2, 0)
                            .Fctl(0, 8, 2, 0, 0, 1, 10, 0, 0)
                            .Idat({0xF0, 0x0F}, 1)
                            .Fctl(1, 8, 1, 0, 1, 1, 10, 0, 1)
                            .Fdat(2, {0xFF}, 1)
                            .End()
                            .Bytes();
    const TLoaded r = LoadAll(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Images.Get().size(), 2u);
    const TImageData& second = r.Images.Get()[1];
    ASSERT_EQ(second.Format, F::A8R8G8B8);
    const auto word = [&](std::size_t i) {
        TColor32 w;
        std::memcpy(&w, second.Bits + 4 * i, 4);
        return w;
    };
    EXPECT_EQ(word(0), 0xFFFFFFFFu);  // row 0 of the first frame: 1111 0000
    EXPECT_EQ(word(4), 0xFF000000u);
    for (std::size_t i = 8; i < 16; ++i) EXPECT_EQ(word(i), 0xFFFFFFFFu);  // the second frame
}

TEST(ApngCompose, ThreeHundredTransparentOverFramesKeepAlphaZero) {
    TChunkFile file;
    file.Ihdr(3, 2, 8, 6).Actl(300, 0);
    const TBytes clear(3 * 2 * 4, 0);
    std::uint32_t sequence = 0;
    file.Fctl(sequence++, 3, 2, 0, 0, 1, 100, 0, 1).Idat(clear, 12);
    for (int k = 1; k < 300; ++k) {
        file.Fctl(sequence, 3, 2, 0, 0, 1, 100, 0, 1).Fdat(sequence + 1, clear, 12);
        sequence += 2;
    }
    const TLoaded r = LoadAll(file.End().Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Images.Get().size(), 300u);
    EXPECT_EQ(Kovrel::Test::PixelBytes(r.Images.Get().back()), clear);
}

TEST(ApngCompose, TheBudgetRefusesTooManyComposedPicturesButNotTheFirstOne) {
    // 40 small frames on a 256 x 256 gray image: 40 pictures of 64 KiB each, with the buffer
    // limit at 1 MiB.
    TChunkFile file;
    file.Ihdr(256, 256, 8, 0).Actl(40, 0).Fctl(0, 256, 256, 0, 0, 1, 10, 0, 0);
    file.Idat(TBytes(256 * 256, 7), 256);
    std::uint32_t sequence = 1;
    for (int k = 1; k < 40; ++k) {
        file.Fctl(sequence, 1, 1, 0, 0, 1, 10, 0, 0).Fdat(sequence + 1, {9}, 1);
        sequence += 2;
    }
    const TBytes bytes = file.End().Bytes();
    Detail::TScopedInputLimits limits;
    limits->MaxBufferSize = 1 << 20;
    const TLoaded all = LoadAll(bytes);
    EXPECT_FALSE(all.Ok);
    EXPECT_NE(all.Error.find("APNG animation of 40 frames of 256 x 256 pixels needs more memory "
                             "than the buffer limit allows."),
              std::string::npos)
        << all.Error;
    TImageGuard first;
    ASSERT_TRUE(
        LoadImageFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()), first.Get()));
    EXPECT_EQ(first->Width, 256);
}

TEST(ApngCompose, UndefinedOperationsFailTheComposition) {
    const TBytes file = TChunkFile()
                            .Ihdr(2, 1, 8, 0)
                            .Actl(2, 0)
                            .Fctl(0, 2, 1, 0, 0, 1, 10, 3, 0)
                            .Idat({1, 2}, 2)
                            .Fctl(1, 1, 1, 0, 0, 1, 10, 0, 0)
                            .Fdat(2, {3}, 1)
                            .End()
                            .Bytes();
    const TLoaded r = LoadAll(file);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("dispose operation 3 and blend operation 0, which are not defined"),
              std::string::npos)
        << r.Error;
    // Without composition the frames are what they are.
    EXPECT_TRUE(LoadAll(file, false).Ok);
}

}  // namespace
}  // namespace Kovrel
