#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/ColorReduction.h"

namespace Kovrel {
namespace {

using Detail::TColorBox;

constexpr TColor32 kOpaqueBlack = 0xFF000000u;

const TFormatInfo& Argb() { return *FindFormatInfo(TPixelFormat::A8R8G8B8); }

// The in-place reduction writes 2-byte indices: Index8's entry at two bytes per pixel.
TFormatInfo Index16() {
    TFormatInfo info = *FindFormatInfo(TPixelFormat::Index8);
    info.BytesPerPixel = 2;
    return info;
}

struct TReduction {
    std::vector<TColor32> Palette;
    std::vector<std::uint16_t> Indices;
};

// Reduces 32-bit ARGB pixels into 2-byte indices and a palette of `n` entries. One entry past
// the palette is a sentinel that must survive.
TReduction Reduce(const std::vector<TColor32>& pixels, std::int32_t n, std::uint8_t mask = 255,
                  TReduceSteps steps = kAllReduceSteps) {
    constexpr std::uint16_t kUntouched = 0xBEEF;
    const TColor32Rec sentinel{1, 2, 3, 4};
    std::vector<TColor32Rec> palette(static_cast<std::size_t>(std::max(n, 0)) + 1, sentinel);
    std::vector<std::uint16_t> indices(pixels.size(), kUntouched);
    const TFormatInfo dst = Index16();
    MedianCutReduce(static_cast<std::int64_t>(pixels.size()), pixels.data(), indices.data(), Argb(),
                    dst, n, mask, palette.data(), steps);
    EXPECT_EQ(Color32(palette.back()), Color32(sentinel)) << "palette written past its end";
    palette.pop_back();
    TReduction r;
    for (const TColor32Rec& c : palette) r.Palette.push_back(Color32(c));
    r.Indices = indices;
    return r;
}

std::vector<TColor32> Repeat(std::initializer_list<std::pair<TColor32, int>> runs) {
    std::vector<TColor32> pixels;
    for (const auto& [color, count] : runs) pixels.insert(pixels.end(), count, color);
    return pixels;
}

// ---- Worked cases -------------------------------------------------------------------------------

struct TReduceCase {
    const char* Name;
    std::vector<TColor32> Pixels;
    std::int32_t N;
    std::uint8_t Mask;
    std::vector<TColor32> PaletteHead;  // the box colours; the rest must be opaque black
    std::vector<std::uint16_t> Indices;
};

void PrintTo(const TReduceCase& c, std::ostream* os) { *os << c.Name; }

class ReduceCaseTest : public ::testing::TestWithParam<TReduceCase> {};

TEST_P(ReduceCaseTest, GivesPaletteAndIndices) {
    const TReduceCase& c = GetParam();
    const TReduction r = Reduce(c.Pixels, c.N, c.Mask);
    ASSERT_EQ(r.Palette.size(), static_cast<std::size_t>(c.N));
    for (std::size_t i = 0; i < r.Palette.size(); ++i) {
        const TColor32 expected = i < c.PaletteHead.size() ? c.PaletteHead[i] : kOpaqueBlack;
        EXPECT_EQ(r.Palette[i], expected) << "palette entry " << i;
    }
    EXPECT_EQ(r.Indices, c.Indices);
    EXPECT_EQ(Detail::ColorBoxes().size(), c.PaletteHead.size());
}

std::vector<TColor32> GreenRamp() {
    std::vector<TColor32> pixels;
    for (int g = 0; g < 256; ++g)
        pixels.push_back(Color32(255, 0, static_cast<std::uint8_t>(g), 0));
    return pixels;
}
std::vector<std::uint16_t> GreenRampIndices() {
    std::vector<std::uint16_t> indices;
    for (int g = 0; g < 256; ++g) indices.push_back(g <= 127 ? 0 : 1);
    return indices;
}

const TColor32 kBlack = Color32(255, 0, 0, 0);
const TColor32 kWhite = Color32(255, 255, 255, 255);

// clang-format off
const TReduceCase kReduceCases[] = {
    // Distinct colours survive exactly, most frequent first; indices follow the sorted boxes.
    {"DistinctColoursKept",
     Repeat({{Color32(255, 10, 20, 30), 1}, {Color32(128, 200, 0, 7), 4}, {Color32(0, 0, 0, 0), 2},
             {Color32(255, 255, 255, 255), 3}, {Color32(255, 10, 21, 30), 5}}),
     8, 255,
     {Color32(255, 10, 21, 30), Color32(128, 200, 0, 7), Color32(255, 255, 255, 255),
      Color32(0, 0, 0, 0), Color32(255, 10, 20, 30)},
     {4, 1, 1, 1, 1, 3, 3, 2, 2, 2, 0, 0, 0, 0, 0}},
    {"BlackAndWhiteTo256", Repeat({{kBlack, 3}, {kWhite, 5}}), 256, 255, {kWhite, kBlack},
     {1, 1, 1, 0, 0, 0, 0, 0}},
    // Alpha and green ranges equal: green weighs more, so green splits ({P} | {Q, R}).
    {"AlphaGreenTieSplitsGreen",
     {Color32(0, 0, 0, 0), Color32(100, 0, 100, 0), Color32(0, 0, 100, 0)}, 2, 255,
     {Color32(50, 0, 100, 0), Color32(0, 0, 0, 0)}, {1, 0, 0}},
    // Alpha and red ranges equal: alpha weighs more ({P, R} | {Q}).
    {"AlphaRedTieSplitsAlpha",
     {Color32(0, 0, 0, 0), Color32(100, 100, 0, 0), Color32(0, 100, 0, 0)}, 2, 255,
     {Color32(0, 50, 0, 0), Color32(100, 100, 0, 0)}, {0, 1, 0}},
    // Red and blue ranges equal: red weighs more ({P, R} | {Q}).
    {"RedBlueTieSplitsRed",
     {Color32(0, 0, 0, 0), Color32(0, 100, 0, 100), Color32(0, 0, 0, 100)}, 2, 255,
     {Color32(0, 0, 0, 50), Color32(0, 100, 0, 100)}, {0, 1, 0}},
    // Equal weighted ranges (red 39 x 612 = blue 102 x 234): the first axis, red, splits.
    {"EqualWeightedRangesSplitFirstAxis",
     {Color32(0, 0, 0, 0), Color32(0, 39, 0, 102), Color32(0, 0, 0, 102)}, 2, 255,
     {Color32(0, 0, 0, 51), Color32(0, 39, 0, 102)}, {0, 1, 0}},
    // After the green split both boxes score the same on red: the lower box splits.
    {"EqualScoresSplitLowerBox",
     {Color32(0, 0, 0, 0), Color32(0, 100, 0, 0), Color32(0, 0, 200, 0), Color32(0, 100, 200, 0)},
     3, 255, {Color32(0, 50, 200, 0), Color32(0, 0, 0, 0), Color32(0, 100, 0, 0)}, {1, 2, 0, 0}},
    // Counts 1, 1, 2 by position: the selection sort gives 2, then the box at position 1.
    {"SortByCountSelection",
     Repeat({{Color32(0, 0, 0, 0), 1}, {Color32(0, 0, 200, 0), 1}, {Color32(0, 100, 200, 0), 2}}),
     3, 255, {Color32(0, 100, 200, 0), Color32(0, 0, 200, 0), Color32(0, 0, 0, 0)}, {2, 1, 0, 0}},
    // Means are count-weighted and truncated: (10 + 2 x 11) div 3 = 10.
    {"WeightedMeanTruncates",
     Repeat({{Color32(0, 0, 10, 0), 1}, {Color32(0, 0, 11, 0), 2}, {Color32(0, 0, 0, 200), 1}}),
     2, 255, {Color32(0, 0, 10, 0), Color32(0, 0, 0, 200)}, {0, 0, 0, 1}},
    {"GreenRampToTwo", GreenRamp(), 2, 255, {Color32(255, 0, 63, 0), Color32(255, 0, 191, 0)},
     GreenRampIndices()},
    // 0x10 and 0x1F are one entry under 0xF0; the box spans 0x10..0x1F, its colour is masked.
    {"MaskMergesLowBits",
     {Color32(255, 0, 0, 0x10), Color32(255, 0, 0, 0x1F), Color32(255, 0, 0, 0x20)}, 4, 0xF0,
     {Color32(0xF0, 0, 0, 0x10), Color32(0xF0, 0, 0, 0x20)}, {0, 0, 1}},
    {"SingleColour", Repeat({{Color32(200, 1, 2, 3), 50}}), 256, 255, {Color32(200, 1, 2, 3)},
     std::vector<std::uint16_t>(50, 0)},
    {"TransparentSingleColour", Repeat({{0, 9}}), 256, 255, {0}, std::vector<std::uint16_t>(9, 0)},
    {"OnePixel", {Color32(7, 8, 9, 10)}, 2, 255, {Color32(7, 8, 9, 10)}, {0}},
    // Fewer than one colour still gets one box.
    {"OneColourRequested", {kBlack, kWhite, kWhite}, 1, 255, {Color32(255, 170, 170, 170)},
     {0, 0, 0}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Worked, ReduceCaseTest, ::testing::ValuesIn(kReduceCases),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- Box table bound ----------------------------------------------------------------------------

std::vector<TColor32> DistinctColours(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::set<TColor32> seen;
    std::vector<TColor32> pixels;
    while (pixels.size() < count) {
        const TColor32 c = random();
        if (seen.insert(c).second) pixels.push_back(c);
    }
    return pixels;
}

TEST(MedianCutReduce, KeepsExactly4096DistinctColours) {
    const std::vector<TColor32> pixels = DistinctColours(4096, 1);
    const TReduction r = Reduce(pixels, 4096);
    ASSERT_EQ(Detail::ColorBoxes().size(), 4096u);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(r.Palette[r.Indices[i]], pixels[i]) << "pixel " << i;
}

TEST(MedianCutReduce, LimitsRequestsAboveTheTableTo4096Boxes) {
    const std::vector<TColor32> pixels = DistinctColours(5000, 2);
    const TReduction r = Reduce(pixels, 65535);
    ASSERT_EQ(Detail::ColorBoxes().size(), 4096u);
    EXPECT_TRUE(std::all_of(r.Palette.begin() + 4096, r.Palette.end(),
                            [](TColor32 c) { return c == kOpaqueBlack; }));
    EXPECT_TRUE(
        std::all_of(r.Indices.begin(), r.Indices.end(), [](std::uint16_t i) { return i < 4096; }));
}

// Invariants on random images: the box of every pixel contains it, counts add up and fall.
TEST(MedianCutReduce, BoxesContainTheirPixelsAndAreSortedByCount) {
    std::mt19937 random(3);
    for (const std::int32_t n : {2, 3, 17, 256, 4096}) {
        std::vector<TColor32> pixels(3000);
        // Few values per channel, so colours repeat and counts differ.
        for (TColor32& p : pixels) p = random() & 0xC0E0F0F8u;
        const TReduction r = Reduce(pixels, n);
        const auto boxes = Detail::ColorBoxes();
        ASSERT_LE(boxes.size(), static_cast<std::size_t>(n));
        std::int64_t total = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            total += boxes[i].Count;
            if (i > 0) {
                EXPECT_GE(boxes[i - 1].Count, boxes[i].Count) << "n " << n;
            }
        }
        EXPECT_EQ(total, static_cast<std::int64_t>(pixels.size()));
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const TColor32Rec c = Color32Rec(pixels[i]);
            const TColorBox& b = boxes[r.Indices[i]];
            ASSERT_TRUE(b.BlueMin <= c.B && c.B <= b.BlueMax && b.GreenMin <= c.G &&
                        c.G <= b.GreenMax && b.RedMin <= c.R && c.R <= b.RedMax &&
                        b.AlphaMin <= c.A && c.A <= b.AlphaMax)
                << "n " << n << " pixel " << i;
        }
    }
}

TEST(MedianCutReduce, ReadsSourceAtItsPixelSizeAndWritesByteIndices) {
    // R8G8B8: three bytes per pixel, read as opaque.
    const std::vector<std::uint8_t> rgb = {0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    const std::vector<std::uint8_t> before = {9, 9, 9, 9, 9};
    std::vector<std::uint8_t> indices = before;
    std::vector<TColor32Rec> palette(256);
    MedianCutReduce(4, rgb.data(), indices.data(), *FindFormatInfo(TPixelFormat::R8G8B8),
                    *FindFormatInfo(TPixelFormat::Index8), 256, 255, palette.data());
    // Red, blue, red, red: red is the bigger box.
    EXPECT_EQ(Color32(palette[0]), Color32(255, 255, 0, 0));
    EXPECT_EQ(Color32(palette[1]), Color32(255, 0, 0, 255));
    EXPECT_EQ(indices, (std::vector<std::uint8_t>{0, 1, 0, 0, 9}));
}

TEST(MedianCutReduce, EmptyImageKeepsBoxZeroAndFillsBlack) {
    (void)Reduce({Color32(1, 2, 3, 4)}, 2);
    const TReduction r = Reduce({}, 3);
    EXPECT_EQ(r.Palette, (std::vector<TColor32>{Color32(1, 2, 3, 4), kOpaqueBlack, kOpaqueBlack}));
    EXPECT_EQ(Detail::ColorBoxes().size(), 1u);
}

// ---- Step subsets
// --------------------------------------------------------------------------------

constexpr TReduceSteps kCount{TReduceStep::ClearHistogram, TReduceStep::CountColors};
constexpr TReduceSteps kCountMore{TReduceStep::CountColors};
constexpr TReduceSteps kBuild{TReduceStep::BuildColorMap};
constexpr TReduceSteps kMap{TReduceStep::MapPixels};

TEST(ReduceSteps, BitsFollowTheOrdinals) {
    EXPECT_EQ(kAllReduceSteps.Bits(), 0x0F);
    EXPECT_EQ(kBuild.Bits(), 0x04);
    EXPECT_FALSE(kCount.Contains(TReduceStep::MapPixels));
}

TEST(ReduceSteps, CountingAcrossCallsBuildsOnePaletteForAll) {
    const std::vector<TColor32> red(1, Color32(255, 255, 0, 0));
    const std::vector<TColor32> blue(2, Color32(255, 0, 0, 255));
    const TReduction first = Reduce(red, 4, 255, kCount);
    EXPECT_EQ(first.Indices, std::vector<std::uint16_t>(1, 0xBEEF)) << "indices written";
    (void)Reduce(blue, 4, 255, kCountMore);
    const TReduction built = Reduce({}, 4, 255, kBuild);
    EXPECT_EQ(built.Palette, (std::vector<TColor32>{blue[0], red[0], kOpaqueBlack, kOpaqueBlack}));
    EXPECT_EQ(Reduce(red, 4, 255, kMap).Indices, std::vector<std::uint16_t>(1, 1));
    EXPECT_EQ(Reduce(blue, 4, 255, kMap).Indices, std::vector<std::uint16_t>(2, 0));
    // MapPixels alone never touches the palette.
    const std::vector<TColor32> untouched = Reduce(blue, 4, 255, kMap).Palette;
    EXPECT_EQ(untouched, std::vector<TColor32>(4, Color32(TColor32Rec{1, 2, 3, 4})));
}

TEST(ReduceSteps, ClearHistogramDropsEarlierCounts) {
    (void)Reduce({Color32(255, 255, 0, 0)}, 4, 255, kCount);
    (void)Reduce({Color32(255, 0, 255, 0)}, 4, 255, kCount);
    const TReduction built = Reduce({}, 4, 255, kBuild);
    EXPECT_EQ(built.Palette[0], Color32(255, 0, 255, 0));
    EXPECT_EQ(Detail::ColorBoxes().size(), 1u);
}

TEST(ReduceSteps, MapPixelsUsesTheBoxesOfTheLastBuild) {
    (void)Reduce({kBlack, kWhite, kWhite}, 2);
    // White maps to box 0, black to box 1, a colour in no box to 0.
    const TReduction mapped = Reduce({kBlack, kWhite, Color32(255, 9, 9, 9)}, 2, 255, kMap);
    EXPECT_EQ(mapped.Indices, (std::vector<std::uint16_t>{1, 0, 0}));
}

// ---- Fast lookup against the linear search ------------------------------------------------------

TColorBox RandomBox(std::mt19937& random) {
    if (random() % 8 == 0) return TColorBox{256, -1, 256, -1, 256, -1, 256, -1, 0, {}, nullptr};
    const auto range = [&](std::int32_t& lo, std::int32_t& hi) {
        const std::int32_t a = static_cast<std::int32_t>(random() % 256);
        const std::int32_t b = static_cast<std::int32_t>(random() % 256);
        lo = std::min(a, b);
        hi = std::max(a, b);
        if (random() % 16 == 0) hi += 255;  // a masked maximum may pass 255
    };
    TColorBox box{};
    range(box.AlphaMin, box.AlphaMax);
    range(box.RedMin, box.RedMax);
    range(box.GreenMin, box.GreenMax);
    range(box.BlueMin, box.BlueMax);
    return box;
}

TEST(ColorBoxLookup, FindsTheSameBoxAsTheLinearSearchOnRandomTables) {
    std::mt19937 random(4);
    for (const std::size_t count : {0u, 1u, 63u, 64u, 65u, 300u, 4096u}) {
        std::vector<TColorBox> boxes;
        for (std::size_t i = 0; i < count; ++i) boxes.push_back(RandomBox(random));
        const Detail::TColorBoxLookup lookup(boxes);
        for (int i = 0; i < 20000; ++i) {
            const TColor32Rec c = Color32Rec(random());
            ASSERT_EQ(lookup.Find(c), Detail::MapToBox(boxes, c)) << "boxes " << count;
        }
    }
}

// Reductions of random images under several masks, then other random images mapped against
// the boxes: every index is the linear search's answer.
TEST(ColorBoxLookup, MapPixelsAgreesWithTheLinearSearch) {
    std::mt19937 random(5);
    for (const std::uint8_t mask : {0xFF, 0xF0, 0xAA, 0x00}) {
        for (const std::int32_t n : {2, 17, 256, 4096}) {
            std::vector<TColor32> image(4000), other(4000);
            for (TColor32& p : image) p = random() & 0xE0F0F8FCu;
            for (TColor32& p : other) p = random();
            const TReduction reduced = Reduce(image, n, mask);
            const TReduction mapped = Reduce(other, n, mask, kMap);
            for (std::size_t i = 0; i < image.size(); ++i) {
                ASSERT_EQ(reduced.Indices[i], Detail::MapToBox(Color32Rec(image[i])))
                    << "mask " << int{mask} << " n " << n << " pixel " << i;
                ASSERT_EQ(mapped.Indices[i], Detail::MapToBox(Color32Rec(other[i])))
                    << "mask " << int{mask} << " n " << n << " pixel " << i;
            }
        }
    }
}

}  // namespace
}  // namespace Kovrel
