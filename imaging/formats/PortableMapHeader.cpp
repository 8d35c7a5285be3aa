#include "imaging/formats/PortableMapHeader.h"

#include <array>
#include <cmath>

#include "imaging/Imaging.h"
#include "imaging/TextScanner.h"

namespace Kovrel::Detail {

namespace {

constexpr std::array<std::string_view, 9> kTupleTypeNames = {
    "INVALID",         "BLACKANDWHITE", "GRAYSCALE",   "RGB",  "BLACKANDWHITE_ALPHA",
    "GRAYSCALE_ALPHA", "RGB_ALPHA",     "GRAYSCALEFP", "RGBFP"};

// The header's tokens: numbers and words, with "#" comments between them.
class THeaderTokens {
public:
    explicit THeaderTokens(TTextScanner& scanner) : FScanner(scanner) {}

    // False at the end of the text; raises for a token that is no number.
    bool Number(std::uint32_t& value) {
        std::string_view token;
        if (!Word(token)) return false;
        if (!ParseDecimal(token, INT32_MAX, value))
            RaiseImaging("Netpbm header value '%s' is not a valid number.",
                         PortableMapTokenText(token).c_str());
        return true;
    }
    bool Dimension(std::int32_t& value) {
        std::uint32_t v = 0;
        if (!Number(v)) return false;
        value = static_cast<std::int32_t>(v);  // at most INT32_MAX
        return true;
    }
    bool Word(std::string_view& token) { return FScanner.Token(token, TCommentStyle::Hash); }
    // The next token is `keyword`, and a number follows it.
    bool KeywordNumber(std::string_view keyword, std::uint32_t& value) {
        std::string_view token;
        return Word(token) && token == keyword && Number(value);
    }

private:
    TTextScanner& FScanner;
};

bool ReadBitOrGrayOrPixelMap(THeaderTokens& tokens, TPortableMapHeader& h) {
    if (!tokens.Dimension(h.Width) || !tokens.Dimension(h.Height)) return false;
    const char c = h.FormatChar;
    if (c == '1' || c == '4') {
        h.MaxValue = 1;
        h.Bits = 1;
    } else {
        if (!tokens.Number(h.MaxValue)) return false;
        h.Bits = h.MaxValue >= 256 ? 16 : 8;
    }
    if (c == '3' || c == '6') {
        h.Depth = 3;
        h.TupleType = TPortableTupleType::RGB;
    } else {
        h.Depth = 1;
        h.TupleType = c == '1' || c == '4' ? TPortableTupleType::BlackAndWhite
                                           : TPortableTupleType::Grayscale;
    }
    return true;
}

// The keywords come in this order, each once, and TUPLTYPE is required.
bool ReadArbitraryMap(THeaderTokens& tokens, TPortableMapHeader& h) {
    std::uint32_t width = 0, height = 0, depth = 0;
    if (!tokens.KeywordNumber("WIDTH", width) || !tokens.KeywordNumber("HEIGHT", height) ||
        !tokens.KeywordNumber("DEPTH", depth) || !tokens.KeywordNumber("MAXVAL", h.MaxValue))
        return false;
    h.Width = static_cast<std::int32_t>(width);
    h.Height = static_cast<std::int32_t>(height);
    h.Depth = static_cast<std::int32_t>(depth);
    h.Bits = h.MaxValue >= 256 ? 16 : 8;
    h.HasPamHeader = true;
    std::string_view token;
    if (!tokens.Word(token) || token != "TUPLTYPE" || !tokens.Word(token)) return false;
    for (std::size_t i = 1; i < kTupleTypeNames.size(); ++i)
        if (token == kTupleTypeNames[i]) h.TupleType = static_cast<TPortableTupleType>(i);
    return tokens.Word(token) && token == "ENDHDR";
}

bool ReadFloatMap(THeaderTokens& tokens, TPortableMapHeader& h) {
    std::string_view token;
    if (!tokens.Dimension(h.Width) || !tokens.Dimension(h.Height) || !tokens.Word(token))
        return false;
    double scale = 0;
    if (!ParseFloatText(token, scale))
        RaiseImaging("Netpbm float map scale '%s' is not a valid number.",
                     PortableMapTokenText(token).c_str());
    // The sign tells the byte order; a scale without one (0, NaN, infinite) tells nothing.
    if (scale == 0 || !std::isfinite(scale)) return false;
    h.BigEndian = scale > 0;
    if (h.FormatChar == 'F') {
        h.TupleType = TPortableTupleType::RGBFP;
        h.Depth = 3;
        h.Bits = 96;
    } else {
        h.TupleType = TPortableTupleType::GrayscaleFP;
        h.Depth = 1;
        h.Bits = 32;
    }
    return true;
}

}  // namespace

std::string PortableMapTokenText(std::string_view token) {
    constexpr std::size_t kMaxShown = 32;
    std::string text;
    for (const char c : token.substr(0, kMaxShown)) text += c >= 0x20 && c < 0x7F ? c : '?';
    if (token.size() > kMaxShown) text += "...";
    return text;
}

std::string_view PortableTupleTypeName(TPortableTupleType type) {
    const auto i = static_cast<std::size_t>(type);
    return i < kTupleTypeNames.size() ? kTupleTypeNames[i] : kTupleTypeNames[0];
}

bool ReadPortableMapHeader(std::span<const std::uint8_t> text, bool complete,
                           TPortableMapHeader& header, std::size_t& dataOffset) {
    header = {};
    if (text.size() < 2 || text[0] != 'P') return false;
    header.FormatChar = static_cast<char>(text[1]);
    // The tokens start right after the two magic bytes: a header may be written on one line.
    TTextScanner scanner(text);
    scanner.SetPosition(2);
    THeaderTokens tokens(scanner);
    bool read = false;
    switch (header.FormatChar) {
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
            read = ReadBitOrGrayOrPixelMap(tokens, header);
            break;
        case '7':
            read = ReadArbitraryMap(tokens, header);
            break;
        case 'F':
        case 'f':
            read = ReadFloatMap(tokens, header);
            break;
        default:
            return false;
    }
    // A header that reaches the end of a cut text may go on beyond it.
    if (!read || (!complete && scanner.AtEnd())) return false;

    const char c = header.FormatChar;
    header.Binary = c >= '4' || c == 'F' || c == 'f';
    std::size_t pos = scanner.Position();
    // The first line end of the header decides the line break; binary data may follow the
    // header on its first line, so the search covers the header and the separator only.
    const std::size_t headerEnd = header.Binary ? std::min(pos + 2, text.size()) : pos;
    if (FirstLineEnd(text.first(headerEnd)) == TLineEnd::CRLF) header.LineBreak = "\r\n";
    if (header.Binary) {
        // Exactly one white-space byte separates the header from binary data, which may start
        // with bytes that look like white space.
        if (header.LineBreak == "\r\n" && pos + 1 < text.size() && text[pos] == '\r' &&
            text[pos + 1] == '\n')
            pos += 2;
        else if (pos < text.size() && IsTextSpace(text[pos]))
            pos += 1;
        if (c != 'F' && c != 'f') header.BigEndian = header.LineBreak != "\r\n";
    }
    dataOffset = pos;
    return true;
}

bool IsPortableMapHeaderValid(const TPortableMapHeader& h) {
    if (h.Width < 1 || h.Height < 1) return false;
    if (h.Bits != 1 && h.Bits != 8 && h.Bits != 16 && h.Bits != 32 && h.Bits != 96) return false;
    using T = TPortableTupleType;
    switch (h.TupleType) {
        case T::BlackAndWhite:
        case T::Grayscale:
            if (h.Depth != 1) return false;
            break;
        case T::RGB:
            if (h.Depth != 3) return false;
            break;
        case T::BlackAndWhiteAlpha:
        case T::GrayscaleAlpha:
            if (h.Depth != 2) return false;
            break;
        case T::RGBAlpha:
            if (h.Depth != 4) return false;
            break;
        case T::GrayscaleFP:
        case T::RGBFP:
            // Float samples come from the float map headers only.
            return h.FormatChar == 'F' || h.FormatChar == 'f';
        case T::Invalid:
            return false;
    }
    if (h.FormatChar == '1' || h.FormatChar == '4') return true;
    // Every sample is scaled by 255 or 65535 div the maximum value.
    if (h.MaxValue < 1 || h.MaxValue > 65535) return false;
    const bool blackAndWhite =
        h.TupleType == T::BlackAndWhite || h.TupleType == T::BlackAndWhiteAlpha;
    return !blackAndWhite || h.MaxValue == 1;
}

std::string PortableMapHeaderText(const TPortableMapHeader& h) {
    switch (h.FormatChar) {
        case '7':
            return FormatText("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                              h.Width, h.Height, h.Depth, h.MaxValue,
                              std::string(PortableTupleTypeName(h.TupleType)).c_str());
        case 'F':
        case 'f':
            return FormatText("P%c\n%d %d\n-1\n", h.FormatChar, h.Width, h.Height);
        case '1':
        case '4':
            return FormatText("P%c\n%d\n%d\n", h.FormatChar, h.Width, h.Height);
        default:
            return FormatText("P%c\n%d\n%d\n%u\n", h.FormatChar, h.Width, h.Height, h.MaxValue);
    }
}

}  // namespace Kovrel::Detail
