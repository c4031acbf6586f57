// The Install task driven through its states with the stage seams, on a real registry.

#include <algorithm>
#include <functional>
#include <ostream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base/product_values.h"
#include "impl/install.h"
#include "tests/impl/task_test_support.h"
#include "tool/local_oem_table.h"

namespace {

using namespace task_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using platform::Hive;

// One component of each kind, sized 1000, 3000, 6000 and 500 for a total of 10500. Engine type 1
// drops the chat one, which leaves 3 components and 10000 bytes.
std::vector<Component> FourKinds() {
  return {MakeComponent("store", ComponentType::kStore, 1000), MakeComponent("engine", ComponentType::kEngine, 3000),
          MakeComponent("android", ComponentType::kAndroid, 6000),
          MakeComponent("chat", ComponentType::kChatMiniProgram, 500)};
}

// Returns a copy with every element equal to drop removed, so the expected sequences list only the
// state changes and not the repeated progress entries.
template <typename T>
std::vector<T> Without(std::vector<T> values, const T& drop) {
  values.erase(std::remove(values.begin(), values.end(), drop), values.end());
  return values;
}

class InstallTaskTest : public ::testing::Test {
 public:
  // These values are the ones that events and published updates are checked against: app id, rid
  // "r-1", channel 4242 and engine type 1.
  InstallTaskTest() {
    config.install_directory = "C:\\Program Files\\Morlune\\Vantrel";
    config.data_directory = "D:\\VantrelData";
    config.engine_type = 1;
    config.channel_id = 4242;
    config.app_id = "com.example.game";
    config.rid = "r-1";
  }

  // Copies the current pointers, so a test that replaces source, downloader or installer must do
  // it before MakeInstall; a later replacement does not reach that task.
  task::TaskSeams Seams() {
    task::TaskSeams seams;
    seams.publisher = publisher;
    seams.source = source;
    seams.oem_table = oem;
    seams.downloader = downloader;
    seams.installer = installer;
    seams.registration = registration;
    seams.toast = toast;
    return seams;
  }

  // Each call builds a new task over the same config and recorders, so a second task adds to what
  // the first one recorded.
  std::shared_ptr<impl::Install> MakeInstall() {
    auto task = std::make_shared<impl::Install>(config, Seams());
    task->SetNotifyTarget(driver);
    return task;
  }

  // -1 means the value is absent.
  std::int64_t OemCounter() { return base::RegReadInteger(Hive::LocalMachine, MachineKey(), "OemCounter", -1); }

  // nullopt when the key cannot be opened or the value is missing.
  std::optional<std::string> MachineText(const char* name) {
    auto key = platform::RegistryKey::Open(Hive::LocalMachine, MachineKey());
    return key ? key->GetText(name) : std::nullopt;
  }

  // Members are built in declaration order, so the prefix and the config exist before the source,
  // the table and the scripted stages built from them.
  TempPrefix prefix;
  config::GlobalConfig config;
  EventRecorder events;
  std::shared_ptr<NoticeRecorder> driver = std::make_shared<NoticeRecorder>();
  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  std::shared_ptr<FixedSource> source = std::make_shared<FixedSource>(config, MakeList(FourKinds()));
  // The real table on the prefix's "OTable.db".
  std::shared_ptr<tool::LocalOemTable> oem = std::make_shared<tool::LocalOemTable>();
  std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>(config);
  std::shared_ptr<ScriptedInstaller> installer = std::make_shared<ScriptedInstaller>(config);
  std::shared_ptr<RecordingRegistration> registration = std::make_shared<RecordingRegistration>();
  std::shared_ptr<RecordingToast> toast = std::make_shared<RecordingToast>();
};

struct ActionCase {
  const char* name;
  int install_action;
  std::string sdk_product;
  // Driver notice codes; for example 6 is sent once per component setup.
  std::vector<int> notices;       // without the progress notices (3)
  std::vector<std::string> ipc;   // without "active"
  std::vector<std::string> events;
  // Also governs whether the OEM counter is written.
  bool installs;                  // registry values and registration written
};

// Lets gtest print the case name for a parameter instead of its raw bytes.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class InstallActionTest : public InstallTaskTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(InstallActionTest, WalksTheStatesOfItsAction) {
  const ActionCase& c = GetParam();
  config.install_action = c.install_action;
  config.sdk_product = c.sdk_product;
  // Install-from-cache reads the list that the OEM table holds for channel 4242, so the cases with
  // an SDK product write it there first.
  if (!c.sdk_product.empty()) oem->SetClientUpdateInfo(4242, MakeList(FourKinds()));
  auto task = MakeInstall();

