/*
 * Tests the reading and writing of XPM images, mostly in memory. Helpers turn a list of strings
 * into the bytes of a C fragment, load bytes into an image and save an image back to text, so a
 * test can compare pixels, exact text or a full round trip. Tables of cases drive the tests of
 * colour values, good files and rejected files, and the helpers that parse colours and form pixel
 * codes are also called directly. The last tests compare results with pictures from other
 * programs: stored reference files, and tools that are run if installed and skipped otherwise.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/formats/ImagingXpm.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;
namespace KT = Kovrel::Test;
using Bytes = std::vector<std::uint8_t>;
using F = TPixelFormat;

const fs::path kDataDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "xpm";

// ---- Building files -----------------------------------------------------------------------

// A file as a C fragment: each of `strings` quoted on a line of its own, with `end` after it.
Bytes Xpm(const std::vector<std::string>& strings, const std::string& end = "\n") {
    // The strings are not escaped, so a quote or backslash in a case would end up raw in the file.
    // `end` replaces the line break everywhere, which lets the same strings be tried with LF, CR
    // and CR LF. An empty list still gives the opening comment and the array declaration, but no
    // quoted line.
    std::string text = "/* XPM */" + end + "static char *test[] = {" + end;
    for (std::size_t i = 0; i < strings.size(); ++i)
        text += "\"" + strings[i] + "\"" + (i + 1 < strings.size() ? "," : "") + end;
    text += "};" + end;
    return Bytes(text.begin(), text.end());
}

using TLoaded = Kovrel::Test::TLoadedImage;

TLoaded Load(const Bytes& bytes) { return Kovrel::Test::LoadImageFromBytes<TXPMFileFormat>(bytes); }

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function.
// If saving fails, the test is marked as failed but goes on with whatever text was written.
std::string Save(const TImageData& image) {
    const auto format = CreateFileFormat<TXPMFileFormat>();
    TMemoryStream stream;
    EXPECT_TRUE(format->SaveToStream(stream, {image}));
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

std::vector<TColor32> Pixels(const TImageData& image) {
    // Reads the bits as one packed run of 32-bit pixels, row after row, so the image must be in a
    // 32-bit format without padding between rows. Tests on loaded images check that loading
    // succeeded before they call this.
    const auto* p = reinterpret_cast<const TColor32*>(image.Bits);
    return {p, p + static_cast<std::size_t>(image.Width) * image.Height};
}

// `pixels` runs row by row from the top left and must not hold more than width * height entries,
// since the copy below has no bounds check. The caller owns the image through the returned guard.
TImageGuard MakeImage(std::int32_t width, std::int32_t height,
                      const std::vector<TColor32>& pixels) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, F::A8R8G8B8, image.Get()));
    std::copy(pixels.begin(), pixels.end(), reinterpret_cast<TColor32*>(image->Bits));
    return image;
}

// ---- Identity and content test --------------------------------------------------------------

TEST(XpmFormat, LoadsAndSavesOneA8R8G8B8Image) {
    const auto xpm = CreateFileFormat<TXPMFileFormat>();
    EXPECT_TRUE(xpm->CanLoad());
    EXPECT_TRUE(xpm->CanSave());
    EXPECT_FALSE(xpm->IsMultiImage());
    EXPECT_EQ(xpm->GetSavableFormats(), TPixelFormats{F::A8R8G8B8});
}

// The second string is the right opening cut to 8 characters, one short of the full comment. The
// third is long enough at 10 bytes, but lacks the inner spaces, so it is turned down for its
// content and not for its length.
TEST(XpmTestData, NeedsTheCommentThatOpensTheFile) {
    const std::string ok = "/* XPM */\n", short8 = "/* XPM *", other = "/*XPM*/  \n";
    EXPECT_TRUE(KT::RunTestData<TXPMFileFormat>(Bytes(ok.begin(), ok.end())).Accepted);
    EXPECT_FALSE(KT::RunTestData<TXPMFileFormat>(Bytes(short8.begin(), short8.end())).Accepted);
    EXPECT_FALSE(KT::RunTestData<TXPMFileFormat>(Bytes(other.begin(), other.end())).Accepted);
}

