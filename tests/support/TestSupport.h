// Helpers shared by the test binaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// The whole content of a file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

// The lines of a tab-separated table after its header line, split into cells; each row has at
// least `columns` cells (missing ones empty). No file gives no rows.
std::vector<std::vector<std::string>> ReadTableRows(const std::filesystem::path& path,
                                                    std::size_t columns);

}  // namespace Kovrel::Test
