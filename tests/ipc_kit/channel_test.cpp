// Named channels over real sockets: delivery to every receiver of a name, refusal
// without one, time-outs, interrupts, the sender's credentials, and what is left behind
// by receivers that ended badly.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kits/ipc/channel.h"
#include "kits/ipc/channel_files.h"
#include "platform/named_objects.h"
#include "tests/support/temp_prefix.h"

namespace {

using namespace std::chrono_literals;
using ipc::Channel;
using ipc::Mode;
using ipc::ReceiveStatus;

// Send and Receive work on vectors of uint8_t; these helpers copy byte for byte, adding no
// terminator and changing no encoding, so "hello" round-trips as the same five bytes.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Lists only the ".chan" entries directly inside the named-object folder of the chosen namespace.
// The tests count them to see which receivers left socket files behind. NamedObjectFolder's result
// is dereferenced, so the folder must resolve.
std::vector<std::filesystem::path> ChannelFiles(bool global) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(*platform::NamedObjectFolder(global))) {
    if (entry.path().extension() == ".chan") files.push_back(entry.path());
  }
  return files;
}

// Runs `body` in a forked child and returns its exit code.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  // The child leaves through _exit with the body's result, which skips the atexit handlers and
  // stdio flushing its forked copy of the test process would otherwise run.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal rather than by exit reports -1, a value no body in these tests
  // returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each case runs twice: GetParam is true for the global namespace and false for the local one. The
// TempPrefix member lives for the whole case.
class ChannelTest : public ::testing::TestWithParam<bool> {
 protected:
  bool global() const { return GetParam(); }
  support::TempPrefix prefix_;
};

// Two receivers share one name and a third uses "PczonSdk.x". One Send must reach both of the
// first two, while the third only times out, so a name that merely starts with another is a
// separate channel.
TEST_P(ChannelTest, EveryReceiverOfTheNameGetsTheMessageAndOtherNamesDoNot) {
  Channel first("PczonSdk", global()), second("PczonSdk", global()), other("PczonSdk.x", global());
  ASSERT_TRUE(first.Connect(Mode::Receiver));
  ASSERT_TRUE(second.Connect(Mode::Receiver));
  ASSERT_TRUE(other.Connect(Mode::Receiver));

  Channel sender("PczonSdk", global());
  ASSERT_TRUE(sender.Connect(Mode::Sender));
  ASSERT_TRUE(sender.Send(Bytes("hello")));

  for (Channel* receiver : {&first, &second}) {
    const auto got = receiver->Receive(1000ms);
    ASSERT_EQ(got.status, ReceiveStatus::Received);
    EXPECT_EQ(Text(got.bytes), "hello");
    // Sender and receivers share this process, so the attached credentials must be its own pid and
    // effective uid.
    EXPECT_EQ(got.sender.pid, getpid());
    EXPECT_EQ(got.sender.uid, geteuid());
  }
  EXPECT_EQ(other.Receive(50ms).status, ReceiveStatus::TimedOut);
}

TEST_P(ChannelTest, SendFailsAtOnceWithoutReceiverAndAfterTheReceiverLeft) {
  Channel sender("StoreMain", global());
  ASSERT_TRUE(sender.Connect(Mode::Sender));
  std::string error;
  // With no receiver of the name, Send fails at once and puts "no receiver" in the error text.
  EXPECT_FALSE(sender.Send(Bytes("x"), &error));
  EXPECT_NE(error.find("no receiver"), std::string::npos) << error;

  {
    Channel receiver("StoreMain", global());
    ASSERT_TRUE(receiver.Connect(Mode::Receiver));
    // The receiver exists only in this scope. After it is destroyed, the next Send fails again and
    // no .chan file is left, so a receiver that ends normally removes its own socket file.
    EXPECT_TRUE(sender.Send(Bytes("x")));
  }
  EXPECT_FALSE(sender.Send(Bytes("x")));
  EXPECT_TRUE(ChannelFiles(global()).empty());
}

