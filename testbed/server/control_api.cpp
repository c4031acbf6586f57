/*
 * Dispatches control calls by method and by the path after the prefix. JSON-bodied POSTs go to the
 * server's scenario, fault and answer setters, and reset clears its state. Report calls go to the
 * report service when one runs. GETs return the request log and uploads as JSON, and files/ PUT
 * and DELETE write or remove files under the served root. Every path through reads the request
 * body before answering, failures included, and answers are JSON objects with "ok" and, on
 * failure, "error".
 */
#include "testbed/server/control_api.h"

#include <system_error>

#include "testbed/server/request_body.h"
#include "testbed/server/static_files.h"
#include "testbed/server/testbed_server.h"

namespace testbed {
namespace {

using nlohmann::json;

void Respond(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // error_handler_t::replace swaps invalid UTF-8 for a replacement character instead of throwing,
  // so a message echoing request text still produces an answer.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json");
}

void Fail(httplib::Response& res, int status, const std::string& message) {
  Respond(res, status, {{"ok", false}, {"error", message}});
}

void Ok(httplib::Response& res) { Respond(res, 200, {{"ok", true}}); }

// Runs `apply` on the JSON body; 400 when the body is not JSON or `apply` refuses it.
template <typename Apply>
void WithJsonBody(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader* reader, Apply apply) {
  // With exceptions turned off, parse returns a discarded value for bad input instead of throwing.
  json body = json::parse(ReadBody(req, reader), nullptr, false);
  if (body.is_discarded()) return Fail(res, 400, "the body is not JSON");
  std::string error;
  if (!apply(body, &error)) return Fail(res, 400, error);
  Ok(res);
}

}  // namespace

void HandleControl(TestbedServer& server, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader* reader) {
  // The path must begin with the prefix; for example "/__testbed/report/mode" gives the command
  // "report/mode".
  const std::string command = req.path.substr(std::char_traits<char>::length(kControlPrefix));
  const std::string& method = req.method;

  if (method == "POST" && command == "scenario") {
    return WithJsonBody(req, res, reader, [&](const json& j, std::string* error) {
      return server.ApplyScenario(j, error);
    });
  }
  if (method == "POST" && command == "fault") {
    return WithJsonBody(req, res, reader, [&](const json& j, std::string* error) {
      return server.AddFault(j, error);
    });
  }
  if (method == "POST" && command == "answer") {
    return WithJsonBody(req, res, reader, [&](const json& j, std::string* error) {
      return server.SetAnswer(j, error);
    });
  }
  if (method == "POST" && command == "reset") {
    ReadBody(req, reader);
    server.Reset();
    return Ok(res);
  }
  // A report command that none of the branches below match falls through to the final unknown-call
  // 404.
  if (command == "report" || command.rfind("report/", 0) == 0) {
    ReportService* report = server.report();
    if (!report) {
      ReadBody(req, reader);
      return Fail(res, 404, "the report service is not running (--report-port)");
    }
    if (method == "GET" && command == "report") return Respond(res, 200, report->Status());
    if (method == "GET" && command == "report/public-key") {
      res.status = 200;
      return res.set_content(report->public_pem(), "application/x-pem-file");
    }
    if (method == "POST" && command == "report/mode") {
      return WithJsonBody(req, res, reader, [&](const json& j, std::string* error) {
        if (!j.is_object() || j.size() != 1 || !j.contains("mode") || !j["mode"].is_string() ||
            !report->SetMode(j["mode"].get<std::string>())) {
          *error = "expected {\"mode\": normal|reject|garbage|empty|hang|stall|trickle|reset|down}";
          return false;
        }
        return true;
      });
    }
  }
  if (method == "GET" && command == "requests") return Respond(res, 200, server.log().ToJson());
  if (method == "GET" && command == "uploads") return Respond(res, 200, server.uploads().ToJson());

  constexpr std::string_view kFiles = "files/";
  if (command.rfind(kFiles, 0) == 0) {
    // The added slash makes a root-relative path, for example "files/a/b.bin" becomes "/a/b.bin".
    std::string file_path = "/" + command.substr(kFiles.size());
    auto target = ResolveUnderRoot(server.root(), file_path);
    // A path that resolves to the root itself is refused too, so PUT and DELETE never act on the
    // root directory.
    if (!target || *target == server.root()) {
      ReadBody(req, reader);
      return Fail(res, 404, "path outside the root");
    }
    if (method == "PUT") {
      std::string error;
      if (!ReadBodyIntoFile(req, reader, *target, &error)) return Fail(res, 500, error);
      return Ok(res);
    }
    if (method == "DELETE") {
      ReadBody(req, reader);
      std::error_code ec;
      // remove returns false both for a missing file, with ec clear, and for a failure, with ec
      // set; hence the two messages.
      if (!std::filesystem::remove(*target, ec)) {
        return Fail(res, 404, ec ? ec.message() : "no such file");
      }
      return Ok(res);
    }
  }
  ReadBody(req, reader);
  Fail(res, 404, "unknown control call " + method + " " + req.path);
}

}  // namespace testbed
