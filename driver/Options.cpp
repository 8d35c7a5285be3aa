/*
 * Registers the program's options, turns a command line into settings and prints the help and
 * version texts. HandleCommandLine fixes the order: RegisterOptions, the parse, a check for help,
 * version or home requests, then the validators. The validators fill TProgramState's CmdParams and
 * ImageOps and return an error text at the first bad value, which goes to ExitWithError. Settings
 * with one value per run land in CmdParams, image operations in ImageOps in command-line order,
 * and the JPEG settings go straight to the imaging library through SetCoreOption. Resize values
 * and image format names are kept as text there, and ParseResizeValue and ParseImageFormatName
 * interpret such text.
 */
#include "driver/Options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "driver/Program.h"
#include "imaging/ImagingFileFormat.h"
#include "info/TextUtils.h"
#include "platform/Platform.h"

namespace Kovrel {

namespace {

constexpr std::string_view kGroupInOut = kOptionGroupInOut;
constexpr std::string_view kGroupImage = kOptionGroupImage;
constexpr std::string_view kGroupInfo = kOptionGroupInfo;
// The long options this program adds; they are hidden from the help.
constexpr std::string_view kGroupExtension = kOptionGroupExtension;

// Characters that may not stand in a file name (or an extension).
constexpr std::string_view kInvalidFileNameChars = "?*:/\\<>|";

const std::string kDashLine(80, '-');

// Changes ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the locale. ParseResizeValue uses it so that "800X600" splits at the same letter as "800x600".
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Removes spaces and control characters from both ends.
std::string Trim(std::string_view s) {
    // The cast matters where char is signed: a byte of 0x80 or above, as in UTF-8 text, would
    // compare as negative and be cut off as if it were a control character.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string IntText(std::int32_t value) { return std::to_string(value); }

std::string IntRange(std::int32_t low, std::int32_t high) {
    return IntText(low) + ".." + IntText(high);
}

std::string FloatRange(float low, float high) {
    return FormatFloat2(static_cast<double>(low)) + ".." + FormatFloat2(static_cast<double>(high));
}

void WriteLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) Platform::WriteLine(line);
}

// ---- Image options ----

enum class TValueCheck { None, Float, Integer };

// How one image option is checked. CollectImageOptions looks a rule up by either name, reads the
// value as Check says and, on failure, joins MessageHead, the value and MessageTail into the error
// text. The names are views, so they must point at text that outlives the table, as the literals
// in BuildImageOptionRules do.
struct TImageOptionRule {
    std::string_view ShortName;
    std::string_view LongName;
    // None lets any text through unread; the operation then carries its value only as a string,
    // with no number set.
    TValueCheck Check = TValueCheck::None;
    // Looked at for Float rules only. When false, any number the float reader accepts will pass.
    bool Ranged = false;
    float FloatMin = 0, FloatMax = 0;
    // Applied to every Integer rule, whatever Ranged says. Like the float bounds, both ends are
    // included in the range.
    std::int32_t IntMin = 0, IntMax = 0;
    std::string MessageHead;  // before the value
    std::string MessageTail;  // after the value
};

// Lists the options that become image operations. The names must match those given to
// RegisterOptions, because CollectImageOptions compares them with the parsed names; an option that
// is registered but has no rule here yields no operation. That is the case for "rsf", which only
// sets a parameter in ValidateOptionValues.
std::vector<TImageOptionRule> BuildImageOptionRules() {
    // The tails are built from the same limit constants that go into the rules, so the range
    // quoted in a message cannot drift from the range that is tested. The four gamma options share
    // one tail, as do the four channel options.
    const std::string floatTail = ". Expected float number in range ";
    const std::string brightness = floatTail + FloatRange(kBrightnessMin, kBrightnessMax);
    const std::string contrast = floatTail + FloatRange(kContrastMin, kContrastMax);
    const std::string gamma = floatTail + FloatRange(kGammaMin, kGammaMax);
    const std::string channel =
        ". Expected integer in range " + IntRange(kChannelValueMin, kChannelValueMax);
    auto floatRule = [](std::string_view s, std::string_view l, float lo, float hi,
                        std::string head, std::string tail) {
        return TImageOptionRule{s, l, TValueCheck::Float, true,           lo, hi,
                                0, 0, std::move(head),    std::move(tail)};
    };
    auto intRule = [](std::string_view s, std::string_view l, std::int32_t lo, std::int32_t hi,
                      std::string head, std::string tail) {
        return TImageOptionRule{s,  l,  TValueCheck::Integer, true,           0, 0,
                                lo, hi, std::move(head),      std::move(tail)};
    };
    auto plainRule = [](std::string_view s, std::string_view l) {
        return TImageOptionRule{s, l, TValueCheck::None, false, 0, 0, 0, 0, {}, {}};
    };
    std::vector<TImageOptionRule> rules;
    rules.push_back(floatRule("b", "brightness", kBrightnessMin, kBrightnessMax,
                              "Invalid brightness value: ", brightness));
    rules.push_back(floatRule("c", "contrast", kContrastMin, kContrastMax,
                              "Invalid contrast value: ", contrast));
    rules.push_back(floatRule("g", "gamma", kGammaMin, kGammaMax, "Invalid gamma value: ", gamma));
    rules.push_back(floatRule("gr", "gamma-red", kGammaMin, kGammaMax,
                              "Invalid gamma value for red channel: ", gamma));
    rules.push_back(floatRule("gg", "gamma-green", kGammaMin, kGammaMax,
                              "Invalid gamma value for green channel: ", gamma));
    rules.push_back(floatRule("gb", "gamma-blue", kGammaMin, kGammaMax,
                              "Invalid gamma value for blue channel: ", gamma));
    rules.push_back(intRule("cr", "channel-red", kChannelValueMin, kChannelValueMax,
                            "Invalid value for red channel: ", channel));
    rules.push_back(intRule("cg", "channel-green", kChannelValueMin, kChannelValueMax,
                            "Invalid value for green channel: ", channel));
    rules.push_back(intRule("cb", "channel-blue", kChannelValueMin, kChannelValueMax,
                            "Invalid value for blue channel: ", channel));
    rules.push_back(intRule("ca", "channel-alpha", kChannelValueMin, kChannelValueMax,
                            "Invalid value for alpha channel: ", channel));
    // Any angle is accepted; the float reader already refuses infinities and NaN.
    TImageOptionRule rotate =
        floatRule("rt", "rotate", 0, 0, "Invalid angle value: ", ". Expected float number.");
    // floatRule turns Ranged on, and the two zeros passed above are only fillers. Left on, it
    // would make 0 the only accepted angle.
    rotate.Ranged = false;
    rules.push_back(std::move(rotate));
    rules.push_back(
        intRule("cc", "color-count", kColorCountMin, kColorCountMax, "Invalid number of colors: ",
                ". Expected integer in range " + IntRange(kColorCountMin, kColorCountMax)));
    // Checked per file (resize, image format) or taking no value.
    rules.push_back(plainRule("fv", "flip-vertical"));
    rules.push_back(plainRule("fh", "flip-horizontal"));
    rules.push_back(plainRule("ic", "invert-colors"));
    rules.push_back(plainRule("gs", "grayscale"));
    rules.push_back(plainRule("rs", "resize"));
    rules.push_back(plainRule("if", "image-format"));
    return rules;
}

// Built on the first call and shared by later ones, since the message texts need string work that
// would otherwise be repeated for every parsed option.
const std::vector<TImageOptionRule>& ImageOptionRules() {
    static const std::vector<TImageOptionRule> rules = BuildImageOptionRules();
    return rules;
}

bool IsOptionParam(TClpParamType type) {
    return type == TClpParamType::ShortOption || type == TClpParamType::ShortOptionWithValue ||
           type == TClpParamType::LongOption || type == TClpParamType::LongOptionWithValue;
}

// ---- Option handling on one parser ----

void HandleCommandLine(TProgramState& state, TRQCmdLineParser& parser, bool noArguments) {
    // Registration has to come before Parse, which needs to know the names and which options take
    // a value. The help text is stored now because ShowHelp prints it from the state and has no
    // parser to ask.
    state.OptionsHelpText = Detail::RegisterOptions(parser, state.DefaultLogFile);
    parser.Parse();
    // Information requests are served before any value is validated, so asking for help works
    // without an input file and even beside a bad value such as "-jpgq abc". The Help and Home
    // cases have no break: they count on ExitWithMessage ending the run.
    switch (Detail::FindInfoRequest(parser, noArguments)) {
        case Detail::TInfoRequest::Help:
            ShowHelp(state);
        case Detail::TInfoRequest::Version:
            ShowVersion(true);
            break;
        case Detail::TInfoRequest::Home:
            // Whether a browser starts or not, the request is served.
            (void)Platform::OpenUrl(std::string(kHomePageUrl));
            ExitWithMessage({}, kExitSuccess);
        case Detail::TInfoRequest::None:
            break;
    }
    if (const auto error =
            Detail::ValidateOptionValues(parser, state.DefaultLogFile, state.CmdParams))
        ExitWithError(state, *error);
    // Runs after the general options, so when both a general and an image option are wrong, the
    // general one is reported. The options of the extension group come last.
    ValidateImageOptions(state, parser);
    if (const auto error = Detail::ValidateExtensionOptions(parser, state.CmdParams))
        ExitWithError(state, *error);
}

}  // namespace

