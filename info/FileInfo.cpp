#include "info/FileInfo.h"

#include "info/TextUtils.h"

namespace Kovrel {

bool GetFileInfo(const std::string& fileName, TFileInfoRec& info) {
    info = {};
    const std::string osName = AddLongPathPrefix(fileName);
    // A dangling link has an entry of its own but no file behind it: nothing to report.
    if (fileName.empty() || !Platform::FileExists(osName)) return false;
    const Platform::TFileFacts facts = Platform::GetFileFacts(osName);
    if (!facts.Exists || facts.IsDirectory) return false;

    info.FileName = fileName;
    // The size comes from the entry rather than from an open handle, so a file we may not read
    // still gets its facts; loading it then reports why it cannot be read. A size beyond the
    // signed range cannot occur for a regular file.
    info.Size = static_cast<std::int64_t>(facts.Size);
    info.CreationTime = facts.Created;
    info.LastWriteTime = facts.Modified;
    info.LastAccessTime = facts.Accessed;
    info.ReadOnly = facts.IsReadOnly;
    info.Hidden = facts.IsHidden;
    info.SymbolicLink = facts.IsSymlink;
    return true;
}

}  // namespace Kovrel
