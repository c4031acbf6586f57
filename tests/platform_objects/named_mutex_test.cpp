/*
 * Tests named mutexes kept as files under the prefix, in a global folder and a per-user local
 * folder, and visible to other processes. A helper child takes a mutex and writes its result to a
 * ready file. StartHolder waits for that file before returning, and TearDown releases this
 * process's mutexes and kills every recorded child, so no holder outlives its test. The cases
 * cover ownership ending with the holding process, open handles that keep a mutex in existence,
 * races between creates and probes, namespace prefixes, how names map to file names, and refusing
 * names or folders that cannot be used.
 */
#include "platform/named_mutex.h"

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/cmdline_split.h"
#include "platform/process.h"
#include "test_support.h"
#include "tests/support/child_process.h"

namespace {

using namespace objects_test;
using platform::CreateNamedMutex;
using platform::MutexResult;
using platform::NamedMutexExists;
using platform::ReleaseNamedMutex;

class NamedMutexTest : public PrefixTest {
 protected:
  // Every child is killed and reaped so none keeps a mutex into the next test, and waitpid leaves
  // no zombie behind.
  void TearDown() override {
    platform::ReleaseAllNamedMutexes();
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    PrefixTest::TearDown();
  }

  // Starts the helper holding `name`; returns its pid once it reported its result.
  pid_t StartHolder(const std::string& name, std::string* result) {
    // Each start gets its own ready file, numbered by started_, so a later holder's answer cannot
    // be read as an earlier one's.
    const fs::path ready = root_ / ("ready-" + std::to_string(started_++));
    const pid_t pid = support::StartProgram(kHelper, {"hold-mutex", name, ready.string()});
    EXPECT_GT(pid, 0);
    // A failed start leaves no pid to kill (kill(-1) would signal every process).
    if (pid > 0) children_.push_back(pid);
    *result = WaitForFile(ready).value_or("no answer");
    return pid;
  }

  void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Taking the pid off the list keeps TearDown from signalling it again after it may have been
    // reused.
    std::erase(children_, pid);
  }

  std::vector<pid_t> children_;
  int started_ = 0;
};

TEST_F(NamedMutexTest, HeldByAnotherProcessUntilItIsKilled) {
  for (const std::string name : {"Global\\VantrelInstaller.exe", "vantrel_ipc_inited_VantrelStore"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(NamedMutexExists(name));
    std::string result;
    const pid_t holder = StartHolder(name, &result);
    ASSERT_EQ(result, "Created");

    EXPECT_TRUE(NamedMutexExists(name));
    // While another process holds the mutex, a create reports AlreadyExists and takes nothing,
    // which is why the release right after must fail.
    EXPECT_EQ(CreateNamedMutex(name), MutexResult::AlreadyExists);
    EXPECT_FALSE(ReleaseNamedMutex(name)) << "a failed create must hold nothing";
    std::string second;
    StartHolder(name, &second);
    EXPECT_EQ(second, "AlreadyExists");

    Kill(holder);
    // Ownership ends with the holding process; no release call is needed.
    EXPECT_FALSE(NamedMutexExists(name)) << "SIGKILL must free the mutex";
    EXPECT_EQ(CreateNamedMutex(name), MutexResult::Created);
    EXPECT_TRUE(ReleaseNamedMutex(name));
  }
}

// A process that opened an existing mutex keeps it in existence after its owner ends, for
// other processes too, until it lets go.
TEST_F(NamedMutexTest, AHandleKeepsTheMutexAfterItsOwnerEnds) {
  const std::string name = "TBrevoxClient_HANDLETESTKEY0001";
  std::string result;
  const pid_t owner = StartHolder(name, &result);
  ASSERT_EQ(result, "Created");
  // Opening an existing mutex reports AlreadyExists but keeps a handle, and that handle is what
  // keeps the mutex in existence after the owner is killed.
  EXPECT_EQ(platform::CreateOrOpenNamedMutex(name), MutexResult::AlreadyExists);
  Kill(owner);

  std::string later;
  const pid_t third = StartHolder(name, &later);
  EXPECT_EQ(later, "AlreadyExists") << "the handle must keep the mutex in existence";
  Kill(third);

  // Releasing the handle is what finally lets the mutex go away.
  ASSERT_TRUE(ReleaseNamedMutex(name));
  EXPECT_FALSE(NamedMutexExists(name));
  StartHolder(name, &later);
  EXPECT_EQ(later, "Created");
  // Owned elsewhere now: opening gives a handle, creating holds nothing.
  EXPECT_EQ(CreateNamedMutex(name), MutexResult::AlreadyExists);
  EXPECT_FALSE(ReleaseNamedMutex(name));
  EXPECT_EQ(platform::CreateOrOpenNamedMutex(name), MutexResult::AlreadyExists);
  EXPECT_TRUE(ReleaseNamedMutex(name));
  // Nobody there: opening creates and owns it.
  platform::ReleaseAllNamedMutexes();
  // Iterates over a copy because Kill erases from children_.
  for (pid_t pid : std::vector<pid_t>(children_)) Kill(pid);
  EXPECT_EQ(platform::CreateOrOpenNamedMutex(name), MutexResult::Created);
  EXPECT_TRUE(NamedMutexExists(name));
}

// Probes take a shared lock for a moment; a create racing them must still succeed.
TEST_F(NamedMutexTest, ProbesNeverMakeACreateFail) {
  const std::string name = "Global\\contended";
  std::atomic<bool> stop{false};
  std::thread prober([&] {
    while (!stop) NamedMutexExists(name);
  });
  // Three hundred create and release rounds give the probing thread many chances to hold its
  // shared lock at the moment a create runs.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(CreateNamedMutex(name), MutexResult::Created) << "round " << i;
    ASSERT_TRUE(ReleaseNamedMutex(name));
  }
  stop = true;
  prober.join();
}

