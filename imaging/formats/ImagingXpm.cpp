/*
 * Reads and writes XPM pixmaps, whose C string literals carry a values line, a colour list and
 * pixel rows, in that order. Loading takes the whole text into memory, counts its quoted lines
 * against the declared sizes, fills a table from code to colour and then looks up the pixel codes
 * in it. Saving goes the other way: it numbers the distinct colours, orders them by bucket,
 * derives fixed-length codes from their positions and sends the text to the stream in buffered
 * pieces. The string views used while loading do not own their characters, so the text buffer
 * lives until the last pixel is set.
 */
#include "imaging/formats/ImagingXpm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/TextScanner.h"

namespace Kovrel {

namespace Detail {

namespace {

struct TNamedColor {
    std::string_view Name;
    TColor32 Color;
};

// Alpha is the top byte, so the first two entries are fully transparent and the others opaque.
// Names are lower case here; the lookup ignores case.
constexpr std::array<TNamedColor, 25> kNamedColors = {{
    {"transparent", 0x00000000}, {"none", 0x00000000},     {"black", 0xFF000000},
    {"blue", 0xFF0000FF},        {"green", 0xFF008000},    {"cyan", 0xFF00FFFF},
    {"red", 0xFFFF0000},         {"magenta", 0xFFFF00FF},  {"yellow", 0xFFFFFF00},
    {"white", 0xFFFFFFFF},       {"gray", 0xFFC0C0C0},     {"dkblue", 0xFF000080},
    {"dkgreen", 0xFF008000},     {"dkcyan", 0xFF008080},   {"dkred", 0xFF800000},
    {"dkmagenta", 0xFF800080},   {"dkyellow", 0xFF808000}, {"maroon", 0xFF800000},
    {"olive", 0xFF808000},       {"navy", 0xFF000080},     {"purple", 0xFF800080},
    {"teal", 0xFF008080},        {"silver", 0xFFC0C0C0},   {"lime", 0xFF00FF00},
    {"fuchsia", 0xFFFF00FF},
}};
constexpr TNamedColor kAqua = {"aqua", 0xFF00FFFF};

// Returns -1 for a character that is not a digit, which ParseXpmColor uses to refuse a value
// before it does any arithmetic.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Folds only A to Z, so the result does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<TColor32> ParseXpmColor(std::string_view value) {
    // The empty test must come first, because front() needs at least one character. An empty value
    // then takes the name path, matches nothing and ends up transparent.
    if (value.empty() || value.front() != '#') {
        for (const TNamedColor& named : kNamedColors)
            if (EqualsIgnoringCase(value, named.Name)) return named.Color;
        if (EqualsIgnoringCase(value, kAqua.Name)) return kAqua.Color;
        return TColor32{0};  // an unknown name is transparent
    }
    const std::string_view digits = value.substr(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (HexDigit(c) < 0) return std::nullopt;
    // Relies on the digit check above: a -1 cast to unsigned would spoil the sum. At most four
    // digits are passed in, so it cannot overflow.
    const auto number = [](std::string_view text) {
        std::uint64_t v = 0;
        for (const char c : text) v = v * 16 + static_cast<std::uint64_t>(HexDigit(c));
        return v;
    };
    if (digits.size() % 3 == 0 && digits.size() <= 12) {
        // Red, green and blue groups of one to four digits: the top byte of each.
        const std::size_t group = digits.size() / 3;
        std::array<std::uint32_t, 3> rgb{};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::uint64_t v = number(digits.substr(i * group, group));
            // Brings each group to eight bits. One digit is doubled (f gives 15 * 17 = 255), two
            // are kept, three lose 4 bits and four lose 8, so #123456789 gives 12, 45 and 78 in
            // hexadecimal. The one-digit case needs its own branch because group - 2 would wrap
            // around.
            rgb[i] = static_cast<std::uint32_t>(group == 1 ? v * 17 : v >> (4 * (group - 2)));
        }
        return 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
    }
    std::uint64_t v = 0;
    for (const char c : digits) {
        v = v * 16 + static_cast<std::uint64_t>(HexDigit(c));
        // Testing after each digit keeps v within 36 bits, so the 64-bit sum cannot wrap however
        // long the value is. Leading zeros do not count against the limit.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    // The top byte is forced to 255 even when eight digits supply one: #80FF0000 gives 0xFFFF0000.
    return static_cast<TColor32>(v) | 0xFF000000u;
}

std::optional<std::string_view> XpmColorValue(std::string_view pairs) {
    TTextScanner scanner(pairs);
    std::optional<std::string_view> first;
    std::string_view key, value;
    // A key without a value ends the loop and is ignored. For "m black c #FF0000" the second round
    // returns #FF0000; without a "c" key the first value seen is the fallback.
    while (scanner.Token(key) && scanner.Token(value)) {
        if (key == "c") return value;
        if (!first) first = value;
    }
    return first;
}

// Finds the smallest n with 92^n >= colors: 92 colours need 1 character, 93 need 2 and 8465 need
// 3. Zero colours also give 1.
std::int32_t XpmCharsPerPixel(std::int64_t colors) {
    std::int32_t chars = 1;
    for (std::int64_t reach = 92; reach < colors; reach *= 92) ++chars;
    return chars;
}

// The index must be below 92^charsPerPixel, since higher digits are dropped and two colours would
// then share a code. With two characters, index 100 is 8 + 1 * 92 and gives "$.". The alphabet has
// neither a double quote nor a backslash, so codes need no escaping inside the C strings.
std::string XpmCode(std::int64_t index, std::int32_t charsPerPixel) {
    std::string code(static_cast<std::size_t>(charsPerPixel), ' ');
    for (char& c : code) {
        c = kXpmCodeAlphabet[static_cast<std::size_t>(index % 92)];
        index /= 92;
    }
    return code;
}

std::uint32_t XpmColorBucket(TColor32 color) {
    const std::uint32_t blue = color & 0xFF, green = color >> 8 & 0xFF, red = color >> 16 & 0xFF,
                        alpha = color >> 24;
    // The sum is at most 255 * 190 = 48450, so it cannot overflow, and the result lies in 0..256.
    // Opaque red gives 255 + 255 * 59 = 15300, which is bucket 137.
    return (blue * 11 + alpha + red * 59 + green * 119) % 257;
}

}  // namespace Detail

namespace {

using namespace Detail;

constexpr std::string_view kSignature = "/* XPM */";
constexpr std::string_view kLineBreak = "\r\n";

// The quoted lines of the text in order: the part of each line between its first and its last
// double quote. Lines without one (comments, the declaration, the closing brace) are passed.
class TQuotedLines {
public:
    explicit TQuotedLines(std::span<const std::uint8_t> text) : FScanner(text) {}
    bool Next(std::string_view& inner) {
        std::string_view line;
        while (FScanner.Line(line)) {
            const std::size_t first = line.find('"');
            if (first == std::string_view::npos) continue;
            const std::size_t last = line.rfind('"');
            // A line with a single quote has first == last and yields an empty string, yet still
            // counts as a quoted line. Quotes between the outer two stay in the result.
            inner = line.substr(first + 1, last > first ? last - first - 1 : 0);
            return true;
        }
        return false;
    }

private:
    TTextScanner FScanner;
};

// Colours by code. Codes of one and two characters index a table directly; longer ones go
// through a hash map. Codes not in the table give transparent black.
class TColorTable {
public:
    explicit TColorTable(std::uint32_t charsPerPixel) : FChars(charsPerPixel) {
        // One slot for each possible code, preset to transparent black, so Find needs no test for
        // unknown codes.
        if (FChars <= 2) FDirect.assign(FChars == 1 ? 256 : 65536, 0);
    }
    // A later entry for the same code replaces the earlier one.
    void Add(std::string_view code, TColor32 color) {
        // Key reads FChars characters through the bare pointer, so the caller must pass a code of
        // that length. The map keeps the view rather than a copy, so the characters must outlive
        // the table.
        if (FChars <= 2)
            FDirect[Key(code.data())] = color;
        else
            FMap[code] = color;
    }
    // The code at `p` has FChars characters.
    TColor32 Find(const char* p) const {
        if (FChars <= 2) return FDirect[Key(p)];
        const auto found = FMap.find(std::string_view(p, FChars));
        return found == FMap.end() ? 0 : found->second;
    }

private:
    std::size_t Key(const char* p) const {
        // The cast to unsigned matters where char is signed: a byte above 127 would otherwise
        // become a huge index. A two-character code puts its second byte on top, so " ." is slot
        // 0x2E20.
        const auto b0 = static_cast<std::uint8_t>(p[0]);
        return FChars == 1 ? b0
                           : b0 | static_cast<std::size_t>(static_cast<std::uint8_t>(p[1])) << 8;
    }

