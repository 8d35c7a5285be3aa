#include "driver/Program.h"

#include <exception>

#include "driver/Batch.h"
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

void RunMainBody(TProgramState& state) {
    Detail::SetCoreOption(kOptionBitmapRLE, 0);
    Detail::SetCoreOption(kOptionJpegQuality, 90);
    Detail::SetCoreOption(kOptionJpegProgressive, 0);
    InitParams(state.CmdParams);
    ParseCommandLine(state);

    ProcessFiles(state);
    // Written once, after a complete batch, with all four categories. A log file that cannot
    // be written is not reported and does not change the exit code.
    if (state.CmdParams.LogToFile)
        (void)state.Logger.SaveToFile(state.CmdParams.LogFile, state.CmdParams.LogAppend);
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
        RunMainBody(state);
        Platform::FlushConsole();
        return kExitSuccess;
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
