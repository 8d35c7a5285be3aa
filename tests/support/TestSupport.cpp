#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "platform/Platform.h"

namespace Kovrel::Test {

std::string UniqueTempPath(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    static const unsigned long long salt =
        std::random_device{}() * 0x9E3779B97F4A7C15ull ^
        static_cast<unsigned long long>(Platform::PerformanceCounter());
    std::string test = "test";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        test = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : test)
        if (c == '/' || c == '\\') c = '_';
    char unique[40];
    std::snprintf(unique, sizeof unique, "%llx_%u", salt, counter++);
    return ::testing::TempDir() + "kovrel_" + test + "_" + unique + "_" + stem;
}

TRunResult RunKovrel(const std::vector<std::string>& args, const std::string& workDir) {
    std::vector<std::string> argv = {KOVREL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    TRunResult r;
    r.ExitCode = Platform::RunProcess(argv, workDir, r.Stdout);
    return r;
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
        if (cells.size() < columns) cells.resize(columns);
        rows.push_back(std::move(cells));
    }
    return rows;
}

}  // namespace Kovrel::Test