// ---- Colour values ------------------------------------------------------------------------

struct TColorCase {
    const char* Name;
    const char* Value;
    // Two kinds of failure are kept apart: std::nullopt means the text is malformed, while 0 is a
    // valid result, transparent black. An unknown name gives 0, but bad hexadecimal digits give
    // std::nullopt.
    std::optional<TColor32> Color;
};
class XpmColorTest : public ::testing::TestWithParam<TColorCase> {};

TEST_P(XpmColorTest, ReadsHexadecimalAndNamedColours) {
    EXPECT_EQ(Detail::ParseXpmColor(GetParam().Value), GetParam().Color);
}

// With 3, 6, 9 or 12 digits the value splits into three equal parts. One digit is doubled, so #8a0
// gives 88 AA 00; longer parts keep their top two digits, so #123456789 splits into 123, 456, 789
// and gives 12 45 78. For other lengths the low 24 bits of the number are the colour: #12345678
// gives 345678. Ten digits pass only if the number fits in 32 bits, which leading zeros allow.
INSTANTIATE_TEST_SUITE_P(
    Values, XpmColorTest,
    ::testing::Values(
        TColorCase{"Hex6", "#00ff00", 0xFF00FF00}, TColorCase{"Hex3White", "#FFF", 0xFFFFFFFF},
        TColorCase{"Hex3", "#8a0", 0xFF88AA00},
        TColorCase{"Hex9TopBytes", "#123456789", 0xFF124578},
        TColorCase{"Hex12Red", "#FFFF00000000", 0xFFFF0000},
        TColorCase{"Hex12TopBytes", "#4FB3349D7324", 0xFF4F3473},
        // Other lengths are one number, made opaque.
        TColorCase{"Hex5", "#12345", 0xFF012345}, TColorCase{"Hex8", "#12345678", 0xFF345678},
        TColorCase{"Hex10LeadingZeros", "#0000000001", 0xFF000001},
        TColorCase{"Hex10TooLarge", "#1234567890", std::nullopt},
        TColorCase{"NoDigits", "#", std::nullopt}, TColorCase{"NotHex", "#12g", std::nullopt},
        TColorCase{"Signed", "#-12", std::nullopt}, TColorCase{"NameAnyCase", "Red", 0xFFFF0000},
        TColorCase{"Gray", "gray", 0xFFC0C0C0}, TColorCase{"Aqua", "AQUA", 0xFF00FFFF},
        TColorCase{"DkYellow", "dkyellow", 0xFF808000}, TColorCase{"None", "None", 0},
        TColorCase{"Transparent", "transparent", 0},
        TColorCase{"UnknownName", "LightGoldenrod", 0}),
    [](const auto& row) { return std::string(row.param.Name); });

// The argument is a colour line with the pixel code already removed. A `c` key is preferred even
// when it comes after another key; without one, the value of the first pair is taken, whatever its
// key, so `s sym` yields a symbol name. A key with no value after it counts as no pair.
TEST(XpmColorValue, TheColourKeyWinsElseTheFirstPair) {
    EXPECT_EQ(Detail::XpmColorValue(" c #fff"), "#fff");
    EXPECT_EQ(Detail::XpmColorValue("\tm white  c black "), "black");
    EXPECT_EQ(Detail::XpmColorValue(" s sym m red"), "sym");
    EXPECT_EQ(Detail::XpmColorValue(" g4 white"), "white");
    EXPECT_EQ(Detail::XpmColorValue(" c"), std::nullopt);
    EXPECT_EQ(Detail::XpmColorValue(""), std::nullopt);
}

// ---- Loading ------------------------------------------------------------------------------