// ---- Detail ---------------------------------------------------------------------------------

namespace Detail {

// ValidateOptionValues casts the position of a name straight to TResizeFilter, so a filter added,
// removed or moved in the enum must change in the same place here.
const std::array<std::string_view, 4>& ResizeFilterNames() {
    // In the order of TResizeFilter.
    static constexpr std::array<std::string_view, 4> kNames = {"Nearest", "Bilinear", "Bicubic",
                                                               "Lanczos"};
    return kNames;
}

// Pairs the names typed by the user with pixel formats. The typed name puts alpha last while the
// enumerator may put it first, as with "RGBA32" and A8R8G8B8. The span refers to a static array,
// so it stays valid after the return.
std::span<const TImageFormatName> ImageFormatNames() {
    static constexpr TImageFormatName kFormats[] = {
        {"Gray8", TPixelFormat::Gray8},         {"Gray8A", TPixelFormat::A8Gray8},
        {"Gray16", TPixelFormat::Gray16},       {"Gray16A", TPixelFormat::A16Gray16},
        {"Index8", TPixelFormat::Index8},       {"RGB24", TPixelFormat::R8G8B8},
        {"RGBA32", TPixelFormat::A8R8G8B8},     {"RGB48", TPixelFormat::R16G16B16},
        {"RGBA64", TPixelFormat::A16R16G16B16},
    };
    return kFormats;
}

// The value goes to the imaging library and not into TCmdParams, so InitParams does not undo it.
// The result of SetOption is dropped, which is why ValidateOptionValues tests the JPEG quality
// range before calling.
void SetCoreOption(std::int32_t id, std::int32_t value) { (void)SetOption(id, value); }

// Reads an optional sign followed by decimal digits and nothing else: an empty text, a lone "-",
// spaces, or a trailing letter all fail. On failure `value` is left untouched, so a caller's
// default survives. Callers that want to allow surrounding blanks trim first.
bool TryReadInteger(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return false;
    // One more than the largest 32-bit value, because the negative side reaches one further:
    // "-2147483648" is valid while "2147483648" is not. The loop lets this magnitude through for
    // both signs, and the test after the loop refuses the positive one. As the magnitude never
    // exceeds this limit before the next multiplication by ten, the 64-bit arithmetic cannot
    // overflow.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > kLimit) return false;  // stops long digit runs before they overflow
    }
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<std::int32_t>::max()) return false;
    value = static_cast<std::int32_t>(result);
    return true;
}