    std::uint32_t FChars;
    std::vector<TColor32> FDirect;
    std::unordered_map<std::string_view, TColor32> FMap;
};

// Distinct colours of the image with a number each: open addressing over a power-of-two table.
class TColorIndex {
public:
    // Marks a free slot, so it must not be used as the number of a colour. The colour itself
    // cannot mark one, since 0 is a valid colour.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    // The number of `color`; a colour met for the first time gets `next`, and `inserted` says so.
    std::uint32_t FindOrAdd(TColor32 color, std::uint32_t next, bool& inserted) {
        // Keeps the table at most half full, so a probe always meets a free slot and ends. It also
        // makes the first call allocate the table, which has to happen before Slot is used, as
        // FShift starts at 64 and a shift by that much is undefined.
        if ((FCount + 1) * 2 > FSlots.size()) Grow();
        std::size_t i = Slot(color);
        while (FSlots[i].Value != kEmpty) {
            if (FSlots[i].Color == color) {
                inserted = false;
                return FSlots[i].Value;
            }
            i = (i + 1) & FMask;
        }
        FSlots[i] = {color, next};
        ++FCount;
        inserted = true;
        return next;
    }
    // The colour must have been added before, otherwise the loop would not end. Testing for kEmpty
    // as well keeps a search for colour 0 from stopping at a free slot, whose Color is 0 too.
    std::uint32_t& ValueOf(TColor32 color) {
        std::size_t i = Slot(color);
        while (FSlots[i].Color != color || FSlots[i].Value == kEmpty) i = (i + 1) & FMask;
        return FSlots[i].Value;
    }

private:
    struct TEntry {
        TColor32 Color = 0;
        std::uint32_t Value = kEmpty;
    };
    // Takes the top bits of the product as the slot: with 1024 slots FShift is 54, which leaves 10
    // bits.
    std::size_t Slot(TColor32 color) const {
        return static_cast<std::size_t>(
                   (static_cast<std::uint64_t>(color) * 0x9E3779B97F4A7C15ull) >> FShift) &
               FMask;
    }
    void Grow() {
        std::vector<TEntry> old = std::move(FSlots);
        const std::size_t size = old.empty() ? 1024 : old.size() * 2;
        FSlots.assign(size, TEntry{});
        FMask = size - 1;
        FShift = 64 - static_cast<unsigned>(std::countr_zero(size));
        // Every entry has to be placed again, because its slot depends on FShift and FMask. The
        // colours are already distinct, so the first free slot will do.
        for (const TEntry& e : old) {
            if (e.Value == kEmpty) continue;
            std::size_t i = Slot(e.Color);
            while (FSlots[i].Value != kEmpty) i = (i + 1) & FMask;
            FSlots[i] = e;
        }
    }