struct TLoadCase {
    const char* Name;
    Bytes File;
    std::int32_t Width, Height;
    // Expected pixels row by row as 0xAARRGGBB, width * height of them; 0 is transparent black.
    std::vector<TColor32> Pixels;
};
class XpmLoadTest : public ::testing::TestWithParam<TLoadCase> {};

TEST_P(XpmLoadTest, ReadsThePixels) {
    const TLoadCase& c = GetParam();
    const TLoaded r = Load(c.File);
    // Fatal, because the lines below dereference the image, and the error text explains the
    // failure.
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Image->Format, F::A8R8G8B8);
    EXPECT_EQ(r.Image->Width, c.Width);
    EXPECT_EQ(r.Image->Height, c.Height);
    EXPECT_EQ(Pixels(r.Image.Get()), c.Pixels);
}

constexpr TColor32 kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// The four values in the first string are width, height, number of colours and characters per
// pixel. In ThreeCharacters, "2 2 2 3" makes each row 6 characters long: `x y   ` splits into `x
// y` and three spaces, so blue then green. In ShortLinesAndUnknownCodes, `aazz` gives red, then 0
// for the undefined `zz`, then 0 for the missing third pixel; the second row holds half a code and
// gives three zeros.
INSTANTIATE_TEST_SUITE_P(
    Files, XpmLoadTest,
    ::testing::Values(
        TLoadCase{"OneCharacterCaseDistinct",
                  Xpm({"3 1 3 1", "a c #ff0000", "A c #00ff00", "b c None", "aAb"}),
                  3,
                  1,
                  {kRed, kGreen, 0}},
        TLoadCase{"TwoCharacters",
                  Xpm({"2 1 2 2", "a. c red", ".a c #00F", ".aa."}),
                  2,
                  1,
                  {kBlue, kRed}},
        // Codes may hold spaces, and longer codes go through a map.
        TLoadCase{"ThreeCharacters",
                  Xpm({"2 2 2 3", "   c #00ff00", "x y c #0000ff", "x y   ", "   x y"}),
                  2,
                  2,
                  {kBlue, kGreen, kGreen, kBlue}},
        // Hotspot and extensions after the four values; comments and text outside quotes.
        TLoadCase{"HotspotAndExtensions",
                  Xpm({"1 1 1 1 0 0 XPMEXT", "# c #FFF", "#", "XPMEXT ext data", "XPMENDEXT"}),
                  1,
                  1,
                  {0xFFFFFFFF}},
        TLoadCase{
            "CarriageReturns", Xpm({"2 1 1 1", "x c blue", "xx"}, "\r"), 2, 1, {kBlue, kBlue}},
        TLoadCase{"CrLf", Xpm({"2 1 1 1", "x c blue", "xx"}, "\r\n"), 2, 1, {kBlue, kBlue}},
        // Missing pixels, unknown codes and colour lines without a value give transparent black.
        TLoadCase{"ShortLinesAndUnknownCodes",
                  Xpm({"3 2 2 2", "aa c red", "bb c", "aazz", "a"}),
                  3,
                  2,
                  {kRed, 0, 0, 0, 0, 0}},
        TLoadCase{"TheLastOfTwoEqualCodesWins",
                  Xpm({"1 1 2 1", "a c red", "a c #00ff00", "a"}),
                  1,
                  1,
                  {kGreen}},
        TLoadCase{"TheColourKeyWins", Xpm({"1 1 1 1", "a m white c red", "a"}), 1, 1, {kRed}},
        TLoadCase{"FirstPairWithoutAColourKey",
                  Xpm({"1 1 1 1", "a g4 #0000ff m red", "a"}),
                  1,
                  1,
                  {kBlue}}),
    [](const auto& row) { return std::string(row.param.Name); });

