#pragma once
// Named mutexes of the prefix. A mutex is a lock file in <prefix>/objects/global/ (names
// with the "Global\" prefix) or <prefix>/objects/local-<euid>/ (any other name, also
// "Local\"), held with an exclusive flock. It exists while some process holds that lock,
// so a holder that ends in any way (exit, crash, SIGKILL) frees it at once.
//
// Names are case-sensitive, like Windows kernel object names; the namespace prefix is
// not. Every byte outside [A-Za-z0-9._-] is written as "%XX" in the file name and the
// file name carries a fixed suffix, so no name can address a path outside its folder.
// Lock files are never unlinked: removing one could let two processes lock two
// different files of the same name.

#include <string>
#include <string_view>

namespace platform {

enum class MutexResult { Created, AlreadyExists, Failed };

// True when some process (this one included) holds the named mutex or a handle to it now.
bool NamedMutexExists(std::string_view name);

// Creates the mutex initially owned by this process and keeps it in the process-wide
// map of held handles (under a lock). AlreadyExists when another holder exists, or when
// this process already holds it; then nothing more is held. Failed when the name is too
// long, the namespace folder is unsafe (local folder not ours or open to others) or the
// lock file cannot be opened. The lock is released when the process ends, also on a
// crash or SIGKILL; children started by this process do not inherit it.
MutexResult CreateNamedMutex(std::string_view name);

// CreateMutex as Windows answers it: Created as above; when the mutex already exists this
// process keeps a handle to it instead, without owning it, and the mutex goes on existing
// while any process holds it or a handle to it (AlreadyExists). Released like a held one.
MutexResult CreateOrOpenNamedMutex(std::string_view name);

// Releases and forgets a mutex this process holds; false when it holds none of that name.
bool ReleaseNamedMutex(std::string_view name);

void ReleaseAllNamedMutexes();

// File name a mutex name maps to inside its namespace folder ("%XX" escapes plus the
// ".mutex" suffix); empty when the name is too long to be a file name.
std::string NamedMutexFileName(std::string_view name);

}  // namespace platform
