// The hostile BMP fixtures of tests/hostile/bmp: each loads or fails as expected.tsv says, and
// every prefix of each one loads or fails cleanly (the sanitizer build shows any stray access).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/formats/ImagingBitmap.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;

struct THostileFile {
    std::string Name, Expect, Note;
};

const fs::path kHostileDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "hostile" / "bmp";

std::vector<THostileFile> ReadExpectations() {
    std::vector<THostileFile> files;
    // Columns: file, expect, message, note.
    for (const auto& cells : Test::ReadTableRows(kHostileDir / "expected.tsv", 4))
        if (!cells[0].empty()) files.push_back({cells[0], cells[1], cells[3]});
    return files;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) { return Test::ReadFileBytes(path); }

TEST(BitmapHostile, EveryFixtureHasItsExpectedOutcome) {
    const std::vector<THostileFile> files = ReadExpectations();
    ASSERT_GE(files.size(), 30u) << "expected.tsv missing in " << kHostileDir;
    for (const THostileFile& f : files) {
        SCOPED_TRACE(f.Name + ": " + f.Note);
        ASSERT_TRUE(fs::exists(kHostileDir / f.Name));
        TImageGuard image;
        bool ok = false;
        std::string error;
        try {
            ok = LoadImageFromFile((kHostileDir / f.Name).string(), image.Get());
        } catch (const EKovrelError& e) {
            error = e.Message();
        }
        if (f.Expect == "load") {
            EXPECT_TRUE(ok) << error;
            if (ok) {
                EXPECT_TRUE(TestImage(image.Get()));
            }
        } else {
            EXPECT_FALSE(ok);
        }
    }
}

TEST(BitmapHostile, EveryPrefixOfEveryFixtureLoadsOrFailsCleanly) {
    const auto format = CreateFileFormat<TBitmapFileFormat>();
    for (const THostileFile& f : ReadExpectations()) {
        SCOPED_TRACE(f.Name);
        const std::vector<std::uint8_t> bytes = ReadBytes(kHostileDir / f.Name);
        // Long files: every prefix of the first 600 bytes, then every 97th.
        for (std::size_t n = 1; n <= bytes.size(); n += n < 600 ? 1 : 97) {
            TDynImageDataArray images;
            try {
                if (format->LoadFromMemory(bytes.data(), static_cast<std::int32_t>(n), images)) {
                    EXPECT_EQ(images.size(), 1u);
                    EXPECT_TRUE(TestImages(images));
                }
            } catch (const EKovrelError&) {
                // A clear error is a clean failure.
            }
            FreeImages(images);
        }
    }
}

}  // namespace
}  // namespace Kovrel