  EXPECT_EQ(task->Run(), 0);

  EXPECT_EQ(task->State(), impl::kStateComplete);
  EXPECT_EQ(config.error_code.load(), 0);
  EXPECT_THAT(Without(driver->Codes(), impl::kStateDownloading), ElementsAreArray(c.notices));
  EXPECT_THAT(Without(publisher->States(), std::string("active")), ElementsAreArray(c.ipc));
  EXPECT_THAT(events.Codes(), ElementsAreArray(c.events));
  // Every installer event carries the base parameters of the configuration.
  for (const auto& e : events.Events()) {
    SCOPED_TRACE(e.code);
    EXPECT_EQ(e.params.at("appid"), "com.example.game");
    EXPECT_EQ(e.params.at("channel_id"), std::to_string(config.channel_id.value()));
    EXPECT_EQ(e.params.at("apptype"), std::to_string(config.app_type.value()));
    EXPECT_EQ(e.params.at("build_id"), std::to_string(config.build_id.value()));
    EXPECT_EQ(e.params.at("installer_version"), config.version.value());
    EXPECT_EQ(e.params.at("sdk_product"), c.sdk_product);
    EXPECT_EQ(e.params.at("engine_type"), std::to_string(config.engine_type));
    EXPECT_EQ(e.params.at("new_install"), "1");
    EXPECT_EQ(e.params.at("brand_code"), "0");
    EXPECT_EQ(e.params.count("from_source"), 1U);
    EXPECT_EQ(e.params.count("exp_id"), 1U);
  }
  for (const auto& update : publisher->Updates()) {
    // download_only is set on an update exactly when the action is 1.
    EXPECT_EQ(update.download_only, c.install_action == 1) << update.state;
    EXPECT_EQ(update.app_id, "com.example.game");
    EXPECT_EQ(update.rid, "r-1");
  }
  EXPECT_EQ(MachineText("InstallPath").has_value(), c.installs);
  EXPECT_EQ(MachineText("Version").has_value(), c.installs);
  // The counter is 1 only after an install and absent (-1) otherwise.
  EXPECT_EQ(OemCounter(), c.installs ? 1 : -1);  // "zon" marked by an install only
}

// The install-from-cache sequence: without the INIT and complete states of the request, and
// without the download events, since nothing is fetched.
const std::vector<std::string> kInstallIpc = {"BeginInstall", "Installing", "Installing", "Installing", "Installed"};
const std::vector<std::string> kInstallEvents = {"installer_install_start", "engine_install",
                                                 "installer_install_complete"};

// Action 7 goes from notice 1 straight to 8 and publishes no states, records no events and
// installs nothing.
INSTANTIATE_TEST_SUITE_P(
    Actions, InstallActionTest,
    ::testing::Values(
        ActionCase{"DownloadAndInstall", 0, "",
                   {1, 5, 6, 6, 6, 7, 8},
                   {"INIT", "complete", "BeginInstall", "Installing", "Installing", "Installing", "Installed"},
                   {"installer_request_start", "installer_download_start", "installer_download_complete",
                    "installer_install_start", "engine_install", "installer_install_complete"},
                   true},
        ActionCase{"DownloadOnly", 1, "", {1, 8}, {"INIT", "complete"},
                   {"installer_request_start", "installer_download_start", "installer_download_complete"},
                   false},
        ActionCase{"InstallFromCache", 2, "SomeApp", {1, 5, 6, 6, 6, 7, 8}, kInstallIpc, kInstallEvents, true},
        ActionCase{"UnknownAction", 7, "", {1, 8}, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A default run writes the paths, brand code, experiment id and version taken from the returned
// list. It registers the uninstall entry before autostart and asks the source exactly once.
TEST_F(InstallTaskTest, DownloadAndInstallWritesTheProductValuesAndRegisters) {
  auto task = MakeInstall();
  ASSERT_EQ(task->Run(), 0);

  EXPECT_EQ(MachineText("InstallPath"), "C:\\Program Files\\Morlune\\Vantrel");
  EXPECT_EQ(MachineText("VantrelData"), "D:\\VantrelData");
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, MachineKey(), "BrandCode", -5), 0);
  // Engine and Android subsystem both present: client type 0.
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, MachineKey(), "ClientType", -5), 0);
  EXPECT_EQ(MachineText("ExperimentId"), "exp-7");
  EXPECT_EQ(MachineText("Version"), "9.8.7.6");
  EXPECT_EQ(config.vantrel_main_version, "9.8.7.6");
  EXPECT_THAT(registration->journal.Entries(), ElementsAre("uninstall 9.8.7.6", "autostart"));
  EXPECT_EQ(OemCounter(), 1);  // "zon"
  // The installer receives the same unzip tool path that the task released into install-resources.
  EXPECT_EQ(installer->ReleasedPath(), task->UnzipToolPath());
  EXPECT_THAT(task->UnzipToolPath(), HasSubstr("install-resources\\7za.dll"));
  EXPECT_EQ(source->requests.load(), 1);
  // The chat runtime is filtered out for engine type 1.
  EXPECT_EQ(task->ComponentCount(), 3U);
  // 1000 + 3000 + 6000: the three kept components.
  EXPECT_EQ(task->TotalSize(), 10000U);
}

