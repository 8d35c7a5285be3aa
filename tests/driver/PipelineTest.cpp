// The per-file pipeline in process: output names, the fast formats, the BMP RLE trial, the
// safe save, the image operations with their log lines, the save decision, and the special
// formats that continue in their plain format.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "driver/Pipeline.h"
#include "driver/Program.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "platform/Platform.h"
#include "tests/driver/DriverFixtures.h"

namespace Kovrel {
namespace {

namespace Fx = Kovrel::Test;
using Fx::TFixtureTree;

// ---- Output names -------------------------------------------------------------------------

constexpr const char* kStamp = "2017-12-29_09;05;03.007";

// One row of the name table. Existing lists the paths that count as taken; nothing is looked up on
// disk. The fields after Expected have defaults, so a row lists them only as far as it needs them.
struct TNameCase {
    const char* Name;
    std::string Source;
    std::string Candidate;
    std::vector<std::string> Existing;
    std::string Expected;
    std::string Format{};
    std::string Prefix{};
    std::string Suffix{};
    bool Overwrite = false;
};

class OutputNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(OutputNameTest, FormsTheName) {
    const TNameCase& c = GetParam();
    TCmdParams params;
    params.OutputFormat = c.Format;
    params.OutputPrefix = c.Prefix;
    params.OutputSuffix = c.Suffix;
    params.Overwrite = c.Overwrite;
    const std::set<std::string> existing(c.Existing.begin(), c.Existing.end());
    // The time stamp and the test for existing files are passed in, which makes the result
    // independent of the clock and of the file system.
    const std::string name = Detail::MakeOutputFileName(
        params, c.Source, c.Candidate, kStamp,
        [&](const std::string& path) { return existing.count(path) != 0; });
    // The current directory is known only at run time, so a row writes "CWD/" for it.
    // "CWD/out/x.bmp" becomes the current directory with its delimiter, followed by "out/x.bmp".
    std::string expected = c.Expected;
    if (expected.rfind("CWD/", 0) == 0)
        expected =
            Platform::IncludeTrailingDelimiter(Platform::CurrentDirectory()) + expected.substr(4);
    EXPECT_EQ(name, expected);
}

// Returns the plain name and the numbers 1 to `last`, so `last` = 999 gives 1000 names, from
// /d/a.bmp to /d/a_999.bmp.
std::vector<std::string> Numbered(const std::string& stem, const std::string& ext, int last) {
    std::vector<std::string> names{stem + ext};
    for (int n = 1; n <= last; ++n) {
        char number[16];
        // Three digits are a minimum width, not a limit: 7 gives "_007" and 1000 gives "_1000".
        std::snprintf(number, sizeof number, "_%03d", n);
        names.push_back(stem + number + ext);
    }
    return names;
}

// The extension comes from the output format, else from the candidate, else from the source; with
// none of them the dot is still added, as in "readme.". The format is taken literally, so ".jpg"
// gives two dots, and a number goes before the last one: a._001.jpg. When every number is taken
// the result is empty rather than a name in use. Overwrite skips the search for a free name.
INSTANTIATE_TEST_SUITE_P(
    Names, OutputNameTest,
    ::testing::Values(
        TNameCase{"SourceItself", "/d/a.bmp", "/d/a.bmp", {}, "/d/a.bmp"},
        TNameCase{"TakenGetsFirstNumber", "/d/a.bmp", "/d/a.bmp", {"/d/a.bmp"}, "/d/a_001.bmp"},
        TNameCase{"NumbersSkipTakenOnes",
                  "/d/a.bmp",
                  "/d/a.bmp",
                  {"/d/a.bmp", "/d/a_001.bmp", "/d/a_002.bmp"},
                  "/d/a_003.bmp"},
        TNameCase{"FourDigitsAfter999", "/d/a.bmp", "/d/a.bmp", Numbered("/d/a", ".bmp", 999),
                  "/d/a_1000.bmp"},
        TNameCase{"AllNumbersTakenGivesEmpty", "/d/a.bmp", "/d/a.bmp",
                  Numbered("/d/a", ".bmp", Detail::kMaxOutputNumber), ""},
        TNameCase{"OverwriteKeepsTheName",
                  "/d/a.bmp",
                  "/d/a.bmp",
                  {"/d/a.bmp"},
                  "/d/a.bmp",
                  "",
                  "",
                  "",
                  true},
        TNameCase{"FormatReplacesExtension", "/d/a.bmp", "/d/a.bmp", {}, "/d/a.png", "png"},
        TNameCase{"FormatWithDotGivesTwoDots", "/d/a.bmp", "/d/a.bmp", {}, "/d/a..jpg", ".jpg"},
        TNameCase{
            "NumberedAfterTwoDots", "/d/a.bmp", "/d/a.bmp", {"/d/a..jpg"}, "/d/a._001.jpg", ".jpg"},
        TNameCase{"CandidateExtensionWins", "/d/a.bmp", "/o/out.png", {}, "/o/out.png"},
        TNameCase{"NoCandidateExtensionTakesSource", "/d/a.bmp", "/o/out", {}, "/o/out.bmp"},
        TNameCase{"NoExtensionAnywhere", "/d/readme", "/d/readme", {}, "/d/readme."},
        TNameCase{
            "PrefixAndSuffix", "/d/a.bmp", "/d/a.bmp", {}, "/d/pre_a_suf.bmp", "", "pre_", "_suf"},
        TNameCase{"TimeStampPrefix",
                  "/d/photo.jpg",
                  "/d/photo.jpg",
                  {},
                  "/d/2017-12-29_09;05;03.007_photo.jpg",
                  "",
                  "%TimeStamp%_"},
        TNameCase{"TimeStampAnyCaseAnywhere",
                  "/d/%timestamp%.bmp",
                  "/d/%timestamp%.bmp",
                  {},
                  "/d/2017-12-29_09;05;03.007_2017-12-29_09;05;03.007.bmp",
                  "",
                  "",
                  "_%TIMESTAMP%"},
        TNameCase{"RelativeCandidate", "/d/a.bmp", "out/x.bmp", {}, "CWD/out/x.bmp"},
        TNameCase{"DotSegmentsFolded", "/d/a.bmp", "/d/./sub/../a.bmp", {}, "/d/a.bmp"},
        TNameCase{"RootDirectory", "/a.bmp", "/a.bmp", {}, "/a.bmp"},
        TNameCase{"ExtensionCaseKept", "/d/A.BMP", "/d/A.BMP", {}, "/d/A.BMP"}),
    [](const auto& row) { return std::string(row.param.Name); });

// The inserted text contains the pattern itself, so the search has to go on behind it. Starting
// again at the inserted text would find "%a%" inside "[%a%]" over and over.
TEST(ReplaceIgnoringCase, ReplacesEveryOccurrenceOnceAndNotTheInsertedText) {
    EXPECT_EQ(Detail::ReplaceIgnoringCase("%a%-%A%", "%a%", "[%a%]"), "[%a%]-[%a%]");
    EXPECT_EQ(Detail::ReplaceIgnoringCase("none", "%a%", "x"), "none");
    EXPECT_EQ(Detail::ReplaceIgnoringCase("", "%a%", "x"), "");
}

// ---- Fast formats -------------------------------------------------------------------------

TEST(FastFormats, AreTheFiveEightBitFormats) {
    using F = TPixelFormat;
    // Having eight bits per channel is not enough to be in this list: X8R8G8B8 has them too and
    // stands among the formats below that must be refused.
    for (const F f : {F::Index8, F::R8G8B8, F::A8R8G8B8, F::Gray8, F::A8Gray8})
        EXPECT_TRUE(Detail::IsFastFormat(f)) << GetFormatName(f);
    // Gray16 would lose its low byte on the 8-bit fast canvas.
    for (const F f : {F::Gray16, F::A16Gray16, F::X8R8G8B8, F::R16G16B16, F::R5G6B5, F::Binary,
                      F::DXT1, F::A32R32G32B32F})
        EXPECT_FALSE(Detail::IsFastFormat(f)) << GetFormatName(f);
}

// ---- BMP RLE trial ------------------------------------------------------------------------

TImageData IndexedImage(bool noise) {
    // Makes a 64 x 32 palette image that is either one flat index or noise. The caller has to free
    // it; the tests hand it straight to a TImageGuard.
    TImageData image;
    // EXPECT is needed here because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(NewImage(64, 32, TPixelFormat::Index8, image));
    std::uint32_t seed = 12345;
    for (std::int32_t i = 0; i < image.Size; ++i) {
        // The generator wraps in unsigned arithmetic and starts from a fixed seed, so the noise is
        // the same in each run.
        seed = seed * 1103515245u + 12345u;
        // The byte is taken from bits 16 to 23, because the lowest bits of such a generator repeat
        // after a few steps and would form a pattern.
        image.Bits[i] = noise ? static_cast<std::uint8_t>(seed >> 16) : 7;
    }
    return image;
}

TEST(BmpRleTrial, PicksTheSmallerAndRestoresTheOption) {
    // Both starting values are tried: with only one of them, a trial that simply left the option
    // at that value would pass as well.
    for (const std::int32_t before : {0, 1}) {
        Detail::SetCoreOption(kOptionBitmapRLE, before);
        TImageGuard flat(IndexedImage(false));
        const Detail::TBmpRleTrial flatTrial = Detail::RunBmpRleTrial(flat.Get());
        EXPECT_TRUE(flatTrial.RleWins());
        // 54 bytes of headers, 256 palette entries of 4 bytes and 2048 pixels of one byte make
        // 3126 bytes.
        EXPECT_EQ(flatTrial.NoRleSize, 54 + 1024 + 64 * 32);
        // The bound allows a quarter of the pixel bytes: 54 + 1024 + 512 = 1590.
        EXPECT_LT(flatTrial.RleSize, 54 + 1024 + 64 * 32 / 4);

        TImageGuard noise(IndexedImage(true));
        const Detail::TBmpRleTrial noiseTrial = Detail::RunBmpRleTrial(noise.Get());
        EXPECT_FALSE(noiseTrial.RleWins());
        EXPECT_EQ(noiseTrial.NoRleSize, 54 + 1024 + 64 * 32);

        // Only palette images are compressed: both sizes are equal and "no RLE" wins.
        TImageGuard rgb;
        ASSERT_TRUE(NewImage(10, 10, TPixelFormat::R8G8B8, rgb.Get()));
        const Detail::TBmpRleTrial rgbTrial = Detail::RunBmpRleTrial(rgb.Get());
        // On equal sizes RleWins must be false, so a tie leaves the file uncompressed.
        EXPECT_EQ(rgbTrial.RleSize, rgbTrial.NoRleSize);
        EXPECT_FALSE(rgbTrial.RleWins());

        EXPECT_EQ(GetOption(kOptionBitmapRLE), before);
    }
    // The last pass leaves the option at 1. It belongs to the core and not to this test, so it is
    // set back for the tests that follow.
    Detail::SetCoreOption(kOptionBitmapRLE, 0);
}

// ---- Safe save ----------------------------------------------------------------------------

// A format whose save writes a few bytes and then fails, by result or by an error.
class TFailingFileFormat : public TImageFileFormat {
public:
    // Selects the way the save fails: false makes SaveImages return false, true makes it throw.
    bool Raise = false;

protected:
    void DefineFormat() override {
        FName = "Failing test format";
        FFeatures = {TFormatFeature::CanSave};
        // This is the format of the image in the fixture below, so the handler can take that image
        // as it is.
        FSavableFormats = {TPixelFormat::A8R8G8B8};
        // The mask ties the handler to the extension .failfmt, which is how a test chooses it by
        // the output name alone.
        AddMasks("*.failfmt");
    }
    bool SaveImages(TIOHandle handle, const TDynImageDataArray&, std::int32_t) override {
        // Bytes are written before the failure, so there is a half-written file that the safe save
        // must keep away from the output and clean up. The size includes the closing zero: 8
        // bytes.
        const char partial[] = "partial";
        (void)GetIO().Write(handle, partial, sizeof partial);
        if (Raise) throw EImagingError("Disk trouble.");
        return false;
    }
};

// Gives each test an 8 x 4 image with 32 bits per pixel, an empty tree and a registered handler
// that always fails. Tests use the failing handler through .failfmt names and the real ones
// through names such as out.bmp.
class SafeSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NewImage(8, 4, TPixelFormat::A8R8G8B8, FImage.Get()));
        // The pointer is kept so that a test can set Raise and TearDown can unregister the
        // handler. It must not be used after that.
        FFailing = &RegisterFileFormat<TFailingFileFormat>();
    }
    // Without this the handler would stay registered and be found by later tests in the same
    // process.
    void TearDown() override { (void)Detail::UnregisterFileFormat(*FFailing); }

    // No temporary file was left in the tree.
    void ExpectNoTemporary() {
        // Temporary files are recognised by ".kovrel-" in their names. If the saver used another
        // mark, this check would pass without checking anything.
        for (const std::string& name : FTree.List()) EXPECT_EQ(name.find(".kovrel-"), name.npos);
    }

    TFixtureTree FTree;
    TImageGuard FImage;
    TFailingFileFormat* FFailing = nullptr;
};

