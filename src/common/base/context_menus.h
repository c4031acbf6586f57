#pragma once
// The store's shell context-menu extensions: the Windows 11 context-menu program, the
// classic extension (through regsvr32) and the AI-assistant extension when it is there.
// Each program is waited for without limit: a program that never exits holds up only
// what comes after it on the calling thread.

#include "platform/prefix.h"

namespace base {

// Major 10 with a build number (low 16 bits) of at least 22000.
bool IsWindows11(const platform::WindowsVersion& version);
// 6.4, or major 10 or more.
bool IsWindows10OrLater(const platform::WindowsVersion& version);

// Windows 11: the context-menu program with "/u"; Windows 10 or later: regsvr32 "/s /u"
// on the classic extension; then, when present, the AI-assistant extension is
// unregistered (its result is not used). True when the first two succeeded or did not
// apply.
bool UnregisterContextMenus();

// UnregisterContextMenus (its result is not used), then on Windows 11 the context-menu
// program with "/i", or on Windows 10 regsvr32 "/s" on the classic extension, then the
// AI-assistant extension when present. True when the step for this version succeeded or
// none applied.
bool RegisterContextMenus();

}  // namespace base
