#include "driver/Program.h"

#include <cstdint>
#include <exception>
#include <span>

#include "driver/Batch.h"
#include "driver/Pipeline.h"
#include "imaging/ImagingFileFormat.h"
#include "platform/Platform.h"

namespace Kovrel {

namespace Detail {

std::string HintLine(std::string_view appName) {
    return "Try \"" + std::string(appName) + " --help\" for more info.";
}

}  // namespace Detail

void StartUp(TProgramState& state, std::string_view executablePath) {
    // The image core first: its catalogue, option table and format handlers.
    StartImaging();
    state.AppName = Platform::ExtractFileName(executablePath);
    // A bare file name, so the log lands in the current directory.
    state.DefaultLogFile = Platform::ChangeFileExt(state.AppName, ".log");
    Detail::SetCoreOption(kOptionJpegQuality, 90);
    Detail::SetCoreOption(kOptionPNGCompressLevel, 5);
}

int RunMainBody(TProgramState& state) {
    Detail::SetCoreOption(kOptionBitmapRLE, 0);
    Detail::SetCoreOption(kOptionJpegQuality, 90);
    Detail::SetCoreOption(kOptionJpegProgressive, 0);
    InitParams(state.CmdParams);
    ParseCommandLine(state);
    const TCmdParams& params = state.CmdParams;
    state.Report.KeepEntries(!params.ReportJsonFile.empty());

    try {
        ProcessFiles(state);
    } catch (const EProgramExit& exit) {
        // A per-file value ended the run: the report still tells what happened up to there.
        const std::vector<TReportEntry>& entries = state.Report.Entries();
        (void)WriteRunReport(state, false, entries.empty() ? std::string() : entries.back().Message,
                             exit.Code());
        throw;
    }
    // Written once, after a complete batch, with all four categories. A log file that cannot
    // be written is not reported and does not change the exit code. A dry run writes none.
    if (params.LogToFile && !params.DryRun)
        (void)state.Logger.SaveToFile(params.LogFile, params.LogAppend);
    const int code = params.Strict && state.Report.AnyFileFailed() ? kExitFileFailed : kExitSuccess;
    return WriteRunReport(state, true, {}, code) ? code : kExitError;
}

bool WriteRunReport(const TProgramState& state, bool completed, const std::string& endedBy,
                    int exitCode) {
    const TCmdParams& params = state.CmdParams;
    if (params.ReportJsonFile.empty()) return true;
    TRunSummary summary;
    summary.DryRun = params.DryRun;
    summary.Completed = completed;
    summary.EndedBy = endedBy;
    summary.ErrorItems = state.Logger.ErrorItemCount();
    if (completed) summary.TotalTime = state.RunTimer.TotalText();
    summary.ExitCode = exitCode;
    const std::string text = RunReportJson(state.Report, summary);
    bool written = false;
    try {
        const std::string path = Platform::ExpandFileName(params.ReportJsonFile);
        written = Detail::WriteResultSafely(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), path,
            "json");
    } catch (const std::exception&) {
        written = false;
    }
    if (!written) Platform::WriteLine("The report could not be written: " + params.ReportJsonFile);
    return written;
}

void ExitWithMessage(std::string_view message, int code) {
    if (!message.empty()) Platform::WriteLine(message);
    Platform::FlushConsole();
    throw EProgramExit(code);
}

void ExitWithError(const TProgramState& state, std::string_view message) {
    if (!message.empty()) {
        Platform::WriteLine(message);
        Platform::WriteLine("");
    }
    ShowShortUsage(state.AppName);
    ExitWithMessage(Detail::HintLine(state.AppName), kExitError);
}

int RunProgram() {
    try {
        TProgramState state;
        StartUp(state, Platform::ExecutablePath());
        const int code = RunMainBody(state);
        Platform::FlushConsole();
        return code;
    } catch (const EProgramExit& exit) {
        Platform::FlushConsole();
        return exit.Code();
    } catch (const std::exception& error) {
        // Nothing should get here (every file is handled in its own frame); should something
        // do, say what it was instead of aborting.
        Platform::WriteLine(error.what());
        Platform::FlushConsole();
        return kExitError;
    }
}

}  // namespace Kovrel