TEST_F(SafeSaveTest, ReplacesAnExistingFileCompletely) {
    // The old file is far larger than the new one, so old bytes left behind the picture would show
    // in the size checked below.
    FTree.WriteText("out.bmp", std::string(100000, 'x'));
    ASSERT_TRUE(Detail::SaveImageSafely(FImage.Get(), FTree.Path("out.bmp")));
    EXPECT_NE(Fx::LoadedFormat(FTree.Path("out.bmp")), TPixelFormat::Unknown);
    // Headers of 54 bytes and 8 * 4 pixels of 4 bytes: 182 bytes.
    EXPECT_EQ(std::filesystem::file_size(FTree.Path("out.bmp")), 54u + 8 * 4 * 4);
    EXPECT_EQ(FTree.List(), std::vector<std::string>{"out.bmp"});
}

// Raise stays false here, so the handler reports the failure by its result, and the safe save
// passes it on as false without an exception.
TEST_F(SafeSaveTest, FailedSaveLeavesTheExistingFileAndNoTemporary) {
    FTree.WriteText("out.failfmt", "precious");
    EXPECT_FALSE(Detail::SaveImageSafely(FImage.Get(), FTree.Path("out.failfmt")));
    EXPECT_EQ(Fx::ReadFile(FTree.Path("out.failfmt")), "precious");
    ExpectNoTemporary();
}

