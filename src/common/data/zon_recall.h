#pragma once
// The backend's generic "recall" query, and the messenger group settings read through it.
// Neither ever fails its caller: a failure leaves ok false or the defaults.

#include <string>

#include <nlohmann/json.hpp>

#include "common/net/transfer_watch.h"

namespace fetcher {

struct RecallResult {
  nlohmann::json field_s;  // queue[0].items[0].fieldS of the answer; null when absent
  bool ok = false;
};

// Body {"condition": {"bid", "listS"}, "reqHead": {"cmd", "requestId": new GUID}}, posted
// with "Vor-Access-Businessid" set to `bid`; no second transport. A set `stop` ends the
// exchange early (ok false).
RecallResult FetchZonRecall(const std::string& cmd, const std::string& bid, const nlohmann::json& list_s,
                            const net::StopFlag* stop = nullptr);

// The value at queue[0].items[0].fieldS of an answer body: null (ok) when a member along
// the path is missing; ok false for unparsable text or a member of the wrong type, with
// the reason in *error.
RecallResult ReadRecallAnswer(const std::string& body, std::string* error);

struct TikoGroupCfg {
  std::string tiko_number;
  std::string tiko_group_link;
};

// The defaults: the feedback group settings (VANTREL_FEEDBACK_GROUP, _GROUP_LINK).
TikoGroupCfg DefaultTikoGroupCfg();

// The group settings of the scene ("unkown" when empty) from the recall command
// "RecallBbsFeedbackCfg"; defaults for whatever cannot be read, and when `stop` ends the
// exchange.
TikoGroupCfg FetchTikoGroupCfg(const std::string& scene, const net::StopFlag* stop = nullptr);

}  // namespace fetcher
