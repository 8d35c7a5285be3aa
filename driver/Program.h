// The run of the program: start-up values, the main body in its fixed order, and the ways the
// run ends (ExitWithMessage, ExitWithError) with their exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/Options.h"
#include "driver/RunReport.h"
#include "info/Logger.h"
#include "log/SimpleLogger.h"

namespace Kovrel {

inline constexpr int kExitSuccess = 0;  // normal run, help, version, home page
inline constexpr int kExitError = 1;    // invalid option value, no input, invalid per-file value
// With --strict: the run went through, but a file was unsupported or failed.
inline constexpr int kExitFileFailed = 2;

// The program-wide state, created at start-up and released when the run ends.
struct TProgramState {
    std::string AppName;         // file name of the running executable
    std::string DefaultLogFile;  // AppName with the extension ".log", in the current directory
    TRQSimpleLogger Logger;
    TClassLogger RunTimer;  // both of its timers start when the state is created
    TCmdParams CmdParams;
    TCmdMultiParams ImageOps;
    std::string OptionsHelpText;  // the option tables of the full help
    TRunReport Report;            // the files' outcomes (for --report-json and --strict)
};

// Ends the run with an exit code. Raised by ExitWithMessage and caught only by RunProgram, so
// the stack unwinds and every program-wide object is released. It is deliberately not a
// std::exception: a handler that catches everything (the per-file pipeline does) must let it
// pass with `catch (const EProgramExit&) { throw; }` before its own catch-all.
class EProgramExit {
public:
    explicit EProgramExit(int code) : FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

// The whole run on the process's arguments (Platform::SetProcessArguments first); returns the
// exit code. This is all `main` does.
int RunProgram();

// Start-up: AppName and DefaultLogFile from the path of argument 0, and the starting values of
// the core's JPEG quality and PNG compression level.
void StartUp(TProgramState& state, std::string_view executablePath);

// The main body: core option defaults, the options (which may end the run), then the batch, the
// log file and the report. Returns the exit code of a run that went through (0, or 2 with
// --strict when a file failed).
int RunMainBody(TProgramState& state);

// Writes the JSON report when --report-json asked for one. False when it could not be written
// (a console line says so).
bool WriteRunReport(const TProgramState& state, bool completed, const std::string& endedBy,
                    int exitCode);

// Writes `message` as one console line when it is not empty, flushes the console and ends the
// run with `code` at once.
[[noreturn]] void ExitWithMessage(std::string_view message, int code);

// Writes `message` and an empty line (when it is not empty), the short usage and the hint
// line, then ends the run with code 1.
[[noreturn]] void ExitWithError(const TProgramState& state, std::string_view message);

namespace Detail {
// Try "<AppName> --help" for more info.
std::string HintLine(std::string_view appName);
}  // namespace Detail

}  // namespace Kovrel
