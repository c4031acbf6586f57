#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <httplib.h>

#include "testbed/server/uploads.h"

namespace testbed {

// The body of a request as bytes; `reader` is null for methods httplib reads itself.
std::string ReadBody(const httplib::Request& req, const httplib::ContentReader* reader);

// The parts of a multipart/form-data body, in the order sent.
std::vector<UploadPart> ReadMultipart(const httplib::ContentReader& reader);

// Streams the body into `target` through a temporary file beside it and renames it in
// place, so a reader never sees a half-written file. False with *error on failure.
bool ReadBodyIntoFile(const httplib::Request& req, const httplib::ContentReader* reader,
                      const std::filesystem::path& target, std::string* error);

std::string QueryOf(const httplib::Request& req);

}  // namespace testbed
