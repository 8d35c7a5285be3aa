// Parallel batches: every batch of the table runs with one job and with four on identical trees,
// and the trees, the console and the log file must come out the same (times and dates aside).
// Also which files must wait for the commits before them, and the image core of a worker thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/Options.h"
#include "driver/ParallelBatch.h"
#include "imaging/ImagingFileFormat.h"
#include "tests/driver/DriverFixtures.h"
#include "tests/support/TestSupport.h"

namespace Kovrel::Test {
namespace {

namespace fs = std::filesystem;

// Every pixel gets the same colour, so a picture drawn with it is nothing but long runs, which RLE
// shortens. The coordinates are ignored.
TColor32 Flat(std::int32_t, std::int32_t) { return TColor32{0x00400000}; }
TColor32 Noise(std::int32_t x, std::int32_t y) {
    // The unsigned factor makes the product wrap modulo 2^32, and the mask keeps only the red
    // byte, so neighbours rarely match and RLE finds no runs. For x = 1, y = 0 the product 131 *
    // 2654435761 wraps to 0xF6634593, which leaves 0x630000.
    return static_cast<TColor32>(((x * 131 + y * 71) * 2654435761u) & 0xFF0000);
}

// Pictures of different sizes, so that the workers finish them out of order: the first is the
// largest.
void WritePictures(const TFixtureTree& tree, const std::string& dir, int count) {
    // An empty `dir` means the root of the tree, which exists already; the prefix then stays empty
    // too.
    if (!dir.empty()) tree.MakeDir(dir);
    const std::string prefix = dir.empty() ? "" : dir + "/";
    WriteBmp(tree.Path(prefix + "a.bmp"), 160, 120);
    // Names run on from "b", and the sizes grow with the index: i = 1 gives b.bmp of 7 x 4, i = 2
    // gives c.bmp of 10 x 5. The names stay letters only while `count` is at most 26.
    for (int i = 1; i < count; ++i)
        WriteBmp(tree.Path(prefix + static_cast<char>('a' + i) + ".bmp"), 4 + i * 3, 3 + i);
}

// Every regular file of the tree but the log, by relative path, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> TreeFiles(const std::string& root) {
    // The map is sorted by path, so two trees compare equal whatever order the directory iterator
    // visits them in.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        // The log holds times and the path of its own tree, so its bytes differ between equal
        // runs. The test compares it separately, after Normalized.
        if (relative == "run.log") continue;
        // A directory is entered with a fixed marker in place of bytes, so a directory that only
        // one of the runs creates shows up as a difference even when it is empty.
        files[relative] = entry.is_regular_file() ? ReadFileBytes(entry.path())
                                                  : std::vector<std::uint8_t>{'<', 'd', '>'};
    }
    return files;
}

// The text with the tree's root, times and dates replaced by fixed words.
std::string Normalized(std::string text, const std::string& root) {
    // The search resumes at the place of the last replacement, so every occurrence is found.
    // `root` must not be empty: an empty text matches everywhere and the loop would not end.
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
        text.replace(at, root.size(), "<root>");
    static const std::regex time(R"(\d\d:\d\d:\d\d\.\d\d\d)");
    static const std::regex date(R"(\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)?)");
    // Times must go before dates. "2017-12-29 09:05:03.007" becomes "2017-12-29 <time>" and then
    // "<date> <time>"; with the date first, its optional time part would take "09:05:03" and leave
    // the changing ".007" behind.
    return std::regex_replace(std::regex_replace(text, time, "<time>"), date, "<date>");
}

// One row of the batch table. Setup is called once for each of the two trees, so it must produce
// the same files each time. Args leaves out the log file and the job count, which the test adds
// itself.
struct TBatchCase {
    const char* Name;
    std::function<void(const TFixtureTree&)> Setup;
    std::vector<std::string> Args;
    int ExitCode = 0;
};

// GoogleTest finds this by the type of its argument and prints the row's name in messages, instead
// of the raw bytes of the struct.
void PrintTo(const TBatchCase& c, std::ostream* os) { *os << c.Name; }

