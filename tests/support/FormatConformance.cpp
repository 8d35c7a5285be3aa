/*
 * Feeds the parameterised conformance suites with sample files, round-trip cases and readable case
 * names. Sample patterns are wrapped in a source that reads the disk only when called, while the
 * round-trip cases are computed up front from what the registered handler says it can save. Both
 * the case list and the handler lookup find the handler by extension.
 */
#include "tests/support/FormatConformance.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "tests/support/TestSupport.h"

namespace Kovrel::Test {

namespace fs = std::filesystem;

std::vector<TSampleFile> ReadSampleFiles(const std::vector<std::string>& patterns) {
    std::vector<TSampleFile> samples;
    const fs::path root = fs::path(KOVREL_SOURCE_DIR) / "tests";
    for (const std::string& pattern : patterns) {
        const fs::path relative(pattern);
        const fs::path folder = root / relative.parent_path();
        const std::string mask = relative.filename().string();
        std::vector<fs::path> found;
        std::error_code error;
        // A folder that cannot be opened gives an end iterator through the error code, so the
        // pattern reaches the empty check below.
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.is_regular_file() &&
                Detail::MatchesFileMask(entry.path().filename().string(), mask))
                found.push_back(entry.path());
        }
        // Directory order is unspecified; sorting keeps the samples in the same order on every
        // run.
        std::sort(found.begin(), found.end());
        EXPECT_FALSE(found.empty()) << "no sample file " << pattern;
        for (const fs::path& path : found)
            samples.push_back(
                {(relative.parent_path() / path.filename()).generic_string(), ReadFileBytes(path)});
    }
    return samples;
}

TSampleSource SampleFiles(std::vector<std::string> patterns) {
    // The closure owns the patterns, so it can outlive the caller's list.
    return [patterns = std::move(patterns)] { return ReadSampleFiles(patterns); };
}

void PrintTo(const TFormatConformance& format, std::ostream* out) { *out << format.Ext; }

void PrintTo(const TRoundTripCase& c, std::ostream* out) {
    *out << c.Format.Ext << " " << GetFormatName(c.Pixels);
}

TImageFileFormat* RegisteredFormat(std::string_view ext) {
    TImageFileFormat* format = FindFormatByExt(ext);
    EXPECT_NE(format, nullptr) << "no registered handler for \"" << ext << "\"";
    return format;
}

std::vector<TRoundTripCase> RoundTripCases(const TFormatConformance& format) {
    std::vector<TRoundTripCase> cases;
    // Runs while the tests are registered: no test failure here; without a handler the suite's
    // own tests of the extension fail.
    const TImageFileFormat* handler = FindFormatByExt(format.Ext);
    // A load-only handler gets no round-trip cases.
    if (!handler || !handler->CanSave()) return cases;
    const TPixelFormats savable = handler->GetSavableFormats();
    for (const TFormatInfo& info : FormatCatalogue())
        if (savable.Contains(info.Format)) cases.push_back({format, info.Format});
    return cases;
}

namespace {

// Letters, digits and "_" only, as test names need.
std::string TestNamePart(std::string text) {
    // The cast matters: isalnum is undefined for negative char values.
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}

}  // namespace

std::string ConformanceCaseName(const ::testing::TestParamInfo<TFormatConformance>& info) {
    return TestNamePart(info.param.Ext);
}

std::string RoundTripCaseName(const ::testing::TestParamInfo<TRoundTripCase>& info) {
    return TestNamePart(GetFormatName(info.param.Pixels));
}

}  // namespace Kovrel::Test
