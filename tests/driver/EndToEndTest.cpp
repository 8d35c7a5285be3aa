// The built kovrel on fixture trees: which files a batch takes and in what order, output names,
// overwriting, the BMP RLE choice, the log file, the summary with its error count, the runs that
// end early, and a failed save that leaves everything as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/driver/DriverFixtures.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace Fx = Kovrel::Test;
using Fx::CorruptBmp;
using Fx::HasLine;
using Fx::TFixtureTree;
using TNames = std::vector<std::string>;

// Each test fills a fresh directory tree with small pictures, runs the real executable there
// through `Run`, then judges the run by its exit code, its console text, the files left in the
// tree and, where asked for, the log file. `Run` keeps the console text in `FLast`, which
// `Processed` reads, so both describe the latest run only. Several tests run the program
// repeatedly on the same tree, and later steps rely on files that earlier ones left. The early-end
// cases reuse the same fixture with a table of bad option values.
const std::string kSeparator(16, '-');

// `text` is `pattern` with every "#" standing for one decimal digit.
bool MatchesDigits(std::string_view text, std::string_view pattern) {
    // Equal lengths make this a match of the whole text and keep `pattern[i]` in range below.
    // "Total time: ##:##:##.###" therefore accepts exactly 24 characters.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both arms of the conditional yield true on a mismatch: a "#" rejects anything outside 0
        // to 9, any other pattern character must be equal.
        if (pattern[i] == '#' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i])
            return false;
    }
    return true;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files, and the
// tree is removed when the object is destroyed.
class EndToEndTest : public ::testing::Test {
protected:
    Fx::TRunResult Run(const std::vector<std::string>& args) {
        // The root goes along as the second argument so that relative names in `args` refer to the
        // tree; the program prints them back as full paths, which is why expectations use
        // `FTree.Path`.
        Fx::TRunResult r = Fx::RunKovrel(args, FTree.Root());
        // Overwritten by each run. A test that needs an earlier run's text after a later one must
        // keep the returned result.
        FLast = r.Stdout;
        return r;
    }
    TNames Processed() const { return Fx::ProcessedFiles(FLast, FTree.Root()); }
    // No temporary result was left anywhere in the tree.
    void ExpectNoTemporary() const {
        // The iterator enters subdirectories but, by default, not directory links, so a link back
        // to the root could not make this walk endless.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(FTree.Root()))
            EXPECT_EQ(entry.path().filename().string().find(".kovrel-"), std::string::npos)
                << entry.path();
    }

    TFixtureTree FTree;
    std::string FLast;
};

TEST_F(EndToEndTest, OnePlainFileHasNoSearchCountOrSeparatorLines) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 4, 4);
    const auto r = Run({"a.bmp"});
    EXPECT_EQ(r.ExitCode, 0);
    const std::vector<std::string> lines = Fx::SplitLines(r.Stdout);
    // Must stop the test on failure, because the lines are indexed next. `SplitLines` adds no
    // empty entry for the final newline, so five is the exact number of printed lines.
    ASSERT_EQ(lines.size(), 5u) << r.Stdout;
    EXPECT_EQ(lines[0], "Processing file 1/1 ... \"" + FTree.Path("a.bmp") + "\"");
    EXPECT_EQ(lines[1].rfind("Input file: ", 0), 0u);
    EXPECT_EQ(lines[2], "The file has not been saved.");
    EXPECT_EQ(lines[3], "All task finished.");
    EXPECT_TRUE(MatchesDigits(lines[4], "Total time: ##:##:##.###")) << lines[4];
    EXPECT_EQ(Fx::CountLines(r.Stdout, kSeparator), 0);
    // No option here asks for a save, so the input must remain the only file.
    EXPECT_EQ(FTree.List(), TNames{"a.bmp"});
}

