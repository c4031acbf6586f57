#pragma once
// Starting programs and looking at running ones. No shell is ever involved: programs are
// started with posix_spawn (fork and exec only when a de-elevated child must change its
// user), arguments are split by the Windows command-line rules (cmdline_split.h), and
// URLs and documents go to `xdg-open` found on PATH.
//
// Programs may be named as
//  - a Windows path ("C:\...\Setup.exe"), mapped into the prefix with ToHostPath;
//  - an absolute host path ("/usr/bin/x"), used as is;
//  - a bare name without any separator ("regsvr32"), searched on PATH (empty PATH
//    entries, meaning the current folder, are skipped).
// Anything else (a relative path with separators) counts as not found.
//
// Results are Windows-style exit codes:
//  - the child's exit status (0-255) when it ran to the end and was waited for;
//  - kExitKilledBySignalBase + the signal number when a signal ended it;
//  - kStillActive when a wait with a limit ran out (the child goes on running);
//  - 0 when not waiting (the child is reaped later by this layer);
//  - a start failure as a Windows error code: ENOENT -> kErrorFileNotFound, ENOTDIR ->
//    kErrorPathNotFound, EACCES/EPERM -> kErrorAccessDenied, ENOMEM -> kErrorNotEnoughMemory,
//    ENOEXEC -> kErrorBadExeFormat, a missing working folder -> kErrorDirectory, any other
//    errno e -> kErrnoCodeBase + e.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace platform {

inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorBadExeFormat = 193;
inline constexpr int kStillActive = 259;
inline constexpr int kErrorDirectory = 267;
inline constexpr int kErrorNoAssociation = 1155;
inline constexpr int kExitKilledBySignalBase = 0x10000;
inline constexpr int kErrnoCodeBase = 0x20000000;

// Show states; a Linux child has no window state to take, they are accepted and ignored.
inline constexpr int kShowHidden = 0;
inline constexpr int kShowNormal = 1;

// Time limit of LaunchWithTimeout and LaunchDeElevated.
inline constexpr int kLaunchTimeoutMs = 5000;

// "open" of a program, URL or document. A URL ("scheme:..." with a scheme of two or
// more letters) and a document (a folder, or a file that neither has execute permission
// nor ends in .exe, .com, .bat or .cmd) go to OpenWithShell, where `arguments` are not used. A program is started with
// `arguments` split by the Windows rules, in `working_folder` (Windows or host path;
// empty: the current folder). Waits without limit when `wait` is set.
int LaunchProgram(std::string_view program, std::string_view arguments, bool wait,
                  std::string_view working_folder = {}, int show = kShowNormal);

// LaunchProgram waiting at most kLaunchTimeoutMs; a child still running then gives
// kStillActive and is left running.
int LaunchWithTimeout(std::string_view program, std::string_view arguments);

// Starts the program without administrator rights and waits at most kLaunchTimeoutMs
// (kStillActive when it still runs). kErrorFileNotFound when the program file does not
// exist. As root with SUDO_UID or PKEXEC_UID naming another user, the child runs as that
// user (its groups, HOME, USER and LOGNAME); otherwise it runs as this process does.
int LaunchDeElevated(std::string_view program, std::string_view arguments);

// Runs "regsvr32" from PATH with "/s" (and "/u" when unregistering) and `library_path`
// as given, waits without limit and returns its exit code.
int RegisterLibrary(std::string_view library_path, bool unregister);

// Hands a URL or document to `xdg-open` from PATH, as one argument. A document given as
// a Windows path is mapped into the prefix first. kErrorNoAssociation without xdg-open;
// kErrorInvalidParameter for an empty target or one starting with '-' (it would read as
// an option). 0 once started, or xdg-open's exit code when `wait` is set.
int OpenWithShell(std::string_view target, bool wait = false);

// True for "scheme:rest" with a scheme of two or more characters ([A-Za-z][A-Za-z0-9+.-]*).
bool LooksLikeUrl(std::string_view target);

// The host path of a program as named above; nullopt when it cannot be found.
std::optional<std::filesystem::path> ResolveProgram(std::string_view program);

// An executable file named `name` in a folder of PATH.
std::optional<std::filesystem::path> FindOnPath(std::string_view name);

// Processes whose name (base name of argv[0] from /proc/<pid>/cmdline, else of the
// /proc/<pid>/exe link) equals `name`, compared ASCII case-insensitively. Sorted by pid.
std::vector<pid_t> FindProcessesByName(std::string_view name);

// Host path of the running executable (/proc/self/exe); empty when unreadable.
std::filesystem::path ModuleFileName();

// Whether this process counts as elevated: euid 0, or the prefix's machine.json override.
bool IsTokenElevated();

}  // namespace platform
