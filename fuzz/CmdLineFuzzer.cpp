// The command-line parser and the driver's validation on arbitrary arguments.
//
// The first byte sets the parser up, the rest is the arguments, separated by NUL bytes:
//   bits 0-1  usage layout (3 is out of range)
//   bit 2     a stop marker of its own ("++") instead of "--"
//   bit 3     duplicate registrations allowed
//   bits 4-5  that many arguments first become options of their own (short name, long name and
//             description separated by '|'; the value kind from the first character), so that
//             the usage text meets odd names too
// The same bytes are also split as one command-line text. Then the driver's option catalogue
// parses the arguments and validates them as a run would, without ending the process, and the
// per-file values (resize value, image format name) are parsed for a few source sizes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/CmdLineParser.h"
#include "driver/Options.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace Kovrel;

constexpr std::size_t kMaxArguments = 64;

std::vector<std::string> SplitArguments(std::string_view bytes) {
    std::vector<std::string> args;
    if (bytes.empty()) return args;
    std::size_t start = 0;
    while (start <= bytes.size() && args.size() < kMaxArguments) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        args.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::vector<std::string_view> SplitBar(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('|', start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Every query of a parsed parser, and the help text in the three layouts.
void Exercise(TRQCmdLineParser& parser) {
    parser.Parse();
    for (const TClpOption& option : parser.Options()) {
        (void)parser.IsOptionPresent(option.ShortName);
        (void)parser.IsLongOptionPresent(option.LongName);
        (void)parser.GetOptionValue(option.ShortName.empty() ? option.LongName : option.ShortName,
                                    "default");
    }
    for (const TClpError& error : parser.Errors())
        KOVREL_FUZZ_CHECK(error.Position >= 0 && error.Position < parser.ParamCount());
    for (std::int32_t i = -1; i <= parser.ParamCount(); ++i) (void)parser.Params(i);
    for (std::int32_t i = -1; i <= parser.UnknownParamCount(); ++i) (void)parser.UnknownParams(i);
    for (std::int32_t i = -1; i <= parser.SkippedParamCount(); ++i) (void)parser.SkippedParams(i);
    (void)parser.UsageText("  ", "", 80, " ", 30);
}

void FuzzParser(std::uint8_t setup, const std::vector<std::string>& args, std::string_view text) {
    TRQCmdLineParser parser;
    parser.SetUsageFormat(setup & 3);
    if ((setup & 4) != 0) parser.SetStopParsingMarker("++");
    parser.SetAllowDuplicates((setup & 8) != 0);
    const std::size_t ownOptions = std::min<std::size_t>((setup >> 4) & 3, args.size());
    for (std::size_t i = 0; i < ownOptions; ++i) {
        const std::vector<std::string_view> parts = SplitBar(args[i]);
        const auto part = [&](std::size_t n) { return n < parts.size() ? parts[n] : ""; };
        const auto kind = static_cast<TClpValueKind>(
            part(0).empty() ? 0 : static_cast<unsigned char>(part(0)[0]) % 3);
        parser.RegisterOption(part(0), part(1), kind, false, part(2), "ARG", "");
    }
    parser.SetArgv(TArgv(args.begin() + static_cast<std::ptrdiff_t>(ownOptions), args.end()));
    Exercise(parser);

    TRQCmdLineParser fromText;
    fromText.SetCommandLineText(text);
    Exercise(fromText);
    (void)Detail::SplitCommandLineText(text);
    (void)TrimQuotes(text);
    (void)WrapText(text, 80, setup % 40, (setup & 64) != 0, ' ', "\n");
}

void FuzzDriverOptions(const std::vector<std::string>& args) {
    // The catalogue is registered once; each input parses a copy.
    static const TRQCmdLineParser catalogue = [] {
        TRQCmdLineParser p;
        (void)Detail::RegisterOptions(p, "kovrel.log");
        return p;
    }();
    TRQCmdLineParser parser = catalogue;
    parser.SetArgv(args);
    parser.Parse();
    (void)Detail::FindInfoRequest(parser, args.empty());

    TCmdParams params;
    InitParams(params);
    if (!Detail::ValidateOptionValues(parser, "kovrel.log", params)) {
        KOVREL_FUZZ_CHECK(!params.Files.empty());
        KOVREL_FUZZ_CHECK(params.RecurseDepth >= 0);
    }
    TCmdMultiParams ops;
    (void)Detail::CollectImageOptions(parser, ops);

    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const TResizeSize sources[] = {{1, 1}, {640, 480}, {kMax, 1}, {3, kMax}};
    for (const TCmdMultiParam& op : ops) {
        for (const TResizeSize& source : sources) {
            const auto size = ParseResizeValue(op.OptionValue, source.Width, source.Height);
            if (size) KOVREL_FUZZ_CHECK(size->Width >= 0 && size->Height >= 0);
        }
        (void)ParseImageFormatName(op.OptionValue);
    }
    for (const std::string& arg : args) {
        std::int32_t value = 0;
        (void)Detail::TryReadInteger(arg, value);
        (void)ParseResizeValue(arg, 640, 480);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Fuzz::Initialize(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::TInputScope scope;
    if (size < 1 || size > 1 << 16) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> args = SplitArguments(rest);
    FuzzParser(data[0], args, rest);
    FuzzDriverOptions(args);
    return 0;
}
