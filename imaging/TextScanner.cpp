/*
 * Scans text held in memory from one cursor, FPos, and turns pieces of it into numbers. Number
 * takes a token from Token, which first has SkipSpace move past blanks and comments, and passes it
 * to ParseDecimal. Tokens and lines are views into the scanned bytes, not copies, so those bytes
 * must outlive them. The free parsing functions keep no state and write their result only on
 * success.
 */
#include "imaging/TextScanner.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace Kovrel {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a comment of `style` starts at `pos`.
bool CommentStarts(std::span<const std::uint8_t> text, std::size_t pos, TCommentStyle style) {
    if (pos >= text.size()) return false;
    switch (style) {
        case TCommentStyle::Hash:
            return text[pos] == '#';
        case TCommentStyle::C:
            // The bounds test comes before the second byte is read, so a "/" as the very last byte
            // is ordinary text.
            return text[pos] == '/' && pos + 1 < text.size() && text[pos + 1] == '*';
        case TCommentStyle::None:
            break;
    }
    return false;
}

}  // namespace

void TTextScanner::SkipSpace(TCommentStyle style) {
    while (!AtEnd()) {
        if (IsTextSpace(FText[FPos])) {
            ++FPos;
        } else if (CommentStarts(FText, FPos, style)) {
            // The line end itself is left in place; the next pass of the outer loop skips it as
            // white space.
            if (style == TCommentStyle::Hash) {
                while (!AtEnd() && FText[FPos] != '\n' && FText[FPos] != '\r') ++FPos;
            } else {
                FPos += 2;
                while (!AtEnd() &&
                       !(FText[FPos] == '*' && FPos + 1 < FText.size() && FText[FPos + 1] == '/'))
                    ++FPos;
                SetPosition(FPos + 2);
            }
        } else {
            return;
        }
    }
}

bool TTextScanner::SkipOneSpace() {
    if (AtEnd() || !IsTextSpace(FText[FPos])) return false;
    if (FText[FPos] == '\r' && FPos + 1 < FText.size() && FText[FPos + 1] == '\n') ++FPos;
    ++FPos;
    return true;
}

bool TTextScanner::Token(std::string_view& token, TCommentStyle style) {
    SkipSpace(style);
    // SkipSpace stops only at the end or at a byte that belongs to a token, so an empty token
    // means the end of the data. With Hash style "12#x" gives "12" and leaves the position on "#".
    const std::size_t start = FPos;
    while (!AtEnd() && !IsTextSpace(FText[FPos]) && !CommentStarts(FText, FPos, style)) ++FPos;
    token = View(start, FPos);
    return FPos > start;
}

bool TTextScanner::Number(std::uint32_t& value, std::uint32_t maxValue, TCommentStyle style) {
    std::string_view token;
    return Token(token, style) && ParseDecimal(token, maxValue, value);
}

bool TTextScanner::Line(std::string_view& line, TLineEnd* end) {
    if (AtEnd()) return false;
    const std::size_t start = FPos;
    while (!AtEnd() && FText[FPos] != '\n' && FText[FPos] != '\r') ++FPos;
    // The view is taken before the line end is consumed. An empty line therefore still returns
    // true, with an empty view.
    line = View(start, FPos);
    TLineEnd kind = TLineEnd::None;
    if (!AtEnd()) {
        if (FText[FPos] == '\n') {
            kind = TLineEnd::LF;
        } else if (FPos + 1 < FText.size() && FText[FPos + 1] == '\n') {
            kind = TLineEnd::CRLF;
            ++FPos;
        } else {
            kind = TLineEnd::CR;
        }
        ++FPos;
    }
    if (end != nullptr) *end = kind;
    return true;
}

TLineEnd FirstLineEnd(std::span<const std::uint8_t> text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') return TLineEnd::LF;
        if (text[i] == '\r')
            return i + 1 < text.size() && text[i + 1] == '\n' ? TLineEnd::CRLF : TLineEnd::CR;
    }
    return TLineEnd::None;
}

bool ParseDecimal(std::string_view text, std::uint32_t maxValue, std::uint32_t& value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return false;
        // With maxValue 255, "256" goes 2, 25, 256 and is refused at the last digit. Leading zeros
        // are accepted, so "007" gives 7.
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > maxValue) return false;  // checked at every digit: never overflows
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool ParseSignedDecimal(std::string_view text, std::int32_t minValue, std::int32_t maxValue,
                        std::int32_t& value) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint32_t magnitude = 0;
    // The negation is done in 64 bits because -INT32_MIN, 2147483648, does not fit an int32. A
    // negative maxValue becomes the limit 0 instead of wrapping to a huge unsigned number.
    const std::uint32_t limit = negative ? static_cast<std::uint32_t>(-std::int64_t{minValue})
                                         : static_cast<std::uint32_t>(std::max(maxValue, 0));
    if ((negative && minValue > 0) || !ParseDecimal(text, limit, magnitude)) return false;
    const std::int64_t v = negative ? -std::int64_t{magnitude} : std::int64_t{magnitude};
    // The magnitude limit checks only one side of the range: "-5" in -10..-7 passes the limit of
    // 10 but lies above -7.
    if (v < minValue || v > maxValue) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool ParseFloatText(std::string_view text, double& value) {
    // from_chars takes no "+": the formats allow one, but not two signs.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return false;
    double v = 0;
    // Parsing stops at the first byte that does not fit, so "1.5x" reads as 1.5 with `end` on the
    // "x"; comparing `end` with the end of the text refuses it.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A number beyond the range of a double is refused as well.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    value = v;
    return true;
}

}  // namespace Kovrel
