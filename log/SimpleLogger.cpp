/*
 * Collects log items in memory and writes them to a file as one text group on request. Items enter
 * through AddItem, which numbers and time-stamps them; GroupText filters and renders them, and
 * SaveToFile encodes that text as UTF-8 and stores it. Saving does not empty the list, so a second
 * appending save without Clear writes the same items again.
 */
#include "log/SimpleLogger.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace Kovrel {

namespace {

constexpr const char* kGroupHeader = "-------------------- LOG GROUP --------------------";
constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

// Texts composed for the console may break lines with a bare LF; the file uses CR LF
// throughout, so every LF that is not already part of a CR LF gains its CR.
std::string WithCrLf(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The look back is at the input, not the result, and the index test guards the first
        // character. "a\nb" gains a CR, "a\r\nb" stays as it is, and a lone CR is kept.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
        result += text[i];
    }
    return result;
}

// Closes the file on the early returns of SaveToFile; unique_ptr does not call it for a null
// pointer, so a failed open is harmless.
struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

}  // namespace

TRQSimpleLogger::TRQSimpleLogger() : TRQSimpleLogger(TClock()) {}

TRQSimpleLogger::TRQSimpleLogger(TClock clock) : FLineBreak("\r\n"), FClock(std::move(clock)) {}

TRQSimpleLogger::~TRQSimpleLogger() { FItems.clear(); }

void TRQSimpleLogger::Clear() { FItems.clear(); }

// Returns the zero-based index of the new item, while its No counts from one: the first item has
// No 1 and returns 0. Numbering restarts after Clear.
int TRQSimpleLogger::AddItem(std::string_view text, std::string_view context,
                             TLogCategory category) {
    TLogItem item;
    item.No = static_cast<std::int32_t>(FItems.size() + 1);
    item.Category = category;
    item.DateTime = FClock ? FClock() : Platform::LocalNow();
    item.Text = std::string(text);
    item.Context = std::string(context);
    FItems.push_back(std::move(item));
    return static_cast<int>(FItems.size() - 1);
}

int TRQSimpleLogger::LogInfo(std::string_view text, std::string_view context) {
    return AddItem(text, context, TLogCategory::Info);
}

int TRQSimpleLogger::LogError(std::string_view text, std::string_view context) {
    return AddItem(text, context, TLogCategory::Errors);
}

int TRQSimpleLogger::CountItems(TLogCategory category) const {
    int count = 0;
    for (const TLogItem& item : FItems) {
        if (item.Category == category) ++count;
    }
    return count;
}

std::string TRQSimpleLogger::CategoryName(TLogCategory category) {
    switch (category) {
        case TLogCategory::Info:
            return "Info";
        case TLogCategory::Hints:
            return "Hints";
        case TLogCategory::Warnings:
            return "Warnings";
        case TLogCategory::Errors:
            return "Errors";
    }
    // Reached for a value outside the four named categories, which is then shown as its number.
    return std::to_string(static_cast<int>(category));
}

std::string TRQSimpleLogger::GroupText(bool withInfo, bool withErrors, bool withWarnings,
                                       bool withHints) const {
    const auto selected = [&](TLogCategory category) {
        switch (category) {
            case TLogCategory::Info:
                return withInfo;
            case TLogCategory::Hints:
                return withHints;
            case TLogCategory::Warnings:
                return withWarnings;
            case TLogCategory::Errors:
                return withErrors;
        }
        // No flag selects a category outside the table, so such items are always written
        // rather than silently lost.
        return true;
    };

    const std::string& lb = FLineBreak;
    std::string text = lb + kGroupHeader + lb;
    // Numbers the items written in this group and ignores their stored No: if only the second of
    // three items is selected, it appears as item 1. With nothing selected the group is just its
    // header.
    int written = 0;
    for (const TLogItem& item : FItems) {
        if (!selected(item.Category)) continue;
        ++written;
        text += "Log item no: " + std::to_string(written) + lb;
        text += "Date & Time: " + Platform::FormatDateTime(item.DateTime) + lb;
        text += "Category: " + CategoryName(item.Category) + lb;
        if (!item.Context.empty()) text += "Context: " + WithCrLf(item.Context) + lb;
        // The second line break leaves a blank line between items.
        text += WithCrLf(item.Text) + lb + lb;
    }
    return text;
}

bool TRQSimpleLogger::SaveToFile(const std::string& fileName, bool append, bool withInfo,
                                 bool withErrors, bool withWarnings, bool withHints) const {
    if (!append && Platform::FileExists(fileName)) {
        // A file that cannot be deleted is still truncated on opening below, so no old tail
        // can survive behind the new group.
        (void)Platform::DeleteFile(fileName);
    }
    // Binary mode keeps the Windows runtime from expanding each LF again, which would turn CR LF
    // into CR CR LF.
    TFilePtr file(std::fopen(fileName.c_str(), append ? "ab" : "wb"));
    if (!file) return false;

    bool atStart = true;
    if (append) {
        // The starting position of a stream opened for appending depends on the C library, so the
        // end is sought before the size is read.
        if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
        const long end = std::ftell(file.get());
        if (end < 0) return false;
        atStart = end == 0;
    }

    // The byte order mark belongs at the very start of a file. Appending to a missing or empty
    // file writes it, appending to one with content does not.
    std::string bytes = atStart ? kUtf8Bom : "";
    bytes += Platform::ToUtf8(GroupText(withInfo, withErrors, withWarnings, withHints));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // release() gives up ownership so that the deleter does not close the file a second time.
    // Closing flushes buffered bytes, so a full disk may show up only here; that is why its result
    // counts, and the file is closed even after a short write.
    const bool closed = std::fclose(file.release()) == 0;
    return written && closed;
}

}  // namespace Kovrel
