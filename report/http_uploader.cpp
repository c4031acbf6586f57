/*
 * Every upload fails at once and leaves the response untouched.
 */
#include "report/http_uploader.h"

namespace brevox {

bool HttpUploader::upload(const std::string&, std::uint16_t, const std::string&, std::string&) { return false; }

}  // namespace brevox
