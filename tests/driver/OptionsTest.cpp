// Option values, image operations and the per-file value parsers, checked in process on a
// parser that holds the given arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver/Options.h"
#include "imaging/ImagingFileFormat.h"
#include "platform/Platform.h"

namespace Kovrel {
namespace {

// Builds the parser that the helpers below hand to the validators. The arguments hold no program
// name: the first element is already an option or an input.
TRQCmdLineParser Parsed(const TArgv& args) {
    TRQCmdLineParser parser;
    (void)Detail::RegisterOptions(parser, "kovrel.log");
    // Registration comes before this, so the options are known when Parse reads the arguments. An
    // unregistered one such as "-home" is not taken for "--home".
    parser.SetArgv(args);
    parser.Parse();
    return parser;
}

// For arguments that must be accepted. InitParams runs first, so a field that no argument sets
// holds its default when a case checks it.
TCmdParams Validated(const TArgv& args) {
    TCmdParams params;
    InitParams(params);
    const auto error = Detail::ValidateOptionValues(Parsed(args), "kovrel.log", params);
    // EXPECT records the error and still returns the record; the ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_FALSE(error.has_value()) << error.value_or("");
    return params;
}

// The counterpart for arguments that must be refused: the result is the message, or an empty
// string when the values were accepted, so a case that expects a message also fails on acceptance.
std::string ValidationError(const TArgv& args) {
    TCmdParams params;
    InitParams(params);
    return Detail::ValidateOptionValues(Parsed(args), "kovrel.log", params).value_or("");
}

// ---- Extension options --------------------------------------------------------------------

struct TExtensionCase {
    const char* Name;
    TArgv Args;
    std::int32_t Jobs;    // expected when accepted
    // An empty message marks an accepted case. The rejected rows carry 0 in Jobs, which is not
    // compared.
    std::string Message;  // expected when rejected
};

class ExtensionOptionTest : public ::testing::TestWithParam<TExtensionCase> {};

TEST_P(ExtensionOptionTest, ReadsJobs) {
    const TExtensionCase& c = GetParam();
    TCmdParams params;
    InitParams(params);
    // Only the extension validator runs here, so a row is judged by its --jobs value alone.
    const auto error = Detail::ValidateExtensionOptions(Parsed(c.Args), params);
    EXPECT_EQ(error.value_or(""), c.Message);
    // After a rejection the content of params.Jobs is left open.
    if (c.Message.empty()) {
        EXPECT_EQ(params.Jobs, c.Jobs);
    }
}

// The common tail of each rejection. The message is "Invalid number of jobs: ", the value as
// typed, then this text, so a missing value reads "Invalid number of jobs: . Expected integer in
// range 1..1024 or auto".
const std::string kJobsRange = ". Expected integer in range 1..1024 or auto";

// Both ends of the range are probed: 1024 is accepted while 1025 and 0 are refused. Spaces around
// the number are dropped, and without the option the count stays 1.
INSTANTIATE_TEST_SUITE_P(
    Jobs, ExtensionOptionTest,
    ::testing::Values(
        TExtensionCase{"NotGiven", {"a.png"}, 1, ""},
        TExtensionCase{"Separate", {"a.png", "--jobs", "4"}, 4, ""},
        TExtensionCase{"WithEquals", {"--jobs=16", "a.png"}, 16, ""},
        TExtensionCase{"Spaces", {"a.png", "--jobs", " 2 "}, 2, ""},
        TExtensionCase{"Highest", {"a.png", "--jobs=1024"}, 1024, ""},
        TExtensionCase{
            "Zero", {"a.png", "--jobs", "0"}, 0, "Invalid number of jobs: 0" + kJobsRange},
        TExtensionCase{
            "Negative", {"a.png", "--jobs=-2"}, 0, "Invalid number of jobs: -2" + kJobsRange},
        TExtensionCase{
            "TooMany", {"a.png", "--jobs=1025"}, 0, "Invalid number of jobs: 1025" + kJobsRange},
        TExtensionCase{
            "Word", {"a.png", "--jobs=many"}, 0, "Invalid number of jobs: many" + kJobsRange},
        TExtensionCase{"Missing", {"a.png", "--jobs"}, 0, "Invalid number of jobs: " + kJobsRange},
        // Long options only: "-jobs" is no option of this program.
        TExtensionCase{"ShortFormIsNoOption", {"a.png", "-jobs=3"}, 1, ""}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ExtensionOptions, AutoIsTheProcessorCount) {
    TCmdParams params;
    InitParams(params);
    // The optional holds an error message, so an empty one, which reads as false, means the value
    // was accepted.
    ASSERT_FALSE(Detail::ValidateExtensionOptions(Parsed({"a.png", "--jobs", "auto"}), params));
    // The detected count is held to the same 1..1024 range as a typed one: 2000 processors would
    // give 1024, and a count of 0 would give 1.
    EXPECT_EQ(params.Jobs, std::clamp(Platform::ProcessorCount(), 1, 1024));
    EXPECT_GE(params.Jobs, 1);
}

// ---- Option values ------------------------------------------------------------------------

TEST(InitParams, ResetsEveryFieldToItsDefault) {
    // Several fields first get values that differ from their defaults. Without that, an InitParams
    // that forgot one of them could still pass.
    TCmdParams params;
    params.Files = {"x"};
    params.RecurseDepth = 3;
    params.ResizeFilter = TResizeFilter::Nearest;
    params.BmpRleMode = TBmpRleMode::Yes;
    params.LogAppend = params.ForceSave = true;
    params.OutputFormat = "png";
    InitParams(params);
    EXPECT_TRUE(params.Files.empty());
    // 100 is also the depth that a bare "-r" ends up with, as the option cases below show.
    EXPECT_EQ(params.RecurseDepth, 100);
    EXPECT_FALSE(params.Recurse);
    EXPECT_EQ(params.ResizeFilter, TResizeFilter::Lanczos);
    EXPECT_EQ(params.BmpRleMode, TBmpRleMode::None);
    EXPECT_FALSE(params.LogAppend);
    EXPECT_FALSE(params.ForceSave);
    EXPECT_TRUE(params.OutputFormat.empty());
    EXPECT_EQ(params.PngCompressionLevel, 0);
    // The level alone cannot tell "not given" from "-pngcl=0", as both leave 0; this flag carries
    // the difference.
    EXPECT_FALSE(params.PngLevelSet);
}

struct TValueCase {
    const char* Name;
    TArgv Args;
    // Receives the validated record and makes the row's own checks, so each row looks only at the
    // fields its arguments concern.
    std::function<void(const TCmdParams&)> Check;
};

class OptionValueTest : public ::testing::TestWithParam<TValueCase> {};

TEST_P(OptionValueTest, FillsTheRecord) {
    const TValueCase& c = GetParam();
    // Validated has already reported any error as a failure by the time Check runs, so a row needs
    // no check of its own for acceptance.
    c.Check(Validated(c.Args));
}

using P = const TCmdParams&;

INSTANTIATE_TEST_SUITE_P(
    Accepted, OptionValueTest,
    ::testing::Values(TValueCase{"RecurseWithoutValue",
                                 {"a.png", "-r"},
                                 [](P p) {
                                     // The switch and the depth are separate fields: giving the
                                     // option turns recursion on, and the missing value leaves the
                                     // default depth.
                                     EXPECT_TRUE(p.Recurse);
                                     EXPECT_EQ(p.RecurseDepth, 100);
                                 }},
                      TValueCase{"RecurseBlankValue",
                                 {"a.png", "-r= "},
                                 [](P p) { EXPECT_EQ(p.RecurseDepth, 100); }},
                      TValueCase{"RecurseZero",
                                 {"a.png", "-r=0"},
                                 [](P p) {
                                     // Depth 0 is a value like the others and does not turn
                                     // recursion off.
                                     EXPECT_TRUE(p.Recurse);
                                     EXPECT_EQ(p.RecurseDepth, 0);
                                 }},
                      TValueCase{"RecurseTrimmed",
                                 {"a.png", "--recurse= 7 "},
                                 [](P p) { EXPECT_EQ(p.RecurseDepth, 7); }},
                      TValueCase{"BmpRleWithoutValue",
                                 {"a.png", "-bmprle"},
                                 [](P p) { EXPECT_EQ(p.BmpRleMode, TBmpRleMode::Auto); }},
                      TValueCase{"BmpRleYesTrimmed",
                                 {"a.png", "-bmprle= Y "},
                                 [](P p) { EXPECT_EQ(p.BmpRleMode, TBmpRleMode::Yes); }},
                      TValueCase{"BmpRleNo",
                                 {"a.png", "--bitmap-RLE=n"},
                                 [](P p) { EXPECT_EQ(p.BmpRleMode, TBmpRleMode::No); }},
                      TValueCase{"BmpRleAuto",
                                 {"a.png", "-bmprle=AUTO"},
                                 [](P p) { EXPECT_EQ(p.BmpRleMode, TBmpRleMode::Auto); }},
                      TValueCase{"LogModeAppend",
                                 {"a.png", "-lfm", "append"},
                                 [](P p) { EXPECT_TRUE(p.LogAppend); }},
                      TValueCase{"LogModeOverwrite",
                                 {"a.png", "-lfm=Append", "-lfm=OverWrite"},
                                 [](P p) { EXPECT_FALSE(p.LogAppend); }},
                      TValueCase{"ResizeFilterAnyCase",
                                 {"a.png", "-rsf", "BICUBIC"},
                                 [](P p) { EXPECT_EQ(p.ResizeFilter, TResizeFilter::Bicubic); }},
                      TValueCase{"ResizeFilterNearest",
                                 {"a.png", "--resize-filter=nearest"},
                                 [](P p) { EXPECT_EQ(p.ResizeFilter, TResizeFilter::Nearest); }},
                      TValueCase{"ResizeFilterBilinear",
                                 {"a.png", "-rsf=Bilinear"},
                                 [](P p) { EXPECT_EQ(p.ResizeFilter, TResizeFilter::Bilinear); }},
                      TValueCase{"FormatCleaned",
                                 {"a.png", "-f", "/png"},
                                 [](P p) { EXPECT_EQ(p.OutputFormat, "_png"); }},
                      TValueCase{"FormatQuotesAndDotKept",
                                 {"a.png", "-f", " .p\"n*g|:<>\\? "},
                                 [](P p) { EXPECT_EQ(p.OutputFormat, ".p'n_g______"); }},
                      TValueCase{"PrefixAndSuffixAsTyped",
                                 {"a.png", "-op", " pre ", "--output-suffix", " suf"},
                                 [](P p) {
                                     // The spaces are kept because these texts become part of a
                                     // file name exactly as typed.
                                     EXPECT_EQ(p.OutputPrefix, " pre ");
                                     EXPECT_EQ(p.OutputSuffix, " suf");
                                 }},
                      TValueCase{"OutputDirTrimmed",
                                 {"a.png", "-od", "  out dir/  "},
                                 [](P p) { EXPECT_EQ(p.OutputDir, "out dir/"); }},
                      TValueCase{"Switches",
                                 {"a.png", "-ov", "-sld", "--file-symlink", "-fs", "-i"},
                                 [](P p) {
                                     EXPECT_TRUE(p.Overwrite && p.AcceptDirSymlinks &&
                                                 p.AcceptFileSymlinks && p.ForceSave && p.ShowInfo);
                                 }},
                      TValueCase{"NoSwitches",
                                 {"a.png"},
                                 [](P p) {
                                     EXPECT_FALSE(p.Overwrite || p.AcceptDirSymlinks ||
                                                  p.AcceptFileSymlinks || p.ForceSave ||
                                                  p.ShowInfo || p.LogToFile || p.Recurse);
                                 }},
                      TValueCase{"LogFileDefault",
                                 {"-lf", "--", "a.png"},
                                 [](P p) {
                                     // The "--" ends the options, so "-lf" cannot take a.png as
                                     // its value and falls back to the default log name passed to
                                     // the validator.
                                     EXPECT_TRUE(p.LogToFile);
                                     EXPECT_EQ(p.LogFile, "kovrel.log");
                                 }},
                      TValueCase{"LogFileNamed",
                                 {"a.png", "-lf=run.log"},
                                 [](P p) { EXPECT_EQ(p.LogFile, "run.log"); }},
                      // An optional value takes the next plain word, so the input must come first.
                      TValueCase{"LogFileTakesNextWord",
                                 {"-lf", "a.log", "b.png"},
                                 [](P p) {
                                     EXPECT_EQ(p.LogFile, "a.log");
                                     EXPECT_EQ(p.Files, (std::vector<std::string>{"b.png"}));
                                 }},
                      TValueCase{"PngLevelTrimmed",
                                 {"a.png", "-pngcl", " 9 "},
                                 [](P p) {
                                     // The flag is set along with the level, so later code can
                                     // tell a chosen level from the default.
                                     EXPECT_TRUE(p.PngLevelSet);
                                     EXPECT_EQ(p.PngCompressionLevel, 9);
                                 }},
                      TValueCase{"PngLevelZero",
                                 {"a.png", "-pngcl=0"},
                                 [](P p) {
                                     // An explicit 0 still sets the flag; this is the one case
                                     // where the level by itself equals the default.
                                     EXPECT_TRUE(p.PngLevelSet);
                                     EXPECT_EQ(p.PngCompressionLevel, 0);
                                 }},
                      TValueCase{"OutputFileDelimiterMirrored",
                                 {"a.png", "-o", "out\\sub\\a.png"},
                                 [](P p) { EXPECT_EQ(p.OutputFile, "out/sub/a.png"); }},
                      // Only the file-name part is checked: "?" in a directory name is allowed.
                      TValueCase{"OutputFileDirectoryPartNotChecked",
                                 {"a.png", "-o", "d?r/a.png"},
                                 [](P p) { EXPECT_EQ(p.OutputFile, "d?r/a.png"); }},
                      TValueCase{
                          "InputsUnknownFirstThenSkipped",
                          {"-ov", "a.png", "\"b c.png\"", "-zz", "--", "-d.png", "\"e.png\""},
                          [](P p) {
                              // The plain words before "--" come first and those after it follow.
                              // After the marker "-d.png" is a name despite its dash, the unknown
                              // option "-zz" does not become an input, and surrounding quotes are
                              // removed.
                              EXPECT_EQ(p.Files, (std::vector<std::string>{"a.png", "b c.png",
                                                                           "-d.png", "e.png"}));
                          }},
                      TValueCase{"SkippedAfterUnknownWhateverTheOrder",
                                 {"--", "z.png", "-"},
                                 [](P p) {
                                     // After the marker even a lone "-" is a file name, and the
                                     // order typed is kept.
                                     EXPECT_EQ(p.Files, (std::vector<std::string>{"z.png", "-"}));
                                 }}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TRejectCase {
    const char* Name;
    TArgv Args;
    // Compared as a whole, with its line breaks and the value as the user will see it.
    const char* Message;
};

class OptionRejectTest : public ::testing::TestWithParam<TRejectCase> {};

TEST_P(OptionRejectTest, ReportsTheFirstInvalidValue) {
    // An accepted value would give an empty string here, which equals none of the expected
    // messages.
    EXPECT_EQ(ValidationError(GetParam().Args), GetParam().Message);
}

// 2147483648 is one more than a 32-bit signed integer can hold, so the depth is refused rather
// than wrapped. In the last row both the format and the filter are wrong, and the message names
// the filter, which shows that it is checked first; the value is reported in lower case. The
// mirrored row shows the path after its backslash became a slash. Options alone, even valid ones,
// do not count as input.
INSTANTIATE_TEST_SUITE_P(
    Rejected, OptionRejectTest,
    ::testing::Values(
        TRejectCase{"RecurseWord",
                    {"a.png", "-r=abc"},
                    "Invalid recurse depth value: abc. Should be a positive integer."},
        TRejectCase{"RecurseTooLarge",
                    {"a.png", "-r=2147483648"},
                    "Invalid recurse depth value: 2147483648. Should be a positive integer."},
        // An optional value takes the next plain word, here the input name.
        TRejectCase{"RecurseTakesNextWord",
                    {"-r", "a.png"},
                    "Invalid recurse depth value: a.png. Should be a positive integer."},
        TRejectCase{"PngLevelNegative",
                    {"a.png", "-pngcl=-1"},
                    "Invalid PNG compression level value: -1. Should be integer in range 0..9"},
        TRejectCase{"PngLevelHex",
                    {"a.png", "-pngcl=0x5"},
                    "Invalid PNG compression level value: 0x5. Should be integer in range 0..9"},
        TRejectCase{"JpegQualityAbove",
                    {"a.png", "-jpgq", "101"},
                    "Invalid JPEG quality value: 101\nExpected integer in range 1..100"},
        TRejectCase{"BmpRleWord",
                    {"a.png", "-bmprle=yes"},
                    "Invalid value for \"bmprle\" option: yes Expected: empty value or y, n, auto"},
        TRejectCase{"FormatOnlySpaces",
                    {"a.png", "-f", " \t "},
                    "Output file format (extension) can not be blank."},
        TRejectCase{"FormatRequiresValue",
                    {"a.png", "-f"},
                    "Output file format (extension) can not be blank."},
        TRejectCase{"LogModeEmpty",
                    {"a.png", "-lfm="},
                    "Invalid logging mode: \nExpected \"Append\" or \"Overwrite\""},
        TRejectCase{"OutputFileNamePart",
                    {"a.png", "-o", "out/a*.png"},
                    "Invalid output file name: out/a*.png"},
        TRejectCase{"OutputFileMirroredInMessage",
                    {"a.png", "-o", "out\\a|b.png"},
                    "Invalid output file name: out/a|b.png"},
        TRejectCase{"OutputFileColon", {"a.png", "-o", "a:b"}, "Invalid output file name: a:b"},
        TRejectCase{"NoInputsOnlyOptions", {"-ov", "-b=5"}, "No input files specified."},
        TRejectCase{"FilterBeforeFormat",
                    {"a.png", "-f", " ", "-rsf", "Cubic"},
                    "Invalid resize filter: cubic"}),
    [](const auto& row) { return std::string(row.param.Name); });

// Serves a core option for the length of a test, restoring what was there before.
class TCoreOptionProbe {
public:
    // The current value is read before anything is registered. kInvalidOption means that nothing
    // serves the option yet, and only then does the probe offer its own variable.
    explicit TCoreOptionProbe(std::int32_t id) : FId(id), FSaved(GetOption(id)) {
        if (FSaved == kInvalidOption) (void)RegisterOptionVariable(FId, &FValue);
    }
    // Undoes exactly what the constructor did. If the probe served the option, it is unregistered,
    // because FValue is about to vanish and the registered address would dangle; otherwise the
    // earlier value is put back.
    ~TCoreOptionProbe() {
        if (FSaved == kInvalidOption)
            (void)RegisterOptionVariable(FId, nullptr);
        else
            (void)SetOption(FId, FSaved);
    }
    // The address of FValue may be registered, and the destructor restores state, so a copy would
    // undo the change a second time while the registration still pointed into the first object.
    TCoreOptionProbe(const TCoreOptionProbe&) = delete;
    TCoreOptionProbe& operator=(const TCoreOptionProbe&) = delete;

private:
    std::int32_t FId;
    // Doubles as the marker for the destructor: kInvalidOption means the probe itself may have
    // registered the option.
    std::int32_t FSaved;
    // The storage behind the option while the probe serves it; it has to live as long as the
    // registration.
    std::int32_t FValue = 0;
};

TEST(OptionValues, JpegSettingsBecomeCoreOptions) {
    // The probes come first so that their destructors restore both options on every way out,
    // including a failed ASSERT below.
    TCoreOptionProbe quality(kOptionJpegQuality), progressive(kOptionJpegProgressive);
    // Known starting values, chosen to differ from those set at the end, so that a missing write
    // shows up.
    ASSERT_TRUE(SetOption(kOptionJpegQuality, 90));
    ASSERT_TRUE(SetOption(kOptionJpegProgressive, 0));

    // The quality is invalid but "-jpgp" is fine. Neither option may change, so nothing may be
    // written before the quality has passed its check.
    EXPECT_EQ(ValidationError({"a.png", "-jpgq", "0", "-jpgp"}),
              "Invalid JPEG quality value: 0\nExpected integer in range 1..100");
    EXPECT_EQ(GetOption(kOptionJpegQuality), 90);
    EXPECT_EQ(GetOption(kOptionJpegProgressive), 0);

    // The record is not needed, as the effect is in the core options; Validated still reports an
    // unexpected error. 100 is the upper end of the range.
    Validated({"a.png", "-jpgq", "100", "--jpeg-progressive"});
    EXPECT_EQ(GetOption(kOptionJpegQuality), 100);
    EXPECT_EQ(GetOption(kOptionJpegProgressive), 1);
}

// ---- Information requests -----------------------------------------------------------------

TEST(InfoRequest, HelpThenVersionThenHome) {
    using enum Detail::TInfoRequest;
    struct TCase {
        TArgv Args;
        // Passed separately because an empty command line and one with an empty argument differ:
        // no arguments at all asks for help, while {""} asks for nothing.
        bool NoArguments;
        Detail::TInfoRequest Expected;
    };
    // The order on the command line does not matter. Help wins over version and version over home,
    // so {"--home", "-V", "-?"} gives Help. "--h" is not accepted as a shortened form of either
    // long name.
    for (const TCase& c :
         {TCase{{}, true, Help}, TCase{{""}, false, None},
          TCase{{"--home", "-V", "-?"}, false, Help},
          TCase{{"--home", "--version"}, false, Version}, TCase{{"a.png", "--home"}, false, Home},
          TCase{{"-home"}, false, None},  // a short "home" is not registered
          TCase{{"--h"}, false, None}, TCase{{"a.png"}, false, None}}) {
        // The first argument names the failing row; front() must not be called on the empty row,
        // hence the "(none)" text.
        EXPECT_EQ(Detail::FindInfoRequest(Parsed(c.Args), c.NoArguments), c.Expected)
            << (c.Args.empty() ? "(none)" : c.Args.front());
    }
}

// ---- Image operations ---------------------------------------------------------------------

TCmdMultiParams Collected(const TArgv& args) {
    // Collects the image operations of arguments that must be valid. An error is recorded as a
    // failure, and the entries are returned all the same.
    TCmdMultiParams ops;
    const auto error = Detail::CollectImageOptions(Parsed(args), ops);
    EXPECT_FALSE(error.has_value()) << error.value_or("");
    return ops;
}

std::string CollectError(const TArgv& args) {
    TCmdMultiParams ops;
    // An empty result means that the operations were accepted.
    return Detail::CollectImageOptions(Parsed(args), ops).value_or("");
}

TEST(ImageOptions, OneEntryPerOccurrenceInCommandLineOrder) {
    // Five kinds of words but only three operations: the input name and "-ov" leave no entry, and
    // the second "-b" neither replaces nor joins the first.
    const TCmdMultiParams ops = Collected({"-b", "10", "a.png", "-c", "20", "-ov", "-b", "5"});
    // The entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].OptionName, "b");
    EXPECT_EQ(ops[0].OptionValue, "10");
    EXPECT_FLOAT_EQ(ops[0].FloatValue, 10.0f);
    EXPECT_EQ(ops[1].OptionName, "c");
    EXPECT_FLOAT_EQ(ops[1].FloatValue, 20.0f);
    EXPECT_EQ(ops[2].OptionName, "b");
    EXPECT_FLOAT_EQ(ops[2].FloatValue, 5.0f);
}

TEST(ImageOptions, KeepsNamesAsTypedAndFillsTheRightValue) {
    // Covers both spellings of names and each kind of value: floats, integers, plain text and
    // switches without a value.
    const TCmdMultiParams ops =
        Collected({"a.png", "--brightness=-10,5", "-b=-10.5", "-cr", "255", "--channel-alpha=0",
                   "-cc=4096", "-rs", "50%x25%", "--image-format=gray8", "-gs", "--flip-vertical",
                   "-fh", "-ic", "-rt=-720.25", "-g=0.01", "-gb=50", "-c=\"-7\""});
    // One expected entry. An operation fills the number field of its own kind and leaves the other
    // at 0, so "cr" has 255 in Int and 0 in Float, while a text value such as "50%x25%" leaves
    // both at 0.
    struct TExpected {
        const char* Name;
        const char* Value;
        float Float;
        std::int32_t Int;
    };
    // The value keeps its typed form next to the number: "-10,5" stays as it is although the comma
    // is read as a decimal point and gives -10.5. Quotes around a value are the exception and are
    // removed, so "\"-7\"" arrives as "-7".
    const TExpected expected[] = {
        {"brightness", "-10,5", -10.5f, 0},
        {"b", "-10.5", -10.5f, 0},
        {"cr", "255", 0, 255},
        {"channel-alpha", "0", 0, 0},
        {"cc", "4096", 0, 4096},
        {"rs", "50%x25%", 0, 0},
        {"image-format", "gray8", 0, 0},
        {"gs", "", 0, 0},
        {"flip-vertical", "", 0, 0},
        {"fh", "", 0, 0},
        {"ic", "", 0, 0},
        {"rt", "-720.25", -720.25f, 0},
        {"g", "0.01", 0.01f, 0},
        {"gb", "50", 50.0f, 0},
        {"c", "-7", -7.0f, 0},
    };
    // The loop uses one index for both lists, so their lengths must agree before it starts.
    ASSERT_EQ(ops.size(), std::size(expected));
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(ops[i].OptionName, expected[i].Name) << i;
        EXPECT_EQ(ops[i].OptionValue, expected[i].Value) << i;
        // Exact comparison is intended: -10.5, -720.25 and 50 have exact float forms, and 0.01 has
        // to come out as the nearest float, the same one the literal 0.01f gives.
        EXPECT_EQ(ops[i].FloatValue, expected[i].Float) << i;
        EXPECT_EQ(ops[i].IntValue, expected[i].Int) << i;
    }
}

TEST(ImageOptions, OptionsAfterTheStopMarkerAreFileNames) {
    // The value 500 lies outside -100..100, so reading "-b=500" as an option would also raise an
    // error in Collected.
    EXPECT_TRUE(Collected({"a.png", "--", "-b=500", "-gs"}).empty());
}

TEST(ImageOptions, NamesAreCaseSensitive) {
    // "-B" is not brightness; "-brightness" (a long name after one dash) still counts as it.
    const TCmdMultiParams ops = Collected({"a.png", "-B=500", "-brightness=5"});
    // "-B=500" is passed over without an error, although 500 would be refused as a brightness.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].OptionName, "brightness");
}

struct TImageRejectCase {
    const char* Name;
    TArgv Args;
    const char* Message;
};

class ImageOptionRejectTest : public ::testing::TestWithParam<TImageRejectCase> {};

TEST_P(ImageOptionRejectTest, ReportsTheValue) {
    // The arguments hold no input name, which is fine here: this collector looks only at the image
    // operations.
    EXPECT_EQ(CollectError(GetParam().Args), GetParam().Message);
}

// The rows sit close to the limits: 100.01 is just above 100 and 0.0099 just below 0.01. A comma
// counts as a decimal point only when there is no other one, so "1,000.5" is refused. Channel
// values must be written as integers, so "2.0" fails although it is a whole number. In the last
// row "-c=5" passes, "-cg=300" is reported, and the equally invalid "-b=300" is not reached.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ImageOptionRejectTest,
    ::testing::Values(
        TImageRejectCase{"BrightnessJustAbove",
                         {"-b=100.01"},
                         "Invalid brightness value: 100.01. Expected float number in range "
                         "-100..100"},
        TImageRejectCase{"GammaJustBelow",
                         {"-g=0.0099"},
                         "Invalid gamma value: 0.0099. Expected float number in range 0.01..50"},
        TImageRejectCase{"GammaThousandsAndDecimal",
                         {"-gg=1,000.5"},
                         "Invalid gamma value for green channel: 1,000.5. Expected float number "
                         "in range 0.01..50"},
        TImageRejectCase{
            "AngleNaN", {"-rt=nan"}, "Invalid angle value: nan. Expected float number."},
        TImageRejectCase{"AngleEmpty", {"-rt"}, "Invalid angle value: . Expected float number."},
        TImageRejectCase{"ChannelFloat",
                         {"-ca=2.0"},
                         "Invalid value for alpha channel: 2.0. Expected integer in range 0..255"},
        TImageRejectCase{"ColorCountOverflow",
                         {"-cc=99999999999999999999"},
                         "Invalid number of colors: 99999999999999999999. Expected integer in "
                         "range 2..4096"},
        TImageRejectCase{"StopsAtFirstInvalid",
                         {"-c=5", "-cg=300", "-b=300"},
                         "Invalid value for green channel: 300. Expected integer in range "
                         "0..255"}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Resize value -------------------------------------------------------------------------

struct TResizeCase {
    const char* Name;
    const char* Value;
    // The size of the image being resized; percentages and the side left at 0 are worked out from
    // it.
    std::int32_t SourceWidth, SourceHeight;
    std::int32_t Width, Height;  // kInvalid: no size
};

// Marks rows without a result. It has to be negative because 0 is a possible expected size, as in
// the row with the empty source.
constexpr std::int32_t kInvalid = -1;

class ResizeValueTest : public ::testing::TestWithParam<TResizeCase> {};

TEST_P(ResizeValueTest, GivesTheTargetSize) {
    const TResizeCase& c = GetParam();
    // Each side is a pixel count or a percentage of the same source side. A side of 0 or a missing
    // height follows the other one in proportion: "400" on 800x600 gives 600 * 400 / 800 = 300.
    // "50%x25%" gives 400x150.
    const auto size = ParseResizeValue(c.Value, c.SourceWidth, c.SourceHeight);
    if (c.Width == kInvalid) {
        // The streamed text is evaluated only when the check fails, which is when the optional
        // holds a size, so reading it there is valid.
        EXPECT_FALSE(size.has_value()) << size->Width << "x" << size->Height;
    } else {
        // ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(*size, (TResizeSize{c.Width, c.Height}));
    }
}

// Halves go to the even neighbour: 50% of 5 is 2.5 and gives 2, 50% of 7 is 3.5 and gives 4. For
// height 300 a width of 801 becomes 400.5 and then 400, while 803 becomes 401.5 and then 402. A
// computed side is at least 1: 1x1000 at height 1 would be 0.001 wide. "0x0" keeps the source
// size, even an empty one. Results beyond 32 bits give no size: 300000000% of 800 is 2400000000.
INSTANTIATE_TEST_SUITE_P(
    Values, ResizeValueTest,
    ::testing::Values(TResizeCase{"WidthAndHeight", "800x600", 1024, 768, 800, 600},
                      TResizeCase{"WidthOnly", "400", 800, 600, 400, 300},
                      TResizeCase{"HeightOnly", "0x300", 800, 600, 400, 300},
                      TResizeCase{"WidthZeroHeight", "400x0", 800, 600, 400, 300},
                      TResizeCase{"Percent", "50%", 800, 600, 400, 300},
                      TResizeCase{"HeightPercent", "0x50%", 800, 600, 400, 300},
                      TResizeCase{"BothPercent", "50%x25%", 800, 600, 400, 150},
                      TResizeCase{"PercentAndPixels", "50%x300", 800, 600, 400, 300},
                      TResizeCase{"ZeroKeepsSize", "0x0", 800, 600, 800, 600},
                      TResizeCase{"ZeroKeepsEvenEmptySource", "0x0", 0, 0, 0, 0},
                      TResizeCase{"SpacesAndUpperCase", " 4 0 0 X 3 0 0 ", 800, 600, 400, 300},
                      TResizeCase{"SignedNumbers", "+400x+300", 800, 600, 400, 300},
                      // Rounding to the nearest integer, halves to even.
                      TResizeCase{"PercentHalfDown", "50%", 5, 5, 2, 2},
                      TResizeCase{"PercentHalfUp", "50%", 7, 7, 4, 4},
                      TResizeCase{"ProportionalHalfDown", "0x300", 801, 600, 400, 300},
                      TResizeCase{"ProportionalHalfUp", "0x300", 803, 600, 402, 300},
                      TResizeCase{"ProportionalAtLeastOne", "0x1", 1, 1000, 1, 1},
                      TResizeCase{"ZeroSourceHeight", "100", 100, 0, 100, 1},
                      TResizeCase{"Enlarge", "1000%", 800, 600, 8000, 6000},
                      TResizeCase{"Empty", "", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"OnlyX", "x", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"NoWidth", "x600", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"NoHeight", "800x", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"ThreeParts", "800x600x2", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"Letters", "abcx100", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"Fraction", "1.5x2", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"NegativeWidth", "-800x600", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"NegativeHeight", "800x-600", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"NegativePercent", "-50%", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"DoublePercent", "50%%", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"PercentNotLast", "5%0", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"PercentAlone", "%", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"NumberTooLarge", "99999999999x1", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"PercentBeyondInt32", "300000000%", 800, 600, kInvalid, kInvalid},
                      TResizeCase{"ProportionalBeyondInt32", "2147483647x0", 1, 2, kInvalid,
                                  kInvalid}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(RoundHalfEven, RoundsHalvesToTheEvenNeighbour) {
    // Rounding halves away from zero, as std::round does, would give 3 here.
    EXPECT_EQ(Detail::RoundHalfEven(2.5), 2.0);
    EXPECT_EQ(Detail::RoundHalfEven(3.5), 4.0);
    // Negative halves go to the even neighbour too, so the result mirrors the positive one.
    EXPECT_EQ(Detail::RoundHalfEven(-2.5), -2.0);
    EXPECT_EQ(Detail::RoundHalfEven(-3.5), -4.0);
    // Only an exact half is special; values just beside it go to the nearest integer.
    EXPECT_EQ(Detail::RoundHalfEven(2.4999), 2.0);
    EXPECT_EQ(Detail::RoundHalfEven(2.5001), 3.0);
    EXPECT_EQ(Detail::RoundHalfEven(0.0), 0.0);
}

// ---- Image format names -------------------------------------------------------------------

TEST(ImageFormatName, KnowsTheNineNamesInAnyCase) {
    struct TCase {
        const char* Name;
        TPixelFormat Format;
    };
    // The user's names differ from the enumerators: a trailing A or the RGBA spelling stands for
    // the variant with alpha, and the number in the RGB names counts the bits of the whole pixel,
    // so RGB48 has three channels of 16 bits.
    for (const TCase& c : {TCase{"Gray8", TPixelFormat::Gray8},
                           {"gray8a", TPixelFormat::A8Gray8},
                           {"GRAY16", TPixelFormat::Gray16},
                           {"Gray16A", TPixelFormat::A16Gray16},
                           {"index8", TPixelFormat::Index8},
                           {"RGB24", TPixelFormat::R8G8B8},
                           {"rgba32", TPixelFormat::A8R8G8B8},
                           {"Rgb48", TPixelFormat::R16G16B16},
                           {"RGBA64", TPixelFormat::A16R16G16B16}}) {
        const auto format = ParseImageFormatName(c.Name);
        ASSERT_TRUE(format.has_value()) << c.Name;
        EXPECT_EQ(*format, c.Format) << c.Name;
    }
    // Apart from letter case the match is exact. Spaces are not trimmed, an enumerator spelling
    // such as A8R8G8B8 is no name, and an extra byte outside ASCII at the end must not be ignored.
    for (const char* name : {"", "RGB", "A8R8G8B8", "Gray8 ", " gray8", "GRAY8\xff", "Gray32"})
        EXPECT_FALSE(ParseImageFormatName(name).has_value()) << name;
}

// ---- Integer reader -----------------------------------------------------------------------

TEST(TryReadInteger, DecimalDigitsWithOptionalSignInInt32) {
    // Shared by all the calls below; after a refused text its content is not checked.
    std::int32_t v = 0;
    EXPECT_TRUE(Detail::TryReadInteger("2147483647", v));
    EXPECT_EQ(v, 2147483647);
    EXPECT_TRUE(Detail::TryReadInteger("-2147483648", v));
    // Written as a subtraction because 2147483648 does not fit in a 32-bit int, so the minimum
    // cannot be spelled as a negated int literal.
    EXPECT_EQ(v, -2147483647 - 1);
    // A plus sign and leading zeros are allowed, and the zeros do not switch to octal.
    EXPECT_TRUE(Detail::TryReadInteger("+007", v));
    EXPECT_EQ(v, 7);
    // Far more digits than any integer type holds, so overflow has to be noticed while reading and
    // not after a wrapped result. The string is a named variable because the list below keeps only
    // a pointer to its characters.
    const std::string longDigits(5000, '1');
    // Besides the first value past each limit, the reader refuses surrounding spaces, exponents,
    // hex, fractions, a doubled sign and a sign without digits; the whole text must be one number.
    for (const char* bad : {"", "-", "+", "2147483648", "-2147483649", " 1", "1 ", "1e3", "0x10",
                            "1.0", "--1", longDigits.c_str()})
        EXPECT_FALSE(Detail::TryReadInteger(bad, v)) << bad;
}

}  // namespace
}  // namespace Kovrel
