// The conformance corpus, one suite at a time: each file loads or is rejected as its manifest
// row says, with the row's pixel format, and loaded pixels match the reference decode within
// the row's tolerance.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/CorpusManifest.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;

// One row is one test run. Name ends up in the gtest test name, so it must be unique and use only
// letters, digits and underscores.
struct TCorpusSuite {
    const char* Name;
    const char* Prefix;  // of the manifest's file column
};

class CorpusTest : public ::testing::TestWithParam<TCorpusSuite> {};

TEST_P(CorpusTest, EveryFileLoadsOrIsRejectedAsTheManifestSays) {
    const auto corpus = Kovrel::Test::CorpusDir();
    if (!corpus) GTEST_SKIP() << "no corpus at " << KOVREL_CORPUS_DIR;
    const std::vector<Kovrel::Test::TCorpusRow> rows =
        Kovrel::Test::ReadCorpusManifest(GetParam().Prefix);
    // A prefix that matches no rows would otherwise let the loop below pass without checking
    // anything.
    ASSERT_FALSE(rows.empty());

    int loaded = 0, rejected = 0, compared = 0, matched = 0;
    for (const Kovrel::Test::TCorpusRow& row : rows) {
        SCOPED_TRACE(row.File + " (" + row.Note + ")");
        TImageGuard image;
        bool ok = false;
        std::string error;
        // A rejection can arrive as a false return or as an EKovrelError, and both leave ok false.
        // Any other exception type escapes the loop and fails the whole suite run.
        try {
            ok = LoadImageFromFile((fs::path(*corpus) / row.File).string(), image.Get());
        } catch (const EKovrelError& e) {
            error = e.Message();
        }
        if (!ok) {
            ++rejected;
            // An Expect value other than "load" or "reject" passes either way, so such a row only
            // adds to the counts.
            EXPECT_NE(row.Expect, "load") << "rejected: " << (error.empty() ? "false" : error);
            continue;
        }
        ++loaded;
        EXPECT_NE(row.Expect, "reject");
        // The mismatch is already recorded, so format and pixel checks are skipped.
        if (row.Expect == "reject") continue;
        if (row.Format != "-") {
            EXPECT_EQ(GetFormatName(image->Format), row.Format);
        }
        if (!row.HasReference()) continue;
        const auto reference = Kovrel::Test::ReadPamPicture((fs::path(*corpus) / row.Ref).string());
        // Unlike the EXPECT checks, a failed ASSERT leaves the test body, so later rows, the
        // summary and the properties are all lost.
        ASSERT_TRUE(reference.has_value()) << row.Ref;
        EXPECT_EQ(image->Width, reference->Width);
        EXPECT_EQ(image->Height, reference->Height);
        const std::optional<double> tolerance = row.Tolerance();
        // Without a tolerance only the dimensions are checked, and the row stays out of compared.
        if (!tolerance) continue;
        ++compared;
        // A16R16G16B16 for 16-bit channels, A8R8G8B8 otherwise; colour where the reference
        // alpha is 0 is not compared.
        const auto candidate = Kovrel::Test::PictureOfImage(image.Get());
        ASSERT_TRUE(candidate.has_value());
        const auto difference = Kovrel::Test::PictureDifference(*reference, *candidate);
        ASSERT_TRUE(difference.has_value());
        // The 1e-9 absorbs floating-point rounding: with tolerance 0, a difference of 1e-10 still
        // passes.
        EXPECT_LE(*difference, *tolerance + 1e-9);
        // Repeats the bound above, since EXPECT_LE yields no result to count; change both
        // together.
        if (*difference <= *tolerance + 1e-9) ++matched;
    }
    std::cout << GetParam().Name << " corpus: " << rows.size() << " files, " << loaded
              << " loaded, " << rejected << " rejected, " << matched << " of " << compared
              << " compared pictures match\n";
    // Properties go into gtest's XML or JSON report.
    RecordProperty("loaded", loaded);
    RecordProperty("rejected", rejected);
    RecordProperty("matched", matched);
}

INSTANTIATE_TEST_SUITE_P(Suites, CorpusTest,
                         ::testing::Values(TCorpusSuite{"BmpSuite", "bmpsuite/"},
                                           TCorpusSuite{"PngSuite", "pngsuite/"}),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace Kovrel
