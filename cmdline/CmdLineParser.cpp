/*
 * Turns an argument list into option settings, leftovers and errors, and lays out the help text
 * for the same options. The arguments come from the process or the caller and sit in FArgv, while
 * registrations fill FOptions. Parse classifies each non-empty argument, matches names through
 * first-wins lookup tables, writes Present and Value back into FOptions and collects what it could
 * not place. The query methods read those results, so options must be registered and Parse run
 * before they are asked. UsageText needs only the registrations and the layout setting. Quotes
 * stay in stored values until GetOptionValue removes them.
 */
#include "cmdline/CmdLineParser.h"

#include <algorithm>
#include <unordered_map>

#include "platform/Platform.h"

namespace Kovrel {

namespace {

bool IsShortPrefix(char c) { return kClpShortPrefixChars.find(c) != std::string_view::npos; }

// Spaces and control characters; bytes of 128 and up are text, not control.
bool IsBlank(char c) { return static_cast<unsigned char>(c) < 33; }

// Strips the space character alone, so a tab survives. A text of nothing but spaces comes back
// empty, which lets RegisterOption treat it as a missing name.
std::string_view TrimSpaces(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

void TrimTrailingBlanks(std::string& s) {
    while (!s.empty() && IsBlank(s.back())) s.pop_back();
}

// Right-pads with spaces; a text already at or past the width is left as it is.
void PadTo(std::string& s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
}

bool IsWrapBreakChar(char c) {
    // Slash, apostrophe and underscore are not in the set, so a path offers no break at its
    // slashes. The minus and the equals sign are, so a long option name can be split after one of
    // them.
    static constexpr std::string_view kBreakChars = " \"!#$%()*+,-.:;<=>@[\\]^{|}~";
    return kBreakChars.find(c) != std::string_view::npos;
}

}  // namespace

// ---- Free functions --------------------------------------------------------------------------

std::string TrimQuotes(std::string_view s, char quoteChar) {
    // The size check keeps a lone quote from counting as both ends of a pair; two quotes with
    // nothing between them give an empty text.
    if (s.size() > 1 && s.front() == quoteChar && s.back() == quoteChar) {
        return std::string(s.substr(1, s.size() - 2));
    }
    return std::string(s);
}

namespace Detail {

// One pass over the text with a small state machine. For example, app -o="a b" c gives three
// tokens: app, then -o="a b" with its quotes and inner space, then c. The quote after the equals
// sign opens a quoted stretch, and the one before the space closes both the stretch and the token.
TArgv SplitCommandLineText(std::string_view text) {
    enum class TState { Normal, InQuotes, TokenEnded };
    TArgv tokens;
    std::string token;
    TState state = TState::Normal;
    bool skip = false;
    auto endToken = [&] {
        state = TState::TokenEnded;
        // Repeated spaces arrive here with an empty token and add nothing. The clear afterwards
        // puts the moved-from string back into a known state before it is reused.
        if (!token.empty()) tokens.push_back(std::move(token));
        token.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (skip) {
            skip = false;
            continue;
        }
        if (c == ' ') {
            if (state == TState::InQuotes) {
                token += c;
            } else {
                endToken();
            }
        } else if (c == kClpQuoteChar) {
            token += c;
            if (state == TState::InQuotes) {
                // A closing quote ends the token; the space after it is not a second separator.
                // The end of the text closes it as well.
                if (i + 1 == text.size() || text[i + 1] == ' ') {
                    endToken();
                    skip = true;
                }
            } else {
                // The start of the text counts as a separator, so a quoted program path with
                // spaces stays one token.
                const bool opens = i == 0 || text[i - 1] == ' ' || text[i - 1] == '=';
                state = opens ? TState::InQuotes : TState::Normal;
            }
        } else {
            token += c;
            if (state != TState::InQuotes) state = TState::Normal;
        }
    }
    // Takes the last token when no space follows it, and also one whose quote was never closed.
    if (!token.empty()) tokens.push_back(std::move(token));
    return tokens;
}

// The order of the tests matters. The stop marker comes first because its default "--" would
// otherwise be malformed, and the malformed forms are sorted out before the general option tests
// would accept them.
TClpParamType ClassifyParam(std::string_view s, std::string_view stopMarker) {
    if (s == stopMarker) return TClpParamType::StopMarker;
    if (!s.empty() && s.front() == kClpQuoteChar) return TClpParamType::Quoted;
    if (s == kClpLongPrefix) return TClpParamType::Malformed;
    if (s.size() == 1 && IsShortPrefix(s[0])) return TClpParamType::Malformed;
    if (s.size() == 2 && IsShortPrefix(s[0]) && s[1] == kClpValueSeparator) {
        return TClpParamType::Malformed;
    }
    if (s.size() == kClpLongPrefix.size() + 1 && s.starts_with(kClpLongPrefix) &&
        s.back() == kClpValueSeparator) {
        return TClpParamType::Malformed;
    }
    // Has to precede the short test, since a long prefix also begins with a short prefix
    // character. The separator search starts behind the prefix; "--=x" therefore counts as a long
    // option with a value, and its name is empty.
    if (s.starts_with(kClpLongPrefix)) {
        return s.find(kClpValueSeparator, kClpLongPrefix.size()) != std::string_view::npos
                   ? TClpParamType::LongOptionWithValue
                   : TClpParamType::LongOption;
    }
    if (!s.empty() && IsShortPrefix(s[0])) {
        return s.find(kClpValueSeparator, 1) != std::string_view::npos
                   ? TClpParamType::ShortOptionWithValue
                   : TClpParamType::ShortOption;
    }
    return TClpParamType::Plain;
}

// Searches backwards from position n, so the line is as long as a break allows. The one-based
// result doubles as the number of characters to take, which keeps the break character on the line:
// for "ab cd" and n = 4 it skips "c", finds the space and returns 3.
std::int32_t WrapBreakPosition(std::string_view s, std::int32_t n) {
    if (n < 1 || s.size() < static_cast<std::size_t>(n)) return 0;
    for (std::int32_t k = n; k >= 1; --k) {
        if (IsWrapBreakChar(s[static_cast<std::size_t>(k - 1)])) return k;
    }
    return 0;
}

}  // namespace Detail

std::string WrapText(std::string_view text, std::int32_t maxLength, std::int32_t indent,
                     bool indentFirstLine, char padChar, std::string_view lineBreak) {
    // A negative width or indent would never make progress or pad by a negative count; they
    // are read as "do not wrap" and "no indent".
    if (indent < 0) indent = 0;
    if (text.size() <= static_cast<std::size_t>(indent) || maxLength <= 0) {
        return std::string(text);
    }
    // Turns a break position into a cut length. A position of 0 means no usable break, and the
    // fallback is then limited to what is left, so a short remainder is taken whole.
    const auto cutAt = [](std::int32_t breakPos, std::int32_t fallback, std::size_t available) {
        const auto k = static_cast<std::size_t>(breakPos > 0 ? breakPos : fallback);
        return std::min(k, available);
    };
    std::string result;
    result.reserve(text.size() + text.size() / 8 + 16);
    std::string_view rest = text;
    // The first line is copied untrimmed, so leading spaces and column padding in a help entry
    // survive. With width 5 and indent 2, "ab cd ef" gives "ab " here, then "cd" and "ef" in the
    // loop, each behind two spaces.
    if (!indentFirstLine) {
        const std::size_t k =
            cutAt(Detail::WrapBreakPosition(rest, maxLength), maxLength, rest.size());
        result.append(rest.substr(0, k));
        result.append(lineBreak);
        rest.remove_prefix(k);
    }
    // Without a break character the cut is at maxLength, not maxLength - indent, so every
    // pass consumes at least one character even when the indent reaches the width.
    while (!rest.empty()) {
        const std::size_t k =
            cutAt(Detail::WrapBreakPosition(rest, maxLength - indent), maxLength, rest.size());
        result.append(static_cast<std::size_t>(indent), padChar);
        // Trimming drops the space on which the line was broken and any blanks that would shift
        // the text away from the indent.
        result.append(TrimBlanks(rest.substr(0, k)));
        result.append(lineBreak);
        rest.remove_prefix(k);
    }
    // Also removes the line break after the last line, so callers add their own ending.
    TrimTrailingBlanks(result);
    return result;
}

// ---- The parser ------------------------------------------------------------------------------

TRQCmdLineParser::TRQCmdLineParser() { BuildArgv(); }

void TRQCmdLineParser::BuildArgv() {
    // Any source value other than the argument list falls back to splitting the one-text command
    // line.
    if (FArgumentSource == kClpSourceArgumentList) {
        FArgv = Platform::ProcessArguments();
    } else {
        SetCommandLineText(Platform::CommandLineText());
    }
}

void TRQCmdLineParser::SetArgumentSource(std::int32_t mode) {
    // Setting the mode already in force does nothing, so arguments supplied through SetArgv are
    // kept; a real change replaces them.
    if (mode == FArgumentSource) return;
    FArgumentSource = mode;
    BuildArgv();
}

void TRQCmdLineParser::SetCommandLineText(std::string_view text) {
    TArgv tokens = Detail::SplitCommandLineText(text);
    if (!tokens.empty()) tokens.erase(tokens.begin());  // the program path
    FArgv = std::move(tokens);
}

std::int32_t TRQCmdLineParser::FindShort(std::string_view name) const {
    // Options with only a long name store an empty short name, so without this check an empty
    // query would match the first of them.
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < FOptions.size(); ++i) {
        if (FOptions[i].ShortName == name) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t TRQCmdLineParser::FindLong(std::string_view name) const {
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < FOptions.size(); ++i) {
        if (FOptions[i].LongName == name) return static_cast<std::int32_t>(i);
    }
    return -1;
}

namespace {

// What every registration stores besides the names; the option starts as not given.
void SetOptionFacts(TClpOption& option, TClpValueKind valueKind, bool hidden,
                    std::string_view description, std::string_view argName,
                    std::string_view group) {
    option.ValueKind = valueKind;
    option.Hidden = hidden;
    option.Description = description;
    option.ArgName = argName;
    option.Group = group;
    option.Present = false;
}

}  // namespace

// The entry a registration fills: the option found (unless duplicates are allowed), or a new
// one with the initial values.
TClpOption& TRQCmdLineParser::PrepareEntry(std::int32_t found) {
    // The returned reference points into FOptions and holds only until the vector grows again, so
    // the registrations fill it at once.
    if (FAllowDuplicates || found < 0) {
        FOptions.emplace_back();
        return FOptions.back();
    }
    return FOptions[static_cast<std::size_t>(found)];
}

std::int32_t TRQCmdLineParser::ReplacedEntry(std::string_view asShort,
                                             std::string_view asLong) const {
    if (FAllowDuplicates) return -1;
    const std::int32_t found = FindShort(asShort);
    return found >= 0 ? found : FindLong(asLong);
}

void TRQCmdLineParser::RegisterOption(std::string_view shortName, std::string_view longName,
                                      TClpValueKind valueKind, bool hidden,
                                      std::string_view description, std::string_view argName,
                                      std::string_view group) {
    shortName = TrimSpaces(shortName);
    longName = TrimSpaces(longName);
    if (shortName.empty() && longName.empty()) return;
    // An entry found by either name gets both names overwritten, so registering "o" with "output"
    // over "o" with "out" leaves no option called "out".
    TClpOption& option = PrepareEntry(ReplacedEntry(shortName, longName));
    option.ShortName = shortName;
    option.LongName = longName;
    SetOptionFacts(option, valueKind, hidden, description, argName, group);
}

void TRQCmdLineParser::RegisterShortOption(std::string_view shortName, TClpValueKind valueKind,
                                           bool hidden, std::string_view description,
                                           std::string_view argName, std::string_view group) {
    if (shortName.empty()) return;
    // The same text is looked up as a short and then as a long name. An entry found by its long
    // name keeps that name and gains the short one.
    TClpOption& option = PrepareEntry(ReplacedEntry(shortName, shortName));
    option.ShortName = shortName;
    SetOptionFacts(option, valueKind, hidden, description, argName, group);
}

void TRQCmdLineParser::RegisterLongOption(std::string_view longName, TClpValueKind valueKind,
                                          bool hidden, std::string_view description,
                                          std::string_view argName, std::string_view group) {
    if (longName.empty()) return;
    TClpOption& option = PrepareEntry(ReplacedEntry(longName, longName));
    option.LongName = longName;
    SetOptionFacts(option, valueKind, hidden, description, argName, group);
}

void TRQCmdLineParser::Parse() {
    // Every result belongs to this run, so a second call gives the same answers.
    FParams.clear();
    FErrors.clear();
    FSkippedParams.clear();
    FUnknownParams.clear();
    for (TClpOption& option : FOptions) {
        option.Present = false;
        option.Value.clear();
    }

    FParams.reserve(FArgv.size());
    for (std::size_t i = 0; i < FArgv.size(); ++i) {
        // Empty arguments are dropped here, so positions in FParams can differ from those in
        // FArgv: for "-a", "", "x" the last one has position 1 but ArgIndex 2. Errors report the
        // position in FParams.
        if (FArgv[i].empty()) continue;
        TClpParam& param = FParams.emplace_back();
        param.Str = FArgv[i];
        param.ParamType = Detail::ClassifyParam(param.Str, FStopParsingMarker);
        param.ArgIndex = static_cast<std::int32_t>(i);
    }

    // First option of each name; registration order decides, so the first match wins.
    std::unordered_map<std::string_view, std::size_t> byShort, byLong;
    for (std::size_t i = 0; i < FOptions.size(); ++i) {
        // The keys are views into the names held by FOptions, so no option may be added or renamed
        // while these tables are in use. An emplace on an existing key changes nothing, which
        // makes the first registration win.
        if (!FOptions[i].ShortName.empty()) byShort.emplace(FOptions[i].ShortName, i);
        if (!FOptions[i].LongName.empty()) byLong.emplace(FOptions[i].LongName, i);
    }

    const auto addError = [this](std::string param, std::string_view message, std::size_t p) {
        FErrors.push_back({std::move(param), std::string(message), static_cast<std::int32_t>(p)});
    };

    for (std::size_t p = 0; p < FParams.size(); ++p) {
        TClpParam& param = FParams[p];
        // True for an argument that the option before it has already taken as its value.
        if (param.Parsed) continue;
        const bool hasNext = p + 1 < FParams.size();
        const TClpParamType type = param.ParamType;

        if (type == TClpParamType::StopMarker) {
            param.Parsed = true;
            for (std::size_t q = p + 1; q < FParams.size(); ++q) {
                FSkippedParams.push_back(FParams[q].Str);
                // Marking the rest as parsed keeps it out of the unknown-parameter pass at the
                // end; it is reported through FSkippedParams only.
                FParams[q].Parsed = true;
            }
            break;
        }

        const bool isLong =
            type == TClpParamType::LongOption || type == TClpParamType::LongOptionWithValue;
        const bool isShort =
            type == TClpParamType::ShortOption || type == TClpParamType::ShortOptionWithValue;
        if (!isLong && !isShort) continue;  // plain, quoted and malformed stay unparsed

        std::string_view body = param.Str;
        body.remove_prefix(isLong ? kClpLongPrefix.size() : 1);
        std::string_view name = body;
        std::string value;
        bool hasValue = false;
        if (type == TClpParamType::ShortOptionWithValue ||
            type == TClpParamType::LongOptionWithValue) {
            // Only the first separator splits: "--out=a=b" has the body "out=a=b", the name "out"
            // and the value "a=b".
            const auto eq = body.find(kClpValueSeparator);
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }
        param.ParsedName = name;

        // An empty name ("-=x", "--=x") matches nothing, never an option that lacks a name.
        const auto& table = isLong ? byLong : byShort;
        const auto it = name.empty() ? table.end() : table.find(name);
        if (it == table.end()) {
            // An unregistered option does not claim the argument after it, so a plain one there is
            // reported as unknown too.
            addError(param.ParsedName, kClpErrUnregisteredOption, p);
        } else {
            TClpOption& option = FOptions[it->second];
            // Set before the value is checked, so an option counts as present even when its value
            // is missing or unwanted. When an option is repeated, a later value overwrites the
            // earlier one.
            option.Present = true;
            if (option.ValueKind == TClpValueKind::ValueRequired ||
                option.ValueKind == TClpValueKind::ValueOptional) {
                if (hasValue) {
                    option.Value = value;
                } else if (hasNext && (FParams[p + 1].ParamType == TClpParamType::Plain ||
                                       FParams[p + 1].ParamType == TClpParamType::Quoted)) {
                    // Only plain and quoted arguments are taken this way. In "-o -5" the second
                    // one is classified as a short option, so a value with a leading minus has to
                    // be attached as "-o=-5". The stop marker is never taken as a value either.
                    value = FParams[p + 1].Str;
                    hasValue = true;
                    option.Value = value;
                    FParams[p + 1].Parsed = true;
                } else if (option.ValueKind == TClpValueKind::ValueRequired) {
                    addError(param.ParsedName, kClpErrRequiresValue, p);
                }
            } else if (hasValue) {
                // The unwanted value is not stored in the option, but it remains visible in
                // ParsedValue.
                addError(param.ParsedName, kClpErrDoesNotAcceptValue, p);
            }
        }
        param.Parsed = true;
        if (hasValue) param.ParsedValue = std::move(value);
    }

    // This second pass has to wait until options have claimed their values. Its errors therefore
    // follow those of the main loop, even when their positions are lower.
    for (std::size_t p = 0; p < FParams.size(); ++p) {
        if (FParams[p].Parsed) continue;
        addError(FParams[p].Str, kClpErrUnknownParameter, p);
        FUnknownParams.push_back({FParams[p].Str, static_cast<std::int32_t>(p)});
    }
}

bool TRQCmdLineParser::IsOptionPresent(std::string_view name) const {
    const std::int32_t s = FindShort(name);
    // A short option that did not occur does not settle the answer; a long option of the same name
    // is still asked.
    if (s >= 0 && FOptions[static_cast<std::size_t>(s)].Present) return true;
    return IsLongOptionPresent(name);
}

bool TRQCmdLineParser::IsLongOptionPresent(std::string_view name) const {
    const std::int32_t l = FindLong(name);
    return l >= 0 && FOptions[static_cast<std::size_t>(l)].Present;
}

std::string TRQCmdLineParser::GetOptionValue(std::string_view name,
                                             std::string_view defaultValue) const {
    // The short name takes precedence, and the first registered match is used, the same entry that
    // Parse fills when names are duplicated.
    std::int32_t i = FindShort(name);
    if (i < 0) i = FindLong(name);
    if (i < 0) return std::string(defaultValue);
    return TrimQuotes(FOptions[static_cast<std::size_t>(i)].Value, kClpQuoteChar);
}

TClpParam TRQCmdLineParser::Params(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= FParams.size()) return {};
    return FParams[static_cast<std::size_t>(index)];
}

TClpUnknownParam TRQCmdLineParser::UnknownParams(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= FUnknownParams.size()) return {};
    return FUnknownParams[static_cast<std::size_t>(index)];
}