TEST_F(SafeSaveTest, RaisedErrorNamesTheOutputAndLeavesNoTemporary) {
    FFailing->Raise = true;
    FTree.WriteText("out.failfmt", "precious");
    const std::string output = FTree.Path("out.failfmt");
    try {
        (void)Detail::SaveImageSafely(FImage.Get(), output);
        ADD_FAILURE() << "no error raised";
    } catch (const EImagingError& error) {
        const std::string message = error.what();
        // The handler was writing to a temporary file, but the message must show the path the user
        // asked for, in quotes, together with the cause, and must not mention the temporary name.
        EXPECT_NE(message.find("\"" + output + "\""), message.npos) << message;
        EXPECT_NE(message.find("Disk trouble."), message.npos) << message;
        EXPECT_EQ(message.find(".kovrel-"), message.npos) << message;
    }
    EXPECT_EQ(Fx::ReadFile(output), "precious");
    ExpectNoTemporary();
}

TEST_F(SafeSaveTest, OutputThatIsADirectoryFailsAndStays) {
    FTree.MakeDir("out.bmp");
    // The file inside makes the directory non-empty, and reading it afterwards shows that the
    // directory was not removed to make room for the output.
    FTree.WriteText("out.bmp/inside.txt", "kept");
    EXPECT_FALSE(Detail::SaveImageSafely(FImage.Get(), FTree.Path("out.bmp")));
    EXPECT_EQ(Fx::ReadFile(FTree.Path("out.bmp/inside.txt")), "kept");
    ExpectNoTemporary();
}

// Unlike the failures that return false, a missing directory ends in an exception that names the
// output. The directory must not be created along the way.
TEST_F(SafeSaveTest, MissingDirectoryRaisesWithTheOutputName) {
    const std::string output = FTree.Path("missing/out.bmp");
    try {
        (void)Detail::SaveImageSafely(FImage.Get(), output);
        ADD_FAILURE() << "no error raised";
    } catch (const EKovrelError& error) {
        EXPECT_NE(std::string(error.what()).find(output), std::string::npos) << error.what();
    }
    EXPECT_FALSE(FTree.Exists("missing"));
}

// There are two cases without a handler: an extension that nobody registered, and an empty name.
// Both return false before any file is created, which the listing confirms.
TEST_F(SafeSaveTest, NoHandlerOrNoNameIsAFailureWithoutTouchingAnything) {
    FTree.WriteText("out.xyz", "kept");
    EXPECT_FALSE(Detail::SaveImageSafely(FImage.Get(), FTree.Path("out.xyz")));
    EXPECT_FALSE(Detail::SaveImageSafely(FImage.Get(), ""));
    EXPECT_EQ(Fx::ReadFile(FTree.Path("out.xyz")), "kept");
    EXPECT_EQ(FTree.List(), std::vector<std::string>{"out.xyz"});
}