// Each component setup sends one installing notice, in list order with types 1, 2 and 3. Its
// progress is its share of the count: 33.3, 66.7, then 100 out of 3.
TEST_F(InstallTaskTest, ReportsEachComponentSetupWithItsShareOfTheWork) {
  auto task = MakeInstall();
  ASSERT_EQ(task->Run(), 0);

  std::vector<impl::InstallNotice> installing;
  for (const auto& n : driver->Notices()) {
    if (n.code == impl::kStateInstalling) installing.push_back(n);
  }
  ASSERT_EQ(installing.size(), 3U);
  const int types[] = {1, 2, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(installing[i].component_type, types[i]);
    EXPECT_DOUBLE_EQ(*installing[i].progress, (i + 1) * 100.0 / 3);
    EXPECT_EQ(installing[i].count, 3U);
  }
  auto complete = events.Find("installer_install_complete");
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->params.at("result"), "0");
  EXPECT_EQ(complete->params.at("error_code"), "0");
}

TEST_F(InstallTaskTest, DownloadProgressReachesDriverAndPeers) {
  auto task = MakeInstall();
  ASSERT_EQ(task->Run(), 0);

  std::vector<task::InstallStateUpdate> active;
  for (const auto& u : publisher->Updates()) {
    if (u.state == "active") active.push_back(u);
  }
  ASSERT_FALSE(active.empty());
  // The last "active" after every archive is in place carries 100 and the byte counts.
  EXPECT_FLOAT_EQ(active.back().progress, 100.0F);
  EXPECT_EQ(active.back().completed, "10000");
  EXPECT_EQ(active.back().total, "10000");
  // Every downloading notice must carry a progress in the range (0, 100].
  for (const auto& n : driver->Notices()) {
    if (n.code != impl::kStateDownloading) continue;
    ASSERT_TRUE(n.progress);
    EXPECT_GT(*n.progress, 0.0);
    EXPECT_LE(*n.progress, 100.0);
  }
}

// A list without an experiment id stores the marker "Empty" in the config and the registry.
// full_install turns the kind filter off, so all four components count, 10500 bytes in total.
TEST_F(InstallTaskTest, ClientUpdateInfoWithoutExperimentIdStoresEmptyMarker) {
  source = std::make_shared<FixedSource>(config, MakeList(FourKinds(), std::nullopt));
  config.full_install = true;
  auto task = MakeInstall();
  ASSERT_EQ(task->Run(), 0);

  EXPECT_EQ(config.ExperimentId(), "Empty");
  EXPECT_EQ(MachineText("ExperimentId"), "Empty");
  // No filter with full-install.
  EXPECT_EQ(task->ComponentCount(), 4U);
  EXPECT_EQ(task->TotalSize(), 10500U);
}

// From the cache, only channel 4242's list is deleted after success; channel 9's list stays, and
// the source is never asked.
TEST_F(InstallTaskTest, InstallFromCacheDeletesTheCachedListAfterSuccess) {
  config.install_action = 2;
  config.sdk_product = "SomeApp";
  oem->SetClientUpdateInfo(4242, MakeList(FourKinds()));
  oem->SetClientUpdateInfo(9, MakeList(FourKinds()));
  auto task = MakeInstall();
  ASSERT_EQ(task->Run(), 0);

  EXPECT_TRUE(task->FromCache());
  EXPECT_FALSE(oem->GetClientUpdateInfo(4242));
  EXPECT_TRUE(oem->GetClientUpdateInfo(9));
  EXPECT_EQ(source->requests.load(), 0);
}

