#include "common/base/url_parse.h"

#include <regex>

namespace base {

ParsedUrl ParseUrl(std::string_view url) {
  ParsedUrl out;
  const std::string text(url);
  static const std::regex base_re(R"((.+)\?)");
  static const std::regex pair_re(R"(([^?&]+)=([^?&]*))");
  std::smatch m;
  if (std::regex_search(text, m, base_re)) out.base = m[1].str();
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pair_re); it != std::sregex_iterator(); ++it) {
    out.parameters[(*it)[1].str()] = (*it)[2].str();
  }
  return out;
}

}  // namespace base