TEST_F(NamedMutexTest, RacingProcessesCreateItOnce) {
  const std::string name = "Global\\raced";
  std::vector<fs::path> ready;
  for (int i = 0; i < 4; ++i) {
    ready.push_back(root_ / ("race-" + std::to_string(i)));
    const pid_t pid = support::StartProgram(kHelper, {"hold-mutex", name, ready.back().string()});
    ASSERT_GT(pid, 0);
    children_.push_back(pid);
  }
  std::multiset<std::string> results;
  for (const auto& file : ready) results.insert(WaitForFile(file).value_or("no answer"));
  // Of four concurrent creates exactly one wins; the winner keeps holding because hold-mutex
  // pauses forever after it reports.
  EXPECT_EQ(results.count("Created"), 1u);
  EXPECT_EQ(results.count("AlreadyExists"), 3u);
  EXPECT_TRUE(NamedMutexExists(name));
}

TEST_F(NamedMutexTest, OwnMutexLifecycle) {
  const std::string name = "Global\\vantrel_ipc_inited_SetupHost";
  EXPECT_FALSE(ReleaseNamedMutex(name));
  EXPECT_EQ(CreateNamedMutex(name), MutexResult::Created);
  EXPECT_TRUE(NamedMutexExists(name));
  // Only the namespace prefix is matched without regard to case; the rest of the name must match
  // exactly.
  EXPECT_TRUE(NamedMutexExists("GLOBAL\\vantrel_ipc_inited_SetupHost")) << "prefix is case-insensitive";
  EXPECT_FALSE(NamedMutexExists("Global\\VANTREL_IPC_INITED_SETUPHOST")) << "names are case-sensitive";
  EXPECT_EQ(CreateNamedMutex(name), MutexResult::AlreadyExists);
  // The second create reported AlreadyExists and must have left the first ownership in place, so
  // this release still succeeds.
  EXPECT_TRUE(ReleaseNamedMutex(name)) << "the second create must not have dropped the first";
  EXPECT_FALSE(NamedMutexExists(name));
  EXPECT_FALSE(ReleaseNamedMutex(name));

  EXPECT_EQ(CreateNamedMutex("a"), MutexResult::Created);
  EXPECT_EQ(CreateNamedMutex("Global\\b"), MutexResult::Created);
  platform::ReleaseAllNamedMutexes();
  EXPECT_FALSE(NamedMutexExists("a"));
  EXPECT_FALSE(NamedMutexExists("Global\\b"));
}

TEST_F(NamedMutexTest, AnotherProcessSeesOwnMutexAndChildrenDoNotInheritIt) {
  const std::string name = "Global\\held-by-parent";
  ASSERT_EQ(CreateNamedMutex(name), MutexResult::Created);
  std::string result;
  StartHolder(name, &result);
  EXPECT_EQ(result, "AlreadyExists");

  // A child started while the mutex is held must not keep it alive after release.
  const fs::path pid_file = root_ / "sleeper.pid";
  // The child is started while the mutex is held; if it had inherited the lock, the mutex would
  // still exist after the release below.
  ASSERT_EQ(platform::LaunchProgram(kHelper.string(),
                                    platform::JoinWindowsArguments({"sleep", pid_file.string(), "60000"}),
                                    false),
            0);
  const auto pid_text = WaitForFile(pid_file);
  ASSERT_TRUE(pid_text);
  const pid_t sleeper = std::stoi(*pid_text);
  EXPECT_TRUE(ReleaseNamedMutex(name));
  EXPECT_FALSE(NamedMutexExists(name));
  // The sleeper is not in children_, so it is killed here directly.
  kill(sleeper, SIGKILL);
}

