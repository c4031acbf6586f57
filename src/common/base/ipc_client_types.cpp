/*
 * Maps client type numbers to the names used on the IPC bus, and builds the ready-mutex and
 * response-channel names from them in fixed formats that peers must reproduce exactly.
 */
#include "common/base/ipc_client_types.h"

#include <fmt/format.h>

#include "common/base/ipc_packet.h"
#include "platform/process.h"

namespace base {

// Numbers missing from the switch, kClientUnknown among them, return kUnknownClientName, which
// callers compare against to refuse a target.
std::string_view ClientTypeName(int client_type) {
  switch (client_type) {
    case kClientStoreMain: return "StoreMain";
    case kClientEngineHost: return "EngineHost";
    case kClientEngineService: return "EngineService";
    case kClientUpdater: return "Updater";
    case kClientRemover: return "Remover";
    case kClientAide: return "Aide";
    case kClientSetupHost: return "SetupHost";
    case kClientStarter: return "Starter";
    case kClientFileBridge: return "FileBridge";
    case kClientPreFetcher: return "PreFetcher";
    case kClientKivoCrashNotifyHelper: return "KivoCrashNotifyHelper";
    case kClientKivoHeadless: return "KivoHeadless";
    case kClientSmartAide: return "kSmartAide";
    case kClientPczonSdk: return "PczonSdk";
    case kClientZarirEvirurize: return "ZarirEvirurize";
    case kClientDarudadezEru: return "DarudadezEru";
    case kClientQavoAppstore: return "QavoAppstore";
    case kClientDunnSdk: return "DunnSdk";
    case kClientPeltoSdk: return "PeltoSdk";
    case kClientCafeClient: return "CafeClient";
    default: return kUnknownClientName;
  }
}

// Only for these five types does a sender test the ready mutex before sending; for every other
// type SendNamespace skips the test.
bool HasReadyMutexTest(int client_type) {
  return client_type == kClientStoreMain || client_type == kClientEngineHost ||
         client_type == kClientEngineService || client_type == kClientAide || client_type == kClientSmartAide;
}

std::string ReadyMutexName(std::string_view client_name, bool global) {
  // For example, EngineHost elevated gives "Global\vantrel_ipc_inited_EngineHost", and not
  // elevated gives "vantrel_ipc_inited_EngineHost".
  return fmt::format("{}vantrel_ipc_inited_{}", global ? "Global\\" : "", client_name);
}

std::string ResponseChannelName() {
  // The fresh GUID makes each query's response channel distinct, even for queries from the same
  // executable.
  return fmt::format("{}-{}", platform::ModuleFileName().filename().string(), NewGuidText());
}

}  // namespace base
