// The backend's component manifest answer. A manifest that is accepted names only plain
// files, and written back in the answer's shape it is accepted again unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "tool/client_update_request.h"

namespace {

std::string AnswerBody(const task::ClientUpdateInfo& manifest) {
  return nlohmann::json{{"code", 0}, {"data", tool::ClientUpdateDataJson(manifest)}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const tool::ClientUpdateAnswer answer = tool::ParseClientUpdateAnswer(body);
  if (!answer.manifest) return 0;

  const task::ClientUpdateInfo& manifest = *answer.manifest;
  FUZZ_CHECK(answer.parse_error.empty(), "an accepted answer carries no parse error");
  FUZZ_CHECK(!manifest.components.empty(), "an accepted answer has components");
  for (const task::Component& c : manifest.components) {
    FUZZ_CHECK(tool::IsPlainFileName(c.name), "every component name is a plain file name");
  }

  const tool::ClientUpdateAnswer again = tool::ParseClientUpdateAnswer(AnswerBody(manifest));
  FUZZ_CHECK(again.manifest && *again.manifest == manifest, "an accepted manifest written back reads the same");
  return 0;
}
