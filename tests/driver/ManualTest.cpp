// The generated manual page and bash completion: every option of the table, every value name and
// every writable format is in both; the README's platform notes and every extension are in the
// page; and the tree `cmake --install` makes runs, renders and completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "driver/Manual.h"
#include "driver/Options.h"
#include "platform/Platform.h"
#include "tests/driver/DriverFixtures.h"
#include "tests/support/TestSupport.h"

namespace Kovrel::Test {
namespace {

namespace fs = std::filesystem;

// The README is read from the source tree on the first call and kept in a function-local static,
// so the returned reference stays valid for the whole run and later calls do not touch the disk.
const std::string& Readme() {
    static const std::string text = ReadFile(std::string(KOVREL_SOURCE_DIR) + "/README.md");
    return text;
}

// How an option name stands in the page: bold, with roff hyphens.
std::string RoffName(const std::string& name) { return "\\fB" + Detail::RoffText(name) + "\\fR"; }

// Either name may be empty and then gives no entry, which keeps a bare "-" or "--" out of the
// searches. With both names set, "b" and "brightness" give "-b" and "--brightness".
std::vector<std::string> OptionNames(const TClpOption& option) {
    std::vector<std::string> names;
    if (!option.ShortName.empty()) names.push_back("-" + option.ShortName);
    if (!option.LongName.empty()) names.push_back("--" + option.LongName);
    return names;
}

TEST(Manual, EveryOptionOfTheTableIsInThePageAndTheCompletion) {
    const std::string page = ManualPage(Readme());
    const std::string completion = BashCompletion();
    const std::vector<TClpOption> options = Detail::DocumentedOptions();
    // A floor on the table size: with a short or empty table the loop below would pass while
    // checking little or nothing.
    ASSERT_GE(options.size(), 44u);
    for (const TClpOption& option : options)
        for (const std::string& name : OptionNames(option)) {
            // The closing \fR belongs to the search text, so a name is not found inside a longer
            // one: the pattern for "-c" does not match the bold "-cc".
            EXPECT_NE(page.find(RoffName(name)), std::string::npos) << name;
            // The single quotes do the same for the completion: '-c' is not part of '-cc'.
            EXPECT_NE(completion.find("'" + name + "'"), std::string::npos) << name;
        }
}

TEST(Manual, ValueNamesAndWritableFormatsAreInBoth) {
    const std::string page = ManualPage(Readme());
    const std::string completion = BashCompletion();
    std::vector<std::string> words;
    for (const Detail::TImageFormatName& f : Detail::ImageFormatNames()) words.emplace_back(f.Name);
    // The conversion from string_view to string is explicit, so emplace_back constructs the string
    // in place.
    for (const std::string_view f : Detail::ResizeFilterNames()) words.emplace_back(f);
    const std::vector<std::string> writable = Detail::WritableExtensions();
    // An empty list would add no words, and the loop would then say nothing about writable
    // formats.
    ASSERT_FALSE(writable.empty());
    words.insert(words.end(), writable.begin(), writable.end());
    for (const std::string& word : words) {
        EXPECT_NE(page.find(word), std::string::npos) << word;
        // The quotes make this match exact: 'Gray8' is not satisfied by 'Gray8A'.
        EXPECT_NE(completion.find("'" + word + "'"), std::string::npos) << word;
    }
}

TEST(Manual, PageHoldsThePlatformNotesExtensionsAndExitCodes) {
    const std::string page = ManualPage(Readme());
    for (const char* heading :
         {".SH \"PLATFORM NOTES\"", ".SH EXTENSIONS", ".SH \"EXIT STATUS\"",
          ".SH \"RESIZE VALUES\"", ".SH \"IMAGE FORMATS\"", ".SH \"FILE FORMATS\""})
        EXPECT_NE(page.find(heading), std::string::npos) << heading;
    // A sentence of each README note, and the escape of names that are not UTF-8.
    EXPECT_NE(page.find("Mask and file\\-name matching ignore case."), std::string::npos);
    EXPECT_NE(page.find("transparent huge pages"), std::string::npos);
    EXPECT_NE(page.find("\\eudc80"), std::string::npos);
}

TEST(Manual, ReadmeDocumentsEveryExtension) {
    for (const TClpOption& option : Detail::DocumentedOptions()) {
        if (option.Group != kOptionGroupExtension) continue;
        // The search text opens with a backtick but has no closing one, so a README entry that
        // goes on with a value, such as `--jobs=N`, matches too.
        EXPECT_NE(Readme().find("`--" + option.LongName), std::string::npos) << option.LongName;
    }
}

struct TRoffCase {
    const char* Name;
    std::string Markdown;
    std::string Roff;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case name; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const TRoffCase& c, std::ostream* os) { *os << c.Name; }

class MarkdownToRoffTest : public ::testing::TestWithParam<TRoffCase> {};

TEST_P(MarkdownToRoffTest, Converts) {
    EXPECT_EQ(Detail::MarkdownToRoff(GetParam().Markdown), GetParam().Roff);
}

// The rows compare the whole output. Lines of one paragraph or list item are joined with a space,
// a code span becomes bold, a backslash becomes \e, and a line that starts with a dot gets \& in
// front, because roff would otherwise read it as a request.
INSTANTIATE_TEST_SUITE_P(
    Notes, MarkdownToRoffTest,
    ::testing::Values(TRoffCase{"Paragraph", "Two\nlines.\n", ".PP\nTwo lines.\n"},
                      TRoffCase{"ListWithContinuation", "- one\n  more\n- two\n",
                                ".IP \\(bu 2\none more\n.IP \\(bu 2\ntwo\n"},
                      TRoffCase{"CodeBackslashAndHyphen", "Use `-o` with \"\\\".",
                                ".PP\nUse \\fB\\-o\\fR with \"\\e\".\n"},
                      TRoffCase{"LeadingDotIsGuarded", ".hidden files\n",
                                ".PP\n\\&.hidden files\n"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(Manual, MarkdownSectionEndsAtTheNextHeading) {
    // The heading line itself is left out, and the section stops before "## B".
    EXPECT_EQ(Detail::MarkdownSection("# T\n## A\nx\n## B\ny\n", "A"), "x\n");
    // The last section runs to the end of the text, and no newline is added to it.
    EXPECT_EQ(Detail::MarkdownSection("## B\ny", "B"), "y");
    EXPECT_EQ(Detail::MarkdownSection("## B\ny", "C"), "");
}

// ---- The installed tree -------------------------------------------------------------------------

// Runs a shell command line with arguments (bash -c), standard error merged into the output.
int RunShell(const std::string& script, const std::vector<std::string>& args, std::string& output) {
    // The "bash" after the script becomes $0, so the first element of args is $1. Passing paths
    // this way instead of pasting them into the script leaves their spaces and quotes alone.
    std::vector<std::string> argv = {"bash", "-c", script + " 2>&1", "bash"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Platform::RunProcess(argv, "", output);
}

TEST(Installation, TheInstalledProgramRunsRendersItsPageAndCompletes) {
    const std::string prefix = UniqueTempPath("prefix");
    std::string output;
    ASSERT_EQ(
        Platform::RunProcess(
            {KOVREL_CMAKE_COMMAND, "--install", KOVREL_BINARY_DIR, "--prefix", prefix}, "", output),
        0)
        << output;
    const std::string page = prefix + "/share/man/man1/kovrel.1";
    const std::string completion = prefix + "/share/bash-completion/completions/kovrel";
    for (const std::string& path :
         {prefix + "/bin/kovrel", page, completion, prefix + "/share/doc/kovrel/README.md"})
        EXPECT_TRUE(fs::is_regular_file(path)) << path;

    EXPECT_EQ(Platform::RunProcess({prefix + "/bin/kovrel", "-V"}, "", output), 0);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // version number open.
    EXPECT_EQ(output.rfind("Kovrel version ", 0), 0u) << output;

    // "command -v" is a shell builtin, hence the call through bash. GTEST_SKIP leaves the test at
    // once, so the installed tree has to be removed before it, and the completion checks further
    // down do not run either.
    if (Platform::RunProcess({"bash", "-c", "command -v man"}, "", output) != 0) {
        fs::remove_all(prefix);
        GTEST_SKIP() << "man is not installed (Debian package man-db)";
    }
    // Warnings of the formatter come on standard error; the page itself is dropped here.
    EXPECT_EQ(RunShell("man --warnings -E UTF-8 -l \"$1\" > /dev/null", {page}, output), 0);
    EXPECT_EQ(output, "") << "warnings while rendering the page";
    // A fixed width makes the line breaks independent of the terminal, which matters because the
    // texts below are searched as unbroken strings.
    EXPECT_EQ(RunShell("MANWIDTH=100 man -E UTF-8 -l \"$1\"", {page}, output), 0);
    for (const char* text : {"NAME", "OPTIONS", "--report-json=FILE", "PLATFORM NOTES"})
        EXPECT_NE(output.find(text), std::string::npos) << text;

    EXPECT_EQ(RunShell("source \"$1\" && complete -p kovrel", {completion}, output), 0);
    // "complete -p" prints the registration as bash holds it, so this pins the flags and the
    // function name that the later scripts call directly.
    EXPECT_EQ(output, "complete -o bashdefault -o filenames -F _kovrel kovrel\n");
    // --image-format=Gr: bash splits the word at "=".
    EXPECT_EQ(RunShell("source \"$1\"; COMP_WORDS=(kovrel --image-format = Gr); COMP_CWORD=3; "
                       "_kovrel; echo \"${COMPREPLY[*]}\"",
                       {completion}, output),
              0);
    // COMP_CWORD=3 points at "Gr": kovrel, --image-format, = and Gr are words 0 to 3. The [*]
    // expansion joins the replies with spaces, so their order is checked as well.
    EXPECT_EQ(output, "Gray8 Gray8A Gray16 Gray16A\n");
    EXPECT_EQ(RunShell("source \"$1\"; COMP_WORDS=(kovrel --dr); COMP_CWORD=1; _kovrel; "
                       "echo \"${COMPREPLY[*]}\"",
                       {completion}, output),
              0);
    EXPECT_EQ(output, "--dry-run\n");
    // The checks after the installation use EXPECT, which does not leave the test, so this cleanup
    // is reached even when one of them fails.
    fs::remove_all(prefix);
}

}  // namespace
}  // namespace Kovrel::Test
