// The only door to the operating system: console, process, file system, clocks, locale and
// shell. Everything else in Kovrel is portable C++ and reaches the system through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kovrel::Platform {

// ---- Paths ----------------------------------------------------------------------------------

// The native delimiter, and the one of the other platform family that `-o` values convert from.
#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
inline constexpr char kForeignPathDelimiter = '/';
inline constexpr const char* kPlatformName = "Win 64-bit";
#else
inline constexpr char kPathDelimiter = '/';
inline constexpr char kForeignPathDelimiter = '\\';
inline constexpr const char* kPlatformName = "Linux 64-bit";
#endif

// File name part (after the last delimiter), directory part including the trailing delimiter,
// extension including its dot ("" when none). Pure string operations on native paths.
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileExt(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string IncludeTrailingDelimiter(std::string_view path);
bool IsAbsolutePath(std::string_view path);
// Absolute form against the current directory; "." and ".." segments are folded, links are
// not resolved.
std::string ExpandFileName(std::string_view path);
std::string CurrentDirectory();

// Case-insensitive "*" and "?" matching of one file name against one mask. Once the name is used
// up, "*" left at the end of the mask is ignored, and so is "?" when `trailingQuestionMayBeEmpty`
// (the image registry's rule for its extension masks).
bool MatchesMask(std::string_view name, std::string_view mask,
                 bool trailingQuestionMayBeEmpty = false);

// ---- File system ----------------------------------------------------------------------------

struct TLocalTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

struct TFileFacts {
    bool Exists = false;
    bool IsDirectory = false;
    bool IsSymlink = false;   // the entry itself is a symbolic link
    bool IsReadOnly = false;  // the owner may not write
    bool IsHidden = false;    // dot files
    bool IsOther = false;     // neither a regular file nor a directory: a device, pipe, socket
    std::uint64_t Size = 0;
    TLocalTime Created, Modified, Accessed;  // local time; Created falls back to Modified
};

// Facts of the entry itself (links are not followed for IsSymlink; the other facts describe
// the link's target when it resolves).
TFileFacts GetFileFacts(const std::string& path);
bool FileExists(const std::string& path);       // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);  // a directory (or a link to one)
bool DeleteFile(const std::string& path);
// Moves `from` over `to`, replacing `to` in one step where the system allows it.
bool ReplaceFile(const std::string& from, const std::string& to);
// Creates the directory and any missing parents.
bool ForceDirectories(const std::string& path);
// The absolute path with every symbolic link, "." and ".." resolved, or "" when the path does
// not lead to an existing entry.
std::string RealPath(const std::string& path);

struct TDirEntry {
    std::string Name;
    bool IsDirectory = false;  // after following a link
    bool IsSymlink = false;
};
// All entries of `dir` (hidden ones included, "." and ".." excluded) whose name matches
// `mask`, in the order the system lists them. An unreadable directory gives an empty list.
std::vector<TDirEntry> ListDirectory(const std::string& dir, std::string_view mask);

// ---- Console and process --------------------------------------------------------------------

// One line on standard output; the line end is the console's own.
void WriteLine(std::string_view text);
void FlushConsole();

// Large buffers (images) get their own mappings and go back to the system when freed, so a
// long batch of mixed sizes keeps a flat footprint instead of the largest image's worth of
// fragmented heap. Call first thing in main.
void ConfigureAllocator();
// Asks the system to back a large, freshly allocated block with large pages where it can (only
// whole aligned large pages inside the block are affected). A 48 MB image then costs a few dozen
// page faults instead of twelve thousand. Harmless where not supported.
void PreferLargePages(void* block, std::size_t size) noexcept;

// Keeps argv for the whole run; call first thing in main.
void SetProcessArguments(int argc, char** argv);
// Arguments after the program name.
const std::vector<std::string>& ProcessArguments();
// The path of argument 0.
std::string ExecutablePath();
// The whole command line as one text, each argument after the program name quoted where it
// holds white space (the one-text form cannot carry every argument list exactly).
std::string CommandLineText();

// Runs a program with an argument vector (no shell) in `workDir` (empty: the current one),
// captures its standard output and returns its exit code (-1 when it could not start).
int RunProcess(const std::vector<std::string>& argv, const std::string& workDir,
               std::string& output);

// Opens a web address in the user's browser; no shell is involved. False when nothing started.
bool OpenUrl(const std::string& url);

// The number of online processors the process may run on; at least 1.
int ProcessorCount();

// ---- Clocks and locale ----------------------------------------------------------------------

TLocalTime LocalNow();
std::int64_t PerformanceCounter();
std::int64_t PerformanceFrequency();
std::uint64_t TickCount64();  // monotonic milliseconds

char DecimalSeparator();
// "YYYY-MM-DD HH:MM:SS", or the date alone at exact midnight.
std::string FormatDateTime(const TLocalTime& t);
std::string FormatDate(const TLocalTime& t);  // "YYYY-MM-DD"
std::string FormatTime(const TLocalTime& t);  // "HH:MM:SS"

// The program's 8-bit text as UTF-8 (already UTF-8 on POSIX).
std::string ToUtf8(std::string_view text);

}  // namespace Kovrel::Platform
