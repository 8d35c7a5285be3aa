/*
 * Pins the PackBits row coder to hand-written byte sequences and checks that encoder and decoder
 * undo each other. Encode and Decode wrap the two library calls and supply the buffers. The
 * encoder table fixes exact coded bytes, while a loop over generated rows checks only the size
 * bound and the way back. The decoder table feeds it data that ends early or overruns the row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/formats/PackBits.h"

namespace Kovrel::Detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The encoder writes through a bare pointer, so the buffer gets its full bound first; the returned
// count then trims it to the coded bytes.
Bytes Encode(const Bytes& row) {
    Bytes out(PackBitsBound(row.size()));
    out.resize(EncodePackBitsRow(row, out.data()));
    return out;
}

// Decodes into a row of `length` bytes first filled with 0xEE; `written` gets the result.
Bytes Decode(const Bytes& src, std::size_t length, std::size_t* written = nullptr) {
    // The filler makes unwritten bytes visible and has to stay equal to the constant E used in the
    // expected rows.
    Bytes row(length, 0xEE);
    const std::size_t n = DecodePackBitsRow(src, row);
    if (written != nullptr) *written = n;
    return row;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Neighbouring bytes differ even where the cast wraps from 255 to 0, so the encoder finds no run
// in a ramp.
Bytes Ramp(std::size_t count, std::uint8_t from = 0) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
    return out;
}

// ---- Encoder ------------------------------------------------------------------------------

struct TEncodeCase {
    const char* Name;
    Bytes Row;
    // A header of 0 to 127 announces that many literal bytes plus one; 129 to 255 announces 257
    // minus the header copies of the next byte. So 0xFE (254) means 3 copies and 0x81 (129) means
    // 128.
    Bytes Expected;
};

class PackBitsEncodeTest : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(PackBitsEncodeTest, CodesTheRowAndDecodesBack) {
    const TEncodeCase& c = GetParam();
    const Bytes coded = Encode(c.Row);
    EXPECT_EQ(coded, c.Expected);
    EXPECT_LE(coded.size(), PackBitsBound(c.Row.size()));
    EXPECT_EQ(Decode(coded, c.Row.size()), c.Row);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PackBitsEncodeTest,
    ::testing::Values(TEncodeCase{"Empty", {}, {}}, TEncodeCase{"OneByte", {7}, {0x00, 7}},
                      // A byte that is not the last closes its literal when one byte is left.
                      TEncodeCase{"TwoEqualBytes", {7, 7}, {0x00, 7, 0x00, 7}},
                      TEncodeCase{"TwoBytes", {7, 8}, {0x00, 7, 0x00, 8}},
                      TEncodeCase{"ThreeEqualBytes", {7, 7, 7}, {0xFE, 7}},
                      TEncodeCase{"ThreeBytes", {1, 2, 3}, {0x01, 1, 2, 0x00, 3}},
                      TEncodeCase{"LiteralBeforeRun", {1, 2, 5, 5, 5}, {0x01, 1, 2, 0xFE, 5}},
                      TEncodeCase{"RunBeforeLiteral", {5, 5, 5, 1, 2}, {0xFE, 5, 0x00, 1, 0x00, 2}},
                      // A run stops at 128; the two bytes left become two literals of one byte.
                      TEncodeCase{"Run130", Bytes(130, 9), {0x81, 9, 0x00, 9, 0x00, 9}},
                      TEncodeCase{"Run129", Bytes(129, 9), {0x81, 9, 0x00, 9}},
                      TEncodeCase{"Run131", Bytes(131, 9), {0x81, 9, 0xFE, 9}},
                      // Literals hold at most 128 bytes.
                      TEncodeCase{"Literal130", Ramp(130),
                                  Cat({{0x7F}, Ramp(128), {0x00, 128, 0x00, 129}})}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(PackBitsEncode, EveryRowDecodesBackWithinTheBound) {
    // The fixed seed repeats the same rows on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        Bytes row(random() % 700);
        // Few values, so that runs of every length occur.
        const unsigned values = 1 + random() % 4;
        // The largest value is 3 * 60 = 180, which fits a byte; with a single value the whole row
        // is zeros.
        for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(random() % values * 60);
        const Bytes coded = Encode(row);
        ASSERT_LE(coded.size(), PackBitsBound(row.size()));
        ASSERT_EQ(Decode(coded, row.size()), row);
    }
}

// ---- Decoder ------------------------------------------------------------------------------

struct TDecodeCase {
    const char* Name;
    Bytes Src;
    std::size_t Length;
    Bytes Expected;  // the whole row; 0xEE marks bytes not written
    std::size_t Written;
};

class PackBitsDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(PackBitsDecodeTest, StaysInsideBothBuffers) {
    const TDecodeCase& c = GetParam();
    std::size_t written = 0;
    EXPECT_EQ(Decode(c.Src, c.Length, &written), c.Expected);
    EXPECT_EQ(written, c.Written);
}

constexpr std::uint8_t E = 0xEE;

// Written counts only bytes stored in the row: 0x81 asks for 128 copies but a row of 4 takes 4,
// and 0x05 announces 6 bytes but only 2 follow. The header 0x80 has no data byte, so the next byte
// is a header again.
INSTANTIATE_TEST_SUITE_P(
    Codes, PackBitsDecodeTest,
    ::testing::Values(TDecodeCase{"LiteralAndRun", {0x01, 4, 5, 0xFD, 6}, 6, {4, 5, 6, 6, 6, 6}, 6},
                      TDecodeCase{"NoOperation", {0x80, 0x00, 4}, 2, {4, E}, 1},
                      TDecodeCase{"RunClippedAtTheRowEnd", {0x81, 3}, 4, {3, 3, 3, 3}, 4},
                      TDecodeCase{"LiteralClippedAtTheRowEnd", {0x03, 1, 2, 3, 4}, 2, {1, 2}, 2},
                      TDecodeCase{"LiteralCutByTheData", {0x05, 1, 2}, 4, {1, 2, E, E}, 2},
                      // Headers without the bytes they announce end the row instead of looping.
                      TDecodeCase{"LiteralHeaderAtTheEnd", {0x00, 1, 0x7F}, 3, {1, E, E}, 1},
                      TDecodeCase{"RunWithoutItsValue", {0x00, 1, 0xFE}, 3, {1, E, E}, 1},
                      TDecodeCase{"OnlyNoOperations", {0x80, 0x80, 0x80}, 2, {E, E}, 0},
                      TDecodeCase{"NoData", {}, 2, {E, E}, 0},
                      TDecodeCase{"NoRow", {0x00, 1}, 0, {}, 0}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace Kovrel::Detail
