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
#include "tests/support/FileFormatTesting.h"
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

TEST(PngHostile, EveryFixtureHasItsExpectedOutcome) {
    const std::vector<THostileFile> files = ReadExpectations();
    ASSERT_GE(files.size(), 30u) << "expected.tsv missing in " << kHostileDir;
    const auto format = CreateFileFormat<TPNGFileFormat>();
    for (const THostileFile& f : files) {
        SCOPED_TRACE(f.Name + ": " + f.Note);
        ASSERT_TRUE(fs::exists(kHostileDir / f.Name));
        const Kovrel::Test::TLoadedImages r =
            Kovrel::Test::LoadFromBytes(*format, ReadBytes(kHostileDir / f.Name));
        EXPECT_EQ(r.Ok, f.Expect == "load") << r.Error;
        if (!r.Ok && f.Message != "-") {
            EXPECT_NE(r.Error.find(f.Message), std::string::npos) << r.Error;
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
            // A copy of its own, so that a read past the prefix is outside the buffer.
            const std::vector<std::uint8_t> prefix(bytes.begin(),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(n));
            (void)Kovrel::Test::LoadFromBytes(*format, prefix);
            ++prefixes;
        }
    }
    EXPECT_GT(prefixes, 1000);
}

}  // namespace
}  // namespace Kovrel