// Rounds to the nearest whole number, with exact halves going to the even neighbour: 2.5 gives 2,
// 3.5 gives 4. Working from the floor makes this hold for negative input too: -2.5 has floor -3
// and fraction 0.5, and since -3 is odd the result is -2. std::round would give 3 for 2.5, which
// would change computed image sizes by a pixel.
double RoundHalfEven(double value) {
    const double low = std::floor(value);
    const double fraction = value - low;
    if (fraction < 0.5) return low;
    if (fraction > 0.5) return low + 1;
    return std::fmod(low, 2.0) == 0.0 ? low : low + 1;
}

// Fills the option table and returns the finished option part of the help. It must run before
// Parse. The table also feeds the manual page and the completion script, so a change to a name,
// value form or description here shows up in those as well.
std::string RegisterOptions(TRQCmdLineParser& parser, std::string_view defaultLogFile) {
    parser.SetUsageFormat(2);
    // Repeating an image option is meaningful: CollectImageOptions makes one operation of each
    // occurrence, so "-rt 90 -b 10 -rt 90" yields three steps.
    parser.SetAllowDuplicates(true);

    using enum TClpValueKind;
    // Registers a visible option under both of its names. The `false` is the hidden flag, which
    // the extension helper further down sets to true.
    auto add = [&parser](std::string_view shortName, std::string_view longName, TClpValueKind kind,
                         std::string_view argName, std::string_view group,
                         const std::string& description) {
        parser.RegisterOption(shortName, longName, kind, false, description, argName, group);
    };
    const std::string gammaRange = FloatRange(kGammaMin, kGammaMax);
    auto gammaText = [&gammaRange](std::string_view which) {
        return "Gamma correction value for " + std::string(which) + ". Float number in range " +
               gammaRange + " (1 - no change).";
    };
    // The alpha text differs from that of the colors in its opening and in explaining the two ends
    // of the range.
    auto channelText = [](std::string_view color) {
        const bool alpha = color == "alpha";
        std::string text = alpha ? "Sets the value of the %COLOR% channel of the image. "
                                   "Integer in range "
                                 : "Sets the value of the %COLOR% channel of each pixel in the "
                                   "image. Integer in range ";
        text += IntRange(kChannelValueMin, kChannelValueMax);
        // Both templates hold the placeholder, so find cannot fail here. The 7 is the length of
        // "%COLOR%" and has to change along with it.
        text.replace(text.find("%COLOR%"), 7, color);
        text += alpha ? " (" + IntText(kChannelValueMin) + " - fully transparent, " +
                            IntText(kChannelValueMax) + " - opaque)."
                      : std::string(".");
        return text;
    };

    add("o", "output-file", ValueRequired, "FILE", kGroupInOut, "Output file name.");
    add("f", "format", ValueRequired, "EXT", kGroupInOut,
        "Output file format (extension without dot): "
        "JPG, PNG, BMP, GIF, DDS, JNG, MNG, PGM, PPM, PFM, PSD, TGA, XPM");
    add("od", "output-dir", ValueRequired, "DIR", kGroupInOut,
        "Output directory. If not specified, the directory with the source file will be used.");
    add("ov", "overwrite", NoValue, "", kGroupInOut,
        "Overwrite existing files. If you do not specify the -ov switch and the target file "
        "already exists, the program will create a new file with a numeric suffix.");
    add("r", "recurse", ValueOptional, "X", kGroupInOut,
        "Recurse subdirectories to X directory (default " + IntText(kDefaultRecurseDepth) + ").");
    add("op", "output-prefix", ValueRequired, "STR", kGroupInOut, "Output file(s) prefix.");
    add("os", "output-suffix", ValueRequired, "STR", kGroupInOut, "Output file(s) suffix.");
    add("sld", "dir-symlink", NoValue, "", kGroupInOut,
        "Accept symbolic links to directories when searching for files.");
    add("slf", "file-symlink", NoValue, "", kGroupInOut,
        "Accept symbolic links to files when searching for files.");
    add("fs", "force-save", NoValue, "", kGroupInOut,
        "Forces the saving of the target file, even if no operation has been performed on the "
        "source image.");
    add("pngcl", "png-compression-level", ValueRequired, "X", kGroupInOut,
        "PNG compression level. Integer in range " + IntRange(kPngLevelMin, kPngLevelMax) + " (" +
            IntText(kPngLevelMin) + " - no compression, " + IntText(kPngLevelMax) +
            " - best compression).");
    add("bmprle", "bitmap-RLE", ValueOptional, "y|n|auto", kGroupInOut,
        "Use RLE compression in bitmaps. y - use RLE, n - dont use RLE, auto - detect best "
        "option. Default: auto");
    add("jpgq", "jpeg-quality", ValueRequired, "X", kGroupInOut,
        "JPEG quality. Integer in range " + IntRange(kJpegQualityMin, kJpegQualityMax) + " (" +
            IntText(kJpegQualityMin) + " - the worst, " + IntText(kJpegQualityMax) +
            " - best qaulity)");
    add("jpgp", "jpeg-progressive", NoValue, "", kGroupInOut, "Create progressive JPEG files.");
    add("lf", "log-file", ValueOptional, "FILE", kGroupInOut,
        "Log file name. Default " + std::string(defaultLogFile));
    add("lfm", "log-mode", ValueRequired, "MODE", kGroupInOut,
        "Logging mode: Append, Overwrite. Default: Overwrite");

    add("rs", "resize", ValueRequired, "VAL", kGroupImage,
        "Resize image. Resize value can be given in a form: WxH, W, W%, 0xH, 0xH%. See "
        "description below.");
    // The filter names are typed out in this text and not taken from ResizeFilterNames, so a new
    // filter has to be added in both places.
    add("rsf", "resize-filter", ValueRequired, "FLT", kGroupImage,
        "Resize filter. Available filters: Nearest, Bilinear, Bicubic, Lanczos. Default: "
        "Lanczos.");
    // The same holds for the formats: this list, ImageFormatNames and the descriptions in
    // HelpValueLines need to agree.
    add("if", "image-format", ValueRequired, "FMT", kGroupImage,
        "Output image format. Available formats: Gray8, Gray8A, Gray16, Gray16A, Index8, RGB24, "
        "RGBA32, RGB48, RGBA64. See description below.");
    add("cc", "color-count", ValueRequired, "X", kGroupImage,
        "Reduces the number of colors in the image to X colors. Integer in range " +
            IntRange(kColorCountMin, kColorCountMax));
    add("b", "brightness", ValueRequired, "X", kGroupImage,
        "X - brightness value. Float number in range " +
            FloatRange(kBrightnessMin, kBrightnessMax) +
            " (0 - no change, X<0 - darker image, X>0 - brighter).");
    add("c", "contrast", ValueRequired, "X", kGroupImage,
        "X - contrast value. Float number in range " + FloatRange(kContrastMin, kContrastMax) +
            " (0 - no change, X<0 - less contrast, X>0 - greater contrast).");
    add("g", "gamma", ValueRequired, "X", kGroupImage, gammaText("all color channels"));
    add("gr", "gamma-red", ValueRequired, "X", kGroupImage, gammaText("the red color channel"));
    add("gg", "gamma-green", ValueRequired, "X", kGroupImage, gammaText("the green color channel"));
    add("gb", "gamma-blue", ValueRequired, "X", kGroupImage, gammaText("the blue color channel"));
    add("cr", "channel-red", ValueRequired, "X", kGroupImage, channelText("red"));
    add("cg", "channel-green", ValueRequired, "X", kGroupImage, channelText("green"));
    add("cb", "channel-blue", ValueRequired, "X", kGroupImage, channelText("blue"));
    add("ca", "channel-alpha", ValueRequired, "X", kGroupImage, channelText("alpha"));
    add("gs", "grayscale", NoValue, "", kGroupImage, "Convert colors to grayscale.");
    add("ic", "invert-colors", NoValue, "", kGroupImage, "Invert colors.");
    add("fv", "flip-vertical", NoValue, "", kGroupImage,
        "Flip image vertically (around the horizontal axis).");
    add("fh", "flip-horizontal", NoValue, "", kGroupImage,
        "Flip image horizontally (around the vertical axis).");
    add("rt", "rotate", ValueRequired, "X", kGroupImage,
        "Rotate the image by an angle of X in a clockwise direction (float number)");

    add("i", "info", NoValue, "", kGroupInfo, "Show technical information about the input file.");
    add("h", "help", NoValue, "", kGroupInfo, "Show this help.");
    // A hidden alias for help, with no group and no description. FindInfoRequest tests for it by
    // this name, separately from "help".
    parser.RegisterShortOption("?", NoValue, true, "", "", "");
    parser.RegisterLongOption("home", NoValue, false,
                              "Opens the program homepage in the default browser, where you can "
                              "find more detailed information.",
                              "", kGroupInfo);
    add("V", "version", NoValue, "", kGroupInfo, "Show application version.");

    // Extensions: hidden, so that the help and the usage keep their texts.
    const auto extension = [&parser](std::string_view longName, TClpValueKind kind,
                                     std::string_view argName, const std::string& description) {
        parser.RegisterLongOption(longName, kind, true, description, argName, kGroupExtension);
    };
    extension("jobs", ValueRequired, "N",
              "Number of files worked on at once: an integer in range " +
                  IntRange(kJobsMin, kJobsMax) +
                  ", or auto for the number of processors. The results, the console output and "
                  "the log are those of one job; only the times differ. Default: 1.");
    extension("report-json", ValueRequired, "FILE",
              "Write a JSON report of the run to FILE: every file in input order with its "
              "input and output paths, outcome, error message, sizes, dimensions, pixel format "
              "and operations, then the summary. The console and the log are unchanged.");
    extension("dry-run", NoValue, "",
              "Check the files and show the output name each would get (numbered names "
              "included, as if the earlier results had been written), without writing any "
              "file or the log; with --report-json the report is the plan.");
    extension("strict", NoValue, "",
              "Exit with code 2 when any file failed (unsupported, a load or a save error).");

    // One layout for all groups, so that the columns of the three sections line up.
    auto usage = [&parser](std::string_view group) {
        return parser.UsageText("  ", group, 102, "  ", 30);
    };
    const std::string lb(kConsoleLineBreak);
    // Joins the three visible groups only; the extension group is not asked for. Neither the last
    // group nor the whole text gets a line break added at its end here, as ShowHelp prints it with
    // WriteLine.
    return "Input/output options:" + lb + usage(kGroupInOut) + lb + lb +
           "Image manipulation:" + lb + usage(kGroupImage) + lb + lb + "Information:" + lb +
           usage(kGroupInfo);
}