TEST_P(ChannelTest, SocketFileOfAKilledReceiverIsRemovedByTheNextSend) {
  // The child binds and is killed, so nobody removes its socket file.
  const pid_t pid = fork();
  if (pid == 0) {
    Channel receiver("SetupHost", global());
    if (!receiver.Connect(Mode::Receiver)) _exit(1);
    pause();
    _exit(0);
  }
  // Polls up to 500 times at 5 ms, about 2.5 s, for the child's socket file to appear. The SIGKILL
  // that follows leaves that file in place, hence exactly one file afterwards.
  for (int i = 0; i < 500 && ChannelFiles(global()).empty(); ++i) std::this_thread::sleep_for(5ms);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(ChannelFiles(global()).size(), 1u);

  // A live receiver of the same name connects first, so two files exist when Send runs. Delivery
  // to the live one succeeds, and the dead one's file is gone afterwards.
  Channel live("SetupHost", global());
  ASSERT_TRUE(live.Connect(Mode::Receiver));
  Channel sender("SetupHost", global());
  ASSERT_TRUE(sender.Connect(Mode::Sender));
  EXPECT_TRUE(sender.Send(Bytes("after")));
  EXPECT_EQ(Text(live.Receive(1000ms).bytes), "after");
  EXPECT_EQ(ChannelFiles(global()).size(), 1u);  // only the live receiver's
}

