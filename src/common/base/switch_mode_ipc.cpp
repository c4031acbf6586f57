/*
 * Sends the two IPC messages at the end of a mode switch over an endpoint the caller owns and
 * keeps alive across both calls.
 */
#include "common/base/switch_mode_ipc.h"

#include <chrono>
#include <future>
#include <system_error>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/ipc_querier.h"
#include "common/base/log.h"
#include "platform/signal_stack.h"

namespace base {

void SendSwitchModeToStore(IpcEndpoint& endpoint, std::optional<bool> show_tray, std::optional<bool> show_main_window) {
  IpcJson data = IpcJson::object();
  if (show_main_window) data["show_main_window"] = *show_main_window;
  if (show_tray) data["show_tray"] = *show_tray;
  endpoint.Send(endpoint.NewPacket(kClientStoreMain, kMsgStoreSwitchMode, std::move(data), true), true);
}

void QueryAssistantAfterSwitch(IpcEndpoint& endpoint) {
  try {
    // launch::async runs the query on a new thread that sets up its own signal stack; capturing
    // the endpoint by reference holds because task.get() waits for that thread.
    auto task = std::async(std::launch::async, [&endpoint] {
      platform::UseSignalStack();
      return IpcQuerier(endpoint).Query(kClientSmartAide, kQueryAssistantSwitch, nullptr,
                                        std::chrono::milliseconds(2000));
    });
    LOG("assistant query result: {}", task.get().code);
  } catch (const std::system_error& e) {
    LOG("assistant query not run: {}", e.what());
  }
}

}  // namespace base
