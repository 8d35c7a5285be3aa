// Portable parts of the platform layer: path strings, mask matching and date texts.
#include "platform/Platform.h"

#include <cctype>
#include <cstdio>

namespace Kovrel::Platform {

namespace {

// On Windows the colon counts too, so "C:a.txt" splits into "C:" and "a.txt". Elsewhere only "/"
// separates, and a backslash is an ordinary character of a name.
bool IsDelimiter(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == kPathDelimiter;
#endif
}

// Index just past the last delimiter: 0 when there is none, the full length when the path ends in
// one. ExtractFilePath and ExtractFileName cut at this same index, so their results joined give
// the path back.
std::size_t FileNameStart(std::string_view path) {
    std::size_t i = path.size();
    while (i > 0 && !IsDelimiter(path[i - 1])) --i;
    return i;
}

// The cast matters for bytes above 127: tolower is undefined for negative values, which a signed
// char would pass.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::string ExtractFileName(std::string_view path) {
    return std::string(path.substr(FileNameStart(path)));
}

std::string ExtractFilePath(std::string_view path) {
    return std::string(path.substr(0, FileNameStart(path)));
}

std::string ExtractFileExt(std::string_view path) {
    const std::size_t start = FileNameStart(path);
    const std::size_t dot = path.rfind('.');
    // A dot before the name belongs to a directory, so "/a.d/file" has no extension. A name such
    // as ".profile" is extension from its first character on.
    if (dot == std::string_view::npos || dot < start) return {};
    return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const std::size_t start = FileNameStart(path);
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < start) dot = path.size();
    std::string result(path.substr(0, dot));
    result += ext;
    return result;
}

std::string IncludeTrailingDelimiter(std::string_view path) {
    std::string result(path);
    // An empty path gets a delimiter as well and so turns into the root on POSIX. Callers that
    // mean the current directory must test for empty first, as ListDirectory does.
    if (result.empty() || !IsDelimiter(result.back())) result += kPathDelimiter;
    return result;
}

bool IsAbsolutePath(std::string_view path) {
#ifdef _WIN32
    return (path.size() >= 3 && path[1] == ':' && IsDelimiter(path[2])) ||
           (path.size() >= 2 && path[0] == '\\' && path[1] == '\\');
#else
    return !path.empty() && path[0] == '/';
#endif
}

std::string ExpandFileName(std::string_view path) {
    std::string full = IsAbsolutePath(path)
                           ? std::string(path)
                           : IncludeTrailingDelimiter(CurrentDirectory()) + std::string(path);
    // Fold "." and ".." segments; the root cannot be left.
    std::vector<std::string> parts;
    std::string part;
    std::string root;
#ifdef _WIN32
    // The drive is set aside because its colon would count as a delimiter below, and so that ".."
    // cannot remove it.
    if (full.size() >= 2 && full[1] == ':') {
        root = full.substr(0, 2);
        full.erase(0, 2);
    }
#endif
    // Ends one segment. Empty ones, from doubled or leading delimiters, vanish, and ".." with
    // nothing left to drop is ignored: "/a/../../b" gives "/b".
    auto flush = [&] {
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char c : full) {
        if (IsDelimiter(c))
            flush();
        else
            part += c;
    }
    // No delimiter follows the last segment, so it is still pending here.
    flush();
    std::string result = root;
    for (const std::string& p : parts) result += kPathDelimiter + p;
    if (parts.empty()) result += kPathDelimiter;
    return result;
}

bool MatchesMask(std::string_view name, std::string_view mask, bool trailingQuestionMayBeEmpty) {
    // Iterative wildcard match with one backtrack point: linear in practice, never recursive.
    std::size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            // The star first stands for nothing. Each later mismatch returns to the mask position
            // after it and lets it swallow one more character: "*.png" on "a.png" fails at "a",
            // retries from the dot and matches.
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && (mask[m] == '*' || (trailingQuestionMayBeEmpty && mask[m] == '?')))
        ++m;
    return m == mask.size();
}

std::string FormatDate(const TLocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.Year, t.Month, t.Day);
    return buf;
}

std::string FormatTime(const TLocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.Hour, t.Minute, t.Second);
    return buf;
}

std::string FormatDateTime(const TLocalTime& t) {
    // Milliseconds count too: half a second past midnight prints as the date with "00:00:00".
    if (t.Hour == 0 && t.Minute == 0 && t.Second == 0 && t.Millisecond == 0) return FormatDate(t);
    return FormatDate(t) + " " + FormatTime(t);
}

char DecimalSeparator() { return '.'; }

}  // namespace Kovrel::Platform