TEST_F(SafeSaveTest, LinkIsWrittenThrough) {
    FTree.WriteText("target.bmp", "old");
    std::filesystem::create_symlink(FTree.Path("target.bmp"), FTree.Path("link.bmp"));
    ASSERT_TRUE(Detail::SaveImageSafely(FImage.Get(), FTree.Path("link.bmp")));
    EXPECT_TRUE(std::filesystem::is_symlink(FTree.Path("link.bmp")));
    EXPECT_NE(Fx::LoadedFormat(FTree.Path("target.bmp")), TPixelFormat::Unknown);
    ExpectNoTemporary();
}

// ---- ProcessOneFile -----------------------------------------------------------------------

// One file through the pipeline, in process, with the console captured.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The parameters must get their defaults first, since the lines after this and the tests
        // change single fields of them.
        InitParams(FState.CmdParams);
        // The per-file item is kept for the log file only.
        FState.CmdParams.LogToFile = true;
        // The name appears in the hint `Try "kovrel --help"` that a test below looks for.
        FState.AppName = "kovrel";
        // The RLE option belongs to the core and outlives a test, and a run with the automatic
        // mode may change it, so each test starts from 0.
        Detail::SetCoreOption(kOptionBitmapRLE, 0);
    }

    // Operations run in the order in which they are added and stay in the list for further runs.
    // Each operation has the value that suits it: "rs" and "if" use the text, "b" the float, "cc"
    // and "ca" the integer.
    void AddOp(const std::string& name, const std::string& value = "", float f = 0.0f,
               std::int32_t n = 0) {
        FState.ImageOps.push_back({name, value, f, n});
    }

    // Runs the pipeline on `source` with output `output` (relative to the tree).
    void Run(const std::string& source, const std::string& output) {
        ::testing::internal::CaptureStdout();
        try {
            // The last two arguments are the position of the file and the number of files; they
            // appear as "1/1" in the log.
            ProcessOneFile(FState, FTree.Path(source), FTree.Path(output), 1, 1);
        } catch (...) {
            // The capture must be ended on an exception too, because GoogleTest allows only one at
            // a time and the next run would fail to start it. The text is stored before the error
            // goes on, so a test that catches the error can still check the console.
            FConsole = ::testing::internal::GetCapturedStdout();
            throw;
        }
        FConsole = ::testing::internal::GetCapturedStdout();
    }

    // The text of the file's Info item.
    std::string LogText() const {
        // Returns the first matching item. After several runs in one test this is the text of the
        // first file, not of the latest.
        for (const TLogItem& item : FState.Logger.Items())
            if (item.Category == TLogCategory::Info && item.Context == "ProcessOneFile")
                return item.Text;
        return {};
    }

    // The state lives for the whole test, so options, operations and log items carry over from one
    // Run to the next. A test with several runs clears or counts them accordingly.
    TProgramState FState;
    TFixtureTree FTree;
    std::string FConsole;
};

// One row of the operation table: the operations to run, the format of the input and what must
// come out. With several operations, LogLine may belong to any of them; the pixels and the size
// are those after the last.
struct TOpCase {
    const char* Name;
    std::vector<TCmdMultiParam> Ops;
    TPixelFormat InputFormat;
    std::string LogLine;  // the operation's log line, up to its time
    // Expected colour of output pixel (x, y) of the 6 x 4 gradient; null: only the size.
    TColor32 (*Expected)(std::int32_t x, std::int32_t y);
    // The size of the output, not of the input, which is always 6 x 4.
    std::int32_t Width = 6, Height = 4;
    // The largest difference allowed in one channel, for operations whose result depends on
    // rounding.
    std::int32_t Tolerance = 0;
};

class OperationTest : public PipelineTest, public ::testing::WithParamInterface<TOpCase> {};

TColor32 In(std::int32_t x, std::int32_t y) { return Fx::Gradient(x, y); }
// The shifts 0, 8, 16 and 24 select blue, green, red and alpha: for 0xFF102030 a shift of 16 gives
// 0x10.
TColor32 Channel(TColor32 c, int shift) { return (c >> shift) & 0xFF; }

TEST_P(OperationTest, AppliesTheOperationAndLogsIt) {
    const TOpCase& c = GetParam();
    Fx::WriteBmp(FTree.Path("in.bmp"), 6, 4, c.InputFormat);
    FState.ImageOps = c.Ops;
    Run("in.bmp", "out.bmp");
    const std::string log = LogText();
    // The leading line break makes the log line match from its start, so the text must begin a
    // line. The time after the dots has to stay below one minute.
    EXPECT_NE(log.find("\r\n" + c.LogLine + " ... 00:00:"), log.npos) << log;
    ASSERT_TRUE(FTree.Exists("out.bmp")) << FConsole;
    TImageGuard out(Fx::ReadArgb(FTree.Path("out.bmp")));
    ASSERT_EQ(out->Width, c.Width);
    ASSERT_EQ(out->Height, c.Height);
    // The size has been checked by now. Rows without an expected colour stop here, because the
    // exact pixels of their operation are not fixed by this test.
    if (c.Expected == nullptr) return;
    for (std::int32_t y = 0; y < c.Height; ++y)
        for (std::int32_t x = 0; x < c.Width; ++x) {
            const TColor32 got = GetPixel32(out.Get(), x, y);
            const TColor32 want = c.Expected(x, y);
            // The channels are compared one by one because the tolerance holds for each. On the
            // packed value a difference of 1 in red would count as 65536.
            for (const int shift : {0, 8, 16, 24})
                EXPECT_NEAR(static_cast<int>(Channel(got, shift)),
                            static_cast<int>(Channel(want, shift)), c.Tolerance)
                    << "pixel " << x << "," << y << " channel shift " << shift;
        }
}

