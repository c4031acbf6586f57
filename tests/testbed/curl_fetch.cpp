/*
 * Runs one blocking libcurl transfer per Fetch call and gathers what a client sees of it: the
 * transfer code, the status, the headers of the last answer under lower-case names, the body, and
 * the URL the transfer ended on. OnBody and OnHeader both write into the same FetchResult while
 * curl_easy_perform runs.
 */
#include "curl_fetch.h"

#include <algorithm>

namespace testbed_test {
namespace {

// Returning fewer bytes than were passed would make curl stop the transfer with a write error.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<FetchResult*>(user)->body.append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<FetchResult*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    result->headers.clear();  // a new answer (after a redirect) replaces the last one
    return size * count;
  }
  // Lines with no colon, such as the blank line that ends the headers, are skipped.
  auto colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  std::string name = line.substr(0, colon);
  // Lower-casing lets callers ask for "content-type" whatever case the server sent.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Only leading spaces and trailing CR/LF are removed: "Location: /mirror/b.bin\r\n" gives
  // "/mirror/b.bin".
  std::string value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  // A header sent twice keeps its last value.
  result->headers[name] = value;
  return size * count;
}

}  // namespace

FetchResult Fetch(const std::string& url, const FetchOptions& options) {
  FetchResult result;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : options.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps curl's timeouts from relying on signals, as Fetch may run on several threads at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (options.path_as_is) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (options.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (options.method == "POST") {
    // libcurl does not copy the body here; it stays valid because options outlives
    // curl_easy_perform below.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
  } else if (options.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    if (!options.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
    }
  }
  result.code = curl_easy_perform(curl);
  // The status stays 0 when no status line arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    result.effective_url = effective;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace testbed_test
