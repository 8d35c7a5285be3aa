// Text, number, time and path helpers shared by the driver, the logger and the information
// report. Their output is visible on the console and in the log, so the formats are fixed.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/Platform.h"

namespace Kovrel {

namespace Detail {
// Digits of `magnitude` in groups of three from the right, joined by `separator`, with a minus
// sign directly in front of the first digit when `negative`.
std::string GroupDigitMagnitude(bool negative, std::uint64_t magnitude, char separator);
// The Windows long-path rules as plain string operations, so that they can be checked on any
// platform: "\\?\" + path unless the path already begins with "\\"; removal of the first
// "\\?\".
std::string AddWindowsLongPathPrefix(std::string_view path);
std::string RemoveWindowsLongPathPrefix(std::string_view path);
}  // namespace Detail

// ASCII letters in lower or upper case; every other byte (UTF-8 included) stays as it is.
std::string AsciiLowerCase(std::string_view text);
std::string AsciiUpperCase(std::string_view text);

// Size text in binary units with "." as the decimal point whatever the locale:
// " 5 bytes", "512 bytes", "43.95 KB", "1.00 MB", "2.50 GB".
std::string FormatSize(std::int64_t bytes);

// Integer text with digit groups of three: GroupDigits(1234567) == "1 234 567",
// GroupDigits(-1000) == "-1 000".
std::string GroupDigits(std::int32_t value, char separator = ' ');
std::string GroupDigits(std::int64_t value, char separator = ' ');
// Any other integer type (unsigned sizes, long long) goes through the same rule without a
// narrowing or an ambiguous overload.
template <std::integral T>
requires(!std::same_as<T, std::int32_t> && !std::same_as<T, std::int64_t> &&
         !std::same_as<T, bool>) std::string GroupDigits(T value, char separator = ' ') {
    if constexpr (std::is_signed_v<T>) {
        const auto wide = static_cast<std::int64_t>(value);
        const std::uint64_t magnitude =
            wide < 0 ? 0 - static_cast<std::uint64_t>(wide) : static_cast<std::uint64_t>(wide);
        return Detail::GroupDigitMagnitude(wide < 0, magnitude, separator);
    } else {
        return Detail::GroupDigitMagnitude(false, static_cast<std::uint64_t>(value), separator);
    }
}

// Exactly two decimals with "." as the point, rounded half away from zero as people round:
// 0.125 gives "0.13" (the size texts and the report use it).
std::string TwoDecimals(double value);

// A float with at most two decimals: whole values as integers ("100", "-100"), others rounded
// to two decimals with trailing zeros and a trailing separator removed ("12.5", "0.01", "2"
// for 1.999). Uses the platform's decimal separator.
std::string FormatFloat2(double value);

// Lenient float reader for command-line values: "," and "." both count as the decimal
// separator ("1.5" and "1,5" read as 1.5; "1,000.5" does not read). Surrounding blanks are
// allowed; infinities, NaN and values outside the 32-bit float range are refused.
[[nodiscard]] bool TryReadFloat(std::string_view text, float& value);

// "Yes" or "No".
std::string BoolToYesNo(bool value);

// Time stamp for file names, free of ":": "2017-12-29_09;05;03.007".
std::string TimeStampText(const Platform::TLocalTime& dateTime);

// Elapsed time "HH:MM:SS.mmm"; hours take more digits when needed ("100:00:00.000"); zero or
// negative gives "00:00:00.000".
std::string ElapsedText(std::int64_t ms);

// Long-path prefix handling. On Windows "\\?\" is added (unless the path begins with "\\") and
// removed; elsewhere there is no such prefix and the path comes back unchanged.
std::string AddLongPathPrefix(std::string_view path);
std::string RemoveLongPathPrefix(std::string_view path);

// Trims a directory path for use as an output or search directory: one trailing "." segment
// ("dir/.") is removed, then one trailing path delimiter. The root directory keeps its
// delimiter, so join names with Platform::IncludeTrailingDelimiter.
std::string TrimDirectoryPath(std::string_view path);

}  // namespace Kovrel