TEST_F(EndToEndTest, MasksNamesAndDuplicatesMakeOneSortedList) {
    // For a name without a directory, `parent_path` is empty and `MakeDir` gets the root itself,
    // which already exists. The pair "A.bmp" and "a.bmp" needs a case-sensitive file system.
    for (const char* name : {"b.bmp", "A.bmp", "a.bmp", "sub/c.bmp", "sub/deep/d.bmp"}) {
        FTree.MakeDir(std::filesystem::path(name).parent_path().string());
        Fx::WriteBmp(FTree.Path(name), 2, 2);
    }
    // The same file by name, by its absolute name and through a mask is taken once; "A.bmp"
    // and "a.bmp" are two files.
    const auto r = Run({"sub/c.bmp", "*.bmp", FTree.Path("b.bmp"), "./b.bmp", "-r=1"});
    EXPECT_EQ(r.ExitCode, 0);
    // Depth 1 reaches sub/ but not sub/deep/, so d.bmp is absent. The order is by character code:
    // "A" (65) comes before "a" (97).
    EXPECT_EQ(Processed(), (TNames{"A.bmp", "a.bmp", "b.bmp", "sub/c.bmp"})) << r.Stdout;
    EXPECT_EQ(Fx::SplitLines(r.Stdout).front(), "Searching files. Please wait...");
    EXPECT_TRUE(HasLine(r.Stdout, "Files to process: 4"));
    EXPECT_TRUE(HasLine(r.Stdout, "Processing file 4/4 ... \"" + FTree.Path("sub/c.bmp") + "\""));
    // Separators stand between files, so four files give three.
    EXPECT_EQ(Fx::CountLines(r.Stdout, kSeparator), 3);

    Run({"*.bmp", "-r"});
    EXPECT_EQ(Processed(), (TNames{"A.bmp", "a.bmp", "b.bmp", "sub/c.bmp", "sub/deep/d.bmp"}));
    // The mask ignores case, although the names found keep theirs; without -r the search stays in
    // the top directory.
    Run({"*.BMP"});
    EXPECT_EQ(Processed(), (TNames{"A.bmp", "a.bmp", "b.bmp"}));
}

TEST_F(EndToEndTest, LinksAreFollowedOnlyWhenAccepted) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 2, 2);
    FTree.MakeDir("real");
    Fx::WriteBmp(FTree.Path("real/r.bmp"), 2, 2);
    std::filesystem::create_directory_symlink(FTree.Path("real"), FTree.Path("linked"));
    std::filesystem::create_symlink(FTree.Path("a.bmp"), FTree.Path("link.bmp"));
    // This link closes a loop: real/up leads back to the root, which contains real again. The -sld
    // runs below must end and list nothing under real/up.
    std::filesystem::create_directory_symlink(FTree.Root(), FTree.Path("real/up"));

    Run({"*.bmp", "-r"});
    EXPECT_EQ(Processed(), (TNames{"a.bmp", "real/r.bmp"}));
    Run({"*.bmp", "-r", "-sld"});
    // linked/r.bmp and real/r.bmp are one file on disk, yet both are taken: duplicates are judged
    // by path, not by what a link resolves to.
    EXPECT_EQ(Processed(), (TNames{"a.bmp", "linked/r.bmp", "real/r.bmp"}));
    Run({"*.bmp", "-r", "-slf", "-sld"});
    EXPECT_EQ(Processed(), (TNames{"a.bmp", "link.bmp", "linked/r.bmp", "real/r.bmp"}));
    // A link named on the command line is a file like any other.
    Run({"link.bmp"});
    EXPECT_EQ(Processed(), TNames{"link.bmp"});
}

TEST_F(EndToEndTest, CountIsGroupedAndShownOnlyForSeveralFiles) {
    Fx::WriteBmp(FTree.Path("one.bmp"), 1, 1);
    // One picture is encoded once and its bytes are copied 1234 times, which spares an encoding
    // per file.
    const std::string bytes = Fx::ReadFile(FTree.Path("one.bmp"));
    for (int i = 0; i < 1234; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.bmp", i);
        FTree.WriteText(name, bytes);
    }
    // The template would match the mask too and make the count 1 235.
    std::filesystem::remove(FTree.Path("one.bmp"));
    const auto r = Run({"*.bmp"});
    EXPECT_TRUE(HasLine(r.Stdout, "Files to process: 1 234"));
    EXPECT_EQ(Fx::CountLines(r.Stdout, kSeparator), 1233);
    EXPECT_EQ(Fx::CountLines(r.Stdout, "The file has not been saved."), 1234);

    // A mask without matches still ends normally. The zero count is left off the console but does
    // go into the log.
    Run({"none*.bmp", "-lf=run.log"});
    EXPECT_EQ(Fx::SplitLines(FLast).front(), "Searching files. Please wait...");
    EXPECT_FALSE(HasLine(FLast, "Files to process: 0"));
    EXPECT_TRUE(HasLine(FLast, "All task finished."));
    EXPECT_NE(Fx::ReadFile(FTree.Path("run.log")).find("Files to process: 0"), std::string::npos);
}

