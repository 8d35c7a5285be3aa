// The road of one file: the output name (GetOutputFileName) and the per-file pipeline from
// loading through the image operations to the saved result and its report (ProcessOneFile).
//
// The pipeline runs in two phases so that a batch can run files side by side: the work
// (ProcessFileWork: loading, the report, the operations, the save options and the encoding of
// the result into memory) needs nothing but the file and the options, and may run on any
// thread; the commit (CommitFileResult: the output name, the writing of the encoded bytes, the
// size lines, the console and the log) runs on one thread, one file after another in input
// order, so every name check and every line comes exactly as in a run of one file at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/Options.h"
#include "imaging/Imaging.h"

namespace Kovrel {

struct TProgramState;

// The output path for `source` given the candidate (the source itself or `-o`, with the `-od`
// directory already put in front by the batch): the candidate made absolute, the prefix and
// suffix around its base name, "%TimeStamp%" (any letter case) replaced by the current local
// time, the extension of `-f`, of the candidate or of the source; unless `-ov`, a numbered
// name (name_001.ext ...) when the name is taken. Empty when all numbered names are taken.
std::string GetOutputFileName(const TCmdParams& params, const std::string& source,
                              const std::string& candidate);

// How a file ended, as a report of the run lists it.
enum class TFileOutcome : std::int32_t {
    Saved = 0,        // the result was written
    NotSaved = 1,     // nothing called for a result ("The file has not been saved.")
    Unsupported = 2,  // no handler recognised the file
    Error = 3,        // an error was caught, or the save failed
};
static_assert(static_cast<std::int32_t>(TFileOutcome::Saved) == 0 &&
              static_cast<std::int32_t>(TFileOutcome::NotSaved) == 1 &&
              static_cast<std::int32_t>(TFileOutcome::Unsupported) == 2 &&
              static_cast<std::int32_t>(TFileOutcome::Error) == 3);

// One image operation that ran on a file: its option name as typed, its value and its log line.
struct TAppliedOperation {
    std::string OptionName;
    std::string OptionValue;
    std::string Message;
};

// What the work on one file produced, handed to the commit. Move-only in practice: it may hold
// the encoded result.
struct TFileResult {
    std::string Source;
    std::int32_t FileNo = 0;
    std::int32_t FileCount = 0;

    // Console lines the work did not print itself (a parallel batch prints them at the commit).
    std::vector<std::string> PendingLines;
    // The file's log text so far; the commit adds the save lines and the elapsed time.
    std::string LogText;

    // The run ends at this file: an invalid resize value or image format name (the message of
    // ExitWithError).
    std::optional<std::string> EndOfRun;
    // An error caught while the file was worked on: the whole console and log message.
    std::optional<std::string> Error;
    bool Unsupported = false;

    // Something called for a result file.
    bool SaveWanted = false;
    // The encoded result. Empty with Encoded false when the handler could not save the image.
    bool Encoded = false;
    std::vector<std::uint8_t> Bytes;
    // The saving handler's first extension (for messages), and the error its encoding raised:
    // the text after the file sentence, starting with " Exception Message: ".
    std::string FormatExtension;
    std::optional<std::string> EncodingError;

    // Facts for the report of the run.
    std::int64_t SourceSize = -1;  // -1: the source's facts could not be read
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::string FormatName;  // the pixel format the file loaded in
    std::vector<TAppliedOperation> Operations;

