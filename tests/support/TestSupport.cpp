/*
 * Gives tests unique temporary paths, child processes with captured output, tool lookup, and
 * whole-file and table reading. The process helpers build on each other: the probes judge a
 * command by its exit code from the same runner that serves the kovrel calls. The path salt and
 * the Python probe are kept for the life of the process.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "platform/Platform.h"

namespace Kovrel::Test {

std::string UniqueTempPath(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    // Fixed on first use, the salt tells processes apart, while the counter tells calls within one
    // process apart.
    static const unsigned long long salt =
        std::random_device{}() * 0x9E3779B97F4A7C15ull ^
        static_cast<unsigned long long>(Platform::PerformanceCounter());
    std::string test = "test";
    // Outside a running test there is no test info and the name stays "test".
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        test = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in their names, which would act as folders:
    // "Bitmap/Suite.Loads/bmp" becomes "Bitmap_Suite.Loads_bmp".
    for (char& c : test)
        if (c == '/' || c == '\\') c = '_';
    char unique[40];
    std::snprintf(unique, sizeof unique, "%llx_%u", salt, counter++);
    return ::testing::TempDir() + "kovrel_" + test + "_" + unique + "_" + stem;
}

TRunResult RunTool(const std::vector<std::string>& argv, const std::string& workDir) {
    TRunResult r;
    r.ExitCode = Platform::RunProcess(argv, workDir, r.Stdout);
    return r;
}

TRunResult RunKovrel(const std::vector<std::string>& args, const std::string& workDir) {
    std::vector<std::string> argv = {KOVREL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, workDir);
}

bool ToolRuns(const std::vector<std::string>& argv) { return RunTool(argv).ExitCode == 0; }

std::optional<std::string> FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string dirs = path;
    // A missing last colon makes find return npos, which min cuts to the length. For "/a:/b",
    // start 0 gives "/a", start 3 gives "/b", and start 6 exceeds the length 5 and ends the loop.
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / name;
        std::error_code error;
        // An empty PATH entry leaves a bare name without a parent, and is skipped rather than
        // looked up in the current directory.
        if (!candidate.parent_path().empty() && std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> PillowPython() {
    // The static runs the probe once per process and keeps a negative answer too.
    static const std::optional<std::string> python = []() -> std::optional<std::string> {
        const std::string candidate = "/usr/bin/python3";
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
        if (!ToolRuns({candidate, "-c", "import PIL"})) return std::nullopt;
        return candidate;
    }();
    return python;
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes, and a file that did not open yields an empty
    // range.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::vector<std::string>> ReadTableRows(const std::filesystem::path& path,
                                                    std::size_t columns) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, '\t')) cells.push_back(cell);
        // getline gives no cell after a final tab, so "a", tab, "b", tab yields two cells and is
        // padded to three when columns is 3. Longer rows keep their extra cells.
        if (cells.size() < columns) cells.resize(columns);
        rows.push_back(std::move(cells));
    }
    return rows;
}

}  // namespace Kovrel::Test