class ParallelBatchTest : public ::testing::TestWithParam<TBatchCase> {};

// The sequential run is the reference: its exit code is checked against the row, and everything
// else about the parallel run is checked against it.
TEST_P(ParallelBatchTest, FourJobsGiveWhatOneJobGives) {
    const TBatchCase& c = GetParam();
    // Each run needs a tree of its own. In a shared one the second run would meet the results of
    // the first and choose other output names.
    TFixtureTree one, four;
    c.Setup(one);
    c.Setup(four);
    // A difference that exists before the runs would look like an effect of the jobs, so the test
    // stops here if the two setups disagree.
    ASSERT_EQ(TreeFiles(one.Root()), TreeFiles(four.Root())) << "the trees differ before the runs";

    std::vector<std::string> args = c.Args;
    // The name is relative, so each run leaves a run.log in its own tree, where it is read back
    // below.
    args.push_back("-lf=run.log");
    const TRunResult sequential = RunKovrel(args, one.Root());
    // The job count is appended only after the first run, which therefore gets no --jobs option at
    // all.
    args.push_back("--jobs");
    args.push_back("4");
    const TRunResult parallel = RunKovrel(args, four.Root());

    EXPECT_EQ(sequential.ExitCode, c.ExitCode) << sequential.Stdout;
    EXPECT_EQ(parallel.ExitCode, sequential.ExitCode) << parallel.Stdout;
    EXPECT_EQ(Normalized(parallel.Stdout, four.Root()), Normalized(sequential.Stdout, one.Root()));
    EXPECT_EQ(Normalized(ReadFile(four.Path("run.log")), four.Root()),
              Normalized(ReadFile(one.Path("run.log")), one.Root()));
    // The trees are compared entry by entry rather than as whole maps, so a failure names the file
    // instead of printing the bytes of every picture.
    const auto expected = TreeFiles(one.Root());
    const auto got = TreeFiles(four.Root());
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const auto found = got.find(name);
        if (found == got.end())
            ADD_FAILURE() << name << " is missing after four jobs";
        else
            EXPECT_TRUE(found->second == bytes) << name << " differs";
    }
    // The loop above sees only the files that one job wrote; this one reports those that exist
    // only after four.
    for (const auto& [name, bytes] : got)
        EXPECT_TRUE(expected.contains(name)) << name << " is written by four jobs only";
}

