/*
 * Checks the platform layer: file masks, path splitting, date texts and starting other programs.
 * The mask tests run over a table, and the rest are single expectations with POSIX paths and
 * commands.
 */
#include "platform/Platform.h"

#include <gtest/gtest.h>

namespace Kovrel::Platform {
namespace {

// Name is the file name to match, not a test name, so these rows get GoogleTest's running numbers.
struct TMaskCase { const char* Name; const char* Mask; bool Matches; };
class MaskTest : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(MaskTest, MatchesIgnoringCase) {
    const TMaskCase& c = GetParam();
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches) << c.Name << " ~ " << c.Mask;
}

// The mask has to cover the whole name, and a question mark stands for exactly one character.
INSTANTIATE_TEST_SUITE_P(Masks, MaskTest, ::testing::Values(
    TMaskCase{"a.png", "*.png", true}, TMaskCase{"A.PNG", "*.png", true},
    TMaskCase{"a.png.bak", "*.png", false}, TMaskCase{"ab.bmp", "a?.bmp", true},
    TMaskCase{"a.bmp", "a?.bmp", false}, TMaskCase{".hidden", "*", true},
    TMaskCase{"abc", "*b*c*", true}, TMaskCase{"abd", "*b*c*", false},
    TMaskCase{"", "*", true}, TMaskCase{"x", "", false}));

TEST(PathTest, SplitsNativePaths) {
    EXPECT_EQ(ExtractFileName("/a/b/c.png"), "c.png");
    EXPECT_EQ(ExtractFilePath("/a/b/c.png"), "/a/b/");
    // The dot belongs to the folder, so the file has no extension.
    EXPECT_EQ(ExtractFileExt("/a/b.d/c"), "");
    EXPECT_EQ(ExtractFileExt("c.tar.gz"), ".gz");
    EXPECT_EQ(ChangeFileExt("/a/kovrel", ".log"), "/a/kovrel.log");
    EXPECT_EQ(ChangeFileExt("k.exe", ".log"), "k.log");
    EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
    // Going up from the root stays at the root.
    EXPECT_EQ(ExpandFileName("/../.."), "/");
    EXPECT_TRUE(IsAbsolutePath(ExpandFileName("rel/x")));
}

TEST(DateTest, FixedFormatWithDateOnlyAtMidnight) {
    EXPECT_EQ(FormatDateTime({2026, 3, 4, 5, 6, 7, 0}), "2026-03-04 05:06:07");
    EXPECT_EQ(FormatDateTime({2026, 3, 4, 0, 0, 0, 0}), "2026-03-04");
    EXPECT_EQ(DecimalSeparator(), '.');
}

TEST(ProcessTest, RunsWithoutShellAndCapturesOutput) {
    std::string out;
    // One argument is passed on unchanged; a shell would split at the semicolon and expand $HOME.
    EXPECT_EQ(RunProcess({"echo", "a;b $HOME"}, "", out), 0);
    EXPECT_EQ(out, "a;b $HOME\n");
    // 127 is also what shells return for a command they cannot find.
    EXPECT_EQ(RunProcess({"/nonexistent/program"}, "", out), 127);
}

}  // namespace
}  // namespace Kovrel::Platform
