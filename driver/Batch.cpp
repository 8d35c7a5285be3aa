/*
 * Turns the input names and masks into one sorted list without duplicates, runs the files through
 * the pipeline and closes the run with a summary. ProcessFiles drives this: it expands masks with
 * FindFiles, gathers the paths in a TSortedFileList and hands the files to ProcessFileWork here or
 * to RunParallelBatch. Both ways share one commit step, which picks the output name late, because
 * that name depends on what earlier files have taken. The path helpers at the top settle how paths
 * are ordered, when two are the same and when a link leads back into the search.
 */
#include "driver/Batch.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "driver/ParallelBatch.h"
#include "driver/Pipeline.h"
#include "driver/Program.h"
#include "info/TextUtils.h"
#include "platform/Platform.h"

namespace Kovrel {

namespace {

// Works on unsigned values, so bytes from 0x80 up sort after ASCII. They are not folded: "É" and
// "é" in UTF-8 stay different.
unsigned char FoldCase(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// -1, 0 or 1 for the case-insensitive order alone.
int CompareIgnoringCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = FoldCase(a[i]);
        const unsigned char cb = FoldCase(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SamePath(std::string_view a, std::string_view b) {
#ifdef _WIN32
    return CompareIgnoringCase(a, b) == 0;
#else
    return a == b;
#endif
}

// `path` is `dir` itself or lies inside it (both real, absolute paths).
bool IsSameOrInside(std::string_view path, std::string_view dir) {
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
    // The character after the prefix must be a delimiter: /a/bc is not inside /a/b. `dir` must not
    // be empty, since back() reads it; FindFiles skips links without a real path before it gets
    // here.
    return path.size() == dir.size() || dir.back() == Platform::kPathDelimiter ||
           path[dir.size()] == Platform::kPathDelimiter;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    return Platform::IncludeTrailingDelimiter(dir) + std::string(name);
}

// One directory of the search: its path as listed, the path with every link resolved (empty
// when unknown) and the directory it was found in (-1 for the start directory).
struct TSearchDir {
    std::string Path;
    std::string RealPath;
    std::int32_t Parent = -1;
};

// Whether a linked directory whose target is `target` leads back into `dirs[from]` or one of
// the directories the search passed through to get there.
bool LeadsBack(const std::vector<TSearchDir>& dirs, std::int32_t from, const std::string& target) {
    // Walks up the parents. With the search in /a/b, a link to /a leads back, since /a/b lies
    // inside it; a link to /a/c does not. Directories whose real path is unknown cannot be
    // compared and are passed over.
    for (std::int32_t i = from; i >= 0; i = dirs[static_cast<std::size_t>(i)].Parent) {
        const std::string& real = dirs[static_cast<std::size_t>(i)].RealPath;
        if (!real.empty() && IsSameOrInside(real, target)) return true;
    }
    return false;
}

}  // namespace

namespace Detail {

bool PathLess(std::string_view a, std::string_view b) {
    const int order = CompareIgnoringCase(a, b);
    // Only paths equal but for case get to the byte order: "A.png" comes before "a.png", 65 being
    // less than 97.
    if (order != 0) return order < 0;
    return a < b;
}

const std::vector<std::string>& TSortedFileList::Finish() {
    std::sort(FItems.begin(), FItems.end(),
              [](const std::string& a, const std::string& b) { return PathLess(a, b); });
    // unique() compares neighbours only, so the sort has to come first.
    FItems.erase(
        std::unique(FItems.begin(), FItems.end(),
                    [](const std::string& a, const std::string& b) { return SamePath(a, b); }),
        FItems.end());
    return FItems;
}

bool IsMask(std::string_view name) {
    const std::string fileName = Platform::ExtractFileName(name);
    return fileName.find_first_of("*?") != std::string::npos;
}

std::string SummaryText(std::string_view totalTime, std::int32_t errorCount,
                        std::string_view lineBreak) {
    std::string summary = "All task finished.";
    summary.append(lineBreak).append("Total time: ").append(totalTime);
    if (errorCount > 0) summary.append(lineBreak).append("Errors: " + std::to_string(errorCount));
    return summary;
}

}  // namespace Detail

bool FindFiles(std::string_view mask, std::string_view startDir,
               std::vector<std::string>& resultList, std::int32_t maxDepth, bool acceptDirLinks,
               bool acceptFileLinks, const TDirFoundEvent& onDirFound,
               const TFileFoundEvent& onFileFound, const TEntryEvent& onEntry) {
    // The prefix stays on while directories are listed; the callbacks and the result get paths
    // with it removed.
    const std::string start = TrimDirectoryPath(AddLongPathPrefix(startDir));
    std::vector<TSearchDir> dirs{{start, Platform::RealPath(start), -1}};

    // Subdirectories, level by level.
    std::int64_t entryCount = 0;
    // `dirs` serves as the queue of a breadth-first search: [levelBegin, levelEnd) holds what the
    // level before found. With three subdirectories in the start directory, level 1 reads index 0
    // and level 2 reads 1 to 3. With maxDepth 0 the loop does not run.
    std::size_t levelBegin = 0;
    for (std::int32_t level = 1; level <= maxDepth; ++level) {
        const std::size_t levelEnd = dirs.size();
        if (levelBegin == levelEnd) break;
        for (std::size_t d = levelBegin; d < levelEnd; ++d) {
            // A copy, because the push_back below may move the elements of `dirs`.
            const std::string dirPath = dirs[d].Path;
            // Lists with "*", not with the mask, so that a search for *.png still goes down into
            // directories whose names do not match.
            for (const Platform::TDirEntry& entry : Platform::ListDirectory(dirPath, "*")) {
                if (onEntry && !onEntry(++entryCount)) return false;
                if (!entry.IsDirectory) continue;
                if (entry.IsSymlink && !acceptDirLinks) continue;
                TSearchDir found{JoinPath(dirPath, entry.Name), {}, static_cast<std::int32_t>(d)};
                if (entry.IsSymlink) {
                    found.RealPath = Platform::RealPath(found.Path);
                    // A link that cannot be resolved is left out, as nothing could then tell
                    // whether it loops.
                    if (found.RealPath.empty() ||
                        LeadsBack(dirs, static_cast<std::int32_t>(d), found.RealPath))
                        continue;
                } else if (!dirs[d].RealPath.empty()) {
                    // The real path of a plain subdirectory follows from its parent's, without
                    // resolving it again. If the parent's is unknown, this one stays empty.
                    found.RealPath = JoinPath(dirs[d].RealPath, entry.Name);
                }
                dirs.push_back(std::move(found));
                if (onDirFound && !onDirFound(static_cast<std::int32_t>(dirs.size()),
                                              RemoveLongPathPrefix(dirs.back().Path)))
                    return false;
            }
        }
        levelBegin = levelEnd;
    }

    std::vector<std::string> dirPaths;
    dirPaths.reserve(dirs.size());
    for (const TSearchDir& dir : dirs) dirPaths.push_back(dir.Path);
    std::sort(dirPaths.begin(), dirPaths.end(),
              [](const std::string& a, const std::string& b) { return Detail::PathLess(a, b); });

    std::int32_t fileCount = 0;
    for (std::size_t d = 0; d < dirPaths.size(); ++d) {
        for (const Platform::TDirEntry& entry : Platform::ListDirectory(dirPaths[d], mask)) {
            if (entry.IsDirectory) continue;
            if (entry.IsSymlink && !acceptFileLinks) continue;
            resultList.push_back(RemoveLongPathPrefix(JoinPath(dirPaths[d], entry.Name)));
            ++fileCount;
            if (onFileFound && !onFileFound(static_cast<std::int32_t>(dirPaths.size()), fileCount,
                                            static_cast<std::int32_t>(d), resultList.back()))
                return false;
        }
    }
    return true;
}

void ProcessFiles(TProgramState& state) {
    const TCmdParams& params = state.CmdParams;
    state.RunTimer.StartTotal();
    // Runs on the normal way out and from the catch-all handler. The timer is stopped before its
    // text is read.
    const auto writeSummary = [&state] {
        state.RunTimer.StopTotal();
        const std::int32_t errors = state.Logger.ErrorItemCount();
        state.Logger.LogInfo(Detail::SummaryText(state.RunTimer.TotalText(), errors, "\r\n"));
        Platform::WriteLine(
            Detail::SummaryText(state.RunTimer.TotalText(), errors, kConsoleLineBreak));
    };

    try {
        Detail::TSortedFileList fileList;
        if (!(params.Files.size() == 1 && !Detail::IsMask(params.Files.front())))
            Platform::WriteLine("Searching files. Please wait...");

        const std::int32_t depth = params.Recurse ? params.RecurseDepth : 0;
        std::vector<std::string> found;
        for (const std::string& name : params.Files) {
            const std::string path = Platform::ExpandFileName(name);
            if (!Detail::IsMask(path)) {
                fileList.Add(path);
                continue;
            }
            // FindFiles appends, so the results of the mask before must be cleared out first.
            // Without callbacks it cannot be stopped, hence its return value is ignored.
            found.clear();
            (void)FindFiles(Platform::ExtractFileName(path),
                            TrimDirectoryPath(Platform::ExtractFilePath(path)), found, depth,
                            params.AcceptDirSymlinks, params.AcceptFileSymlinks);
            for (std::string& file : found) fileList.Add(std::move(file));
        }
        found = {};

        const std::vector<std::string>& files = fileList.Finish();
        const std::string message = "Files to process: " + GroupDigits(files.size());
        if (files.size() > 1) Platform::WriteLine(message);
        state.Logger.LogInfo(message, "ProcessFiles");

        const auto count = static_cast<std::int32_t>(files.size());
        // A dry run writes nothing: the names its earlier files would take count as taken.
        std::unordered_set<std::string> planned;
        const auto taken = [&planned](const std::string& name) {
            return planned.contains(name) || Platform::FileExists(AddLongPathPrefix(name));
        };
        // The commit of one file: its name is chosen now, after every earlier file was written.
        const auto commit = [&](TFileResult& result) {
            const std::string& file = result.Source;
            // Recorded before the commit, so the report has this entry even when the commit throws
            // and Add below is not reached.
            if (result.EndOfRun) state.Report.AddEndOfRun(result);
            const TCommitOutcome outcome = CommitFileResult(state, result, [&] {
                return Detail::MakeOutputFileName(params, file,
                                                  Detail::OutputCandidate(params, file),
                                                  TimeStampText(Platform::LocalNow()), taken);
            });
            // Example: if two inputs would both give out.png, the first puts that name here and
            // the second finds it taken, though nothing is on disk.
            if (params.DryRun && outcome.Outcome == TFileOutcome::Saved)
                planned.insert(outcome.Output);
            state.Report.Add(result, outcome);
            // File numbers start at 1, so with three files the line comes after the first and the
            // second.
            if (result.FileNo < count) Platform::WriteLine(std::string(16, '-'));
        };
        if (params.Jobs > 1 && count > 1) {
            RunParallelBatch(state, files, params.Jobs, commit);
        } else {
            for (std::int32_t i = 0; i < count; ++i) {
                const std::string& file = files[static_cast<std::size_t>(i)];
                const TFileJob job{file, Detail::OutputPattern(params, file), i + 1, count};
                TFileResult result = ProcessFileWork(state, job, true);
                commit(result);
            }
        }
    } catch (const EProgramExit&) {
        // The run ends here: no summary.
        throw;
    } catch (...) {
        // Any other exception still gets the run its totals before it goes on to the caller.
        writeSummary();
        throw;
    }
    writeSummary();
}

}  // namespace Kovrel
