#include "imaging/ImagingFileFormat.h"

#include <algorithm>
#include <cstddef>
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

// Option id -> the variable behind it; null where nobody registered. Created on first use with
// the core's five settings in place.
class TOptionTable {
public:
    TOptionTable() : FVariables(kInitialOptionTableLength, nullptr) {
        Register(kOptionColorReductionMask, &FCore.ColorReductionMask);
        Register(kOptionLoadOverrideFormat, &FCore.LoadOverrideFormat);
        Register(kOptionSaveOverrideFormat, &FCore.SaveOverrideFormat);
        Register(kOptionReserved131, &FCore.Reserved131);
        Register(kOptionBinaryThreshold, &FCore.BinaryThreshold);
    }

    bool Register(std::int32_t id, std::int32_t* variable) {
        if (id < 0) return false;
        const auto index = static_cast<std::size_t>(id);
        if (index >= FVariables.size()) FVariables.resize(index + kInitialOptionTableLength);
        FVariables[index] = variable;
        return true;
    }

    std::int32_t* Find(std::int32_t id) const {
        if (id < 0 || static_cast<std::size_t>(id) >= FVariables.size()) return nullptr;
        return FVariables[static_cast<std::size_t>(id)];
    }

private:
    TCoreOptions FCore;
    std::vector<std::int32_t*> FVariables;
};

TOptionTable& Options() {
    static TOptionTable table;
    return table;
}

}  // namespace

bool RegisterOptionVariable(std::int32_t id, std::int32_t* variable) {
    return Options().Register(id, variable);
}

bool SetOption(std::int32_t id, std::int32_t value) {
    std::int32_t* variable = Options().Find(id);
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
    const std::int32_t* variable = Options().Find(id);
    return variable != nullptr ? *variable : kInvalidOption;
}

}  // namespace Kovrel
