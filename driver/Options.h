// The option catalogue of the program: the registered options with their help texts, the
// validated values (TCmdParams), the image operations in command-line order (TCmdMultiParams),
// the usage, help and version screens, and the parsers of the values that are checked per file
// (resize value, image format name).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/CmdLineParser.h"
#include "imaging/Imaging.h"

namespace Kovrel {

struct TProgramState;

// ---- Values and limits ----------------------------------------------------------------------

// The option groups of the help, and the group of the extensions (hidden from the help).
inline constexpr std::string_view kOptionGroupInOut = "inout";
inline constexpr std::string_view kOptionGroupImage = "img";
inline constexpr std::string_view kOptionGroupInfo = "info";
inline constexpr std::string_view kOptionGroupExtension = "extension";

// The address `--home` opens and the version text names.
inline constexpr std::string_view kHomePageUrl = "https://kovrel.example.org";
// The version and build date the version text shows.
inline constexpr std::string_view kProgramVersion = "1.0 BETA 1";
inline constexpr std::string_view kBuildDate = "2017.12.29";

// The line break inside composed console messages.
#ifdef _WIN32
inline constexpr std::string_view kConsoleLineBreak = "\r\n";
#else
inline constexpr std::string_view kConsoleLineBreak = "\n";
#endif

// Passed unchanged to the core's resize operation as its filter kind.
enum class TResizeFilter : std::int32_t { Nearest = 0, Bilinear = 1, Bicubic = 2, Lanczos = 3 };
static_assert(static_cast<std::int32_t>(TResizeFilter::Nearest) == 0 &&
              static_cast<std::int32_t>(TResizeFilter::Bilinear) == 1 &&
              static_cast<std::int32_t>(TResizeFilter::Bicubic) == 2 &&
              static_cast<std::int32_t>(TResizeFilter::Lanczos) == 3);

// None leaves the core's BMP RLE option as it is; the others are acted on per file.
enum class TBmpRleMode : std::int32_t { None = 0, Yes = 1, No = 2, Auto = 3 };
static_assert(static_cast<std::int32_t>(TBmpRleMode::None) == 0 &&
              static_cast<std::int32_t>(TBmpRleMode::Yes) == 1 &&
              static_cast<std::int32_t>(TBmpRleMode::No) == 2 &&
              static_cast<std::int32_t>(TBmpRleMode::Auto) == 3);

inline constexpr std::int32_t kDefaultRecurseDepth = 100;
inline constexpr std::int32_t kPngLevelMin = 0;
inline constexpr std::int32_t kPngLevelMax = 9;
inline constexpr std::int32_t kJpegQualityMin = 1;
inline constexpr std::int32_t kJpegQualityMax = 100;
inline constexpr std::int32_t kColorCountMin = 2;
inline constexpr std::int32_t kColorCountMax = 4096;
// Float limits are 32-bit floats and are compared as such (0.01 is accepted for gamma).
inline constexpr float kBrightnessMin = -100.0f;
inline constexpr float kBrightnessMax = 100.0f;
inline constexpr float kContrastMin = -100.0f;
inline constexpr float kContrastMax = 100.0f;
inline constexpr float kGammaMin = 0.01f;
inline constexpr float kGammaMax = 50.0f;
inline constexpr std::int32_t kChannelValueMin = 0;
inline constexpr std::int32_t kChannelValueMax = 255;
// --jobs: more threads than this would only cost memory.
inline constexpr std::int32_t kJobsMin = 1;
inline constexpr std::int32_t kJobsMax = 1024;

// The validated options of the run.
struct TCmdParams {
    std::vector<std::string> Files;  // input names and masks, in command-line order
    std::string OutputFile;
    std::string OutputDir;
    std::string OutputPrefix;
    std::string OutputSuffix;
    bool Overwrite = false;
    bool Recurse = false;
    std::int32_t RecurseDepth = kDefaultRecurseDepth;
    bool LogToFile = false;
    std::string LogFile;
    bool ShowInfo = false;
    bool PngLevelSet = false;
    std::uint8_t PngCompressionLevel = 0;
    TResizeFilter ResizeFilter = TResizeFilter::Lanczos;
    bool LogAppend = false;
    TBmpRleMode BmpRleMode = TBmpRleMode::None;
    bool AcceptDirSymlinks = false;
    bool AcceptFileSymlinks = false;
    bool ForceSave = false;
    std::string OutputFormat;