TColor32 Brighter10(std::int32_t x, std::int32_t y) {
    const TColor32 c = In(x, y);
    // 10 percent of 255 is 25.5, so 26 is half a step above it, and the rows that use this
    // function allow a difference of 1. The sum is formed in a wide type and then capped: 100
    // gives 126, and 240 gives 255 instead of wrapping round.
    const auto up = [](TColor32 v) { return std::min<TColor32>(255, v + 26); };
    return Color32(255, static_cast<std::uint8_t>(up(Channel(c, 16))),
                   static_cast<std::uint8_t>(up(Channel(c, 8))),
                   static_cast<std::uint8_t>(up(Channel(c, 0))));
}

// Each lambda tells which source pixel must appear at output (x, y). After the clockwise turn the
// image is 4 x 6 and its pixel (0, 0) comes from In(0, 3), the bottom left of the source. The
// channel rows keep the other channels by their mask, so a change outside the named channel fails
// as well.
INSTANTIATE_TEST_SUITE_P(
    Operations, OperationTest,
    ::testing::Values(
        // "Vertical" exchanges left and right, "horizontal" top and bottom.
        TOpCase{"FlipVertical",
                {{"fv", "", 0, 0}},
                TPixelFormat::R8G8B8,
                "Flipping the image vertically",
                [](std::int32_t x, std::int32_t y) { return In(5 - x, y); }},
        TOpCase{"FlipHorizontalLongName",
                {{"flip-horizontal", "", 0, 0}},
                TPixelFormat::R8G8B8,
                "Flipping the image horizontally",
                [](std::int32_t x, std::int32_t y) { return In(x, 3 - y); }},
        TOpCase{"BothFlipsTurnHalfway",
                {{"fv", "", 0, 0}, {"fh", "", 0, 0}},
                TPixelFormat::R8G8B8,
                "Flipping the image horizontally",
                [](std::int32_t x, std::int32_t y) { return In(5 - x, 3 - y); }},
        TOpCase{"RotateClockwise",
                {{"rt", "90", 90.0f, 0}},
                TPixelFormat::R8G8B8,
                "Rotating image",
                [](std::int32_t x, std::int32_t y) { return In(y, 3 - x); },
                4,
                6},
        TOpCase{"Invert",
                {{"ic", "", 0, 0}},
                TPixelFormat::R8G8B8,
                "Inverting colors",
                [](std::int32_t x, std::int32_t y) { return In(x, y) ^ 0x00FFFFFFu; }},
        TOpCase{
            "RedChannel",
            {{"cr", "7", 0, 7}},
            TPixelFormat::R8G8B8,
            "Setting red channel to 7",
            [](std::int32_t x, std::int32_t y) { return (In(x, y) & 0xFF00FFFFu) | (7u << 16); }},
        TOpCase{"BlueChannelLongName",
                {{"channel-blue", "9", 0, 9}},
                TPixelFormat::R8G8B8,
                "Setting blue channel to 9",
                [](std::int32_t x, std::int32_t y) { return (In(x, y) & 0xFFFFFF00u) | 9u; }},
        TOpCase{
            "AlphaOnAlphaImage",
            {{"ca", "128", 0, 128}},
            TPixelFormat::A8R8G8B8,
            "Setting alpha channel to 128",
            [](std::int32_t x, std::int32_t y) { return (In(x, y) & 0x00FFFFFFu) | (128u << 24); }},
        TOpCase{"Brightness",
                {{"b", "10", 10.0f, 0}},
                TPixelFormat::R8G8B8,
                "Setting brightness to 10",
                Brighter10,
                6,
                4,
                1},
        // After a format change on a fast-path file the canvas follows the new format.
        TOpCase{"BrightnessAfterFormatChange",
                {{"if", "RGB48", 0, 0}, {"b", "10", 10.0f, 0}},
                TPixelFormat::R8G8B8,
                "Setting brightness to 10",
                Brighter10,
                6,
                4,
                1},
        TOpCase{"InvertAfterFormatChange",
                {{"if", "Gray8", 0, 0}, {"ic", "", 0, 0}},
                TPixelFormat::Index8,
                "Inverting colors",
                [](std::int32_t x, std::int32_t) {
                    // Before the inversion the gray value is expected to be x * 16, the same in
                    // every row: column 0 gives 255 and column 5 gives 255 - 80 = 175.
                    const auto v = static_cast<std::uint8_t>(255 - x * 16);
                    return Color32(255, v, v, v);
                }},
        TOpCase{"Gamma", {{"g", "1", 1.0f, 0}}, TPixelFormat::R8G8B8, "Setting gamma to 1", In},
        TOpCase{"GammaRedFraction",
                {{"gr", "1.5", 1.5f, 0}},
                TPixelFormat::R8G8B8,
                "Setting gamma red channel to 1.5",
                nullptr},
        TOpCase{"Contrast",
                {{"c", "-20.25", -20.25f, 0}},
                TPixelFormat::R8G8B8,
                "Setting contrast to -20.25",
                nullptr},
        TOpCase{"Grayscale",
                {{"gs", "", 0, 0}},
                TPixelFormat::R8G8B8,
                "Converting colors to grayscale",
                nullptr},
        TOpCase{"ResizeHalf",
                {{"rs", "50%", 0, 0}},
                TPixelFormat::R8G8B8,
                "Resizing image to 3 x 2",
                nullptr,
                3,
                2},
        // The resize value is taken against the size the image has when it is reached.
        TOpCase{"ResizeAfterRotation",
                {{"rt", "90", 90.0f, 0}, {"rs", "2", 0, 0}},
                TPixelFormat::R8G8B8,
                "Resizing image to 2 x 3",
                nullptr,
                2,
                3},
        TOpCase{"ColorCount",
                {{"cc", "2", 0, 2}},
                TPixelFormat::R8G8B8,
                "Reducing number of colors to: 2",
                nullptr},
        TOpCase{"FormatChange",
                {{"image-format", "Gray8", 0, 0}},
                TPixelFormat::R8G8B8,
                "Changing image format to Gray8",
                nullptr}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(PipelineTest, GrayscaleGivesEqualChannelsAndColorCountAtMostThatMany) {
    Fx::WriteBmp(FTree.Path("in.bmp"), 6, 4);
    AddOp("gs");
    Run("in.bmp", "gray.bmp");
    TImageGuard gray(Fx::ReadArgb(FTree.Path("gray.bmp")));
    ASSERT_EQ(gray->Width, 6);
    // One pixel away from the edges stands for the image; equal red, green and blue are what makes
    // it gray.
    const TColor32 c = GetPixel32(gray.Get(), 3, 2);
    EXPECT_EQ(Channel(c, 0), Channel(c, 8));
    EXPECT_EQ(Channel(c, 8), Channel(c, 16));

    // Without this the grayscale operation would still be in the list and run before the colour
    // reduction.
    FState.ImageOps.clear();
    AddOp("cc", "2", 0, 2);
    Run("in.bmp", "two.bmp");
    TImageGuard two(Fx::ReadArgb(FTree.Path("two.bmp")));
    std::set<TColor32> colors;
    for (std::int32_t y = 0; y < two->Height; ++y)
        for (std::int32_t x = 0; x < two->Width; ++x) colors.insert(GetPixel32(two.Get(), x, y));
    // The requested number is an upper limit, since the reduction may end with fewer colours.
    EXPECT_LE(colors.size(), 2u);
}

// What decides whether a result is written.
struct TSaveCase {
    const char* Name;
    std::string Input;   // written as a 24-bit BMP
    std::string Output;  // as handed to ProcessOneFile
    std::vector<TCmdMultiParam> Ops;
    bool PngLevel, ForceSave, RleAuto;
    bool Saved;
};

class SaveDecisionTest : public PipelineTest, public ::testing::WithParamInterface<TSaveCase> {};

TEST_P(SaveDecisionTest, SavesOnlyWhenSomethingCallsForIt) {
    const TSaveCase& c = GetParam();
    Fx::WriteBmp(FTree.Path(c.Input), 6, 4);
    FState.ImageOps = c.Ops;
    FState.CmdParams.PngLevelSet = c.PngLevel;
    // The level is set in every row; only PngLevelSet tells whether the user asked for it.
    FState.CmdParams.PngCompressionLevel = 9;
    FState.CmdParams.ForceSave = c.ForceSave;
    if (c.RleAuto) FState.CmdParams.BmpRleMode = TBmpRleMode::Auto;
    Run(c.Input, c.Output);
    // The output name differs from the input name in every row, so its existence alone shows that
    // a file was written.
    EXPECT_EQ(FTree.Exists(c.Output), c.Saved) << FConsole;
    EXPECT_EQ(Fx::HasLine(FConsole, "The file has not been saved."), !c.Saved) << FConsole;
    EXPECT_EQ(Fx::HasLine(FConsole, "Output file saved: " + FTree.Path(c.Output)), c.Saved);
    // Leaving a file unsaved is a normal outcome and must not be logged as an error.
    EXPECT_EQ(FState.Logger.ErrorItemCount(), 0);
}

// Without a reason the file is not saved, and a difference only in the case of the extension is
// none. Resizing to 0x0 or to 6x4 leaves a 6 x 4 image unchanged and does not count, whereas a
// requested format counts even if the file already has it. A PNG level forces a save even for a
// BMP output. Going from .bmp to .dib is a change of extension and is enough by itself.
INSTANTIATE_TEST_SUITE_P(
    Decisions, SaveDecisionTest,
    ::testing::Values(
        TSaveCase{"NothingToDo", "a.bmp", "b.bmp", {}, false, false, false, false},
        TSaveCase{"ExtensionCaseIgnored", "a.BMP", "b.bmp", {}, false, false, false, false},
        TSaveCase{"ResizeToSameSize",
                  "a.bmp",
                  "b.bmp",
                  {{"rs", "0x0", 0, 0}, {"rs", "6x4", 0, 0}},
                  false,
                  false,
                  false,
                  false},
        // The fast path holds the 24-bit file as A8R8G8B8, so the alpha fill is a change.
        TSaveCase{"AlphaOnFastPathImage",
                  "a.bmp",
                  "b.bmp",
                  {{"ca", "128", 0, 128}},
                  false,
                  false,
                  false,
                  true},
        TSaveCase{"SameFormatStillConverted",
                  "a.bmp",
                  "b.bmp",
                  {{"if", "RGB24", 0, 0}},
                  false,
                  false,
                  false,
                  true},
        TSaveCase{"PngLevelWhateverTheFormat", "a.bmp", "b.bmp", {}, true, false, false, true},
        TSaveCase{"ForceSave", "a.bmp", "b.bmp", {}, false, true, false, true},
        TSaveCase{"RleChoiceForBmp", "a.bmp", "b.bmp", {}, false, false, true, true},
        TSaveCase{"OtherExtension", "a.bmp", "b.dib", {}, false, false, false, true}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(PipelineTest, WithoutLogFileOnlyErrorItemsAreKept) {
    FState.CmdParams.LogToFile = false;
    Fx::WriteBmp(FTree.Path("a.bmp"), 6, 4);
    Run("a.bmp", "b.bmp");
    // The second file does not exist, so it must leave an error item, while the first one, which
    // went well, leaves nothing.
    Run("missing.bmp", "c.bmp");
    EXPECT_EQ(FState.Logger.CountItems(TLogCategory::Info), 0);
    EXPECT_EQ(FState.Logger.ErrorItemCount(), 1);
}

TEST_F(PipelineTest, AlphaOnFastPathImageIsSetWithoutWarning) {
    // The fast path holds a 24-bit file as A8R8G8B8, which has alpha.
    Fx::WriteBmp(FTree.Path("a.bmp"), 6, 4);
    AddOp("ca", "128", 0, 128);
    Run("a.bmp", "a.bmp");
    EXPECT_FALSE(Fx::HasLine(FConsole, "The image does not contain an alpha channel.")) << FConsole;
}

TEST_F(PipelineTest, AlphaOnFormatWithoutAlphaWarnsAndLogsTheWarning) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 6, 4);
    // The order matters: this conversion removes the alpha channel that the fast path gave the
    // image, so the next operation finds none to set.
    AddOp("if", "RGB24", 0, 0);
    AddOp("ca", "128", 0, 128);
    Run("a.bmp", "a.bmp");
    EXPECT_TRUE(Fx::HasLine(FConsole, "The image does not contain an alpha channel.")) << FConsole;
    // The warning belongs to the log line of its operation and comes before the dots and the time,
    // not on a line of its own.
    EXPECT_NE(LogText().find("Setting alpha channel to 128 - Warning: The image does not contain "
                             "an alpha channel. ... "),
              std::string::npos)
        << LogText();
}

TEST_F(PipelineTest, ReportsSizesOfTheSavedFile) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 6, 4);  // 54 + 4 rows of 20 bytes
    // There is no operation and the extension stays the same, so without this nothing would be
    // saved and no output size reported.
    FState.CmdParams.ForceSave = true;
    Run("a.bmp", "b.bmp");
    // The fast path makes the result 32-bit: 54 + 96 bytes.
    EXPECT_TRUE(Fx::HasLine(FConsole,
                            "Input file: 134 bytes (Uncompressed: 72 bytes) 6x4, "
                            "R8G8B8, faster method: Yes"))
        << FConsole;
    EXPECT_TRUE(Fx::HasLine(FConsole, "Output file size: 150 bytes")) << FConsole;
    EXPECT_TRUE(Fx::HasLine(FConsole, "Difference: 16 bytes")) << FConsole;

    // A row has 200 * 3 = 600 bytes, so the input is 60 054 bytes. The result is 100 x 50 with 4
    // bytes per pixel: 20 054 bytes, or 19.58 KB, and 40 000 bytes less than the input.
    Fx::WriteBmp(FTree.Path("big.bmp"), 200, 100);
    FState.ImageOps.clear();
    AddOp("rs", "50%");
    Run("big.bmp", "small.bmp");
    EXPECT_TRUE(Fx::HasLine(FConsole, "Output file size: 20 054 bytes (19.58 KB)")) << FConsole;
    EXPECT_TRUE(Fx::HasLine(FConsole, "Difference: -40 000 bytes (-39.06 KB)")) << FConsole;
}