// Picks a single request when several are given: help wins over version, and version over home,
// whatever their order on the command line. An empty command line counts as a request for help, so
// it never reaches the "No input files specified." error.
TInfoRequest FindInfoRequest(const TRQCmdLineParser& parser, bool noArguments) {
    if (noArguments || parser.IsLongOptionPresent("help") || parser.IsOptionPresent("?"))
        return TInfoRequest::Help;
    if (parser.IsOptionPresent("version")) return TInfoRequest::Version;
    if (parser.IsOptionPresent("home")) return TInfoRequest::Home;
    return TInfoRequest::None;
}

// Needs a parser that has already parsed. The checks run in a fixed order and the first failure
// returns its message, leaving `params` with whatever was stored up to then. Options that take a
// value leave their field alone when absent, so the caller's defaults stay, whereas plain switches
// such as Overwrite are set either way. Files are appended, so a second call on the same `params`
// would list them twice.
std::optional<std::string> ValidateOptionValues(const TRQCmdLineParser& parser,
                                                std::string_view defaultLogFile,
                                                TCmdParams& params) {
    const std::string lb(kConsoleLineBreak);

    if (parser.IsOptionPresent("rsf")) {
        const std::string filter = AsciiLowerCase(parser.GetOptionValue("rsf"));
        const auto& names = Detail::ResizeFilterNames();
        const auto found = std::find_if(names.begin(), names.end(), [&](std::string_view name) {
            return AsciiLowerCase(name) == filter;
        });
        if (found == names.end()) return "Invalid resize filter: " + filter;
        // The position in the name list is the enum value: "bicubic" is found at index 2 and
        // becomes the third TResizeFilter.
        params.ResizeFilter = static_cast<TResizeFilter>(found - names.begin());
    }

    if (parser.IsOptionPresent("f")) {
        std::string format = Trim(parser.GetOptionValue("f"));
        if (format.empty()) return std::string("Output file format (extension) can not be blank.");
        // Characters that cannot stand in a file name are replaced, not refused, because this text
        // serves as an extension: "p:g" becomes "p_g", and a double quote becomes a single one.
        // The output file name given with -o is treated more strictly and is rejected instead.
        for (char& c : format) {
            if (c == '"')
                c = '\'';
            else if (kInvalidFileNameChars.find(c) != std::string_view::npos)
                c = '_';
        }
        params.OutputFormat = format;
    }

    if (parser.IsOptionPresent("output-suffix"))
        params.OutputSuffix = parser.GetOptionValue("output-suffix");
    if (parser.IsOptionPresent("output-prefix"))
        params.OutputPrefix = parser.GetOptionValue("output-prefix");

    params.Overwrite = parser.IsOptionPresent("ov");
    params.AcceptDirSymlinks = parser.IsOptionPresent("sld");
    params.AcceptFileSymlinks = parser.IsOptionPresent("slf");
    params.ForceSave = parser.IsOptionPresent("fs");

    if (parser.IsOptionPresent("od")) params.OutputDir = Trim(parser.GetOptionValue("od"));

    // "-lf" without a value still turns logging on, with the default file. The log mode below sets
    // only LogAppend, so "-lfm Append" on its own does not switch logging on here.
    if (parser.IsOptionPresent("lf")) {
        params.LogToFile = true;
        const std::string file = parser.GetOptionValue("lf");
        params.LogFile = file.empty() ? std::string(defaultLogFile) : file;
    }

    if (parser.IsOptionPresent("lfm")) {
        const std::string mode = parser.GetOptionValue("lfm");
        const std::string upper = AsciiUpperCase(mode);
        if (upper == "APPEND")
            params.LogAppend = true;
        else if (upper == "OVERWRITE")
            params.LogAppend = false;
        else
            return "Invalid logging mode: " + mode + lb + "Expected \"Append\" or \"Overwrite\"";
    }

    if (parser.IsOptionPresent("r")) {
        std::string depthText = Trim(parser.GetOptionValue("r", IntText(kDefaultRecurseDepth)));
        // The default passed to GetOptionValue does not cover a value made only of blanks, which
        // Trim reduces to nothing; this line gives that case the default depth too.
        if (depthText.empty()) depthText = IntText(kDefaultRecurseDepth);
        std::int32_t depth = 0;
        if (!TryReadInteger(depthText, depth) || depth < 0)
            return "Invalid recurse depth value: " + depthText + ". Should be a positive integer.";
        params.Recurse = true;
        params.RecurseDepth = depth;
    }

    if (parser.IsOptionPresent("pngcl")) {
        const std::string levelText = Trim(parser.GetOptionValue("pngcl"));
        std::int32_t level = 0;
        if (!TryReadInteger(levelText, level) || level < kPngLevelMin || level > kPngLevelMax)
            return "Invalid PNG compression level value: " + levelText +
                   ". Should be integer in range " + IntRange(kPngLevelMin, kPngLevelMax);
        params.PngLevelSet = true;
        // The narrowing cast relies on the range test just above, so the limits must stay within
        // what eight bits can hold.
        params.PngCompressionLevel = static_cast<std::uint8_t>(level);
    }

    if (parser.IsOptionPresent("bmprle")) {
        // The text as typed is kept for the error message, while the comparison uses the trimmed
        // lower-case copy. A bare "-bmprle" gives an empty value and means automatic choice.
        const std::string typed = parser.GetOptionValue("bmprle");
        const std::string mode = Trim(AsciiLowerCase(typed));
        if (mode.empty() || mode == "auto")
            params.BmpRleMode = TBmpRleMode::Auto;
        else if (mode == "y")
            params.BmpRleMode = TBmpRleMode::Yes;
        else if (mode == "n")
            params.BmpRleMode = TBmpRleMode::No;
        else
            return "Invalid value for \"bmprle\" option: " + typed +
                   " Expected: empty value or y, n, auto";
    }

    if (parser.IsOptionPresent("jpgq")) {
        const std::string qualityText = parser.GetOptionValue("jpgq");
        std::int32_t quality = 0;
        if (!TryReadInteger(qualityText, quality) || quality < kJpegQualityMin ||
            quality > kJpegQualityMax)
            return "Invalid JPEG quality value: " + qualityText + lb +
                   "Expected integer in range " + IntRange(kJpegQualityMin, kJpegQualityMax);
        SetCoreOption(kOptionJpegQuality, quality);
    }

    if (parser.IsOptionPresent("jpgp")) SetCoreOption(kOptionJpegProgressive, 1);

    // Whatever the parser did not recognise as an option is taken as an input file, followed by
    // the parameters it skipped. The emptiness test comes after the value checks above, so a bad
    // value is reported ahead of a missing file.
    for (const TClpUnknownParam& unknown : parser.UnknownParams())
        params.Files.push_back(TrimQuotes(unknown.Param, '"'));
    for (const std::string& skipped : parser.SkippedParams())
        params.Files.push_back(TrimQuotes(skipped, '"'));
    if (params.Files.empty()) return std::string("No input files specified.");

    params.ShowInfo = parser.IsOptionPresent("i");

    if (parser.IsOptionPresent("o")) {
        std::string file = parser.GetOptionValue("o");
        // Both kinds of slash are brought to the platform's own, so one search for the last
        // delimiter is enough to split off the file name.
        for (char& c : file)
            if (c == Platform::kForeignPathDelimiter) c = Platform::kPathDelimiter;
        const std::size_t delimiter = file.rfind(Platform::kPathDelimiter);
        // Only the part after the last delimiter is tested for forbidden characters. The set
        // contains the slashes and the colon, so testing the whole path would refuse every path
        // with a directory or a drive letter. Without a delimiter the entire text is the name.
        const std::string_view name = delimiter == std::string::npos
                                          ? std::string_view(file)
                                          : std::string_view(file).substr(delimiter + 1);
        if (Trim(file).empty() || name.find_first_of(kInvalidFileNameChars) != std::string::npos)
            return "Invalid output file name: " + file;
        params.OutputFile = file;
    }

    return std::nullopt;
}

