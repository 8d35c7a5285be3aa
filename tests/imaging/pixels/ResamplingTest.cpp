/*
 * Checks image scaling from its parts up to whole rectangles. The kernels are tested first as
 * plain functions, then the contributor tables built from them, which list the source positions
 * and weights for each destination position. After that, ResampleRect and NearestRect run on small
 * images with results worked out by hand. ResampleRect can run by its own loops or by the
 * catalogue's pixel accessors, and several tests run both paths and hold them to the same result.
 * The accessor path needs float accessors in the catalogue, so those tests ask AccessorsWired
 * first. The row cache budget is shared state, which a test that changes it must put back.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/Resampling.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using K = TResampleKernel;
using Detail::TResamplePath;

// The parameterised suites take their kernels from this list, so a kernel missing here is left out
// of them without any failure.
constexpr std::array kAllKernels = {K::Box,       K::Triangle,  K::Cosine,  K::Hermite,
                                    K::Quadratic, K::Gaussian,  K::BSpline, K::Lanczos3,
                                    K::Mitchell,  K::CatmullRom};

// The name is looked up by the enumerator's number, so the table must keep the order of the
// enumeration and grow with it. The names also become test names, which limits them to letters,
// digits and underscores.
const char* KernelName(K kernel) {
    static constexpr const char* kNames[] = {"Box",       "Triangle",  "Cosine",  "Hermite",
                                             "Quadratic", "Gaussian",  "BSpline", "Lanczos3",
                                             "Mitchell",  "CatmullRom"};
    return kNames[static_cast<int>(kernel)];
}

// The float nearest to 1/255, given by its bits so that the value can't depend on how a division
// is rounded.
const float kOneOver255 = std::bit_cast<float>(0x3B808081u);

// Sets each byte of the image to the fill value. Tests pass a value such as 0xEE for a
// destination, so that pixels which were never written can be told from pixels written as 0.
TImageGuard MakeImage(std::int32_t width, std::int32_t height, F format, std::uint8_t fill = 0) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    std::memset(image->Bits, fill, static_cast<std::size_t>(image->Size));
    return image;
}

// The index counts floats from the start of the image and not bytes or pixels: channel ch of pixel
// n is n x 4 + ch in a four-channel format. Copying with memcpy avoids reading the byte buffer
// through a float pointer.
float FloatAt(const TImageData& image, std::size_t index) {
    float v;
    std::memcpy(&v, image.Bits + index * sizeof v, sizeof v);
    return v;
}
void SetFloat(TImageData& image, std::size_t index, float v) {
    std::memcpy(image.Bits + index * sizeof v, &v, sizeof v);
}

// The catalogue's float accessors are installed by pixel conversion; the reference loops need
// them.
bool AccessorsWired(F format) {
    const TFormatInfo* info = FindFormatInfo(format);
    // Both directions are needed, as the reference loops read source pixels and write destination
    // pixels. An unknown format counts as not wired.
    return info != nullptr && info->ReadPixelFP != nullptr && info->WritePixelFP != nullptr;
}

// ---- Kernels --------------------------------------------------------------------------------

struct TKernelCase {
    // One point on one kernel. The name is passed on as the test's name, so no two rows may share
    // it.
    const char* Name;
    K Kernel;
    float X;
    float Expected;
};
class KernelValueTest : public ::testing::TestWithParam<TKernelCase> {};

TEST_P(KernelValueTest, MatchesTheKernelDefinition) {
    const TKernelCase& c = GetParam();
    // The function is taken from the table by enumerator and not called by its own name, so a
    // kernel stored in the wrong slot fails here as well.
    const float got = KernelFunction[c.Kernel](c.X);
    // Zeros and ones are exact; elsewhere single precision (with cancellation in the cubic
    // polynomials near their knots) is held to a tight absolute bound.
    if (c.Expected == 0.0f || c.Expected == 1.0f)
        EXPECT_EQ(got, c.Expected);
    else
        EXPECT_NEAR(got, c.Expected, 2e-7);
    // The box includes only one of its edges: it gives 1 at 0.5 but 0 at -0.5. Were both included,
    // a position exactly between two pixels would count both in full. It is therefore the one
    // kernel left out of the symmetry check.
    if (c.Kernel != K::Box) {
        EXPECT_EQ(KernelFunction[c.Kernel](-c.X), got) << "symmetric";
    }
}

// The points are centres, edges and places where the formula changes. Some can be checked by hand:
// the triangle at 0.25 is 1 - 0.25 = 0.75, the quadratic at 1 is 0.5 x 0.5 x 0.5 = 0.125, and the
// Hermite at 0.5 is 2 x 0.125 - 3 x 0.25 + 1 = 0.5. Lanczos3, Mitchell and CatmullRom are negative
// at 1.5, and OvershootTest relies on those lobes.
INSTANTIATE_TEST_SUITE_P(
    Kernels, KernelValueTest,
    ::testing::Values(TKernelCase{"BoxLowEdgeExcluded", K::Box, -0.5f, 0.0f},
                      TKernelCase{"BoxHighEdgeIncluded", K::Box, 0.5f, 1.0f},
                      TKernelCase{"BoxOutside", K::Box, 0.75f, 0.0f},
                      TKernelCase{"TriangleQuarter", K::Triangle, 0.25f, 0.75f},
                      TKernelCase{"TriangleEdge", K::Triangle, 1.0f, 0.0f},
                      TKernelCase{"CosineQuarter", K::Cosine, 0.25f, 0.8535534f},
                      TKernelCase{"CosineEdge", K::Cosine, 1.0f, 0.0f},
                      TKernelCase{"HermiteHalf", K::Hermite, 0.5f, 0.5f},
                      TKernelCase{"QuadraticCentre", K::Quadratic, 0.0f, 0.75f},
                      TKernelCase{"QuadraticOne", K::Quadratic, 1.0f, 0.125f},
                      TKernelCase{"QuadraticEdge", K::Quadratic, 1.5f, 0.0f},
                      TKernelCase{"GaussianCentre", K::Gaussian, 0.0f, 0.7978846f},
                      TKernelCase{"GaussianHalf", K::Gaussian, 0.5f, 0.48394145f},
                      TKernelCase{"GaussianFar", K::Gaussian, 4.0f, 1.0104542e-14f},
                      TKernelCase{"BSplineCentre", K::BSpline, 0.0f, 0.6666667f},
                      TKernelCase{"BSplineOne", K::BSpline, 1.0f, 1.0f / 6.0f},
                      TKernelCase{"BSplineEdge", K::BSpline, 2.0f, 0.0f},
                      TKernelCase{"Lanczos3Centre", K::Lanczos3, 0.0f, 1.0f},
                      TKernelCase{"Lanczos3Half", K::Lanczos3, 0.5f, 0.6079271f},
                      TKernelCase{"Lanczos3NegativeLobe", K::Lanczos3, 1.5f, -0.13509491f},
                      TKernelCase{"Lanczos3Edge", K::Lanczos3, 3.0f, 0.0f},
                      TKernelCase{"MitchellCentre", K::Mitchell, 0.0f, 0.8888889f},
                      TKernelCase{"MitchellOne", K::Mitchell, 1.0f, 1.0f / 18.0f},
                      TKernelCase{"MitchellNegativeLobe", K::Mitchell, 1.5f, -0.034722222f},
                      TKernelCase{"CatmullRomCentre", K::CatmullRom, 0.0f, 1.0f},
                      TKernelCase{"CatmullRomHalf", K::CatmullRom, 0.5f, 0.5625f},
                      TKernelCase{"CatmullRomOne", K::CatmullRom, 1.0f, 0.0f},
                      TKernelCase{"CatmullRomNegativeLobe", K::CatmullRom, 1.5f, -0.0625f},
                      TKernelCase{"CatmullRomEdge", K::CatmullRom, 2.0f, 0.0f}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(KernelTableTest, RadiiAreTheSupportHalfWidths) {
    // The values follow the order of the enumeration. The box has radius 1 although it is already
    // 0 beyond 0.5, so the radius bounds the search for contributors and needn't be the exact
    // width.
    const std::array<float, kResampleKernelCount> expected = {1.0f,  1.0f, 1.0f, 1.0f, 1.5f,
                                                              1.25f, 2.0f, 3.0f, 2.0f, 2.0f};
    for (const K kernel : kAllKernels) {
        const float radius = KernelRadius[kernel];
        EXPECT_EQ(radius, expected[static_cast<std::size_t>(kernel)]) << KernelName(kernel);
        // Every kernel except the Gaussian vanishes at its radius and beyond.
        if (kernel != K::Gaussian) {
            EXPECT_EQ(KernelFunction[kernel](radius), 0.0f) << KernelName(kernel);
            EXPECT_EQ(KernelFunction[kernel](radius + 0.5f), 0.0f) << KernelName(kernel);
        }
    }
}

// ---- Contributor tables ---------------------------------------------------------------------

std::vector<std::pair<std::int32_t, float>> Pairs(const TCluster& cluster) {
    // Turns a cluster into plain pairs, which can be compared with a literal list in one
    // expectation and are printed in full when they differ. The order is kept, so the tests check
    // the order of the contributors too.
    std::vector<std::pair<std::int32_t, float>> pairs;
    for (const TPointRec& p : cluster) pairs.emplace_back(p.SourceIndex, p.Weight);
    return pairs;
}
using TPairs = std::vector<std::pair<std::int32_t, float>>;

TEST(BuildContributorsTest, WorkedClusters) {
    // Enlarging two positions to four: the outer weights fall onto the clamped edge.
    const TMappingTable up = BuildContributors(0, 4, 0, 2, TriangleKernel, 1.0f);
    // Destination 0 has its centre at 0.5 / 2 - 0.5 = -0.25 in the source. Position -1 is 0.75
    // away and weighs 0.25, position 0 is 0.25 away and weighs 0.75. Position -1 doesn't exist and
    // becomes 0, but it stays a separate contributor and isn't merged with the other.
    ASSERT_EQ(up.size(), 4u);
    EXPECT_EQ(Pairs(up[0]), (TPairs{{0, 0.25f}, {0, 0.75f}}));
    EXPECT_EQ(Pairs(up[1]), (TPairs{{0, 0.75f}, {1, 0.25f}}));
    EXPECT_EQ(Pairs(up[2]), (TPairs{{0, 0.25f}, {1, 0.75f}}));
    EXPECT_EQ(Pairs(up[3]), (TPairs{{1, 0.75f}, {1, 0.25f}}));

    // Shrinking four to two: the kernel widens to two source pixels either side.
    const TMappingTable down = BuildContributors(0, 2, 0, 4, TriangleKernel, 1.0f);
    // Destination 0 now has its centre at 0.5 x 2 - 0.5 = 0.5. Positions -1 to 2 are 1.5, 0.5, 0.5
    // and 1.5 away; halved for the wider kernel, they weigh 0.25, 0.75, 0.75 and 0.25. Halving
    // those as well makes the sum 1, which gives 0.125 and 0.375.
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(Pairs(down[0]), (TPairs{{0, 0.125f}, {0, 0.375f}, {1, 0.375f}, {2, 0.125f}}));
    EXPECT_EQ(Pairs(down[1]), (TPairs{{1, 0.125f}, {2, 0.375f}, {3, 0.375f}, {3, 0.125f}}));

    // Source and destination offsets move the indices along; the clamping follows the range.
    const TMappingTable shifted = BuildContributors(10, 14, 20, 22, TriangleKernel, 1.0f);
    // The same two-to-four case as above, with sources 20 and 21. The clusters are counted from 0
    // although the destination starts at 10, so a caller has to subtract the start of the range.
    ASSERT_EQ(shifted.size(), 4u);
    EXPECT_EQ(Pairs(shifted[0]), (TPairs{{20, 0.25f}, {20, 0.75f}}));
    EXPECT_EQ(Pairs(shifted[3]), (TPairs{{21, 0.75f}, {21, 0.25f}}));
}

TEST(BuildContributorsTest, SingleSourceAndEmptyRanges) {
    // With a single source position there is nothing to weigh, so each cluster is that position
    // with weight 1, even for a kernel with negative lobes.
    const TMappingTable one = BuildContributors(3, 8, 7, 8, Lanczos3Kernel, 3.0f);
    ASSERT_EQ(one.size(), 5u);
    for (const TCluster& cluster : one) EXPECT_EQ(Pairs(cluster), (TPairs{{7, 1.0f}}));

    // Ranges exclude their upper end, so 5 to 5 holds nothing. An empty source or an empty
    // destination gives an empty table and not a table of empty clusters. The last line shows that
    // the empty destination also wins over the single-source case.
    EXPECT_TRUE(BuildContributors(0, 4, 5, 5, TriangleKernel, 1.0f).empty());
    EXPECT_TRUE(BuildContributors(2, 2, 0, 4, TriangleKernel, 1.0f).empty());
    EXPECT_TRUE(BuildContributors(0, 0, 3, 4, TriangleKernel, 1.0f).empty());
}

TEST(BuildContributorsTest, MiddleContributorCarriesTheCorrection) {
    // The Gaussian has no cut-off, so all five positions within 1.25 + rounding contribute and
    // their raw sum is not 1; only the middle one (index 5 div 2) absorbs the difference.
    const TMappingTable table = BuildContributors(0, 2, 0, 2, GaussianKernel, 1.25f);
    ASSERT_EQ(table.size(), 2u);
    const TCluster& c = table[0];  // centre 0, positions -2 .. 2
    ASSERT_EQ(c.size(), 5u);
    // With equal sizes the scale is 1, so the five positions lie at whole distances 2, 1, 0, 1 and
    // 2 from the centre.
    const float k2 = GaussianKernel(2.0f);
    const float k1 = GaussianKernel(1.0f);
    const float k0 = GaussianKernel(0.0f);
    // Starting at -1 leaves just the excess over 1, here about 0.014. Float sums depend on their
    // order, so the weights are added in the order of the cluster; the exact comparison below
    // would otherwise fail in the last bit.
    float total = -1.0f;
    for (const float w : {k2, k1, k0, k1, k2}) total = total + w;
    // If the weights happened to add up to 1, the test would pass without any correction being
    // made.
    ASSERT_NE(total, 0.0f);
    EXPECT_EQ(Pairs(c), (TPairs{{0, k2}, {0, k1}, {0, k0 - total}, {1, k1}, {1, k2}}));
}

class ContributorsPerKernelTest : public ::testing::TestWithParam<K> {};

TEST_P(ContributorsPerKernelTest, WeightsSumToOneInsideTheSource) {
    const K kernel = GetParam();
    struct TAxis {
        // Both ranges include the low end and exclude the high one.
        std::int32_t DstLow, DstHigh, SrcLow, SrcHigh;
    };
    // The axes cover shrinking and enlarging, mild and extreme, equal sizes, a destination that
    // starts below zero and a source that ends at INT32_MAX. In the last one, the centre plus the
    // kernel's reach goes past the 32-bit range, so the positions have to be worked out in
    // something wider before they are clamped.
    const TAxis axes[] = {
        {0, 3, 0, 7},    {0, 17, 0, 7},   {5, 12, 100, 103}, {0, 100, 0, 3},
        {0, 2, 0, 1000}, {-4, 9, 40, 51}, {0, 7, 0, 7},      {0, 3, INT32_MAX - 9, INT32_MAX}};
    for (const TAxis& a : axes) {
        const TMappingTable table = BuildContributors(a.DstLow, a.DstHigh, a.SrcLow, a.SrcHigh,
                                                      KernelFunction[kernel], KernelRadius[kernel]);
        ASSERT_EQ(table.size(), static_cast<std::size_t>(a.DstHigh - a.DstLow));
        for (std::size_t i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << a.SrcHigh - a.SrcLow << " -> "
                                              << a.DstHigh - a.DstLow << " cluster " << i);
            // An empty cluster would leave its destination pixel without any source, so there must
            // be at least one contributor even when the kernel is narrow.
            ASSERT_FALSE(table[i].empty());
            double sum = 0.0;
            for (const TPointRec& p : table[i]) {
                // The resampling loops use these indices to address source pixels, so one outside
                // the range would read beyond the rectangle.
                EXPECT_GE(p.SourceIndex, a.SrcLow);
                EXPECT_LT(p.SourceIndex, a.SrcHigh);
                // Contributors with weight 0 must be left out. They wouldn't be harmless, since 0
                // times an infinite source value is NaN.
                EXPECT_NE(p.Weight, 0.0f);
                sum += p.Weight;
            }
            // The weights are floats and a cluster for 1000 to 2 holds hundreds of them, so the
            // sum can only be near 1. A larger error would brighten or darken flat areas.
            EXPECT_NEAR(sum, 1.0, 1e-5);
            // Indices never go down within a cluster. Equal neighbours are allowed, because
            // clamping at the edges repeats the first or last position.
            for (std::size_t k = 1; k < table[i].size(); ++k)
                EXPECT_LE(table[i][k - 1].SourceIndex, table[i][k].SourceIndex);
        }
    }
}

// The kernel's name becomes the last part of the test name, so a failure shows which kernel caused
// it.
INSTANTIATE_TEST_SUITE_P(Kernels, ContributorsPerKernelTest, ::testing::ValuesIn(kAllKernels),
                         [](const auto& row) { return std::string(KernelName(row.param)); });

TEST(BuildContributorsTest, HostileSizesFailAsAllocationFailures) {
    // Two billion clusters, and one cluster spanning two billion source positions.
    EXPECT_THROW(BuildContributors(0, INT32_MAX, 0, 2, TriangleKernel, 1.0f), std::bad_alloc);
    // Sizes like these must end in bad_alloc, the same failure a caller sees when memory runs out,
    // and not in an overflowed size or a very long loop.
    EXPECT_THROW(BuildContributors(0, 1, 0, INT32_MAX, Lanczos3Kernel, 3.0f), std::bad_alloc);
    // The table is held to the buffer limit.
    {
        // The block keeps the changed limit to these two calls. With 1000 as the limit, 200
        // clusters are refused while 20 still fit, so it is the size of the table that decides.
        const Detail::TScopedInputLimits limits;
        limits->MaxBufferSize = 1000;
        EXPECT_THROW(BuildContributors(0, 200, 0, 100, TriangleKernel, 1.0f), std::bad_alloc);
        EXPECT_EQ(BuildContributors(0, 20, 0, 10, TriangleKernel, 1.0f).size(), 20u);
    }
    // A radius that is no size at all degrades to the nearest position.
    const TMappingTable odd =
        BuildContributors(0, 3, 0, 5, TriangleKernel, std::numeric_limits<float>::infinity());
    // There must still be one cluster for each destination position, so an infinite radius neither
    // throws nor asks for an endless range of positions.
    EXPECT_EQ(odd.size(), 3u);
}

TEST(SourceSpanTest, SmallestAndLargestIndexOverAllClusters) {
    // The first cluster is out of order and the largest index sits in the middle of the table.
    // Looking only at the first and last entries would therefore give the wrong span.
    const TMappingTable table = {{{3, 0.5f}, {1, 0.5f}}, {{7, 1.0f}}, {{2, 1.0f}}};
    const TSourceSpan span = SourceSpan(table);
    EXPECT_EQ(span.Min, 1);
    EXPECT_EQ(span.Max, 7);
    // An empty table has no smallest index, and the span is then 0 to 0. That looks the same as a
    // span of position 0 alone, so a caller has to test for the empty table itself.
    const TSourceSpan empty = SourceSpan({});
    EXPECT_EQ(empty.Min, 0);
    EXPECT_EQ(empty.Max, 0);
}

// ---- Worked values --------------------------------------------------------------------------

struct TRect {
    // Position and size, not two corners: the right edge is X + W, and that column is no longer
    // part of the rectangle.
    std::int32_t X, Y, W, H;
};
struct TRectCase {
    // One scaling job with its source, both rectangles and the expected bytes of the whole
    // destination. Since bytes outside the rectangle are listed too, a write that goes too far
    // fails the same comparison.
    const char* Name;
    F Format;
    std::int32_t SrcWidth, SrcHeight;
    std::vector<std::uint8_t> SrcBytes;
    TRect SrcRect;
    std::int32_t DstWidth, DstHeight;
    TRect DstRect;
    std::optional<K> Kernel;             // none: NearestRect
    std::vector<std::uint8_t> Expected;  // the whole destination, prefilled with 0xEE
};
class WorkedValuesTest : public ::testing::TestWithParam<TRectCase> {};

TEST_P(WorkedValuesTest, ProducesTheWorkedPixels) {
    const TRectCase& c = GetParam();
    TImageGuard source = MakeImage(c.SrcWidth, c.SrcHeight, c.Format);
    // The byte list must cover the whole image. A wrong count would make the copy below run past
    // the image or leave part of it unset.
    ASSERT_EQ(static_cast<std::size_t>(source->Size), c.SrcBytes.size());
    std::memcpy(source->Bits, c.SrcBytes.data(), c.SrcBytes.size());

    std::vector<TResamplePath> paths = {TResamplePath::Fastest};
    // NearestRect takes no path, so its cases run once. Kernel cases run a second time through the
    // accessors and must give the very same bytes.
    if (c.Kernel && AccessorsWired(c.Format)) paths.push_back(TResamplePath::Accessors);
    for (const TResamplePath path : paths) {
        // Each path gets a fresh destination. Otherwise the second run could pass on pixels left
        // by the first.
        TImageGuard destination = MakeImage(c.DstWidth, c.DstHeight, c.Format, 0xEE);
        const TRect& s = c.SrcRect;
        const TRect& d = c.DstRect;
        if (c.Kernel)
            Detail::ResampleRect(source.Get(), s.X, s.Y, s.W, s.H, destination.Get(), d.X, d.Y, d.W,
                                 d.H, *c.Kernel, path);
        else
            NearestRect(source.Get(), s.X, s.Y, s.W, s.H, destination.Get(), d.X, d.Y, d.W, d.H);
        const std::vector<std::uint8_t> got(destination->Bits,
                                            destination->Bits + destination->Size);
        EXPECT_EQ(got, c.Expected) << (path == TResamplePath::Fastest ? "own loops" : "accessors");
    }
}

// Builds opaque pixels in memory order blue, green, red, alpha that differ only in red. A value
// that leaks into another channel then stands out against the zeros.
std::vector<std::uint8_t> Argb(std::initializer_list<std::uint8_t> reds) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint8_t r : reds) bytes.insert(bytes.end(), {0, 0, r, 255});
    return bytes;
}
// Bytes counting up from the first one, so each byte tells where it came from: Pattern(1, 6) is
// two 3-byte pixels, 1 2 3 and 4 5 6. Copying half a pixel or mixing two would break the run.
std::vector<std::uint8_t> Pattern(std::uint8_t first, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}
// Joins whole pixels into an expected row, which lets a case say which source pixel is repeated.
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& p : parts) bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

// Triangle from two to four: 0.25 x 255 = 63.75 gives 64, and 0.75 x 255 = 191.25 gives 191. From
// four to two: 80 x 0.375 + 160 x 0.125 = 50, and 80 x 0.125 + 160 x 0.375 + 240 x 0.5 = 190; the
// border of 255 must not change that. Nearest from three to two steps by 1.5 pixels, so the second
// pixel is source 1, value 20. From two to three it steps by just under 0.667, which gives sources
// 0, 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Rects, WorkedValuesTest,
    ::testing::Values(TRectCase{"TriangleTwoToFour",
                                F::A8R8G8B8,
                                2,
                                1,
                                Argb({0, 255}),
                                {0, 0, 2, 1},
                                4,
                                1,
                                {0, 0, 4, 1},
                                K::Triangle,
                                Argb({0, 64, 191, 255})},
                      TRectCase{"TriangleFourToTwo",
                                F::Gray8,
                                4,
                                1,
                                {0, 80, 160, 240},
                                {0, 0, 4, 1},
                                2,
                                1,
                                {0, 0, 2, 1},
                                K::Triangle,
                                {50, 190}},
                      // The outer weights clamp onto the rectangle's edge, not the image's.
                      TRectCase{"TriangleFourToTwoInsideBorder",
                                F::Gray8,
                                6,
                                3,
                                {255, 255, 255, 255, 255, 255, 255, 0, 80, 160, 240, 255, 255, 255,
                                 255, 255, 255, 255},
                                {1, 1, 4, 1},
                                4,
                                1,
                                {1, 0, 2, 1},
                                K::Triangle,
                                {0xEE, 50, 190, 0xEE}},
                      TRectCase{"TriangleVerticalTwoToFour",
                                F::Gray8,
                                1,
                                2,
                                {0, 255},
                                {0, 0, 1, 2},
                                1,
                                4,
                                {0, 0, 1, 4},
                                K::Triangle,
                                {0, 64, 191, 255}},
                      TRectCase{"NearestThreeToTwo",
                                F::Gray8,
                                3,
                                1,
                                {10, 20, 30},
                                {0, 0, 3, 1},
                                2,
                                1,
                                {0, 0, 2, 1},
                                std::nullopt,
                                {10, 20}},
                      TRectCase{"NearestTwoToThree",
                                F::Gray8,
                                2,
                                1,
                                {10, 20},
                                {0, 0, 2, 1},
                                3,
                                1,
                                {0, 0, 3, 1},
                                std::nullopt,
                                {10, 10, 20}},
                      TRectCase{"NearestTwoToThreeVertical",
                                F::R8G8B8,
                                1,
                                2,
                                Pattern(1, 6),
                                {0, 0, 1, 2},
                                1,
                                3,
                                {0, 0, 1, 3},
                                std::nullopt,
                                Concat({Pattern(1, 3), Pattern(1, 3), Pattern(4, 3)})},
                      TRectCase{"NearestRgbFloatWholePixels",
                                F::R32G32B32F,
                                2,
                                1,
                                Pattern(1, 24),
                                {0, 0, 2, 1},
                                3,
                                1,
                                {0, 0, 3, 1},
                                std::nullopt,
                                Concat({Pattern(1, 12), Pattern(1, 12), Pattern(13, 12)})},
                      TRectCase{"NearestBgrFloatWholePixels",
                                F::B32G32R32F,
                                2,
                                1,
                                Pattern(101, 24),
                                {0, 0, 2, 1},
                                3,
                                1,
                                {0, 0, 3, 1},
                                std::nullopt,
                                Concat({Pattern(101, 12), Pattern(101, 12), Pattern(113, 12)})},
                      TRectCase{"NearestBetweenSubRects",
                                F::Gray8,
                                4,
                                2,
                                {1, 2, 3, 4, 5, 6, 7, 8},
                                {1, 1, 3, 1},
                                5,
                                2,
                                {1, 0, 3, 2},
                                std::nullopt,
                                {0xEE, 6, 7, 8, 0xEE, 0xEE, 6, 7, 8, 0xEE}}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Overshoot ------------------------------------------------------------------------------

class OvershootTest : public ::testing::TestWithParam<K> {};

TEST_P(OvershootTest, ClampedInEightBitsKeptInFloat) {
    // A hard black-to-white edge, enlarged: the negative lobes overshoot on both sides.
    const K kernel = GetParam();
    // The factor 21 / 8 is not whole, so the destination centres fall at many different distances
    // from the edge and some of them meet the negative lobes.
    constexpr std::int32_t kSrc = 8, kDst = 21;
    TImageGuard bytes = MakeImage(kSrc, 1, F::A8R8G8B8);
    TImageGuard floats = MakeImage(kSrc, 1, F::A32R32G32B32F);
    for (std::int32_t x = 0; x < kSrc; ++x) {
        // The left four pixels are black and the right four white, while alpha stays at 255
        // throughout.
        const std::uint8_t v = x < kSrc / 2 ? 0 : 255;
        for (std::size_t ch = 0; ch < 4; ++ch) {
            const std::uint8_t b = ch == 3 ? 255 : v;
            bytes->Bits[static_cast<std::size_t>(x) * 4 + ch] = b;
            // Exactly what reading the byte gives, so both sums run on the same values.
            SetFloat(floats.Get(), static_cast<std::size_t>(x) * 4 + ch,
                     static_cast<float>(b) * kOneOver255);
        }
    }
    TImageGuard bytesOut = MakeImage(kDst, 1, F::A8R8G8B8);
    TImageGuard floatsOut = MakeImage(kDst, 1, F::A32R32G32B32F);
    // Both images hold the same picture and take the same weights, so the float result is what the
    // byte result was before rounding and clamping.
    ResampleRect(bytes.Get(), 0, 0, kSrc, 1, bytesOut.Get(), 0, 0, kDst, 1, kernel);
    ResampleRect(floats.Get(), 0, 0, kSrc, 1, floatsOut.Get(), 0, 0, kDst, 1, kernel);

    float lowest = 1.0f, highest = 0.0f;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kDst) * 4; ++i) {
        // Alpha is the same in each source pixel, so it says nothing about the lobes and would
        // only blur the lowest and highest values.
        if (i % 4 == 3) continue;  // alpha
        const float f = FloatAt(floatsOut.Get(), i);
        lowest = std::min(lowest, f);
        highest = std::max(highest, f);
        // In the default rounding mode nearbyint takes ties to the even number. Clamping follows
        // rounding: without it, a value such as -12 would wrap round to 244 when cast to a byte
        // and leave a bright dot on the black side.
        const float rounded = std::nearbyint(f * 255.0f);
        const float clamped = std::min(255.0f, std::max(0.0f, rounded));
        EXPECT_EQ(bytesOut->Bits[i], static_cast<std::uint8_t>(clamped)) << "sample " << i;
    }
    // Without a real overshoot the comparison above would never need the clamp, so the test makes
    // sure that both ends were passed.
    EXPECT_LT(lowest, 0.0f);
    EXPECT_GT(highest, 1.0f);
}

// Only kernels with negative lobes can go below the darkest and above the brightest source pixel,
// so the others would fail the two checks at the end of the test.
INSTANTIATE_TEST_SUITE_P(NegativeLobes, OvershootTest,
                         ::testing::Values(K::Lanczos3, K::CatmullRom, K::Mitchell),
                         [](const auto& row) { return std::string(KernelName(row.param)); });

// ---- Every kernel ---------------------------------------------------------------------------

class EveryKernelTest : public ::testing::TestWithParam<K> {};

TEST_P(EveryKernelTest, OnePixelSourceFillsTheDestination) {
    const K kernel = GetParam();
    TImageGuard dot = MakeImage(1, 1, F::A8R8G8B8);
    // Four different bytes, with an alpha that is neither 0 nor 255. The pixel must come out
    // unchanged, so scaling the colours by alpha or swapping channels would be noticed.
    const std::uint8_t pixel[4] = {17, 99, 203, 141};
    std::memcpy(dot->Bits, pixel, 4);
    TImageGuard out = MakeImage(6, 4, F::A8R8G8B8);
    // Each cluster on both axes is source 0 with weight 1, so the result has to be exact for each
    // kernel, not just close.
    ResampleRect(dot.Get(), 0, 0, 1, 1, out.Get(), 0, 0, 6, 4, kernel);
    for (std::int32_t i = 0; i < 24; ++i)
        EXPECT_EQ(std::memcmp(out->Bits + i * 4, pixel, 4), 0) << "pixel " << i;

    // One pixel wide: every destination row is constant.
    TImageGuard column = MakeImage(1, 3, F::Gray8);
    // Three different grays make the rows differ from each other, so the filter really works from
    // top to bottom while each row must stay constant from left to right.
    column->Bits[0] = 0;
    column->Bits[1] = 128;
    column->Bits[2] = 255;
    TImageGuard wide = MakeImage(5, 7, F::Gray8);
    ResampleRect(column.Get(), 0, 0, 1, 3, wide.Get(), 0, 0, 5, 7, kernel);
    for (std::int32_t y = 0; y < 7; ++y)
        for (std::int32_t x = 1; x < 5; ++x)
            EXPECT_EQ(wide->Bits[y * 5 + x], wide->Bits[y * 5]) << x << "," << y;
}

TEST_P(EveryKernelTest, ReadsOnlyTheSourceRectAndWritesOnlyTheDestinationRect) {
    // The source rectangle sits inside a border of NaN: any read of it would poison the
    // result. The destination rectangle sits inside a border that must stay untouched.
    const K kernel = GetParam();
    struct TSize {
        std::int32_t SrcW, SrcH, DstW, DstH;
    };
    // The sizes mix the directions, for example 7 to 3 across with 5 to 11 down, so the two passes
    // need tables of their own. Equal sizes are included because they have to go through the same
    // checks.
    const TSize sizes[] = {{7, 5, 3, 11}, {13, 4, 29, 3}, {3, 3, 2, 2},
                           {2, 9, 5, 4},  {5, 5, 5, 5},   {10, 10, 3, 3}};
    constexpr std::int32_t kBorder = 2;
    // Lies outside the range of the random source values, so an untouched pixel isn't easily taken
    // for a written one.
    constexpr float kUntouched = 7.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A fixed seed gives the same pixels in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);

    std::vector<TResamplePath> paths = {TResamplePath::Fastest};
    if (AccessorsWired(F::A32R32G32B32F)) paths.push_back(TResamplePath::Accessors);
    for (const TSize& s : sizes) {
        // Two border pixels on each side. Lanczos3 reaches three pixels or more to each side, so
        // at the edges it would meet the border if positions weren't clamped to the rectangle.
        const std::int32_t sw = s.SrcW + 2 * kBorder, sh = s.SrcH + 2 * kBorder;
        TImageGuard source = MakeImage(sw, sh, F::A32R32G32B32F);
        for (std::int32_t y = 0; y < sh; ++y)
            for (std::int32_t x = 0; x < sw; ++x) {
                const bool inside =
                    x >= kBorder && x < kBorder + s.SrcW && y >= kBorder && y < kBorder + s.SrcH;
                for (std::size_t ch = 0; ch < 4; ++ch)
                    SetFloat(source.Get(), (static_cast<std::size_t>(y) * sw + x) * 4 + ch,
                             inside ? value(random) : nan);
            }
        for (const TResamplePath path : paths) {
            SCOPED_TRACE(::testing::Message() << s.SrcW << "x" << s.SrcH << " -> " << s.DstW << "x"
                                              << s.DstH << " path " << static_cast<int>(path));
            // One border pixel on each side of the destination is enough to show a row or column
            // written too far.
            const std::int32_t dw = s.DstW + 2, dh = s.DstH + 2;
            TImageGuard destination = MakeImage(dw, dh, F::A32R32G32B32F);
            for (std::size_t i = 0; i < static_cast<std::size_t>(dw) * dh * 4; ++i)
                SetFloat(destination.Get(), i, kUntouched);
            Detail::ResampleRect(source.Get(), kBorder, kBorder, s.SrcW, s.SrcH, destination.Get(),
                                 1, 1, s.DstW, s.DstH, kernel, path);
            for (std::int32_t y = 0; y < dh; ++y)
                for (std::int32_t x = 0; x < dw; ++x) {
                    const bool inside = x >= 1 && x <= s.DstW && y >= 1 && y <= s.DstH;
                    for (std::size_t ch = 0; ch < 4; ++ch) {
                        const float f = FloatAt(destination.Get(),
                                                (static_cast<std::size_t>(y) * dw + x) * 4 + ch);
                        // Testing for NaN is enough: a sum with one NaN in it is NaN, even where
                        // its weight is 0 or tiny. The exact values are checked by other tests.
                        if (inside)
                            ASSERT_FALSE(std::isnan(f)) << x << "," << y;
                        else
                            ASSERT_EQ(f, kUntouched) << x << "," << y;
                    }
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernelTest, ::testing::ValuesIn(kAllKernels),
                         [](const auto& row) { return std::string(KernelName(row.param)); });

// ---- Own loops against the accessors --------------------------------------------------------

class SpecialisedPathTest : public ::testing::TestWithParam<F> {};

TEST_P(SpecialisedPathTest, SameBitsAsTheAccessorLoops) {
    const F format = GetParam();
    // The fastest path on a format without loops of its own would tell nothing about them, so the
    // listed formats must have them.
    ASSERT_TRUE(Detail::HasSpecialisedResampler(format));
    if (!AccessorsWired(format)) GTEST_SKIP() << "float accessors not installed";
    const TFormatInfo& info = *FindFormatInfo(format);

    struct TCase {
        // Src and Dst are rectangles inside images of the sizes given beside them.
        std::int32_t SrcW, SrcH;
        TRect Src;
        std::int32_t DstW, DstH;
        TRect Dst;
    };
    // The own loops may take shortcuts for certain shapes, so the cases vary them. In the last one
    // 61 columns shrink to 4, a factor of 15.25, and Lanczos3 reaches 3 x 15.25 = 45.75 positions
    // to each side.
    const TCase cases[] = {
        {9, 7, {0, 0, 9, 7}, 4, 3, {0, 0, 4, 3}},      // shrink
        {5, 6, {0, 0, 5, 6}, 13, 11, {0, 0, 13, 11}},  // enlarge
        {14, 9, {2, 1, 11, 3}, 10, 12, {1, 2, 7, 8}},  // mixed, between sub-rectangles
        {3, 40, {0, 0, 3, 40}, 7, 9, {0, 0, 7, 9}},
        {61, 5, {0, 0, 61, 5}, 4, 6, {0, 0, 4, 6}},  // long clusters
    };
    // Seeding with the format's number gives each format its own pixels, which stay the same from
    // run to run.
    std::mt19937 random(static_cast<unsigned>(Ordinal(format)));
    std::uniform_int_distribution<int> byte(0, 255);
    // Floats well inside and somewhat outside the nominal range, never -0.0, and now and then
    // an infinity (no cluster may be padded with zero weights there: 0 x inf is NaN).
    std::uniform_real_distribution<float> value(-0.25f, 1.25f);
    std::uniform_int_distribution<int> percent(0, 99);
    const float inf = std::numeric_limits<float>::infinity();
    // Compares one sample at a byte offset. Floats must match bit for bit, except that two NaNs
    // count as equal whatever their payload: an infinity minus an infinity is NaN, and its bits
    // say nothing about the filter.
    auto sameSample = [&](std::int32_t offset, const TImageData& a, const TImageData& b) {
        if (!info.IsFloatingPoint) return a.Bits[offset] == b.Bits[offset];
        const float x = FloatAt(a, static_cast<std::size_t>(offset) / 4);
        const float y = FloatAt(b, static_cast<std::size_t>(offset) / 4);
        return std::memcmp(&x, &y, 4) == 0 || (std::isnan(x) && std::isnan(y));
    };
    // Float samples start at each fourth byte, so the search below has to move by 4 to hand
    // sameSample a valid offset.
    const std::int32_t step = info.IsFloatingPoint ? 4 : 1;
    // The budget is reached through a reference and is shared by later calls, so its value is kept
    // to be put back.
    const std::int64_t savedBudget = Detail::ResampleRowCacheBudget();

    for (const TCase& c : cases) {
        TImageGuard source = MakeImage(c.SrcW, c.SrcH, format);
        if (info.IsFloatingPoint) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(source->Size) / 4; ++i) {
                // About one sample in a hundred becomes plus infinity and another one minus
                // infinity.
                const int p = percent(random);
                SetFloat(source.Get(), i, p == 0 ? inf : p == 1 ? -inf : value(random));
            }
        } else {
            for (std::int32_t i = 0; i < source->Size; ++i)
                source->Bits[i] = static_cast<std::uint8_t>(byte(random));
        }
        // The destination starts with random bytes and is cloned for the other path. Whatever a
        // path leaves alone, such as pixels outside the rectangle, is then equal in both images,
        // and the comparison can cover the whole image.
        TImageGuard fast = MakeImage(c.DstW, c.DstH, format);
        for (std::int32_t i = 0; i < fast->Size; ++i)
            fast->Bits[i] = static_cast<std::uint8_t>(byte(random));
        TImageGuard reference;
        ASSERT_TRUE(CloneImage(fast.Get(), reference.Get()));

        for (const K kernel : kAllKernels) {
            // With the default row cache, and with room for a single converted row.
            for (const std::int64_t budget : {savedBudget, std::int64_t{1}}) {
                SCOPED_TRACE(::testing::Message()
                             << KernelName(kernel) << " " << c.Src.W << "x" << c.Src.H << " -> "
                             << c.Dst.W << "x" << c.Dst.H << " row cache " << budget);
                // The small budget applies to the fast call alone and is put back right after it.
                // The cache may only change how often a row is converted, never a bit of the
                // result.
                Detail::ResampleRowCacheBudget() = budget;
                Detail::ResampleRect(source.Get(), c.Src.X, c.Src.Y, c.Src.W, c.Src.H, fast.Get(),
                                     c.Dst.X, c.Dst.Y, c.Dst.W, c.Dst.H, kernel,
                                     TResamplePath::Fastest);
                Detail::ResampleRowCacheBudget() = savedBudget;
                Detail::ResampleRect(source.Get(), c.Src.X, c.Src.Y, c.Src.W, c.Src.H,
                                     reference.Get(), c.Dst.X, c.Dst.Y, c.Dst.W, c.Dst.H, kernel,
                                     TResamplePath::Accessors);
                // Looks for the first difference and reports its offset once, where an expectation
                // per byte would flood the output after a single mistake.
                std::int32_t firstDifference = -1;
                for (std::int32_t i = 0; i < fast->Size && firstDifference < 0; i += step)
                    if (!sameSample(i, fast.Get(), reference.Get())) firstDifference = i;
                EXPECT_EQ(firstDifference, -1) << "first differing byte";
            }
        }
    }
}

// Bytes, 16-bit words and floats are covered with one to four channels and, for colours, in both
// channel orders.
INSTANTIATE_TEST_SUITE_P(Formats, SpecialisedPathTest,
                         ::testing::Values(F::A8R8G8B8, F::X8R8G8B8, F::R8G8B8, F::Gray8,
                                           F::A8Gray8, F::Gray16, F::A16Gray16, F::R16G16B16,
                                           F::B16G16R16, F::A16R16G16B16, F::A16B16G16R16, F::R32F,
                                           F::R32G32B32F, F::B32G32R32F, F::A32R32G32B32F,
                                           F::A32B32G32R32F),
                         [](const auto& row) { return GetFormatName(row.param); });

// ---- Nearest neighbour ----------------------------------------------------------------------

TEST(NearestRectTest, WideSourcesKeepTheExactMapping) {
    // Beyond 32767 pixels width x 65536 no longer fits 32 bits; the mapping stays
    // floor(j x step / 65536) with step = width x 65536 div destination width.
    constexpr std::int32_t kWide = 40000, kDst = 7;
    // 40000 x 65536 is 2621440000, above the 32-bit limit of 2147483647, so the multiplication
    // must be done in 64 bits. Divided by 7 and cut off, the step is 374491428.
    const std::int64_t step = (std::int64_t{kWide} << 16) / kDst;
    TImageGuard row = MakeImage(kWide, 1, F::Gray16);
    TImageGuard column = MakeImage(1, kWide, F::Gray16);
    for (std::int32_t x = 0; x < kWide; ++x) {
        // Each pixel holds its own position, so the output shows directly which source was taken.
        // Positions up to 39999 fit a 16-bit gray but not a byte.
        const std::uint16_t v = static_cast<std::uint16_t>(x);
        std::memcpy(row->Bits + x * 2, &v, 2);
        std::memcpy(column->Bits + x * 2, &v, 2);
    }
    TImageGuard rowOut = MakeImage(kDst, 1, F::Gray16);
    TImageGuard columnOut = MakeImage(1, kDst, F::Gray16);
    // Width and height have mappings of their own, so the same data is scaled once as a row and
    // once as a column.
    NearestRect(row.Get(), 0, 0, kWide, 1, rowOut.Get(), 0, 0, kDst, 1);
    NearestRect(column.Get(), 0, 0, 1, kWide, columnOut.Get(), 0, 0, 1, kDst);
    for (std::int32_t j = 0; j < kDst; ++j) {
        std::uint16_t a, b;
        std::memcpy(&a, rowOut->Bits + j * 2, 2);
        std::memcpy(&b, columnOut->Bits + j * 2, 2);
        EXPECT_EQ(a, (j * step) >> 16) << j;
        EXPECT_EQ(b, (j * step) >> 16) << j;
    }
    std::uint16_t last;
    std::memcpy(&last, rowOut->Bits + (kDst - 1) * 2, 2);
    // A number worked out by hand guards against the same mistake in the formula of the loop and
    // in the code.
    EXPECT_EQ(last, 34285);  // 6 x 40000 / 7 = 34285.7
}

TEST(NearestRectTest, MismatchedOrOutsideRectanglesWriteNothing) {
    // The source holds 9 and both destinations hold 1, so a single copied pixel would be seen.
    TImageGuard source = MakeImage(4, 4, F::Gray8, 9);
    TImageGuard other = MakeImage(4, 4, F::R8G8B8, 1);
    TImageGuard destination = MakeImage(4, 4, F::Gray8, 1);
    NearestRect(source.Get(), 0, 0, 4, 4, other.Get(), 0, 0, 4, 4);  // formats differ
    // Here the source rectangle ends at column 5 of 4, and in the next call the destination starts
    // at row -1. Such calls are refused as a whole and not cut down to the part that fits.
    NearestRect(source.Get(), 1, 0, 4, 4, destination.Get(), 0, 0, 4, 4);
    NearestRect(source.Get(), 0, 0, 4, 4, destination.Get(), 0, -1, 4, 4);
    // A source of width 0 has no pixel to copy, so nothing may be written, although the
    // destination rectangle is valid.
    NearestRect(source.Get(), 0, 0, 0, 4, destination.Get(), 0, 0, 4, 4);
    // ResampleRect keeps the same rules: first a rectangle that runs over the bottom edge, then
    // two different formats.
    ResampleRect(source.Get(), 0, 0, 4, 4, destination.Get(), 0, 1, 4, 4, K::Triangle);
    ResampleRect(source.Get(), 0, 0, 4, 4, other.Get(), 0, 0, 4, 4, K::Triangle);
    for (std::int32_t i = 0; i < 16; ++i) EXPECT_EQ(destination->Bits[i], 1);
    for (std::int32_t i = 0; i < other->Size; ++i) EXPECT_EQ(other->Bits[i], 1);
}

}  // namespace
}  // namespace Kovrel