// False means that loading fails without raising an error, as for a header that cannot be used.
// Error means that the header was accepted but the rest of the file raised an error with a
// message.
enum class TOutcome { False, Error };
struct TRejectCase {
    const char* Name;
    Bytes File;
    TOutcome Outcome;
    // A part of the expected error text. It is empty for the False cases, and since an empty
    // string is found in any text, the message check then passes without testing anything.
    const char* Message;
};
class XpmRejectTest : public ::testing::TestWithParam<TRejectCase> {};

TEST_P(XpmRejectTest, FailsCleanly) {
    const TRejectCase& c = GetParam();
    const TLoaded r = Load(c.File);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Raised, c.Outcome == TOutcome::Error) << r.Error;
    EXPECT_NE(r.Error.find(c.Message), std::string::npos) << r.Error;
}

// Builds the header, one colour and `count` empty pixel rows; resize fills the added rows with
// empty strings. With 10000 rows the number of lines matches the header, so a check of the line
// count alone would not stop this file. Its rows hold no characters at all, yet the header asks
// for 100,000,000 pixels.
Bytes ManyEmptyLines(std::size_t count) {
    std::vector<std::string> strings = {"10000 10000 1 1", "a c red"};
    strings.resize(count + 2);
    return Xpm(strings);
}

// The line counts in the messages are the colours plus the rows, without the header.
// MissingPixelLines needs 1 + 3 = 4 lines and has 2. ColoursClaimedByTheBillion needs 2000000000 +
// 1 and also has 2, so it must be refused by comparing counts, before memory is set aside for the
// claimed colours.
INSTANTIATE_TEST_SUITE_P(
    Files, XpmRejectTest,
    ::testing::Values(
        TRejectCase{"NoQuotedLine", Xpm({}), TOutcome::False, ""},
        TRejectCase{"ThreeValues", Xpm({"1 1 1", "a c red", "a"}), TOutcome::False, ""},
        TRejectCase{"SignedValue", Xpm({"1 -1 1 1", "a c red", "a"}), TOutcome::False, ""},
        TRejectCase{"WidthZero", Xpm({"0 1 1 1", "a c red", ""}), TOutcome::False, ""},
        TRejectCase{"NoColours", Xpm({"1 1 0 1", "a"}), TOutcome::False, ""},
        TRejectCase{"NoCharacters", Xpm({"1 1 1 0", "a c red", "a"}), TOutcome::False, ""},
        TRejectCase{"ValueBeyond32Bits", Xpm({"1 1 1 99999999999", "a c red", "a"}),
                    TOutcome::False, ""},
        TRejectCase{"MissingPixelLines", Xpm({"1 3 1 1", "a c red", "a"}), TOutcome::Error,
                    "2 of the 4"},
        TRejectCase{"ColoursClaimedByTheBillion", Xpm({"1 1 2000000000 1", "a c red", "a"}),
                    TOutcome::Error, "2 of the 2000000001"},
        TRejectCase{"MalformedHexadecimal", Xpm({"1 1 1 1", "a c #12zz", "a"}), TOutcome::Error,
                    "\"#12zz\""},
        // 10000 x 10000 pixels spelt by empty lines: the text cannot hold them.
        TRejectCase{"ForgedSize", ManyEmptyLines(10000), TOutcome::Error, "needs far more data"}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Saving -------------------------------------------------------------------------------

TEST(XpmSave, WritesTheColoursBucketByBucketAndTheRowsWithCrLf) {
    // Buckets: alpha-128 white 7, the alpha-127 colour 10, opaque green 17.
    const TColor32 green = 0xFF00FF00, translucent = 0x7F102030, half = 0x80FFFFFF;
    // Green is the first pixel but the last colour in the table: codes are given in bucket order,
    // 7, 10, 17, so white gets the space, the translucent colour the dot and green the X. The rows
    // therefore read `X.` and ` X`. The comparison is exact, down to the space after the comma in
    // the values line.
    const TImageGuard image = MakeImage(2, 2, {green, translucent, half, green});
    EXPECT_EQ(Save(image.Get()),
              "/* XPM */\r\n"
              "static char *graphic[] = {\r\n"
              "/* width height num_colors chars_per_pixel */\r\n"
              "\"2 2 3 1\", \r\n"
              "/* colors */\r\n"
              "\"  c #ffffff\",\r\n"
              "\". c None\",\r\n"
              "\"X c #00ff00\",\r\n"
              "/* pixels */\r\n"
              "\"X.\",\r\n"
              "\" X\"\r\n"
              "};\r\n");
    EXPECT_EQ(Detail::XpmColorBucket(half), 7u);
    EXPECT_EQ(Detail::XpmColorBucket(translucent), 10u);
    EXPECT_EQ(Detail::XpmColorBucket(green), 17u);
    // Alpha 127 comes back transparent black, alpha 128 opaque.
    const std::string text = Save(image.Get());
    // Saving keeps no partial alpha, so this round trip is lossy by design of the format:
    // 0x7F102030 was written as None and returns as 0, while 0x80FFFFFF was written as plain white
    // and returns as 0xFFFFFFFF.
    const TLoaded r = Load(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Pixels(r.Image.Get()), (std::vector<TColor32>{green, 0, 0xFFFFFFFF, green}));
}

// A code is the colour's index written in base 92, lowest digit first, padded with spaces because
// the space is digit 0. Index 92 is 0 + 1 * 92, giving ` .`; index 92 * 92 + 3 has the digits 3,
// 0, 1 and gives `o .`. For 2^31 colours, 92^4 = 71,639,296 is too few, so five characters are
// needed.
TEST(XpmSave, CharactersPerPixelFollowTheColourCount) {
    EXPECT_EQ(Detail::XpmCharsPerPixel(1), 1);
    EXPECT_EQ(Detail::XpmCharsPerPixel(92), 1);
    EXPECT_EQ(Detail::XpmCharsPerPixel(93), 2);
    EXPECT_EQ(Detail::XpmCharsPerPixel(92 * 92), 2);
    EXPECT_EQ(Detail::XpmCharsPerPixel(92 * 92 + 1), 3);
    EXPECT_EQ(Detail::XpmCharsPerPixel(std::int64_t{1} << 31), 5);
    EXPECT_EQ(Detail::XpmCode(0, 1), " ");
    EXPECT_EQ(Detail::XpmCode(91, 1), "|");
    EXPECT_EQ(Detail::XpmCode(92, 2), " .");
    EXPECT_EQ(Detail::XpmCode(92 * 92 + 3, 3), "o .");
}

TEST(XpmSave, NinetyTwoColoursTakeOneCharacterNinetyThreeTwo) {
    for (const std::int32_t count : {92, 93}) {
        SCOPED_TRACE(count);
        std::vector<TColor32> pixels;
        // Each step adds to all three channels, so the colours are distinct. The largest product,
        // 92 * 0x010203 = 0x5CB914, stays within 24 bits and leaves the alpha at FF, which the
        // round trip below depends on.
        for (std::int32_t i = 0; i < count; ++i) pixels.push_back(0xFF000000u | i * 0x010203u);
        const TImageGuard image = MakeImage(count, 1, pixels);
        const std::string text = Save(image.Get());
        const std::string values = "\"" + std::to_string(count) + " 1 " + std::to_string(count) +
                                   (count == 92 ? " 1\"" : " 2\"");
        EXPECT_NE(text.find(values), std::string::npos) << text.substr(0, 120);
        // Index 92 is the first to need a second digit, so its code is a space followed by a dot.
        if (count == 93) {
            EXPECT_NE(text.find("\r\n\" . c #"), std::string::npos);  // the 93rd colour
        }
        const TLoaded r = Load(Bytes(text.begin(), text.end()));
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(Pixels(r.Image.Get()), pixels);
    }
}

TEST(XpmSave, NoiseOfManyColoursRoundTrips) {
    // 240 x 240 colours, three characters each.
    std::vector<TColor32> pixels(240 * 240);
    // A fixed seed gives the same pixels on each run, so a failure can be repeated. The shift
    // drops the low 8 bits, the least random ones of such a generator, and leaves 24 bits for the
    // colour. The alpha is forced to FF because other values would not survive saving.
    std::uint32_t state = 7;
    for (TColor32& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = 0xFF000000u | (state >> 8);
    }
    const TImageGuard image = MakeImage(240, 240, pixels);
    const std::string text = Save(image.Get());
    const TLoaded r = Load(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Pixels(r.Image.Get()), pixels);
}

// Gray8 is not among the formats that can be saved, so the writer has to convert it. The gray
// value then appears in all three channels: 0x40 comes back as 0xFF404040.
TEST(XpmSave, OtherFormatsAreConvertedFirst) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 1, F::Gray8, image.Get()));
    image->Bits[0] = 0x40;
    image->Bits[1] = 0xFF;
    const std::string text = Save(image.Get());
    const TLoaded r = Load(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Pixels(r.Image.Get()), (std::vector<TColor32>{0xFF404040, 0xFFFFFFFF}));
}

