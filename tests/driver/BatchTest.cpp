// The batch's pieces in process: the sorted file list, masks, the directory search with its
// depth, links and callbacks, and the summary text; and a dry run of the executable, which
// writes nothing and names every result as the real run then does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver/Batch.h"
#include "tests/driver/DriverFixtures.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace Fx = Kovrel::Test;
using Fx::TFixtureTree;
using TNames = std::vector<std::string>;

// Eight paths go in and six come out: the second "/d/a.bmp" and the second "/d/A.bmp" are exact
// repeats and are dropped, while the two spellings both stay, since they can be different files on
// a case-sensitive file system.
TEST(SortedFileList, IgnoresCaseForOrderButKeepsPathsThatDifferInCase) {
    Detail::TSortedFileList list;
    for (const char* path : {"/d/b.bmp", "/d/A.bmp", "/d/a.bmp", "/d/sub/x.bmp", "/d/B.bmp",
                             "/d/a.bmp", "/d/C.bmp", "/d/A.bmp"})
        list.Add(path);
    EXPECT_EQ(list.Finish(),
              (TNames{"/d/A.bmp", "/d/a.bmp", "/d/B.bmp", "/d/b.bmp", "/d/C.bmp", "/d/sub/x.bmp"}));
}

// Letters are compared without case first, and case only breaks a tie. Plain byte order would fail
// the first check, because 'B' comes before 'a' there.
TEST(PathLess, IsATotalCaseInsensitiveOrder) {
    EXPECT_TRUE(Detail::PathLess("/d/a", "/d/B"));
    EXPECT_TRUE(Detail::PathLess("/d/B", "/d/c"));
    EXPECT_TRUE(Detail::PathLess("/d/A", "/d/a"));
    EXPECT_FALSE(Detail::PathLess("/d/a", "/d/A"));
    // A path is not less than itself. Standard sorting needs this strictness from a comparison,
    // and the tie-break on case must not spoil it.
    EXPECT_FALSE(Detail::PathLess("/d/a", "/d/a"));
    // When one path is the beginning of the other, the shorter one comes first.
    EXPECT_TRUE(Detail::PathLess("/d/a", "/d/a0"));
}

TEST(IsMask, OnlyTheFileNamePartCounts) {
    EXPECT_TRUE(Detail::IsMask("*.bmp"));
    EXPECT_TRUE(Detail::IsMask("/x/a?.bmp"));
    EXPECT_FALSE(Detail::IsMask("/x*/a.bmp"));
    EXPECT_FALSE(Detail::IsMask("a.bmp"));
}

// The caller's line break goes between the lines and never after the last one, so the text ends
// with the time or with the error count.
TEST(SummaryText, AddsTheErrorLineOnlyWithErrors) {
    EXPECT_EQ(Detail::SummaryText("00:00:01.500", 0, "\n"),
              "All task finished.\nTotal time: 00:00:01.500");
    EXPECT_EQ(Detail::SummaryText("00:00:00.000", 12, "\r\n"),
              "All task finished.\r\nTotal time: 00:00:00.000\r\nErrors: 12");
}

// ---- FindFiles ----------------------------------------------------------------------------

// root: a.bmp, B.BMP, .hidden.bmp, notes.txt, dir.bmp/ (a directory matching the mask),
// one/c.bmp, one/two/d.bmp, one/two/three/e.bmp
class FindFilesTest : public ::testing::Test {
protected:
    // All files hold the same single letter and none is a real image, so the results rest on
    // names, depth and entry types alone.
    void SetUp() override {
        for (const char* file : {"a.bmp", "B.BMP", ".hidden.bmp", "notes.txt", "one/c.bmp",
                                 "one/two/d.bmp", "one/two/three/e.bmp", "dir.bmp/f.bmp"}) {
            FTree.MakeDir(std::filesystem::path(file).parent_path().string());
            FTree.WriteText(file, "x");
        }
    }

    // The search's result, relative to the root and sorted the way the batch sorts.
    TNames Find(const std::string& mask, std::int32_t depth, bool dirLinks = false,
                bool fileLinks = false) {
        // FindFiles promises no order here, so its result passes through the sorted list before it
        // is compared. That list also drops exact repeats.
        std::vector<std::string> found;
        EXPECT_TRUE(FindFiles(mask, FTree.Root(), found, depth, dirLinks, fileLinks));
        Detail::TSortedFileList list;
        for (std::string& path : found) {
            // rfind with position 0 can match only at the very start, so this checks that the path
            // lies under the root before the next line cuts off the root and its slash.
            EXPECT_EQ(path.rfind(FTree.Root() + "/", 0), 0u) << path;
            list.Add(path.substr(FTree.Root().size() + 1));
        }
        return list.Finish();
    }

