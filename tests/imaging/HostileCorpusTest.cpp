// The hostile files of tests/hostile/<format>/, through the registry: every file listed in its
// folder's expected.tsv loads or is rejected as the row says, no load hangs, and every prefix of
// every short file loads or fails cleanly (the sanitizer build shows any stray access). Also:
// the input limits are reachable from one place and every registered handler honours them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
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

// Prefixes are tried one by one for files up to this size.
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

// What a row asks for. The folders word it their own way: "load"/"loads"; "reject" (false or
// an error, with the error's text when a message is given); "error" (an error with that text);
// "false" (false without an error).
enum class TExpect { Load, Reject, Error, False };

struct THostileRow {
    std::string Folder, File, Message, Note;
    TExpect Expect = TExpect::Reject;
    std::string ExpectWord;
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

bool ParseExpect(const std::string& word, TExpect& expect) {
    static const std::map<std::string, TExpect> kWords = {{"load", TExpect::Load},
                                                          {"loads", TExpect::Load},
                                                          {"reject", TExpect::Reject},
                                                          {"error", TExpect::Error},
                                                          {"false", TExpect::False}};
    const auto found = kWords.find(word);
    if (found == kWords.end()) return false;
    expect = found->second;
    return true;
}

// The rows of one folder's expected.tsv; a malformed table is a test failure.
std::vector<THostileRow> ReadTable(const fs::path& folder) {
    std::vector<THostileRow> rows;
    std::ifstream in(folder / "expected.tsv");
    std::string line;
    if (!std::getline(in, line)) {
        ADD_FAILURE() << "no expected.tsv in " << folder;
        return rows;
    }
    const std::vector<std::string> header = SplitTabs(line);
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
    const auto expectColumn =
        column.count("expect") ? column.find("expect") : column.find("outcome");
    if (!column.count("file") || expectColumn == column.end()) {
        ADD_FAILURE() << folder << "/expected.tsv needs a \"file\" and an \"expect\" column";
        return rows;
    }
    const auto field = [&](const std::vector<std::string>& fields, const char* name) {
        const auto c = column.find(name);
        return c != column.end() && c->second < fields.size() ? fields[c->second] : std::string();
    };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = SplitTabs(line);
        THostileRow row;
        row.Folder = folder.filename().string();
        row.File = field(fields, "file");
        row.ExpectWord = expectColumn->second < fields.size() ? fields[expectColumn->second] : "";
        row.Message = field(fields, "message");
        if (row.Message == "-") row.Message.clear();
        row.Note = field(fields, "note");
        if (!ParseExpect(row.ExpectWord, row.Expect))
            ADD_FAILURE() << row.Folder << "/" << row.File << ": unknown outcome \""
                          << row.ExpectWord << "\"";
        else
            rows.push_back(row);
    }
    return rows;
}

std::vector<fs::path> HostileFolders() {
    std::vector<fs::path> folders;
    if (!fs::is_directory(kHostileRoot)) return folders;
    for (const auto& entry : fs::directory_iterator(kHostileRoot))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::vector<THostileRow> AllRows() {
    std::vector<THostileRow> rows;
    for (const fs::path& folder : HostileFolders()) {
        std::vector<THostileRow> more = ReadTable(folder);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

// The files a folder holds besides its table, its generator scripts and notes.
bool IsFixture(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext != ".tsv" && ext != ".py" && ext != ".md" && ext != ".sh" && ext != ".txt";
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) { return Test::ReadFileBytes(path); }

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

TEST(HostileCorpus, EveryFolderListsEveryFileItHolds) {
    const std::vector<fs::path> folders = HostileFolders();
    ASSERT_FALSE(folders.empty()) << "no folders in " << kHostileRoot;
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string());
        std::set<std::string> listed;
        for (const THostileRow& row : ReadTable(folder)) {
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

TEST(HostileCorpus, EveryFileHasItsExpectedOutcome) {
    const std::vector<THostileRow> rows = AllRows();
    ASSERT_FALSE(rows.empty());
    for (const THostileRow& row : rows) {
        const fs::path path = kHostileRoot / row.Folder / row.File;
        SCOPED_TRACE(row.Folder + "/" + row.File + " (" + row.ExpectWord + "): " + row.Note);
        TLoadOutcome r;
        {
            const TWatchdog watchdog("loading " + path.string(), kLoadLimit);
            r = LoadFile(path);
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
}

TEST(HostileCorpus, EveryPrefixOfEveryShortFileLoadsOrFailsCleanly) {
    std::size_t files = 0;
    for (const THostileRow& row : AllRows()) {
        const fs::path path = kHostileRoot / row.Folder / row.File;
        const std::vector<std::uint8_t> bytes = ReadBytes(path);
        if (bytes.size() > kMaxPrefixFileSize) continue;
        SCOPED_TRACE(row.Folder + "/" + row.File);
        const TWatchdog watchdog("the prefixes of " + path.string(), kLoadLimit);
        ++files;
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
    EXPECT_GT(files, 0u);
}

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
