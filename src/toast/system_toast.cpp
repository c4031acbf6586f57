/*
 * Shows desktop notifications through libnotify and adapts them to the task's start-toast seam.
 * Initialisation runs once per process. Each toast creates a notification, sets a 25-second
 * timeout and normal urgency, shows it and then drops its reference.
 */
#include "toast/system_toast.h"

#include <mutex>

#include <fmt/format.h>
#include <libnotify/notify.h>

#include "common/base/log.h"
#include "common/base/system_registration.h"

namespace system_toast {
namespace {

// A long-lived toast, as long as a desktop lets one stay.
constexpr int kLongDurationMs = 25000;

bool InitializeOnce() {
  static std::once_flag once;
  static bool initialized = false;
  // std::call_once runs the set-up at most once, even with concurrent callers. A failed set-up is
  // kept and not retried, so every later toast logs and returns.
  std::call_once(once, [] { initialized = notify_init(ToastAppName().c_str()) != FALSE; });
  return initialized;
}

class NotificationStartToast : public task::StartToast {
 public:
  void Show(const std::string& title, const std::string& body) override { ShowToast(title, body); }
};

}  // namespace

std::string ToastAppName() { return fmt::format("{}安装器", base::kStoreDisplayName); }

void ShowToast(const std::string& title, const std::string& body) {
  if (!InitializeOnce()) {
    LOG("WinToast::initialize fail");
    return;
  }
  // No icon is passed.
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (!notification) {
    LOG("showToast fail");
    return;
  }
  notify_notification_set_timeout(notification, kLongDurationMs);
  notify_notification_set_urgency(notification, NOTIFY_URGENCY_NORMAL);
  GError* error = nullptr;
  // Without a session bus or notification service the failure shows here.
  if (!notify_notification_show(notification, &error)) {
    LOG("showToast fail");
    // The GError is set only on failure, and it is freed here so it does not leak.
    if (error) g_error_free(error);
  }
  // Releases this function's reference whether or not showing succeeded.
  g_object_unref(notification);
}

std::shared_ptr<task::StartToast> MakeStartToast() { return std::make_shared<NotificationStartToast>(); }

}  // namespace system_toast
