#include "info/TextUtils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace Kovrel {

namespace {

// Fixed-point text of `value` with `decimals` digits and "." as the point, independent of the
// C locale.
std::string FixedText(double value, int decimals) {
    char buf[400];  // room for the widest double in fixed notation
    const auto result =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "0";
    return std::string(buf, result.ptr);
}

std::string Padded(std::int64_t value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
    return buf;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace Detail {

std::string GroupDigitMagnitude(bool negative, std::uint64_t magnitude, char separator) {
    const std::string digits = std::to_string(magnitude);
    std::string result;
    result.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative && magnitude != 0) result += '-';
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) result += separator;
        result += digits[i];
    }
    return result;
}

std::string AddWindowsLongPathPrefix(std::string_view path) {
    if (path.starts_with("\\\\")) return std::string(path);
    return "\\\\?\\" + std::string(path);
}

std::string RemoveWindowsLongPathPrefix(std::string_view path) {
    std::string result(path);
    const std::size_t pos = result.find("\\\\?\\");
    if (pos != std::string::npos) result.erase(pos, 4);
    return result;
}

}  // namespace Detail

std::string FormatSize(std::int64_t bytes) {
    constexpr std::int64_t kKilo = 1024;
    constexpr std::int64_t kMega = kKilo * 1024;
    constexpr std::int64_t kGiga = kMega * 1024;
    if (bytes < kKilo) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%2lld bytes", static_cast<long long>(bytes));
        return buf;
    }
    const double value = static_cast<double>(bytes);
    if (bytes < kMega) return TwoDecimals(value / kKilo) + " KB";
    if (bytes < kGiga) return TwoDecimals(value / kMega) + " MB";
    return TwoDecimals(value / kGiga) + " GB";
}

std::string GroupDigits(std::int32_t value, char separator) {
    return GroupDigits(static_cast<std::int64_t>(value), separator);
}

std::string GroupDigits(std::int64_t value, char separator) {
    // The magnitude is taken in unsigned arithmetic so that the most negative value has one.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return Detail::GroupDigitMagnitude(value < 0, magnitude, separator);
}

std::string TwoDecimals(double value) {
    // A tie at the second decimal is exactly representable only when value x 8 is an odd
    // integer; such a value is nudged to its next neighbour away from zero, every other value
    // is rounded exactly.
    const double eighths = value * 8.0;
    if (std::isfinite(eighths) && eighths == std::nearbyint(eighths) &&
        std::fmod(eighths, 2.0) != 0.0) {
        value = std::nextafter(value, value < 0 ? -HUGE_VAL : HUGE_VAL);
    }
    return FixedText(value, 2);
}

std::string FormatFloat2(double value) {
    if (!std::isfinite(value)) return FixedText(value, 0);
    if (value == std::nearbyint(value)) {
        // Whole values print as integers; -0 prints as "0".
        if (std::fabs(value) < 9.2e18) return std::to_string(std::llround(value));
        return FixedText(value, 0);
    }
    std::string text = TwoDecimals(value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    // A value that rounds to zero loses its sign ("-0.001" gives "0", not "-0").
    if (text == "-0") text = "0";
    const char separator = Platform::DecimalSeparator();
    if (separator != '.') {
        for (char& c : text) {
            if (c == '.') c = separator;
        }
    }
    return text;
}

bool TryReadFloat(std::string_view text, float& value) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);

    // Both "," and "." stand for the decimal separator; the reader below works with ".".
    std::string normal(text);
    for (char& c : normal) {
        if (c == ',') c = '.';
    }

    std::string_view rest(normal);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // Only a plain decimal number: digits with an optional point and an optional exponent.
    // This refuses "inf", "nan", hexadecimal forms and a second sign.
    if (rest.empty() || !(IsDigit(rest.front()) || rest.front() == '.')) return false;
    if (rest == ".") return false;

    float magnitude = 0.0f;
    const char* first = rest.data();
    const char* last = rest.data() + rest.size();
    auto result = std::from_chars(first, last, magnitude, std::chars_format::general);
    if (result.ptr != last) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Too large is an error; too small to be a normal float reads as the nearest value.
        double wide = 0.0;
        const auto wideResult = std::from_chars(first, last, wide, std::chars_format::general);
        if (wideResult.ec != std::errc() || wideResult.ptr != last ||
            std::fabs(wide) > std::numeric_limits<float>::max()) {
            return false;
        }
        magnitude = static_cast<float>(wide);
    } else if (result.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(magnitude)) return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

std::string BoolToYesNo(bool value) { return value ? "Yes" : "No"; }

std::string TimeStampText(const Platform::TLocalTime& dateTime) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d_%02d;%02d;%02d.%03d", dateTime.Year,
                  dateTime.Month, dateTime.Day, dateTime.Hour, dateTime.Minute, dateTime.Second,
                  dateTime.Millisecond);
    return buf;
}

std::string ElapsedText(std::int64_t ms) {
    if (ms <= 0) return "00:00:00.000";
    const std::int64_t hours = ms / 3600000;
    const std::int64_t minutes = (ms % 3600000) / 60000;
    const std::int64_t seconds = (ms % 60000) / 1000;
    const std::int64_t millis = ms % 1000;
    return Padded(hours, 2) + ":" + Padded(minutes, 2) + ":" + Padded(seconds, 2) + "." +
           Padded(millis, 3);
}

std::string AddLongPathPrefix(std::string_view path) {
#ifdef _WIN32
    return Detail::AddWindowsLongPathPrefix(path);
#else
    return std::string(path);
#endif
}

std::string RemoveLongPathPrefix(std::string_view path) {
#ifdef _WIN32
    return Detail::RemoveWindowsLongPathPrefix(path);
#else
    return std::string(path);
#endif
}

std::string TrimDirectoryPath(std::string_view path) {
    constexpr char kDelimiter = Platform::kPathDelimiter;
    std::string result(path);
    // Only a whole "." segment goes: "dir/." becomes "dir/", while "dir/.." and "name." keep
    // their meaning.
    if (result.size() >= 2 && result.back() == '.' && result[result.size() - 2] == kDelimiter) {
        result.pop_back();
    }
    // The root keeps its delimiter, otherwise it would turn into the current directory.
    if (result.size() > 1 && result.back() == kDelimiter) result.pop_back();
#ifdef _WIN32
    if (result.size() == 2 && result[1] == ':') result += kDelimiter;
#endif
    return result;
}

std::string AsciiLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string AsciiUpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

}  // namespace Kovrel
