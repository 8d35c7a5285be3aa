/*
 * Pins down the exact texts of the formatting, parsing and path helpers. Most groups are tables: a
 * struct holds one row, a TEST_P body compares the helper's result with the row, and the
 * instantiation lists the rows, each named through RowName. Single tests cover what does not fit a
 * table, such as other integer types or a value that must stay unchanged. The expected texts fix
 * rounding, padding and limits to the character, so a change in any of these shows up as a failing
 * named row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "info/TextUtils.h"

namespace Kovrel {
namespace {

// Uses the row's own Name as the test name instead of a running number. GoogleTest wants these
// names unique within a suite and made of letters and digits, so a new row needs such a name too.
template <typename T>
std::string RowName(const ::testing::TestParamInfo<T>& info) {
    return std::string(info.param.Name);
}

// ---- FormatSize -----------------------------------------------------------------------------

struct TSizeCase {
    const char* Name;
    std::int64_t Bytes;
    const char* Text;
};
class FormatSizeTest : public ::testing::TestWithParam<TSizeCase> {};

// The unit is chosen from the unrounded byte count, and rounding comes after. So 1048575 bytes are
// still kilobytes and show as 1024.00 KB, while one byte more gives 1.00 MB.
TEST_P(FormatSizeTest, WritesBinaryUnitsWithTwoDecimals) {
    EXPECT_EQ(FormatSize(GetParam().Bytes), GetParam().Text);
}

// Plain byte counts are padded to two places, which gives 5 a leading blank and leaves 1023 whole.
// 45000 / 1024 = 43.945 becomes 43.95, and the exact tie 1152 / 1024 = 1.125 goes up to 1.13.
// Gigabytes are the largest unit, so 5 * 2^40 bytes show as 5120.00 GB.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatSizeTest,
    ::testing::Values(
        TSizeCase{"Zero", 0, " 0 bytes"}, TSizeCase{"OneDigit", 5, " 5 bytes"},
        TSizeCase{"TwoDigits", 42, "42 bytes"}, TSizeCase{"ThreeDigits", 512, "512 bytes"},
        TSizeCase{"WiderThanField", 1023, "1023 bytes"}, TSizeCase{"OneKilobyte", 1024, "1.00 KB"},
        TSizeCase{"JpegFile", 45000, "43.95 KB"},
        TSizeCase{"SavedSpace", 921600 - 45000, "856.05 KB"},
        TSizeCase{"TieRoundsUp", 1152, "1.13 KB"},
        TSizeCase{"RoundsUpNotCut", 1048575, "1024.00 KB"},
        TSizeCase{"OneMegabyte", 1048576, "1.00 MB"},
        TSizeCase{"LastMegabyte", 1073741823, "1024.00 MB"},
        TSizeCase{"OneGigabyte", 1073741824, "1.00 GB"},
        TSizeCase{"Terabytes", std::int64_t{5} << 40, "5120.00 GB"},
        TSizeCase{"Largest", std::numeric_limits<std::int64_t>::max(), "8589934592.00 GB"}),
    RowName<TSizeCase>);

// ---- GroupDigits ----------------------------------------------------------------------------

struct TGroupCase {
    const char* Name;
    std::int64_t Value;
    const char* Text;
};
class GroupDigitsTest : public ::testing::TestWithParam<TGroupCase> {};

TEST_P(GroupDigitsTest, GroupsOfThreeFromTheRight) {
    const TGroupCase& c = GetParam();
    EXPECT_EQ(GroupDigits(c.Value, ' '), c.Text);
    // The 32-bit variant agrees wherever the value fits.
    if (c.Value >= std::numeric_limits<std::int32_t>::min() &&
        c.Value <= std::numeric_limits<std::int32_t>::max()) {
        // The cast picks the 32-bit overload or instantiation; the range check above keeps it from
        // changing the value.
        EXPECT_EQ(GroupDigits(static_cast<std::int32_t>(c.Value), ' '), c.Text);
    }
}

// The sign does not count as a digit: -123456 gives "-123 456", with no separator straight after
// the minus. The two minimum values matter because their magnitude does not fit their own signed
// type, so simply negating them would overflow.
INSTANTIATE_TEST_SUITE_P(
    Values, GroupDigitsTest,
    ::testing::Values(
        TGroupCase{"Zero", 0, "0"}, TGroupCase{"Hundred", 100, "100"},
        TGroupCase{"ThreeDigits", 999, "999"}, TGroupCase{"FourDigits", 1000, "1 000"},
        TGroupCase{"SevenDigits", 1234567, "1 234 567"},
        TGroupCase{"NegativeFour", -1000, "-1 000"}, TGroupCase{"NegativeSix", -123456, "-123 456"},
        TGroupCase{"NegativeSmall", -7, "-7"},
        TGroupCase{"Int32Min", std::numeric_limits<std::int32_t>::min(), "-2 147 483 648"},
        TGroupCase{"Int64Min", std::numeric_limits<std::int64_t>::min(),
                   "-9 223 372 036 854 775 808"},
        TGroupCase{"Int64Max", std::numeric_limits<std::int64_t>::max(),
                   "9 223 372 036 854 775 807"}),
    RowName<TGroupCase>);

TEST(GroupDigitsOtherTypes, UnsignedAndOtherSeparators) {
    // This value is above the signed 64-bit maximum, so it must be handled as unsigned all the
    // way. The call also shows that the separator defaults to a blank.
    EXPECT_EQ(GroupDigits(std::numeric_limits<std::uint64_t>::max()), "18 446 744 073 709 551 615");
    EXPECT_EQ(GroupDigits(std::size_t{45000}), "45 000");
    // long long and std::int64_t can be different types of the same width, so this literal checks
    // that a call with long long compiles and works as well.
    EXPECT_EQ(GroupDigits(-1234567LL), "-1 234 567");
    EXPECT_EQ(GroupDigits(1234567, '.'), "1.234.567");
}

// ---- FormatFloat2 ---------------------------------------------------------------------------

struct TFloatTextCase {
    const char* Name;
    double Value;
    const char* Text;
};
class FormatFloat2Test : public ::testing::TestWithParam<TFloatTextCase> {};

// At most two decimals means that trailing zeros go: 12.5 stays "12.5" and 50 has no point at all.
TEST_P(FormatFloat2Test, AtMostTwoDecimals) {
    EXPECT_EQ(FormatFloat2(GetParam().Value), GetParam().Text);
}

// 0.125 and -2.375 are exact in binary, so they are true ties and move away from zero. A result
// that rounds to zero loses its sign, as -0.001 and -0.0 show. 1.1f widened to double is slightly
// above 1.1 and still has to read "1.1". 1e20 is beyond the 64-bit integer range, so the digits
// cannot come from a conversion to such an integer.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatFloat2Test,
    ::testing::Values(TFloatTextCase{"Whole", 50, "50"}, TFloatTextCase{"Hundred", 100, "100"},
                      TFloatTextCase{"NegativeWhole", -100, "-100"}, TFloatTextCase{"Zero", 0, "0"},
                      TFloatTextCase{"NegativeZero", -0.0, "0"},
                      TFloatTextCase{"OneDecimal", 12.5, "12.5"},
                      TFloatTextCase{"NegativeHalf", -0.5, "-0.5"},
                      TFloatTextCase{"Hundredth", 0.01, "0.01"},
                      TFloatTextCase{"RoundsToWhole", 1.999, "2"},
                      TFloatTextCase{"TieAwayFromZero", 0.125, "0.13"},
                      TFloatTextCase{"NegativeTie", -2.375, "-2.38"},
                      TFloatTextCase{"BelowTie", 1.005, "1"},  // 1.005 is stored just below
                      TFloatTextCase{"SingleFloat", static_cast<double>(1.1f), "1.1"},
                      TFloatTextCase{"TinyNegative", -0.001, "0"},
                      TFloatTextCase{"Huge", 1e20, "100000000000000000000"}),
    RowName<TFloatTextCase>);

// ---- TryReadFloat ---------------------------------------------------------------------------

struct TReadCase {
    const char* Name;
    const char* Text;
    bool Reads;
    float Value;
};
class TryReadFloatTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(TryReadFloatTest, AcceptsPointOrCommaOnly) {
    const TReadCase& c = GetParam();
    // A start value that no row expects, so a reader that returned true without storing anything
    // would be caught below.
    float value = -12345.0f;
    EXPECT_EQ(TryReadFloat(c.Text, value), c.Reads) << '"' << c.Text << '"';
    // For rejected texts the Value column is only a filler and is not compared.
    if (c.Reads) {
        EXPECT_FLOAT_EQ(value, c.Value);
    }
}

// A point and a comma both serve as decimal separator, but only one of them may occur, so
// "1,000.5" is refused rather than read as a thousand. Blanks are allowed around the number, not
// inside it. Hex, infinity and NaN are refused although the C library's strtof reads them. Too
// small a number, 1e-50, becomes zero and counts as read, while 1e39 exceeds the float range of
// about 3.4e38 and fails.
INSTANTIATE_TEST_SUITE_P(
    Texts, TryReadFloatTest,
    ::testing::Values(
        TReadCase{"Point", "1.5", true, 1.5f}, TReadCase{"Comma", "1,5", true, 1.5f},
        TReadCase{"NegativeComma", "-2,25", true, -2.25f}, TReadCase{"Plus", "+3", true, 3.0f},
        TReadCase{"Integer", "10", true, 10.0f}, TReadCase{"Blanks", "  7 ", true, 7.0f},
        TReadCase{"LeadingPoint", ".5", true, 0.5f}, TReadCase{"TrailingPoint", "5.", true, 5.0f},
        TReadCase{"Exponent", "1e3", true, 1000.0f},
        TReadCase{"CommaExponent", "2,5E-1", true, 0.25f},
        TReadCase{"Underflow", "1e-50", true, 0.0f},
        TReadCase{"ThousandsAndPoint", "1,000.5", false, 0},
        TReadCase{"TwoPoints", "1.2.3", false, 0}, TReadCase{"Letters", "abc", false, 0},
        TReadCase{"Empty", "", false, 0}, TReadCase{"OnlyBlanks", "  ", false, 0},
        TReadCase{"OnlyPoint", ".", false, 0}, TReadCase{"OnlySign", "-", false, 0},
        TReadCase{"TwoSigns", "+-1", false, 0}, TReadCase{"DoubleMinus", "--1", false, 0},
        TReadCase{"TrailingText", "1.5x", false, 0}, TReadCase{"InnerBlank", "1 000", false, 0},
        TReadCase{"OpenExponent", "1e", false, 0}, TReadCase{"Hex", "0x10", false, 0},
        TReadCase{"Infinity", "inf", false, 0}, TReadCase{"NaN", "nan", false, 0},
        TReadCase{"TooLarge", "1e39", false, 0}),
    RowName<TReadCase>);

// Callers can put a default into the variable first and keep it when the text cannot be read.
TEST(TryReadFloatFailure, LeavesTheValueAlone) {
    float value = 3.0f;
    EXPECT_FALSE(TryReadFloat("abc", value));
    EXPECT_EQ(value, 3.0f);
}

// ---- ElapsedText and TimeStampText ----------------------------------------------------------

struct TElapsedCase {
    const char* Name;
    std::int64_t Ms;
    const char* Text;
};
class ElapsedTextTest : public ::testing::TestWithParam<TElapsedCase> {};

TEST_P(ElapsedTextTest, HoursMinutesSecondsMilliseconds) {
    EXPECT_EQ(ElapsedText(GetParam().Ms), GetParam().Text);
}

// Negative times show as zero. Hours take at least two digits and grow as needed, without turning
// into days: 360000000 / 3600000 = 100 hours. The largest value checks that splitting off the
// fields does not overflow.
INSTANTIATE_TEST_SUITE_P(Values, ElapsedTextTest,
                         ::testing::Values(TElapsedCase{"Zero", 0, "00:00:00.000"},
                                           TElapsedCase{"Negative", -5, "00:00:00.000"},
                                           TElapsedCase{"OneMs", 1, "00:00:00.001"},
                                           TElapsedCase{"BelowSecond", 999, "00:00:00.999"},
                                           TElapsedCase{"OneSecond", 1000, "00:00:01.000"},
                                           TElapsedCase{"BelowMinute", 59999, "00:00:59.999"},
                                           TElapsedCase{"BelowHour", 3599999, "00:59:59.999"},
                                           TElapsedCase{"Example", 3723004, "01:02:03.004"},
                                           TElapsedCase{"HundredHours", 360000000, "100:00:00.000"},
                                           TElapsedCase{"Largest",
                                                        std::numeric_limits<std::int64_t>::max(),
                                                        "2562047788015:12:55.807"}),
                         RowName<TElapsedCase>);

// The fields are year, month, day, hour, minute, second and millisecond. Semicolons stand between
// the time fields because Windows does not allow a colon in file names.
TEST(TimeStampTextTest, NoColonAndFixedWidthFields) {
    EXPECT_EQ(TimeStampText({2017, 12, 29, 9, 5, 3, 7}), "2017-12-29_09;05;03.007");
    EXPECT_EQ(TimeStampText({2026, 1, 2, 23, 59, 59, 999}), "2026-01-02_23;59;59.999");
    EXPECT_EQ(TimeStampText({987, 1, 1, 0, 0, 0, 0}), "987-01-01_00;00;00.000");  // year unpadded
}

TEST(BoolToYesNoTest, Words) {
    EXPECT_EQ(BoolToYesNo(true), "Yes");
    EXPECT_EQ(BoolToYesNo(false), "No");
}

// ---- Paths ----------------------------------------------------------------------------------

TEST(LongPathTest, WindowsRules) {
    // In these literals each backslash is doubled, so the prefix itself is four characters long:
    // two backslashes, a question mark and a backslash.
    EXPECT_EQ(Detail::AddWindowsLongPathPrefix("C:\\img"), "\\\\?\\C:\\img");
    // A network path already starts with two backslashes and is left as it is, and so is a path
    // that has the prefix.
    EXPECT_EQ(Detail::AddWindowsLongPathPrefix("\\\\server\\share"), "\\\\server\\share");
    EXPECT_EQ(Detail::AddWindowsLongPathPrefix("\\\\?\\C:\\img"), "\\\\?\\C:\\img");
    EXPECT_EQ(Detail::RemoveWindowsLongPathPrefix("\\\\?\\C:\\img"), "C:\\img");
    EXPECT_EQ(Detail::RemoveWindowsLongPathPrefix("C:\\img"), "C:\\img");
    // Only the first occurrence goes.
    EXPECT_EQ(Detail::RemoveWindowsLongPathPrefix("\\\\?\\a\\\\?\\b"), "a\\\\?\\b");
}

#ifndef _WIN32
// The Detail functions above apply the Windows rules on every platform. The public functions
// tested here leave paths alone outside Windows, hence the #ifndef.
TEST(LongPathTest, NoPrefixOnPosix) {
    EXPECT_EQ(AddLongPathPrefix("/data/img"), "/data/img");
    EXPECT_EQ(AddLongPathPrefix("rel/img"), "rel/img");
    // Backslashes are ordinary file-name characters here and stay.
    EXPECT_EQ(RemoveLongPathPrefix("\\\\?\\x"), "\\\\?\\x");
}

struct TTrimCase {
    const char* Name;
    const char* Path;
    const char* Trimmed;
};
class TrimDirectoryPathTest : public ::testing::TestWithParam<TTrimCase> {};

// The order matters: "/a/b/." first loses the dot, and then the delimiter this leaves at the end.
TEST_P(TrimDirectoryPathTest, DropsDotThenDelimiter) {
    EXPECT_EQ(TrimDirectoryPath(GetParam().Path), GetParam().Trimmed);
}

// One delimiter at most is removed, and the root keeps its own, so "/." ends as "/". A final dot
// goes only when it is a whole path component, which leaves "/a/.." and "/a/photos." unchanged.
INSTANTIATE_TEST_SUITE_P(Paths, TrimDirectoryPathTest,
                         ::testing::Values(TTrimCase{"TrailingDelimiter", "/a/b/", "/a/b"},
                                           TTrimCase{"TrailingDot", "/a/b/.", "/a/b"},
                                           TTrimCase{"Plain", "/a/b", "/a/b"},
                                           TTrimCase{"OnlyOneDelimiter", "/a/b//", "/a/b/"},
                                           TTrimCase{"Root", "/", "/"},
                                           TTrimCase{"RootDot", "/.", "/"},
                                           TTrimCase{"Parent", "/a/..", "/a/.."},
                                           TTrimCase{"NameEndingInDot", "/a/photos.", "/a/photos."},
                                           TTrimCase{"Empty", "", ""}),
                         RowName<TTrimCase>);
#endif

// The literals are split after the umlaut on purpose. A \x escape takes in as many hex digits as
// follow, so the letters b and c would otherwise become part of the escape.
TEST(AsciiCaseTest, ChangesAsciiLettersOnly) {
    // "Äb" in UTF-8: the two bytes of the umlaut are no ASCII letters.
    EXPECT_EQ(AsciiLowerCase("\xC3\x84"
                             "bC.PNG-9_z"),
              "\xC3\x84"
              "bc.png-9_z");
    EXPECT_EQ(AsciiUpperCase("\xC3\xA4"
                             "Bc.png-9_z"),
              "\xC3\xA4"
              "BC.PNG-9_Z");
    EXPECT_EQ(AsciiLowerCase(""), "");
}

}  // namespace
}  // namespace Kovrel
