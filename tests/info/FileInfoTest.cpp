/*
 * Runs GetFileInfo on real files, links and directories created on disk and compares the filled
 * record with what was put there. Every test works inside its own scratch directory, which the
 * fixture creates before the test body and removes after it, and the parameterised suite inherits
 * that directory. Several tests pass in a record already full of stale values, so a field that the
 * call does not write shows up as a mismatch. Where the call is expected to fail, the record must
 * come back equal to a default-constructed one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "info/FileInfo.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;

// Compares down to the millisecond, so a leftover fraction of a second counts as a difference.
bool SameTime(const Platform::TLocalTime& a, const Platform::TLocalTime& b) {
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
           a.Minute == b.Minute && a.Second == b.Second && a.Millisecond == b.Millisecond;
}

// A record with every field set, to see that a failed call leaves nothing behind.
TFileInfoRec FilledRecord() {
    TFileInfoRec r;
    r.FileName = "stale";
    r.Size = 77;
    r.CreationTime = r.LastWriteTime = r.LastAccessTime = {2001, 2, 3, 4, 5, 6, 7};
    r.ReadOnly = r.Hidden = r.SymbolicLink = true;
    return r;
}

// The times are compared with those of a default-constructed record rather than with literals, so
// the check follows whatever TLocalTime starts out as.
void ExpectEmpty(const TFileInfoRec& r) {
    const TFileInfoRec empty;
    EXPECT_EQ(r.FileName, "");
    EXPECT_EQ(r.Size, 0);
    EXPECT_TRUE(SameTime(r.CreationTime, empty.CreationTime));
    EXPECT_TRUE(SameTime(r.LastWriteTime, empty.LastWriteTime));
    EXPECT_TRUE(SameTime(r.LastAccessTime, empty.LastAccessTime));
    EXPECT_FALSE(r.ReadOnly);
    EXPECT_FALSE(r.Hidden);
    EXPECT_FALSE(r.SymbolicLink);
}

// A private directory per test, removed with everything in it.
class FileInfoTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(FDir); }
    void TearDown() override {
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    std::string MakeFile(const std::string& name, std::size_t size) {
        const std::string path = FDir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, so the data is flushed
        // and the file closed before the path is handed back. A size of 0 still creates the file.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }
    // GoogleTest constructs a new fixture object for each test, so this path is drawn anew every
    // time, before SetUp uses it.
    const std::string FDir = Kovrel::Test::UniqueTempPath("dir");
};

TEST_F(FileInfoTest, ReportsSizeTimesAndAttributesOfAPlainFile) {
    const std::string path = MakeFile("plain.bin", 1234);
    // A whole second in the past, far from the creation moment that the access time shows.
    const auto written = std::chrono::sys_seconds{std::chrono::seconds{1000000000}};
    // The file clock may count from another epoch than the system clock, hence the conversion.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(written));
    const std::time_t writtenT = 1000000000;
    // localtime returns a pointer to shared storage, so the value is copied at once. Going through
    // local time keeps the expectation right in whatever zone the test runs.
    const std::tm local = *std::localtime(&writtenT);

    TFileInfoRec r = FilledRecord();
    ASSERT_TRUE(GetFileInfo(path, r));
    EXPECT_EQ(r.FileName, path);
    EXPECT_EQ(r.Size, 1234);
    EXPECT_FALSE(r.ReadOnly);
    EXPECT_FALSE(r.Hidden);
    EXPECT_FALSE(r.SymbolicLink);
    // tm_year counts from 1900 and tm_mon from 0: the moment above has 101 and 8, giving 2001 and
    // 9. The milliseconds are 0 because a whole second was set.
    const Platform::TLocalTime expected{local.tm_year + 1900,
                                        local.tm_mon + 1,
                                        local.tm_mday,
                                        local.tm_hour,
                                        local.tm_min,
                                        local.tm_sec,
                                        0};
    EXPECT_TRUE(SameTime(r.LastWriteTime, expected)) << Platform::FormatDateTime(r.LastWriteTime);
    // The access time is the creation moment, not the write time set above.
    EXPECT_GT(r.LastAccessTime.Year, 2001);
    // The bound includes 2001, so a creation time equal to the write time set above passes too.
    EXPECT_GE(r.CreationTime.Year, 2001);
}

TEST_F(FileInfoTest, EmptyFileHasSizeZero) {
    TFileInfoRec r = FilledRecord();
    ASSERT_TRUE(GetFileInfo(MakeFile("empty.png", 0), r));
    // The record came in with 77, so this zero has to be written by the call.
    EXPECT_EQ(r.Size, 0);
}

TEST_F(FileInfoTest, FileWithoutOwnerWriteIsReadOnly) {
    const std::string path = MakeFile("locked.png", 10);
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    TFileInfoRec r;
    ASSERT_TRUE(GetFileInfo(path, r));
    EXPECT_TRUE(r.ReadOnly);
    EXPECT_EQ(r.Size, 10);
}

TEST_F(FileInfoTest, DotFileIsHidden) {
    TFileInfoRec r;
    ASSERT_TRUE(GetFileInfo(MakeFile(".hidden.png", 3), r));
    EXPECT_TRUE(r.Hidden);
    EXPECT_FALSE(r.ReadOnly);
}

TEST_F(FileInfoTest, LinkReportsItsTargetAndIsMarked) {
    const std::string target = MakeFile("target.png", 2048);
    const std::string link = FDir + "/link.png";
    fs::create_symlink(target, link);
    TFileInfoRec r;
    ASSERT_TRUE(GetFileInfo(link, r));
    EXPECT_TRUE(r.SymbolicLink);
    // 2048 is the size of the target's content, while the name checked next stays that of the
    // link.
    EXPECT_EQ(r.Size, 2048);
    EXPECT_EQ(r.FileName, link);

    // Asking for the same file by its own path shows that the mark depends on the path given, not
    // on the file reached.
    TFileInfoRec t;
    ASSERT_TRUE(GetFileInfo(target, t));
    EXPECT_FALSE(t.SymbolicLink);
}

// Names with no file behind them: the call fails and the record is reset.
struct TNoFileCase {
    // Name becomes the test's suffix, so it may hold only letters, digits and underscores; Kind
    // selects the setup in the test body.
    const char* Name;
    const char* Kind;  // "missing", "directory", "dangling", "empty"
};
class FileInfoNoFileTest : public FileInfoTest,
                           public ::testing::WithParamInterface<TNoFileCase> {};

TEST_P(FileInfoNoFileTest, FailsAndLeavesRecordEmpty) {
    const std::string kind = GetParam().Kind;
    // Nothing creates this file, so the "missing" case needs no branch below.
    std::string path = FDir + "/nothing.png";
    if (kind == "directory") {
        path = FDir + "/sub.png";
        fs::create_directory(path);
    } else if (kind == "dangling") {
        // A symbolic link can be created without its target existing, which is what makes it
        // dangling.
        fs::create_symlink(FDir + "/gone.png", path);
    } else if (kind == "empty") {
        path.clear();
    }
    TFileInfoRec r = FilledRecord();
    EXPECT_FALSE(GetFileInfo(path, r));
    ExpectEmpty(r);
}

INSTANTIATE_TEST_SUITE_P(Names, FileInfoNoFileTest,
                         ::testing::Values(TNoFileCase{"Missing", "missing"},
                                           TNoFileCase{"Directory", "directory"},
                                           TNoFileCase{"DanglingLink", "dangling"},
                                           TNoFileCase{"EmptyName", "empty"}),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace Kovrel
