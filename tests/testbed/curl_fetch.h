#pragma once

// A small libcurl client for the testbed tests: what a real client sees of an answer.

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

namespace testbed_test {

struct FetchResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names, last answer only
  std::string body;
  std::string effective_url;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct FetchOptions {
  std::string method = "GET";  // GET, HEAD, POST, PUT
  std::vector<std::string> headers;
  std::string body;
  bool follow = false;
  bool path_as_is = false;  // send ".." segments as written
  long timeout_ms = 30000;
};

FetchResult Fetch(const std::string& url, const FetchOptions& options = {});

}  // namespace testbed_test