    // The BMP RLE core option this file left set, when it set it (carried to later files).
    std::optional<std::int32_t> BitmapRle;
    std::int64_t WorkMilliseconds = 0;
};

// What a parallel batch supplies to the work on one file, so that a worker sees what the files
// before it left behind exactly as a run of one file at a time would. Absent for that run.
class TWorkContext {
public:
    virtual ~TWorkContext() = default;
    // Called before the source is touched: returns once every earlier file whose result may be
    // this very file (an earlier output name) is committed.
    virtual void BeforeLoad(std::int32_t fileNo) = 0;
    // The BMP RLE option as the files before `fileNo` left it (waits for them), for a file saved
    // by the BMP handler without setting the option itself.
    virtual std::int32_t CarriedBitmapRle(std::int32_t fileNo) = 0;
};

// One file to work on. `outputPattern` is its output name before the existence checks (the
// extension, and so the handler that saves, is that of the final name).
struct TFileJob {
    std::string Source;
    std::string OutputPattern;
    std::int32_t FileNo = 0;
    std::int32_t FileCount = 0;
};

// The work phase: "Processing file" line, loading, the input line or report, the operations,
// the save options (core options of the calling thread) and, when anything calls for a result,
// the encoding into memory. With `printLive` the console lines are printed as they come (a run
// of one file at a time); otherwise they wait in PendingLines. Every error is caught into the
// result; so is the end of the run that an invalid resize value or image format name causes.
// Reads `state` only.
TFileResult ProcessFileWork(const TProgramState& state, const TFileJob& job, bool printLive,
                            TWorkContext* context = nullptr);

// What the commit made of a file.
struct TCommitOutcome {
    TFileOutcome Outcome = TFileOutcome::NotSaved;
    std::string Output;            // the name written (in a dry run: the name it would get)
    std::string Message;           // for Error: the message of the Errors item
    std::int64_t OutputSize = -1;  // bytes written (or that would be)
};

// The commit phase: prints the pending lines; an EndOfRun ends the run here (ExitWithError);
// reports a caught error; when a result is wanted, takes the output name from `outputName`
// (called once, now, so that the existence checks see every earlier result), writes the bytes
// safely (not in a dry run, `--dry-run`, which says what would be written instead) and prints
// the saved and size lines; adds the log items.
TCommitOutcome CommitFileResult(TProgramState& state, TFileResult& result,
                                const std::function<std::string()>& outputName);

// Both phases on the calling thread, with the console lines printed as they come.
void ProcessOneFile(TProgramState& state, const std::string& source, const std::string& output,
                    std::int32_t fileNo, std::int32_t fileCount);

namespace Detail {

// The highest number of a numbered output name (name_100000.ext).
inline constexpr std::int32_t kMaxOutputNumber = 100000;

// GetOutputFileName with the time stamp text and the existence test handed in.
std::string MakeOutputFileName(const TCmdParams& params, const std::string& source,
                               const std::string& candidate, std::string_view timeStamp,
                               const std::function<bool(const std::string&)>& fileExists);

// The candidate of GetOutputFileName for `file`: the file or `-o`, in the `-od` directory.
std::string OutputCandidate(const TCmdParams& params, const std::string& file);

// The output name `file` gets before any existence check, with "%TimeStamp%" standing for a
// fixed time: its directory and extension are those of the final name.
std::string OutputPattern(const TCmdParams& params, const std::string& file);

// Replaces every occurrence of `placeholder` in `text`, compared ignoring ASCII case, by
// `value`; the inserted text is not searched again.
std::string ReplaceIgnoringCase(std::string_view text, std::string_view placeholder,
                                std::string_view value);

// The pixel formats that take the fast path (converted to A8R8G8B8 for the fast canvas):
// Index8, R8G8B8, A8R8G8B8, Gray8 and A8Gray8.
bool IsFastFormat(TPixelFormat format);

// The BMP RLE trial: the image encoded as BMP without and with RLE. A side whose save failed
// has size 0 and no bytes.
struct TBmpRleTrial {
    std::int64_t NoRleSize = 0;
    std::int64_t RleSize = 0;
    std::vector<std::uint8_t> NoRleBytes;
    std::vector<std::uint8_t> RleBytes;  // empty when RLE cannot change the result
    bool RleWins() const { return RleSize < NoRleSize; }
    // The encoding of the winner.
    std::vector<std::uint8_t> TakeWinner() {
        return RleWins() ? std::move(RleBytes) : std::move(NoRleBytes);
    }
};
// Runs the trial; the core's BMP RLE option keeps the value it had before.
TBmpRleTrial RunBmpRleTrial(const TImageData& image);

// Saves `image` with the handler chosen by the output name: encoded in memory, then written with
// WriteResultSafely. False, with no temporary file left and an existing `output` unchanged, when
// there is no handler that can save, the handler fails or the replacement fails. Errors of the
// handler pass through with the sentence of a failed file save naming `output`.
[[nodiscard]] bool SaveImageSafely(const TImageData& image, const std::string& output);

// Writes encoded bytes to `output` in the same safe way: a temporary file beside it that
// replaces it in one step; a link is written through to its target; a device or pipe gets the
// bytes directly. False when the replacement fails (nothing changed). A failure to create or
// write the file raises the file layer's error with the sentence of a failed file save
// ("Error while saving images to file "<output>" (file format: <ext>).") in front.
[[nodiscard]] bool WriteResultSafely(std::span<const std::uint8_t> bytes, const std::string& output,
                                     std::string_view formatExtension);

}  // namespace Detail

}  // namespace Kovrel