TEST_F(EndToEndTest, OutputFileGetsNumberedNames) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 2, 2);
    Fx::WriteBmp(FTree.Path("b.bmp"), 2, 2);
    Run({"a.bmp", "b.bmp", "-o", "out.bmp", "-fs"});
    EXPECT_TRUE(HasLine(FLast, "Output file saved: " + FTree.Path("out.bmp")));
    EXPECT_TRUE(HasLine(FLast, "Output file saved: " + FTree.Path("out_001.bmp")));
    Run({"a.bmp", "b.bmp", "-o", "out.bmp", "-fs"});
    // Both earlier names are taken now, so numbering continues past them: a.bmp goes to
    // out_002.bmp and b.bmp to out_003.bmp.
    EXPECT_EQ(FTree.List(),
              (TNames{"a.bmp", "b.bmp", "out.bmp", "out_001.bmp", "out_002.bmp", "out_003.bmp"}));
    // With -ov both results go to the one name.
    Run({"a.bmp", "b.bmp", "-o", "out.bmp", "-fs", "-ov"});
    EXPECT_EQ(Fx::CountLines(FLast, "Output file saved: " + FTree.Path("out.bmp")), 2);
    // Still the six files from before: the second result replaced the first under out.bmp and no
    // new number was used.
    EXPECT_EQ(FTree.List().size(), 6u);
}

TEST_F(EndToEndTest, DirectoryPrefixSuffixAndFormatShapeTheName) {
    Fx::WriteBmp(FTree.Path("photo.bmp"), 2, 2);
    FTree.MakeDir("out");
    // The blanks around "out" must be dropped, and -f changes the extension to .dib and causes the
    // save without -fs.
    Run({"photo.bmp", "-od", " out ", "-op", "pre_", "-os", "_suf", "-f", "dib"});
    EXPECT_TRUE(HasLine(FLast, "Output file saved: " + FTree.Path("out/pre_photo_suf.dib")))
        << FLast;
    Run({"photo.bmp", "-od", "out/", "-op", "%TimeStamp%_", "-o", "x.bmp", "-fs"});
    const TNames names = FTree.List("out");
    ASSERT_EQ(names.size(), 2u);
    // The stamped name sorts first because its leading digit precedes the "p" of
    // pre_photo_suf.dib. The time part is written with semicolons.
    EXPECT_TRUE(MatchesDigits(names[0], "####-##-##_##;##;##.###_x.bmp")) << names[0];
    // An output directory that does not exist is not created: the save fails.
    const auto r = Run({"photo.bmp", "-od", "missing", "-fs"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(HasLine(FLast, "Errors: 1")) << FLast;
    EXPECT_FALSE(FTree.Exists("missing"));
}

TEST_F(EndToEndTest, OverwriteReplacesTheInputItself) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 3, 2);
    const auto r = Run({"a.bmp", "-fh", "-ov"});
    EXPECT_TRUE(HasLine(r.Stdout, "Output file saved: " + FTree.Path("a.bmp"))) << r.Stdout;
    EXPECT_EQ(FTree.List(), TNames{"a.bmp"});
    TImageGuard out(Fx::ReadArgb(FTree.Path("a.bmp")));
    ASSERT_EQ(out->Height, 2);
    // The flip swaps the two rows and keeps the columns: (2, 0) now holds what was at (2, 1),
    // green 16 instead of 0. Column 2 is a good probe, since mirroring the columns would bring
    // column 0 there, with red 0 instead of 32.
    EXPECT_EQ(GetPixel32(out.Get(), 2, 0), Fx::Gradient(2, 1));
    EXPECT_EQ(GetPixel32(out.Get(), 2, 1), Fx::Gradient(2, 0));
}

