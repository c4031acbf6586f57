#pragma once
// The numbers that name every program of the product on the IPC bus, and the names built
// from them: a program's receiving channel, its ready mutex and a query's response
// channel. The names are part of the protocol.

#include <string>
#include <string_view>

namespace base {

inline constexpr int kClientUnknown = 0;
inline constexpr int kClientStoreMain = 10001;
inline constexpr int kClientEngineHost = 10002;
inline constexpr int kClientEngineService = 10003;
inline constexpr int kClientUpdater = 10004;
inline constexpr int kClientRemover = 10005;
inline constexpr int kClientAide = 10006;
inline constexpr int kClientSetupHost = 10008;
inline constexpr int kClientStarter = 10009;
inline constexpr int kClientFileBridge = 10010;
inline constexpr int kClientPreFetcher = 10011;
inline constexpr int kClientKivoCrashNotifyHelper = 10013;
inline constexpr int kClientKivoHeadless = 10014;
inline constexpr int kClientSmartAide = 10015;
inline constexpr int kClientPczonSdk = 20001;
inline constexpr int kClientZarirEvirurize = 20002;
inline constexpr int kClientDarudadezEru = 30001;
inline constexpr int kClientQavoAppstore = 40001;
inline constexpr int kClientDunnSdk = 50001;
inline constexpr int kClientPeltoSdk = 60001;
inline constexpr int kClientCafeClient = 70001;

inline constexpr std::string_view kUnknownClientName = "UNKNOWN";

// The name of a client type; "UNKNOWN" for a number not in the table (and for 0, 10007).
std::string_view ClientTypeName(int client_type);

// The five programs whose ready mutex a sender tests before sending to them.
bool HasReadyMutexTest(int client_type);

// "{}vantrel_ipc_inited_{}" with "Global\" for an elevated program, else nothing.
std::string ReadyMutexName(std::string_view client_name, bool global);

// "{}-{}" with the running executable's file name and a fresh GUID text.
std::string ResponseChannelName();

}  // namespace base