// ---- Other tools --------------------------------------------------------------------------

struct TFixtureCase {
    const char* Name;
    // Base name shared by the two files of a case: the .xpm to load and the .ref.pam that holds
    // the expected pixels.
    const char* File;
};
class XpmFixtureTest : public ::testing::TestWithParam<TFixtureCase> {};

TEST_P(XpmFixtureTest, DecodesThePictureTheWriterWasGiven) {
    const TFixtureCase& c = GetParam();
    const TLoaded r = Load(KT::ReadFileBytes(kDataDir / (std::string(c.File) + ".xpm")));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_TRUE(KT::MatchesPamFile(r.Image.Get(),
                                   (kDataDir / (std::string(c.File) + ".ref.pam")).string()));
}

INSTANTIATE_TEST_SUITE_P(Writers, XpmFixtureTest,
                         ::testing::Values(TFixtureCase{"ImageMagick16", "im_colors16"},
                                           TFixtureCase{"ImageMagick200", "im_colors200"},
                                           TFixtureCase{"ImageMagickNone", "im_none"},
                                           TFixtureCase{"NetpbmHex6", "pbm_hex6"},
                                           TFixtureCase{"NetpbmHex12", "pbm_hex12"}),
                         [](const auto& row) { return std::string(row.param.Name); });

