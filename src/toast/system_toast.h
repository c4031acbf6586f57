#pragma once
// The start toast: one desktop notification with a title and a body line, shown through
// the session's notification service. Failures only log (under "ShowToast"); the caller
// goes on in every case.

#include <memory>
#include <string>

#include "task/task_seams.h"

namespace system_toast {

// "{}安装器" with the store's display name: the application the notifications come from.
std::string ToastAppName();

// Any thread; the notification library is set up once per process, on the first call.
void ShowToast(const std::string& title, const std::string& body);

// The install task's start toast: line 1 is the title, line 2 the body.
std::shared_ptr<task::StartToast> MakeStartToast();

}  // namespace system_toast