std::vector<TBatchCase> BatchCases() {
    return {
        {"OneFile",
         [](const TFixtureTree& t) { WriteBmp(t.Path("a.bmp"), 9, 7); },
         {"a.bmp", "-fh"}},
        {"NameCollisionsAcrossDirectories",
         [](const TFixtureTree& t) {
             // Four directories hold the same three names and all twelve results go to "out". For
             // each name one result stays plain and the others are numbered, so the numbers show
             // in which order the files were committed.
             for (const char* dir : {"in", "in/x", "in/y", "in/z"}) WritePictures(t, dir, 3);
             t.MakeDir("out");
         },
         {"in/*.bmp", "-r", "-od", "out", "-f", "png"}},
        {"OneOutputNameForAll",
         [](const TFixtureTree& t) { WritePictures(t, "", 7); },
         {"*.bmp", "-o", "all.png"}},
        {"PreExistingOutputs",
         [](const TFixtureTree& t) {
             WritePictures(t, "in", 6);
             t.MakeDir("out");
             // The taken names push the numbering on: a.bmp must end as a_001.png and c.bmp as
             // c_002.png, while the three text files stay as they are.
             t.WriteText("out/a.png", "taken");
             t.WriteText("out/c.png", "taken");
             t.WriteText("out/c_001.png", "taken");
         },
         {"in/*.bmp", "-od", "out", "-f", "png", "-rs", "50%"}},
        {"Overwrite",
         [](const TFixtureTree& t) {
             WritePictures(t, "in", 5);
             t.MakeDir("out");
             t.WriteText("out/b.png", "old");
         },
         {"in/*.bmp", "-od", "out", "-f", "png", "-ov"}},
        // The second file is the result of the first: it is read after the first is written.
        {"OverwriteTheNextInput",
         [](const TFixtureTree& t) {
             // This file takes far longer than the small ones, so a worker that read a.png without
             // waiting would still find the 5 x 4 picture instead of the 300 x 200 result.
             WriteBmp(t.Path("a.bmp"), 300, 200);
             WriteBmp(t.Path("a.png"), 5, 4);
             WriteBmp(t.Path("b.bmp"), 6, 4);
         },
         {"*.bmp", "*.png", "-f", "png", "-ov", "-fh"}},
        {"InputThatAnEarlierFileCreates",
         [](const TFixtureTree& t) {
             // Neither a.png nor a_001.png exists at the start. The first file creates a.png, and
             // that one, finding its own name taken, creates a_001.png, so each link of the chain
             // has to wait for the one before it.
             WriteBmp(t.Path("a.bmp"), 300, 200);
             WriteBmp(t.Path("b.bmp"), 6, 4);
         },
         {"a.bmp", "a.png", "a_001.png", "b.bmp", "-f", "png", "-fv"}},
        {"ForceSave", [](const TFixtureTree& t) { WritePictures(t, "", 6); }, {"*.bmp", "-fs"}},
        // A failed file takes no name: the next one gets it.
        {"BrokenHostileAndUnsupportedFiles",
         [](const TFixtureTree& t) {
             WritePictures(t, "", 4);
             t.WriteText("b.bmp", CorruptBmp());
             t.WriteText("c.bmp", "not an image at all");
             t.MakeDir("hostile");
             // The samples are copied out of the source tree, so the runs work on copies. The
             // format goes in front of each name because the two sample directories may hold equal
             // file names, and copying onto an existing file raises an error.
             for (const std::string format : {"bmp", "png"})
                 for (const auto& entry : fs::directory_iterator(std::string(KOVREL_SOURCE_DIR) +
                                                                 "/tests/hostile/" + format))
                     if (entry.path().extension() == "." + format)
                         fs::copy_file(entry.path(), t.Path("hostile/" + format + "_" +
                                                            entry.path().filename().string()));
         },
         {"*.bmp", "hostile/*", "-o", "out.png"}},
        // The files saved as .dib use the RLE choice the .bmp file before them left.
        {"BmpRleAutoCarriedToOtherExtensions",
         [](const TFixtureTree& t) {
             // Flat pictures shrink with RLE and noisy ones do not, so the choice changes along
             // the batch. A worker that used its own last choice instead of the one left by the
             // files before would write different .dib bytes.
             WriteBmp(t.Path("1flat.bmp"), 64, 32, TPixelFormat::Index8, Flat);
             WriteBmp(t.Path("2flat.dib"), 64, 32, TPixelFormat::Index8, Flat);
             WriteBmp(t.Path("3noise.bmp"), 64, 32, TPixelFormat::Index8, Noise);
             WriteBmp(t.Path("4flat.dib"), 64, 32, TPixelFormat::Index8, Flat);
             WriteBmp(t.Path("5rgb.bmp"), 30, 20);
             t.MakeDir("out");
         },
         {"*.bmp", "*.dib", "-if", "Index8", "-bmprle", "-od", "out"}},
        {"InformationMode",
         [](const TFixtureTree& t) { WritePictures(t, "", 5); },
         {"*.bmp", "-i"}},
        {"OperationsAndPngLevel",
         [](const TFixtureTree& t) {
             WritePictures(t, "in", 6);
             t.MakeDir("out");
         },
         {"in/*.bmp", "-cc", "16", "-rs", "50%", "-b", "10", "-ca", "100", "-od", "out", "-f",
          "png", "-pngcl", "9"}},
        {"JpegSettings",
         [](const TFixtureTree& t) {
             // The JPEG settings are options of the image core, and a worker thread has its own
             // core. If they did not reach each worker, the bytes of its files would differ from
             // those of the sequential run.
             WritePictures(t, "in", 6);
             t.MakeDir("out");
         },
         {"in/*.bmp", "-od", "out", "-f", "jpg", "-jpgq", "75", "-jpgp", "-gs"}},
        {"SavesThatFail",
         [](const TFixtureTree& t) { WritePictures(t, "", 5); },
         {"*.bmp", "-od", "missing", "-fs"}},
        {"NoHandlerForTheOutput",
         [](const TFixtureTree& t) { WritePictures(t, "", 4); },
         {"*.bmp", "-f", "xyz"}},
        // The first file fails; the second ends the run: nothing after it is written or shown.
        {"EndsTheRunAtTheFileThatReachesTheInvalidValue",
         [](const TFixtureTree& t) {
             // a.bmp is broken and fails before its operations, so b.bmp is the first to reach
             // "Gray7". Other workers may already be busy with later files, but neither the tree
             // nor the console may show that.
             WritePictures(t, "", 6);
             t.WriteText("a.bmp", CorruptBmp());
         },
         {"*.bmp", "-fh", "-f", "png", "-if", "Gray7"},
         1},
    };
}

