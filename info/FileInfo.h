// File-system facts of one file, as the per-file report and the size lines use them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace Kovrel {

// The facts of one file. Times are local; a file system that keeps no creation time gives
// the last write time as CreationTime.
struct TFileInfoRec {
    std::string FileName;  // as passed to GetFileInfo
    std::int64_t Size = 0;
    Platform::TLocalTime CreationTime;
    Platform::TLocalTime LastWriteTime;
    Platform::TLocalTime LastAccessTime;
    bool ReadOnly = false;      // the owner may not write it
    bool Hidden = false;        // a dot file
    bool SymbolicLink = false;  // the name is a link (a reparse point on Windows)
};

// Fills `info` with the facts of `fileName` and returns true. When there is no such file (the
// name is missing, names a directory, or is a link that leads nowhere) it returns false and
// leaves `info` empty. A link reports the facts of its target, except for Hidden and
// SymbolicLink, which describe the name itself.
[[nodiscard]] bool GetFileInfo(const std::string& fileName, TFileInfoRec& info);

}  // namespace Kovrel
