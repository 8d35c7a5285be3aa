// Helpers shared by the test binaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Kovrel::Test {

struct TRunResult {
    int ExitCode = -1;
    std::string Stdout;
};

// A path in the temporary directory that no other test process uses at the same time (tests
// run in parallel processes): the current test's name, a counter and a random part.
std::string UniqueTempPath(const std::string& stem);

// Runs a program with an argument vector (no shell) in `workDir` (empty: the current directory)
// and captures standard output.
TRunResult RunTool(const std::vector<std::string>& argv, const std::string& workDir = {});
// The same for the built kovrel with the given arguments.
TRunResult RunKovrel(const std::vector<std::string>& args, const std::string& workDir = {});

// Whether a command (a version query, say) starts and exits with 0: the tool it names is there.
bool ToolRuns(const std::vector<std::string>& argv);
// A program on the PATH (its path), or empty.
std::optional<std::string> FindTool(const std::string& name);
// Debian's Python when it has Pillow (a python3 earlier on the PATH may not), or empty.
std::optional<std::string> PillowPython();

// The whole content of a file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
// Writes `bytes` as the whole content of a file.
void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The lines of a tab-separated table after its header line, split into cells; each row has at
// least `columns` cells (missing ones empty). No file gives no rows.
std::vector<std::vector<std::string>> ReadTableRows(const std::filesystem::path& path,
                                                    std::size_t columns);

}  // namespace Kovrel::Test
