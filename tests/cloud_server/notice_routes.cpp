// The notices feed, the banners and their pictures, served from what the
// control API put in (kept in memory; /ctl/reset forgets it).
//
//   GET /notifications.json?uid=U[&id=N&type=T&fetch_more=old|new]
//     no type: the newest page over every type of the user; "old": ids
//     below N of type T, newest first; "new": ids above N of type T, oldest
//     first. Pages of kPageSize; have_old / have_new tell whether more of
//     that direction remain. A uid that is not a decimal number gets code
//     10001 (with status 200, as the service's envelopes go).
//   GET /banners.json?platform=pc&size=310x60: the banner list (empty for
//     another platform or size).
//   GET /img/<name>: a picture from content/img/ (image/png or image/jpeg
//     by its extension), 404 when missing.
//
// Control:
//   POST /ctl/notices {"user_id", "notices": [{id, type, title, body,
//     created_at, expired_at, h5_url, img_url}]} adds or replaces notices by
//     type and id -> {"count": notices the user has}.
//   POST /ctl/banners {"banners": [{id, name, h5_url, position, stoped_at,
//     images: [{url}]}]} replaces the banner list -> {"count"}.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fs/whole_file.h"
#include "tests/cloud_server/data_folder.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"

namespace cloud {

namespace {

using json = nlohmann::json;

constexpr size_t kPageSize = 10;

struct notice_state {
  std::mutex lock;
  // user -> type -> id -> notice (as the client reads it)
  std::map<uint64_t, std::map<std::string, std::map<uint64_t, json>>>
      notices;                   // guarded
  json banners = json::array();  // guarded
};

void reply_json(response& resp, const json& body, int status = 200) {
  resp.status = status;
  resp.set_header("Content-Type", "application/json");
  resp.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
}

void reply_error(response& resp, int status, const std::string& why) {
  reply_json(resp, json{{"error", why}}, status);
}

std::string param(const param_list& params, std::string_view key) {
  const std::string* v = find_param(params, key);
  return v ? *v : std::string();
}

std::optional<uint64_t> decimal_u64(const std::string& text) {
  if (text.empty() || text.size() > 20)
    return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != v)
      return std::nullopt;
    v = next;
  }
  return v;
}

std::string text_member(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>()
                                          : std::string();
}

void feed(notice_state& s, const request& req, response& resp) {
  const auto uid = decimal_u64(param(req.query_params, "uid"));
  if (!uid)
    return reply_json(resp, json{{"code", 10001}});
  const std::string type = param(req.query_params, "type");
  const std::string more = param(req.query_params, "fetch_more");
  const auto from = decimal_u64(param(req.query_params, "id"));
  if (!type.empty() && (!from || (more != "old" && more != "new")))
    return reply_json(resp, json{{"code", 10002}});

  json list = json::array();
  bool have_new = false;
  bool have_old = false;
  std::lock_guard<std::mutex> g(s.lock);
  auto user = s.notices.find(*uid);
  if (user != s.notices.end()) {
    if (type.empty()) {
      // Newest over every type.
      std::multimap<uint64_t, const json*, std::greater<>> all;
      for (const auto& [t, by_id] : user->second) {
        for (const auto& [id, n] : by_id)
          all.emplace(id, &n);
      }
      for (const auto& [id, n] : all) {
        if (list.size() == kPageSize) {
          have_old = true;
          break;
        }
        list.push_back(*n);
      }
    } else if (auto t = user->second.find(type); t != user->second.end()) {
      const auto& by_id = t->second;
      if (more == "old") {
        for (auto it = std::make_reverse_iterator(by_id.lower_bound(*from));
             it != by_id.rend(); ++it) {
          if (list.size() == kPageSize) {
            have_old = true;
            break;
          }
          list.push_back(it->second);
        }
      } else {
        for (auto it = by_id.upper_bound(*from); it != by_id.end(); ++it) {
          if (list.size() == kPageSize) {
            have_new = true;
            break;
          }
          list.push_back(it->second);
        }
      }
    }
  }
  reply_json(resp, json{{"code", 0},
                        {"data",
                         {{"have_new", have_new},
                          {"have_old", have_old},
                          {"notifications", list}}}});
}

void banners(notice_state& s, const request& req, response& resp) {
  json list = json::array();
  if (param(req.query_params, "platform") == "pc" &&
      param(req.query_params, "size") == "310x60") {
    std::lock_guard<std::mutex> g(s.lock);
    list = s.banners;
  }
  reply_json(resp, json{{"code", 0}, {"data", {{"banners", list}}}});
}

void picture(route_env& env, const request& req, response& resp) {
  const std::string name = percent_decode(std::string_view(req.path).substr(5));
  const std::string base = env.content_dir() + "/img";
  std::string bytes;
  if (name.find('/') != std::string::npos || !path_inside(base, name) ||
      !platform::read_whole_file_beneath(base, name, &bytes)) {
    resp.status = 404;
    resp.set_header("Content-Type", "text/plain");
    resp.body = "not found\n";
    return;
  }
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  resp.set_header("Content-Type", ext == ".png" ? "image/png" : "image/jpeg");
  resp.body = std::move(bytes);
}

void add_notices(notice_state& s, const request& req, response& resp) {
  const json body = read_json_text(req.body);
  if (!body.is_object() || !body.contains("user_id") ||
      !body["user_id"].is_number_unsigned() ||
      !body.value("notices", json()).is_array()) {
    return reply_error(resp, 400, "{\"user_id\", \"notices\": [...]} expected");
  }
  const uint64_t uid = body["user_id"].get<uint64_t>();
  std::lock_guard<std::mutex> g(s.lock);
  auto& by_type = s.notices[uid];
  for (const json& n : body["notices"]) {
    if (!n.is_object() || !n.contains("id") || !n["id"].is_number_unsigned())
      return reply_error(resp, 400, "each notice needs an unsigned \"id\"");
    json kept = {{"id", n["id"]}};
    for (const char* key : {"body", "created_at", "expired_at", "h5_url",
                            "img_url", "title", "type"}) {
      kept[key] = text_member(n, key);
    }
    by_type[kept["type"].get<std::string>()][n["id"].get<uint64_t>()] = kept;
  }
  size_t count = 0;
  for (const auto& [t, by_id] : by_type)
    count += by_id.size();
  reply_json(resp, json{{"count", count}});
}

void set_banners(notice_state& s, const request& req, response& resp) {
  const json body = read_json_text(req.body);
  if (!body.is_object() || !body.value("banners", json()).is_array())
    return reply_error(resp, 400, "{\"banners\": [...]} expected");
  std::lock_guard<std::mutex> g(s.lock);
  s.banners = body["banners"];
  reply_json(resp, json{{"count", s.banners.size()}});
}

}  // namespace

void add_notice_routes(router& routes, router& control, route_env& env) {
  auto s = std::make_shared<notice_state>();
  env.on_reset.push_back([s] {
    std::lock_guard<std::mutex> g(s->lock);
    s->notices.clear();
    s->banners = json::array();
  });
  routes.add("GET", "/notifications.json",
             [s](const request& req, response& resp) { feed(*s, req, resp); });
  routes.add("GET", "/banners.json", [s](const request& req, response& resp) {
    banners(*s, req, resp);
  });
  routes.add_prefix("GET", "/img/", [&env](const request& req, response& resp) {
    picture(env, req, resp);
  });
  control.add("POST", "/ctl/notices", [s](const request& req, response& resp) {
    add_notices(*s, req, resp);
  });
  control.add("POST", "/ctl/banners", [s](const request& req, response& resp) {
    set_banners(*s, req, resp);
  });
}

}  // namespace cloud