    TFixtureTree FTree;
};

TEST_F(FindFilesTest, SearchesDownToTheDepth) {
    // Depth 0 means the start directory alone. B.BMP matches the lower-case mask, and dir.bmp is
    // absent although its name matches, because only files are listed; its f.bmp appears from
    // depth 1.
    const TNames top{".hidden.bmp", "a.bmp", "B.BMP"};
    EXPECT_EQ(Find("*.bmp", 0), top);
    EXPECT_EQ(Find("*.bmp", 1),
              (TNames{".hidden.bmp", "a.bmp", "B.BMP", "dir.bmp/f.bmp", "one/c.bmp"}));
    EXPECT_EQ(Find("*.bmp", 2), (TNames{".hidden.bmp", "a.bmp", "B.BMP", "dir.bmp/f.bmp",
                                        "one/c.bmp", "one/two/d.bmp"}));
    const TNames all{".hidden.bmp",        "a.bmp",     "B.BMP",
                     "dir.bmp/f.bmp",      "one/c.bmp", "one/two/d.bmp",
                     "one/two/three/e.bmp"};
    EXPECT_EQ(Find("*.bmp", 100), all);
    // The question mark stands for exactly one character, so .hidden.bmp drops out and six of the
    // seven files remain.
    EXPECT_EQ(Find("?.bmp", 100), (TNames{"a.bmp", "B.BMP", "dir.bmp/f.bmp", "one/c.bmp",
                                          "one/two/d.bmp", "one/two/three/e.bmp"}));
    EXPECT_EQ(Find("*.png", 100), TNames{});
}

// A start directory that does not exist is an empty result and not a failure: the call still
// returns true.
TEST_F(FindFilesTest, MissingStartDirectoryGivesNothing) {
    std::vector<std::string> found;
    EXPECT_TRUE(FindFiles("*", FTree.Path("missing"), found, 100, true, true));
    EXPECT_TRUE(found.empty());
}

TEST_F(FindFilesTest, StartDirectoryWithTrailingDelimiterOrDot) {
    for (const std::string& start : {FTree.Root() + "/", FTree.Root() + "/."}) {
        std::vector<std::string> found;
        EXPECT_TRUE(FindFiles("a.bmp", start, found, 0, false, false));
        // The extra "/" or "/." must not show up in the results, or the same file would get
        // different paths depending on how the start was written.
        EXPECT_EQ(found, TNames{FTree.Path("a.bmp")});
    }
}

struct TLinkCase {
    const char* Name;
    bool DirLinks, FileLinks;
    // Only what is added to the fixed tree. Each row has outside/o.bmp because that directory lies
    // under the root and is reached without any link.
    TNames Expected;
};

class FindFilesLinkTest : public FindFilesTest, public ::testing::WithParamInterface<TLinkCase> {
protected:
    void SetUp() override {
        // Must run first: it makes the directories that the links are placed in, and creating a
        // link in a missing directory throws.
        FindFilesTest::SetUp();
        namespace fs = std::filesystem;
        FTree.MakeDir("outside");
        FTree.WriteText("outside/o.bmp", "x");
        fs::create_directory_symlink(FTree.Path("outside"), FTree.Path("one/dirlink"));
        fs::create_symlink(FTree.Path("a.bmp"), FTree.Path("one/filelink.bmp"));
        // Links back into the directories the search is already in: followed, they would
        // repeat the same files on every level.
        fs::create_directory_symlink(FTree.Root(), FTree.Path("one/two/toroot"));
        fs::create_directory_symlink(FTree.Path("one"), FTree.Path("one/self"));
        // The target is never created; making a symbolic link does not require it to exist.
        fs::create_symlink(FTree.Path("nowhere"), FTree.Path("one/dangling.bmp"));
    }
};

