// The hostile files of tests/hostile/<format>/, through the registry: one test per file listed in
// its folder's expected.tsv, found when the tests are registered (a new folder joins without a
// code change). Each file loads or is rejected as its row says, no load hangs, and every prefix
// loads or fails cleanly (the sanitizer build shows any stray access). Also: the input limits
// are reachable from one place and every registered handler honours them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;

const fs::path kHostileRoot = fs::path(KOVREL_SOURCE_DIR) / "tests" / "hostile";

// Every prefix of each file up to this size is loaded. The longer files are bombs (a scan,
// frame or inflate count at its limit) whose every cut costs as much as the whole file.
constexpr std::size_t kMaxPrefixFileSize = 4096;

// Aborts the whole test binary with a message when it is not dismissed in time: a load that
// hangs must fail the run, not stall it.
class TWatchdog {
public:
    TWatchdog(std::string what, std::chrono::seconds limit)
        : FWhat(std::move(what)), FThread([this, limit] { Watch(limit); }) {}
    ~TWatchdog() {
        {
            std::lock_guard lock(FMutex);
            FDone = true;
        }
        FWake.notify_one();
        FThread.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

private:
    void Watch(std::chrono::seconds limit) {
        std::unique_lock lock(FMutex);
        if (FWake.wait_for(lock, limit, [this] { return FDone; })) return;
        std::fprintf(stderr, "HostileCorpus: %s did not finish within %lld s\n", FWhat.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }

    std::string FWhat;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FThread;  // last: starts after the fields it uses
};

constexpr std::chrono::seconds kLoadLimit{10};

// What a row asks for (README.md): "load" into a valid image; "reject": false or an error (with
// the error's text when a message is given); "error": an error with that text; "false": false
// without an error.
enum class TExpect { Load, Reject, Error, False };

// The columns of every expected.tsv, in this order.
constexpr std::array<std::string_view, 4> kColumns = {"file", "expect", "message", "note"};

struct THostileRow {
    std::string Folder, File, ExpectWord, Message, Note;  // an empty Message accepts any text
    TExpect Expect = TExpect::Reject;
    std::string TestName;  // <folder>_<file name without extension>, unique
};

struct THostileTable {
    std::vector<THostileRow> Rows;
    std::vector<std::string> Problems;  // what is wrong with the table, one sentence each
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

bool ParseExpect(const std::string& word, TExpect& expect) {
    static const std::map<std::string, TExpect> kWords = {{"load", TExpect::Load},
                                                          {"reject", TExpect::Reject},
                                                          {"error", TExpect::Error},
                                                          {"false", TExpect::False}};
    const auto found = kWords.find(word);
    if (found == kWords.end()) return false;
    expect = found->second;
    return true;
}

// One folder's expected.tsv. Runs while the tests are registered, so it reports problems
// instead of failing; EveryFolderHasATableListingEveryFileItHolds shows them.
THostileTable ReadTable(const fs::path& folder) {
    THostileTable table;
    const std::string name = folder.filename().string();
    std::ifstream in(folder / "expected.tsv");
    std::string line;
    if (!std::getline(in, line)) {
        table.Problems.push_back("no expected.tsv in " + name);
        return table;
    }
    const std::vector<std::string> header = SplitTabs(line);
    if (!std::equal(header.begin(), header.end(), kColumns.begin(), kColumns.end())) {
        table.Problems.push_back(name +
                                 "/expected.tsv: the columns must be file, expect, "
                                 "message, note (tab-separated)");
        return table;
    }
    for (int number = 2; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = SplitTabs(line);
        const std::string where = name + "/expected.tsv line " + std::to_string(number);
        if (fields.size() != kColumns.size() || fields[0].empty() || fields[2].empty()) {
            table.Problems.push_back(where + ": needs four fields (message \"-\" for any)");
            continue;
        }
        THostileRow row;
        row.Folder = name;
        row.File = fields[0];
        row.ExpectWord = fields[1];
        row.Message = fields[2] == "-" ? "" : fields[2];
        row.Note = fields[3];
        if (!ParseExpect(row.ExpectWord, row.Expect)) {
            table.Problems.push_back(where + ": unknown expect \"" + row.ExpectWord + "\"");
            continue;
        }
        table.Rows.push_back(std::move(row));
    }
    return table;
}

std::vector<fs::path> HostileFolders() {
    std::vector<fs::path> folders;
    std::error_code error;
    if (!fs::is_directory(kHostileRoot, error)) return folders;
    for (const auto& entry : fs::directory_iterator(kHostileRoot, error))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Letters, digits and "_" only, as test names need.
std::string TestNamePart(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}

// Every well-formed row of every folder, each with a test name of its own.
std::vector<THostileRow> ListedFiles() {
    std::vector<THostileRow> rows;
    std::set<std::string> names;
    for (const fs::path& folder : HostileFolders()) {
        for (THostileRow& row : ReadTable(folder).Rows) {
            const fs::path file(row.File);
            std::string name = TestNamePart(row.Folder + "_" + file.stem().string());
            if (names.count(name)) name = TestNamePart(row.Folder + "_" + row.File);
            for (int n = 2; names.count(name); ++n) name += "_" + std::to_string(n);
            names.insert(name);
            row.TestName = name;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The files a folder holds besides its table, its generator scripts and notes.
bool IsFixture(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext != ".tsv" && ext != ".py" && ext != ".md" && ext != ".sh" && ext != ".txt";
}

struct TLoadOutcome {
    bool Loaded = false;
    bool Raised = false;
    std::string Message;
};

TLoadOutcome LoadFile(const fs::path& path) {
    TLoadOutcome r;
    TImageGuard image;
    try {
        r.Loaded = LoadImageFromFile(path.string(), image.Get());
        if (r.Loaded) {
            EXPECT_TRUE(TestImage(image.Get())) << ImageToStr(image.Get());
        }
    } catch (const EKovrelError& e) {
        r.Raised = true;
        r.Message = e.Message();
    }
    return r;
}

TEST(HostileCorpus, EveryFolderHasATableListingEveryFileItHolds) {
    const std::vector<fs::path> folders = HostileFolders();
    ASSERT_FALSE(folders.empty()) << "no folders in " << kHostileRoot;
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string());
        const THostileTable table = ReadTable(folder);
        for (const std::string& problem : table.Problems) ADD_FAILURE() << problem;
        std::set<std::string> listed;
        for (const THostileRow& row : table.Rows) {
            EXPECT_TRUE(listed.insert(row.File).second) << row.File << " is listed twice";
            EXPECT_TRUE(fs::is_regular_file(folder / row.File)) << row.File << " is missing";
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file() && IsFixture(entry.path())) {
                EXPECT_TRUE(listed.count(entry.path().filename().string()))
                    << entry.path().filename() << " has no row in expected.tsv";
            }
        }
    }
}

// One test per listed file, named after it (bmp_dims_100000_square).
class HostileFileTest : public ::testing::TestWithParam<THostileRow> {
protected:
    fs::path Path() const { return kHostileRoot / GetParam().Folder / GetParam().File; }
};

TEST_P(HostileFileTest, HasItsListedOutcome) {
    const THostileRow& row = GetParam();
    SCOPED_TRACE(row.Folder + "/" + row.File + " (" + row.ExpectWord + "): " + row.Note);
    TLoadOutcome r;
    {
        const TWatchdog watchdog("loading " + Path().string(), kLoadLimit);
        r = LoadFile(Path());
    }
    switch (row.Expect) {
        case TExpect::Load:
            EXPECT_TRUE(r.Loaded) << r.Message;
            break;
        case TExpect::False:
            EXPECT_FALSE(r.Loaded);
            EXPECT_FALSE(r.Raised) << r.Message;
            break;
        case TExpect::Error:
        case TExpect::Reject:
            EXPECT_FALSE(r.Loaded);
            if (row.Expect == TExpect::Error || !row.Message.empty()) {
                EXPECT_TRUE(r.Raised) << "rejected without an error";
                EXPECT_NE(r.Message.find(row.Message), std::string::npos)
                    << "message: " << r.Message;
            }
            break;
    }
}

// The files up to kMaxPrefixFileSize.
class HostilePrefixTest : public HostileFileTest {};

// Through the registry, from memory.
TEST_P(HostilePrefixTest, EveryPrefixLoadsOrFailsCleanly) {
    const std::vector<std::uint8_t> bytes = Kovrel::Test::ReadFileBytes(Path());
    ASSERT_FALSE(bytes.empty()) << Path();
    const TWatchdog watchdog("the prefixes of " + Path().string(), kLoadLimit);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        TImageGuard image;
        try {
            if (LoadImageFromMemory(bytes.data(), static_cast<std::int32_t>(n), image.Get())) {
                ASSERT_TRUE(TestImage(image.Get())) << n << " bytes";
            }
        } catch (const EKovrelError&) {
            // A clear error is a clean failure.
        }
    }
}

std::vector<THostileRow> ShortListedFiles() {
    std::vector<THostileRow> rows = ListedFiles();
    std::erase_if(rows, [](const THostileRow& row) {
        std::error_code error;
        const auto size = fs::file_size(kHostileRoot / row.Folder / row.File, error);
        return error || size > kMaxPrefixFileSize;
    });
    return rows;
}

void PrintTo(const THostileRow& row, std::ostream* out) { *out << row.Folder << "/" << row.File; }

INSTANTIATE_TEST_SUITE_P(Listed, HostileFileTest, ::testing::ValuesIn(ListedFiles()),
                         [](const auto& row) { return row.param.TestName; });
INSTANTIATE_TEST_SUITE_P(Listed, HostilePrefixTest, ::testing::ValuesIn(ShortListedFiles()),
                         [](const auto& row) { return row.param.TestName; });

// Every registered handler that can write its own files must refuse them once the core's buffer
// limit, lowered through the one place that holds every input limit, is below their size; and
// load them again when the limits are back.
TEST(HostileCorpus, EveryHandlerHonoursTheLoweredLimits) {
    TImageGuard picture;
    ASSERT_TRUE(NewImage(300, 200, TPixelFormat::R8G8B8, picture.Get()));
    for (std::int32_t i = 0; i < picture->Size; ++i)
        picture->Bits[i] = static_cast<std::uint8_t>(i * 7 / 5);

    std::size_t checked = 0;
    for (TImageFileFormat* format : GetFileFormats()) {
        if (!format->CanSave() || !format->CanLoad()) continue;
        SCOPED_TRACE(format->Name());
        TMemoryStream saved;
        ASSERT_TRUE(format->SaveToStream(saved, {picture.Get()}, true));
        const auto load = [&] {
            TImageArrayGuard images;
            try {
                return format->LoadFromMemory(saved.Bytes().data(), saved.Size(), images.Get());
            } catch (const EKovrelError&) {
                return false;
            }
        };
        {
            // 300 x 200 pixels need 60 000 bytes in the smallest format a handler may choose.
            const Detail::TScopedInputLimits limits;
            limits->MaxBufferSize = 50000;
            EXPECT_FALSE(load()) << "loaded past a buffer limit of 50 000 bytes";
        }
        EXPECT_TRUE(load()) << "the limits were not restored";
        ++checked;
    }
    EXPECT_GE(checked, 3u);
}

// The budget helper lowers every limit it knows, and never raises one.
TEST(HostileCorpus, BudgetLowersEveryLimit) {
    const TImagingLimits defaults = ImagingLimits();
    const TImagingLimits lowered = Detail::InputLimitsForBudget(std::int64_t{8} << 20);
    EXPECT_EQ(lowered.MaxBufferSize, std::int64_t{2} << 20);
    EXPECT_LT(lowered.ClaimAllowance, defaults.ClaimAllowance);
    EXPECT_LT(lowered.Jpeg.MemoryMargin, defaults.Jpeg.MemoryMargin);
    EXPECT_LE(lowered.Jpeg.MaxScans, defaults.Jpeg.MaxScans);
    EXPECT_LT(lowered.MaxFrames, defaults.MaxFrames);
    const TImagingLimits huge = Detail::InputLimitsForBudget(std::int64_t{1} << 40);
    EXPECT_EQ(huge.MaxBufferSize, defaults.MaxBufferSize);
    EXPECT_EQ(huge.ClaimAllowance, defaults.ClaimAllowance);
}

}  // namespace
}  // namespace Kovrel
