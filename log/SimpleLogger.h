// The run's log: numbered, time-stamped items in memory, written as one "log group" to a
// UTF-8 text file with CR LF line ends when asked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace Kovrel {

// Category of a log item. Other byte values may be stored; they are written as numbers.
enum class TLogCategory : std::uint8_t { Info = 0, Hints = 1, Warnings = 2, Errors = 10 };
static_assert(static_cast<int>(TLogCategory::Info) == 0);
static_assert(static_cast<int>(TLogCategory::Hints) == 1);
static_assert(static_cast<int>(TLogCategory::Warnings) == 2);
static_assert(static_cast<int>(TLogCategory::Errors) == 10);

// Callers' own data attached to an item; Kovrel leaves it empty.
struct TLogTag {
    std::int32_t IntValue = 0;
    std::string StrValue;
    double FloatValue = 0.0;
    bool Flag = false;
};

struct TLogItem {
    std::int32_t No = 0;  // 1-based position in the list when the item was added
    TLogCategory Category = TLogCategory::Info;
    Platform::TLocalTime DateTime;  // local time when the item was added
    std::string Text;               // may span several lines
    std::string Context;            // where it comes from, e.g. "ProcessOneFile"; may be empty
    TLogTag Tag;
};

using TLogList = std::vector<TLogItem>;

class TRQSimpleLogger {
public:
    // Where the logger reads the local time of a new item; tests hand in a fixed clock.
    using TClock = std::function<Platform::TLocalTime()>;

    TRQSimpleLogger();
    explicit TRQSimpleLogger(TClock clock);
    virtual ~TRQSimpleLogger();

    // Resets every item and empties the list.
    virtual void Clear();
    // Appends an item numbered with the new count and stamped with the current local time;
    // returns its 0-based index.
    virtual int AddItem(std::string_view text, std::string_view context, TLogCategory category);
    int LogInfo(std::string_view text, std::string_view context = {});
    int LogError(std::string_view text, std::string_view context = {});

    int CountItems(TLogCategory category) const;
    int ErrorItemCount() const { return CountItems(TLogCategory::Errors); }
    // "Info", "Hints", "Warnings", "Errors", or the decimal value of any other category.
    static std::string CategoryName(TLogCategory category);

    // The log group as written to the file (without the byte-order mark): the header, then one
    // block per item of a selected category. Every line ends with CR LF.
    std::string GroupText(bool withInfo = true, bool withErrors = true, bool withWarnings = true,
                          bool withHints = true) const;
    // Writes one log group to `fileName`, replacing the file or appending to it. A file that
    // starts empty gets the UTF-8 byte-order mark first. Failures are not reported beyond the
    // result; the items stay in memory either way.
    bool SaveToFile(const std::string& fileName, bool append, bool withInfo = true,
                    bool withErrors = true, bool withWarnings = true, bool withHints = true) const;

    const TLogList& Items() const { return FItems; }
    const std::string& LineBreak() const { return FLineBreak; }

private:
    TLogList FItems;
    std::string FLineBreak;
    TClock FClock;
};

}  // namespace Kovrel