// The row's name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Batches, ParallelBatchTest, ::testing::ValuesIn(BatchCases()),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- Files that wait for the commits before them -----------------------------------------------

struct TWaitCase {
    const char* Name;
    std::vector<std::string> Existing;  // files of the tree
    std::vector<std::string> Files;     // the batch, in order
    // May be left empty, in which case the test keeps the default parameters.
    std::function<void(TCmdParams&, const TFixtureTree&)> Options;
    // One flag for each entry of Files, in the same order; true means that the file has to wait.
    std::vector<bool> Waits;
};

void PrintTo(const TWaitCase& c, std::ostream* os) { *os << c.Name; }

class FilesWrittenEarlierTest : public ::testing::TestWithParam<TWaitCase> {};

TEST_P(FilesWrittenEarlierTest, MarksEveryFileAnEarlierResultMayBe) {
    const TWaitCase& c = GetParam();
    TFixtureTree tree;
    tree.MakeDir("out");
    // The content is a single letter and no image, so the expected flags rest on names and on
    // which files exist, not on what is in them.
    for (const std::string& name : c.Existing) tree.WriteText(name, "x");
    std::vector<std::string> files;
    for (const std::string& name : c.Files) files.push_back(tree.Path(name));
    TCmdParams params;
    if (c.Options) c.Options(params, tree);
    EXPECT_EQ(Detail::FindFilesWrittenEarlier(params, files), c.Waits);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, FilesWrittenEarlierTest,
    ::testing::Values(
        TWaitCase{"DistinctResults",
                  {"a.bmp", "b.bmp", "a.png"},
                  {"a.bmp", "a.png", "b.bmp"},
                  [](TCmdParams& p, const TFixtureTree& tree) { p.OutputDir = tree.Path("out"); },
                  {false, false, false}},
        TWaitCase{
            "OwnResultDoesNotCount", {"a.bmp", "b.bmp"}, {"a.bmp", "b.bmp"}, {}, {false, false}},
        TWaitCase{"NameOfAnEarlierResult",
                  {"a.bmp", "a.png", "b.bmp"},
                  {"a.bmp", "a.png", "b.bmp"},
                  [](TCmdParams& p, const TFixtureTree&) { p.OutputFormat = "png"; },
                  {false, true, false}},
        TWaitCase{"NumberedNameAndLetterCase",
                  {"a.bmp", "A_001.PNG", "a_01.png", "a_x01.png"},
                  {"a.bmp", "A_001.PNG", "a_01.png", "a_x01.png"},
                  [](TCmdParams& p, const TFixtureTree&) { p.OutputFormat = "png"; },
                  {false, true, false, false}},
        TWaitCase{
            "OneOutputFile",
            {"a.bmp", "b.bmp", "out_002.bmp", "z.bmp"},
            {"a.bmp", "b.bmp", "out_002.bmp", "z.bmp"},
            [](TCmdParams& p, const TFixtureTree& tree) { p.OutputFile = tree.Path("out.bmp"); },
            {false, false, true, false}},
        TWaitCase{"TimeStampCoversTheDirectory",
                  {"a.bmp", "b.bmp", "out/c.bmp"},
                  {"a.bmp", "b.bmp", "out/c.bmp"},
                  [](TCmdParams& p, const TFixtureTree&) { p.OutputPrefix = "%TIMESTAMP%"; },
                  {false, true, false}},
        TWaitCase{"MissingInput",
                  {"a.bmp", "c.bmp"},
                  {"a.bmp", "b.bmp", "c.bmp"},
                  [](TCmdParams& p, const TFixtureTree& tree) { p.OutputDir = tree.Path("out"); },
                  {false, true, false}}),
    [](const auto& row) { return std::string(row.param.Name); });