TEST_F(NamedMutexTest, GlobalAndLocalNamespacesAreSeparate) {
  EXPECT_EQ(CreateNamedMutex("Global\\Shared"), MutexResult::Created);
  EXPECT_FALSE(NamedMutexExists("Shared"));
  EXPECT_FALSE(NamedMutexExists("Local\\Shared"));
  EXPECT_EQ(CreateNamedMutex("Shared"), MutexResult::Created);
  EXPECT_EQ(CreateNamedMutex("Local\\Shared"), MutexResult::AlreadyExists) << "Local\\ is the local namespace";

  const fs::path global = prefix_ / "objects" / "global";
  const fs::path local = prefix_ / "objects" / ("local-" + std::to_string(geteuid()));
  EXPECT_TRUE(fs::exists(global / "Shared.mutex"));
  EXPECT_TRUE(fs::exists(local / "Shared.mutex"));
  struct stat st {};
  ASSERT_EQ(stat(local.c_str(), &st), 0);
  // The local folder is for its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(global.c_str(), &st), 0);
  // The global folder is writable by everyone, with the sticky bit set so users cannot remove each
  // other's files.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

// Every name must land as one file directly inside its namespace folder.
TEST_F(NamedMutexTest, NamesNeverLeaveTheirFolder) {
  struct Case {
    std::string name;
    std::string file;
    bool global;
  };
  // After the namespace prefix is taken off, '/', '\', space, '%', NUL and non-ASCII bytes become
  // %XX in upper-case hex, so no name can hold a path separator. Dots are kept, but the ".mutex"
  // suffix turns ".." into "...mutex", which never refers to a folder.
  const std::vector<Case> cases = {
      {"a/b", "a%2Fb.mutex", false},
      {"..", "...mutex", false},
      {".", "..mutex", false},
      {"../../../escape", "..%2F..%2F..%2Fescape.mutex", false},
      {"Global\\..\\..\\escape", "..%5C..%5Cescape.mutex", true},
      {"Global\\/etc/passwd", "%2Fetc%2Fpasswd.mutex", true},
      {"back\\slash", "back%5Cslash.mutex", false},
      {"", ".mutex", false},
      {"with space%", "with%20space%25.mutex", false},
      {"\xe4\xb8\xad", "%E4%B8%AD.mutex", false},
      {std::string("nul\0byte", 8), "nul%00byte.mutex", false},
  };
  const fs::path global = prefix_ / "objects" / "global";
  const fs::path local = prefix_ / "objects" / ("local-" + std::to_string(geteuid()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::NamedMutexFileName(c.name), c.file);
    EXPECT_EQ(CreateNamedMutex(c.name), MutexResult::Created);
    EXPECT_TRUE(fs::is_regular_file((c.global ? global : local) / c.file));
    EXPECT_TRUE(NamedMutexExists(c.name));
  }
  // Nothing was created anywhere but in the two folders.
  std::set<fs::path> seen;
  // Collects the parent folder of every regular file anywhere under the prefix.
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (entry.is_regular_file()) seen.insert(entry.path().parent_path());
  }
  for (const auto& folder : seen) EXPECT_TRUE(folder == global || folder == local) << folder;
  EXPECT_FALSE(fs::exists(root_ / "escape.mutex"));
}

TEST_F(NamedMutexTest, RefusesWhatCannotBeAFileOrAnUnsafeFolder) {
  // Three hundred bytes is too long for a file name; a hundred slashes escape to three bytes each
  // and are refused the same way.
  EXPECT_EQ(CreateNamedMutex(std::string(300, 'x')), MutexResult::Failed);
  EXPECT_EQ(CreateNamedMutex(std::string(100, '/')), MutexResult::Failed) << "escaped to 300 bytes";
  EXPECT_FALSE(NamedMutexExists(std::string(300, 'x')));

  // A planted symlink in the shared folder is not followed.
  const fs::path global = prefix_ / "objects" / "global";
  ASSERT_EQ(CreateNamedMutex("Global\\setup"), MutexResult::Created);
  // A symlink with a mutex file's name points outside the prefix; the create must fail and must
  // not create the link's target.
  fs::create_symlink(root_ / "target", global / "planted.mutex");
  EXPECT_EQ(CreateNamedMutex("Global\\planted"), MutexResult::Failed);
  EXPECT_FALSE(fs::exists(root_ / "target"));

  // Only root can give the local folder to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the local folder to another user";
  const fs::path local = prefix_ / "objects" / "local-0";
  ASSERT_EQ(CreateNamedMutex("mine"), MutexResult::Created);
  // Once the local folder belongs to another user, creates in it fail.
  ASSERT_EQ(chown(local.c_str(), 65534, 65534), 0);
  EXPECT_EQ(CreateNamedMutex("theirs"), MutexResult::Failed);
}

}  // namespace
