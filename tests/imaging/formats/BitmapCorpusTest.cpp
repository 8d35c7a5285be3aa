// The BMP files of the conformance corpus: each one loads or is rejected as its manifest row
// says, and loaded pixels match the reference decode within the row's tolerance.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "tests/imaging/formats/PamReference.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;

// Holds one manifest line as raw text. A dash in Ref, Tol or Format means that check does not
// apply. ReadManifest fills the members by position, so their order must stay that of the columns.
struct TManifestRow {
    std::string File, Expect, Ref, Tol, Format, Note;
};

// Splits each line at tabs and keeps the rows whose file name starts with the prefix. An
// unreadable file gives an empty list, which the test catches by asserting that there are rows.
std::vector<TManifestRow> ReadManifest(const fs::path& path, const std::string& prefix) {
    std::vector<TManifestRow> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, '\t')) cells.push_back(cell);
        if (cells.size() < 5 || cells[0].rfind(prefix, 0) != 0) continue;
        // The note may be absent, so a row of five cells gets an empty sixth one here before
        // cells[5] is read.
        cells.resize(6);
        rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]});
    }
    return rows;
}

TEST(BitmapCorpus, EveryFileLoadsOrIsRejectedAsTheManifestSays) {
    const fs::path corpus = KOVREL_CORPUS_DIR;
    if (!fs::exists(corpus / "manifest.tsv")) GTEST_SKIP() << "no corpus at " << corpus;
    const std::vector<TManifestRow> rows = ReadManifest(corpus / "manifest.tsv", "bmpsuite/");
    ASSERT_FALSE(rows.empty());

    int loaded = 0, rejected = 0, matched = 0, compared = 0;
    for (const TManifestRow& row : rows) {
        SCOPED_TRACE(row.File + " (" + row.Note + ")");
        TImageGuard image;
        bool ok = false;
        std::string error;
        try {
            ok = LoadImageFromFile((corpus / row.File).string(), image.Get());
        } catch (const EKovrelError& e) {
            error = e.Message();
        }
        if (!ok) {
            ++rejected;
            // Only "load" turns a rejection into a failure and only "reject" turns a load into
            // one. Any other word in the column accepts both outcomes.
            EXPECT_NE(row.Expect, "load") << "rejected: " << (error.empty() ? "false" : error);
            continue;
        }
        ++loaded;
        EXPECT_NE(row.Expect, "reject");
        if (row.Expect == "reject") continue;
        if (row.Format != "-") {
            EXPECT_EQ(GetFormatName(image->Format), row.Format);
        }
        // Size is still compared when a reference exists without a tolerance; the pixels are
        // compared only when both are given.
        if (row.Ref == "-") continue;
        const auto reference = Kovrel::Test::ReadPamPicture((corpus / row.Ref).string());
        ASSERT_TRUE(reference.has_value()) << row.Ref;
        EXPECT_EQ(image->Width, reference->Width);
        EXPECT_EQ(image->Height, reference->Height);
        if (row.Tol == "-") continue;
        ++compared;
        const auto candidate = Kovrel::Test::PictureOfImage(image.Get());
        ASSERT_TRUE(candidate.has_value());
        const auto difference = Kovrel::Test::PictureDifference(*reference, *candidate);
        ASSERT_TRUE(difference.has_value());
        const double tolerance = std::stod(row.Tol);
        // The small margin keeps rounding in the double arithmetic from failing a picture that
        // lies exactly on its tolerance.
        EXPECT_LE(*difference, tolerance + 1e-9);
        if (*difference <= tolerance + 1e-9) ++matched;
    }
    std::cout << "BMP corpus: " << rows.size() << " files, " << loaded << " loaded, " << rejected
              << " rejected, " << matched << " of " << compared << " compared pictures match\n";
    RecordProperty("loaded", loaded);
    RecordProperty("rejected", rejected);
    RecordProperty("matched", matched);
}

}  // namespace
}  // namespace Kovrel
