/*
 * Client side of window automation, plus the naming of its socket files. AutomationFileName and
 * AutomationFilePid write and read names that start with "ui-<pid>-", and ListWindows uses them to
 * find live sockets in the folder. AskWindow sends one JSON line and reads back one JSON line,
 * followed by PNG bytes when the answer gives a png_size. A process with windows installs a
 * LocalAnswerer, so its UI thread is answered directly instead of waiting on its own socket.
 */
#include "kits/ui/automation.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include <fmt/format.h>

#include "kits/ui/unix_socket.h"
#include "platform/named_objects.h"

namespace ui {
namespace fs = std::filesystem;

std::optional<fs::path> AutomationFolder(std::string* error) { return platform::NamedObjectFolder(false, error); }

std::string AutomationFileName(std::string_view class_name, long pid, std::uint64_t serial) {
  // The pid comes first as plain digits, so AutomationFilePid only needs the leading field.
  return platform::ObjectFileName(fmt::format("ui-{}-{}-{}", pid, serial, class_name), kAutomationSuffix);
}

std::optional<long> AutomationFilePid(std::string_view file_name) {
  if (!file_name.starts_with("ui-") || !file_name.ends_with(kAutomationSuffix)) return std::nullopt;
  // Drops the three characters of "ui-".
  file_name.remove_prefix(3);
  const std::size_t dash = file_name.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  long pid = 0;
  const auto [end, ec] = std::from_chars(file_name.data(), file_name.data() + dash, pid);
  // For example, "ui-812-3-Main.uiwin" yields 812; pid 0 and any non-digit before the dash are
  // refused.
  if (ec != std::errc() || end != file_name.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

namespace {

// It is atomic because the UI thread sets it while any thread may read it in AskWindow.
std::atomic<LocalAnswerer> g_local_answerer{nullptr};

AutomationAnswer Fail(std::string error) {
  AutomationAnswer answer;
  answer.error = std::move(error);
  return answer;
}

}  // namespace

void SetLocalAnswerer(LocalAnswerer answerer) { g_local_answerer.store(answerer); }

AutomationAnswer AskWindow(const fs::path& socket, const nlohmann::json& request, std::chrono::milliseconds timeout) {
  if (LocalAnswerer local = g_local_answerer.load()) {
    // The local answerer returns nullopt when the caller is not the UI thread or the socket is not
    // one of its windows, and the request then goes through the socket.
    if (auto answer = local(socket, request)) return std::move(*answer);
  }
  // One deadline covers writing the request, reading the line and reading the picture; connecting
  // gets the whole timeout of its own.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string error;
  net::Fd fd = net::Connect(socket, timeout, &error);
  if (!fd.Valid()) return Fail("cannot reach the window: " + error);
  const std::string line = request.dump() + "\n";
  if (!net::WriteAll(fd.Get(), line.data(), line.size(), deadline)) return Fail("the window does not take the request");
  std::string reply;
  if (!net::ReadLine(fd.Get(), reply, 1 << 24, deadline)) return Fail("the window does not answer");
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Fail("the window's answer does not parse");
  AutomationAnswer answer;
  answer.ok = parsed.value("ok", false);
  answer.error = parsed.value("error", "");
  answer.body = parsed;
  const std::size_t png_size = parsed.value("png_size", std::size_t{0});
  if (png_size > 0) {
    // The cap is 256 << 20 = 268,435,456 bytes; a larger claimed size is refused before reading.
    if (png_size > (std::size_t{256} << 20)) return Fail("the window's picture is too large");
    if (!net::ReadExact(fd.Get(), answer.png, png_size, deadline)) return Fail("the window's picture is cut short");
  }
  return answer;
}

std::vector<RemoteWindow> ListWindows(std::string* error) {
  std::vector<RemoteWindow> windows;
  auto folder = AutomationFolder(error);
  if (!folder) return windows;
  struct Entry {
    long pid;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(*folder, ec)) {
    const std::string name = item.path().filename().string();
    auto pid = AutomationFilePid(name);
    if (!pid) continue;
    // Signal 0 only probes whether the process exists. ESRCH means it is gone, while EPERM means
    // it exists under another user, so that socket is kept.
    if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH) {
      fs::remove(item.path(), ec);  // left behind by a process that ended
      continue;
    }
    entries.push_back({*pid, item.path()});
  }
  // Entries are ordered by pid numerically, then by file name as text.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.pid != b.pid ? a.pid < b.pid : a.path.filename().string() < b.path.filename().string();
  });
  for (const auto& entry : entries) {
    // Windows that do not answer "info" within 3 seconds are left out of the list.
    AutomationAnswer answer = AskWindow(entry.path, {{"op", "info"}}, std::chrono::seconds(3));
    if (!answer.ok) continue;
    RemoteWindow window;
    window.class_name = answer.body.value("class", "");
    window.pid = answer.body.value("pid", 0L);
    window.title = answer.body.value("title", "");
    window.width = answer.body.value("width", 0);
    window.height = answer.body.value("height", 0);
    window.visible = answer.body.value("visible", false);
    window.socket = entry.path;
    windows.push_back(std::move(window));
  }
  return windows;
}

std::optional<RemoteWindow> FindWindow(std::string_view class_name) {
  for (auto& window : ListWindows()) {
    if (window.class_name == class_name) return window;
  }
  return std::nullopt;
}

bool ShowWindowNormally(const RemoteWindow& window, std::string* error) {
  AutomationAnswer answer = AskWindow(window.socket, {{"op", "show"}});
  // *error is written only on failure, and only when a pointer was given.
  if (!answer.ok && error) *error = answer.error;
  return answer.ok;
}

}  // namespace ui
