/*
 * Checks the median cut colour reduction, which counts colours, splits their boxes into a palette
 * and maps pixels to palette indices. MedianCutReduce keeps its histogram and box table between
 * calls, so steps can be spread over several calls, and Detail::ColorBoxes shows the table of the
 * last build; a check on the boxes must therefore come before the next build. Worked cases fix
 * tie-breaking and rounding, and random boxes hold the fast lookup against a linear search. At the
 * end a slow reference class runs the same algorithm with linked lists, and boxes, palette and
 * indices must agree exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/ColorReduction.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {
namespace {

using Detail::TColorBox;

// The colour expected in palette entries for which there is no box.
constexpr TColor32 kOpaqueBlack = 0xFF000000u;

const TFormatInfo& Argb() { return *FindFormatInfo(TPixelFormat::A8R8G8B8); }

// The in-place reduction writes 2-byte indices: Index8's entry at two bytes per pixel.
TFormatInfo Index16() {
    // The entry is copied before its pixel size changes, so the catalogue's own entry stays as it
    // is.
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
    // Larger than any index into a table of 4096 boxes, so an index that was never written stands
    // out.
    constexpr std::uint16_t kUntouched = 0xBEEF;
    const TColor32Rec sentinel{1, 2, 3, 4};
    // The clamp keeps the size valid for a negative n; the extra entry holds the sentinel.
    std::vector<TColor32Rec> palette(static_cast<std::size_t>(std::max(n, 0)) + 1, sentinel);
    std::vector<std::uint16_t> indices(pixels.size(), kUntouched);
    const TFormatInfo dst = Index16();
    MedianCutReduce(static_cast<std::int64_t>(pixels.size()), pixels.data(), indices.data(), Argb(),
                    dst, n, mask, palette.data(), steps);
    EXPECT_EQ(Color32(palette.back()), Color32(sentinel)) << "palette written past its end";
    // With the sentinel gone the palette has just the n requested entries.
    palette.pop_back();
    TReduction r;
    for (const TColor32Rec& c : palette) r.Palette.push_back(Color32(c));
    r.Indices = indices;
    return r;
}

// The runs are laid out one after another, so an expected index list can be read run by run:
// {black, 3}, {white, 5} gives three black pixels and then five white ones.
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
    // One index per pixel, in pixel order; it points at the box after sorting by count.
    std::vector<std::uint16_t> Indices;
};

// GoogleTest uses this to print a failing parameter by its name rather than as raw bytes.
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
    // The palette alone cannot show the number of boxes, because a box whose colour is opaque
    // black looks the same as an unused entry.
    EXPECT_EQ(Detail::ColorBoxes().size(), c.PaletteHead.size());
}

std::vector<TColor32> GreenRamp() {
    std::vector<TColor32> pixels;
    for (int g = 0; g < 256; ++g)
        pixels.push_back(Color32(255, 0, static_cast<std::uint8_t>(g), 0));
    return pixels;
}
// The ramp splits at (0 + 255) div 2 = 127, and 127 itself goes to the lower box. The box means
// are 8128 div 128 = 63 and 24512 div 128 = 191. Both boxes count 128 pixels, so sorting leaves
// them in this order.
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
    // The fixed seed makes each run see the same colours; the set turns away repeats, so the
    // result holds exactly count different ones.
    std::mt19937 random(seed);
    std::set<TColor32> seen;
    std::vector<TColor32> pixels;
    while (pixels.size() < count) {
        const TColor32 c = random();
        if (seen.insert(c).second) pixels.push_back(c);
    }
    return pixels;
}

// With as many boxes as colours, splitting goes on until each box holds a single colour, whose
// mean is the colour itself. The order of the boxes is left open, so the check goes through the
// index to the palette.
TEST(MedianCutReduce, KeepsExactly4096DistinctColours) {
    const std::vector<TColor32> pixels = DistinctColours(4096, 1);
    const TReduction r = Reduce(pixels, 4096);
    ASSERT_EQ(Detail::ColorBoxes().size(), 4096u);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(r.Palette[r.Indices[i]], pixels[i]) << "pixel " << i;
}

TEST(MedianCutReduce, LimitsRequestsAboveTheTableTo4096Boxes) {
    const std::vector<TColor32> pixels = DistinctColours(5000, 2);
    // The palette has 65535 entries, but the box table ends at 4096; the entries after it must
    // still be written, as opaque black.
    const TReduction r = Reduce(pixels, 65535);
    ASSERT_EQ(Detail::ColorBoxes().size(), 4096u);
    EXPECT_TRUE(std::all_of(r.Palette.begin() + 4096, r.Palette.end(),
                            [](TColor32 c) { return c == kOpaqueBlack; }));
    EXPECT_TRUE(
        std::all_of(r.Indices.begin(), r.Indices.end(), [](std::uint16_t i) { return i < 4096; }));
}

// Invariants on random images: the box of every pixel contains it, counts add up and fall.
TEST(MedianCutReduce, BoxesContainTheirPixelsAndAreSortedByCount) {
    // The generator is shared by all sizes below, so each value of n gets a different image, and
    // the same one on each run.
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
            // Equal counts are allowed next to each other; only a rise is wrong.
            if (i > 0) {
                EXPECT_GE(boxes[i - 1].Count, boxes[i].Count) << "n " << n;
            }
        }
        // Each pixel was counted into exactly one box, so splitting must neither lose nor double
        // any.
        EXPECT_EQ(total, static_cast<std::int64_t>(pixels.size()));
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The mask is 255 here, so pixels and boxes are compared without dropped bits.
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
    // Five bytes for four pixels: the last one must still be 9 afterwards, which shows that an
    // index takes one byte and nothing is written past the fourth.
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
    // The histogram is cleared and nothing is counted, so the build has no colours to work on. It
    // falls back to one box and keeps what the previous build left in box 0, here the colour 1, 2,
    // 3, 4. The call above is needed to put a known colour there.
    const TReduction r = Reduce({}, 3);
    EXPECT_EQ(r.Palette, (std::vector<TColor32>{Color32(1, 2, 3, 4), kOpaqueBlack, kOpaqueBlack}));
    EXPECT_EQ(Detail::ColorBoxes().size(), 1u);
}

// ---- Step subsets
// --------------------------------------------------------------------------------

constexpr TReduceSteps kCount{TReduceStep::ClearHistogram, TReduceStep::CountColors};
// Counts on top of the histogram as it stands, for the second and later images of a shared
// palette.
constexpr TReduceSteps kCountMore{TReduceStep::CountColors};
// Uses only the counts gathered so far, so it can be called with no pixels.
constexpr TReduceSteps kBuild{TReduceStep::BuildColorMap};
// Uses only the boxes of the last build; neither histogram nor palette is needed.
constexpr TReduceSteps kMap{TReduceStep::MapPixels};

// A step sets the bit at its ordinal: BuildColorMap is 2, hence 0x04, and the four steps together
// fill the low four bits.
TEST(ReduceSteps, BitsFollowTheOrdinals) {
    EXPECT_EQ(kAllReduceSteps.Bits(), 0x0F);
    EXPECT_EQ(kBuild.Bits(), 0x04);
    EXPECT_FALSE(kCount.Contains(TReduceStep::MapPixels));
}

// The order of calls matters: the first image clears and counts, later ones only count, one build
// follows, and then each image is mapped by itself.
TEST(ReduceSteps, CountingAcrossCallsBuildsOnePaletteForAll) {
    const std::vector<TColor32> red(1, Color32(255, 255, 0, 0));
    const std::vector<TColor32> blue(2, Color32(255, 0, 0, 255));
    const TReduction first = Reduce(red, 4, 255, kCount);
    EXPECT_EQ(first.Indices, std::vector<std::uint16_t>(1, 0xBEEF)) << "indices written";
    (void)Reduce(blue, 4, 255, kCountMore);
    // Blue was counted twice and red once, so blue becomes entry 0 and red entry 1. Had the second
    // call cleared the histogram, red would be missing.
    const TReduction built = Reduce({}, 4, 255, kBuild);
    EXPECT_EQ(built.Palette, (std::vector<TColor32>{blue[0], red[0], kOpaqueBlack, kOpaqueBlack}));
    EXPECT_EQ(Reduce(red, 4, 255, kMap).Indices, std::vector<std::uint16_t>(1, 1));
    EXPECT_EQ(Reduce(blue, 4, 255, kMap).Indices, std::vector<std::uint16_t>(2, 0));
    // MapPixels alone never touches the palette.
    const std::vector<TColor32> untouched = Reduce(blue, 4, 255, kMap).Palette;
    // Reduce fills its palette with this sentinel before the call, so finding it in all four
    // entries means nothing was written.
    EXPECT_EQ(untouched, std::vector<TColor32>(4, Color32(TColor32Rec{1, 2, 3, 4})));
}

TEST(ReduceSteps, ClearHistogramDropsEarlierCounts) {
    (void)Reduce({Color32(255, 255, 0, 0)}, 4, 255, kCount);
    (void)Reduce({Color32(255, 0, 255, 0)}, 4, 255, kCount);
    // Only green is left to build from. If the red count had survived the second clear there would
    // be two boxes.
    const TReduction built = Reduce({}, 4, 255, kBuild);
    EXPECT_EQ(built.Palette[0], Color32(255, 0, 255, 0));
    EXPECT_EQ(Detail::ColorBoxes().size(), 1u);
}

TEST(ReduceSteps, MapPixelsUsesTheBoxesOfTheLastBuild) {
    (void)Reduce({kBlack, kWhite, kWhite}, 2);
    // White maps to box 0, black to box 1, a colour in no box to 0.
    const TReduction mapped = Reduce({kBlack, kWhite, Color32(255, 9, 9, 9)}, 2, 255, kMap);
    // An index of 0 thus has two meanings: the pixel lies in box 0, or in no box at all.
    EXPECT_EQ(mapped.Indices, (std::vector<std::uint16_t>{1, 0, 0}));
}

// ---- Fast lookup against the linear search ------------------------------------------------------

TColorBox RandomBox(std::mt19937& random) {
    // About one box in eight is empty: its minima of 256 and maxima of -1 exclude each byte value,
    // so neither search may ever return it.
    if (random() % 8 == 0) return TColorBox{256, -1, 256, -1, 256, -1, 256, -1, 0, {}, nullptr};
    // Draws two bytes and orders them, so the range always holds at least one value; equal draws
    // give a range of one.
    const auto range = [&](std::int32_t& lo, std::int32_t& hi) {
        const std::int32_t a = static_cast<std::int32_t>(random() % 256);
        const std::int32_t b = static_cast<std::int32_t>(random() % 256);
        lo = std::min(a, b);
        hi = std::max(a, b);
        // The raised maximum lies between 255 and 510. As a channel ends at 255, such a range has
        // no upper limit in effect, and the lookup must cope with a bound that is no valid byte.
        if (random() % 16 == 0) hi += 255;  // a masked maximum may pass 255
    };
    TColorBox box{};
    range(box.AlphaMin, box.AlphaMax);
    range(box.RedMin, box.RedMax);
    range(box.GreenMin, box.GreenMax);
    range(box.BlueMin, box.BlueMax);
    return box;
}

// Random boxes overlap, so a colour often lies in several of them, and both searches must then
// settle on the same one. The sizes cover an empty table, a single box, the full 4096 and the
// values on both sides of 64.
TEST(ColorBoxLookup, FindsTheSameBoxAsTheLinearSearchOnRandomTables) {
    std::mt19937 random(4);
    for (const std::size_t count : {0u, 1u, 63u, 64u, 65u, 300u, 4096u}) {
        std::vector<TColorBox> boxes;
        for (std::size_t i = 0; i < count; ++i) boxes.push_back(RandomBox(random));
        // The lookup is built after the last box has been added, since growing the vector may move
        // the boxes.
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
    // 0xFF drops nothing and 0xF0 the low bits, 0xAA keeps bits with gaps between them, and 0x00
    // turns all colours into one entry, so a single box remains.
    for (const std::uint8_t mask : {0xFF, 0xF0, 0xAA, 0x00}) {
        for (const std::int32_t n : {2, 17, 256, 4096}) {
            std::vector<TColor32> image(4000), other(4000);
            // Keeping only the top 3 to 6 bits of a channel makes values repeat, while the second
            // image may hold any colour, also ones that lie in no box.
            for (TColor32& p : image) p = random() & 0xE0F0F8FCu;
            for (TColor32& p : other) p = random();
            const TReduction reduced = Reduce(image, n, mask);
            // Only maps, so the boxes built from the first image stay in place and both
            // comparisons below can search the same table.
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

// ---- Oracle: the algorithm step by step, with bucket lists and a linear box search -----------

// Counts colours into 32768 hashed buckets of linked entries, splits boxes by moving entries
// between lists and maps every pixel by searching the boxes in table order. Slow and literal.
class TReferenceMedianCut {
    // One masked colour and the number of its pixels. Next links the entry into a single list at a
    // time: first its hash bucket, later the box that owns its colour.
    struct TEntry {
        std::uint8_t B, G, R, A;
        std::int32_t Count;
        TEntry* Next;
    };

public:
    // An empty box has its minima above and its maxima below each byte value, so the first entry
    // passed to Widen sets both ends of each range.
    struct TBox {
        std::int32_t AlphaMin = 256, AlphaMax = -1, RedMin = 256, RedMax = -1, GreenMin = 256,
                     GreenMax = -1, BlueMin = 256, BlueMax = -1;
        std::int64_t Count = 0;
        TColor32Rec Color{};
        // Head of the box's list, used only during a build; the entries themselves live in FStore.
        TEntry* Entries = nullptr;
    };

    // Adds to the counts already in the buckets and never clears them, so an image counted in two
    // parts gives the same totals as in one.
    void CountColors(const std::uint8_t* bits, std::size_t count, const TFormatInfo& info,
                     std::uint8_t mask) {
        for (std::size_t i = 0; i < count; ++i) {
            TColor32Rec c =
                Color32Rec(GenericReadPixel32(bits + i * info.BytesPerPixel, info, nullptr));
            // Masking comes before hashing and comparing, so colours that differ only in dropped
            // bits share an entry: under 0xF0 both 0x10 and 0x1F count as 0x10.
            c.B &= mask;
            c.G &= mask;
            c.R &= mask;
            c.A &= mask;
            // The sum can reach 255 x 190 = 48450, so it is cut to 15 bits to stay within the
            // 32768 buckets. Opaque red gives 255 + 255 x 59 = 15300. The reference to the head
            // lets a new entry be put in front of the list.
            TEntry*& head = FBuckets[(c.B * 11 + c.A + c.R * 59 + c.G * 119) & 0x7FFF];
            TEntry* e = head;
            while (e != nullptr && !(e->B == c.B && e->G == c.G && e->R == c.R && e->A == c.A))
                e = e->Next;
            if (e != nullptr) {
                // The count stops at its largest value rather than overflow.
                if (e->Count < INT32_MAX) ++e->Count;
            } else {
                FStore.push_back(TEntry{c.B, c.G, c.R, c.A, 1, head});
                head = &FStore.back();
            }
        }
    }

    // Gathers all entries into one box, splits until the limit is reached or nothing can be split,
    // then sets colours, widens the ranges for the mask and sorts. The sort comes last, because
    // splitting and its ties depend on the order in which the boxes were made.
    void BuildColorMap(std::int32_t n, std::uint8_t mask, std::vector<TColor32>& palette) {
        // Without any counted colours this stays 1 and box 0 keeps what it held before, which is
        // the behaviour EmptyImageKeepsBoxZeroAndFillsBlack expects.
        FBoxCount = 1;
        if (std::any_of(FBuckets.begin(), FBuckets.end(), [](TEntry* e) { return e != nullptr; })) {
            FBoxes[0] = TBox{};
            for (TEntry*& head : FBuckets) {
                if (head == nullptr) continue;
                TEntry* tail = head;
                for (TEntry* e = head; e != nullptr; e = e->Next) {
                    Widen(FBoxes[0], *e);
                    tail = e;
                }
                // Hooks the whole bucket list in front of the box's list. The bucket is emptied
                // afterwards, so a later build sees only colours counted after this one.
                tail->Next = FBoxes[0].Entries;
                FBoxes[0].Entries = head;
                head = nullptr;
            }
            // A request below one still gives one box, and a large one stops at the size of the
            // table.
            const std::int32_t limit = std::clamp(n, 1, kMaxReducedColors);
            while (FBoxCount < limit) {
                std::int32_t picked = 0;
                // Only a higher score replaces the pick, so among equal scores the lowest box is
                // split.
                for (std::int32_t i = 1; i < FBoxCount; ++i)
                    if (Score(FBoxes[i]) > Score(FBoxes[picked])) picked = i;
                const std::int32_t s = Score(FBoxes[picked]);
                // A score of 0 is the highest there is, so each box holds a single colour and the
                // palette is exact.
                if (s == 0) break;
                // The lower half stays at its position and the upper half goes to the end of the
                // table.
                Split(FBoxes[picked], FBoxes[FBoxCount], s);
                ++FBoxCount;
            }
            for (std::int32_t i = 0; i < FBoxCount; ++i) {
                TBox& b = FBoxes[i];
                // The sums are 64 bits wide, as a channel value times a count can exceed 32 bits.
                // The divisor is never 0: a split leaves at least one entry on each side.
                std::int64_t sumB = 0, sumG = 0, sumR = 0, sumA = 0, sum = 0;
                for (const TEntry* e = b.Entries; e != nullptr; e = e->Next) {
                    sumB += std::int64_t{e->B} * e->Count;
                    sumG += std::int64_t{e->G} * e->Count;
                    sumR += std::int64_t{e->R} * e->Count;
                    sumA += std::int64_t{e->A} * e->Count;
                    sum += e->Count;
                }
                b.Color = TColor32Rec{
                    static_cast<std::uint8_t>(sumB / sum), static_cast<std::uint8_t>(sumG / sum),
                    static_cast<std::uint8_t>(sumR / sum), static_cast<std::uint8_t>(sumA / sum)};
                b.Entries = nullptr;
                // Pixels are mapped with their full values, so each maximum is raised by the
                // dropped bits. Under 0xF0 a box holding only 0x10 becomes 0x10 to 0x1F and
                // catches a pixel of 0x1F.
                const std::int32_t unmasked = 255 & ~mask;
                for (std::int32_t* min : {&b.AlphaMin, &b.RedMin, &b.GreenMin, &b.BlueMin})
                    *min &= mask;
                for (std::int32_t* max : {&b.AlphaMax, &b.RedMax, &b.GreenMax, &b.BlueMax})
                    *max = (*max & mask) + unmasked;
            }
            // A selection sort with swaps, not a stable sort, and the difference shows in the
            // indices. Counts 1, 1, 2 swap the first and third box, so the box from position 1
            // stays in the middle and the one from position 0 ends last; a stable sort would keep
            // those two in order.
            for (std::int32_t i = 0; i + 1 < FBoxCount; ++i) {
                std::int32_t largest = i;
                for (std::int32_t j = i + 1; j < FBoxCount; ++j)
                    if (FBoxes[j].Count > FBoxes[largest].Count) largest = j;
                if (largest != i) std::swap(FBoxes[i], FBoxes[largest]);
            }
        }
        palette.clear();
        // Box colours come first and opaque black fills the rest, so the palette always gets n
        // entries.
        for (std::int32_t i = 0; i < n; ++i)
            palette.push_back(i < FBoxCount ? Color32(FBoxes[i].Color) : kOpaqueBlack);
    }

    // The first box in table order wins, and a colour in no box gives 0. The pixel is passed
    // unmasked.
    std::int32_t MapToBox(TColor32Rec c) const {
        for (std::int32_t i = 0; i < FBoxCount; ++i) {
            const TBox& b = FBoxes[i];
            if (b.AlphaMin <= c.A && c.A <= b.AlphaMax && b.RedMin <= c.R && c.R <= b.RedMax &&
                b.GreenMin <= c.G && c.G <= b.GreenMax && b.BlueMin <= c.B && c.B <= b.BlueMax)
                return i;
        }
        return 0;
    }

    std::vector<TBox> Boxes() const { return {FBoxes.begin(), FBoxes.begin() + FBoxCount}; }

private:
    // The comparisons run on 32-bit values, because the starting bounds 256 and -1 do not fit in a
    // byte.
    static void Widen(TBox& b, const TEntry& e) {
        b.AlphaMin = std::min<std::int32_t>(b.AlphaMin, e.A);
        b.AlphaMax = std::max<std::int32_t>(b.AlphaMax, e.A);
        b.RedMin = std::min<std::int32_t>(b.RedMin, e.R);
        b.RedMax = std::max<std::int32_t>(b.RedMax, e.R);
        b.GreenMin = std::min<std::int32_t>(b.GreenMin, e.G);
        b.GreenMax = std::max<std::int32_t>(b.GreenMax, e.G);
        b.BlueMin = std::min<std::int32_t>(b.BlueMin, e.B);
        b.BlueMax = std::max<std::int32_t>(b.BlueMax, e.B);
        b.Count += e.Count;
    }

    // The widest range after weighting: green counts most, then alpha, red and blue. Red 39 x 612
    // and blue 102 x 234 both give 23868, a tie that Split has to settle. Only boxes with entries
    // may be scored.
    static std::int32_t Score(const TBox& b) {
        return std::max({(b.AlphaMax - b.AlphaMin) * 1024, (b.RedMax - b.RedMin) * 612,
                         (b.GreenMax - b.GreenMin) * 1202, (b.BlueMax - b.BlueMin) * 234});
    }

    // Expects s to be the score of low and greater than 0. The axis is the first whose weighted
    // range equals s, in the order alpha, red, green, blue, so a tie between red and blue splits
    // red.
    static void Split(TBox& low, TBox& high, std::int32_t s) {
        std::int32_t v = 0;
        // A pointer to member lets one loop below compare whichever channel is chosen; blue is the
        // default for the last branch.
        std::uint8_t TEntry::*channel = &TEntry::B;
        if ((low.AlphaMax - low.AlphaMin) * 1024 == s) {
            v = (low.AlphaMax + low.AlphaMin) / 2;
            channel = &TEntry::A;
        } else if ((low.RedMax - low.RedMin) * 612 == s) {
            v = (low.RedMax + low.RedMin) / 2;
            channel = &TEntry::R;
        } else if ((low.GreenMax - low.GreenMin) * 1202 == s) {
            v = (low.GreenMax + low.GreenMin) / 2;
            channel = &TEntry::G;
        } else {
            v = (low.BlueMax + low.BlueMin) / 2;
        }
        // Low is both the source and a target, so its list is taken out before the box is reset.
        TEntry* e = low.Entries;
        low = TBox{};
        high = TBox{};
        while (e != nullptr) {
            // Relinking overwrites Next, so the rest of the list is saved first.
            TEntry* const next = e->Next;
            // Values up to the midpoint go low. With a range of 10 to 11 the midpoint is 10, so 10
            // goes low and 11 high: as the range is never empty, both sides get an entry. Widen
            // then gives each side its own tight ranges and count.
            TBox& target = v >= (*e).*channel ? low : high;
            e->Next = target.Entries;
            target.Entries = e;
            Widen(target, *e);
            e = next;
        }
    }

    std::deque<TEntry> FStore;  // stable addresses for the lists
    std::array<TEntry*, 32768> FBuckets{};
    std::vector<TBox> FBoxes = std::vector<TBox>(kMaxReducedColors);
    // Stays 0 until the first build, and MapToBox then answers 0 for any colour.
    std::int32_t FBoxCount = 0;
};

enum class TOraclePixels : std::uint8_t {
    FewColours,   // 40 colours with alpha, repeated at random
    ManyColours,  // random opaque colours, nearly all distinct
    AlphaRamp,    // smooth colours with noise under an alpha ramp
    NarrowRed,    // three red values: a few groups of many pixels each
    RandomBytes,  // any bytes (for the formats read through the generic accessor)
};

// One run of the comparison: the kind and number of source pixels, the palette size, the mask and
// the form of the indices.
struct TOracleCase {
    const char* Name;
    TPixelFormat Source;
    TOraclePixels Pixels;
    std::size_t Count;
    std::int32_t N;
    std::uint8_t Mask;
    std::int32_t IndexBytes;  // 1: Index8; 2: the in-place reduction's buffer
    // Counts the two halves of the image in separate calls and builds afterwards, so the kept
    // histogram is compared too.
    bool CountInTwoCalls;
};

void PrintTo(const TOracleCase& c, std::ostream* os) { *os << c.Name; }

std::vector<std::uint8_t> OraclePixels(const TOracleCase& c) {
    const auto bpp = static_cast<std::size_t>(FindFormatInfo(c.Source)->BytesPerPixel);
    // The seed comes from the case itself, so its random sequence is the same on each run.
    std::mt19937 random(static_cast<std::uint32_t>(c.Count) + static_cast<std::uint32_t>(c.N));
    std::vector<std::uint8_t> bytes(c.Count * bpp);
    // Random bytes need no colour layout, so they work for any pixel size; the loop below writes
    // at most the four bytes of a 32-bit colour.
    if (c.Pixels == TOraclePixels::RandomBytes) {
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
        return bytes;
    }
    std::vector<TColor32> few(40);
    for (TColor32& f : few) f = random();
    // Gives -4 to 4.
    const auto noise = [&] { return static_cast<std::int32_t>(random() % 9) - 4; };
    // Keeps the low eight bits, so noise at the edge wraps: -1 becomes 255. This puts a few
    // far-off values among the smooth ones.
    const auto channel = [](std::int32_t v) { return static_cast<std::uint8_t>(v & 255); };
    for (std::size_t i = 0; i < c.Count; ++i) {
        TColor32 color = 0;
        // The pixels are laid out as rows of 200, which gives the ramp a column and a row to
        // follow.
        const auto x = static_cast<std::int32_t>(i % 200), y = static_cast<std::int32_t>(i / 200);
        switch (c.Pixels) {
            case TOraclePixels::FewColours:
                color = few[random() % few.size()];
                break;
            case TOraclePixels::ManyColours:
                color = 0xFF000000u | (random() & 0xFFFFFFu);
                break;
            case TOraclePixels::AlphaRamp:
                // Alpha runs from 0 in column 0 to 255 in column 199.
                color = Color32(channel(x * 255 / 199), channel(x + noise()), channel(y + noise()),
                                channel((x + y) / 2 + noise()));
                break;
            case TOraclePixels::NarrowRed:
                color = Color32(255, static_cast<std::uint8_t>(random() % 3),
                                static_cast<std::uint8_t>(random()),
                                static_cast<std::uint8_t>(random()));
                break;
            case TOraclePixels::RandomBytes:
                break;
        }
        // A8R8G8B8 keeps all four bytes, R8G8B8 the first three (blue, green, red).
        for (std::size_t k = 0; k < bpp; ++k)
            bytes[i * bpp + k] = static_cast<std::uint8_t>(color >> (8 * k));
    }
    return bytes;
}

class MedianCutOracleTest : public ::testing::TestWithParam<TOracleCase> {};

TEST_P(MedianCutOracleTest, GivesTheBoxesPaletteAndIndicesOfTheStepByStepAlgorithm) {
    const TOracleCase& c = GetParam();
    const TFormatInfo& src = *FindFormatInfo(c.Source);
    TFormatInfo dst = *FindFormatInfo(TPixelFormat::Index8);
    dst.BytesPerPixel = c.IndexBytes;
    const std::vector<std::uint8_t> pixels = OraclePixels(c);
    // Without the split the first part is the whole image and the second holds no pixels, so the
    // reference can always be called twice.
    const std::size_t half = c.CountInTwoCalls ? c.Count / 2 : c.Count;

    TReferenceMedianCut reference;
    reference.CountColors(pixels.data(), half, src, c.Mask);
    reference.CountColors(pixels.data() + half * src.BytesPerPixel, c.Count - half, src, c.Mask);
    std::vector<TColor32> expectedPalette;
    reference.BuildColorMap(c.N, c.Mask, expectedPalette);

    std::vector<std::uint8_t> indices(c.Count * static_cast<std::size_t>(c.IndexBytes));
    std::vector<TColor32Rec> palette(static_cast<std::size_t>(c.N));
    if (c.CountInTwoCalls) {
        // Counting writes neither indices nor palette, so both pointers may be null here.
        MedianCutReduce(static_cast<std::int64_t>(half), pixels.data(), nullptr, src, dst, c.N,
                        c.Mask, nullptr, {TReduceStep::ClearHistogram, TReduceStep::CountColors});
        MedianCutReduce(static_cast<std::int64_t>(c.Count - half),
                        pixels.data() + half * src.BytesPerPixel, nullptr, src, dst, c.N, c.Mask,
                        nullptr, {TReduceStep::CountColors});
        // The build uses the counts of both halves, and the mapping then runs over the whole image
        // in one go.
        MedianCutReduce(static_cast<std::int64_t>(c.Count), pixels.data(), indices.data(), src, dst,
                        c.N, c.Mask, palette.data(),
                        {TReduceStep::BuildColorMap, TReduceStep::MapPixels});
    } else {
        MedianCutReduce(static_cast<std::int64_t>(c.Count), pixels.data(), indices.data(), src, dst,
                        c.N, c.Mask, palette.data());
    }

    const auto boxes = Detail::ColorBoxes();
    const auto expectedBoxes = reference.Boxes();
    // The sizes must agree before the loop, which indexes both tables.
    ASSERT_EQ(boxes.size(), expectedBoxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const TColorBox& b = boxes[i];
        const TReferenceMedianCut::TBox& e = expectedBoxes[i];
        // Gathering the nine numbers into vectors makes a failure print the whole box at once.
        ASSERT_EQ(std::vector<std::int64_t>({b.AlphaMin, b.AlphaMax, b.RedMin, b.RedMax, b.GreenMin,
                                             b.GreenMax, b.BlueMin, b.BlueMax, b.Count}),
                  std::vector<std::int64_t>({e.AlphaMin, e.AlphaMax, e.RedMin, e.RedMax, e.GreenMin,
                                             e.GreenMax, e.BlueMin, e.BlueMax, e.Count}))
            << "box " << i;
    }
    for (std::size_t i = 0; i < palette.size(); ++i)
        ASSERT_EQ(Color32(palette[i]), expectedPalette[i]) << "palette entry " << i;
    for (std::size_t i = 0; i < c.Count; ++i) {
        const std::uint8_t* p = pixels.data() + i * static_cast<std::size_t>(src.BytesPerPixel);
        // The reference maps the pixel as read, without the mask, through its widened boxes.
        const std::int32_t expected =
            reference.MapToBox(Color32Rec(GenericReadPixel32(p, src, nullptr)));
        std::int32_t index = indices[i * static_cast<std::size_t>(c.IndexBytes)];
        // A 2-byte index is put together low byte first.
        if (c.IndexBytes == 2) index |= indices[i * 2 + 1] << 8;
        ASSERT_EQ(index, expected) << "pixel " << i;
    }
}

// The fast paths chosen by size: fewer than 16384 pixels are sorted, larger runs are grouped by
// alpha and red, and a group of 16384 pixels or more is read back by scanning.
using F = TPixelFormat;
using P = TOraclePixels;
// clang-format off
const TOracleCase kOracleCases[] = {
    {"FewColoursSorted",         F::A8R8G8B8,     P::FewColours,  3000,  16,   0xFF, 1, false},
    {"FewColoursGroupedKept",    F::A8R8G8B8,     P::FewColours,  40000, 256,  0xFF, 1, false},
    {"ManyColoursTo2",           F::A8R8G8B8,     P::ManyColours, 40000, 2,    0xFF, 1, false},
    {"ManyColoursTo256",         F::A8R8G8B8,     P::ManyColours, 40000, 256,  0xFF, 2, false},
    {"ManyColoursTo4096",        F::A8R8G8B8,     P::ManyColours, 20000, 4096, 0xFF, 2, false},
    {"ManyColoursMaskFC",        F::A8R8G8B8,     P::ManyColours, 40000, 16,   0xFC, 1, false},
    {"AlphaRampTo256",           F::A8R8G8B8,     P::AlphaRamp,   40000, 256,  0xFF, 1, false},
    {"AlphaRampMaskF0",          F::A8R8G8B8,     P::AlphaRamp,   40000, 256,  0xF0, 2, false},
    {"AlphaRampSortedMaskF0",    F::A8R8G8B8,     P::AlphaRamp,   5000,  16,   0xF0, 1, false},
    {"LargeGroupsScanned",       F::A8R8G8B8,     P::NarrowRed,   70000, 256,  0xFF, 2, false},
    {"LargeGroupsMaskF0To4096",  F::A8R8G8B8,     P::NarrowRed,   70000, 4096, 0xF0, 2, false},
    {"CountedInTwoCalls",        F::A8R8G8B8,     P::ManyColours, 40000, 256,  0xFF, 2, true},
    {"FewColoursInTwoCalls",     F::A8R8G8B8,     P::FewColours,  40000, 16,   0xF0, 1, true},
    {"Rgb24Source",              F::R8G8B8,       P::ManyColours, 40000, 256,  0xFF, 1, false},
    {"Gray8Source",              F::Gray8,        P::RandomBytes, 30000, 16,   0xFF, 1, false},
    {"Argb64SourceMaskFC",       F::A16R16G16B16, P::RandomBytes, 30000, 256,  0xFC, 2, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Random, MedianCutOracleTest, ::testing::ValuesIn(kOracleCases),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace Kovrel
