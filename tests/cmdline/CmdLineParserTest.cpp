/*
 * Checks the command line parser from raw text to help output: splitting one text into words,
 * taking over the process arguments, classifying and parsing them, answering lookups and laying
 * out the usage text. Table-driven groups run one TEST_P body per row and name each test after the
 * row. Parse rows go through MakeParser, which registers a fixed option set and parses, and then
 * Summarise, which flattens the findings into four strings so that one row can state the whole
 * outcome. The argument source test alone sets the process-wide argument list, and it empties that
 * list at its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/CmdLineParser.h"
#include "platform/Platform.h"

namespace Kovrel {
namespace {

using TStrings = std::vector<std::string>;

// An empty list and a list holding one empty text both give "", so a joined result cannot tell
// them apart.
std::string Join(const TStrings& items, const char* glue = "|") {
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) s.append(glue);
        s.append(items[i]);
    }
    return s;
}

// ---- One-text splitter -----------------------------------------------------------------------

struct TSplitCase {
    // Becomes part of the test's name, for which GoogleTest accepts only letters and digits,
    // unique within the table. The same goes for the Name field of the other case types.
    const char* Name;
    std::string Text;
    TStrings Tokens;
};
class SplitterTest : public ::testing::TestWithParam<TSplitCase> {};

// Quotes are expected to stay in the tokens: the splitter only finds where words end. Taking them
// off is left to GetOptionValue.
TEST_P(SplitterTest, SplitsAtSpacesKeepingQuotes) {
    const TSplitCase& c = GetParam();
    EXPECT_EQ(Detail::SplitCommandLineText(c.Text), c.Tokens) << c.Text;
}

// A quote opens only at the start of a word or right after "=", and closes only before a space or
// the end of the text. In p "a"b c" the second quote is followed by b and closes nothing, so the
// space stays inside and the last quote ends the word. When adding rows with \x escapes, mind that
// a hex digit right after one is read as part of it.
INSTANTIATE_TEST_SUITE_P(
    Text, SplitterTest,
    ::testing::Values(
        TSplitCase{"Empty", "", {}}, TSplitCase{"OnlySpaces", "   ", {}},
        TSplitCase{"Words", "prog a b", {"prog", "a", "b"}},
        TSplitCase{"RunsOfSpaces", "  prog  a   b ", {"prog", "a", "b"}},
        TSplitCase{"QuotedProgramPath",
                   "\"/opt/my tools/kovrel\" -o x",
                   {"\"/opt/my tools/kovrel\"", "-o", "x"}},
        TSplitCase{"QuotedWords", "p \"a b\" \"c d\"", {"p", "\"a b\"", "\"c d\""}},
        TSplitCase{"QuoteAfterEquals", "p -o=\"a b\" c", {"p", "-o=\"a b\"", "c"}},
        TSplitCase{"PlainWithEquals", "p x=\"a b\"", {"p", "x=\"a b\""}},
        TSplitCase{"QuoteInsideWordDoesNotOpen", "p a\"b c", {"p", "a\"b", "c"}},
        TSplitCase{"QuoteNotBeforeSpaceKeepsQuotes", "p \"a\"b c\"", {"p", "\"a\"b c\""}},
        TSplitCase{"ClosingQuoteSkipsOneSpace", "p \"a\"  b", {"p", "\"a\"", "b"}},
        TSplitCase{"EmptyQuotes", "p \"\" x", {"p", "\"\"", "x"}},
        TSplitCase{"Unterminated", "p \"a b", {"p", "\"a b"}},
        TSplitCase{"TabIsText", "p a\tb", {"p", "a\tb"}},
        TSplitCase{"NonAscii", "p \xC3\xA9 \"\xC3\xA9 x\"", {"p", "\xC3\xA9", "\"\xC3\xA9 x\""}}),
    [](const auto& row) { return std::string(row.param.Name); });

// The first word is the program path and never reaches Argv, even when it is quoted and holds a
// space. A text with nothing but the path, or no text, gives an empty list.
TEST(CommandLineTextTest, DropsProgramPathAndKeepsQuotesForTrimQuotes) {
    TRQCmdLineParser parser;
    parser.SetCommandLineText("kovrel");
    EXPECT_TRUE(parser.Argv().empty());
    parser.SetCommandLineText("");
    EXPECT_TRUE(parser.Argv().empty());

    parser.RegisterOption("o", "output-file", TClpValueKind::ValueRequired, false, "", "FILE", "");
    parser.SetCommandLineText("\"/a b/kovrel\" -o=\"a b\" x.png");
    EXPECT_EQ(parser.Argv(), (TStrings{"-o=\"a b\"", "x.png"}));
    parser.Parse();
    // The option stores the value as typed. Only GetOptionValue removes the pair of quotes, so
    // code reading Options directly has to expect them.
    EXPECT_EQ(parser.Options()[0].Value, "\"a b\"");
    EXPECT_EQ(parser.GetOptionValue("o"), "a b");
}

// ---- Argument sources ------------------------------------------------------------------------

TEST(ArgumentSourceTest, SourcesComeFromTheProcessAndRebuildOnlyOnChange) {
    // argv needs writable characters, hence the named strings rather than literals.
    std::string a0 = "/usr/bin/kovrel", a1 = "a b.png", a2 = "-o=x";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    Platform::SetProcessArguments(3, argv);

    // A new parser is expected to offer the process arguments without any further call, so they
    // are set before it is built.
    TRQCmdLineParser parser;
    EXPECT_EQ(parser.ArgumentSource(), kClpSourceCommandLineText);
    // The one text re-quotes "a b.png", and our splitter keeps those quotes.
    EXPECT_EQ(parser.Argv(), (TStrings{"\"a b.png\"", "-o=x"}));

    // The argument list keeps the borders between words, so "a b.png" needs no quotes and gets
    // none.
    parser.SetArgumentSource(kClpSourceArgumentList);
    EXPECT_EQ(parser.Argv(), (TStrings{"a b.png", "-o=x"}));

    // The source is already the argument list here. A rebuild would bring back "a b.png" and
    // "-o=x", so the surviving "injected" shows that setting the same source does nothing.
    parser.SetArgv({"injected"});
    parser.SetArgumentSource(kClpSourceArgumentList);  // no change: keeps the list
    EXPECT_EQ(parser.Argv(), (TStrings{"injected"}));

    // Empties the process-wide list so that later tests do not see these arguments. With a count
    // of 0 the null argv is not read.
    Platform::SetProcessArguments(0, nullptr);
}

// ---- Classification --------------------------------------------------------------------------

struct TClassifyCase {
    const char* Name;
    const char* Arg;
    TClpParamType Type;
    // Rows may leave this out; the two that set "++" show that "--" has no meaning of its own
    // beyond being the marker.
    const char* StopMarker = "--";
};
class ClassifyTest : public ::testing::TestWithParam<TClassifyCase> {};

TEST_P(ClassifyTest, FirstMatchingRuleDecides) {
    const TClassifyCase& c = GetParam();
    EXPECT_EQ(Detail::ClassifyParam(c.Arg, c.StopMarker), c.Type) << c.Arg;
}

using T = TClpParamType;
// The rows fix which rule goes first. The marker is tested before the dashes, since "--" is
// malformed under any other marker. A leading quote beats the dash inside it, so "\"-o\"" is
// Quoted. An empty name is accepted when a value follows, as in "-=x", but "-=" with neither is
// malformed. A slash starts no option, and a digit after the dash makes no difference: "-5" is a
// short option.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ClassifyTest,
    ::testing::Values(TClassifyCase{"Plain", "a.png", T::Plain},
                      TClassifyCase{"AbsolutePath", "/home/u/a.png", T::Plain},
                      TClassifyCase{"LoneSlash", "/", T::Plain},
                      TClassifyCase{"SlashQuestion", "/?", T::Plain},
                      TClassifyCase{"Short", "-o", T::ShortOption},
                      TClassifyCase{"NegativeNumber", "-5", T::ShortOption},
                      TClassifyCase{"ShortValue", "-o=x", T::ShortOptionWithValue},
                      TClassifyCase{"ShortEmptyName", "-=x", T::ShortOptionWithValue},
                      TClassifyCase{"Long", "--out", T::LongOption},
                      TClassifyCase{"LongValue", "--out=a=b", T::LongOptionWithValue},
                      TClassifyCase{"LongEmptyName", "--=x", T::LongOptionWithValue},
                      TClassifyCase{"TripleDash", "---x", T::LongOption},
                      TClassifyCase{"LoneDash", "-", T::Malformed},
                      TClassifyCase{"DashEquals", "-=", T::Malformed},
                      TClassifyCase{"DoubleDashEquals", "--=", T::Malformed},
                      TClassifyCase{"StopMarker", "--", T::StopMarker},
                      TClassifyCase{"DoubleDashWithOtherMarker", "--", T::Malformed, "++"},
                      TClassifyCase{"OtherMarker", "++", T::StopMarker, "++"},
                      TClassifyCase{"Quoted", "\"a b\"", T::Quoted},
                      TClassifyCase{"LoneQuote", "\"", T::Quoted},
                      TClassifyCase{"QuotedOption", "\"-o\"", T::Quoted}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Parse -----------------------------------------------------------------------------------

// The parser set up the way the program sets it up, with a few options of each kind.
TRQCmdLineParser MakeParser(const TStrings& args) {
    TRQCmdLineParser parser;
    // With duplicates allowed each registration is appended. The options thus keep the order
    // below, and Summarise lists the present ones in that order, not in the order typed.
    parser.SetAllowDuplicates(true);
    parser.SetUsageFormat(2);
    parser.RegisterOption("o", "output-file", TClpValueKind::ValueRequired, false, "Out.", "FILE",
                          "inout");
    parser.RegisterOption("q", "quality", TClpValueKind::ValueRequired, false, "Q.", "X", "");
    parser.RegisterOption("r", "recurse", TClpValueKind::ValueOptional, false, "R.", "X", "");
    parser.RegisterOption("ov", "overwrite", TClpValueKind::NoValue, false, "Ov.", "", "");
    parser.RegisterOption("f", "format", TClpValueKind::ValueRequired, false, "F.", "EXT", "");
    // From here on each option has one name only. These serve the rows about empty names and about
    // "-home", which must not find a long-only option.
    parser.RegisterLongOption("opt", TClpValueKind::ValueOptional, false, "Opt.", "", "");
    parser.RegisterShortOption("?", TClpValueKind::NoValue, true, "", "", "");
    parser.RegisterLongOption("home", TClpValueKind::NoValue, false, "Home.", "", "info");
    parser.SetArgv(args);
    parser.Parse();
    return parser;
}

// The parser's findings as short texts: "name=value" of the present options, the unknown and
// skipped arguments, and the errors as "message:param@position".
struct TParseSummary {
    // Present, unknown and skipped texts are joined with "|", errors with "; ". Rows fill the
    // fields in this order, so swapping two of them would still compile and silently change every
    // expectation.
    std::string Present, Unknown, Skipped, Errors;
};

TParseSummary Summarise(const TRQCmdLineParser& parser) {
    TParseSummary s;
    TStrings present, unknown, errors;
    for (const TClpOption& o : parser.Options()) {
        if (o.Present)
            present.push_back((o.ShortName.empty() ? o.LongName : o.ShortName) + "=" + o.Value);
    }
    for (const TClpUnknownParam& u : parser.UnknownParams()) {
        // Positions count the arguments that remain after empty ones are dropped: in {"", "-o",
        // "", "x", "y"} the last one is at 2, not 4.
        unknown.push_back(u.Param + "@" + std::to_string(u.Position));
    }
    for (const TClpError& e : parser.Errors()) {
        // Kept in the parser's order, which is not by position: errors about options come first,
        // and those for unknown arguments follow at the end. In the row with "--nope=3" the error
        // at 3 therefore stands before the one at 2.
        errors.push_back(e.Message + ":" + e.Param + "@" + std::to_string(e.Position));
    }
    s.Present = Join(present);
    s.Unknown = Join(unknown);
    s.Skipped = Join(parser.SkippedParams());
    s.Errors = Join(errors, "; ");
    return s;
}

struct TParseCase {
    const char* Name;
    TStrings Args;
    TParseSummary Expected;
};
class ParseTest : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ParseTest, PlacesEveryArgument) {
    const TParseCase& c = GetParam();
    // The parser is a temporary, which is fine because the summary owns copies of its texts.
    const TParseSummary got = Summarise(MakeParser(c.Args));
    EXPECT_EQ(got.Present, c.Expected.Present) << Join(c.Args, " ");
    EXPECT_EQ(got.Unknown, c.Expected.Unknown) << Join(c.Args, " ");
    EXPECT_EQ(got.Skipped, c.Expected.Skipped) << Join(c.Args, " ");
    EXPECT_EQ(got.Errors, c.Expected.Errors) << Join(c.Args, " ");
}

const char* const kUnk = "Unknown parameter";
// Must give the same "message:param@position" form that Summarise builds.
std::string Err(const char* message, const char* param, int position) {
    return std::string(message) + ":" + param + "@" + std::to_string(position);
}

// The value rules behind the rows: text after the first "=" is the value, even when it is empty,
// holds another "=" or starts with a dash. Without "=", the next argument is taken only if it is
// plain or quoted. So {"-q", "-5"} leaves q without its required value and reports "5" as an
// unregistered option, while "-q=-5" works. A switch takes nothing: after "-ov" a file name is
// unknown, and "-ov=1" is an error, yet the option still counts as present. An unregistered option
// does not take the next word either.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseTest,
    ::testing::Values(
        TParseCase{"ShortNextWord", {"-o", "out.png"}, {"o=out.png", "", "", ""}},
        TParseCase{"ShortEquals", {"-o=out.png"}, {"o=out.png", "", "", ""}},
        TParseCase{"LongNextWord", {"--output-file", "out.png"}, {"o=out.png", "", "", ""}},
        TParseCase{"LongEquals", {"--output-file=out.png"}, {"o=out.png", "", "", ""}},
        TParseCase{"ValueKeepsLaterEquals", {"-o=a=b"}, {"o=a=b", "", "", ""}},
        TParseCase{"EmptyValueAfterEquals", {"-o="}, {"o=", "", "", ""}},
        TParseCase{"QuotedNextWordKeepsQuotes", {"-o", "\"a b\""}, {"o=\"a b\"", "", "", ""}},
        TParseCase{"AbsolutePathsArePlain",
                   {"/home/u/a.png", "-o", "/tmp/x.png"},
                   {"o=/tmp/x.png", "/home/u/a.png@0", "", Err(kUnk, "/home/u/a.png", 0)}},
        TParseCase{
            "NegativeNextWordIsAnOption",
            {"-q", "-5"},
            {"q=", "", "",
             Err("Option requires value", "q", 0) + "; " + Err("Unregistered option", "5", 1)}},
        TParseCase{"NegativeWithEquals", {"-q=-5"}, {"q=-5", "", "", ""}},
        TParseCase{"RequiredAtEnd", {"-o"}, {"o=", "", "", Err("Option requires value", "o", 0)}},
        TParseCase{"OptionalTakesNextPlain", {"--opt", "file.bmp"}, {"opt=file.bmp", "", "", ""}},
        TParseCase{"OptionalAlone", {"-r"}, {"r=", "", "", ""}},
        TParseCase{"OptionalBeforeOption", {"-r", "-ov"}, {"r=|ov=", "", "", ""}},
        TParseCase{"SwitchLeavesNextPlain",
                   {"-ov", "a.png"},
                   {"ov=", "a.png@1", "", Err(kUnk, "a.png", 1)}},
        TParseCase{"SwitchWithValue",
                   {"-ov=1"},
                   {"ov=", "", "", Err("Option does not accept value", "ov", 0)}},
        TParseCase{
            "LastOccurrenceWins", {"-o", "a", "--output-file=b", "-o=c"}, {"o=c", "", "", ""}},
        TParseCase{"StopMarkerSkipsTheRest",
                   {"a.png", "--", "-o", "x", "--", "\"q\""},
                   {"", "a.png@0", "-o|x|--|\"q\"", Err(kUnk, "a.png", 0)}},
        TParseCase{"LoneDashAndSlash",
                   {"-", "/"},
                   {"", "-@0|/@1", "", Err(kUnk, "-", 0) + "; " + Err(kUnk, "/", 1)}},
        TParseCase{"MalformedEquals",
                   {"-=", "--="},
                   {"", "-=@0|--=@1", "", Err(kUnk, "-=", 0) + "; " + Err(kUnk, "--=", 1)}},
        TParseCase{
            "QuotedWordIsUnknown", {"\"x y\""}, {"", "\"x y\"@0", "", Err(kUnk, "\"x y\"", 0)}},
        TParseCase{"EmptyArgumentsVanish",
                   {"", "-o", "", "x", "y"},
                   {"o=x", "y@2", "", Err(kUnk, "y", 2)}},
        TParseCase{
            "UnregisteredIsConsumedAndCaseMatters",
            {"--nope=3", "-F", "x", "--o"},
            {"", "x@2", "",
             Err("Unregistered option", "nope", 0) + "; " + Err("Unregistered option", "F", 1) +
                 "; " + Err("Unregistered option", "o", 3) + "; " + Err(kUnk, "x", 2)}},
        // An empty name must not reach the long-only "home" or the short-only "?".
        TParseCase{"EmptyNamesMatchNothing",
                   {"-=x", "--=y"},
                   {"", "", "",
                    Err("Unregistered option", "", 0) + "; " + Err("Unregistered option", "", 1)}},
        TParseCase{"QuestionMarkAndHome", {"-?", "--home"}, {"?=|home=", "", "", ""}},
        TParseCase{
            "LongOnlyNotAsShort", {"-home"}, {"", "", "", Err("Unregistered option", "home", 0)}},
        TParseCase{"NonAsciiValue", {"-o", "\xC3\xA9.png"}, {"o=\xC3\xA9.png", "", "", ""}}),
    [](const auto& row) { return std::string(row.param.Name); });

// Two counts differ here. The empty argument gets no entry in Params, but ArgIndex still counts
// it, so "--format=png" is entry 2 with ArgIndex 3. Code that goes back from a parameter to the
// original list must use ArgIndex.
TEST(ParseDetailTest, ParamsCarryNamesValuesAndIndexesForTheImageOptionsWalk) {
    const TRQCmdLineParser parser =
        MakeParser({"-q", "10", "", "--format=png", "-ov=1", "--nope=3", "in.png"});
    struct TRow {
        const char* Str;
        TClpParamType Type;
        const char* Name;
        const char* Value;
        int ArgIndex;
        // True once an argument has been dealt with as an option or as an option's value. That
        // includes the unregistered "--nope=3" and the "10" taken by "-q"; only "in.png", which no
        // option took, stays false.
        bool Parsed;
    };
    const TRow expected[] = {
        {"-q", T::ShortOption, "q", "10", 0, true},
        {"10", T::Plain, "", "", 1, true},
        {"--format=png", T::LongOptionWithValue, "format", "png", 3, true},
        {"-ov=1", T::ShortOptionWithValue, "ov", "1", 4, true},
        {"--nope=3", T::LongOptionWithValue, "nope", "3", 5, true},
        {"in.png", T::Plain, "", "", 6, false},
    };
    // Asserted, because with a different count the entries compared below would be shifted or
    // empty.
    ASSERT_EQ(parser.ParamCount(), 6);
    for (int i = 0; i < 6; ++i) {
        const TClpParam p = parser.Params(i);
        // Adds the argument to any failure message from this round of the loop.
        SCOPED_TRACE(p.Str);
        EXPECT_EQ(p.Str, expected[i].Str);
        EXPECT_EQ(p.ParamType, expected[i].Type);
        EXPECT_EQ(p.ParsedName, expected[i].Name);
        EXPECT_EQ(p.ParsedValue, expected[i].Value);
        EXPECT_EQ(p.ArgIndex, expected[i].ArgIndex);
        EXPECT_EQ(p.Parsed, expected[i].Parsed);
    }
    // Out-of-range reads are harmless.
    EXPECT_EQ(parser.Params(6).Str, "");
    EXPECT_EQ(parser.Params(-1).Str, "");
    EXPECT_EQ(parser.UnknownParams(1).Param, "");
    EXPECT_EQ(parser.SkippedParams(0), "");
}

// Without its role as marker, "--" is an unknown argument at position 0 and parsing goes on. "++"
// then stops it, and the marker itself is not listed among the skipped arguments.
TEST(ParseDetailTest, ChangedStopMarkerMakesDoubleDashMalformed) {
    TRQCmdLineParser parser;
    parser.SetStopParsingMarker("++");
    // Registered so that the missing "o" below can only come from the skipping.
    parser.RegisterOption("o", "", TClpValueKind::ValueRequired, false, "", "", "");
    parser.SetArgv({"--", "++", "-o", "x"});
    parser.Parse();
    const TParseSummary s = Summarise(parser);
    EXPECT_EQ(s.Unknown, "--@0");
    EXPECT_EQ(s.Skipped, "-o|x");
    EXPECT_EQ(s.Present, "");
}

// The first parse leaves something in every result: "a" as a value, "b" as an unknown argument
// with its error, "c" as skipped. Each must be gone after the second parse, while the registered
// options remain.
TEST(ParseDetailTest, SecondParseStartsAfresh) {
    TRQCmdLineParser parser = MakeParser({"-o", "a", "b", "--", "c"});
    parser.SetArgv({"d"});
    parser.Parse();
    const TParseSummary s = Summarise(parser);
    EXPECT_EQ(s.Present, "");
    EXPECT_EQ(s.Unknown, "d@0");
    EXPECT_EQ(s.Skipped, "");
    EXPECT_EQ(s.Errors, Err(kUnk, "d", 0));
}

// No time limit is asserted; quadratic handling would show only as a very long run.
TEST(ParseDetailTest, HostileListsStayLinearAndIntact) {
    // An option given very many times, a huge value, and a long run of awkward arguments.
    TStrings args;
    for (int i = 0; i < 50000; ++i) {
        args.push_back("-o");
        args.push_back(std::to_string(i));
    }
    const std::string huge(1 << 20, 'x');
    // Given with "=" so that the value does not depend on the arguments that follow. As the last
    // of 50001 occurrences it must win.
    args.push_back("--output-file=" + huge);
    for (int i = 0; i < 20000; ++i) {
        // Of the six texts the empty one is dropped and the other five are unknown, each with one
        // error. 20000 rounds therefore give 100000 of both, and a higher count would mean that
        // some number after "-o" was not taken as its value.
        for (const char* a : {"", "-", "/", "\"", "-=", "\xFF\xFE"}) args.push_back(a);
    }
    args.push_back("--");
    // These come after the marker, so they count as skipped and neither replace the huge value nor
    // report a missing one.
    for (int i = 0; i < 50000; ++i) args.push_back("-o");
    const TRQCmdLineParser parser = MakeParser(args);
    EXPECT_EQ(parser.GetOptionValue("o"), huge);
    EXPECT_EQ(parser.UnknownParamCount(), 5 * 20000);
    EXPECT_EQ(parser.SkippedParamCount(), 50000);
    EXPECT_EQ(parser.ErrorCount(), 5 * 20000);
}

// ---- Queries ---------------------------------------------------------------------------------

TEST(QueryTest, PresenceAndValuesFollowTheLookupOrder) {
    // "--recurse" takes the following "x" as its optional value.
    const TRQCmdLineParser parser = MakeParser({"--output-file=\"a b\"", "--recurse", "x"});
    EXPECT_TRUE(parser.IsOptionPresent("o"));
    EXPECT_TRUE(parser.IsOptionPresent("output-file"));
    EXPECT_TRUE(parser.IsLongOptionPresent("output-file"));
    // The long-name query does not try short names, unlike IsOptionPresent, which accepts either
    // kind.
    EXPECT_FALSE(parser.IsLongOptionPresent("o"));
    // Names are compared with case, so "O" is not "o".
    EXPECT_FALSE(parser.IsOptionPresent("O"));
    EXPECT_FALSE(parser.IsOptionPresent("q"));
    EXPECT_FALSE(parser.IsOptionPresent(""));
    EXPECT_FALSE(parser.IsOptionPresent("missing"));

    EXPECT_EQ(parser.GetOptionValue("o", "d"), "a b");  // one pair of quotes removed
    EXPECT_EQ(parser.GetOptionValue("recurse", "100"), "x");
    EXPECT_EQ(parser.GetOptionValue("q", "d"), "");  // registered but absent: not the default
    EXPECT_EQ(parser.GetOptionValue("missing", "d"), "d");
    // An empty name is treated like an unregistered one and gives the default.
    EXPECT_EQ(parser.GetOptionValue("", "d"), "d");
}

// Presence and value are looked up differently when two options share a name. Presence moves on
// from the absent short "x" to the long one, which is present.
TEST(QueryTest, ShortLookupFallsBackToLongNames) {
    TRQCmdLineParser parser;
    // Needed here: without it the second registration would find the name "x" already taken and be
    // merged into the first option.
    parser.SetAllowDuplicates(true);
    parser.RegisterShortOption("x", TClpValueKind::NoValue, false, "", "", "");
    parser.RegisterLongOption("x", TClpValueKind::ValueRequired, false, "", "", "");
    parser.SetArgv({"--x=5"});
    parser.Parse();
    EXPECT_TRUE(parser.IsOptionPresent("x"));
    // The value lookup stops at the first name found, the short option without a value.
    EXPECT_EQ(parser.GetOptionValue("x", "d"), "");
}

// ---- Registration ----------------------------------------------------------------------------

TEST(RegisterTest, TrimsNamesAndIgnoresNamelessOptions) {
    // Five registrations leave two options. Those whose names are empty, or blank after trimming,
    // add nothing and raise no error.
    TRQCmdLineParser parser;
    parser.RegisterOption("  o ", " out ", TClpValueKind::ValueRequired, false, "d", "", "g");
    parser.RegisterOption("  ", "", TClpValueKind::NoValue, false, "", "", "");
    parser.RegisterShortOption("", TClpValueKind::NoValue, false, "", "", "");
    parser.RegisterLongOption("", TClpValueKind::NoValue, false, "", "", "");
    parser.RegisterShortOption(" s", TClpValueKind::NoValue, false, "", "", "");
    ASSERT_EQ(parser.Options().size(), 2u);
    EXPECT_EQ(parser.Options()[0].ShortName, "o");
    EXPECT_EQ(parser.Options()[0].LongName, "out");
    EXPECT_EQ(parser.Options()[0].ArgName, "");  // stored as given, even empty
    EXPECT_EQ(parser.Options()[0].Group, "g");
    EXPECT_EQ(parser.Options()[1].ShortName, " s");  // one-name registration keeps spaces
}

// Follows one table through repeated registration. The first option goes from o/output to o/other,
// p/other and finally other/other; the second from "v" alone to v/v. Each step finds an existing
// option by one of its names and changes it in place, so the count stays at 2 until "fresh"
// matches nothing and becomes the third.
TEST(RegisterTest, WithoutDuplicatesOverwritesInPlaceKeepingTheValue) {
    TRQCmdLineParser parser;
    parser.RegisterOption("o", "output", TClpValueKind::ValueRequired, false, "a", "F", "");
    parser.RegisterOption("v", "", TClpValueKind::NoValue, false, "", "", "");
    // Parsed before registering again, so that the option has a presence and a value to lose or
    // keep.
    parser.SetArgv({"-o=1"});
    parser.Parse();

    parser.RegisterOption("o", "other", TClpValueKind::ValueOptional, true, "b", "G", "x");
    ASSERT_EQ(parser.Options().size(), 2u);
    const TClpOption& o = parser.Options()[0];
    EXPECT_EQ(o.LongName, "other");
    EXPECT_EQ(o.ValueKind, TClpValueKind::ValueOptional);
    EXPECT_TRUE(o.Hidden);
    EXPECT_EQ(o.Description, "b");
    // Registering again clears the presence but leaves the old value, so a non-empty Value alone
    // does not prove that the option was given.
    EXPECT_FALSE(o.Present);
    EXPECT_EQ(o.Value, "1");

    // Found by the long name when the short one is new.
    parser.RegisterOption("p", "other", TClpValueKind::NoValue, false, "", "", "");
    ASSERT_EQ(parser.Options().size(), 2u);
    EXPECT_EQ(parser.Options()[0].ShortName, "p");

    // A one-name registration found under the other kind of name adds that name.
    parser.RegisterShortOption("other", TClpValueKind::NoValue, false, "", "", "");
    ASSERT_EQ(parser.Options().size(), 2u);
    EXPECT_EQ(parser.Options()[0].ShortName, "other");
    EXPECT_EQ(parser.Options()[0].LongName, "other");
    parser.RegisterLongOption("v", TClpValueKind::NoValue, false, "", "", "");
    ASSERT_EQ(parser.Options().size(), 2u);
    EXPECT_EQ(parser.Options()[1].LongName, "v");

    // A long-only registration does not land on an option that merely lacks a short name.
    parser.RegisterOption("", "fresh", TClpValueKind::NoValue, false, "", "", "");
    EXPECT_EQ(parser.Options().size(), 3u);
}

// Both spellings go to the first of the two equal options. Its value is "1" after "-a=1" and is
// then replaced by "2", while the second option never becomes present.
TEST(RegisterTest, DuplicatesAreKeptAndTheFirstOneWins) {
    TRQCmdLineParser parser;
    parser.SetAllowDuplicates(true);
    parser.RegisterOption("a", "alpha", TClpValueKind::ValueRequired, false, "1", "", "");
    parser.RegisterOption("a", "alpha", TClpValueKind::ValueRequired, false, "2", "", "");
    ASSERT_EQ(parser.Options().size(), 2u);
    EXPECT_EQ(parser.Options()[1].ArgName, "");
    parser.SetArgv({"-a=1", "--alpha", "2"});
    parser.Parse();
    EXPECT_TRUE(parser.Options()[0].Present);
    EXPECT_FALSE(parser.Options()[1].Present);
    EXPECT_EQ(parser.GetOptionValue("a"), "2");
}

// ---- TrimQuotes ------------------------------------------------------------------------------

struct TTrimCase {
    const char* Name;
    const char* In;
    // The character to strip; the function is not tied to double quotes.
    char Quote;
    const char* Out;
};
class TrimQuotesTest : public ::testing::TestWithParam<TTrimCase> {};

TEST_P(TrimQuotesTest, RemovesOneEnclosingPair) {
    const TTrimCase& c = GetParam();
    EXPECT_EQ(TrimQuotes(c.In, c.Quote), c.Out);
}

// A pair needs two characters and the same quote at both ends, so a lone quote stays as it is.
// Only the outer pair goes: two quotes on each side of a leave one on each side.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrimQuotesTest,
    ::testing::Values(
        TTrimCase{"Empty", "", '"', ""}, TTrimCase{"LoneQuote", "\"", '"', "\""},
        TTrimCase{"EmptyPair", "\"\"", '"', ""}, TTrimCase{"Pair", "\"a b\"", '"', "a b"},
        TTrimCase{"OnlyOnePair", "\"\"a\"\"", '"', "\"a\""},
        TTrimCase{"OpenOnly", "\"a", '"', "\"a"}, TTrimCase{"CloseOnly", "a\"", '"', "a\""},
        TTrimCase{"Inner", "a\"b\"c", '"', "a\"b\"c"}, TTrimCase{"OtherQuote", "'a'", '\'', "a"},
        TTrimCase{"OtherQuoteLeavesDouble", "\"a\"", '\'', "\"a\""}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- WrapText --------------------------------------------------------------------------------

struct TWrapCase {
    const char* Name;
    std::string Text;
    // MaxLength counts the characters of a line including its indent; Indent applies to
    // continuation lines, and to the first line only when IndentFirst is set.
    int MaxLength, Indent;
    bool IndentFirst;
    char Pad;
    const char* LineBreak;
    std::string Out;
};
class WrapTextTest : public ::testing::TestWithParam<TWrapCase> {};

// The results are compared character by character, so trailing blanks before a line break matter
// in the rows.
TEST_P(WrapTextTest, BreaksAtBreakCharacters) {
    const TWrapCase& c = GetParam();
    EXPECT_EQ(WrapText(c.Text, c.MaxLength, c.Indent, c.IndentFirst, c.Pad, c.LineBreak), c.Out);
}

// A line may end after a blank, a tab or "-", but not after "/". Width 8 on "aaa bbb ccc" keeps
// "aaa bbb " with its last blank, whereas continuation lines are trimmed. Where no break is found,
// the text is cut at the full width without counting the indent: "abcdefghij" at 4 gives 4, 4 and
// 2 characters after the padding. This also keeps an indent wider than the line from stalling.
// With width 3 and indent 5, " def ghi" goes on as "de", "f g" and "hi". A width of 0 or less, or
// a text no longer than the indent, returns the text untouched.
INSTANTIATE_TEST_SUITE_P(
    Texts, WrapTextTest,
    ::testing::Values(
        TWrapCase{"NotLongerThanIndent", "ab  ", 1, 4, false, ' ', "\n", "ab  "},
        TWrapCase{"ZeroWidth", "aaa bbb ", 0, 1, false, ' ', "\n", "aaa bbb "},
        TWrapCase{"NegativeWidth", "aaa bbb", -3, 1, false, ' ', "\n", "aaa bbb"},
        TWrapCase{"FitsTrailingBlanksGo", "aaa bbb \t", 20, 2, false, ' ', "\n", "aaa bbb"},
        TWrapCase{"FirstLineKeepsItsBreakChar", "aaa bbb ccc", 8, 2, false, ' ', "\n",
                  "aaa bbb \n  ccc"},
        TWrapCase{"OtherBreakChars", "aaa-bbb-ccc", 5, 1, false, ' ', "\n", "aaa-\n bbb-\n ccc"},
        TWrapCase{"SlashIsNoBreak", "aaa/bbb", 5, 0, false, ' ', "\n", "aaa/b\nbb"},
        TWrapCase{"NoBreakCutsAtFullWidth", "abcdefghij", 4, 2, false, ' ', "\n",
                  "abcd\n  efgh\n  ij"},
        TWrapCase{"IndentPastWidthStillProgresses", "abc def ghi", 3, 5, false, ' ', "\n",
                  "abc\n     de\n     f g\n     hi"},
        TWrapCase{"IndentFirstLine", "aaa bbb", 6, 2, true, ' ', "\n", "  aaa\n  bbb"},
        TWrapCase{"PadAndLineBreak", "aa bb", 3, 1, false, '*', "\r\n", "aa \r\n*bb"},
        TWrapCase{"ContinuationTrimmedBothSides", "aaaa  \t bb cc", 6, 2, false, ' ', "\n",
                  "aaaa  \n  \n  bb\n  cc"},
        TWrapCase{"HighBytesAreNotBlanks", "ab \xC3\xA9", 3, 1, false, ' ', "\n",
                  "ab \n \xC3\xA9"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(WrapTextLongTest, LongTextIsFullyKept) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "word" + std::to_string(i % 10) + " ";
    const std::string out = WrapText(text, 40, 10, false, ' ', "\n");
    std::string words;
    for (char c : out) {
        // Wrapping may add or drop only blanks and line breaks, so both sides are compared without
        // them; a lost, repeated or reordered character would still show.
        if (c != ' ' && c != '\n') words += c;
    }
    std::string expected;
    for (char c : text) {
        if (c != ' ') expected += c;
    }
    EXPECT_EQ(words, expected);
    std::size_t start = 0, longest = 0;
    // Finds the longest line, indent included. The words have five letters and fit easily behind
    // the indent of 10, so no line needs the cut at full width that could exceed 40.
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    EXPECT_LE(longest, 40u);
}

// ---- UsageText -------------------------------------------------------------------------------

class UsageTextTest : public ::testing::Test {
protected:
    // Registers five visible options in three groups and a hidden one. The set covers both names,
    // a short name only and a long name only, and its longest names decide the column positions
    // expected below.
    void SetUp() override {
        FParser.SetAllowDuplicates(true);
        FParser.RegisterOption("o", "output-file", TClpValueKind::ValueRequired, false,
                               "Output file name.", "FILE", "inout");
        FParser.RegisterOption("r", "recurse", TClpValueKind::ValueOptional, false, "Recurse to X.",
                               "X", "inout");
        // Long enough to need a second line at width 60, which makes the wrapping visible in the
        // column formats.
        FParser.RegisterOption("ov", "overwrite", TClpValueKind::NoValue, false,
                               "Overwrite existing files, or add a number to the new name "
                               "instead.",
                               "", "inout");
        FParser.RegisterShortOption("x", TClpValueKind::ValueRequired, false, "Short only.", "N",
                                    "img");
        // Must not turn up in any expected text, although an empty group asks for all options.
        FParser.RegisterShortOption("?", TClpValueKind::NoValue, true, "Hidden.", "", "");
        FParser.RegisterLongOption("home", TClpValueKind::NoValue, false, "Home page.", "", "info");
    }
    // The first argument of UsageText is the margin before each line, the fourth the gap between
    // names and description. Width and indent are the line width and the limit for the description
    // column.
    std::string Usage(int format, const char* group = "", int width = 60, int indent = 30) {
        FParser.SetUsageFormat(format);
        return FParser.UsageText("  ", group, width, "  ", indent);
    }
    TRQCmdLineParser FParser;
};

// Format 0 neither aligns nor wraps: each description follows its names after the gap, and one
// line runs well past the width of 60. As in the other formats, no line break follows the last
// line.
TEST_F(UsageTextTest, PlainFormat) {
    EXPECT_EQ(Usage(0),
              "  -o, --output-file=FILE  Output file name.\n"
              "  -r, --recurse=[X]  Recurse to X.\n"
              "  -ov, --overwrite  Overwrite existing files, or add a number to the new name "
              "instead.\n"
              "  -x N  Short only.\n"
              "  --home  Home page.");
}

// Descriptions start where the longest name text ends: margin 2, "-o, --output-file=FILE" with 22
// and gap 2 make 26. "Overwrite existing files, or add " has 33 characters and ends at 59, so the
// next word with its blank no longer fits into 60.
TEST_F(UsageTextTest, OneNameColumn) {
    EXPECT_EQ(Usage(1),
              "  -o, --output-file=FILE  Output file name.\n"
              "  -r, --recurse=[X]       Recurse to X.\n"
              "  -ov, --overwrite        Overwrite existing files, or add \n"
              "                          a number to the new name instead.\n"
              "  -x N                    Short only.\n"
              "  --home                  Home page.");
}

// Long names get a column of their own, placed after the widest short name and two more
// characters. "-ov" makes that 5, which is why "--home" stands 7 characters in, and the
// descriptions begin at 2 + 5 + 18 + 2 = 27.
TEST_F(UsageTextTest, TwoNameColumns) {
    EXPECT_EQ(Usage(2),
              "  -o,  --output-file=FILE  Output file name.\n"
              "  -r,  --recurse=[X]       Recurse to X.\n"
              "  -ov, --overwrite         Overwrite existing files, or add \n"
              "                           a number to the new name instead.\n"
              "  -x N                     Short only.\n"
              "       --home              Home page.");
}

// Columns are measured over the selected group only. Alone in its group, "--home" stands 4
// characters in instead of 7, because no short name widens the first column. A group without
// options gives an empty text.
TEST_F(UsageTextTest, GroupSelectsAndWidthsFollowTheVisibleOptions) {
    EXPECT_EQ(Usage(2, "img"), "  -x N  Short only.");
    EXPECT_EQ(Usage(2, "info"), "    --home  Home page.");
    EXPECT_EQ(Usage(2, "nothing"), "");
    EXPECT_EQ(Usage(1, "img"), "  -x N  Short only.");
}

// The limit of 20 is smaller than the long first entry. That entry runs past the column and puts
// its description right after the gap, while "-a" is padded to the limited column and not to the
// length of its neighbour.
TEST_F(UsageTextTest, DescriptionColumnIsCappedAndLongNamesPushPastIt) {
    FParser.RegisterOption("pngcl", "png-compression-level", TClpValueKind::ValueRequired, false,
                           "Level.", "X", "long");
    FParser.RegisterOption("a", "b", TClpValueKind::NoValue, false, "Ab.", "", "long");
    EXPECT_EQ(Usage(2, "long", 102, 20),
              "  -pngcl, --png-compression-level=X  Level.\n"
              "  -a,     --b         Ab.");
    EXPECT_EQ(Usage(1, "long", 102, 20),
              "  -pngcl, --png-compression-level=X  Level.\n"
              "  -a, --b             Ab.");
}

// A width of 20 or 30 leaves no room behind an indent of 30, and the result must equal that for 90
// and 30. There the description starts at 2 + 10 + 2 = 14; 70 letters and a blank end at 85, so
// the 30 letters after them move to a second line.
TEST_F(UsageTextTest, WidthNotPastIndentFallsBackTo90And30) {
    FParser.RegisterOption("w", "wide", TClpValueKind::NoValue, false,
                           std::string(70, 'a') + " " + std::string(30, 'b'), "", "wide");
    const std::string fallback = Usage(2, "wide", 90, 30);
    EXPECT_EQ(Usage(2, "wide", 20, 30), fallback);
    EXPECT_EQ(Usage(2, "wide", 30, 30), fallback);
    EXPECT_EQ(fallback, "  -w, --wide  " + std::string(70, 'a') + " \n" + std::string(14, ' ') +
                            std::string(30, 'b'));
}

// Covers the text shown for a value. A missing argument name becomes ARG, an optional value gets
// brackets, and "=" joins it to long names only, so the same option reads "-x [ARG]" or
// "--x=[ARG]". A switch shows no placeholder even when a name was given.
TEST(UsageTextShapesTest, PlaceholdersOfOneNameOptions) {
    struct TCase {
        bool Long;
        TClpValueKind Kind;
        const char* ArgName;
        const char* Shown;
    };
    const TCase cases[] = {
        {false, TClpValueKind::ValueRequired, "", "-x ARG"},
        {false, TClpValueKind::ValueRequired, "N", "-x N"},
        {false, TClpValueKind::ValueOptional, "", "-x [ARG]"},
        {false, TClpValueKind::NoValue, "N", "-x"},
        {true, TClpValueKind::ValueOptional, "", "--x=[ARG]"},
        {true, TClpValueKind::ValueRequired, "V", "--x=V"},
    };
    for (const TCase& c : cases) {
        // A new parser for each case keeps the output to one line.
        TRQCmdLineParser parser;
        if (c.Long) {
            parser.RegisterLongOption("x", c.Kind, false, "D", c.ArgName, "");
        } else {
            parser.RegisterShortOption("x", c.Kind, false, "D", c.ArgName, "");
        }
        parser.SetUsageFormat(0);
        EXPECT_EQ(parser.UsageText("", "", 102, " ", 30), std::string(c.Shown) + " D");
    }
}

// A table with only hidden options must behave like an empty one and leave no stray margin or line
// break.
TEST(UsageTextShapesTest, EmptyTableGivesEmptyText) {
    TRQCmdLineParser parser;
    EXPECT_EQ(parser.UsageText("  ", "", 102, "  ", 30), "");
    parser.RegisterShortOption("?", TClpValueKind::NoValue, true, "", "", "");
    EXPECT_EQ(parser.UsageText("  ", "", 102, "  ", 30), "");
}

}  // namespace
}  // namespace Kovrel
