/*
 * Checks how the text header of a portable map is read, judged and written. A table of header
 * texts goes through Parse, which folds the reader's answer, the validity check and a raised error
 * into one outcome; for valid rows the parsed fields and the offset of the data are compared as
 * well. Two more tests look at the token quoted in an error message and at headers that are
 * written and then read back. No pixels are decoded: the bytes after a header only show where the
 * offset lands.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imaging/Imaging.h"
#include "imaging/formats/PortableMapHeader.h"

namespace Kovrel::Detail {
namespace {

using T = TPortableTupleType;

// Invalid stands both for a reader that returns false and for a header that is read but fails the
// validity check. Raises is kept apart, because a malformed number has to reach the user as a
// message.
enum class TOutcome { Valid, Invalid, Raises };

struct THeaderCase {
    const char* Name;
    std::string_view Text;
    TOutcome Outcome;
    // For valid headers:
    std::int32_t Width = 0, Height = 0;
    // Stays 0 for the float maps, whose last header token is a scale and not a maximum.
    std::uint32_t MaxValue = 0;
    // Bits of one sample for integer maps (P6 with 65535 gives 16, not 48), but of a whole pixel
    // for float maps: 96 for three 32-bit floats, 32 for gray.
    std::int32_t Bits = 0;
    T TupleType = T::Invalid;
    // Counted from the start of the text. Raw data begins after one separator: "P6 3 2 255" is 10
    // bytes long, so the data starts at 11. For plain maps the offset is the end of the last
    // header token.
    std::size_t DataOffset = 0;
    // Plain maps expect false, since their samples are text. Raw maps expect true unless the first
    // line ends in CR LF, and float maps take it from the sign of the scale.
    bool BigEndian = false;
    bool CrLf = false;
    bool Complete = true;  // the text holds the whole file
};

struct TParsed {
    TOutcome Outcome = TOutcome::Invalid;
    TPortableMapHeader Header;
    std::size_t DataOffset = 0;
    std::string Error;
};

// The outcome starts as Invalid, so a false from either call needs no code of its own. Passing
// false for `complete` says that the text is only the beginning of a file, and then a number
// touching its end can't be taken as finished.
TParsed Parse(std::string_view text, bool complete = true) {
    TParsed r;
    // The length comes from the view, so the reader gets the text in place and without a
    // terminating zero.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    try {
        // The order matters: the header is judged only after it was read to its end, never while
        // half filled.
        if (ReadPortableMapHeader(bytes, complete, r.Header, r.DataOffset) &&
            IsPortableMapHeaderValid(r.Header))
            r.Outcome = TOutcome::Valid;
    } catch (const EImagingError& e) {
        r.Outcome = TOutcome::Raises;
        r.Error = e.Message();
    }
    return r;
}

class PortableMapHeaderTest : public ::testing::TestWithParam<THeaderCase> {};

TEST_P(PortableMapHeaderTest, ReadsAsTheFormatDefines) {
    const THeaderCase& c = GetParam();
    const TParsed r = Parse(c.Text, c.Complete);
    // The message is printed along with a wrong outcome, which shows why a row raised when it
    // should not have.
    ASSERT_EQ(r.Outcome, c.Outcome) << r.Error;
    // Only a valid header has fields worth comparing; the other rows leave them at their defaults.
    if (c.Outcome != TOutcome::Valid) return;
    EXPECT_EQ(r.Header.Width, c.Width);
    EXPECT_EQ(r.Header.Height, c.Height);
    EXPECT_EQ(r.Header.MaxValue, c.MaxValue);
    EXPECT_EQ(r.Header.Bits, c.Bits);
    EXPECT_EQ(r.Header.TupleType, c.TupleType);
    EXPECT_EQ(r.DataOffset, c.DataOffset);
    EXPECT_EQ(r.Header.BigEndian, c.BigEndian);
    EXPECT_EQ(r.Header.LineBreak, c.CrLf ? "\r\n" : "\n");
}

constexpr auto V = TOutcome::Valid;
constexpr auto I = TOutcome::Invalid;
constexpr auto R = TOutcome::Raises;

// The layout rows turn on what counts as the separator. After CR-only lines it is the single CR,
// so in "P5\r3\r2\r255\r\n" the data starts at 11 and the line feed is already a pixel. With a CR
// LF first line both bytes belong to it: 4 + 5 + 7 gives 16. An arbitrary map starts its data
// after the line feed behind ENDHDR, and its black and white kind has 8 bits where P4 has 1.
INSTANTIATE_TEST_SUITE_P(
    Headers, PortableMapHeaderTest,
    ::testing::Values(
        // Layout: one line, CR-only lines, CR LF lines, comments; one separator byte.
        THeaderCase{"OneLine", "P6 3 2 255\nA", V, 3, 2, 255, 8, T::RGB, 11, true},
        THeaderCase{"CrOnly", "P5\r3\r2\r255\r\n", V, 3, 2, 255, 8, T::Grayscale, 11, true},
        THeaderCase{"CrLfFirstLineIsLittleEndian", "P5\r\n3 2\r\n65535\r\nAB", V, 3, 2, 65535, 16,
                    T::Grayscale, 16, false, true},
        THeaderCase{"CrLfOnTheOneLine", "P5 1 1 255\r\n\n", V, 1, 1, 255, 8, T::Grayscale, 12,
                    false, true},
        THeaderCase{"SeparatorIsOneByte", "P5\n1 1\n255\n\n", V, 1, 1, 255, 8, T::Grayscale, 11,
                    true},
        THeaderCase{"DataStartsWithSpace", "P5 1 1 255  ", V, 1, 1, 255, 8, T::Grayscale, 11, true},
        THeaderCase{"Comments", "P2 # made by hand\n3 #w\n2\n#h\n15 1 2", V, 3, 2, 15, 8,
                    T::Grayscale, 30},
        THeaderCase{"PlainPixmapOffsetAfterLastToken", "P3\n1 1\n255\n1 2 3\n", V, 1, 1, 255, 8,
                    T::RGB, 10},
        THeaderCase{"BitmapHasNoMaxValue", "P4 10 1\n\x01\x02", V, 10, 1, 1, 1, T::BlackAndWhite, 8,
                    true},
        THeaderCase{"PlainBitmap", "P1\n4 1\n0110", V, 4, 1, 1, 1, T::BlackAndWhite, 6},
        // Maximum values: 1..65535, 16 bits from 256 on.
        THeaderCase{"MaxValue1", "P5 1 1 1\n", V, 1, 1, 1, 8, T::Grayscale, 9, true},
        THeaderCase{"MaxValue255", "P5 1 1 255\n", V, 1, 1, 255, 8, T::Grayscale, 11, true},
        THeaderCase{"MaxValue256", "P5 1 1 256\n", V, 1, 1, 256, 16, T::Grayscale, 11, true},
        THeaderCase{"MaxValue65535", "P6 1 1 65535\n", V, 1, 1, 65535, 16, T::RGB, 13, true},
        THeaderCase{"MaxValue0", "P5 1 1 0\n", I},
        THeaderCase{"MaxValue65536", "P2 1 1 65536\n", I},
        // Numbers are digits only, at most 2^31 - 1.
        THeaderCase{"PlusSign", "P5 +3 2 255\n", R}, THeaderCase{"Hex", "P5 0x2 2 255\n", R},
        THeaderCase{"DigitsThenLetters", "P5 3abc 2 255\n", R},
        THeaderCase{"Negative", "P6 3 -2 255\n", R},
        THeaderCase{"WidthPast31Bits", "P5 2147483648 1 255\n", R},
        THeaderCase{"WidthAt31Bits", "P5 2147483647 1 255\n", V, 2147483647, 1, 255, 8,
                    T::Grayscale, 20, true},
        THeaderCase{"WidthZero", "P5 0 1 255\n", I}, THeaderCase{"HeightZero", "P4 8 0\n", I},
        THeaderCase{"Truncated", "P5 3 2", I}, THeaderCase{"Empty", "", I},
        THeaderCase{"UnknownMagic", "P8 1 1 255\n", I}, THeaderCase{"NoP", "Q5 1 1 255\n", I},
        // A text cut at the header limit: a token at its end may go on.
        THeaderCase{"CutAtTheLimit", "P5 3 2 25", I, 0, 0, 0, 0, T::Invalid, 0, false, false,
                    false},
        THeaderCase{"WholeFileEndingInAToken", "P5 3 2 25", V, 3, 2, 25, 8, T::Grayscale, 9, true},
        // The arbitrary map: keywords in this order, a known tuple type, a depth that fits it.
        THeaderCase{"Pam",
                    "P7\nWIDTH 2\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", V,
                    2, 3, 255, 8, T::RGBAlpha, 65, true},
        THeaderCase{
            "PamComment",
            "P7\n#c\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\n", V, 1,
            1, 65535, 16, T::Grayscale, 70, true},
        THeaderCase{"PamHeightBeforeWidth",
                    "P7\nHEIGHT 3\nWIDTH 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", I},
        THeaderCase{"PamWithoutTupleType", "P7\nWIDTH 2\nHEIGHT 3\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
                    I},
        THeaderCase{"PamUnknownTupleType",
                    "P7\nWIDTH 2\nHEIGHT 3\nDEPTH 3\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", I},
        THeaderCase{"PamGrayAlphaDepth2",
                    "P7 WIDTH 1 HEIGHT 1 DEPTH 2 MAXVAL 255 TUPLTYPE GRAYSCALE_ALPHA ENDHDR\n", V,
                    1, 1, 255, 8, T::GrayscaleAlpha, 71, true},
        THeaderCase{"PamGrayAlphaDepth3",
                    "P7 WIDTH 1 HEIGHT 1 DEPTH 3 MAXVAL 255 TUPLTYPE GRAYSCALE_ALPHA ENDHDR\n", I},
        THeaderCase{"PamBlackAndWhiteMaxValue1",
                    "P7 WIDTH 1 HEIGHT 1 DEPTH 1 MAXVAL 1 TUPLTYPE BLACKANDWHITE ENDHDR\n", V, 1, 1,
                    1, 8, T::BlackAndWhite, 67, true},
        THeaderCase{"PamBlackAndWhiteMaxValue255",
                    "P7 WIDTH 1 HEIGHT 1 DEPTH 1 MAXVAL 255 TUPLTYPE BLACKANDWHITE ENDHDR\n", I},
        THeaderCase{"PamBlackAndWhiteAlphaMaxValue3",
                    "P7 WIDTH 1 HEIGHT 1 DEPTH 2 MAXVAL 3 TUPLTYPE BLACKANDWHITE_ALPHA ENDHDR\n",
                    I},
        THeaderCase{"PamGrayscaleFP",
                    "P7 WIDTH 1 HEIGHT 1 DEPTH 1 MAXVAL 255 TUPLTYPE GRAYSCALEFP ENDHDR\n", I},
        THeaderCase{"PamRgbFP", "P7 WIDTH 1 HEIGHT 1 DEPTH 3 MAXVAL 255 TUPLTYPE RGBFP ENDHDR\n",
                    I},
        // Float maps: the sign of the scale is the byte order; no sign, no map.
        THeaderCase{"FloatLittleEndian", "PF\n2 1\n-1.0\n", V, 2, 1, 0, 96, T::RGBFP, 12},
        THeaderCase{"FloatBigEndian", "PF 2 1 1\n", V, 2, 1, 0, 96, T::RGBFP, 9, true},
        THeaderCase{"FloatGray", "Pf\n2 1\n-0.5\n", V, 2, 1, 0, 32, T::GrayscaleFP, 12},
        THeaderCase{"FloatScale0", "PF 2 1 0\n", I},
        THeaderCase{"FloatScaleNaN", "PF 2 1 nan\n", I},
        THeaderCase{"FloatScaleInfinite", "Pf 2 1 -inf\n", I},
        THeaderCase{"FloatScaleText", "PF 2 1 abc\n", R},
        THeaderCase{"FloatScaleComma", "PF 2 1 -1,5\n", R}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(PortableMapHeader, ConversionErrorsNameTheToken) {
    // The control byte is no white space, so it belongs to the token and must show up in the
    // message as a question mark.
    const TParsed r = Parse("P5 3abc\x01 2 255\n");
    ASSERT_EQ(r.Outcome, TOutcome::Raises);
    EXPECT_NE(r.Error.find("'3abc?'"), std::string::npos) << r.Error;
}

TEST(PortableMapHeader, WritesEachKindAsItsReaderExpects) {
    TPortableMapHeader pam;
    pam.FormatChar = '7';
    pam.Width = 3;
    pam.Height = 2;
    pam.Depth = 4;
    pam.MaxValue = 255;
    pam.TupleType = T::RGBAlpha;
    EXPECT_EQ(PortableMapHeaderText(pam),
              "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    // Copied from the arbitrary map on purpose: the depth and tuple type left in it must not find
    // their way into a header that has no place for them.
    TPortableMapHeader gray = pam;
    gray.FormatChar = '2';
    gray.MaxValue = 65535;
    EXPECT_EQ(PortableMapHeaderText(gray), "P2\n3\n2\n65535\n");
    TPortableMapHeader floats = pam;
    floats.FormatChar = 'f';
    // The maximum of 255 left in the copy is not written; the third line is the scale, negative
    // because the data is little-endian.
    EXPECT_EQ(PortableMapHeaderText(floats), "Pf\n3 2\n-1\n");
    // Each reads back; binary data follows the last line feed, ASCII data the last token.
    for (const TPortableMapHeader& h : {pam, gray, floats}) {
        const std::string text = PortableMapHeaderText(h);
        const TParsed r = Parse(text);
        EXPECT_EQ(r.Outcome, TOutcome::Valid) << text;
        // The P2 text is 13 bytes long and reads back with offset 12, in front of its closing line
        // feed; for the other two the offset is the whole length.
        EXPECT_EQ(r.DataOffset, text.size() - (h.FormatChar == '2' ? 1 : 0)) << text;
    }
}

}  // namespace
}  // namespace Kovrel::Detail
