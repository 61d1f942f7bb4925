// The notification item fetch, served from items the control API put in
// (kept in memory; /ctl/reset forgets them).
//
//   GET /notifications/item.json?uid=U&type=T&id=N  (TLS listener only)
//     {"code":0,"data":{"id","title","body","created_at","sended_at",
//      "expired_at","h5_url","img_url","type"}} for the item (T, N): "code",
//     "id" and the times are numbers. An unknown item gets code 10004, a uid
//     or id that is not a item_decimal number code 10001 (each with status 200,
//     as the service's envelopes go). On the plain listener: 404.
//
// Control:
//   POST /ctl/items {"items": [{type, id, title, body, created_at, sended_at,
//     expired_at, h5_url, img_url}]} adds or replaces items by type and id
//     -> {"count": items held}.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tests/cloud_server/http_message.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"

namespace cloud {

namespace {

using json = nlohmann::json;

struct item_state {
  std::mutex lock;
  std::map<std::pair<std::string, uint64_t>, json> items;  // guarded
};

void reply_json(response& resp, const json& body, int status = 200) {
  resp.status = status;
  resp.set_header("Content-Type", "application/json");
  resp.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<uint64_t> item_decimal(const std::string* text) {
  if (!text || text->empty() || text->size() > 20)
    return std::nullopt;
  uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != v)
      return std::nullopt;
    v = next;
  }
  return v;
}

void item(item_state& s, const request& req, response& resp) {
  if (!req.tls) {
    resp.status = 404;
    resp.set_header("Content-Type", "text/plain");
    resp.body = "served over TLS only\n";
    return;
  }
  const std::string* type = find_param(req.query_params, "type");
  const auto uid = item_decimal(find_param(req.query_params, "uid"));
  const auto id = item_decimal(find_param(req.query_params, "id"));
  if (!uid || !id)
    return reply_json(resp, json{{"code", 10001}});
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.items.find({type ? *type : std::string(), *id});
  if (it == s.items.end())
    return reply_json(resp, json{{"code", 10004}});
  reply_json(resp, json{{"code", 0}, {"data", it->second}});
}

void add_items(item_state& s, const request& req, response& resp) {
  const json body = read_json_text(req.body);
  if (!body.is_object() || !body.value("items", json()).is_array())
    return reply_json(resp, json{{"error", "{\"items\": [...]} expected"}},
                      400);
  std::map<std::pair<std::string, uint64_t>, json> add;
  for (const json& n : body["items"]) {
    if (!n.is_object() || !n.contains("id") || !n["id"].is_number_unsigned() ||
        !n.value("type", json()).is_string())
      return reply_json(
          resp, json{{"error", "each item needs an unsigned \"id\" and a "
                               "\"type\""}},
          400);
    json kept = {{"id", n["id"]}};
    for (const char* key : {"title", "body", "h5_url", "img_url", "type"})
      kept[key] = n.value(key, json()).is_string() ? n[key] : json("");
    for (const char* key : {"created_at", "sended_at", "expired_at"})
      kept[key] = n.value(key, json()).is_number_integer() ? n[key] : json(0);
    add[{n["type"].get<std::string>(), n["id"].get<uint64_t>()}] = kept;
  }
  std::lock_guard<std::mutex> g(s.lock);
  for (auto& [key, value] : add)
    s.items[key] = std::move(value);
  reply_json(resp, json{{"count", s.items.size()}});
}

}  // namespace

void add_notification_item_routes(router& routes,
                                  router& control,
                                  route_env& env) {
  auto s = std::make_shared<item_state>();
  env.on_reset.push_back([s] {
    std::lock_guard<std::mutex> g(s->lock);
    s->items.clear();
  });
  routes.add("GET", "/notifications/item.json",
             [s](const request& req, response& resp) { item(*s, req, resp); });
  control.add("POST", "/ctl/items", [s](const request& req, response& resp) {
    add_items(*s, req, resp);
  });
}

}  // namespace cloud
