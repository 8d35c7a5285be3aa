// Scanning of the text headers some formats carry (the portable maps, X pixmaps, Radiance HDR):
// tokens, comments, lines with any of the three line ends, and strict decimal numbers. The
// scanner works on bytes held in memory: a handler reads the header part first (at most
// ImagingLimits().MaxTextHeader bytes, TStreamReader::ReadUpTo), scans it, and then moves the
// stream to where the scanner stopped. Nothing here reads outside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Kovrel {

enum class TLineEnd : std::uint8_t {
    None = 0,  // the data ended without one
    LF = 1,
    CRLF = 2,
    CR = 3,
};

enum class TCommentStyle : std::uint8_t {
    None = 0,
    Hash = 1,  // "#" to the end of the line
    C = 2,     // "/*" to "*/"
};

class TTextScanner {
public:
    explicit TTextScanner(std::span<const std::uint8_t> text) : FText(text) {}
    explicit TTextScanner(std::string_view text)
        : FText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}

    std::size_t Position() const { return FPos; }
    // Clamped to the end.
    void SetPosition(std::size_t position) {
        FPos = position < FText.size() ? position : FText.size();
    }
    std::size_t Remaining() const { return FText.size() - FPos; }
    bool AtEnd() const { return FPos >= FText.size(); }
    // The next byte, or -1 at the end.
    int Peek() const { return AtEnd() ? -1 : FText[FPos]; }
    int Get() { return AtEnd() ? -1 : FText[FPos++]; }
    // The bytes from the position to the end.
    std::span<const std::uint8_t> Rest() const { return FText.subspan(FPos); }

    // Skips white space (space, tab, CR, LF, vertical tab, form feed) and comments of `style`.
    // An unterminated C comment runs to the end.
    void SkipSpace(TCommentStyle style = TCommentStyle::None);
    // Consumes one white-space byte (a CR LF pair counts as one); false, moving nothing, when the
    // next byte is none. What separates a binary header from its data.
    bool SkipOneSpace();
    // The next run of bytes that are neither white space nor the start of a comment, after
    // SkipSpace(style). False at the end of the data.
    [[nodiscard]] bool Token(std::string_view& token, TCommentStyle style = TCommentStyle::None);
    // The next token as a decimal number 0..maxValue (ParseDecimal). False, leaving the position
    // after the token, when there is none or it is not such a number.
    [[nodiscard]] bool Number(std::uint32_t& value, std::uint32_t maxValue = INT32_MAX,
                              TCommentStyle style = TCommentStyle::None);
    // The bytes up to the next LF, CR LF or CR (not included); the line end is consumed and told
    // in `end`. A last line without a line end is returned with TLineEnd::None. False at the end
    // of the data.
    [[nodiscard]] bool Line(std::string_view& line, TLineEnd* end = nullptr);

private:
    std::string_view View(std::size_t from, std::size_t to) const {
        return {reinterpret_cast<const char*>(FText.data()) + from, to - from};
    }

    std::span<const std::uint8_t> FText;
    std::size_t FPos = 0;
};

// White space as the text formats define it: space, tab, LF, vertical tab, form feed, CR.
constexpr bool IsTextSpace(int c) { return c == ' ' || (c >= 9 && c <= 13); }

// The line end that ends the first line of `text`, without consuming anything.
TLineEnd FirstLineEnd(std::span<const std::uint8_t> text);

// `text` as a decimal number: digits only ("+3", "-1", "0x2", "3abc" and "" are no numbers),
// at most `maxValue`. False, leaving `value`, otherwise.
[[nodiscard]] bool ParseDecimal(std::string_view text, std::uint32_t maxValue,
                                std::uint32_t& value);
// The same with an optional sign ("+" or "-") in front of the digits, within min..max.
[[nodiscard]] bool ParseSignedDecimal(std::string_view text, std::int32_t minValue,
                                      std::int32_t maxValue, std::int32_t& value);
// `text` as a floating-point number written with "." (whatever the locale), the whole text being
// the number. Infinities and NaN pass as they are read; the caller decides about them.
[[nodiscard]] bool ParseFloatText(std::string_view text, double& value);

}  // namespace Kovrel
