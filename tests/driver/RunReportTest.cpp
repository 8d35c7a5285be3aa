// The JSON report: texts that are not valid UTF-8 escaped losslessly; a mixed batch read back by
// Python's json module agrees with the console; a run ended by an invalid value and a report
// that cannot be written; the console and the log are the same with and without the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunReport.h"
#include "platform/Platform.h"
#include "tests/driver/DriverFixtures.h"
#include "tests/support/TestSupport.h"

namespace Kovrel::Test {
namespace {

namespace fs = std::filesystem;

// The tests that call ReadBack first try this interpreter through ToolRuns and skip when it cannot
// run, so the check and the read use the same path.
constexpr const char* kPython = "/usr/bin/python3";

// ---- Escapes ------------------------------------------------------------------------------------

struct TJsonCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold just
    // the characters googletest allows there.
    const char* Name;
    std::string Text;
    // The whole JSON token, with its surrounding quotes.
    std::string Json;
};

// googletest finds this by argument-dependent lookup and prints a parameter with it; the short
// name keeps the invalid bytes of Text out of the test output.
void PrintTo(const TJsonCase& c, std::ostream* os) { *os << c.Name; }

class JsonStringTest : public ::testing::TestWithParam<TJsonCase> {};

TEST_P(JsonStringTest, EscapesOnlyWhatIsNotValidUtf8) {
    EXPECT_EQ(Detail::JsonString(GetParam().Text), GetParam().Json);
}

// The invalid rows expect one escape per byte, not one per broken sequence: the three bytes ED A0
// 80 give three escapes. ValidAfterInvalid checks that scanning resumes right after a bad byte, so
// C3 A9 following FF still passes through unescaped.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(
        TJsonCase{"Plain", "/tmp/a.png", "\"/tmp/a.png\""},
        TJsonCase{"QuoteBackslashAndControl", "a\"b\\c\n\x01", "\"a\\\"b\\\\c\\n\\u0001\""},
        TJsonCase{"ValidUtf8StaysAsItIs", "caf\xc3\xa9 \xf0\x9f\x98\x80",
                  "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        TJsonCase{"Latin1Byte", "caf\xe9.png", "\"caf\\udce9.png\""},
        TJsonCase{"Overlong", "\xc0\xaf", "\"\\udcc0\\udcaf\""},
        TJsonCase{"Surrogate", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
        TJsonCase{"CutSequence", "x\xe2\x82", "\"x\\udce2\\udc82\""},
        TJsonCase{"AboveTheLastCodePoint", "\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
        TJsonCase{"ValidAfterInvalid", "\xff\xc3\xa9\"", "\"\\udcff\xc3\xa9\\\"\""}),
    [](const auto& row) { return std::string(row.param.Name); });

// The result is the length of the well-formed sequence at the offset, or 0 when there is none. The
// rows sit on the edges of the table: C2 80 is U+0080 and the first valid pair, C1 BF is overlong,
// ED 9F BF is U+D7FF just below the surrogates, F4 8F BF BF is U+10FFFF, and E2 82 lacks its third
// byte.
TEST(Utf8SequenceLength, FollowsTheWellFormedTable) {
    EXPECT_EQ(Detail::Utf8SequenceLength("a", 0), 1u);
    EXPECT_EQ(Detail::Utf8SequenceLength("\xc2\x80", 0), 2u);
    EXPECT_EQ(Detail::Utf8SequenceLength("\xc1\xbf", 0), 0u);
    EXPECT_EQ(Detail::Utf8SequenceLength("\xe0\xa0\x80", 0), 3u);
    EXPECT_EQ(Detail::Utf8SequenceLength("\xe0\x9f\xbf", 0), 0u);
    EXPECT_EQ(Detail::Utf8SequenceLength("\xed\x9f\xbf", 0), 3u);
    EXPECT_EQ(Detail::Utf8SequenceLength("\xf0\x90\x80\x80", 0), 4u);
    EXPECT_EQ(Detail::Utf8SequenceLength("\xf4\x8f\xbf\xbf", 0), 4u);
    EXPECT_EQ(Detail::Utf8SequenceLength("\xf5\x80\x80\x80", 0), 0u);
    EXPECT_EQ(Detail::Utf8SequenceLength("\xe2\x82", 0), 0u);
}

// ---- Runs ---------------------------------------------------------------------------------------

// Reads the report with Python's json module: one line per file, tab-separated: index, outcome,
// input (as hex of the bytes os.fsencode gives), output, message, sizes, dimensions, pixel
// format, the operations; then a summary line. Texts go out as the bytes they stand for.
std::string ReadBack(const std::string& report) {
    const char* script = R"(
import json, os, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
def text(v):
    return "-" if v is None else str(v)
def put(line):
    sys.stdout.buffer.write((line + "\n").encode("utf-8", "surrogateescape"))
for f in d["files"]:
    ops = ",".join(o["option"] + "=" + o["value"] for o in f["operations"]) or "-"
    put("\t".join([text(f["index"]), f["outcome"], os.fsencode(f["input"]).hex(),
                   text(f["output"]), text(f["message"]).replace("\n", "|"),
                   text(f["input_size"]), text(f["output_size"]), text(f["width"]),
                   text(f["height"]), text(f["pixel_format"]), ops]))
s = d["summary"]
put(" ".join(str(v) for v in ["summary", s["files"], s["saved"], s["not_saved"],
    s["unsupported"], s["failed"], s["errors"], s["completed"], text(s["ended_by"]),
    s["exit_code"], d["dry_run"]]))
)";
    std::string output;
    // EXPECT rather than ASSERT, because googletest's ASSERT macros need a function that returns
    // void.
    EXPECT_EQ(Platform::RunProcess({kPython, "-c", script, report}, "", output), 0) << output;
    return output;
}