// Handles the options of the extension group. It follows the same pattern as ValidateOptionValues:
// the first bad value returns its message, and Jobs keeps its earlier value when the option is
// absent.
std::optional<std::string> ValidateExtensionOptions(const TRQCmdLineParser& parser,
                                                    TCmdParams& params) {
    if (parser.IsLongOptionPresent("jobs")) {
        const std::string jobsText = Trim(parser.GetOptionValue("jobs"));
        std::int32_t jobs = 0;
        if (AsciiLowerCase(jobsText) == "auto")
            jobs = std::clamp(Platform::ProcessorCount(), kJobsMin, kJobsMax);
        else if (!TryReadInteger(jobsText, jobs) || jobs < kJobsMin || jobs > kJobsMax)
            return "Invalid number of jobs: " + jobsText + ". Expected integer in range " +
                   IntRange(kJobsMin, kJobsMax) + " or auto";
        params.Jobs = jobs;
    }
    if (parser.IsLongOptionPresent("report-json")) {
        params.ReportJsonFile = Trim(parser.GetOptionValue("report-json"));
        // Tested after trimming, so a name made only of blanks is refused as well.
        if (params.ReportJsonFile.empty()) return std::string("Report file name can not be blank.");
    }
    params.DryRun = parser.IsLongOptionPresent("dry-run");
    params.Strict = parser.IsLongOptionPresent("strict");
    return std::nullopt;
}

