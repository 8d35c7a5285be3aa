#include "driver/ParallelBatch.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "driver/Program.h"
#include "imaging/ImagingOptions.h"
#include "info/TextUtils.h"
#include "platform/Platform.h"

namespace Kovrel {

namespace {

// Comparable forms of paths: the directory with its links resolved (when it exists) and the
// whole path in lower case. Directories are resolved once each.
class TPathKeys {
public:
    // The key of the directory of `path`, ending in the delimiter.
    std::string DirKey(const std::string& path) {
        const std::string dir = Platform::ExtractFilePath(path);
        const auto found = FDirs.find(dir);
        if (found != FDirs.end()) return found->second;
        std::string real = Platform::RealPath(dir);
        std::string key =
            AsciiLowerCase(Platform::IncludeTrailingDelimiter(real.empty() ? dir : real));
        FDirs.emplace(dir, key);
        return key;
    }
    std::string Key(const std::string& path) {
        return DirKey(path) + AsciiLowerCase(Platform::ExtractFileName(path));
    }

private:
    std::unordered_map<std::string, std::string> FDirs;
};

// The directory part of a key, ending in the delimiter.
std::string DirOfKey(const std::string& key) {
    const std::size_t slash = key.rfind(Platform::kPathDelimiter);
    return slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
}

// The name a numbered name (stem_001.ext, at least three digits) was made from, or "".
std::string UnnumberedKey(const std::string& key) {
    const std::string ext = Platform::ExtractFileExt(key);
    const std::string_view stem = std::string_view(key).substr(0, key.size() - ext.size());
    std::size_t digits = 0;
    while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' &&
           stem[stem.size() - 1 - digits] <= '9')
        ++digits;
    if (digits < 3 || digits == stem.size() || stem[stem.size() - 1 - digits] != '_') return {};
    return std::string(stem.substr(0, stem.size() - digits - 1)) + ext;
}

// Stands for the time stamp while the names are compared: a byte no name the batch forms holds.
constexpr std::string_view kStampMarker = "\x01";

// The workers, the results waiting for their commit and what the committed files left. A worker
// that waits while the run is being stopped goes on with its file; the result is dropped.
class TParallelRun final : public TWorkContext {
public:
    TParallelRun(const TProgramState& state, const std::vector<std::string>& files,
                 std::int32_t jobs)
        : FState(state),
          FFiles(files),
          FWrittenEarlier(Detail::FindFilesWrittenEarlier(state.CmdParams, files)),
          FWindow(static_cast<std::size_t>(jobs) * Detail::kFilesAheadPerJob),
          FSlots(FWindow),
          FCarriedRle(GetOption(kOptionBitmapRLE)) {
        // Every worker starts with the settings of this thread (JPEG quality, progressive, the
        // BMP RLE and PNG values in force, the core's own).
        const std::vector<TOptionValue> settings = Detail::OptionValues();
        const auto threads = std::min<std::size_t>(static_cast<std::size_t>(jobs), files.size());
        FThreads.reserve(threads);
        try {
            for (std::size_t t = 0; t < threads; ++t)
                FThreads.emplace_back([this, settings] { Work(settings); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    TParallelRun(const TParallelRun&) = delete;
    TParallelRun& operator=(const TParallelRun&) = delete;
    ~TParallelRun() override { Stop(); }

    // Commits every result in input order on the calling thread.
    void CommitAll(const std::function<void(TFileResult&)>& commit) {
        for (std::size_t i = 0; i < FFiles.size(); ++i) {
            TSlot slot;
            {
                std::unique_lock lock(FMutex);
                TSlot& waiting = FSlots[i % FWindow];
                FChanged.wait(lock, [&] { return waiting.Ready || FFailure; });
                if (!waiting.Ready) std::rethrow_exception(FFailure);
                slot = std::exchange(waiting, TSlot{});
            }
            if (slot.Failure) std::rethrow_exception(slot.Failure);
            const std::optional<std::int32_t> rle = slot.Result->BitmapRle;
            commit(*slot.Result);
            {
                const std::lock_guard lock(FMutex);
                if (rle) FCarriedRle = *rle;
                FCommitted = i + 1;
            }
            FChanged.notify_all();
        }
    }

    void BeforeLoad(std::int32_t fileNo) override {
        if (FWrittenEarlier[static_cast<std::size_t>(fileNo - 1)])
            (void)WaitForCommits(static_cast<std::size_t>(fileNo - 1));
    }

    std::int32_t CarriedBitmapRle(std::int32_t fileNo) override {
        return WaitForCommits(static_cast<std::size_t>(fileNo - 1));
    }

private:
    struct TSlot {
        bool Ready = false;
        std::optional<TFileResult> Result;
        std::exception_ptr Failure;  // an exception that escaped the work on the file
    };

    // Waits until `count` files are committed (or the run stops); gives the BMP RLE value they
    // left.
    std::int32_t WaitForCommits(std::size_t count) {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FStopping || FCommitted >= count; });
        return FCarriedRle;
    }

    void Work(const std::vector<TOptionValue>& settings) {
        try {
            Detail::SetOptionValues(settings);  // starts this thread's core
            for (;;) {
                std::size_t i = 0;
                {
                    std::unique_lock lock(FMutex);
                    FChanged.wait(lock, [&] {
                        return FStopping || FNext >= FFiles.size() || FNext < FCommitted + FWindow;
                    });
                    if (FStopping || FNext >= FFiles.size()) return;
                    i = FNext++;
                }
                TSlot slot;
                try {
                    const std::string& file = FFiles[i];
                    const TFileJob job{file, Detail::OutputPattern(FState.CmdParams, file),
                                       static_cast<std::int32_t>(i + 1),
                                       static_cast<std::int32_t>(FFiles.size())};
                    slot.Result = ProcessFileWork(FState, job, false, this);
                } catch (...) {
                    slot.Failure = std::current_exception();
                }
                slot.Ready = true;
                {
                    const std::lock_guard lock(FMutex);
                    FSlots[i % FWindow] = std::move(slot);
                }
                FChanged.notify_all();
            }
        } catch (...) {
            {
                const std::lock_guard lock(FMutex);
                if (!FFailure) FFailure = std::current_exception();
                FStopping = true;
            }
            FChanged.notify_all();
        }
    }

    void Stop() noexcept {
        {
            const std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FChanged.notify_all();
        for (std::thread& thread : FThreads)
            if (thread.joinable()) thread.join();
        FThreads.clear();
    }

    const TProgramState& FState;
    const std::vector<std::string>& FFiles;
    const std::vector<bool> FWrittenEarlier;
    const std::size_t FWindow;

    std::mutex FMutex;
    std::condition_variable FChanged;  // a slot filled, a commit done, or the run stopping
    std::vector<TSlot> FSlots;         // file i waits in slot i % FWindow
    std::size_t FNext = 0;             // the next file to work on
    std::size_t FCommitted = 0;        // files committed so far
    std::int32_t FCarriedRle;          // the BMP RLE option as the committed files left it
    bool FStopping = false;
    std::exception_ptr FFailure;  // a worker that could not go on at all

    std::vector<std::thread> FThreads;  // last: started when everything above is in place
};

}  // namespace

namespace Detail {

std::vector<bool> FindFilesWrittenEarlier(const TCmdParams& params,
                                          const std::vector<std::string>& files) {
    TCmdParams plain = params;
    plain.Overwrite = true;  // the names before any existence check
    TPathKeys keys;
    // What the files before the current one write or read.
    std::unordered_set<std::string> outputs;      // the keys of their output names
    std::unordered_set<std::string> stampedDirs;  // directories of output names with a time stamp
    std::unordered_set<std::string> inputs;       // the resolved inputs
    std::vector<bool> result(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const std::string real = Platform::RealPath(file);
        // A file that is not there yet (or a link that leads nowhere) may be an earlier result.
        bool waits = real.empty();
        std::vector<std::string> inputKeys{keys.Key(file)};
        if (!real.empty()) {
            inputKeys.push_back(AsciiLowerCase(real));
            waits |= !inputs.insert(inputKeys.back()).second;
        }
        for (const std::string& key : inputKeys) {
            const std::string unnumbered = UnnumberedKey(key);
            waits |= outputs.contains(key) ||
                     (!unnumbered.empty() && outputs.contains(unnumbered)) ||
                     stampedDirs.contains(DirOfKey(key));
        }
        result[i] = waits;

        // This file's own result, for the files after it.
        const std::string name =
            MakeOutputFileName(plain, file, OutputCandidate(params, file), kStampMarker,
                               [](const std::string&) { return false; });
        if (name.find(kStampMarker) != std::string::npos) {
            stampedDirs.insert(keys.DirKey(name));
            continue;
        }
        outputs.insert(keys.Key(name));
        // With -ov an existing link is written through to its target.
        if (params.Overwrite) {
            if (const std::string target = Platform::RealPath(name); !target.empty())
                outputs.insert(AsciiLowerCase(target));
        }
    }
    return result;
}

}  // namespace Detail

void RunParallelBatch(const TProgramState& state, const std::vector<std::string>& files,
                      std::int32_t jobs, const std::function<void(TFileResult&)>& commit) {
    TParallelRun run(state, files, std::max(jobs, 1));
    run.CommitAll(commit);
}

}  // namespace Kovrel