    // Extensions (long options that the help does not list; the README and the man page
    // describe them). Without them the run is as the options above make it.
    std::int32_t Jobs = 1;       // --jobs: files worked on at once
    std::string ReportJsonFile;  // --report-json: where the JSON report goes ("" none)
    bool DryRun = false;         // --dry-run: check and name, write nothing
    bool Strict = false;         // --strict: exit code 2 when any file failed
};

// One image operation as given on the command line.
struct TCmdMultiParam {
    std::string OptionName;     // as typed, short or long, without dashes
    std::string OptionValue;    // one pair of surrounding double quotes removed
    float FloatValue = 0.0f;    // -b, -c, -g, -gr, -gg, -gb, -rt
    std::int32_t IntValue = 0;  // -cr, -cg, -cb, -ca, -cc
};

// One entry per occurrence of an image option, in command-line order.
using TCmdMultiParams = std::vector<TCmdMultiParam>;

// ---- Option handling ------------------------------------------------------------------------

// The defaults of every field, with an empty input list.
void InitParams(TCmdParams& params);

// Parses the process's arguments, serves help, version and home-page requests (each ends the
// run with code 0), validates every value in the fixed order (the first invalid one ends the
// run through ExitWithError) and gathers the image operations into `state.ImageOps`.
void ParseCommandLine(TProgramState& state);

// Walks the parser's classified parameters in command-line order and appends one entry per
// image option to `state.ImageOps`; an invalid value ends the run through ExitWithError.
void ValidateImageOptions(TProgramState& state, const TRQCmdLineParser& parser);

// The usage lines, one console line each.
void ShowShortUsage(std::string_view appName);
// The version lines; with `exitAfter` the run then ends with code 0.
void ShowVersion(bool exitAfter);
// Version, usage, the option tables and the value descriptions; ends the run with code 0.
[[noreturn]] void ShowHelp(const TProgramState& state);

// ---- Values checked per file ----------------------------------------------------------------

struct TResizeSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    friend bool operator==(const TResizeSize&, const TResizeSize&) = default;
};

// The target size a resize value ("800x600", "800", "0x600", "50%", "0x50%", "50%x25%" ...)
// gives for a source of `sourceWidth` x `sourceHeight`; "0x0" keeps the source size. Empty
// when the value is invalid or the size does not fit a signed 32-bit integer.
[[nodiscard]] std::optional<TResizeSize> ParseResizeValue(std::string_view value,
                                                          std::int32_t sourceWidth,
                                                          std::int32_t sourceHeight);

// The pixel format an `-if` name stands for (case-insensitive: Gray8, Gray8A, Gray16, Gray16A,
// Index8, RGB24, RGBA32, RGB48, RGBA64); empty for any other name.
[[nodiscard]] std::optional<TPixelFormat> ParseImageFormatName(std::string_view name);

// ---- Pieces the option handling is made of --------------------------------------------------

namespace Detail {

// Registers every option (settings included) on a fresh parser, in catalogue order, and
// returns the option tables of the full help.
std::string RegisterOptions(TRQCmdLineParser& parser, std::string_view defaultLogFile);

enum class TInfoRequest { None = 0, Help = 1, Version = 2, Home = 3 };

// The information request of a parsed command line, in the order they are served.
// `noArguments`: the process got no arguments at all (not even empty ones).
TInfoRequest FindInfoRequest(const TRQCmdLineParser& parser, bool noArguments);

// Validates the option values of a parsed command line in the fixed order and fills `params`;
// returns the message of the first invalid value. The JPEG core options are set on the way.
std::optional<std::string> ValidateOptionValues(const TRQCmdLineParser& parser,
                                                std::string_view defaultLogFile,
                                                TCmdParams& params);

// Validates the values of the extension options and fills `params`; returns the message of the
// first invalid value. Checked after every other option.
std::optional<std::string> ValidateExtensionOptions(const TRQCmdLineParser& parser,
                                                    TCmdParams& params);

// Appends the image operations of a parsed command line to `ops`; returns the message of the
// first invalid value.
std::optional<std::string> CollectImageOptions(const TRQCmdLineParser& parser,
                                               TCmdMultiParams& ops);

// The whole option handling on the given arguments (program name excluded) instead of the
// process's own.
void ParseCommandLine(TProgramState& state, const TArgv& args);

// Sets a numbered core option. The result is not consulted: an id whose handler is not
// registered simply has no effect.
void SetCoreOption(std::int32_t id, std::int32_t value);

// Decimal digits with an optional sign, nothing else, within the signed 32-bit range.
[[nodiscard]] bool TryReadInteger(std::string_view text, std::int32_t& value);

// Round to the nearest integer, halves to even.
double RoundHalfEven(double value);

// The texts of the usage, version and help screens, one entry per console line.
std::vector<std::string> ShortUsageLines(std::string_view appName);
std::vector<std::string> VersionLines();
// The end of the full help: the resize values and the image format names explained.
std::vector<std::string> HelpValueLines();

// The names `-rsf` accepts (any letter case), in the order of TResizeFilter.
const std::array<std::string_view, 4>& ResizeFilterNames();
// The names `-if` accepts (any letter case) and their pixel formats.
struct TImageFormatName {
    std::string_view Name;
    TPixelFormat Format;
};
std::span<const TImageFormatName> ImageFormatNames();

}  // namespace Detail

}  // namespace Kovrel