std::string TRQCmdLineParser::SkippedParams(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= FSkippedParams.size()) return {};
    return FSkippedParams[static_cast<std::size_t>(index)];
}

// ---- Help text -------------------------------------------------------------------------------

std::string TRQCmdLineParser::UsageText(std::string_view prefix, std::string_view group,
                                        std::int32_t maxLineLength, std::string_view separator,
                                        std::int32_t maxIndent) const {
    if (FOptions.empty()) return {};
    // A width that does not exceed the indent would leave no room for descriptions, so both limits
    // are replaced together.
    if (maxLineLength <= maxIndent) {
        maxLineLength = 90;
        maxIndent = 30;
    }
    const char shortPrefix =
        kClpShortPrefixChars.empty()
            ? '-'
            : *std::min_element(kClpShortPrefixChars.begin(), kClpShortPrefixChars.end());

    // The counts cover every registered option, visible or not.
    bool anyLong = false, anyShort = false;
    for (const TClpOption& option : FOptions) {
        anyLong = anyLong || !option.LongName.empty();
        anyShort = anyShort || !option.ShortName.empty();
    }

    // The name texts are built once, because column widths must be known from all visible entries
    // before the first one can be laid out. Option points into FOptions, which this const method
    // does not change.
    struct TEntryParts {
        const TClpOption* Option;
        std::string Short, Long;
        std::size_t MeasuredShort;  // the short part as the width pass counts it
    };
    std::vector<TEntryParts> entries;
    for (const TClpOption& option : FOptions) {
        if (option.Hidden || (!group.empty() && group != option.Group)) continue;
        const std::string argName =
            option.ArgName.empty() ? std::string(kClpDefaultArgName) : option.ArgName;
        const bool hasShort = !option.ShortName.empty(), hasLong = !option.LongName.empty();
        TEntryParts parts{&option, {}, {}, 0};
        if (hasShort) {
            parts.Short = std::string(1, shortPrefix) + option.ShortName;
            std::string placeholder;
            // With both names present the placeholder appears on the long one only, as in "-o,
            // --out=ARG".
            if (!hasLong) {
                if (option.ValueKind == TClpValueKind::ValueRequired) {
                    placeholder = " " + argName;
                } else if (option.ValueKind == TClpValueKind::ValueOptional) {
                    placeholder = " [" + argName + "]";
                }
            }
            // While any option has a long name, the placeholder of a short-only option is
            // left out of the column width.
            parts.MeasuredShort = parts.Short.size() + (anyLong ? 0 : placeholder.size());
            parts.Short += placeholder;
        }
        if (hasLong) {
            parts.Long = std::string(kClpLongPrefix) + option.LongName;
            if (option.ValueKind == TClpValueKind::ValueRequired) {
                parts.Long += kClpValueSeparator + argName;
            } else if (option.ValueKind == TClpValueKind::ValueOptional) {
                // The separator is made a string first, since adding a char to a literal would be
                // pointer arithmetic.
                parts.Long += std::string(1, kClpValueSeparator) + "[" + argName + "]";
            }
        }
        entries.push_back(std::move(parts));
    }

    std::size_t maxShort = 0, maxLong = 0, maxBoth = 0;
    for (const TEntryParts& parts : entries) {
        const bool both = !parts.Option->ShortName.empty() && !parts.Option->LongName.empty();
        maxShort = std::max(maxShort, parts.MeasuredShort);
        maxLong = std::max(maxLong, parts.Long.size());
        // The extra 2 is the ", " between the names: "-o" and "--out=ARG" count 2 + 9 + 2 = 13.
        maxBoth = std::max(maxBoth, parts.MeasuredShort + parts.Long.size() + (both ? 2 : 0));
    }

    const std::size_t indentCap = static_cast<std::size_t>(std::max(maxIndent, 0));
    const auto wrapIndent = [&](std::size_t w) {
        // Continuation lines start under the description, which follows the name column and the
        // separator. The clamp keeps the sum within the range of WrapText's indent parameter.
        const std::size_t indent = w + separator.size();
        return static_cast<std::int32_t>(std::min<std::size_t>(indent, INT32_MAX));
    };

    std::string result;
    for (const TEntryParts& parts : entries) {
        const TClpOption& option = *parts.Option;
        const bool hasShort = !option.ShortName.empty(), hasLong = !option.LongName.empty();
        std::string entry(prefix);
        // The plain layout neither pads nor wraps, so the line length and indent limits have no
        // effect on it.
        if (FUsageFormat == 0) {
            entry += parts.Short;
            if (hasShort && hasLong) entry += ", ";
            entry += parts.Long;
            entry += separator;
            entry += option.Description;
        } else if (FUsageFormat == 2) {
            // Column where long names start. With a prefix of 2, a widest short part of 2 and a
            // widest long part of 9, c is 2 + 2 + 2 = 6 and w is 2 + 2 + 9 + 2 = 15, unless the
            // cap is lower.
            const std::size_t c = prefix.size() + maxShort + (anyShort ? 2 : 0);
            const std::size_t w =
                std::min(prefix.size() + maxShort + maxLong + (anyLong ? 2 : 0), indentCap);
            if (hasShort) {
                entry += parts.Short;
                if (hasLong) entry += ", ";
                PadTo(entry, prefix.size() + maxShort);
            }
            if (hasLong) {
                // Moves the long name of an entry without a short one to the same column as the
                // others.
                PadTo(entry, c);
                entry += parts.Long;
            }
            // When the cap makes w smaller than the names, no padding is added and the separator
            // follows them directly.
            PadTo(entry, w);
            entry += separator;
            entry += option.Description;
            entry = WrapText(entry, maxLineLength, wrapIndent(w), false, ' ', kClpLineBreak);
        } else {
            // Format 1, also for any value the layout does not know.
            const std::size_t w = std::min(prefix.size() + maxBoth, indentCap);
            entry += parts.Short;
            if (hasShort && hasLong) entry += ", ";
            entry += parts.Long;
            PadTo(entry, w);
            entry += separator;
            entry += option.Description;
            entry = WrapText(entry, maxLineLength, wrapIndent(w), false, ' ', kClpLineBreak);
        }
        result += entry;
        result += kClpLineBreak;
    }
    TrimTrailingBlanks(result);
    return result;
}

}  // namespace Kovrel
