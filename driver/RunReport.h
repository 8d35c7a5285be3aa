// The machine-readable report of a run (`--report-json FILE`): one JSON document with every file
// in input order (input and output paths, outcome, the exact error message, sizes, dimensions,
// pixel format, the operations applied) and the run's summary. The console and the log are the
// same with or without it.
//
// Texts are written as JSON strings. A text that is not valid UTF-8 (a file name is any byte
// string) is written losslessly: every byte that is not part of a valid UTF-8 sequence becomes
// the escape \udc80 ... \udcff (U+DC00 + the byte, the "surrogateescape" convention), and the
// valid parts stay as they are; Python's os.fsencode gives back the exact bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/Pipeline.h"

namespace Kovrel {

// One file of the run as the report lists it.
struct TReportEntry {
    std::int32_t Index = 0;  // 1-based position in the batch
    std::string Input;
    std::string Output;  // written (or, in a dry run, the name it would get); "" none
    TFileOutcome Outcome = TFileOutcome::NotSaved;
    std::string Message;           // for Error: the message of the Errors item
    std::int64_t InputSize = -1;   // -1: unknown
    std::int64_t OutputSize = -1;  // -1: nothing written
    std::int32_t Width = 0;        // 0: not loaded
    std::int32_t Height = 0;
    std::string PixelFormat;  // the format the file loaded in; "" when not loaded
    std::vector<TAppliedOperation> Operations;
};

// The files of a run so far and their tally. The entries are kept only when a report is wanted;
// the tally always (for `--strict`).
class TRunReport {
public:
    void KeepEntries(bool keep) { FKeepEntries = keep; }
    void Add(const TFileResult& result, const TCommitOutcome& commit);
    // The file that ended the run (an invalid resize value or image format name).
    void AddEndOfRun(const TFileResult& result);

    const std::vector<TReportEntry>& Entries() const { return FEntries; }
    std::int32_t Saved() const { return FSaved; }
    std::int32_t NotSaved() const { return FNotSaved; }
    std::int32_t Unsupported() const { return FUnsupported; }
    std::int32_t Failed() const { return FFailed; }
    // Any file unsupported or failed: what `--strict` turns into exit code 2.
    bool AnyFileFailed() const { return FUnsupported + FFailed > 0; }

private:
    void Count(TFileOutcome outcome);

    bool FKeepEntries = false;
    std::vector<TReportEntry> FEntries;
    std::int32_t FSaved = 0, FNotSaved = 0, FUnsupported = 0, FFailed = 0;
};

// How the run ended, for the summary of the report.
struct TRunSummary {
    bool DryRun = false;
    bool Completed = true;        // false when an invalid per-file value ended it
    std::string EndedBy;          // that value's message
    std::int32_t ErrorItems = 0;  // the "Errors: N" of the console summary
    std::string TotalTime;        // the "Total time: " text; "" when the run did not get there
    std::int32_t ExitCode = 0;
};

// The report as JSON text (two-space indentation, ending with a line break).
std::string RunReportJson(const TRunReport& report, const TRunSummary& summary);

namespace Detail {

// The JSON string (quotes included) of `text`, with the escape of bytes that are not valid
// UTF-8 described above.
std::string JsonString(std::string_view text);

// The length of the valid UTF-8 sequence at `text[at]` (1 to 4), or 0 when the byte there does
// not start one (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace Detail

}  // namespace Kovrel