// Walks the parsed parameters, not the rules, so operations come out in the order they were typed
// and repeats are kept. Parameters without a rule are passed over in silence, as other functions
// deal with them. On a bad value the operations already appended stay in `ops`.
std::optional<std::string> CollectImageOptions(const TRQCmdLineParser& parser,
                                               TCmdMultiParams& ops) {
    for (const TClpParam& param : parser.Params()) {
        if (!IsOptionParam(param.ParamType)) continue;
        for (const TImageOptionRule& rule : ImageOptionRules()) {
            if (param.ParsedName != rule.ShortName && param.ParsedName != rule.LongName) continue;
            TCmdMultiParam op;
            // This is the spelling the user chose, "b" or "brightness", so code that reads the
            // operations has to recognise both forms.
            op.OptionName = param.ParsedName;
            op.OptionValue = TrimQuotes(param.ParsedValue, '"');
            const std::string invalid = rule.MessageHead + op.OptionValue + rule.MessageTail;
            if (rule.Check == TValueCheck::Float) {
                float value = 0;
                // Written as "not inside the range" instead of "below or above", so a value that
                // compares false with everything, as NaN does, would be refused and not slip
                // through.
                if (!TryReadFloat(op.OptionValue, value) ||
                    (rule.Ranged && !(value >= rule.FloatMin && value <= rule.FloatMax)))
                    return invalid;
                op.FloatValue = value;
            } else if (rule.Check == TValueCheck::Integer) {
                std::int32_t value = 0;
                if (!TryReadInteger(op.OptionValue, value) || value < rule.IntMin ||
                    value > rule.IntMax)
                    return invalid;
                op.IntValue = value;
            }
            ops.push_back(std::move(op));
            break;
        }
    }
    return std::nullopt;
}