TEST_F(PipelineTest, FileLogItemHoldsTheReportAndComesAfterItsError) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 6, 4);
    FState.CmdParams.ForceSave = true;
    // The directory of the output does not exist, so the file loads and is reported normally, and
    // only the save fails.
    Run("a.bmp", "missing/b.bmp");
    const TLogList& items = FState.Logger.Items();
    // The error is logged when it happens, and the item of the file follows once its processing
    // has ended, so the order is fixed.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Category, TLogCategory::Errors);
    EXPECT_EQ(items[0].Context, "ProcessOneFile");
    EXPECT_EQ(items[0].Text.rfind(
                  "Error occurred while processing file \"" + FTree.Path("a.bmp") + "\". ", 0),
              0u)
        << items[0].Text;
    EXPECT_TRUE(Fx::HasLine(FConsole, items[0].Text)) << FConsole;
    const std::string& text = items[1].Text;
    EXPECT_EQ(items[1].Category, TLogCategory::Info);
    // A search with rfind from position 0 that returns 0 means that the text starts with this
    // string. It stops before the file size, and the elapsed time is looked for separately.
    EXPECT_EQ(text.rfind("Processing file 1/1 ... \"" + FTree.Path("a.bmp") +
                             "\"\r\nFile opened: " + FTree.Path("a.bmp") +
                             "\r\nFile information:\r\n  File size: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\r\nElapsed time: 00:00:"), text.npos) << text;
    // The console shows no report without -i, and the log has no error text.
    EXPECT_EQ(FConsole.find("File information:"), FConsole.npos);
    EXPECT_EQ(text.find("Error occurred"), text.npos);
}