    std::vector<TEntry> FSlots;
    std::size_t FMask = 0;
    unsigned FShift = 64;
    std::size_t FCount = 0;
};

// Text for the stream in pieces of about a megabyte.
class TTextOut {
public:
    // The extra room lets a piece run past the limit by an ordinary line without a new allocation,
    // as the size is tested only after a line is complete.
    explicit TTextOut(TStreamWriter& out) : FOut(out) { FText.reserve(kFlushAt + 4096); }
    // Gives direct access for building a line in place; the caller ends the line and calls
    // FlushIfFull itself.
    std::string& Text() { return FText; }
    void Line(std::string_view text) {
        FText.append(text).append(kLineBreak);
        FlushIfFull();
    }
    void FlushIfFull() {
        if (FText.size() >= kFlushAt) Flush();
    }
    // Has to be called once at the end, since no destructor sends the remaining text.
    void Flush() {
        FOut.Text(FText);
        FText.clear();
    }

private:
    static constexpr std::size_t kFlushAt = std::size_t{1} << 20;
    TStreamWriter& FOut;
    std::string FText;
};

}  // namespace

void TXPMFileFormat::DefineFormat() {
    FName = "X Window Pixmap";
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave};
    FSavableFormats = {TPixelFormat::A8R8G8B8};
    AddMasks("*.xpm");
}

bool TXPMFileFormat::TestData(TIOHandle handle) {
    std::array<std::uint8_t, kSignature.size()> bytes{};
    // A stream shorter than the signature fails on the count. The signature must be the very first
    // bytes, with nothing ahead of it.
    return PeekHeader(handle, bytes) == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), kSignature.begin());
}