// With directory links on, nothing may appear below one/self or one/two/toroot, as they lead back
// to directories on the current path. Yet o.bmp is expected under both outside and one/dirlink, so
// listing each real directory just once would be wrong.
TEST_P(FindFilesLinkTest, FollowsOnlyAcceptedLinks) {
    const TLinkCase& c = GetParam();
    TNames found = Find("*.bmp", 100, c.DirLinks, c.FileLinks);
    // The fixed part of the tree, then what the links add.
    TNames expected{".hidden.bmp",        "a.bmp",     "B.BMP",
                    "dir.bmp/f.bmp",      "one/c.bmp", "one/two/d.bmp",
                    "one/two/three/e.bmp"};
    for (const std::string& extra : c.Expected) expected.push_back(extra);
    // Sorting the expected names the same way leaves the rows above free to list them in any
    // order.
    Detail::TSortedFileList list;
    for (std::string& e : expected) list.Add(e);
    EXPECT_EQ(found, list.Finish());
}

INSTANTIATE_TEST_SUITE_P(
    Links, FindFilesLinkTest,
    ::testing::Values(
        TLinkCase{"NoLinks", false, false, {"outside/o.bmp"}},
        TLinkCase{"DirectoryLinks", true, false, {"outside/o.bmp", "one/dirlink/o.bmp"}},
        // A dangling link is listed as a file; loading it fails later, and is reported then.
        TLinkCase{
            "FileLinks", false, true, {"outside/o.bmp", "one/filelink.bmp", "one/dangling.bmp"}},
        TLinkCase{"Both",
                  true,
                  true,
                  {"outside/o.bmp", "one/dirlink/o.bmp", "one/filelink.bmp", "one/dangling.bmp"}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(FindFilesTest, CallbacksSeeProgressAndCanStop) {
    std::vector<std::string> found;
    std::vector<std::string> dirs;
    std::int64_t entries = 0;
    EXPECT_TRUE(FindFiles(
        "*.bmp", FTree.Root(), found, 100, false, false,
        [&](std::int32_t dirCount, const std::string& dir) {
            dirs.push_back(dir);
            // The count includes the start directory, which gets no call of its own: the first
            // call reports 2 and the fourth reports 5.
            EXPECT_EQ(dirCount, static_cast<std::int32_t>(dirs.size()) + 1);
            return true;
        },
        [&](std::int32_t dirCount, std::int32_t fileCount, std::int32_t dirIndex,
            const std::string& file) {
            // Already 5 at the first file, so the directories are all collected before any file is
            // reported.
            EXPECT_EQ(dirCount, 5);
            EXPECT_EQ(fileCount, static_cast<std::int32_t>(found.size()));
            EXPECT_GE(dirIndex, 0);
            // The file is in the list before its callback runs. That is why a stop at the first
            // file, tested below, leaves one entry and not none.
            EXPECT_EQ(file, found.back());
            return true;
        },
        [&](std::int64_t entryCount) {
            entries = entryCount;
            return true;
        }));
    EXPECT_EQ(dirs.size(), 4u);  // dir.bmp, one, one/two, one/two/three
    EXPECT_EQ(found.size(), 7u);
    // A lower bound on the last count reported; the tree holds eight files and four directories.
    EXPECT_GE(entries, 11);

    found.clear();
    EXPECT_FALSE(FindFiles(
        "*.bmp", FTree.Root(), found, 100, false, false, {},
        [](std::int32_t, std::int32_t, std::int32_t, const std::string&) { return false; }));
    EXPECT_EQ(found.size(), 1u);

    found.clear();
    // Stopping at the first directory leaves the list empty, since files are gathered only after
    // the directory pass.
    EXPECT_FALSE(FindFiles("*.bmp", FTree.Root(), found, 100, false, false,
                           [](std::int32_t, const std::string&) { return false; }));
    EXPECT_TRUE(found.empty());

    found.clear();
    EXPECT_FALSE(FindFiles("*.bmp", FTree.Root(), found, 100, false, false, {}, {},
                           [](std::int64_t) { return false; }));
    EXPECT_TRUE(found.empty());
}

// ---- Dry run --------------------------------------------------------------------------------

// Every entry of the tree with its bytes (directories as a mark).
std::map<std::string, std::vector<std::uint8_t>> TreeContent(const std::string& root) {
    // Keyed by path, so two snapshots compare equal whatever order the file system returns the
    // entries in.
    std::map<std::string, std::vector<std::uint8_t>> content;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        content[entry.path().string()] = entry.is_regular_file() ? Fx::ReadFileBytes(entry.path())
                                                                 : std::vector<std::uint8_t>{'/'};
    return content;
}

// The text after `prefix` of every line that starts with it.
TNames LinesAfter(const std::string& text, const std::string& prefix) {
    TNames found;
    for (const std::string& line : Fx::SplitLines(text))
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

// The outputs of a JSON report, in input order ("" for none).
TNames ReportedOutputs(const std::string& path) {
    std::ifstream in(path);
    const nlohmann::json report = nlohmann::json::parse(in);
    TNames outputs;
    // A file without output keeps its place as "", so two reports are compared input by input and
    // a shifted result cannot go unnoticed.
    for (const auto& file : report["files"])
        outputs.push_back(file["output"].is_null() ? "" : file["output"].get<std::string>());
    return outputs;
}

class DryRunTest : public ::testing::TestWithParam<int> {};

TEST_P(DryRunTest, WritesNothingAndNamesWhatTheRealRunWrites) {
    TFixtureTree tree;
    for (const char* dir : {"in", "in/sub", "out", "plans"}) tree.MakeDir(dir);
    Fx::WriteBmp(tree.Path("in/a.bmp"), 8, 6);
    Fx::WriteBmp(tree.Path("in/sub/a.bmp"), 4, 4);     // the same name: numbered
    Fx::WriteBmp(tree.Path("in/sub/deep.png"), 4, 4);  // PNG to PNG: not saved
    tree.WriteText("in/c.bmp", "not an image");        // unsupported: takes no name
    tree.WriteText("out/a.png", "taken");
    tree.WriteText("out/a_002.png", "taken");
    const std::vector<std::string> args = {
        "in/*", "-r", "-od", "out", "-f", "png", "-lf", "--jobs", std::to_string(GetParam())};

    // Taken after the whole fixture is in place, including the plans directory, so the JSON report
    // is the only entry the dry run may add.
    const auto before = TreeContent(tree.Root());
    std::vector<std::string> dry = args;
    dry.insert(dry.end(), {"--dry-run", "--report-json", "plans/plan.json"});
    const Fx::TRunResult plan = Fx::RunKovrel(dry, tree.Root());
    // The exit code is 0 even though in/c.bmp is no image: an unsupported input does not fail the
    // run.
    ASSERT_EQ(plan.ExitCode, 0) << plan.Stdout;
    auto after = TreeContent(tree.Root());
    after.erase(tree.Path("plans/plan.json"));
    EXPECT_TRUE(after == before) << "the dry run changed the tree";
    EXPECT_FALSE(tree.Exists("kovrel.log"));
    EXPECT_TRUE(Fx::HasLine(plan.Stdout, "All task finished.")) << plan.Stdout;

    // The real run has to come second. Its files would take a_001 and a_003, and a dry run after
    // it would have to move on to later numbers.
    std::vector<std::string> real = args;
    real.insert(real.end(), {"--report-json", "plans/real.json"});
    const Fx::TRunResult run = Fx::RunKovrel(real, tree.Root());
    ASSERT_EQ(run.ExitCode, 0) << run.Stdout;
    const TNames predicted = LinesAfter(plan.Stdout, "Output file would be saved: ");
    EXPECT_EQ(predicted, LinesAfter(run.Stdout, "Output file saved: "));
    // a.png and a_002.png are taken on disk, so the first image gets a_001. The second must skip
    // a_001 as well, which the dry run never wrote and so has to remember, and gets a_003. The
    // fixed names also keep two empty lists from passing as equal.
    EXPECT_EQ(predicted, (TNames{tree.Path("out/a_001.png"), tree.Path("out/a_003.png")}));
    EXPECT_EQ(ReportedOutputs(tree.Path("plans/plan.json")),
              ReportedOutputs(tree.Path("plans/real.json")));
    // The size lines of the plan are those of the real results.
    EXPECT_EQ(LinesAfter(plan.Stdout, "Output file size: "),
              LinesAfter(run.Stdout, "Output file size: "));
}

// One job and several must give the same names in the same order, so numbering may not depend on
// which job finishes first.
INSTANTIATE_TEST_SUITE_P(Jobs, DryRunTest, ::testing::Values(1, 3),
                         [](const auto& row) { return "Jobs" + std::to_string(row.param); });

}  // namespace
}  // namespace Kovrel
