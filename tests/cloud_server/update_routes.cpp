// The update server: the version list the client's update check reads.
//
//   GET /zembra-windows/updates.json: the list as the control API set it
//     ({"versions": []} until then), as application/json. Packages are
//     static files under GET /dl/ (put there with /ctl/content).
//
// Control:
//   POST /ctl/updates {"versions": [...]}: replaces the list, kept as given
//     (entries are not judged, so that tests can serve lists the client
//     must refuse) -> {"count": entries}.
//
// Kept in memory; /ctl/reset empties the list.
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>

#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"

namespace cloud {

namespace {

using json = nlohmann::json;

constexpr char kEmptyList[] = R"({"versions":[]})";

struct update_state {
  std::mutex lock;
  std::string list = kEmptyList;  // guarded
};

void update_reply_json(response& resp,
                       const std::string& text,
                       int status = 200) {
  resp.status = status;
  resp.set_header("Content-Type", "application/json");
  resp.body = text;
}

void set_list(update_state& s, const request& req, response& resp) {
  const json body = read_json_text(req.body);
  if (!body.is_object() || !body.value("versions", json()).is_array())
    return update_reply_json(
        resp, R"({"error":"{\"versions\": [...]} expected"})", 400);
  std::lock_guard<std::mutex> g(s.lock);
  s.list = req.body;
  update_reply_json(resp, json{{"count", body["versions"].size()}}.dump());
}

}  // namespace

void add_update_routes(router& routes, router& control, route_env& env) {
  auto s = std::make_shared<update_state>();
  env.on_reset.push_back([s] {
    std::lock_guard<std::mutex> g(s->lock);
    s->list = kEmptyList;
  });
  routes.add("GET", "/zembra-windows/updates.json",
             [s](const request&, response& resp) {
               std::lock_guard<std::mutex> g(s->lock);
               update_reply_json(resp, s->list);
             });
  control.add("POST", "/ctl/updates", [s](const request& req, response& resp) {
    set_list(*s, req, resp);
  });
}

}  // namespace cloud