TEST_F(PipelineTest, InfoReportGoesToTheConsoleInsteadOfTheInputLine) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 6, 4);
    FState.CmdParams.ShowInfo = true;
    Run("a.bmp", "a.bmp");
    EXPECT_TRUE(Fx::HasLine(FConsole, "  Input file: " + FTree.Path("a.bmp"))) << FConsole;
    EXPECT_TRUE(Fx::HasLine(FConsole, "  Image format: R8G8B8")) << FConsole;
    // The report has an "Input file:" line too, but with the path; the size after the words marks
    // the ordinary line, which must be absent.
    EXPECT_EQ(FConsole.find("Input file: 134"), FConsole.npos);
    // Log text uses "\r\n" between its lines, so a carriage return here would mean that the report
    // was printed in its log form.
    EXPECT_EQ(FConsole.find('\r'), FConsole.npos);
}

TEST_F(PipelineTest, UnsupportedAndMissingFiles) {
    FTree.WriteText("text.bmp", "not an image");
    Run("text.bmp", "out.bmp");
    EXPECT_TRUE(Fx::HasLine(FConsole, "Unsupported image file: " + FTree.Path("text.bmp")));
    // A file that no format recognises is only reported, while the missing file below counts as an
    // error. The counter covers both runs, so it must go from 0 to 1.
    EXPECT_EQ(FState.Logger.ErrorItemCount(), 0);
    EXPECT_NE(LogText().find("\r\nUnsupported image file: "), std::string::npos);

    Run("nothing.bmp", "out.bmp");
    EXPECT_EQ(FState.Logger.ErrorItemCount(), 1);
    EXPECT_FALSE(FTree.Exists("out.bmp"));
}

