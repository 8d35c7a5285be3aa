#include "tests/support/TestSupport.h"

#include "platform/Platform.h"

namespace Kovrel::Test {

TRunResult RunKovrel(const std::vector<std::string>& args, const std::string& workDir) {
    std::vector<std::string> argv = {KOVREL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    TRunResult r;
    r.ExitCode = Platform::RunProcess(argv, workDir, r.Stdout);
    return r;
}

}  // namespace Kovrel::Test