// A run with an SDK product asks peers once to stop the download-only installer of channel 4242,
// with a 5000 ms limit. A download-only task does not ask, so the count stays at one.
TEST_F(InstallTaskTest, AppInstallerAsksDownloadOnlyInstallerOfItsChannelToStop) {
  config.sdk_product = "SomeApp";
  auto task = MakeInstall();
  ASSERT_EQ(task->Run(), 0);
  EXPECT_THAT(publisher->StopQueries(), ElementsAre(std::pair{std::uint64_t{4242}, std::chrono::milliseconds(5000)}));

  // A download-only installer does not ask.
  config.install_action = 1;
  auto second = MakeInstall();
  ASSERT_EQ(second->Run(), 0);
  EXPECT_EQ(publisher->StopQueries().size(), 1U);
}

// The toast is shown only when install tips are on, as a single entry with its title and text
// joined by '|'.
TEST_F(InstallTaskTest, StartToastOnlyWithInstallTips) {
  auto quiet = MakeInstall();
  quiet->Run();
  EXPECT_THAT(toast->journal.Entries(), IsEmpty());

  config.show_install_tips = true;
  auto tips = MakeInstall();
  tips->Run();
  EXPECT_THAT(toast->journal.Entries(),
              ElementsAre("MorluneZonmart开始下载|MorluneZonmart将为您在电脑上启动手机软件，请稍候"));
}

