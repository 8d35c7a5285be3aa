/*
 * Checks a text scanner that walks a byte buffer and the free functions that parse numbers from
 * text. The scanner tests share one pattern: calls on a single scanner run in sequence, each
 * starting where the last one stopped, so their order is part of what is tested. The number tests
 * instead pass whole strings, which must match to the last character, and check both the result
 * flag and what happens to the output variable.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "imaging/TextScanner.h"

namespace Kovrel {
namespace {

// Every token of a header, as the portable maps write them: comments anywhere, any white space.
TEST(TextScannerTest, TokensSkipWhiteSpaceAndHashComments) {
    // The second comment ends at a lone CR, so 255 is still read as a token rather than lost in
    // the comment.
    TTextScanner s(std::string_view("P6 # made by hand\n3\t2\r\n#x\r255\n\x01\x02"));
    std::vector<std::string> tokens;
    std::string_view token;
    // The limit of four matters: a fifth call would go on into the binary bytes 1 and 2.
    for (int i = 0; i < 4 && s.Token(token, TCommentStyle::Hash); ++i) tokens.emplace_back(token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"P6", "3", "2", "255"}));
    // Exactly one white-space byte separates the header from binary data.
    EXPECT_TRUE(s.SkipOneSpace());
    EXPECT_EQ(s.Peek(), 1);
    EXPECT_FALSE(s.SkipOneSpace());
}

// An unterminated comment runs to the end of the data, so Token fails there instead of returning
// part of the comment.
TEST(TextScannerTest, CCommentsAndTheEndOfData) {
    TTextScanner s(std::string_view("/* XPM */ \"a\" /* unterminated"));
    std::string_view token;
    ASSERT_TRUE(s.Token(token, TCommentStyle::C));
    EXPECT_EQ(token, "\"a\"");
    EXPECT_FALSE(s.Token(token, TCommentStyle::C));
    EXPECT_TRUE(s.AtEnd());
    EXPECT_EQ(s.Get(), -1);
}

TEST(TextScannerTest, OneSpaceCountsCrLfAsOne) {
    // Number stops after three digits, then CR LF goes as one separator, which gives position 5.
    TTextScanner s(std::string_view("255\r\n\n"));
    std::uint32_t maxval = 0;
    ASSERT_TRUE(s.Number(maxval, 65535));
    EXPECT_EQ(maxval, 255u);
    EXPECT_TRUE(s.SkipOneSpace());
    EXPECT_EQ(s.Position(), 5u);  // the second LF is data
}

TEST(TextScannerTest, LinesEndAtEachKindOfLineEnd) {
    // The lone CR right after CR LF ends an empty line of its own, and the last line is still
    // returned although nothing ends it.
    TTextScanner s(std::string_view("#?RADIANCE\nFORMAT=x\r\n\r-Y 2 +X 3"));
    std::vector<std::pair<std::string, TLineEnd>> lines;
    std::string_view line;
    TLineEnd end = TLineEnd::None;
    while (s.Line(line, &end)) lines.emplace_back(std::string(line), end);
    EXPECT_EQ(lines,
              (std::vector<std::pair<std::string, TLineEnd>>{{"#?RADIANCE", TLineEnd::LF},
                                                             {"FORMAT=x", TLineEnd::CRLF},
                                                             {"", TLineEnd::CR},
                                                             {"-Y 2 +X 3", TLineEnd::None}}));
}

TEST(TextScannerTest, FirstLineEndIsTakenWithoutConsuming) {
    const auto kind = [](std::string_view t) {
        return FirstLineEnd({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    };
    EXPECT_EQ(kind("P5\r\n1 1"), TLineEnd::CRLF);
    EXPECT_EQ(kind("P5\r1 1"), TLineEnd::CR);
    EXPECT_EQ(kind("P5 1 1 255\n"), TLineEnd::LF);
    // A CR as the last byte has no successor to test for LF, and counts as CR.
    EXPECT_EQ(kind("P5\r"), TLineEnd::CR);
    EXPECT_EQ(kind("P5"), TLineEnd::None);
}

struct TDecimalCase {
    const char* Name;
    const char* Text;
    std::uint32_t Max;
    bool Ok;
    std::uint32_t Value;
};
class DecimalTest : public ::testing::TestWithParam<TDecimalCase> {};

TEST_P(DecimalTest, DigitsOnlyAndNeverPastTheMaximum) {
    const TDecimalCase& c = GetParam();
    // No row expects 77, so finding it afterwards proves that a failed parse left the output
    // alone.
    std::uint32_t value = 77;
    EXPECT_EQ(ParseDecimal(c.Text, c.Max, value), c.Ok);
    EXPECT_EQ(value, c.Ok ? c.Value : 77u);
}

// Value is ignored in rows where Ok is false. The maximum is inclusive, as the row with 0 and
// maximum 0 shows. Name becomes part of the test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DecimalTest,
    ::testing::Values(
        TDecimalCase{"Plain", "255", 65535, true, 255},
        TDecimalCase{"LeadingZeros", "007", 65535, true, 7},
        TDecimalCase{"AtTheMaximum", "2147483647", INT32_MAX, true, INT32_MAX},
        TDecimalCase{"PastTheMaximum", "2147483648", INT32_MAX, false, 0},
        TDecimalCase{"ManyDigits", "99999999999999999999999", UINT32_MAX, false, 0},
        TDecimalCase{"Plus", "+3", 100, false, 0}, TDecimalCase{"Minus", "-1", 100, false, 0},
        TDecimalCase{"Hex", "0x2", 100, false, 0}, TDecimalCase{"Trailing", "3abc", 100, false, 0},
        TDecimalCase{"Empty", "", 100, false, 0}, TDecimalCase{"Zero", "0", 0, true, 0}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(SignedDecimalTest, ASignOnlyWhereTheCallerAllowsIt) {
    std::int32_t v = 0;
    // The magnitude 2147483648 does not fit in an int32, so the sign has to be applied in a wider
    // or unsigned type.
    EXPECT_TRUE(ParseSignedDecimal("-2147483648", INT32_MIN, INT32_MAX, v));
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_TRUE(ParseSignedDecimal("+12", -5, 20, v));
    EXPECT_EQ(v, 12);
    EXPECT_FALSE(ParseSignedDecimal("-6", -5, 20, v));
    EXPECT_FALSE(ParseSignedDecimal("-1", 0, 20, v));
    EXPECT_FALSE(ParseSignedDecimal("--1", -5, 20, v));
    EXPECT_FALSE(ParseSignedDecimal("-", -5, 20, v));
    // Still 12 from the last success, after four refusals.
    EXPECT_EQ(v, 12);
}

TEST(FloatTextTest, ReadsWithAPointWhateverTheLocale) {
    double v = 0;
    EXPECT_TRUE(ParseFloatText("-1.5", v));
    EXPECT_EQ(v, -1.5);
    EXPECT_TRUE(ParseFloatText("+2.5e-1", v));
    EXPECT_EQ(v, 0.25);
    // Infinity is accepted as text, while 1e999, which overflows a double, is refused.
    EXPECT_TRUE(ParseFloatText("inf", v));
    EXPECT_FALSE(ParseFloatText("1,5", v));
    EXPECT_FALSE(ParseFloatText("1.5x", v));
    EXPECT_FALSE(ParseFloatText("++1", v));
    EXPECT_FALSE(ParseFloatText("1e999", v));
    EXPECT_FALSE(ParseFloatText("", v));
}

}  // namespace
}  // namespace Kovrel
