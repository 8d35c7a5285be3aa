#include "imaging/ImagingOptions.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "imaging/Imaging.h"

namespace Kovrel {

namespace {

constexpr std::size_t kInitialOptionTableLength = 256;

// The core's own settings live here for the whole run.
struct TCoreOptions {
    std::int32_t ColorReductionMask = 255;
    std::int32_t LoadOverrideFormat = 0;
    std::int32_t SaveOverrideFormat = 0;
    std::int32_t Reserved131 = 0;
    std::int32_t BinaryThreshold = 128;
};

// Set when this thread's options have ended (the core's end or the table's destruction when
// the thread ends), so that handlers destroyed later (statics of their own) do not reach into
// the table. Trivially destructible, so it outlives everything of its thread.
thread_local bool gOptionsEnded = false;

// Constant-initialised: ready before any static initialiser installs a starter.
constinit Detail::TOptionsStarter gStarter = nullptr;

// Option id -> the variable behind it; null where nobody registered. Created with the core's
// five settings in place.
//
// Each id keeps its registrations in order, the latest one in force. A handler's registrations
// leave with the handler, so an id never reaches the field of a destroyed handler: it falls
// back to the registration before (a test's own handler gives id 12 back to the registry's
// BMP handler). Registrations without an owner (core variables, callers of
// RegisterOptionVariable) replace each other and stay.
class TOptionTable {
public:
    TOptionTable() : FEntries(kInitialOptionTableLength) {
        Register(kOptionColorReductionMask, &FCore.ColorReductionMask, nullptr);
        Register(kOptionLoadOverrideFormat, &FCore.LoadOverrideFormat, nullptr);
        Register(kOptionSaveOverrideFormat, &FCore.SaveOverrideFormat, nullptr);
        Register(kOptionReserved131, &FCore.Reserved131, nullptr);
        Register(kOptionBinaryThreshold, &FCore.BinaryThreshold, nullptr);
    }
    TOptionTable(const TOptionTable&) = delete;
    TOptionTable& operator=(const TOptionTable&) = delete;
    ~TOptionTable() { gOptionsEnded = true; }

    // Grows the table to id + 256 when id lies beyond its end. `id` is not negative.
    void Register(std::int32_t id, std::int32_t* variable, const void* owner) {
        const auto index = static_cast<std::size_t>(id);
        if (index >= FEntries.size()) FEntries.resize(index + kInitialOptionTableLength);
        std::vector<TEntry>& entries = FEntries[index];
        if (owner == nullptr && !entries.empty() && entries.back().Owner == nullptr)
            entries.back().Variable = variable;
        else
            entries.push_back({variable, owner});
    }

    void Unregister(std::int32_t id, const void* owner) noexcept {
        if (id < 0 || static_cast<std::size_t>(id) >= FEntries.size()) return;
        std::erase_if(FEntries[static_cast<std::size_t>(id)],
                      [&](const TEntry& e) { return e.Owner == owner; });
    }

    // Every id that reaches a variable, with its value.
    std::vector<TOptionValue> Values() const {
        std::vector<TOptionValue> values;
        for (std::size_t id = 0; id < FEntries.size(); ++id)
            if (!FEntries[id].empty() && FEntries[id].back().Variable != nullptr)
                values.push_back({static_cast<std::int32_t>(id), *FEntries[id].back().Variable});
        return values;
    }

    std::int32_t* Find(std::int32_t id) const {
        if (id < 0 || static_cast<std::size_t>(id) >= FEntries.size()) return nullptr;
        const std::vector<TEntry>& entries = FEntries[static_cast<std::size_t>(id)];
        return entries.empty() ? nullptr : entries.back().Variable;
    }

private:
    struct TEntry {
        std::int32_t* Variable;
        const void* Owner;
    };

    TCoreOptions FCore;
    std::vector<std::vector<TEntry>> FEntries;
};

// This thread's table, or null once its options have ended (it is then never touched again).
// Each thread that uses the core has a table of its own, as it has a registry of its own.
TOptionTable* Table() {
    if (gOptionsEnded) return nullptr;
    thread_local TOptionTable table;
    return &table;
}

// The variable of `id` in the started core, or null.
std::int32_t* StartedVariable(std::int32_t id) {
    if (gStarter != nullptr && !gOptionsEnded) gStarter();
    const TOptionTable* table = Table();
    return table != nullptr ? table->Find(id) : nullptr;
}

}  // namespace

bool RegisterOptionVariable(std::int32_t id, std::int32_t* variable) {
    if (id < 0) return false;
    // After the end nothing is reachable any more; the registration is as good as done.
    if (TOptionTable* table = Table()) table->Register(id, variable, nullptr);
    return true;
}

bool SetOption(std::int32_t id, std::int32_t value) {
    std::int32_t* variable = StartedVariable(id);
    if (variable == nullptr) return false;
    switch (id) {
        case kOptionColorReductionMask:
            value = std::clamp(value, 0, 255);
            break;
        case kOptionLoadOverrideFormat:
        case kOptionSaveOverrideFormat:
            if (!IsFormatValid(static_cast<TPixelFormat>(value))) value = 0;
            break;
        default:
            break;
    }
    *variable = value;
    return true;
}

std::int32_t GetOption(std::int32_t id) {
    const std::int32_t* variable = StartedVariable(id);
    return variable != nullptr ? *variable : kInvalidOption;
}

namespace Detail {

bool RegisterOwnedOption(std::int32_t id, std::int32_t* variable, const void* owner) {
    TOptionTable* table = id >= 0 ? Table() : nullptr;
    if (table == nullptr) return false;
    table->Register(id, variable, owner);
    return true;
}

void UnregisterOwnedOption(std::int32_t id, const void* owner) noexcept {
    if (gOptionsEnded) return;
    if (TOptionTable* table = Table()) table->Unregister(id, owner);
}

std::vector<TOptionValue> OptionValues() {
    if (gStarter != nullptr && !gOptionsEnded) gStarter();
    const TOptionTable* table = Table();
    return table != nullptr ? table->Values() : std::vector<TOptionValue>{};
}

void SetOptionValues(std::span<const TOptionValue> values) {
    for (const TOptionValue& option : values) {
        std::int32_t* variable = StartedVariable(option.Id);
        // Equal values are not written: a setting that several threads' handlers share (a
        // static field) is then only read.
        if (variable != nullptr && *variable != option.Value) *variable = option.Value;
    }
}

TOptionsStarter InstallOptionsStarter(TOptionsStarter starter) noexcept {
    return std::exchange(gStarter, starter);
}

void EndOptions() noexcept { gOptionsEnded = true; }

}  // namespace Detail

}  // namespace Kovrel
