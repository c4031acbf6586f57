#pragma once
// The window side of the automation channel: one listening socket per open window and
// one thread per process that serves them. The thread polls every connection at once
// and serves whichever has a whole request line, so a connection that sends nothing, or
// trickles, or never reads its answer delays no one; each has its own deadline, and the
// number of connections and the length of a line are bounded. Requests are answered on
// the UI thread through the message queue, so the channel sees exactly what the user
// sees; a click is answered before it runs, so a click that opens a modal box does not
// hold the channel (the box is automated through its own socket).
//
// The thread starts with the first window and is joined when the last one closes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kits/ui/unix_socket.h"

namespace ui {

using WindowId = std::uint64_t;

class AutomationServer {
 public:
  AutomationServer() = default;
  ~AutomationServer();
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  // UI thread. The socket exists when Add returns; a failure is logged and the window
  // simply has no channel.
  void Add(WindowId id, const std::string& class_name);
  // UI thread. The socket file goes at once; the thread closes the socket.
  void Remove(WindowId id);
  // UI thread. Ends the thread (an answer in flight is given up) and every socket.
  void Stop();
  // The window listening at `socket` (0 when none of this process).
  WindowId WindowAt(const std::filesystem::path& socket);

  // The thread's wake-up pipe, and one connection it serves.
  struct Wakeup;
  struct Connection;

 private:
  struct Endpoint {
    WindowId id = 0;
    std::filesystem::path path;
    net::Fd fd;
    bool removed = false;
  };
  void Run();
  // Takes every connection waiting at `listener`.
  void Accept(int listener, WindowId id, std::vector<std::unique_ptr<Connection>>& connections);
  // Reads what arrived; a whole line becomes a request. False when the connection ends.
  bool Receive(Connection& connection);
  void Dispatch(Connection& connection, const std::string& line);
  void Wake();

  std::mutex mutex_;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  std::atomic<bool> stopping_{false};
  // Shared with the requests in the UI queue, which may outlive the thread.
  std::shared_ptr<Wakeup> wakeup_;
  std::thread thread_;
  std::uint64_t serial_ = 0;
};

}  // namespace ui