// Takes its arguments from the caller, while the public overload reads those of the process; both
// then share HandleCommandLine. The parser lives only for this call, so everything needed later
// must have been copied into `state` by then.
void ParseCommandLine(TProgramState& state, const TArgv& args) {
    TRQCmdLineParser parser;
    parser.SetArgv(args);
    HandleCommandLine(state, parser, args.empty());
}

std::vector<std::string> ShortUsageLines(std::string_view appName) {
    return {
        "Usage: " + std::string(appName) +
            " InputFile(s) [-o FILE] [-f EXT] [-od DIR] [-r[=X]] [-op STR] [-os STR] [-sld] "
            "[-slf] [-fs] [-lf[=FILE]] [-lfm MODE] [-pngcl X] [-bmprle=[y|n|auto]] [-jpgq X] "
            "[-jpgp] [-rs VAL] [-rsf FLT] [-if FMT] [-cc X] [-b X] [-c X] [-g X] [-gr X] [-gg X] "
            "[-gb X] [-cr X] [-cg X] [-cb X] [-ca X] [-gs] [-ic] [-fv] [-fh] [rt X] [-i] [-h] "
            "[-V] [--home] [-- InputFile(s)]",
        "",
        "Mandatory arguments to long options are mandatory for short options too.",
        "Options are case-sensitive. Values are case insensitive.",
        "Options and values enclosed in square brackets are optional.",
        "Options and input files can be placed in any order, but -- (double dash)",
        "indicates the end of parsing options and all subsequent parameters are treated as "
        "filenames.",
        kDashLine,
        "If the option value is a negative number, you must use the \"=\" sign.",
        "For example, to set the contrast to \"-10\" you must use: \"-c=-10\", NOT a \"-c -10\".",
        kDashLine,
        "Output file format will be set automatically based on the file extension.",
        "",
    };
}

// Describes by hand what ParseResizeValue and ImageFormatNames accept, so a new form or format
// must be added here too. The lines are returned and not printed because the manual page is made
// from them as well.
std::vector<std::string> HelpValueLines() {
    return {
        kDashLine,
        "Resize values.",
        "W and H must be positive integers, optionally terminated by the \"%\" sign.",
        "  WxH - The size of the image will be W pixels (width) per H pixels (height).",
        "  0xH - The width of the image will be calculated automatically maintaining the "
        "original proportions.",
        "  Wx0 - The height of the image will be calculated automatically maintaining the "
        "original proportions.",
        "  W - As above.",
        "  W% - The width of the image will be W percent of the width of the source image.",
        "       The height of the image will be calculated automatically maintaining the "
        "original proportions.",
        "  0xH% - The height of the image will be H percent of the height of the source image.",
        "         The width of the image will be calculated automatically maintaining the "
        "original proportions.",
        "  W%xH% - The width of the image will be W percent of the width of the source image.",
        "          The height of the image will be H percent of the height of the source image.",
        kDashLine,
        "Image formats.",
        "  Gray8 - 8-bit grayscale",
        "  Gray8A - A8Gray8: 8-bit grayscale + alpha channel (16 bits)",
        "  Gray16 - 16-bit grayscale",
        "  Gray16A - A16Gray16: 16-bit grayscale + alpha channel (32 bits)",
        "  Index8 - 8-bit palette",
        "  RGB24 - R8G8B8: 24-bit RGB",
        "  RGBA32 - A8R8G8B8: 24-bit RGB + alpha channel (32 bits)",
        "  RGB48 - R16G16B16: 48-bit RGB",
        "  RGBA64 - A16R16G16B16: 48-bit RGB + alpha channel",
    };
}

