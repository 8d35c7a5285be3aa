// POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/Platform.h"

// POSIX leaves the declaration of this variable to the program. OpenUrl passes it on so that the
// child gets the same environment.
extern char** environ;

namespace Kovrel::Platform {

namespace {

// Shared by the whole process and not locked. ProcessArguments hands out a reference to this list,
// so another SetProcessArguments call changes it under anyone still holding that reference.
std::vector<std::string> GArguments;
std::string GExecutable;

// The struct tm counts years from 1900 and months from 0, hence the two offsets. localtime_r fills
// the caller's own struct, so threads do not share a buffer, and the milliseconds are cut, not
// rounded.
TLocalTime ToLocal(time_t seconds, long nanoseconds) {
    struct tm tmv {};
    localtime_r(&seconds, &tmv);
    TLocalTime t;
    t.Year = tmv.tm_year + 1900;
    t.Month = tmv.tm_mon + 1;
    t.Day = tmv.tm_mday;
    t.Hour = tmv.tm_hour;
    t.Minute = tmv.tm_min;
    t.Second = tmv.tm_sec;
    t.Millisecond = static_cast<int>(nanoseconds / 1000000);
    return t;
}

bool NeedsQuotes(const std::string& arg) {
    for (char c : arg)
        if (c == ' ' || c == '\t') return true;
    return false;
}

}  // namespace

std::string CurrentDirectory() {
    std::vector<char> buf(4096);
    for (;;) {
        if (getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
        // ERANGE means the buffer was too short, so it doubles from 4096 bytes; the last try is
        // made with 2 MiB. Other errors, such as a current directory that has been removed, end in
        // the root.
        if (errno != ERANGE || buf.size() > (1u << 20)) return "/";
        buf.resize(buf.size() * 2);
    }
}

TFileFacts GetFileFacts(const std::string& path) {
    TFileFacts facts;
    struct stat lst {};
    // A failure of whatever kind, a forbidden parent directory included, leaves the defaults and
    // so reads as "does not exist".
    if (lstat(path.c_str(), &lst) != 0) return facts;
    facts.Exists = true;
    facts.IsSymlink = S_ISLNK(lst.st_mode);
    struct stat st = lst;
    // For a link whose target cannot be reached, the link's own data is put back. Such an entry
    // exists and is a link, but is neither directory nor "other", and its size is 0.
    if (facts.IsSymlink && stat(path.c_str(), &st) != 0) st = lst;
    facts.IsDirectory = S_ISDIR(st.st_mode);
    facts.IsOther = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    // Only the owner's write bit is looked at, which does not tell whether this process may write.
    facts.IsReadOnly = (st.st_mode & S_IWUSR) == 0;
    const std::string name = ExtractFileName(path);
    // A path ending in "/" has an empty name part and is not hidden.
    facts.IsHidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
    facts.Size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    facts.Modified = ToLocal(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    facts.Accessed = ToLocal(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    facts.Created = facts.Modified;
#ifdef STATX_BTIME
    struct statx sx {};
    // Flags of 0 follow links, matching the other facts. The returned mask must be checked as
    // well, because the call can succeed on a file system that keeps no creation time; Modified
    // then stays in place.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        facts.Created = ToLocal(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
#endif
    return facts;
}

// The test is "resolves and is not a directory": a dangling link gives false, /dev/null gives
// true.
bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a link itself and leaves its target alone; directories are refused.
bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

// rename works within one file system only. Nothing is copied when the two paths lie on different
// ones; the result is then false and both stay as they were.
bool ReplaceFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    std::string current;
    // Creates each prefix in turn: "/a/b" makes "/a" at index 2 and "/a/b" at index 4. The loop
    // runs one step past the end so that the last part is made without a closing slash.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            // EEXIST is let through because another process may have created the directory since
            // the check. If a plain file is in the way instead, the closing DirectoryExists gives
            // false.
            if (!current.empty() && !DirectoryExists(current) &&
                mkdir(current.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
        if (i < path.size()) current += path[i];
    }
    return DirectoryExists(path);
}

std::string RealPath(const std::string& path) {
    // With a null buffer realpath allocates the result by malloc, so it has to go back through
    // free.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result = resolved;
    std::free(resolved);
    return result;
}

std::vector<TDirEntry> ListDirectory(const std::string& dir, std::string_view mask) {
    std::vector<TDirEntry> entries;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return entries;
    // Must stay empty for the current directory: IncludeTrailingDelimiter would turn "" into "/",
    // and the lookups below would go to the root.
    const std::string prefix = dir.empty() ? std::string() : IncludeTrailingDelimiter(dir);
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || !MatchesMask(name, mask)) continue;
        TDirEntry entry;
        entry.Name = name;
        const std::string full = prefix + name;
        struct stat lst {};
        // An entry deleted since readdir returned it is left out.
        if (lstat(full.c_str(), &lst) != 0) continue;
        entry.IsSymlink = S_ISLNK(lst.st_mode);
        struct stat st = lst;
        if (entry.IsSymlink && stat(full.c_str(), &st) != 0) st = lst;
        entry.IsDirectory = S_ISDIR(st.st_mode);
        entries.push_back(std::move(entry));
    }
    closedir(d);
    return entries;
}

void WriteLine(std::string_view text) {
    // Written by length, because a string_view need not end in a null character.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void FlushConsole() { std::fflush(stdout); }

void ConfigureAllocator() {
#ifdef M_MMAP_THRESHOLD
    // A fixed threshold also stops the allocator from raising it after each large free.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
#ifdef M_TRIM_THRESHOLD
    // Freed heap memory is kept up to twice that (as the allocator's own tuning would), so a batch
    // of small files reuses its pages instead of faulting fresh ones in for every file.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
#endif
}

void PreferLargePages(void* block, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    // A block smaller than 2 MiB cannot contain an aligned large page.
    if (block == nullptr || pageSize == 0 || size < kLargePage) return;
    // The whole pages of the block, not only its aligned large pages: a mapping advised as a
    // whole stays one mapping, which the allocator can later extend without a copy. Advice only:
    // where large pages are off or unavailable, the block keeps small ones.
    const std::uintptr_t first = start & ~(pageSize - 1);
    // Rounded outwards to page borders, as madvise wants a page-aligned start. With 4096-byte
    // pages, a 0x200000-byte block at 0x7010 is advised from 0x7000 to 0x208000.
    const std::uintptr_t last = (start + size + pageSize - 1) & ~(pageSize - 1);
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

void SetProcessArguments(int argc, char** argv) {
    GArguments.clear();
    // The argc test comes first, so SetProcessArguments(0, nullptr) is allowed and empties the
    // list. The texts are copied, and argv need not outlive the call.
    GExecutable = argc > 0 && argv[0] != nullptr ? argv[0] : "kovrel";
    for (int i = 1; i < argc; ++i) GArguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

const std::vector<std::string>& ProcessArguments() { return GArguments; }

std::string ExecutablePath() { return GExecutable; }

std::string CommandLineText() {
    // The shell has already split the line; join the words again, quoting those with white
    // space so that the one-text splitter keeps them together. Empty words are left out, as
    // they would be in a typed line.
    auto append = [](std::string& text, const std::string& arg) {
        if (arg.empty()) return;
        if (!text.empty()) text += ' ';
        if (!NeedsQuotes(arg)) {
            text += arg;
            return;
        }
        text += '"';
        text += arg;
        text += '"';
    };
    std::string text;
    // The program path goes first, because SetCommandLineText drops the first word of the text.
    append(text, GExecutable);
    for (const std::string& arg : GArguments) append(text, arg);
    return text;
}

bool OpenUrl(const std::string& url) {
    // An argument vector, never a shell: the address cannot change what runs.
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper's output and error messages are discarded so that they do not mix with the
    // program's own console lines.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Reports failure by its return value, not through errno.
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // Collects the child so that it does not linger as a zombie. The call blocks until the helper
    // itself exits.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TLocalTime LocalNow() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToLocal(ts.tv_sec, ts.tv_nsec);
}

std::int64_t PerformanceCounter() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before the multiplication so that the nanoseconds are computed in 64 bits. The
    // starting point is arbitrary; only differences mean anything.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t PerformanceFrequency() { return 1000000000; }

int ProcessorCount() {
    // The processors this process may run on (taskset and cgroup CPU sets narrow them), or
    // the online ones where that is not known.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::uint64_t TickCount64() { return static_cast<std::uint64_t>(PerformanceCounter() / 1000000); }

std::string ToUtf8(std::string_view text) { return std::string(text); }

}  // namespace Kovrel::Platform

namespace Kovrel::Platform {

// The parent reads until the pipe closes and only then waits. Waiting first could hang both sides,
// since a child with much output blocks once the pipe is full.
int RunProcess(const std::vector<std::string>& args, const std::string& workDir,
               std::string& output) {
    output.clear();
    if (args.empty()) return -1;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // Runs in the child, so the parent's own current directory does not change.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; the caller then sees exit code 127. _exit skips the
        // stdio flush, which would otherwise print text still buffered from the parent a second
        // time.
        _exit(127);
    }
    // While the parent holds a write end, read would never report the end of the output.
    close(pipeFds[1]);
    char buf[65536];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n > 0)
            output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Kovrel::Platform
