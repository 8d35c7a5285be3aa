// The built executable, run with argument vectors: information requests, every option error
// with the usage and hint that follow it, and hostile command lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/Program.h"
#include "platform/Platform.h"
#include "tests/driver/DriverFixtures.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

using Test::RunKovrel;

// Reads in binary mode so the bytes reach the comparisons unchanged. A file that cannot be opened
// gives an empty string instead of an error; the first test below turns that case into a clear
// message.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The reviewed full help of an executable named "kovrel".
const std::string& GoldenHelp() {
    // Read from disk on the first call and kept for the rest of the test process, so later callers
    // share one copy and get a reference that stays valid.
    static const std::string text =
        ReadText(std::string(KOVREL_SOURCE_DIR) + "/tests/data/driver/FullHelp.txt");
    return text;
}

// The newline ends a line and does not separate two: "a\nb" and "a\nb\n" both give {"a", "b"},
// "\n" gives one empty line, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Last line without a closing newline: take the rest of the text, as there is no end
        // position to cut at or step past.
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The short usage as it stands in the golden help: 13 lines from the "Usage: " line.
std::string GoldenUsage() {
    const std::vector<std::string> lines = SplitLines(GoldenHelp());
    // Calling rfind with position 0 tests for a prefix, so a "Usage: kovrel " in the middle of a
    // line does not match. With no matching line, first reaches lines.size() and the result is
    // empty.
    std::size_t first = 0;
    while (first < lines.size() && lines[first].rfind("Usage: kovrel ", 0) != 0) ++first;
    std::string usage;
    // Each line gets its newline back, the last one too, so kHint can be appended directly. The
    // second bound stops the loop when fewer than 13 lines remain.
    for (std::size_t i = first; i < first + 13 && i < lines.size(); ++i) usage += lines[i] + "\n";
    return usage;
}

// Holds the program name "kovrel" literally, so it matches only output of an executable with that
// file name. The closing newline is part of what is printed, though Detail::HintLine returns the
// text without it.
const std::string kHint = "Try \"kovrel --help\" for more info.\n";

// What an option error prints: the message, an empty line, the usage and the hint.
std::string ErrorOutput(const std::vector<std::string>& messageLines) {
    // For the two lines of the JPEG quality error this gives 2 message lines, 1 empty line, 13
    // usage lines and the hint, 17 lines in all. Message lines are passed without newlines.
    std::string out;
    for (const std::string& line : messageLines) out += line + "\n";
    return out + "\n" + GoldenUsage() + kHint;
}

// Compared byte for byte with the output of -V and also expected at the top of the golden help. A
// change of version or author text must be made here, in FullHelp.txt and in the HelpManyTimes
// row, which repeats the first line.
const std::string kVersion =
    "Kovrel version 1.0 BETA 1 [Linux 64-bit] (2017.12.29)\n"
    "Author: Kovrel developers. Home page: https://kovrel.example.org\n";

TEST(GoldenHelp, StartsWithVersionAndHoldsTheUsage) {
    // Stops here when the file could not be read, since the two checks below would then fail with
    // less telling messages.
    ASSERT_FALSE(GoldenHelp().empty()) << "golden help file missing";
    EXPECT_EQ(GoldenHelp().rfind(kVersion + "\n", 0), 0u);
    // Ties the golden file to the number 13 in GoldenUsage: a smaller count means that the "Usage:
    // kovrel " line is missing or that the file ends too soon after it.
    EXPECT_EQ(SplitLines(GoldenUsage()).size(), 13u);
}

// ---- Option errors ------------------------------------------------------------------------

struct TErrorCase {
    // Becomes part of the test name through the lambda at the end of the instantiation. GoogleTest
    // accepts only ASCII letters, digits and underscores there, and a name may not occur twice in
    // one suite.
    const char* Name;
    std::vector<std::string> Args;
    // One entry per printed line, without the newline that ErrorOutput adds.
    std::vector<std::string> Message;
};

class OptionErrorTest : public ::testing::TestWithParam<TErrorCase> {};

