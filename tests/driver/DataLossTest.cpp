// No file is lost to a failing write or to inputs that change under a running batch, with the
// real executable: a save that fails at its start, in its middle or at its very end leaves the
// existing output byte for byte and no temporary file behind, and counts as an error; -ov onto
// the input itself keeps the input when the save fails; a full output directory gives one error
// per file while the batch goes on; an input that vanishes, turns into a directory or is a
// dangling link fails alone.
//
// Write failures come from a small tmpfs the test mounts (as root); where mounting is not
// allowed those tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "platform/Platform.h"
#include "tests/driver/DriverFixtures.h"
#include "tests/support/TestSupport.h"

namespace Kovrel::Test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPage = 4096;  // tmpfs counts its space in pages

std::int64_t PagesFor(std::int64_t bytes) { return (bytes + kPage - 1) / kPage; }

// A tmpfs of its own, mounted for the test and unmounted afterwards.
class TSmallTmpfs {
public:
    explicit TSmallTmpfs(std::int64_t bytes) : FDir(UniqueTempPath("tmpfs")) {
        fs::create_directories(FDir);
        FMounted = ToolRuns(
            {"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "kovrel-test", FDir});
    }
    ~TSmallTmpfs() {
        if (FMounted && !ToolRuns({"umount", FDir})) (void)ToolRuns({"umount", "-l", FDir});
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
    }
    TSmallTmpfs(const TSmallTmpfs&) = delete;
    TSmallTmpfs& operator=(const TSmallTmpfs&) = delete;

    bool Mounted() const { return FMounted; }
    const std::string& Dir() const { return FDir; }
    std::string Path(const std::string& name) const { return FDir + "/" + name; }

    // Fills the file system with a filler file until exactly `pages` pages are free.
    ::testing::AssertionResult LeaveFreePages(std::int64_t pages) const {
        const std::string filler = Path("filler");
        fs::remove(filler);
        const auto available = static_cast<std::int64_t>(fs::space(FDir).available);
        const std::int64_t fill = available - pages * kPage;
        if (fill < 0) return ::testing::AssertionFailure() << "only " << available << " free";
        {
            std::ofstream out(filler, std::ios::binary);
            const std::vector<char> block(static_cast<std::size_t>(64 * kPage), 'f');
            for (std::int64_t left = fill; left > 0;) {
                const std::int64_t n = std::min<std::int64_t>(left, 64 * kPage);
                out.write(block.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        const auto now = static_cast<std::int64_t>(fs::space(FDir).available);
        if (now != pages * kPage)
            return ::testing::AssertionFailure()
                   << now << " bytes free instead of " << pages * kPage;
        return ::testing::AssertionSuccess();
    }

    // The names in the file system other than the filler, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FDir))
            if (entry.path().filename() != "filler") names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string FDir;
    bool FMounted = false;
};

#define KOVREL_REQUIRE_TMPFS(fs_)                                                           \
    if (!(fs_).Mounted())                                                                   \
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount -t tmpfs); the write " \
                    "failure tests need one"

// The number N of the summary's "Errors: N" line; 0 when there is none.
int SummaryErrors(const std::string& stdoutText) {
    int errors = 0;
    for (const std::string& line : SplitLines(stdoutText))
        if (line.rfind("Errors: ", 0) == 0) errors = std::atoi(line.c_str() + 8);
    return errors;
}

// Both hold the same picture (the batch may store it in another pixel format).
bool SamePicture(const std::string& a, const std::string& b) {
    TImageGuard first(ReadArgb(a));
    TImageGuard second(ReadArgb(b));
    return first->Size > 0 && first->Width == second->Width && first->Height == second->Height &&
           std::equal(first->Bits, first->Bits + first->Size, second->Bits);
}

bool HasTemporaryFile(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (name.rfind(".kovrel-", 0) == 0 || name.find(".tmp") != std::string::npos) return true;
    return false;
}

// The size of the result kovrel writes for `input` of the tree (with -fs), from a run into a
// directory that has room.
std::int64_t OutputSize(const TFixtureTree& tree, const std::string& input) {
    const std::string dir = tree.Path("reference");
    std::filesystem::create_directories(dir);
    const TRunResult r = RunKovrel({tree.Path(input), "-od", dir, "-ov", "-fs"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
    const std::string output = dir + "/" + std::filesystem::path(input).filename().string();
    std::error_code error;
    const auto size = std::filesystem::file_size(output, error);
    EXPECT_FALSE(error) << output;
    return error ? 0 : static_cast<std::int64_t>(size);
}

// ---- A save that fails at its start, middle or end -------------------------------------------

struct TFailurePoint {
    const char* Name;
    // Free pages as a share of the pages the new output needs: 0 fails the first block, a half
    // fails a block in the middle, "all but one" fails the last bytes, which leave with the
    // final flush when the file is closed.
    int Numerator, Denominator, Minus;
};

class WriteFailureTest : public ::testing::TestWithParam<TFailurePoint> {};

TEST_P(WriteFailureTest, KeepsTheExistingOutputAndLeavesNoTemporaryFile) {
    const TFailurePoint& point = GetParam();
    TFixtureTree tree;
    tree.MakeDir("in");
    WriteBmp(tree.Path("in/pic.bmp"), 256, 256);
    const std::int64_t pages = PagesFor(OutputSize(tree, "in/pic.bmp"));

    TSmallTmpfs target(4 << 20);
    KOVREL_REQUIRE_TMPFS(target);
    WriteBmp(target.Path("pic.bmp"), 40, 30, TPixelFormat::R8G8B8,
             [](std::int32_t x, std::int32_t y) { return Color32(255, 9, x * 5, y * 7); });
    const std::string before = ReadFile(target.Path("pic.bmp"));
    ASSERT_TRUE(target.LeaveFreePages(pages * point.Numerator / point.Denominator - point.Minus));

    const TRunResult r = RunKovrel({tree.Path("in/pic.bmp"), "-od", target.Dir(), "-ov", "-fs"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
    EXPECT_EQ(SummaryErrors(r.Stdout), 1) << r.Stdout;
    EXPECT_FALSE(HasLine(r.Stdout, "Output file saved: " + target.Path("pic.bmp"))) << r.Stdout;
    EXPECT_TRUE(ReadFile(target.Path("pic.bmp")) == before) << "the existing output changed";
    EXPECT_EQ(target.Names(), std::vector<std::string>{"pic.bmp"}) << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(DataLoss, WriteFailureTest,
                         ::testing::Values(TFailurePoint{"AtTheStart", 0, 1, 0},
                                           TFailurePoint{"InTheMiddle", 1, 2, 0},
                                           TFailurePoint{"AtTheEnd", 1, 1, 1}),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- The input itself, and a directory that is full ------------------------------------------

TEST(DataLoss, OverwritingTheInputWithAFailingSaveKeepsTheInput) {
    TSmallTmpfs place(2 << 20);
    KOVREL_REQUIRE_TMPFS(place);
    WriteBmp(place.Path("self.bmp"), 200, 100);
    const std::string before = ReadFile(place.Path("self.bmp"));
    ASSERT_TRUE(place.LeaveFreePages(0));

    const TRunResult r = RunKovrel({place.Path("self.bmp"), "-ov", "-fs", "-fh"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
    EXPECT_EQ(SummaryErrors(r.Stdout), 1) << r.Stdout;
    EXPECT_TRUE(ReadFile(place.Path("self.bmp")) == before) << "the input changed";
    EXPECT_EQ(place.Names(), std::vector<std::string>{"self.bmp"});
}

TEST(DataLoss, AFullOutputDirectoryFailsEachFileWhileTheBatchGoesOn) {
    TFixtureTree tree;
    tree.MakeDir("in");
    for (const char* name : {"a", "b", "c", "d"})
        WriteBmp(tree.Path(std::string("in/") + name + ".bmp"), 64, 64);
    const std::int64_t size = OutputSize(tree, "in/a.bmp");

    TSmallTmpfs out(2 << 20);
    KOVREL_REQUIRE_TMPFS(out);
    ASSERT_TRUE(out.LeaveFreePages(PagesFor(size)));  // room for the first result only

    const TRunResult r = RunKovrel({tree.Path("in/*.bmp"), "-od", out.Dir(), "-fs"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
    EXPECT_EQ(ProcessedFiles(r.Stdout, tree.Root()),
              (std::vector<std::string>{"in/a.bmp", "in/b.bmp", "in/c.bmp", "in/d.bmp"}));
    EXPECT_EQ(SummaryErrors(r.Stdout), 3) << r.Stdout;
    EXPECT_EQ(out.Names(), std::vector<std::string>{"a.bmp"});
    EXPECT_TRUE(SamePicture(out.Path("a.bmp"), tree.Path("in/a.bmp")));
}

// ---- Inputs that change under the batch ------------------------------------------------------

// Aborts the test binary when a run that waits on a pipe does not end in time.
class TDeadline {
public:
    explicit TDeadline(std::chrono::seconds limit)
        : FThread([this, limit] {
              std::unique_lock lock(FMutex);
              if (FWake.wait_for(lock, limit, [this] { return FDone; })) return;
              std::fprintf(stderr, "DataLoss: the batch did not end within %lld s\n",
                           static_cast<long long>(limit.count()));
              std::abort();
          }) {}
    ~TDeadline() {
        {
            std::lock_guard lock(FMutex);
            FDone = true;
        }
        FWake.notify_one();
        FThread.join();
    }
    TDeadline(const TDeadline&) = delete;
    TDeadline& operator=(const TDeadline&) = delete;

private:
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FThread;
};

// The batch is held in the middle deterministically: the output of its second file is a named
// pipe, and a result far larger than a pipe holds keeps kovrel writing until the test reads.
// While it waits, one input that the batch listed is deleted and another becomes a directory.
TEST(DataLoss, InputsThatVanishOrChangeMidBatchFailAlone) {
    TFixtureTree tree;
    tree.MakeDir("in");
    tree.MakeDir("out");
    WriteBmp(tree.Path("in/a.bmp"), 8, 8);
    WriteBmp(tree.Path("in/b.bmp"), 600, 600);  // about 1 MB: many times a pipe's capacity
    WriteBmp(tree.Path("in/c.bmp"), 8, 8);
    WriteBmp(tree.Path("in/d.bmp"), 8, 8);
    WriteBmp(tree.Path("in/e.bmp"), 8, 8);
    fs::create_symlink(tree.Path("in/nowhere.bmp"), tree.Path("in/f.bmp"));  // dangling
    const std::string pipe = tree.Path("out/b.bmp");
    ASSERT_EQ(RunTool({"mkfifo", pipe}).ExitCode, 0);

    const TDeadline deadline(std::chrono::seconds(120));
    std::atomic<bool> connected{false};
    std::string piped;
    std::thread reader([&] {
        std::ifstream in(pipe, std::ios::binary);  // returns once kovrel opens the pipe
        if (!connected.exchange(true)) {
            // kovrel is inside file 2 of 6 and cannot go on before the pipe is read.
            fs::remove(tree.Path("in/c.bmp"));
            fs::remove(tree.Path("in/d.bmp"));
            fs::create_directory(tree.Path("in/d.bmp"));
        }
        piped.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    std::future<TRunResult> run = std::async(std::launch::async, [&] {
        return RunKovrel({tree.Path("in/*.bmp"), "-od", tree.Path("out"), "-fs", "-ov", "-slf"});
    });
    const TRunResult r = run.get();
    if (!connected.exchange(true)) {
        // kovrel never opened the pipe: release the reader.
        std::ofstream release(pipe, std::ios::binary);
    }
    reader.join();

    ASSERT_FALSE(fs::exists(tree.Path("in/c.bmp"))) << "the pipe was never opened:\n" << r.Stdout;
    EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
    EXPECT_EQ(ProcessedFiles(r.Stdout, tree.Root()),
              (std::vector<std::string>{"in/a.bmp", "in/b.bmp", "in/c.bmp", "in/d.bmp", "in/e.bmp",
                                        "in/f.bmp"}));
    // The files around the changed ones are converted, the piped result is complete.
    EXPECT_TRUE(SamePicture(tree.Path("out/a.bmp"), tree.Path("in/a.bmp")));
    EXPECT_TRUE(SamePicture(tree.Path("out/e.bmp"), tree.Path("in/e.bmp")));
    {
        std::ofstream(tree.Path("piped.bmp"), std::ios::binary) << piped;
        EXPECT_TRUE(SamePicture(tree.Path("piped.bmp"), tree.Path("in/b.bmp")))
            << piped.size() << " bytes piped";
    }
    EXPECT_FALSE(fs::exists(tree.Path("out/c.bmp")));
    EXPECT_FALSE(fs::exists(tree.Path("out/d.bmp")));
    EXPECT_FALSE(fs::exists(tree.Path("out/f.bmp")));
    EXPECT_FALSE(HasTemporaryFile(tree.List("out")));

    // The vanished file and the dangling link are errors; the directory is an error or an
    // unsupported file, as the system reports it; nothing else failed.
    const auto errorFor = [&](const char* name) {
        return "Error occurred while processing file \"" + tree.Path(std::string("in/") + name) +
               "\". ";
    };
    int errorLines = 0;
    bool cFailed = false, dFailed = false, fFailed = false;
    for (const std::string& line : SplitLines(r.Stdout)) {
        if (line.rfind("Error occurred while processing file ", 0) == 0) ++errorLines;
        cFailed |= line.rfind(errorFor("c.bmp"), 0) == 0;
        fFailed |= line.rfind(errorFor("f.bmp"), 0) == 0;
        dFailed |= line.rfind(errorFor("d.bmp"), 0) == 0 ||
                   line == "Unsupported image file: " + tree.Path("in/d.bmp");
    }
    EXPECT_TRUE(cFailed && dFailed && fFailed) << r.Stdout;
    EXPECT_EQ(SummaryErrors(r.Stdout), errorLines) << r.Stdout;
    EXPECT_LE(errorLines, 3) << r.Stdout;
}

// A named pipe among the inputs must not hold the batch: nothing will ever write into it (an
// open for reading would wait for a writer forever). The file layer refuses entries that are
// not regular files. Should the batch be held, the test writes into the pipe itself after 10 s,
// so it fails instead of hanging.
TEST(DataLoss, ANamedPipeAmongTheInputsDoesNotHoldTheBatch) {
    TFixtureTree tree;
    tree.MakeDir("in");
    tree.MakeDir("out");
    WriteBmp(tree.Path("in/a.bmp"), 8, 8);
    const std::string pipe = tree.Path("in/b.bmp");
    ASSERT_EQ(RunTool({"mkfifo", pipe}).ExitCode, 0);
    WriteBmp(tree.Path("in/c.bmp"), 8, 8);

    const TDeadline deadline(std::chrono::seconds(120));
    std::future<TRunResult> run = std::async(std::launch::async, [&] {
        return RunKovrel({tree.Path("in/*.bmp"), "-od", tree.Path("out"), "-fs"});
    });
    const bool held = run.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    if (held) std::ofstream release(pipe, std::ios::binary);
    const TRunResult r = run.get();
    EXPECT_FALSE(held) << "the batch waited on the named pipe";
    EXPECT_EQ(ProcessedFiles(r.Stdout, tree.Root()),
              (std::vector<std::string>{"in/a.bmp", "in/b.bmp", "in/c.bmp"}));
    EXPECT_TRUE(SamePicture(tree.Path("out/c.bmp"), tree.Path("in/c.bmp")));
}

}  // namespace
}  // namespace Kovrel::Test
