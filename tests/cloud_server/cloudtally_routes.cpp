// The cloud statistics service's two lists, served as the control API set
// them (kept in memory; /ctl/reset brings back the defaults).
//
//   GET /pc?get_up_list (routed on the bare query key): the upload server
//     list, by default {"ERRNO":"0","DATA":{"ifSwitch":"1","upList":
//     [["0","127.0.0.1"],["1","localhost"]]}}.
//   GET /ping.json: the ping task list with its "Last-Modified" field. A
//     request whose "If-Modified-Since" equals it (blanks around either value
//     ignored: the client sends back what followed the colon, blank
//     included) gets "HTTP/1.1 304 Not Modified" and no body. The default
//     list has one task on 127.0.0.1 and localhost, valid 2000-2099, every
//     value a JSON text.
//
// Control:
//   POST /ctl/up_list {"document": <JSON value>} or {"text": "<raw body>"}
//     replaces the upload server list.
//   POST /ctl/ping_list {"document" | "text", "last_modified": "<value>"}
//     replaces the ping task list; without "last_modified" the list gets a
//     new one (the current time as an HTTP date), an empty one serves the
//     list without the field.
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"

namespace cloud {

namespace {

using json = nlohmann::json;

const char kDefaultUpList[] =
    R"({"ERRNO":"0","DATA":{"ifSwitch":"1","upList":[["0","127.0.0.1"],)"
    R"(["1","localhost"]]}})";
const char kDefaultPingList[] =
    R"({"lastmodifytime":"20240101000000","tasklist":[{"taskid":"1",)"
    R"("ping_interval":"300","begintime":"20000101000000",)"
    R"("expiretime":"20991231235959","pingnum":"4",)"
    R"("iplist":["127.0.0.1","localhost"]}]})";
const char kDefaultLastModified[] = "Mon, 01 Jan 2024 00:00:00 GMT";

struct lists_state {
  std::mutex lock;
  std::string up_list = kDefaultUpList;              // guarded
  std::string ping_list = kDefaultPingList;          // guarded
  std::string last_modified = kDefaultLastModified;  // guarded; empty: none
};

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos)
    return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string http_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

void reply_control(response& resp, int status, const json& body) {
  resp.status = status;
  resp.set_header("Content-Type", "application/json");
  resp.body = body.dump();
}

// The body a control request gives: "document" written out, or "text" as
// it stands; false when neither is there.
bool body_of(const json& request, std::string* body) {
  if (!request.is_object())
    return false;
  if (request.contains("document")) {
    *body = request["document"].dump();
    return true;
  }
  if (request.contains("text") && request["text"].is_string()) {
    *body = request["text"].get<std::string>();
    return true;
  }
  return false;
}

void serve_json(response& resp, std::string body) {
  resp.set_header("Content-Type", "application/json");
  resp.body = std::move(body);
}

}  // namespace

void add_cloudtally_routes(router& routes, router& control, route_env& env) {
  auto s = std::make_shared<lists_state>();
  env.on_reset.push_back([s] {
    std::lock_guard<std::mutex> g(s->lock);
    s->up_list = kDefaultUpList;
    s->ping_list = kDefaultPingList;
    s->last_modified = kDefaultLastModified;
  });
  routes.add_query_key("GET", "/pc", "get_up_list",
                       [s](const request&, response& resp) {
                         std::lock_guard<std::mutex> g(s->lock);
                         serve_json(resp, s->up_list);
                       });
  routes.add("GET", "/ping.json", [s](const request& req, response& resp) {
    std::lock_guard<std::mutex> g(s->lock);
    const std::string* since = req.header_value("If-Modified-Since");
    if (!s->last_modified.empty() && since &&
        trimmed(*since) == trimmed(s->last_modified)) {
      resp.status = 304;
      resp.set_header("Last-Modified", s->last_modified);
      return;
    }
    if (!s->last_modified.empty())
      resp.set_header("Last-Modified", s->last_modified);
    serve_json(resp, s->ping_list);
  });
  control.add("POST", "/ctl/up_list", [s](const request& req, response& resp) {
    std::string body;
    if (!body_of(read_json_text(req.body), &body))
      return reply_control(resp, 400,
                           json{{"error", "{\"document\"} or {\"text\"}"}});
    std::lock_guard<std::mutex> g(s->lock);
    s->up_list = body;
    reply_control(resp, 200, json{{"ok", true}});
  });
  control.add(
      "POST", "/ctl/ping_list", [s](const request& req, response& resp) {
        const json request_json = read_json_text(req.body);
        std::string body;
        if (!body_of(request_json, &body))
          return reply_control(resp, 400,
                               json{{"error", "{\"document\"} or {\"text\"}"}});
        std::lock_guard<std::mutex> g(s->lock);
        s->ping_list = body;
        auto lm = request_json.find("last_modified");
        s->last_modified = lm != request_json.end() && lm->is_string()
                               ? lm->get<std::string>()
                               : http_date_now();
        reply_control(resp, 200, json{{"last_modified", s->last_modified}});
      });
}

}  // namespace cloud