TEST_F(PipelineTest, InvalidResizeValueOrFormatNameEndsTheRun) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 6, 4);
    for (const auto& [name, value, message] :
         {std::tuple{"rs", "12y", "Invalid resize value: 12y"},
          std::tuple{"if", "Gray7", "Invalid image format: Gray7"}}) {
        FState.ImageOps.clear();
        // A valid operation comes first, so the bad value is met only after the image has been
        // loaded and changed. Even then nothing may be saved.
        AddOp("b", "10", 10.0f);
        AddOp(name, value);
        const std::size_t itemsBefore = FState.Logger.Items().size();
        // Stays at -1 if no exit is raised, which the check for 1 then reports.
        int code = -1;
        try {
            Run("a.bmp", "b.bmp");
        } catch (const EProgramExit& exit) {
            code = exit.Code();
        }
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(Fx::HasLine(FConsole, message)) << FConsole;
        EXPECT_TRUE(Fx::HasLine(FConsole, "Try \"kovrel --help\" for more info.")) << FConsole;
        // The exit leaves the file without its log item, so the number of items must not change.
        EXPECT_EQ(FState.Logger.Items().size(), itemsBefore);
        EXPECT_FALSE(FTree.Exists("b.bmp"));
    }
}

// A format that loads images in a special pixel format (1-bit or block-compressed).
class TSpecialFileFormat : public TImageFileFormat {
public:
    // The value is static because the registry creates the handler and the test gets only a
    // pointer to its base class. Each test sets it before its run, so what an earlier one left
    // does not matter.
    static inline TPixelFormat LoadAs = TPixelFormat::Binary;

protected:
    void DefineFormat() override {
        FName = "Special test format";
        FFeatures = {TFormatFeature::CanLoad};
        AddMasks("*.special");
    }
    bool TestData(TIOHandle handle) override {
        char magic[4] = {};
        const std::int32_t got = GetIO().Read(handle, magic, 4);
        // The test must leave the position where it was, for the loader or the next format to read
        // from. It goes back by the number of bytes really read: a file of 2 bytes goes back by 2
        // and is refused, as it is too short for the mark.
        if (got > 0) GetIO().Seek(handle, -got, TSeekOrigin::Current);
        return got == 4 && std::memcmp(magic, "SPCL", 4) == 0;
    }
    bool LoadImages(TIOHandle, TDynImageDataArray& images, bool) override {
        TImageData image;
        // 8 x 4 suits both kinds of format: a 1-bit row fills exactly one byte, and a
        // block-compressed image has two whole blocks of 4 x 4.
        if (!NewImage(8, 4, LoadAs, image)) return false;
        // 1-bit rows of one byte: the top row set, the others clear.
        if (LoadAs == TPixelFormat::Binary) image.Bits[0] = 0xFF;
        // The image is handed over in the list and is not freed here.
        images.push_back(image);
        return true;
    }
};

class SpecialFormatTest : public PipelineTest, public ::testing::WithParamInterface<TPixelFormat> {
protected:
    void SetUp() override {
        // This SetUp replaces the one of the base class, which has to be called explicitly or the
        // parameters would have no defaults.
        PipelineTest::SetUp();
        FFormat = &RegisterFileFormat<TSpecialFileFormat>();
    }
    void TearDown() override { (void)Detail::UnregisterFileFormat(*FFormat); }
    TImageFileFormat* FFormat = nullptr;
};

TEST_P(SpecialFormatTest, ContinuesInItsPlainFormatAndIsSaved) {
    TSpecialFileFormat::LoadAs = GetParam();
    // The file consists of the four-byte mark alone, since LoadImages makes up its picture without
    // reading anything.
    FTree.WriteText("in.special", "SPCL");
    AddOp("fh");
    AddOp("ic");
    Run("in.special", "out.bmp");
    EXPECT_EQ(FState.Logger.ErrorItemCount(), 0) << FConsole;
    // The console must name the format the file was loaded in, even though the operations work on
    // a plain format.
    EXPECT_NE(FConsole.find(", " + GetFormatName(GetParam()) + ", faster method: "),
              std::string::npos)
        << FConsole;
    TImageGuard out(Fx::ReadArgb(FTree.Path("out.bmp")));
    ASSERT_EQ(out->Width, 8) << FConsole;
    ASSERT_EQ(out->Height, 4);
    // Only the 1-bit image has known pixels, because the loader sets its first byte. For the
    // compressed formats the test is content with the size and the absence of errors.
    if (GetParam() == TPixelFormat::Binary) {
        // The set top row went to the bottom, and the inversion turned it black.
        EXPECT_EQ(GetPixel32(out.Get(), 0, 3) & 0xFFFFFF, 0x000000u);
        EXPECT_EQ(GetPixel32(out.Get(), 0, 0) & 0xFFFFFF, 0xFFFFFFu);
    }
}

// The format names serve as test names here, so a format added to the list must have a name made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, SpecialFormatTest,
                         ::testing::Values(TPixelFormat::Binary, TPixelFormat::DXT1,
                                           TPixelFormat::DXT5, TPixelFormat::ATI2N),
                         [](const auto& row) { return GetFormatName(row.param); });

}  // namespace
}  // namespace Kovrel
