// The hostile PNG fixtures of tests/hostile/png: each loads or fails as expected.tsv says (with
// the expected words in the error), and every prefix of the small ones loads or fails cleanly
// (the sanitizer build shows any stray access).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;

struct THostileFile {
    std::string Name, Expect, Message, Note;
};

const fs::path kHostileDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "hostile" / "png";

std::vector<THostileFile> ReadExpectations() {
    std::vector<THostileFile> files;
    for (const auto& cells : Test::ReadTableRows(kHostileDir / "expected.tsv", 4))
        if (!cells[0].empty()) files.push_back({cells[0], cells[1], cells[2], cells[3]});
    return files;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) { return Test::ReadFileBytes(path); }

// Loads every image of the bytes through the PNG handler; false or an error is a failure.
bool LoadAll(TImageFileFormat& format, const std::vector<std::uint8_t>& bytes, std::string& error) {
    TImageArrayGuard images;
    try {
        return format.LoadFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                     images.Get());
    } catch (const EKovrelError& e) {
        error = e.Message();
        return false;
    }
}

TEST(PngHostile, EveryFixtureHasItsExpectedOutcome) {
    const std::vector<THostileFile> files = ReadExpectations();
    ASSERT_GE(files.size(), 30u) << "expected.tsv missing in " << kHostileDir;
    const auto format = CreateFileFormat<TPNGFileFormat>();
    for (const THostileFile& f : files) {
        SCOPED_TRACE(f.Name + ": " + f.Note);
        ASSERT_TRUE(fs::exists(kHostileDir / f.Name));
        std::string error;
        const bool ok = LoadAll(*format, ReadBytes(kHostileDir / f.Name), error);
        EXPECT_EQ(ok, f.Expect == "load") << error;
        if (!ok && f.Message != "-") {
            EXPECT_NE(error.find(f.Message), std::string::npos) << error;
        }
    }
}

TEST(PngHostile, EveryPrefixOfTheSmallFixturesLoadsOrFailsCleanly) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    int prefixes = 0;
    for (const THostileFile& f : ReadExpectations()) {
        const std::vector<std::uint8_t> bytes = ReadBytes(kHostileDir / f.Name);
        if (bytes.size() > 4096) continue;
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            std::string error;
            const std::vector<std::uint8_t> prefix(bytes.begin(),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(n));
            (void)LoadAll(*format, prefix, error);
            ++prefixes;
        }
    }
    EXPECT_GT(prefixes, 1000);
}

}  // namespace
}  // namespace Kovrel
