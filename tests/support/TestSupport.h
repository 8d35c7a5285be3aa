// Helpers shared by the test binaries.
#pragma once

#include <string>
#include <vector>

namespace Kovrel::Test {

struct TRunResult {
    int ExitCode = -1;
    std::string Stdout;
};

// Runs the built kovrel with the given arguments (no shell) in `workDir` (empty: the current
// directory) and captures standard output.
TRunResult RunKovrel(const std::vector<std::string>& args, const std::string& workDir = {});

}  // namespace Kovrel::Test
