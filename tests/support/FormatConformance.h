// The registry-wide conformance suite: what every registered handler owes, checked through the
// registry (the checks are in tests/imaging/formats/FormatConformanceTest.cpp). A handler joins
// with one statement in its own test file:
//
//   KOVREL_FORMAT_CONFORMANCE(Bitmap, "bmp", Test::SampleFiles({"data/bmp/*.bmp"}),
//                             F::Index8, F::R8G8B8);
//
// giving the name of its rows, one of its extensions (the registry finds the handler by it),
// where its valid sample files come from (SampleFiles for fixtures, or a function of its own
// that builds them in code), and the savable pixel formats that must come back exactly (none
// for a lossy writer, which is named in kLossyWriters of WriterLosses.h).
//
// Per handler (<Name>/FormatConformanceTest.*/<ext>): TestData leaves the position alone on
// every kind of data; the samples are detected as the format and load alike from a file, a
// stream and memory; every prefix of each sample loads or fails cleanly. Per savable format
// (<Name>/FormatRoundTripTest.*/<pixel format>): a picture of varied pixels, alpha and palette
// saves through the registry and loads back (exactly where declared); memory, stream and file
// get the same bytes; every prefix of the written file loads or fails cleanly; a save into a
// block too small or a stream that refuses writes fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel::Test {

struct TSampleFile {
    std::string Name;  // for messages
    std::vector<std::uint8_t> Bytes;
};
// Gives the samples when a test needs them.
using TSampleSource = std::function<std::vector<TSampleFile>()>;

// The files named by `patterns`, relative to tests/ ("data/sample.bmp", "data/png/*.png": "*"
// and "?" in the file name only), each pattern's files sorted by name. A pattern that names no
// file is a test failure.
std::vector<TSampleFile> ReadSampleFiles(const std::vector<std::string>& patterns);
// A source that reads those files.
TSampleSource SampleFiles(std::vector<std::string> patterns);

// One handler's entry in the suite.
struct TFormatConformance {
    std::string Ext;  // finds the registered handler
    TSampleSource Samples;
    TPixelFormats Exact;  // savable formats that come back exactly
};

// One savable pixel format of a handler.
struct TRoundTripCase {
    TFormatConformance Format;
    TPixelFormat Pixels = TPixelFormat::Unknown;
};

void PrintTo(const TFormatConformance& format, std::ostream* out);
void PrintTo(const TRoundTripCase& c, std::ostream* out);

class FormatConformanceTest : public ::testing::TestWithParam<TFormatConformance> {};
class FormatRoundTripTest : public ::testing::TestWithParam<TRoundTripCase> {};

// The registered handler of `ext`; a test failure (and null) when there is none.
TImageFileFormat* RegisteredFormat(std::string_view ext);

// One case per format the handler of `format.Ext` can save (registry order of the catalogue).
std::vector<TRoundTripCase> RoundTripCases(const TFormatConformance& format);
std::string ConformanceCaseName(const ::testing::TestParamInfo<TFormatConformance>& info);
std::string RoundTripCaseName(const ::testing::TestParamInfo<TRoundTripCase>& info);

}  // namespace Kovrel::Test

// The one line with which a handler's test file joins the suite (see the top of this file). The
// suite names must be unqualified where they are instantiated, hence the using-declarations.
#define KOVREL_FORMAT_CONFORMANCE(name, ext, samples, ...)                               \
    using ::Kovrel::Test::FormatConformanceTest;                                         \
    using ::Kovrel::Test::FormatRoundTripTest;                                           \
    INSTANTIATE_TEST_SUITE_P(name, FormatConformanceTest,                                \
                             ::testing::Values(::Kovrel::Test::TFormatConformance{       \
                                 ext, samples, ::Kovrel::TPixelFormats{__VA_ARGS__}}),   \
                             ::Kovrel::Test::ConformanceCaseName);                       \
    INSTANTIATE_TEST_SUITE_P(name, FormatRoundTripTest,                                  \
                             ::testing::ValuesIn(::Kovrel::Test::RoundTripCases(         \
                                 {ext, samples, ::Kovrel::TPixelFormats{__VA_ARGS__}})), \
                             ::Kovrel::Test::RoundTripCaseName)