// Failures end through one exit: state 100 (or 101), the error code, the product keys
// removed, the end event with its result.
struct FailureCase {
  const char* name;
  int install_action;
  // Runs before MakeInstall, so it can change the config or replace a stage.
  std::function<void(InstallTaskTest&)> arrange;
  // Expected in the log after "[BadExit]: ".
  const char* message;
  int error_code;
  const char* ipc;        // last published state
  const char* end_event;  // last analytics event
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InstallFailureTest : public InstallTaskTest, public ::testing::WithParamInterface<FailureCase> {};

// Values written under the machine key's Settings subkey and under the user key before the run
// must vanish too, which shows the bad exit removes both keys whole and not only the values the
// task wrote. The end event reports result -1 with the case's code.
TEST_P(InstallFailureTest, EndsThroughBadExit) {
  const FailureCase& c = GetParam();
  config.install_action = c.install_action;
  c.arrange(*this);
  ASSERT_TRUE(base::RegWriteText(Hive::LocalMachine, MachineKey() + "\\Settings", "Left", "x"));
  ASSERT_TRUE(base::RegWriteInteger(Hive::CurrentUser, MachineKey(), "Other", 1));
  // The capture starts before the task is built, so the BadExit line is recorded.
  LogCapture log(prefix.root() / "log");
  auto task = MakeInstall();

  EXPECT_EQ(task->Run(), c.error_code);

  EXPECT_EQ(task->State(), impl::kStateError);
  EXPECT_EQ(config.error_code.load(), c.error_code);
  EXPECT_EQ(driver->Codes().back(), impl::kStateError);
  EXPECT_EQ(publisher->States().back(), c.ipc);
  auto all = events.Events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().code, c.end_event);
  EXPECT_EQ(all.back().params.at("result"), "-1");
  EXPECT_EQ(all.back().params.at("error_code"), std::to_string(c.error_code));
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, MachineKey()));
  EXPECT_FALSE(KeyExists(Hive::CurrentUser, MachineKey()));
  EXPECT_GT(config.Detail().duration.count(), -1);
  EXPECT_THAT(log.Text(), HasSubstr(std::string("[BadExit]: ") + c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, InstallFailureTest,
    ::testing::Values(
        // Install-only run of an installer not started for an app: no cached list.
        FailureCase{"InstallOnlyWithoutSdkProduct", 2, [](InstallTaskTest&) {}, "request compinfo fail",
                    task::kErrorStageFailed, "InstallError", "installer_install_complete"},
        FailureCase{"InstallOnlyCacheMiss", 2, [](InstallTaskTest& t) { t.config.sdk_product = "SomeApp"; },
                    "request compinfo fail", task::kErrorStageFailed, "InstallError", "installer_install_complete"},
        FailureCase{"RequestFailed", 0,
                    [](InstallTaskTest& t) {
                      // The request fails with kErrorRequest, which publishes "error" and ends
                      // with the download-complete event; setup failures end with the
                      // install-complete event instead.
                      t.source = std::make_shared<FixedSource>(t.config, std::nullopt, task::kErrorRequest);
                    },
                    "request compinfo fail", task::kErrorRequest, "error", "installer_download_complete"},
        FailureCase{"DownloadFailed", 0,
                    [](InstallTaskTest& t) { t.downloader = std::make_shared<ScriptedDownloader>(t.config, false); },
                    "download fail", task::kErrorDownload, "error", "installer_download_complete"},
        FailureCase{"SetupFailed", 0,
                    [](InstallTaskTest& t) { t.installer = std::make_shared<ScriptedInstaller>(t.config, false); },
                    "install comps fail", task::kErrorSetup, "InstallError", "installer_install_complete"}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver sees only the start notice and then 100, and the installer never receives a path.
TEST_F(InstallTaskTest, FailedDownloadDoesNotGoOnToInstall) {
  downloader = std::make_shared<ScriptedDownloader>(config, false);
  auto task = MakeInstall();
  task->Run();
  EXPECT_THAT(driver->Codes(), ElementsAre(1, 100));
  EXPECT_FALSE(installer->ReleasedPath().size());
}

// Stop arrives while the downloader is blocked inside its download. The run ends cancelled: it
// publishes "removed", ends with a download-complete event with result -2 and error code 102, and
// removes the machine key, including the ChannelId written beforehand.
TEST_F(InstallTaskTest, StopDuringDownloadCancels) {
  downloader = std::make_shared<ScriptedDownloader>(config, true, /*block=*/true);
  ASSERT_TRUE(base::RegWriteInteger(Hive::LocalMachine, MachineKey(), "ChannelId", 1));
  auto task = MakeInstall();
  std::thread worker([&] { task->Run(); });
  downloader->entered.Wait();
  task->Stop();
  worker.join();

  EXPECT_EQ(config.error_code.load(), task::kErrorCancelled);
  EXPECT_EQ(task->State(), impl::kStateCancel);
  EXPECT_EQ(driver->Codes().back(), impl::kStateCancel);
  EXPECT_EQ(publisher->States().back(), "removed");
  auto last = events.Events().back();
  EXPECT_EQ(last.code, "installer_download_complete");
  EXPECT_EQ(last.params.at("result"), "-2");
  EXPECT_EQ(last.params.at("error_code"), "102");
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, MachineKey()));
  EXPECT_FALSE(installer->ReleasedPath().size());
}

// Pause arrives while the download is blocked. After Release the download waits for Resume, so the
// 50 ms wait must time out. "paused" is published once, and the downloader sees one pause and one
// resume.
TEST_F(InstallTaskTest, PauseHoldsTheDownloadUntilResumeAndIsPublishedOnce) {
  downloader = std::make_shared<ScriptedDownloader>(config, true, /*block=*/true);
  auto task = MakeInstall();
  std::thread worker([&] { task->Run(); });
  downloader->entered.Wait();
  task->Pause();
  EXPECT_EQ(task->Control(), impl::kControlPaused);
  downloader->Release();
  // The download now waits for the resume; the task cannot end meanwhile.
  EXPECT_FALSE(task->WaitForTerminalState(std::chrono::milliseconds(50)));
  task->Resume();
  worker.join();

  EXPECT_EQ(task->State(), impl::kStateComplete);
  auto states = publisher->States();
  EXPECT_EQ(std::count(states.begin(), states.end(), std::string("paused")), 1);
  EXPECT_EQ(downloader->pauses.load(), 1);
  EXPECT_EQ(downloader->resumes.load(), 1);
}

// A Stop before Run is still honoured: Run returns the cancel code and the state is cancel.
TEST_F(InstallTaskTest, StopBeforeRunCancelsAtTheDownload) {
  auto task = MakeInstall();
  task->Stop();
  EXPECT_EQ(task->Run(), task::kErrorCancelled);
  EXPECT_EQ(task->State(), impl::kStateCancel);
}

// One thread toggles Pause and Resume while another reads State, Control and Components, all
// during Run on a third thread. Thread 0 always resumes after pausing, so the run cannot stay held
// once the loop ends.
TEST_F(InstallTaskTest, ControlRequestsFromOtherThreadsAtAnyMomentAreSafe) {
  auto task = MakeInstall();
  std::atomic<bool> running{true};
  std::vector<std::thread> controllers;
  for (int t = 0; t < 2; ++t) {
    controllers.emplace_back([&, t] {
      while (running.load()) {
        if (t == 0) {
          task->Pause();
          task->Resume();
        } else {
          (void)task->State();
          (void)task->Control();
          (void)task->Components();
        }
      }
    });
  }
  std::thread worker([&] { task->Run(); });
  worker.join();
  running = false;
  for (auto& c : controllers) c.join();
  // Further control calls after the run must not move a terminal state.
  task->Resume();
  task->Stop();
  task->Pause();
  // Ends whichever way the races went, never half-way.
  EXPECT_TRUE(impl::IsTerminalState(task->State()));
}

struct FilterCase {
  int engine_type;
  int client_type;
  std::vector<int> kept;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << "engine " << c.engine_type << " client " << c.client_type; }

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, KeepsTheKindsForEngineAndClientType) {
  std::vector<Component> all;
  // One component of each type 0 to 6, each of size 1. The kept types come back in list order.
  for (int type = 0; type <= 6; ++type) all.push_back(MakeComponent("c" + std::to_string(type), ComponentType(type), 1));
  std::vector<int> kept;
  for (const auto& c : impl::FilterComponents(all, GetParam().engine_type, GetParam().client_type)) {
    kept.push_back(static_cast<int>(c.type));
  }
  EXPECT_EQ(kept, GetParam().kept);
}