bool TXPMFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    TStreamReader reader(GetIO(), handle);
    std::vector<std::uint8_t> text;
    reader.ReadUpTo(reader.Remaining(), text);
    TQuotedLines lines(text);

    // The values line: width, height, colours, characters per pixel; a hotspot and "XPMEXT"
    // may follow and are not needed.
    std::string_view valuesLine;
    if (!lines.Next(valuesLine)) return false;
    TTextScanner values(valuesLine);
    std::uint32_t width = 0, height = 0, colors = 0, chars = 0;
    if (!values.Number(width) || !values.Number(height) || !values.Number(colors) ||
        !values.Number(chars))
        return false;
    if (width < 1 || height < 1 || colors < 1 || chars < 1) return false;

    // Every colour and pixel line must be there before anything is allocated for them.
    const std::uint64_t needed = std::uint64_t{colors} + height;
    std::uint64_t present = 0;
    {
        // Counts on a copy, so that `lines` still stands at the first colour line afterwards. The
        // later Next calls rely on this count and ignore their result.
        TQuotedLines counter = lines;
        std::string_view line;
        while (present < needed && counter.Next(line)) ++present;
    }
    if (present < needed)
        RaiseImaging("XPM file holds %llu of the %llu colour and pixel lines it declares.",
                     static_cast<unsigned long long>(present),
                     static_cast<unsigned long long>(needed));
    const auto w = static_cast<std::int32_t>(width), h = static_cast<std::int32_t>(height);
    const std::optional<std::int32_t> imageBytes = CheckedBufferSize({w, h, 4});
    if (!imageBytes) RaiseImageTooLarge(w, h, TPixelFormat::A8R8G8B8);
    // An honest file spells every pixel with `chars` characters for its four bytes.
    const std::int64_t expansion = std::max<std::int64_t>(
        ImagingLimits().RawDataRatio,
        (4 * ImagingLimits().RawDataRatio + chars - 1) / std::int64_t{chars});
    // The line count above says nothing about line lengths, so a huge width could still be
    // declared over short rows. The allowed expansion is four times RawDataRatio at one character
    // per pixel, twice at two, and RawDataRatio itself from four on.
    CheckClaimedData("XPM", w, h, *imageBytes, static_cast<std::int64_t>(text.size()), expansion);

    TColorTable table(chars);
    for (std::uint32_t i = 0; i < colors; ++i) {
        std::string_view line;
        (void)lines.Next(line);
        // A skipped line still uses up its place in the colour list, so the pixel rows begin where
        // the header says.
        if (line.size() < chars) continue;  // no code: no pixel can name it
        const std::optional<std::string_view> value = XpmColorValue(line.substr(chars));
        std::optional<TColor32> color = TColor32{0};  // no value: transparent black
        if (value) color = ParseXpmColor(*value);
        // Only a malformed "#" value gets here as empty; unknown names have already become
        // transparent black.
        if (!color) {
            // The copy supplies the terminating zero that %s needs and a view lacks, and limits
            // how much of the file goes into the message.
            const std::string shown(value->substr(0, 32));
            RaiseImaging("XPM colour value \"%s\" is not a hexadecimal colour.", shown.c_str());
        }
        table.Add(line.substr(0, chars), *color);
    }

    TImageGuard image;
    if (!NewImage(w, h, TPixelFormat::A8R8G8B8, image.Get()))
        RaiseImageTooLarge(w, h, TPixelFormat::A8R8G8B8);
    auto* pixels = reinterpret_cast<TColor32*>(image->Bits);
    for (std::int32_t y = 0; y < h; ++y) {
        std::string_view line;
        (void)lines.Next(line);
        // Pixels a short line does not spell stay transparent black.
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(width, line.size() / std::uint64_t{chars}));
        // The division drops an incomplete code at the end of a line: 15 characters at 2 per pixel
        // set 7 pixels. Characters beyond the declared width are ignored.
        TColor32* row = pixels + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < count; ++x) row[x] = table.Find(line.data() + x * chars);
    }
    images.push_back(image.Release());
    return true;
}

void TXPMFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo&) {
    // A failed conversion leaves the image unsavable, which MakeSavable reports.
    (void)ConvertImage(image, TPixelFormat::A8R8G8B8);
}