// Two lower-case digits per byte, the form Python's bytes.hex() gives, so both sides compare as
// plain strings.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 is negative and would index before the digits;
        // the cast makes it 233, which gives "e9".
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// What the console says about each file, in the form ReadBack gives: outcome, input, output,
// message. Sizes and dimensions are checked against the files themselves.
std::vector<std::string> ConsoleOutcomes(const std::string& console) {
    std::vector<std::string> files;
    std::string input, output, outcome, message;
    const auto finish = [&] {
        // An empty input means that no file is open, so the call after the loop adds nothing when
        // "All task finished." has already closed the last file.
        if (input.empty()) return;
        files.push_back(outcome + "\t" + Hex(input) + "\t" + (output.empty() ? "-" : output) +
                        "\t" + (message.empty() ? "-" : message));
        input.clear();
        output.clear();
        message.clear();
    };
    const std::vector<std::string> lines = SplitLines(console);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("Processing file ", 0) == 0) {
            finish();
            // Takes what follows the first quote; the pop_back below then drops the closing one.
            input = line.substr(line.find('"') + 1);
            input.pop_back();
            // Marks a file whose outcome is still open. The "has not been saved" branch tests for
            // it, so that line cannot replace an outcome already found.
            outcome = "?";
        } else if (line.rfind("Output file saved: ", 0) == 0) {
            outcome = "saved";
            // 19 is the length of "Output file saved: ".
            output = line.substr(19);
        } else if (line == "The file has not been saved." && outcome == "?") {
            outcome = "not saved";
        } else if (line.rfind("Unsupported image file: ", 0) == 0) {
            outcome = "unsupported";
        } else if (line.rfind("Error occurred while processing file ", 0) == 0) {
            outcome = "error";
            message = line;
        } else if (line.rfind("An error occurred while saving the file: ", 0) == 0) {
            outcome = "error";
            // This message spans two console lines; they are joined with "|" because ReadBack puts
            // the same sign in place of the newline.
            message = line + "|" + lines[i + 1];
        } else if (line == "All task finished.") {
            finish();
        }
    }
    finish();
    return files;
}

// The mixed batch: saved, name collision, not saved, unsupported, load error, save error, and a
// name that is not UTF-8.
void WriteMixedBatch(const TFixtureTree& tree) {
    tree.MakeDir("in");
    tree.MakeDir("in/sub");
    tree.MakeDir("out");
    WriteBmp(tree.Path("in/a.bmp"), 12, 8);
    WriteBmp(tree.Path("in/sub/a.bmp"), 6, 4);  // the same output name: a_001.png
    WriteBmp(tree.Path("in/b.png"), 5, 5);      // PNG to PNG, nothing to do
    tree.WriteText("in/c.bmp", "not an image");
    tree.WriteText("in/d.bmp", CorruptBmp());
    // The single byte E9 is Latin-1 and not valid UTF-8, so this name reaches the report through
    // the escape path.
    WriteBmp(tree.Path("in/caf\xe9.bmp"), 3, 2);
}