// Compares the complete standard output, so a second error message or a stray line before the
// usage fails the test as well as a wrong text.
TEST_P(OptionErrorTest, PrintsMessageUsageAndHintAndExitsWithOne) {
    const TErrorCase& c = GetParam();
    const auto r = RunKovrel(c.Args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stdout, ErrorOutput(c.Message));
}

// These endings follow the value as the user typed it, hence the leading full stop: "100.5" gives
// "Invalid brightness value: 100.5. Expected float number in range -100..100". The contrast rows
// use the same range.
const std::string kBrightnessRange = ". Expected float number in range -100..100";
const std::string kGammaRange = ". Expected float number in range 0.01..50";
const std::string kChannelRange = ". Expected integer in range 0..255";

// Many rows sit just outside a limit: 256 for 0..255, 1 and 4097 for 2..4096. Negative values are
// given as "-r=-1" because a separate "-10" is taken as another option, which leaves the
// brightness value empty in the message. The resize filter is reported in lower case ("Cubic"
// becomes "cubic"), while the bmprle value is shown as typed. Option values are checked in a fixed
// order, but image options in command line order, so "-c=200 -b=200" reports the contrast.
INSTANTIATE_TEST_SUITE_P(
    Messages, OptionErrorTest,
    ::testing::Values(
        TErrorCase{"ResizeFilter", {"a.png", "-rsf", "Cubic"}, {"Invalid resize filter: cubic"}},
        TErrorCase{"BlankFormat",
                   {"a.png", "-f", "   "},
                   {"Output file format (extension) can not be blank."}},
        TErrorCase{"LogModeWithLeadingSpace",
                   {"a.png", "-lfm", " append"},
                   {"Invalid logging mode:  append", "Expected \"Append\" or \"Overwrite\""}},
        TErrorCase{"NegativeRecurseDepth",
                   {"a.png", "-r=-1"},
                   {"Invalid recurse depth value: -1. Should be a positive integer."}},
        TErrorCase{"PngLevel",
                   {"a.png", "-pngcl", "12"},
                   {"Invalid PNG compression level value: 12. Should be integer in range 0..9"}},
        TErrorCase{
            "BmpRleShownAsTyped",
            {"a.png", "-bmprle=YES"},
            {"Invalid value for \"bmprle\" option: YES Expected: empty value or y, n, auto"}},
        TErrorCase{"JpegQuality",
                   {"a.png", "-jpgq", "0"},
                   {"Invalid JPEG quality value: 0", "Expected integer in range 1..100"}},
        TErrorCase{"NoInputFiles", {"-ov", "-jpgq", "50"}, {"No input files specified."}},
        TErrorCase{
            "OutputFileName", {"a.png", "-o", "a?.png"}, {"Invalid output file name: a?.png"}},
        TErrorCase{"BrightnessTakesNegativeAsOption",
                   {"a.png", "-b", "-10"},
                   {"Invalid brightness value: " + kBrightnessRange}},
        TErrorCase{"BrightnessLongName",
                   {"a.png", "--brightness=100.5"},
                   {"Invalid brightness value: 100.5" + kBrightnessRange}},
        TErrorCase{
            "Contrast", {"a.png", "-c=abc"}, {"Invalid contrast value: abc" + kBrightnessRange}},
        TErrorCase{"Gamma", {"a.png", "-g", "0.001"}, {"Invalid gamma value: 0.001" + kGammaRange}},
        TErrorCase{"GammaRed",
                   {"a.png", "-gr", "51"},
                   {"Invalid gamma value for red channel: 51" + kGammaRange}},
        TErrorCase{"GammaGreen",
                   {"a.png", "--gamma-green=0"},
                   {"Invalid gamma value for green channel: 0" + kGammaRange}},
        TErrorCase{"GammaBlue",
                   {"a.png", "-gb", "1,000.5"},
                   {"Invalid gamma value for blue channel: 1,000.5" + kGammaRange}},
        TErrorCase{"ChannelRed",
                   {"a.png", "-cr", "256"},
                   {"Invalid value for red channel: 256" + kChannelRange}},
        TErrorCase{"ChannelGreen",
                   {"a.png", "-cg", "1.5"},
                   {"Invalid value for green channel: 1.5" + kChannelRange}},
        TErrorCase{"ChannelBlue",
                   {"a.png", "-cb=-1"},
                   {"Invalid value for blue channel: -1" + kChannelRange}},
        TErrorCase{"ChannelAlpha",
                   {"a.png", "--channel-alpha=x"},
                   {"Invalid value for alpha channel: x" + kChannelRange}},
        TErrorCase{
            "Angle", {"a.png", "-rt", "inf"}, {"Invalid angle value: inf. Expected float number."}},
        TErrorCase{"ColorCountLow",
                   {"a.png", "-cc", "1"},
                   {"Invalid number of colors: 1. Expected integer in range 2..4096"}},
        TErrorCase{"ColorCountHigh",
                   {"a.png", "-cc", "4097"},
                   {"Invalid number of colors: 4097. Expected integer in range 2..4096"}},
        // Checks run in a fixed order and only the first failure is reported.
        TErrorCase{"PngLevelBeforeJpegQuality",
                   {"a.png", "-jpgq", "500", "-pngcl", "12"},
                   {"Invalid PNG compression level value: 12. Should be integer in range 0..9"}},
        TErrorCase{"OptionValuesBeforeImageValues",
                   {"-b=500", "a.png", "-rsf=x"},
                   {"Invalid resize filter: x"}},
        TErrorCase{"Jobs",
                   {"a.png", "--jobs", "0"},
                   {"Invalid number of jobs: 0. Expected integer in range 1..1024 or auto"}},
        // The extensions are checked after every option of the help.
        TErrorCase{"ImageValuesBeforeJobs",
                   {"a.png", "--jobs=x", "-b=500"},
                   {"Invalid brightness value: 500" + kBrightnessRange}},
        TErrorCase{"FirstImageOptionInCommandLineOrder",
                   {"a.png", "-c=200", "-b=200"},
                   {"Invalid contrast value: 200" + kBrightnessRange}}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Information requests -----------------------------------------------------------------

enum class TExpect { Help, Version, Batch };

// A command line that passes validation runs the batch: here over names that do not exist, so
// every file fails and the summary closes the output. It runs in a directory of its own, as
// the batch may write a log file there.
void ExpectBatchRan(const std::vector<std::string>& args) {
    const std::string dir = Test::UniqueTempPath("work");
    // ASSERT_TRUE leaves only this function, not the calling test. The callers return straight
    // after the call, so nothing runs on after a failed set-up.
    ASSERT_TRUE(Platform::ForceDirectories(dir));
    const auto r = RunKovrel(args, dir);
    // Failed files do not change the exit code unless --strict is given, so 0 is right even though
    // no input exists.
    EXPECT_EQ(r.ExitCode, 0);
    // The shown output is cut to 300 characters, because some callers pass thousands of names or a
    // name of 100000 characters.
    EXPECT_NE(r.Stdout.find("All task finished.\n"), std::string::npos) << r.Stdout.substr(0, 300);
    // The checks above are EXPECT and not ASSERT so that a failed one still reaches this clean-up.
    std::filesystem::remove_all(dir);
}

struct TInfoCase {
    const char* Name;
    std::vector<std::string> Args;
    // Batch marks a command line that must not be taken as an information request, for example
    // "-v" in place of "-V".
    TExpect Expect;
};

class InfoRequestTest : public ::testing::TestWithParam<TInfoCase> {};

TEST_P(InfoRequestTest, ServedBeforeValidationWithExitZero) {
    const TInfoCase& c = GetParam();
    // Batch rows need a work directory and a different output check, so they leave before the
    // plain run below.
    if (c.Expect == TExpect::Batch) return ExpectBatchRan(c.Args);
    const auto r = RunKovrel(c.Args);
    EXPECT_EQ(r.ExitCode, 0);
    switch (c.Expect) {
        case TExpect::Help:
            EXPECT_EQ(r.Stdout, GoldenHelp());
            break;
        case TExpect::Version:
            EXPECT_EQ(r.Stdout, kVersion);
            break;
        // Not reached, as Batch rows returned above; the label keeps the switch complete over the
        // enumeration.
        case TExpect::Batch:
            break;
    }
}

// Several rows carry values that OptionErrorTest expects to be refused, such as "-jpgq 0", and
// still want help or version with exit code 0. Help wins over version whatever the order: "-V
// --help" prints the help. The valid row shows that "-10,5" with a decimal comma passes as a
// brightness.
INSTANTIATE_TEST_SUITE_P(
    Requests, InfoRequestTest,
    ::testing::Values(
        TInfoCase{"NoArguments", {}, TExpect::Help}, TInfoCase{"ShortHelp", {"-h"}, TExpect::Help},
        TInfoCase{"LongHelp", {"--help"}, TExpect::Help},
        TInfoCase{"QuestionMark", {"-?"}, TExpect::Help},
        TInfoCase{
            "HelpWithInvalidValues", {"a.png", "-jpgq", "0", "-rsf", "bad", "-h"}, TExpect::Help},
        TInfoCase{"HelpBeforeVersion", {"-V", "--help"}, TExpect::Help},
        TInfoCase{"QuestionMarkWithoutInput", {"-b=500", "-?"}, TExpect::Help},
        TInfoCase{"ShortVersion", {"-V"}, TExpect::Version},
        TInfoCase{"LongVersion", {"--version"}, TExpect::Version},
        TInfoCase{
            "VersionWithInvalidJpegQuality", {"a.png", "-jpgq", "500", "-V"}, TExpect::Version},
        // Options are case-sensitive: -v is unknown and ignored, a.png is a valid run.
        TInfoCase{"LowerCaseVIsNoVersion", {"a.png", "-v"}, TExpect::Batch},
        TInfoCase{"ValidCommandLine",
                  {"a.png", "-o", "out\\b.png", "-b=-10,5", "-rs", "50%", "-r", "-lf"},
                  TExpect::Batch},
        // After "--" everything is an input name, "-h" included.
        TInfoCase{"HelpAfterStopMarkerIsAFile", {"--", "-h"}, TExpect::Batch}),
    [](const auto& row) { return std::string(row.param.Name); });

// Runs with a search path that holds nothing (an empty one would mean the current directory),
// so that no browser can be started.
class HomePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The text is copied at once, because the pointer from getenv may no longer be valid after
        // the setenv below. When PATH is not set the optional stays empty.
        if (const char* path = std::getenv("PATH")) FSavedPath = path;
        setenv("PATH", "/nonexistent/kovrel-test-path", 1);
    }
    // Puts the environment of the test process back, as later tests run in the same process. An
    // unset PATH is removed again and not set to "", since the two mean different things to a path
    // search.
    void TearDown() override {
        if (FSavedPath)
            setenv("PATH", FSavedPath->c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    std::optional<std::string> FSavedPath;
};

TEST_F(HomePageTest, ExitsWithZeroAndNoOutputWhenNoBrowserStarts) {
    // The second and third command lines hold values that would otherwise end with code 1 and a
    // message. Exit code 0 and empty output show that --home is served before validation, wherever
    // it stands.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--home"}, {"--home", "-jpgq", "0"}, {"-r=-5", "--home"}}) {
        const auto r = RunKovrel(args);
        EXPECT_EQ(r.ExitCode, 0) << args.front();
        EXPECT_EQ(r.Stdout, "") << args.front();
    }
}

// ---- --strict ------------------------------------------------------------------------------

struct TStrictCase {
    const char* Name;
    std::vector<std::string> Args;  // run in a directory with good.bmp, same.png, text.bmp, bad.bmp
    int Plain;                      // the exit code without --strict
    int Strict;                     // and with it
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TStrictCase. Without it a failing row would be described by a dump of the struct's bytes.
void PrintTo(const TStrictCase& c, std::ostream* os) { *os << c.Name; }

class StrictTest : public ::testing::TestWithParam<TStrictCase> {};

TEST_P(StrictTest, MakesFailedFilesExitWithTwo) {
    const TStrictCase& c = GetParam();
    // Built anew for each row, so files written by one row cannot change the result of another.
    // The two runs within a row do share it.
    Kovrel::Test::TFixtureTree tree;
    Kovrel::Test::WriteBmp(tree.Path("good.bmp"), 4, 4);
    // BMP data under a .png name. Its row gives no output format and expects 0 with --strict too:
    // a file that is not saved is not counted as failed.
    Kovrel::Test::WriteBmp(tree.Path("same.png"), 4, 4);
    tree.WriteText("text.bmp", "not an image");
    // 2 + 12 + 4 = 18 bytes: the file starts like a BMP and ends right after the header size
    // field, before any image dimensions. That gives a load error, whereas text.bmp is not an
    // image at all. The zero bytes are built with std::string(count, '\0') because a literal
    // converted from a char pointer would end at the first one.
    tree.WriteText("bad.bmp",
                   std::string("BM") + std::string(12, '\0') + "\x28" + std::string(3, '\0'));
    EXPECT_EQ(RunKovrel(c.Args, tree.Root()).ExitCode, c.Plain);
    // The parameter is const and shared, so the option is added to a copy. It goes last, after the
    // file names, which also shows that its position does not matter to them.
    std::vector<std::string> strict = c.Args;
    strict.push_back("--strict");
    const auto r = RunKovrel(strict, tree.Root());
    EXPECT_EQ(r.ExitCode, c.Strict) << r.Stdout;
}

// One failed file is enough for code 2, even when good.bmp in the same run succeeds. "*.bmp" takes
// in text.bmp and bad.bmp, so the dry run and the parallel run must report their failures too.
// Errors that end the run keep code 1, which --strict does not turn into 2.
INSTANTIATE_TEST_SUITE_P(
    ExitCodes, StrictTest,
    ::testing::Values(TStrictCase{"Saved", {"good.bmp", "-f", "png"}, 0, 0},
                      TStrictCase{"NotSavedIsNoFailure", {"same.png"}, 0, 0},
                      TStrictCase{"Unsupported", {"good.bmp", "text.bmp", "-f", "png"}, 0, 2},
                      TStrictCase{"LoadError", {"bad.bmp", "good.bmp", "-f", "png"}, 0, 2},
                      TStrictCase{"MissingFile", {"none.bmp"}, 0, 2},
                      TStrictCase{"SaveError", {"good.bmp", "-f", "xyz"}, 0, 2},
                      TStrictCase{"DryRun", {"*.bmp", "-f", "png", "--dry-run"}, 0, 2},
                      TStrictCase{"ParallelBatch", {"*.bmp", "-f", "png", "--jobs=2"}, 0, 2},
                      // The run ends at the invalid value: code 1 either way.
                      TStrictCase{"EndedRun", {"good.bmp", "-if", "Gray7"}, 1, 1},
                      TStrictCase{"OptionError", {"good.bmp", "--jobs=0"}, 1, 1}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Hostile command lines ----------------------------------------------------------------

struct TBadInputCase {
    const char* Name;
    std::vector<std::string> Args;
    // Not looked at when FirstLine is empty, since ExpectBatchRan checks for 0 itself.
    int ExitCode;
    std::string FirstLine;  // empty: validation passes and the batch runs
};

class BadInputTest : public ::testing::TestWithParam<TBadInputCase> {};

// Checks the first line and, for code 1, the end of the output. A second message line, such as the
// range after a JPEG quality error, is therefore not compared here; OptionErrorTest compares it.
TEST_P(BadInputTest, EndsWithTheDescribedOutcome) {
    const TBadInputCase& c = GetParam();
    if (c.FirstLine.empty()) return ExpectBatchRan(c.Args);
    const auto r = RunKovrel(c.Args);
    ASSERT_EQ(r.ExitCode, c.ExitCode) << r.Stdout.substr(0, 300);
    const std::vector<std::string> lines = SplitLines(r.Stdout);
    // Must come before lines.front(), which is undefined on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.FirstLine);
    // Usage and hint follow option errors only; the HelpManyTimes row ends with 0 and skips this.
    if (c.ExitCode == 1) {
        EXPECT_TRUE(r.Stdout.ends_with("\n" + GoldenUsage() + kHint));
    }
}

// Repeated("-b=5", 3000, {"a.png"}) gives 3001 arguments with "a.png" last. The count must not be
// negative, as the cast would turn it into a huge size.
std::vector<std::string> Repeated(const std::string& arg, int count,
                                  std::vector<std::string> tail = {}) {
    std::vector<std::string> args(static_cast<std::size_t>(count), arg);
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

std::vector<TBadInputCase> BadInputCases() {
    // Far beyond any integer type, so a number parser has to refuse it and not wrap around into
    // the valid range. With a prefix, as in "-r=" plus the digits, the argument has 100003
    // characters, still below the limit of 131072.
    const std::string longDigits(100000, '9');
    // A single argument may hold at most 128 KiB on Linux.
    const std::string longText(100000, 'a');
    // Some literals are split after a hex escape on purpose: an escape takes in all hex digits
    // that follow, so "\x9C" joined to "BER" would swallow the B and the E. The expected "ber"
    // shows that ASCII letters are lowered while the bytes before them stay as they are. Rows with
    // a message in the last field must fail validation; those with "" must get through to the
    // batch.
    return {
        // An empty argument is an argument: no help, and no input name either.
        {"EmptyString", {""}, 1, "No input files specified."},
        {"EmptyStrings", {"", "", ""}, 1, "No input files specified."},
        {"EmptyValue", {"a.png", "-o", ""}, 1, "Invalid output file name: "},
        {"BlankOutputFile", {"a.png", "-o", "   "}, 1, "Invalid output file name:    "},
        // A lone "-" is no option; it is taken as an input name. "/" is a path on POSIX.
        {"LoneDash", {"-"}, 0, ""},
        {"LoneSlash", {"/"}, 0, ""},
        {"DashEquals", {"-="}, 0, ""},
        {"StopMarkerAlone", {"--"}, 1, "No input files specified."},
        {"StopMarkerTwice", {"--", "--"}, 0, ""},
        {"UnknownOptionsOnly", {"-zz", "--nope=1"}, 1, "No input files specified."},
        {"SwitchWithValueIgnored", {"a.png", "-ov=1"}, 0, ""},
        {"MissingRequiredValue",
         {"a.png", "-pngcl"},
         1,
         "Invalid PNG compression level value: . Should be integer in range 0..9"},
        {"EmptyJpegQuality", {"a.png", "-jpgq="}, 1, "Invalid JPEG quality value: "},
        {"JpegQualityNotTrimmed", {"a.png", "-jpgq", " 50"}, 1, "Invalid JPEG quality value:  50"},
        {"LongDigitsJpegQuality",
         {"a.png", "-jpgq", longDigits},
         1,
         "Invalid JPEG quality value: " + longDigits},
        {"LongDigitsRecurse",
         {"a.png", "-r=" + longDigits},
         1,
         "Invalid recurse depth value: " + longDigits + ". Should be a positive integer."},
        {"LongDigitsColorCount",
         {"a.png", "-cc", longDigits},
         1,
         "Invalid number of colors: " + longDigits + ". Expected integer in range 2..4096"},
        {"LongDigitsBrightness",
         {"a.png", "-b", longDigits},
         1,
         "Invalid brightness value: " + longDigits + kBrightnessRange},
        {"LongResizeValueCheckedPerFile", {"a.png", "-rs", longText}, 0, ""},
        {"LongInputName", {longText}, 0, ""},
        {"LongOutputName",
         {"a.png", "-o", longText + "?"},
         1,
         "Invalid output file name: " + longText + "?"},
        {"NonAsciiFilter",
         {"a.png", "-rsf",
          "\xC3\x9C"
          "BER"},
         1,
         "Invalid resize filter: \xC3\x9C"
         "ber"},
        {"InvalidUtf8Bytes", {"a\xff\xfe.png", "-f", "\xff\x80", "-o", "\xc3(.png"}, 0, ""},
        {"NonAsciiLogMode",
         {"a.png", "-lfm",
          "\xE2\x80\x8B"
          "append"},
         1,
         "Invalid logging mode: \xE2\x80\x8B"
         "append"},
        {"ControlCharactersInValue",
         {"a.png", "-b", "\x01\x02"},
         1,
         "Invalid brightness value: \x01\x02" + kBrightnessRange},
        {"QuotedValue", {"a.png", "-c=\"-10\"", "\"b.png\""}, 0, ""},
        {"ManyInputNames", Repeated("a.png", 3000), 0, ""},
        {"OptionGivenManyTimes", Repeated("-b=5", 3000, {"a.png"}), 0, ""},
        {"InvalidAfterManyValid", Repeated("-b=5", 3000, {"a.png", "-b=500"}), 1,
         "Invalid brightness value: 500" + kBrightnessRange},
        // The last of several values wins.
        {"LastJpegQualityWins",
         {"a.png", "-jpgq=50", "-jpgq=0"},
         1,
         "Invalid JPEG quality value: 0"},
        {"HelpManyTimes", Repeated("-h", 500), 0,
         "Kovrel version 1.0 BETA 1 [Linux 64-bit] (2017.12.29)"},
    };
}

// The names must be unique here as well, and a row added to BadInputCases is run without further
// registration.
INSTANTIATE_TEST_SUITE_P(CommandLines, BadInputTest, ::testing::ValuesIn(BadInputCases()),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- Start-up -----------------------------------------------------------------------------

TEST(StartUp, NamesComeFromArgumentZero) {
    struct TCase {
        const char* Path;
        const char* AppName;
        const char* LogFile;
    };
    // The directory is dropped from both names. AppName keeps its extension, while the log name
    // replaces just the last one: "my.tool.bin" gives "my.tool.log", and "kovrel" without an
    // extension gets ".log" appended.
    for (const TCase& c : {TCase{"/usr/bin/kovrel", "kovrel", "kovrel.log"},
                           TCase{"build/kovrel.exe", "kovrel.exe", "kovrel.log"},
                           TCase{"kovrel", "kovrel", "kovrel.log"},
                           TCase{"./my.tool.bin", "my.tool.bin", "my.tool.log"}}) {
        TProgramState state;
        StartUp(state, c.Path);
        EXPECT_EQ(state.AppName, c.AppName) << c.Path;
        EXPECT_EQ(state.DefaultLogFile, c.LogFile) << c.Path;
        EXPECT_EQ(Detail::HintLine(state.AppName),
                  "Try \"" + std::string(c.AppName) + " --help\" for more info.");
    }
}

TEST(StartUp, ErrorsEndTheRunWithoutLeavingTheProcess) {
    TProgramState state;
    // Sets the AppName that usage and hint print. It has to come out as "kovrel" here, or the
    // output would not match the golden text.
    StartUp(state, "/x/kovrel");
    InitParams(state.CmdParams);
    ::testing::internal::CaptureStdout();
    // No exit code of the program under test, so a ParseCommandLine that returns without throwing
    // is told apart from one that ends with 1.
    int code = -1;
    try {
        // Called inside the test process: an error must arrive as EProgramExit, because a direct
        // exit would end all remaining tests. "-ov" is a valid option, but no input name is given.
        Detail::ParseCommandLine(state, {"-ov"});
    } catch (const EProgramExit& exit) {
        code = exit.Code();
    }
    // Stands after the try block so that the capture is ended both on a normal return and after
    // the caught exception; otherwise later output of the tests would stay hidden.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, ErrorOutput({"No input files specified."}));
}

}  // namespace
}  // namespace Kovrel
