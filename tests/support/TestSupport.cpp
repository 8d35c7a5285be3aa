#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>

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

}  // namespace Kovrel::Test
