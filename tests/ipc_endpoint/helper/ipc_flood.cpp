// A peer that floods the receivers of a channel, for the endpoint's bounds:
//   ipc_flood FOLDER NAME KIND COUNT [UID]
// KIND: "valid" (message 42 to 10008, data {"seq": i}, its own pid as sender),
// "garbage" (bytes that are not JSON), "spoofed" (a valid envelope naming pid 1) or
// "ctrl" (install controls 50002 to 10008, pause and resume in turn from a pause: an even
// COUNT ends on a resume) or "badctrl" (controls whose data does not read as one).
// With UID the receivers are connected first and the datagrams sent after dropping to
// that user. Each send waits at most 10 s for room. Exit 0 once all were sent.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kits/ipc/channel_files.h"

namespace {

std::string Message(const std::string& kind, int index) {
  if (kind == "garbage") return fmt::format("not json {} {{[", index);
  const unsigned long long from = kind == "spoofed" ? 1ull : static_cast<unsigned long long>(getpid());
  if (kind == "badctrl") {
    return fmt::format(R"({{"from":10001,"to":10008,"msg_id":50002,"data":{{"code":"pause {}"}},"to_process_id":0,)"
                       R"("from_process_id":{}}})",
                       index, from);
  }
  if (kind == "ctrl") {
    return fmt::format(R"({{"from":10001,"to":10008,"msg_id":50002,"data":{{"code":{}}},"to_process_id":0,)"
                       R"("from_process_id":{}}})",
                       index % 2 == 0 ? 1 : 0, from);
  }
  return fmt::format(R"({{"from":20001,"to":10008,"msg_id":42,"data":{{"seq":{}}},"to_process_id":0,)"
                     R"("from_process_id":{}}})",
                     index, from);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const std::string kind = argv[3];
  const int count = std::stoi(argv[4]);
  const int folder = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 3;

  std::vector<int> sockets;
  for (const std::string& file : ipc::ListReceiverFiles(folder, argv[2])) {
    const std::string path = fmt::format("/proc/self/fd/{}/{}", folder, file);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return 3;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 4;
    sockets.push_back(fd);
  }
  if (sockets.empty()) return 4;
  if (argc == 6) {
    const auto uid = static_cast<uid_t>(std::stoul(argv[5]));
    if (setgid(uid) != 0 || setuid(uid) != 0) return 5;
  }
  for (int i = 0; i < count; ++i) {
    const std::string text = Message(kind, i);
    for (const int fd : sockets) {
      if (send(fd, text.c_str(), text.size() + 1, MSG_NOSIGNAL) != static_cast<ssize_t>(text.size() + 1)) {
        std::perror("send");
        return 6;
      }
    }
  }
  return 0;
}