TEST_P(ChannelTest, ReceiverFilesArePrivateLocallyAndOpenGlobally) {
  Channel receiver("Aide", global());
  ASSERT_TRUE(receiver.Connect(Mode::Receiver));
  const auto files = ChannelFiles(global());
  ASSERT_EQ(files.size(), 1u);
  struct stat st {};
  ASSERT_EQ(lstat(files[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Local receiver files have mode 0600 and global ones 0666, so only a global receiver's socket
  // is writable by other users.
  EXPECT_EQ(st.st_mode & 0777, global() ? 0666u : 0600u);
  // ReceiverPid parses the pid back out of the file name, and it must equal this process's pid.
  EXPECT_EQ(ipc::ReceiverPid(files[0].filename().string(), "Aide"), getpid());
}

// The lambda names each instantiation, so a case appears as Namespaces/ChannelTest.<case>/Global
// or /Local.
INSTANTIATE_TEST_SUITE_P(Namespaces, ChannelTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Global" : "Local"; });

class ChannelLimits : public ::testing::Test {
 protected:
  support::TempPrefix prefix_;
};

TEST_F(ChannelLimits, ReceiveTimesOutAndInterruptEndsAWaitEarly) {
  Channel receiver("Updater", false);
  ASSERT_TRUE(receiver.Connect(Mode::Receiver));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.Receive(60ms).status, ReceiveStatus::TimedOut);
  // GE rather than an exact match: Receive may overrun its 60 ms but must not return early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);

  // Another thread calls Interrupt after 50 ms, so the 30 s Receive ends as Interrupted. The 10 ms
  // Receive that follows then times out, so one Interrupt ends one wait only.
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    receiver.Interrupt();
  });
  EXPECT_EQ(receiver.Receive(30s).status, ReceiveStatus::Interrupted);
  waker.join();
  // The interrupt is used up.
  EXPECT_EQ(receiver.Receive(10ms).status, ReceiveStatus::TimedOut);
}

TEST_F(ChannelLimits, OversizedMessagesAreRefusedBySenderAndDroppedByReceiver) {
  Channel receiver("Remover", false);
  ASSERT_TRUE(receiver.Connect(Mode::Receiver));
  Channel sender("Remover", false);
  ASSERT_TRUE(sender.Connect(Mode::Sender));
  std::string error;
  // kMaxMessageBytes + 1 is refused with "over the limit", while exactly kMaxMessageBytes is
  // accepted and received whole, so the limit is inclusive.
  EXPECT_FALSE(sender.Send(std::vector<std::uint8_t>(ipc::kMaxMessageBytes + 1, 'a'), &error));
  EXPECT_NE(error.find("over the limit"), std::string::npos);
  EXPECT_TRUE(sender.Send(std::vector<std::uint8_t>(ipc::kMaxMessageBytes, 'a')));
  EXPECT_EQ(receiver.Receive(1000ms).bytes.size(), ipc::kMaxMessageBytes);

  // A peer that ignores the limit: its datagram is dropped whole, and the next one reads.
  const auto files = ChannelFiles(false);
  ASSERT_EQ(files.size(), 1u);
  // A raw SOCK_DGRAM socket bypasses Channel's size check and sends kMaxMessageBytes + 100 bytes
  // straight to the receiver's socket file.
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string target = files[0].string();
  // The path and its terminating NUL must fit in the fixed-size sun_path; the strict less-than
  // guarantees this before memcpy copies size() + 1 bytes.
  ASSERT_LT(target.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
  const std::vector<char> huge(ipc::kMaxMessageBytes + 100, 'b');
  ASSERT_EQ(sendto(fd, huge.data(), huge.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address),
            static_cast<ssize_t>(huge.size()));
  ASSERT_EQ(sendto(fd, "ok", 2, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 2);
  close(fd);
  // The oversized datagram surfaces as Oversized and still carries the sender's pid. The 2-byte
  // "ok" sent after it is read next, so exactly one datagram was discarded.
  const auto dropped = receiver.Receive(1000ms);
  EXPECT_EQ(dropped.status, ReceiveStatus::Oversized);
  EXPECT_EQ(dropped.sender.pid, getpid());
  EXPECT_EQ(Text(receiver.Receive(1000ms).bytes), "ok");
}

TEST_F(ChannelLimits, FullQueueFailsTheSendWithoutBlockingAndLaterSendsGetThrough) {
  Channel receiver("Starter", false);
  ASSERT_TRUE(receiver.Connect(Mode::Receiver));
  Channel sender("Starter", false);
  ASSERT_TRUE(sender.Connect(Mode::Sender));
  const std::vector<std::uint8_t> message(1024, 'q');
  int sent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (sent < 100000 && sender.Send(message)) ++sent;
  const auto failed_after = std::chrono::steady_clock::now() - start;
  ASSERT_LT(sent, 100000) << "the queue never filled";
  EXPECT_LT(failed_after, 60s);
  int received = 0;
  while (receiver.Receive(0ms).status == ReceiveStatus::Received) ++received;
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(sender.Send(message));
}

TEST_F(ChannelLimits, ChannelAddressesDoNotDependOnThePrefixPathLength) {
  support::TempPrefix deep;
  // setenv with overwrite replaces VANTREL_PREFIX with a root ending in a 120-character folder.
  // The global receiver and sender must still connect and pass "deep" under it.
  const auto long_root = deep.root() / std::string(120, 'd');
  std::filesystem::create_directories(long_root);
  ::setenv("VANTREL_PREFIX", long_root.c_str(), 1);
  Channel receiver("KivoCrashNotifyHelper", true);
  ASSERT_TRUE(receiver.Connect(Mode::Receiver));
  Channel sender("KivoCrashNotifyHelper", true);
  ASSERT_TRUE(sender.Connect(Mode::Sender));
  ASSERT_TRUE(sender.Send(Bytes("deep")));
  EXPECT_EQ(Text(receiver.Receive(1000ms).bytes), "deep");
}

TEST_F(ChannelLimits, NamesAreEscapedAndTooLongNamesRefused) {
  // The name holds "..", "/" and the "@" used inside receiver file names. Its file must still land
  // directly in the local folder, with no "/" in the file name.
  Channel odd("../x/@y", false);
  ASSERT_TRUE(odd.Connect(Mode::Receiver));
  const auto files = ChannelFiles(false);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), *platform::NamedObjectFolder(false));
  EXPECT_EQ(files[0].filename().string().find('/'), std::string::npos);

  std::string error;
  Channel too_long(std::string(200, 'n'), false);
  // A 200-character name fails at Connect, with "too long" in the error text.
  EXPECT_FALSE(too_long.Connect(Mode::Receiver, &error));
  EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

TEST_F(ChannelLimits, SenderOfAnotherUserIsReportedAndNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  // The case needs euid 0 to drop to uid and gid 65534. The prefix root is opened to 0755 so the
  // child can reach the global folder beneath it.
  std::filesystem::permissions(prefix_.root(), std::filesystem::perms(0755));
  Channel receiver("CafeClient", true);
  ASSERT_TRUE(receiver.Connect(Mode::Receiver));
  // Exit codes 10, 11 and 12 tell which step failed: dropping ids, connecting or sending. 0 means
  // the send went through.
  const int code = InChild([] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    Channel sender("CafeClient", true);
    if (!sender.Connect(Mode::Sender)) return 11;
    return sender.Send(Bytes("from nobody")) ? 0 : 12;
  });
  ASSERT_EQ(code, 0);
  const auto got = receiver.Receive(1000ms);
  ASSERT_EQ(got.status, ReceiveStatus::Received);
  // The receiver sees the child's uid 65534, and SenderTrusted returns false for it. It returns
  // true for this process's own pid, euid and egid, and for pid 1 with uid and gid 0.
  EXPECT_EQ(got.sender.uid, 65534u);
  EXPECT_FALSE(ipc::SenderTrusted(got.sender));
  EXPECT_TRUE(ipc::SenderTrusted({getpid(), geteuid(), getegid()}));
  EXPECT_TRUE(ipc::SenderTrusted({1, 0, 0}));
}

TEST_F(ChannelLimits, SenderSkipsSocketsOfOtherUsersInTheGlobalFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a socket as another user";
  std::filesystem::permissions(prefix_.root(), std::filesystem::perms(0755));
  // Another user's receiver in the global folder must not overhear root's messages.
  ASSERT_TRUE(platform::NamedObjectFolder(true));
  // The pipe holds the parent until the child, now uid 65534, has connected its receiver, so the
  // send below happens with that receiver present.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    Channel impostor("StoreMain", true);
    if (!impostor.Connect(Mode::Receiver)) _exit(11);
    (void)!write(ready[1], "r", 1);
    const auto got = impostor.Receive(2000ms);
    // The child exits 1 if anything reached it within 2 s and 0 otherwise.
    _exit(got.status == ReceiveStatus::Received ? 1 : 0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  Channel sender("StoreMain", true);
  ASSERT_TRUE(sender.Connect(Mode::Sender));
  // Root's Send fails because the only receiver of the name belongs to another user. The child's
  // exit status 0 confirms it received nothing.
  EXPECT_FALSE(sender.Send(Bytes("secret")));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's receiver got the message";
}

TEST(ChannelFiles, ReceiverFileNamesBelongToExactlyOneName) {
  const std::string file = ipc::NewReceiverFileName("Store", 42, 0xabcdef);
  // The file name is the name, "@", the pid in decimal, "-", the id as 16 zero-padded lowercase
  // hex digits, then ".chan": 42 and 0xabcdef give "Store@42-0000000000abcdef.chan".
  EXPECT_EQ(file, "Store@42-0000000000abcdef.chan");
  EXPECT_EQ(ipc::ReceiverPid(file, "Store"), 42);
  // ReceiverPid matches the whole name. A prefix ("Stor") fails, a file made for "Store@1" fails
  // for "Store", and a non-hex id or an empty pid fails. An empty name yields an empty file name.
  EXPECT_FALSE(ipc::ReceiverPid(file, "Stor"));
  EXPECT_FALSE(ipc::ReceiverPid(ipc::NewReceiverFileName("Store@1", 42, 1), "Store"));
  EXPECT_FALSE(ipc::ReceiverPid("Store@42-xyz.chan", "Store"));
  EXPECT_FALSE(ipc::ReceiverPid("Store@-0000000000abcdef.chan", "Store"));
  EXPECT_TRUE(ipc::NewReceiverFileName("", 1, 1).empty());
}

}  // namespace
