/*
 * Checks the logger from single items up to the bytes of the saved file. Items are added with a
 * fixed clock, GroupText turns them into one block of text under a header, and SaveToFile writes
 * that block to a new, replaced or extended file. The group tests compare against texts written
 * out in full, and the file tests then use GroupText itself as the expected content, so they check
 * only what saving adds: the byte order mark and the handling of old content.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "log/SimpleLogger.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;

// 5:06:07 and 890 ms. The milliseconds are kept in the item but do not appear in the group text.
const Platform::TLocalTime kFixedTime{2026, 3, 4, 5, 6, 7, 890};
// The UTF-8 byte order mark, three bytes long.
const std::string kBom = "\xEF\xBB\xBF";
// The leading line break sets a group apart from whatever comes before it in the file. kRunGroup
// below is built from this string during start-up, so this definition has to stay above it.
const std::string kHeader = "\r\n-------------------- LOG GROUP --------------------\r\n";

// Gives every item the same time, which makes the whole group text predictable.
TRQSimpleLogger::TClock FixedClock() {
    return [] { return kFixedTime; };
}

// The items of a finished one-file run, as the driver adds them.
void AddRunItems(TRQSimpleLogger& logger) {
    logger.LogInfo("Files to process: 1", "ProcessFiles");
    logger.LogInfo(
        "Processing file 1/1 ... \"/img/a.png\"\r\nFile opened: /img/a.png\r\n"
        "Elapsed time: 00:00:00.012",
        "ProcessOneFile");
    logger.LogInfo("All task finished.\r\nTotal time: 00:00:00.015", "");
}

// The expected text for AddRunItems, character by character. Each item ends with an empty line,
// and the third has no Context line because its context is empty. Line breaks inside a message
// stay as they are.
const std::string kRunGroup = kHeader +
                              "Log item no: 1\r\n"
                              "Date & Time: 2026-03-04 05:06:07\r\n"
                              "Category: Info\r\n"
                              "Context: ProcessFiles\r\n"
                              "Files to process: 1\r\n"
                              "\r\n"
                              "Log item no: 2\r\n"
                              "Date & Time: 2026-03-04 05:06:07\r\n"
                              "Category: Info\r\n"
                              "Context: ProcessOneFile\r\n"
                              "Processing file 1/1 ... \"/img/a.png\"\r\n"
                              "File opened: /img/a.png\r\n"
                              "Elapsed time: 00:00:00.012\r\n"
                              "\r\n"
                              "Log item no: 3\r\n"
                              "Date & Time: 2026-03-04 05:06:07\r\n"
                              "Category: Info\r\n"
                              "All task finished.\r\n"
                              "Total time: 00:00:00.015\r\n"
                              "\r\n";

// The adding methods return the item's index in Items(), counted from 0, while No counts from 1.
// So the fourth item is returned as 3 and carries No 4.
TEST(SimpleLoggerItems, NumberedInOrderAndCounted) {
    TRQSimpleLogger logger(FixedClock());
    EXPECT_EQ(logger.LineBreak(), "\r\n");
    EXPECT_EQ(logger.LogInfo("a", "ctx"), 0);
    EXPECT_EQ(logger.LogError("b", "ctx"), 1);
    EXPECT_EQ(logger.AddItem("c", "", TLogCategory::Warnings), 2);
    EXPECT_EQ(logger.LogError("d"), 3);
    ASSERT_EQ(logger.Items().size(), 4u);
    EXPECT_EQ(logger.Items()[3].No, 4);
    EXPECT_EQ(logger.Items()[3].Category, TLogCategory::Errors);
    EXPECT_EQ(logger.Items()[0].DateTime.Millisecond, 890);
    EXPECT_EQ(logger.CountItems(TLogCategory::Info), 1);
    EXPECT_EQ(logger.CountItems(TLogCategory::Hints), 0);
    EXPECT_EQ(logger.ErrorItemCount(), 2);
    // Clearing restarts both counts: the next item has index 0 and No 1 again.
    logger.Clear();
    EXPECT_TRUE(logger.Items().empty());
    EXPECT_EQ(logger.LogInfo("again"), 0);
    EXPECT_EQ(logger.Items()[0].No, 1);
}

TEST(SimpleLoggerItems, CategoryNames) {
    EXPECT_EQ(TRQSimpleLogger::CategoryName(TLogCategory::Info), "Info");
    EXPECT_EQ(TRQSimpleLogger::CategoryName(TLogCategory::Hints), "Hints");
    EXPECT_EQ(TRQSimpleLogger::CategoryName(TLogCategory::Warnings), "Warnings");
    EXPECT_EQ(TRQSimpleLogger::CategoryName(TLogCategory::Errors), "Errors");
    // A value without a name is shown as its decimal number, so an odd category still leaves a
    // readable line.
    EXPECT_EQ(TRQSimpleLogger::CategoryName(static_cast<TLogCategory>(5)), "5");
    EXPECT_EQ(TRQSimpleLogger::CategoryName(static_cast<TLogCategory>(255)), "255");
}

TEST(SimpleLoggerGroup, RunLayout) {
    TRQSimpleLogger logger(FixedClock());
    AddRunItems(logger);
    EXPECT_EQ(logger.GroupText(), kRunGroup);
}

// The expectations show that the second flag selects errors and the fourth hints. Numbers are
// given out while the group is written: e1 was added third but becomes item 1, and e2, added
// fifth, becomes item 2.
TEST(SimpleLoggerGroup, FlagsSelectCategoriesAndNumberingFollowsTheGroup) {
    TRQSimpleLogger logger(FixedClock());
    logger.LogInfo("i", "");
    logger.AddItem("h", "", TLogCategory::Hints);
    logger.LogError("e1", "ProcessOneFile");
    logger.AddItem("w", "", TLogCategory::Warnings);
    logger.LogError("e2", "");

    EXPECT_EQ(logger.GroupText(false, true, false, false),
              kHeader +
                  "Log item no: 1\r\nDate & Time: 2026-03-04 05:06:07\r\nCategory: Errors\r\n"
                  "Context: ProcessOneFile\r\ne1\r\n\r\n"
                  "Log item no: 2\r\nDate & Time: 2026-03-04 05:06:07\r\nCategory: Errors\r\n"
                  "e2\r\n\r\n");
    EXPECT_EQ(logger.GroupText(false, false, false, true),
              kHeader +
                  "Log item no: 1\r\nDate & Time: 2026-03-04 05:06:07\r\nCategory: Hints\r\n"
                  "h\r\n\r\n");
    // With nothing selected the header is still written.
    EXPECT_EQ(logger.GroupText(false, false, false, false), kHeader);
}

TEST(SimpleLoggerGroup, OddCategoryMidnightAndBareLineFeeds) {
    // At midnight the time part is left out and only the date is shown.
    TRQSimpleLogger logger([] { return Platform::TLocalTime{2026, 1, 2, 0, 0, 0, 0}; });
    // Console-style texts break lines with LF alone; the file gets CR LF everywhere.
    logger.AddItem("first\nsecond\r\nthird\n", "", static_cast<TLogCategory>(5));
    // Without arguments even an item of an unknown category is included. The text ends in three
    // line breaks: the one from the message itself, the one that ends the item's text, and the
    // empty line after the item.
    EXPECT_EQ(logger.GroupText(), kHeader +
                                      "Log item no: 1\r\nDate & Time: 2026-01-02\r\nCategory: 5\r\n"
                                      "first\r\nsecond\r\nthird\r\n\r\n\r\n");
}

// A scratch directory per test, removed afterwards.
class SimpleLoggerFileTest : public ::testing::Test {
protected:
    // The folder is named after the running test, so test names in this fixture must differ.
    // Removing it first clears what an aborted earlier run may have left behind. GoogleTest builds
    // a new fixture for each test, so FLogger starts empty and holds exactly these two items
    // afterwards.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FDir = fs::temp_directory_path() / (std::string("kovrel_log_") + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FLogger.LogInfo("Files to process: 1", "ProcessFiles");
        FLogger.LogError("Broken", "ProcessOneFile");
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string PathOf(const char* name) const { return (FDir / name).string(); }
    // Binary mode keeps CR LF pairs as they are on every platform. A file that cannot be opened
    // reads as an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the file's content. The temporary stream is closed at the end of the statement, so
    // the bytes are on file before the test goes on.
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path FDir;
    TRQSimpleLogger FLogger{FixedClock()};
};

TEST_F(SimpleLoggerFileTest, NewFileStartsWithBomAndAnEmptyLine) {
    const std::string path = PathOf("run.log");
    ASSERT_TRUE(FLogger.SaveToFile(path, false));
    EXPECT_EQ(Read(path), kBom + FLogger.GroupText());
    // Three bytes of mark and two of line break make up the first five.
    EXPECT_EQ(Read(path).substr(0, 5), kBom + "\r\n");
}

TEST_F(SimpleLoggerFileTest, OverwriteReplacesLongerOldContent) {
    const std::string path = PathOf("run.log");
    // 10000 bytes are far more than the group needs, so old bytes would remain at the end if the
    // file were not cut.
    Write(path, std::string(10000, 'x'));
    ASSERT_TRUE(FLogger.SaveToFile(path, false));
    EXPECT_EQ(Read(path), kBom + FLogger.GroupText());
}

TEST_F(SimpleLoggerFileTest, AppendFollowsOldContentWithoutSecondBom) {
    const std::string path = PathOf("run.log");
    // The old text has no line break at its end; the group's own leading break separates the two.
    const std::string old = kBom + "old line";
    Write(path, old);
    ASSERT_TRUE(FLogger.SaveToFile(path, true));
    EXPECT_EQ(Read(path), old + FLogger.GroupText());
}

// Append mode decides by content, not by existence: an empty file is treated like a new one and
// gets the mark.
TEST_F(SimpleLoggerFileTest, AppendToMissingOrEmptyFileWritesBom) {
    const std::string missing = PathOf("missing.log");
    ASSERT_TRUE(FLogger.SaveToFile(missing, true));
    EXPECT_EQ(Read(missing), kBom + FLogger.GroupText());

    const std::string empty = PathOf("empty.log");
    Write(empty, "");
    ASSERT_TRUE(FLogger.SaveToFile(empty, true));
    EXPECT_EQ(Read(empty), kBom + FLogger.GroupText());
}

// Saving does not remove items, so a second save appends the same group again, numbered from 1 as
// before. Only the first one has the mark in front.
TEST_F(SimpleLoggerFileTest, SavingTwiceWritesTheItemsTwice) {
    const std::string path = PathOf("run.log");
    ASSERT_TRUE(FLogger.SaveToFile(path, true));
    ASSERT_TRUE(FLogger.SaveToFile(path, true));
    EXPECT_EQ(Read(path), kBom + FLogger.GroupText() + FLogger.GroupText());
    EXPECT_EQ(FLogger.Items().size(), 2u);
}

TEST_F(SimpleLoggerFileTest, UnwritableTargetFailsQuietlyAndKeepsItems) {
    // Missing parent folders are not created. Failure is reported by the return value in both
    // modes, and the items stay available for another attempt.
    EXPECT_FALSE(FLogger.SaveToFile(PathOf("no/such/dir/run.log"), false));
    EXPECT_FALSE(FLogger.SaveToFile(PathOf("no/such/dir/run.log"), true));
    EXPECT_FALSE(FLogger.SaveToFile(FDir.string(), true));  // a directory, not a file
    EXPECT_FALSE(FLogger.SaveToFile(FDir.string(), false));
    EXPECT_TRUE(fs::is_directory(FDir));
    EXPECT_EQ(FLogger.Items().size(), 2u);
}

}  // namespace
}  // namespace Kovrel