TEST_F(EndToEndTest, ReadmeCommandFlipsAndBrightens) {
    std::filesystem::copy_file(std::string(KOVREL_SOURCE_DIR) + "/tests/data/sample.bmp",
                               FTree.Path("photo.bmp"));
    const auto r = Run({"photo.bmp", "-fh", "-b", "10", "-o", "flipped.bmp"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(HasLine(r.Stdout, "Output file saved: " + FTree.Path("flipped.bmp")));
    TImageGuard in(Fx::ReadArgb(FTree.Path("photo.bmp")));
    TImageGuard out(Fx::ReadArgb(FTree.Path("flipped.bmp")));
    ASSERT_GT(in->Height, 1);
    ASSERT_EQ(out->Width, in->Width);
    ASSERT_EQ(out->Height, in->Height);
    const TColor32 top = GetPixel32(in.Get(), 0, 0);
    const TColor32 bottom = GetPixel32(out.Get(), 0, in->Height - 1);
    // The blue, green and red bytes; alpha, at shift 24, is left out because brightening concerns
    // the colours.
    for (const int shift : {0, 8, 16}) {
        const int before = static_cast<int>((top >> shift) & 0xFF);
        const int after = static_cast<int>((bottom >> shift) & 0xFF);
        // Ten percent of 255 is 25.5, taken as 26 with a tolerance of 1 for either rounding. The
        // sum is capped: a channel at 240 must end near 255, not 266.
        EXPECT_NEAR(after, std::min(255, before + 26), 1) << "shift " << shift;
    }
}

TEST_F(EndToEndTest, RleChoicePicksTheSmallerResult) {
    // Every pixel gets index 0x20, since `WriteBmp` takes the red byte as the index. Each row of
    // 64 equal bytes then shrinks to a single run.
    Fx::WriteBmp(FTree.Path("flat.bmp"), 64, 32, TPixelFormat::Index8,
                 [](std::int32_t, std::int32_t) { return TColor32{0x00200000}; });
    Fx::WriteBmp(FTree.Path("noise.bmp"), 64, 32, TPixelFormat::Index8,
                 [](std::int32_t x, std::int32_t y) {
                     // The unsigned product wraps modulo 2^32 and the mask keeps its red byte. One
                     // step in x moves that byte by 99 or 100 modulo 256, so neighbours in a row
                     // are never equal and run-length coding finds nothing to shorten.
                     return static_cast<TColor32>(((x * 131 + y * 71) * 2654435761u) & 0xFF0000);
                 });
    const auto compression = [&](const std::string& name) {
        const std::string bytes = Fx::ReadFile(FTree.Path(name));
        // Byte 30 is the low byte of the BMP compression field, 14 bytes of file header plus 16
        // into the information header: 0 is uncompressed, 1 is 8-bit RLE. A missing or short file
        // gives -1, which matches neither.
        return bytes.size() > 30 ? static_cast<int>(static_cast<unsigned char>(bytes[30])) : -1;
    };
    Run({"flat.bmp", "-if", "Index8", "-bmprle", "-o", "flat_out.bmp", "-lf=flat.log"});
    EXPECT_EQ(compression("flat_out.bmp"), 1);
    const std::string flatLog = Fx::ReadFile(FTree.Path("flat.log"));
    EXPECT_NE(flatLog.find("\r\nChecking bitmap size with and without RLE compression.\r\n    "
                           "RLE size: "),
              std::string::npos)
        << flatLog;
    EXPECT_NE(flatLog.find("\r\n  RLE won\r\n  ... 00:00:"), std::string::npos) << flatLog;

    Run({"noise.bmp", "-if", "Index8", "-bmprle=auto", "-o", "noise_out.bmp", "-lf=noise.log"});
    EXPECT_EQ(compression("noise_out.bmp"), 0);
    EXPECT_NE(Fx::ReadFile(FTree.Path("noise.log")).find("\r\n  NoRLE won\r\n"), std::string::npos);

    // A 24-bit image is never compressed: equal sizes, no RLE. The trial is not on the console.
    Fx::WriteBmp(FTree.Path("rgb.bmp"), 8, 8);
    Run({"rgb.bmp", "-bmprle", "-lf=rgb.log"});
    EXPECT_NE(Fx::ReadFile(FTree.Path("rgb.log")).find("\r\n  NoRLE won\r\n"), std::string::npos);
    EXPECT_EQ(FLast.find("RLE"), std::string::npos) << FLast;
    // The option forces a save by itself; without -ov the input's name counts as taken, so the
    // result is numbered.
    EXPECT_TRUE(FTree.Exists("rgb_001.bmp"));

    // With PNG output there is no trial and no forced save.
    Run({"rgb.bmp", "-bmprle=y", "-lf=png.log", "-o", "rgb.png"});
    EXPECT_EQ(Fx::ReadFile(FTree.Path("png.log")).find("Checking bitmap"), std::string::npos);
}

// The log file's items: one group, "Files to process", one Info item per file (after its
// Errors item, if any), the summary.
TEST_F(EndToEndTest, LogFileIsWrittenOnceInEitherMode) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 2, 2);
    FTree.WriteText("b.bmp", CorruptBmp());
    Run({"*.bmp"});
    EXPECT_FALSE(FTree.Exists("kovrel.log"));

    Run({"*.bmp", "-lf"});
    const std::string log = Fx::ReadFile(FTree.Path("kovrel.log"));
    // `rfind` with position 0 is a prefix test: the log must begin with the UTF-8 byte order mark,
    // directly followed by the group heading.
    ASSERT_EQ(
        log.rfind("\xEF\xBB\xBF\r\n-------------------- LOG GROUP --------------------\r\n", 0), 0u)
        << log;
    EXPECT_EQ(log.find('\n'), log.find("\r\n") + 1);
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i] == '\n') {
            ASSERT_TRUE(i > 0 && log[i - 1] == '\r') << "bare LF at " << i;
        }
    // Only the fixed fragments are listed; times and other varying text between them are skipped
    // by the search. Two files make five items, because the corrupt b.bmp yields an Errors item
    // (3) and then its Info item (4).
    const std::vector<std::string> expectedOrder = {
        "Log item no: 1",
        "Category: Info\r\nContext: ProcessFiles\r\nFiles to process: 2\r\n",
        "Log item no: 2",
        "Category: Info\r\nContext: ProcessOneFile\r\nProcessing file 1/2 ... \"" +
            FTree.Path("a.bmp") + "\"\r\nFile opened: ",
        "\r\nThe file has not been saved.\r\nElapsed time: ",
        "Log item no: 3",
        "Category: Errors\r\nContext: ProcessOneFile\r\nError occurred while processing file \"" +
            FTree.Path("b.bmp") + "\". ",
        "Log item no: 4",
        "Category: Info\r\nContext: ProcessOneFile\r\nProcessing file 2/2 ... \"" +
            FTree.Path("b.bmp") + "\"\r\nElapsed time: ",
        "Log item no: 5",
        "Category: Info\r\nAll task finished.\r\nTotal time: ",
        "\r\nErrors: 1\r\n\r\n",
    };
    std::size_t at = 0;
    for (const std::string& piece : expectedOrder) {
        const std::size_t found = log.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << log;
        // Each search starts after the previous match, so a fragment that occurs only too early
        // counts as missing.
        at = found + piece.size();
    }
    EXPECT_EQ(log.find("Log item no: 6"), std::string::npos);

    // Overwrite (the default) keeps one group; append adds one.
    Run({"*.bmp", "-lf"});
    Run({"*.bmp", "-lf", "-lfm", "Overwrite"});
    const auto groups = [&] {
        const std::string text = Fx::ReadFile(FTree.Path("kovrel.log"));
        int count = 0;
        for (std::size_t p = text.find("LOG GROUP"); p != std::string::npos;
             p = text.find("LOG GROUP", p + 1))
            ++count;
        return count;
    };
    // Three logged runs have passed and one group remains, so overwriting really replaced the
    // file. The two appending runs below bring it to three, and the mode's letter case does not
    // matter.
    EXPECT_EQ(groups(), 1);
    Run({"*.bmp", "-lf", "-lfm", "append"});
    Run({"*.bmp", "-lf=kovrel.log", "-lfm=APPEND"});
    EXPECT_EQ(groups(), 3);
    const std::string appended = Fx::ReadFile(FTree.Path("kovrel.log"));
    // The search starts behind the three bytes of the leading mark, so it finds only a second mark
    // that an append would have put in the middle.
    EXPECT_EQ(appended.find("\xEF\xBB\xBF", 3), std::string::npos);
}

