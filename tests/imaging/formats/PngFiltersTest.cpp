// The PNG row filters: the five filters reversed for every pixel size against the formulas of
// the PNG standard, the Paeth predictor's choice and the adaptive filter's cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/formats/PngFilters.h"
#include "tests/imaging/formats/NetworkGraphicsFiles.h"

namespace Kovrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kovrel::Test::NoiseBytes;
using Kovrel::Test::Paeth;
using Kovrel::Test::Predict;

// ---- Reversing one row ------------------------------------------------------------------------

struct TUnfilterCase {
    const char* Name;
    std::uint8_t Type;
};
class PngUnfilterTest : public ::testing::TestWithParam<TUnfilterCase> {};

// Every distance a PNG pixel can have (and the odd ones in between) over short rows, rows with a
// partial last pixel and long rows, both ways; nothing past the row is written.
TEST_P(PngUnfilterTest, MatchesTheStandardFormulasAtEveryDistanceAndLength) {
    const std::uint8_t type = GetParam().Type;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 70; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {255, 256, 1001, 12000, 12003});
    for (std::size_t distance = 1; distance <= 8; ++distance) {
        for (const std::size_t rowBytes : lengths) {
            for (const bool extremes : {false, true}) {
                SCOPED_TRACE("distance " + std::to_string(distance) + ", " +
                             std::to_string(rowBytes) + " bytes" + (extremes ? ", extremes" : ""));
                const auto seed = static_cast<std::uint32_t>(distance * 977 + rowBytes);
                const Bytes prior = NoiseBytes(rowBytes, seed, extremes);
                const Bytes filtered = NoiseBytes(rowBytes, seed + 1, extremes);
                const std::size_t d = std::min(distance, rowBytes);
                Bytes want = filtered;
                for (std::size_t i = 0; i < rowBytes; ++i) {
                    const int a = i >= d ? want[i - d] : 0;
                    const int c = i >= d ? prior[i - d] : 0;
                    want[i] = static_cast<std::uint8_t>(want[i] + Predict(type, a, prior[i], c));
                }
                Bytes row = filtered;
                row.resize(rowBytes + 16, 0xA5);
                ASSERT_TRUE(
                    Detail::UnfilterPngRow(type, row.data(), prior.data(), rowBytes, distance));
                ASSERT_EQ(Bytes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(rowBytes)),
                          want);
                ASSERT_EQ(Bytes(row.begin() + static_cast<std::ptrdiff_t>(rowBytes), row.end()),
                          Bytes(16, 0xA5));
                // Filtering the unfiltered row gives the filtered bytes back.
                Bytes out(rowBytes + 16, 0xA5);
                Detail::FilterPngRow(type, want.data(), prior.data(), out.data(), rowBytes,
                                     distance);
                ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(rowBytes)),
                          filtered);
                ASSERT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(rowBytes), out.end()),
                          Bytes(16, 0xA5));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, PngUnfilterTest,
                         ::testing::Values(TUnfilterCase{"None", 0}, TUnfilterCase{"Sub", 1},
                                           TUnfilterCase{"Up", 2}, TUnfilterCase{"Average", 3},
                                           TUnfilterCase{"Paeth", 4}),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- The Paeth choice and the adaptive cost -----------------------------------------------------

TEST(PngFilters, PaethPrefersLeftThenUpThenUpperLeft) {
    // a = 10, b = 20, c = 15: p = 15, |p-a| 5, |p-b| 5, |p-c| 0 -> upper-left.
    // a = 10, b = 20, c = 10: p = 20 -> up.  a = 20, b = 10, c = 10: p = 20 -> left.
    struct TCase {
        std::uint8_t A, B, C, Want;
    };
    for (const TCase& t : {TCase{10, 20, 15, 15}, TCase{10, 20, 10, 20}, TCase{20, 10, 10, 20},
                           TCase{10, 10, 10, 10}, TCase{0, 255, 255, 0}}) {
        const std::uint8_t prior[2] = {t.C, t.B};
        std::uint8_t row[2] = {static_cast<std::uint8_t>(t.A - t.C), 0};  // Paeth of x = 0 is up
        ASSERT_TRUE(Detail::UnfilterPngRow(4, row, prior, 2, 1));
        EXPECT_EQ(row[1], t.Want) << int{t.A} << " " << int{t.B} << " " << int{t.C};
    }
    std::uint8_t row[1] = {0};
    const std::uint8_t prior[1] = {0};
    EXPECT_FALSE(Detail::UnfilterPngRow(5, row, prior, 1, 1));
}

TEST(PngFilters, AdaptiveCostAddsSignedMagnitudes) {
    EXPECT_EQ(Detail::PngFilterCost(Bytes{0x00, 0x01, 0x7F, 0x80, 0xFF}), 0u + 1 + 127 + 128 + 1);
}

}  // namespace
}  // namespace Kovrel
