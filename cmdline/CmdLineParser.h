// The command-line parser: classifies the arguments, matches them against the registered short
// and long options, attaches values, keeps whatever it cannot place, and renders the option
// part of the help text. It never raises for user input and never prints: every problem is an
// entry in its error list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kovrel {

using TArgv = std::vector<std::string>;

// ---- Grammar ---------------------------------------------------------------------------------

// Characters that start a short option. On POSIX "/" starts absolute paths, so only "-" does.
#ifdef _WIN32
inline constexpr std::string_view kClpShortPrefixChars = "-/";
inline constexpr std::string_view kClpLineBreak = "\r\n";
#else
inline constexpr std::string_view kClpShortPrefixChars = "-";
inline constexpr std::string_view kClpLineBreak = "\n";
#endif
inline constexpr std::string_view kClpLongPrefix = "--";
inline constexpr char kClpValueSeparator = '=';
inline constexpr char kClpQuoteChar = '"';
inline constexpr std::string_view kClpDefaultArgName = "ARG";
inline constexpr std::string_view kClpDefaultStopMarker = "--";

// Where the argument list comes from.
inline constexpr std::int32_t kClpSourceCommandLineText = 0;  // the one text, split by us
inline constexpr std::int32_t kClpSourceArgumentList = 1;     // the runtime's argument list

// The fixed messages of the error list.
inline constexpr std::string_view kClpErrUnregisteredOption = "Unregistered option";
inline constexpr std::string_view kClpErrRequiresValue = "Option requires value";
inline constexpr std::string_view kClpErrDoesNotAcceptValue = "Option does not accept value";
inline constexpr std::string_view kClpErrUnknownParameter = "Unknown parameter";

enum class TClpValueKind : std::int32_t {
    NoValue = 0,
    ValueRequired = 1,
    ValueOptional = 2,
};
static_assert(static_cast<std::int32_t>(TClpValueKind::ValueOptional) == 2);

// Classification of one argument; values 0 and 1 are never produced.
enum class TClpParamType : std::int32_t {
    Plain = 2,                 // anything that starts with neither a prefix nor a quote
    ShortOption = 3,           // "-name"
    ShortOptionWithValue = 4,  // "-name=value"
    LongOption = 5,            // "--name"
    LongOptionWithValue = 6,   // "--name=value"
    Malformed = 7,             // "-", "-=", "--=", or "--" when the stop marker is another text
    StopMarker = 8,            // exactly the stop marker
    Quoted = 9,                // starts with a double quote
};
static_assert(static_cast<std::int32_t>(TClpParamType::Plain) == 2);
static_assert(static_cast<std::int32_t>(TClpParamType::Quoted) == 9);

// One registered option.
struct TClpOption {
    std::string ShortName;  // without the prefix; may be empty
    std::string LongName;   // without "--"; may be empty
    std::string Value;      // raw value found by Parse (quotes kept); empty when none
    TClpValueKind ValueKind = TClpValueKind::NoValue;
    bool Present = false;
    bool Hidden = false;  // left out of the help text
    std::string Description;
    std::string ArgName{kClpDefaultArgName};  // value placeholder in the help text
    std::string Group;
};

// One non-empty argument after classification.
struct TClpParam {
    std::string Str;          // the argument exactly as received
    std::string ParsedName;   // option arguments: the name without prefix and "=" part
    std::string ParsedValue;  // option arguments: the value attached by Parse, raw
    TClpParamType ParamType = TClpParamType::Plain;
    std::int32_t ArgIndex = 0;  // index in Argv
    bool Parsed = false;        // consumed as an option, a value, or the stop marker and after
};

struct TClpError {
    std::string Param;  // the option name, or the whole argument for "Unknown parameter"
    std::string Message;
    std::int32_t Position = 0;  // index in Params
};

struct TClpUnknownParam {
    std::string Param;          // the argument as received
    std::int32_t Position = 0;  // index in Params
};

// ---- Free functions --------------------------------------------------------------------------

// `s` without one pair of enclosing `quoteChar`s; unchanged when it is not enclosed (or is a
// single character).
std::string TrimQuotes(std::string_view s, char quoteChar = kClpQuoteChar);

// Word-wraps `text` to lines of at most `maxLength` characters where a break character allows,
// continuation lines (and the first one too with `indentFirstLine`) indented by `indent`
// copies of `padChar`. Each line is followed by `lineBreak`; trailing characters below 33 are
// removed from the result.
std::string WrapText(std::string_view text, std::int32_t maxLength, std::int32_t indent,
                     bool indentFirstLine, char padChar, std::string_view lineBreak);

namespace Detail {

// Splits one command-line text into its tokens (the program path first). Only spaces separate;
// double quotes stay inside the tokens.
TArgv SplitCommandLineText(std::string_view text);

// The classification of one argument against the current stop marker.
TClpParamType ClassifyParam(std::string_view s, std::string_view stopMarker);

// The last one-based position k, 1 <= k <= n, whose character is a wrap break character;
// 0 when there is none, when `s` is shorter than n, or when n < 1.
std::int32_t WrapBreakPosition(std::string_view s, std::int32_t n);

}  // namespace Detail

// ---- The parser ------------------------------------------------------------------------------

class TRQCmdLineParser {
public:
    // Empty tables, the initial settings, and Argv split at once from the process's one-text
    // command line.
    TRQCmdLineParser();
    virtual ~TRQCmdLineParser() = default;

