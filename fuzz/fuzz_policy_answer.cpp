// The backend's self-update policy answer. An answer that is read carries every member;
// written back in the answer's shape it reads the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "tool/self_update.h"

// Requires that ReadPolicyAnswer yields a policy exactly when parse_error is empty, and reports
// success only together with a policy. An accepted policy is then rebuilt as {"msg", "data"} JSON
// and read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const tool::PolicyAnswer answer = tool::ReadPolicyAnswer(body);
  FUZZ_CHECK(answer.policy.has_value() == answer.parse_error.empty(), "a policy is read exactly when nothing failed");
  FUZZ_CHECK(answer.policy || !answer.success, "only a read answer can say SUCCESS");
  if (!answer.policy) return 0;

  const tool::SelfUpdatePolicy& policy = *answer.policy;
  // "msg" is "SUCCESS" only when success was read; any other text, here "other", must come back
  // with success false while the policy still reads.
  nlohmann::json written = {{"msg", answer.success ? "SUCCESS" : "other"},
                            {"data",
                             {{"need_update", policy.need_update},
                              {"policy_id", policy.policy_id},
                              {"supply_id", policy.supply_id},
                              {"download_url", policy.download_url},
                              {"sha256", policy.sha256}}}};
  std::string text;
  // dump throws on strings that are not valid UTF-8, which the reader may have taken from raw
  // bytes; such inputs end without a check.
  try {
    text = written.dump();
  } catch (const nlohmann::json::exception&) {
    return 0;  // not UTF-8: cannot be written back as JSON
  }
  const tool::PolicyAnswer again = tool::ReadPolicyAnswer(text);
  FUZZ_CHECK(again.policy && again.success == answer.success, "a policy written back is read again");
  // Compares every member that was written into "data".
  FUZZ_CHECK(again.policy->need_update == policy.need_update && again.policy->policy_id == policy.policy_id &&
                 again.policy->supply_id == policy.supply_id && again.policy->download_url == policy.download_url &&
                 again.policy->sha256 == policy.sha256,
             "a policy written back reads the same");
  return 0;
}
