// The batch: input names and masks become one sorted list of files (FindFiles searches the
// directories of a mask), each file goes through the per-file pipeline, and the totals close
// the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Kovrel {

struct TProgramState;

// Callbacks of FindFiles; each returns whether the search goes on (false stops it at once,
// keeping what was found).
// After a subdirectory was added to the directories to search (dirCount counts them all,
// the start directory included).
using TDirFoundEvent = std::function<bool(std::int32_t dirCount, const std::string& dirPath)>;
// After a file was added to the result (dirIndex is the 0-based index of its directory).
using TFileFoundEvent = std::function<bool(std::int32_t dirCount, std::int32_t fileCount,
                                           std::int32_t dirIndex, const std::string& filePath)>;
// For every directory entry read while looking for subdirectories.
using TEntryEvent = std::function<bool(std::int64_t entryCount)>;

// Appends to `resultList` the full paths of the files matching `mask` ("*" and "?", case
// ignored) in `startDir` and in its subdirectories down to `maxDepth` levels (0: the start
// directory only). Hidden entries count. Symbolic links to directories are searched only with
// `acceptDirLinks`, and then not when they lead back into a directory the search is already
// inside (that would repeat the same files level after level); links to files are listed
// only with `acceptFileLinks`. Directories are searched in case-insensitive order; files come
// in the order the system lists them. Unreadable directories give nothing. Returns false when
// a callback stopped the search.
bool FindFiles(std::string_view mask, std::string_view startDir,
               std::vector<std::string>& resultList, std::int32_t maxDepth, bool acceptDirLinks,
               bool acceptFileLinks, const TDirFoundEvent& onDirFound = {},
               const TFileFoundEvent& onFileFound = {}, const TEntryEvent& onEntry = {});

// Collects the files of `state.CmdParams.Files`, runs the pipeline on each (on several threads
// with `--jobs`, see RunParallelBatch; the results are the same), and prints and logs the
// summary ("All task finished.", the total time and, when there were any, "Errors: N").
void ProcessFiles(TProgramState& state);

namespace Detail {

// Case-insensitive order of paths (ASCII letters folded, other bytes as unsigned values); paths
// equal but for case are ordered by their bytes, so the order is total.
bool PathLess(std::string_view a, std::string_view b);

// The file list of the batch: sorted with PathLess. A path is kept once; on POSIX two paths that
// differ only in letter case are different files and both are kept (on Windows the second is
// dropped).
class TSortedFileList {
public:
    void Add(std::string path) { FItems.push_back(std::move(path)); }
    // Sorts and drops duplicates; call once after the last Add.
    const std::vector<std::string>& Finish();
    std::size_t Count() const { return FItems.size(); }

private:
    std::vector<std::string> FItems;
};

// An input name is a mask when its file-name part holds "*" or "?".
bool IsMask(std::string_view name);

// "All task finished.", "Total time: ..." and, with errors, "Errors: N", joined by `lineBreak`.
std::string SummaryText(std::string_view totalTime, std::int32_t errorCount,
                        std::string_view lineBreak);

}  // namespace Detail

}  // namespace Kovrel