std::vector<std::string> VersionLines() {
    return {
        "Kovrel version " + std::string(kProgramVersion) + " [" + Platform::kPlatformName + "]" +
            " (" + std::string(kBuildDate) + ")",
        "Author: Kovrel developers. Home page: " + std::string(kHomePageUrl),
    };
}

}  // namespace Detail

// ---- Public ---------------------------------------------------------------------------------

void InitParams(TCmdParams& params) { params = TCmdParams{}; }

void ParseCommandLine(TProgramState& state) {
    TRQCmdLineParser parser;
    parser.SetArgumentSource(kClpSourceArgumentList);
    // The parser fetches the process arguments by itself, so the test for an empty command line
    // has to ask the platform for the same list.
    HandleCommandLine(state, parser, Platform::ProcessArguments().empty());
}

// The operations go straight into the state, after any that are already there.
void ValidateImageOptions(TProgramState& state, const TRQCmdLineParser& parser) {
    if (const auto error = Detail::CollectImageOptions(parser, state.ImageOps))
        ExitWithError(state, *error);
}

void ShowShortUsage(std::string_view appName) { WriteLines(Detail::ShortUsageLines(appName)); }

// ShowHelp passes false, because the version lines only head the help and the rest must still be
// printed.
void ShowVersion(bool exitAfter) {
    WriteLines(Detail::VersionLines());
    if (exitAfter) ExitWithMessage({}, kExitSuccess);
}

// Needs OptionsHelpText, which HandleCommandLine fills from RegisterOptions; called earlier, it
// would print an empty option section. It finishes by asking for a successful exit, so code after
// a call is not meant to run.
void ShowHelp(const TProgramState& state) {
    ShowVersion(false);
    Platform::WriteLine("");
    ShowShortUsage(state.AppName);
    Platform::WriteLine(state.OptionsHelpText);
    WriteLines(Detail::HelpValueLines());
    ExitWithMessage({}, kExitSuccess);
}

// ---- Values checked per file ----------------------------------------------------------------

std::optional<TResizeSize> ParseResizeValue(std::string_view value, std::int32_t sourceWidth,
                                            std::int32_t sourceHeight) {
    // Spaces are dropped wherever they stand, so "800 X 600" reads as "800x600". What remains is
    // split at the first "x"; a second one ends up in the height part and makes the number reader
    // fail. A missing height counts as "0", which turns "50%" into "50%x0".
    std::string text;
    for (const char c : value)
        if (c != ' ') text += LowerChar(c);
    const std::size_t x = text.find('x');
    const std::string widthPart = x == std::string::npos ? text : text.substr(0, x);
    const std::string heightPart = x == std::string::npos ? "0" : text.substr(x + 1);
    // Two literal zeros, or a single "0", ask for the source size and return before any
    // calculation.
    if (widthPart == "0" && heightPart == "0") return TResizeSize{sourceWidth, sourceHeight};

    // A part is a pixel count, or a percentage of the source side.
    auto readPart = [](std::string_view part, std::int32_t side, double& out) {
        std::int32_t number = 0;
        if (part.find('%') != std::string_view::npos) {
            // Only the last character is taken off, so the percent sign has to be the final one:
            // "5%0" leaves "5%", which is not a number.
            if (!Detail::TryReadInteger(part.substr(0, part.size() - 1), number)) return false;
            // The product is formed in double, since a large percentage times the side could
            // exceed 32 bits. For example, 33% of 50 pixels is 16.5, which rounds to the even 16.
            out = Detail::RoundHalfEven(static_cast<double>(number) * side / 100.0);
            return true;
        }
        if (!Detail::TryReadInteger(part, number)) return false;
        out = number;
        return true;
    };
    double width = 0, height = 0;
    if (!readPart(widthPart, sourceWidth, width) || !readPart(heightPart, sourceHeight, height))
        return std::nullopt;

    // A zero side follows the other one, keeping the source proportions (in 32-bit floats).
    auto proportional = [](std::int32_t sourceSide, double otherSide, std::int32_t otherSource) {
        const float percent = otherSource == 0 ? 0.0f
                                               : static_cast<float>(otherSide) * 100.0f /
                                                     static_cast<float>(otherSource);
        const float side = static_cast<float>(sourceSide) * percent / 100.0f;
        return std::max(1.0, std::fabs(Detail::RoundHalfEven(static_cast<double>(side))));
    };
    // The width is settled first; the line for the height then uses the final width.
    if (width == 0) width = proportional(sourceWidth, height, sourceHeight);
    if (height == 0) height = proportional(sourceHeight, width, sourceWidth);

    constexpr double kMaxSide = std::numeric_limits<std::int32_t>::max();
    // The comparison is made in double before the casts, because converting a number outside the
    // 32-bit range would be undefined. It also turns away negative sides: "-50" gets a positive
    // height from the proportion, but its width of -50 fails here.
    if (!(width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide))
        return std::nullopt;
    return TResizeSize{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

// Letter case is ignored, but the name must otherwise match in full, so surrounding blanks make it
// unknown. No match gives nullopt, which leaves the reaction to the caller.
std::optional<TPixelFormat> ParseImageFormatName(std::string_view name) {
    const std::string upper = AsciiUpperCase(name);
    for (const Detail::TImageFormatName& f : Detail::ImageFormatNames())
        if (upper == AsciiUpperCase(f.Name)) return f.Format;
    return std::nullopt;
}

}  // namespace Kovrel