TEST(RunReport, MixedBatchReadByPythonAgreesWithTheConsole) {
    if (!ToolRuns({kPython, "-c", "import json, os"})) GTEST_SKIP() << kPython << " is missing";
    TFixtureTree tree;
    WriteMixedBatch(tree);
    // Three jobs let files finish out of order; the index checks below hold only if the console
    // and the report both keep the input order.
    const TRunResult r = RunKovrel(
        {"in/*", "-r", "-od", "out", "-f", "png", "--report-json", "report.json", "--jobs", "3"},
        tree.Root());
    // A corrupt and an unsupported file in the batch still leave the exit code at 0.
    ASSERT_EQ(r.ExitCode, 0) << r.Stdout;
    const std::vector<std::string> lines = SplitLines(ReadBack(tree.Path("report.json")));
    const std::vector<std::string> console = ConsoleOutcomes(r.Stdout);
    // One line per file plus the summary. It must be an ASSERT, since the loop below indexes lines
    // by the console's count.
    ASSERT_EQ(lines.size(), console.size() + 1) << r.Stdout;
    for (std::size_t i = 0; i < console.size(); ++i) {
        std::vector<std::string> cells;
        std::stringstream row(lines[i]);
        // getline yields no cell for an empty text after the last tab; the "-" written for no
        // operations keeps the count at 11.
        for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 11u) << lines[i];
        EXPECT_EQ(cells[0], std::to_string(i + 1));
        // Outcome, hex input, output and message, joined in the order ConsoleOutcomes uses.
        EXPECT_EQ(cells[1] + "\t" + cells[2] + "\t" + cells[3] + "\t" + cells[4], console[i]);
        if (cells[1] == "saved") {
            EXPECT_EQ(cells[6], std::to_string(fs::file_size(cells[3]))) << lines[i];
        }
    }
    // Sorted: a.bmp, b.png, c.bmp, caf?.bmp, d.bmp, sub/a.bmp.
    EXPECT_NE(lines[0].find("\tsaved\t"), std::string::npos);
    EXPECT_NE(lines[0].find("\t" + tree.Path("out/a.png") + "\t"), std::string::npos);
    EXPECT_NE(lines[0].find("\t12\t8\tR8G8B8\t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("\tunsupported\t"), std::string::npos);
    // Output and message give just two dashes in a row, so a run of three must reach into the
    // size, dimension or format columns.
    EXPECT_NE(lines[2].find("\t-\t-\t-\t"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(Hex(tree.Path("in/caf\xe9.bmp"))), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("\terror\t"), std::string::npos);
    // in/a.bmp comes first in the order and takes a.png, so the file in sub gets the numbered
    // name.
    EXPECT_NE(lines[5].find("\t" + tree.Path("out/a_001.png") + "\t"), std::string::npos);
    EXPECT_NE(lines[1].find("\tnot saved\t"), std::string::npos) << lines[1];
    // Six files: 3 saved (a, caf?, sub/a), 1 not saved, 1 unsupported, 1 failed; then 1 error,
    // completed, not ended early, exit code 0, no dry run.
    EXPECT_EQ(lines[6], "summary 6 3 1 1 1 1 True - 0 False") << lines[6];
}

TEST(RunReport, SaveFailureAndNotSavedHaveTheirOutcomes) {
    if (!ToolRuns({kPython, "-c", "import json, os"})) GTEST_SKIP() << kPython << " is missing";
    TFixtureTree tree;
    WriteBmp(tree.Path("a.bmp"), 4, 4);
    WriteBmp(tree.Path("b.png"), 4, 4);
    // The option is given here with "=" and in the second run as a separate argument, so both
    // spellings are covered.
    TRunResult r = RunKovrel({"a.bmp", "-f", "xyz", "--report-json=r.json"}, tree.Root());
    ASSERT_EQ(r.ExitCode, 0) << r.Stdout;
    std::vector<std::string> lines = SplitLines(ReadBack(tree.Path("r.json")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(
        lines[0].find("\terror\t" + Hex(tree.Path("a.bmp")) +
                      "\t-\tAn error occurred while saving the file: \"" + tree.Path("a.xyz") +
                      "\"|Try to change some parameters and/or "
                      "output format.\t"),
        std::string::npos)
        << lines[0];
    // Writes to the same r.json. The first run's report must be replaced, as json.load rejects a
    // second document after the first.
    r = RunKovrel({"b.png", "--report-json", "r.json"}, tree.Root());
    lines = SplitLines(ReadBack(tree.Path("r.json")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\tnot saved\t"), std::string::npos) << lines[0];
}

TEST(RunReport, ARunEndedByAnInvalidValueIsReportedUpToThere) {
    if (!ToolRuns({kPython, "-c", "import json, os"})) GTEST_SKIP() << kPython << " is missing";
    TFixtureTree tree;
    tree.WriteText("a.bmp", CorruptBmp());
    WriteBmp(tree.Path("b.bmp"), 4, 4);
    WriteBmp(tree.Path("c.bmp"), 4, 4);
    const TRunResult r =
        RunKovrel({"*.bmp", "-if", "Gray7", "--report-json", "r.json", "--jobs=2"}, tree.Root());
    EXPECT_EQ(r.ExitCode, 1);
    const std::vector<std::string> lines = SplitLines(ReadBack(tree.Path("r.json")));
    // Two files and the summary: the corrupt a.bmp does not stop the run, b.bmp meets the invalid
    // format and ends it, and c.bmp must stay out of the report even with two jobs.
    ASSERT_EQ(lines.size(), 3u) << r.Stdout;
    EXPECT_NE(lines[0].find("\terror\t"), std::string::npos);
    EXPECT_NE(
        lines[1].find("\terror\t" + Hex(tree.Path("b.bmp")) + "\t-\tInvalid image format: Gray7\t"),
        std::string::npos)
        << lines[1];
    // Both files count as failed while the error count is 1, and the message that ended the run
    // stands in the ended_by place.
    EXPECT_EQ(lines[2], "summary 2 0 0 0 2 1 False Invalid image format: Gray7 1 False");
}

TEST(RunReport, AReportThatCannotBeWrittenIsSaidAndExitsWithOne) {
    TFixtureTree tree;
    WriteBmp(tree.Path("a.bmp"), 4, 4);
    const TRunResult r = RunKovrel({"a.bmp", "--report-json", "missing/r.json"}, tree.Root());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(HasLine(r.Stdout, "The report could not be written: missing/r.json")) << r.Stdout;
    // The missing folder must not be created for the report's sake.
    EXPECT_FALSE(tree.Exists("missing"));
}

// The text with the times replaced.
std::string WithoutTimes(const std::string& text) {
    static const std::regex time(R"(\d\d:\d\d:\d\d\.\d\d\d)");
    static const std::regex date(R"(\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)?)");
    // Times with milliseconds go first. Otherwise the date pattern would take "2024-01-02
    // 10:11:12" out of "2024-01-02 10:11:12.345" and leave ".345", which differs between runs.
    return std::regex_replace(std::regex_replace(text, time, "<time>"), date, "<date>");
}

TEST(RunReport, ConsoleAndLogAreTheSameWithTheReport) {
    // Each run gets its own tree with the same batch, so the outputs of one cannot cause name
    // collisions in the other.
    TFixtureTree with, without;
    WriteMixedBatch(with);
    WriteMixedBatch(without);
    const std::vector<std::string> args = {"in/*", "-r", "-od", "out", "-f", "png", "-lf=run.log"};
    std::vector<std::string> reporting = args;
    reporting.insert(reporting.end(), {"--report-json", "r.json"});
    const TRunResult a = RunKovrel(reporting, with.Root());
    const TRunResult b = RunKovrel(args, without.Root());
    EXPECT_EQ(a.ExitCode, b.ExitCode);
    // The two roots differ, so absolute paths are reduced to a common "<root>" before the texts
    // are compared.
    const auto relative = [](std::string text, const std::string& root) {
        for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
            text.replace(at, root.size(), "<root>");
        return WithoutTimes(text);
    };
    EXPECT_EQ(relative(a.Stdout, with.Root()), relative(b.Stdout, without.Root()));
    EXPECT_EQ(relative(ReadFile(with.Path("run.log")), with.Root()),
              relative(ReadFile(without.Path("run.log")), without.Root()));
    // Without this check the comparison would also pass if the report option had done nothing.
    EXPECT_TRUE(with.Exists("r.json"));
}

}  // namespace
}  // namespace Kovrel::Test