TEST_F(EndToEndTest, SummaryCountsErrorsButNotUnsupportedFiles) {
    FTree.WriteText("text.bmp", "plain text");
    const auto onlyUnsupported = Run({"text.bmp"});
    EXPECT_TRUE(
        HasLine(onlyUnsupported.Stdout, "Unsupported image file: " + FTree.Path("text.bmp")));
    EXPECT_EQ(onlyUnsupported.Stdout.find("Errors: "), std::string::npos);

    // A corrupt file (an error), an unsupported one (no error), a failed save (an error).
    FTree.WriteText("corrupt.bmp", CorruptBmp());
    Fx::WriteBmp(FTree.Path("good.bmp"), 2, 2);
    // A directory under the output name makes the save fail even with -ov.
    FTree.MakeDir("good_out.bmp");
    const auto r = Run({"corrupt.bmp", "text.bmp", "good.bmp", "-o", "good_out.bmp", "-ov", "-fs"});
    EXPECT_EQ(r.ExitCode, 0);
    // Three inputs go wrong in some way, but the count is 1 for corrupt.bmp, 0 for text.bmp and 1
    // for the save of good.bmp.
    EXPECT_TRUE(HasLine(r.Stdout, "Errors: 2")) << r.Stdout;
    EXPECT_NE(r.Stdout.find("Error occurred while processing file \"" + FTree.Path("corrupt.bmp") +
                            "\". "),
              std::string::npos)
        << r.Stdout;
}