// A picture of `colors` opaque colours and, with `transparent`, one transparent one.
TImageGuard ToolPicture(std::int32_t colors, bool transparent) {
    std::vector<TColor32> pixels(17 * 9);
    // The 153 pixels cycle through the colours, so up to 153 can appear. With many colours the
    // product outgrows 24 bits and reaches the alpha byte, but the OR sets that byte to FF
    // regardless, and the low 24 bits still differ from colour to colour.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | static_cast<TColor32>(i % colors) * 0x0A1B2Cu;
    // Done after the fill, as it replaces two opaque pixels. With 150 colours, numbers 5 and 40
    // occur only there, so 148 opaque colours and the transparent one remain.
    if (transparent) pixels[5] = pixels[40] = 0;
    return MakeImage(17, 9, pixels);
}

// ImageMagick and netpbm's xpmtoppm decode the files written here into the same pixels.
TEST(XpmTools, ImageMagickAndNetpbmReadTheFiles) {
    const bool magick = KT::ToolRuns({"convert-im6.q16", "-version"});
    const bool netpbm = KT::ToolRuns({"xpmtoppm", "-version"});
    if (!magick || !netpbm) GTEST_SKIP() << "ImageMagick or netpbm is not installed";
    struct TCase {
        std::int32_t Colors;
        bool Transparent;
    };
    // The cases cover both code lengths: 6 colours including the transparent one, then exactly 92,
    // the most that one character can tell apart, then 149, which takes two characters per pixel.
    for (const TCase c : {TCase{5, true}, TCase{92, false}, TCase{150, true}}) {
        SCOPED_TRACE(c.Colors);
        const TImageGuard image = ToolPicture(c.Colors, c.Transparent);
        const std::string xpm = KT::UniqueTempPath("tool.xpm");
        const std::string pam = KT::UniqueTempPath("tool.pam");
        const std::string text = Save(image.Get());
        KT::WriteFileBytes(xpm, Bytes(text.begin(), text.end()));
        std::string output;
        const int im = Platform::RunProcess({"convert-im6.q16", xpm, "PAM:" + pam}, {}, output);
        const auto magickPicture = KT::ReadPamPicture(pam);
        // xpmtoppm writes the picture to standard output.
        std::string ppmText;
        const int pbm = Platform::RunProcess({"xpmtoppm", xpm}, {}, ppmText);
        auto netpbmPicture = KT::ParsePamPicture(Bytes(ppmText.begin(), ppmText.end()));
        // The files are deleted before the fatal assertions, which would otherwise return early
        // and leave them behind. Both tools have run and the PAM has been read by this point.
        std::remove(xpm.c_str());
        std::remove(pam.c_str());
        ASSERT_EQ(im, 0) << output;
        ASSERT_EQ(pbm, 0);
        ASSERT_TRUE(magickPicture && netpbmPicture);
        const auto ours = KT::PictureOfImage(image.Get());
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(KT::PictureDifference(*ours, *magickPicture), 0.0);
        // A PPM has no alpha: the transparent pixels are left out there.
        ASSERT_EQ(netpbmPicture->Samples.size(), ours->Samples.size());
        for (std::size_t i = 3; i < ours->Samples.size(); i += 4)
            netpbmPicture->Samples[i] = ours->Samples[i];
        EXPECT_EQ(KT::PictureDifference(*ours, *netpbmPicture), 0.0);
    }
}