// The results here are PNG names, so comparing them with link.bmp, or with its target a.bmp, finds
// nothing. The flag is expected all the same, because the link leads to a file already in the
// batch.
TEST(FilesWrittenEarlier, TheSameFileThroughALinkWaits) {
    TFixtureTree tree;
    tree.WriteText("a.bmp", "x");
    tree.WriteText("b.bmp", "x");
    fs::create_symlink(tree.Path("a.bmp"), tree.Path("link.bmp"));
    TCmdParams params;
    params.OutputFormat = "png";
    EXPECT_EQ(Detail::FindFilesWrittenEarlier(
                  params, {tree.Path("a.bmp"), tree.Path("b.bmp"), tree.Path("link.bmp")}),
              (std::vector<bool>{false, false, true}));
}

// The result out/a.png is a link to b.png, and with Overwrite the save goes through it. So the
// first file changes the second input although their paths have nothing in common.
TEST(FilesWrittenEarlier, OverwritingWritesThroughALinkToItsTarget) {
    TFixtureTree tree;
    tree.MakeDir("out");
    tree.WriteText("a.bmp", "x");
    tree.WriteText("b.png", "x");
    fs::create_symlink(tree.Path("b.png"), tree.Path("out/a.png"));
    TCmdParams params;
    params.OutputFormat = "png";
    params.OutputDir = tree.Path("out");
    params.Overwrite = true;
    EXPECT_EQ(Detail::FindFilesWrittenEarlier(params, {tree.Path("a.bmp"), tree.Path("b.png")}),
              (std::vector<bool>{false, true}));
}

// ---- The image core of a worker thread ---------------------------------------------------------

TEST(WorkerCore, HasItsOwnHandlersAndStartsWithTheValuesItIsGiven) {
    // 55 differs from the default of 90, so the checks can tell a value passed to the worker from
    // one it had anyway.
    ASSERT_TRUE(SetOption(kOptionJpegQuality, 55));
    const std::vector<TOptionValue> mine = Detail::OptionValues();
    const TImageFileFormat* myBmp = FindFormatByExt("bmp");
    std::int32_t before = 0, after = 0;
    bool ownHandler = false;
    std::thread worker([&] {
        // This must be read before SetOptionValues, while the core of the thread is still
        // untouched.
        before = GetOption(kOptionJpegQuality);
        Detail::SetOptionValues(mine);
        after = GetOption(kOptionJpegQuality);
        (void)SetOption(kOptionJpegQuality, 20);
        ownHandler = FindFormatByExt("bmp") != nullptr && FindFormatByExt("bmp") != myBmp;
    });
    // The worker writes to variables of this function through references, so they may be read only
    // after the join.
    worker.join();
    EXPECT_EQ(before, 90);  // a fresh core has the handler's default
    EXPECT_EQ(after, 55);
    EXPECT_TRUE(ownHandler);
    EXPECT_EQ(GetOption(kOptionJpegQuality), 55);  // the worker's change stays with it
    // The core of this thread outlives the test, so the default is put back for later ones. The
    // checks before this line use EXPECT, so a failing one does not skip it.
    ASSERT_TRUE(SetOption(kOptionJpegQuality, 90));
}

}  // namespace
}  // namespace Kovrel::Test
