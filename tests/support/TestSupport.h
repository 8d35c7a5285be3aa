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
// A path in the temporary directory that no other test process uses at the same time (tests
// run in parallel processes): the current test's name, a counter and a random part.
std::string UniqueTempPath(const std::string& stem);

TRunResult RunKovrel(const std::vector<std::string>& args, const std::string& workDir = {});

}  // namespace Kovrel::Test