bool TXPMFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                                std::int32_t index) {
    TSavableImageGuard savable;
    if (!MakeSavable(images[static_cast<std::size_t>(index)], savable)) return false;
    const TImageData& image = savable.Get();
    const auto* pixels = reinterpret_cast<const TColor32*>(image.Bits);
    const std::size_t count =
        static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);

    // The distinct colours in the order they first appear, then listed bucket by bucket.
    TColorIndex numbers;
    std::vector<TColor32> colors;
    // Gives each new colour the next number. These numbers only serve to detect repeats and are
    // replaced below.
    for (std::size_t i = 0; i < count; ++i) {
        bool inserted = false;
        (void)numbers.FindOrAdd(pixels[i], static_cast<std::uint32_t>(colors.size()), inserted);
        if (inserted) colors.push_back(pixels[i]);
    }
    // A stable counting sort over the 257 buckets. Counts go one place higher, so the running sum
    // turns start[b] into the first position of bucket b: with 2 colours in bucket 0 and 3 in
    // bucket 1, the starts are 0, 2 and 5.
    std::array<std::size_t, 258> start{};
    for (const TColor32 c : colors) ++start[XpmColorBucket(c) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<TColor32> listed(colors.size());
    // Each placement moves the bucket's start on by one, which keeps first-seen order within a
    // bucket.
    for (const TColor32 c : colors) listed[start[XpmColorBucket(c)]++] = c;
    for (std::size_t i = 0; i < listed.size(); ++i)
        numbers.ValueOf(listed[i]) = static_cast<std::uint32_t>(i);

    const std::int32_t chars = XpmCharsPerPixel(static_cast<std::int64_t>(listed.size()));
    const auto cpp = static_cast<std::size_t>(chars);
    // All codes in one string, the code of colour i at i * cpp, so writing a pixel is a plain
    // copy.
    std::string codes;
    codes.reserve(listed.size() * cpp);
    for (std::size_t i = 0; i < listed.size(); ++i)
        codes += XpmCode(static_cast<std::int64_t>(i), chars);

    TStreamWriter out(GetIO(), handle);
    TTextOut text(out);
    // Must come first, as TestData accepts a file only by these opening bytes.
    text.Line(kSignature);
    text.Line("static char *graphic[] = {");
    // The comment lines hold no double quote, so the reader's TQuotedLines passes over them.
    text.Line("/* width height num_colors chars_per_pixel */");
    text.Line(FormatText("\"%d %d %d %d\", ", image.Width, image.Height,
                         static_cast<int>(listed.size()), chars));
    text.Line("/* colors */");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const TColor32 c = listed[i];
        std::string& t = text.Text();
        t += '"';
        t.append(codes, i * cpp, cpp);
        // Alpha is reduced to on or off: 0x80FF0000 is written as #ff0000 and loads as 0xFFFF0000,
        // while 0x7FFF0000 becomes None. Colours that differ only in alpha keep separate codes
        // even when their text is the same.
        if (c >> 24 >= 128)
            t += FormatText(" c #%.2x%.2x%.2x\",", c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
        else
            t += " c None\",";
        t.append(kLineBreak);
        text.FlushIfFull();
    }
    text.Line("/* pixels */");
    // Remembers the last colour and its number, so a run of equal pixels costs one lookup. It
    // needs at least one pixel in the image.
    TColor32 last = pixels[0];
    std::uint32_t lastCode = numbers.ValueOf(last);
    // Stops at the first row after a failed write instead of formatting the rest.
    for (std::int32_t y = 0; y < image.Height && out.Ok(); ++y) {
        std::string& t = text.Text();
        t += '"';
        const TColor32* row = pixels + static_cast<std::size_t>(y) * image.Width;
        for (std::int32_t x = 0; x < image.Width; ++x) {
            if (row[x] != last) {
                last = row[x];
                lastCode = numbers.ValueOf(last);
            }
            t.append(codes, lastCode * cpp, cpp);
        }
        t += '"';
        // Rows are separated by commas, so the last one gets none.
        if (y + 1 < image.Height) t += ',';
        t.append(kLineBreak);
        text.FlushIfFull();
    }
    text.Line("};");
    // Sends what is still buffered before the stream's state is read for the result.
    text.Flush();
    return out.Ok();
}

}  // namespace Kovrel