    TRQCmdLineParser(const TRQCmdLineParser&) = default;
    TRQCmdLineParser& operator=(const TRQCmdLineParser&) = default;

    // ---- Settings ----

    // 0: split the process's one-text command line; 1: the runtime's argument list. A change
    // rebuilds Argv from the chosen source.
    virtual void SetArgumentSource(std::int32_t mode);
    std::int32_t ArgumentSource() const { return FArgumentSource; }
    // Help-text layout: 0 plain, 1 one name column (initial), 2 two name columns.
    virtual void SetUsageFormat(std::int32_t format) { FUsageFormat = format; }
    std::int32_t UsageFormat() const { return FUsageFormat; }
    // When set, registering a name that exists appends a second option instead of overwriting.
    virtual void SetAllowDuplicates(bool allow) { FAllowDuplicates = allow; }
    bool AllowDuplicates() const { return FAllowDuplicates; }
    virtual void SetStopParsingMarker(std::string marker) {
        FStopParsingMarker = std::move(marker);
    }
    const std::string& StopParsingMarker() const { return FStopParsingMarker; }

    // Replaces the arguments (program name excluded) without consulting the process; for
    // tests and for callers that hold their own list.
    void SetArgv(TArgv argv) { FArgv = std::move(argv); }
    // Replaces the arguments with a one-text command line split as source 0 does (the first
    // token, the program path, is dropped).
    void SetCommandLineText(std::string_view text);
    const TArgv& Argv() const { return FArgv; }

    // ---- Registration ----

    // Both names are trimmed of spaces; nothing happens when both are empty.
    virtual void RegisterOption(std::string_view shortName, std::string_view longName,
                                TClpValueKind valueKind, bool hidden, std::string_view description,
                                std::string_view argName, std::string_view group);
    // An option with one name only (not trimmed).
    virtual void RegisterShortOption(std::string_view shortName, TClpValueKind valueKind,
                                     bool hidden, std::string_view description,
                                     std::string_view argName, std::string_view group);
    virtual void RegisterLongOption(std::string_view longName, TClpValueKind valueKind, bool hidden,
                                    std::string_view description, std::string_view argName,
                                    std::string_view group);

    // ---- Parsing and queries ----

    // Classifies Argv, matches options, attaches values and records errors. Never fails.
    virtual void Parse();

    // Present under the short name, else under the long name.
    virtual bool IsOptionPresent(std::string_view name) const;
    virtual bool IsLongOptionPresent(std::string_view name) const;
    // The option's value without one pair of enclosing quotes; `defaultValue` only when no
    // option has that name (a registered option that did not occur gives "").
    virtual std::string GetOptionValue(std::string_view name, std::string_view defaultValue) const;
    std::string GetOptionValue(std::string_view name) const { return GetOptionValue(name, ""); }

    // Indexed access returns copies; an index out of range gives an empty entry.
    std::int32_t ParamCount() const { return static_cast<std::int32_t>(FParams.size()); }
    TClpParam Params(std::int32_t index) const;
    const std::vector<TClpParam>& Params() const { return FParams; }

    std::int32_t UnknownParamCount() const {
        return static_cast<std::int32_t>(FUnknownParams.size());
    }
    TClpUnknownParam UnknownParams(std::int32_t index) const;
    const std::vector<TClpUnknownParam>& UnknownParams() const { return FUnknownParams; }

    std::int32_t SkippedParamCount() const {
        return static_cast<std::int32_t>(FSkippedParams.size());
    }
    std::string SkippedParams(std::int32_t index) const;
    const std::vector<std::string>& SkippedParams() const { return FSkippedParams; }

    std::int32_t ErrorCount() const { return static_cast<std::int32_t>(FErrors.size()); }
    const std::vector<TClpError>& Errors() const { return FErrors; }

    const std::vector<TClpOption>& Options() const { return FOptions; }

    // ---- Help text ----

    // The entries of the visible options of `group` (empty: all groups), laid out by
    // UsageFormat, each line ended by kClpLineBreak, trailing white space removed.
    virtual std::string UsageText(std::string_view prefix, std::string_view group,
                                  std::int32_t maxLineLength, std::string_view separator,
                                  std::int32_t maxIndent) const;

private:
    void BuildArgv();
    // Index of the first option with that name, or -1; an empty name never matches.
    std::int32_t FindShort(std::string_view name) const;
    std::int32_t FindLong(std::string_view name) const;
    // The entry a registration replaces: the first with short name `asShort`, else the first
    // with long name `asLong`; -1 for none or when duplicates are allowed.
    std::int32_t ReplacedEntry(std::string_view asShort, std::string_view asLong) const;
    TClpOption& PrepareEntry(std::int32_t found);

    TArgv FArgv;
    std::vector<TClpError> FErrors;
    std::vector<TClpParam> FParams;
    std::vector<TClpOption> FOptions;
    std::vector<std::string> FSkippedParams;
    std::vector<TClpUnknownParam> FUnknownParams;
    std::int32_t FArgumentSource = kClpSourceCommandLineText;
    std::string FStopParsingMarker{kClpDefaultStopMarker};
    bool FAllowDuplicates = false;
    std::int32_t FUsageFormat = 1;
};

}  // namespace Kovrel