// Per the table, type 1 is always kept, engine type 1 adds 2 and 3, and either engine type 2 or
// client type 4 adds 4. Types 0, 5 and 6 are kept in no case.
INSTANTIATE_TEST_SUITE_P(Kinds, FilterTest,
                         ::testing::Values(FilterCase{0, -1, {1}}, FilterCase{1, -1, {1, 2, 3}},
                                           FilterCase{2, -1, {1, 4}}, FilterCase{0, 4, {1, 4}},
                                           FilterCase{1, 4, {1, 2, 3, 4}}));

struct ClientTypeCase {
  int configured;
  std::int64_t registered;
  std::vector<ComponentType> types;
  std::optional<std::int64_t> written;
};

void PrintTo(const ClientTypeCase& c, std::ostream* os) {
  *os << "configured " << c.configured << " registered " << c.registered << " kinds " << c.types.size();
}

class ClientTypeTest : public ::testing::TestWithParam<ClientTypeCase> {};

TEST_P(ClientTypeTest, DecidesWhatToWrite) {
  std::vector<Component> components;
  for (auto type : GetParam().types) components.push_back(MakeComponent("c", type, 1));
  EXPECT_EQ(impl::ClientTypeToWrite(GetParam().configured, GetParam().registered, components), GetParam().written);
}

// With -1 configured, the result is 0 when engine and Android are both present and 1 otherwise,
// whatever is registered. A configured 5 is written only when nothing is registered (-1).
INSTANTIATE_TEST_SUITE_P(
    Rule, ClientTypeTest,
    ::testing::Values(
        ClientTypeCase{-1, -1, {ComponentType::kStore, ComponentType::kEngine, ComponentType::kAndroid}, 0},
        ClientTypeCase{-1, 3, {ComponentType::kStore, ComponentType::kEngine, ComponentType::kAndroid}, 0},
        ClientTypeCase{-1, -1, {ComponentType::kStore, ComponentType::kEngine}, 1},
        ClientTypeCase{-1, -1, {ComponentType::kStore}, 1},
        ClientTypeCase{5, -1, {ComponentType::kStore}, 5},
        ClientTypeCase{5, 2, {ComponentType::kStore}, std::nullopt}));

// The same rule end to end: configured 5 with 2 already registered leaves 2 in place.
TEST_F(InstallTaskTest, GivenClientTypeKeepsTheRegisteredOne) {
  config.client_type = 5;
  ASSERT_TRUE(base::WriteClientType(2));
  ASSERT_EQ(MakeInstall()->Run(), 0);
  EXPECT_EQ(base::ReadClientType(), 2);
}

}  // namespace

namespace {

using namespace task_test;

// Engine type 0 filters the chat-only list down to nothing; the task still asks the source once
// and completes with zero components.
TEST_F(InstallTaskTest, ListFilteredToNothingIsStillTheTaskList) {
  config.engine_type = 0;
  source = std::make_shared<FixedSource>(config, MakeList({MakeComponent("chat", ComponentType::kChatMiniProgram, 5)}));
  auto task = MakeInstall();
  EXPECT_EQ(task->Run(), 0);
  EXPECT_EQ(task->ComponentCount(), 0U);
  EXPECT_EQ(source->requests.load(), 1);
  EXPECT_EQ(task->State(), impl::kStateComplete);
}

}  // namespace