// Pillow reads files of one character per pixel, but no comment between the values and the
// colours: it is given the file without the writer's comment lines.
TEST(XpmTools, PillowReadsTheColoursAndPixels) {
    if (!KT::PillowPython()) GTEST_SKIP() << "Pillow is missing";
    // 40 opaque colours and one transparent make 41, well within the 92 that fit in one character
    // per pixel.
    const TImageGuard image = ToolPicture(40, true);
    const std::string xpm = KT::UniqueTempPath("pillow.xpm");
    const std::string png = KT::UniqueTempPath("pillow.png");
    const std::string text = Save(image.Get());
    KT::WriteFileBytes(xpm, Bytes(text.begin(), text.end()));
    std::string output;
    const int code = Platform::RunProcess(
        {"/usr/bin/python3", "-c",
         "import io, sys\nfrom PIL import Image\n"
         "lines = open(sys.argv[1], 'rb').read().split(b'\\r\\n')\n"
         "text = b'\\n'.join(l for i, l in enumerate(lines) if i == 0 or not l.startswith(b'/*'))\n"
         "Image.open(io.BytesIO(text)).convert('RGBA').save(sys.argv[2])",
         xpm, png},
        {}, output);
    TImageGuard decoded;
    // The PNG is read only if the script succeeded. The result is kept in a variable so that both
    // files can be removed before the assertion, which prints the script's output on failure.
    const bool loaded = code == 0 && LoadImageFromFile(png, decoded.Get());
    std::remove(xpm.c_str());
    std::remove(png.c_str());
    ASSERT_TRUE(loaded) << output;
    const auto ours = KT::PictureOfImage(image.Get());
    const auto theirs = KT::PictureOfImage(decoded.Get());
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(KT::PictureDifference(*ours, *theirs), 0.0);
}

KOVREL_FORMAT_CONFORMANCE(Xpm, "xpm", KT::SampleFiles({"data/xpm/*.xpm"}));

}  // namespace
}  // namespace Kovrel