TEST_F(EndToEndTest, FailedSaveLeavesNoTemporaryAndNothingChanged) {
    Fx::WriteBmp(FTree.Path("a.bmp"), 2, 2);
    FTree.MakeDir("target.bmp");
    // The file inside would reveal a save that cleared the directory away to make room for its
    // result.
    FTree.WriteText("target.bmp/keep.txt", "kept");
    const std::string before = Fx::ReadFile(FTree.Path("a.bmp"));
    const auto r = Run({"a.bmp", "-o", "target.bmp", "-fv"});
    const std::vector<std::string> lines = Fx::SplitLines(r.Stdout);
    // The message names target.bmp itself although -ov is not given: a directory under that name
    // does not lead to a numbered name such as target_001.bmp.
    const std::string first =
        "An error occurred while saving the file: \"" + FTree.Path("target.bmp") + "\"";
    auto at = std::find(lines.begin(), lines.end(), first);
    ASSERT_NE(at, lines.end()) << r.Stdout;
    // The match and the two lines after it must exist before `at[1]` and `at[2]` are read.
    ASSERT_GE(lines.end() - at, 3);
    EXPECT_EQ(at[1], "Try to change some parameters and/or output format.");
    EXPECT_EQ(at[2], "The file has not been saved.");
    EXPECT_TRUE(HasLine(r.Stdout, "Errors: 1"));
    EXPECT_EQ(Fx::ReadFile(FTree.Path("target.bmp/keep.txt")), "kept");
    EXPECT_EQ(Fx::ReadFile(FTree.Path("a.bmp")), before);
    ExpectNoTemporary();
}

// `Args` is appended to the options common to all cases, and `Message` must appear as a complete
// console line.
struct TEarlyEndCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;
};

// `WithParamInterface` only adds `GetParam`; `TestWithParam` would bring in a second
// `::testing::Test` base beside the one from `EndToEndTest`.
class EarlyEndTest : public EndToEndTest, public ::testing::WithParamInterface<TEarlyEndCase> {};

TEST_P(EarlyEndTest, EndsWithCodeOneWithoutSummaryOrLog) {
    const TEarlyEndCase& c = GetParam();
    Fx::WriteBmp(FTree.Path("a.bmp"), 4, 4);
    Fx::WriteBmp(FTree.Path("b.bmp"), 4, 4);
    // A log and a forced save are requested on purpose, so that their absence at the end shows the
    // run stopped before producing either.
    std::vector<std::string> args{"*.bmp", "-lf", "-fs"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const auto r = Run(args);
    // Unlike a failed save or a corrupt input, which leave the exit code at 0, a bad option value
    // ends the whole run with 1.
    EXPECT_EQ(r.ExitCode, 1);
    const std::vector<std::string> lines = Fx::SplitLines(r.Stdout);
    ASSERT_GE(lines.size(), 4u);
    // The value is rejected only once the first file is being processed, after the search and
    // count lines, so this line is still printed.
    EXPECT_EQ(lines[2], "Processing file 1/2 ... \"" + FTree.Path("a.bmp") + "\"");
    EXPECT_TRUE(HasLine(r.Stdout, c.Message)) << r.Stdout;
    EXPECT_EQ(lines.back(), "Try \"kovrel --help\" for more info.");
    EXPECT_EQ(r.Stdout.find("All task finished."), std::string::npos);
    EXPECT_FALSE(FTree.Exists("kovrel.log"));
    EXPECT_EQ(FTree.List(), (TNames{"a.bmp", "b.bmp"}));
}

// In the second case a valid 50% precedes the bad value, and the run must still end with a message
// naming "abc". The row names become part of the test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Values, EarlyEndTest,
    ::testing::Values(
        TEarlyEndCase{"Resize", {"-rs", "10x"}, "Invalid resize value: 10x"},
        TEarlyEndCase{
            "ResizeAfterValidOnes", {"-rs", "50%", "--resize", "abc"}, "Invalid resize value: abc"},
        TEarlyEndCase{"ImageFormat", {"-if", "RGB32"}, "Invalid image format: RGB32"}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace Kovrel
