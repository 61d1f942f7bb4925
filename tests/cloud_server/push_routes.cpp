// The push channel as the push service plays it.
//
//   GET /allot.do?appId=A&userid=U&digest=D
//       D must be md5hex(A + U + digest constant), A the configured app id
//       (service.ini, section "push"); a new push token for U, and the push
//       server as "host": 127.0.0.1 and the port of the listener asked.
//       The token stands for one device of U's: it has a queue of its own,
//       which takes the messages pushed while U had no token at all.
//   GET /buildconnection.do?ctype=login&appId=A&token=T
//       Long poll: held until a message waits in T's queue, at most
//       kHoldSeconds, then {"type":"2","st":[...]} with every message of
//       T's not yet acknowledged (an empty "st" when none came). An unknown
//       token gets {"type":"3"}. A push_type rule answers that type at once;
//       type 7 is sent first as an answer of its own on the open
//       connection, and the real answer follows on the same connection.
//   GET /ack.do?key=K
//       Forgets message K (one device's copy); {"code":"0"} whatever K is.
//   POST /ctl/push {"user_id", "type", "sid", "u_id", "m_title", "m_body",
//                   "m_url"} -> {"key", "keys"}
//       Queues the message for every device of the account (a copy with a
//       key of its own in each token's queue; "keys" lists them, "key" is
//       the first) and wakes their connections; held for the next token
//       allotted when the account has none.
//
// Tokens are kept in DIR/cloud.db as well (SHA-256 digests, as every other
// credential), so that a client's push token still connects after the
// server restarts; queued messages live in memory. Both go with /ctl/reset.
//
// Thread-safety: one lock over the state; a held connection waits on a
// condition variable that a new message, a reset or the server's stop
// wakes.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/config/service_ini.h"
#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/http_message.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"
#include "tests/cloud_server/sqlite_statement.h"

namespace cloud {

namespace {

using json = nlohmann::json;

constexpr int kHoldSeconds = 60;

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  FILE* f = std::fopen("/dev/urandom", "rb");
  if (f) {
    if (std::fread(raw.data(), 1, bytes, f) != bytes)
      raw.assign(bytes, '\0');
    std::fclose(f);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool push_decimal(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = std::stoull(text);
  return true;
}

struct message {
  std::string key;
  uint64_t user = 0;
  std::string token;  // the digest of its device's token; "" for the next
  std::string t1;
  std::string content;  // the JSON text carried as a string
};

std::string token_digest(const std::string& token) {
  return sha256_hex(token);
}

struct push_hub {
  ~push_hub() { sqlite3_close(db); }

  // Opens the token table and reads it back; the hub stays in memory only
  // when it cannot.
  void open(const std::string& path) {
    std::string error;
    if (!open_private_database(path, &db, &error) ||
        !exec_sql(db,
                  "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                  "CREATE TABLE IF NOT EXISTS push_tokens ("
                  "  digest TEXT PRIMARY KEY,"
                  "  user_id INTEGER NOT NULL);",
                  &error)) {
      std::fprintf(stderr,
                   "cloud_server: push tokens kept in memory only: %s\n",
                   error.c_str());
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    statement rows(db, "SELECT digest, user_id FROM push_tokens");
    while (rows.step() == SQLITE_ROW)
      tokens[rows.text(0)] = static_cast<uint64_t>(rows.integer(1));
  }
  // With the lock held.
  void keep_token(const std::string& digest, uint64_t user) {
    tokens[digest] = user;
    if (!db)
      return;
    statement insert(
        db,
        "INSERT OR REPLACE INTO push_tokens (digest, user_id) VALUES (?, ?)");
    insert.bind(1, digest).bind(2, static_cast<int64_t>(user));
    if (insert.step() != SQLITE_DONE)
      std::fprintf(stderr, "cloud_server: push token not saved: %s\n",
                   sqlite3_errmsg(db));
  }

  std::mutex mutex;
  std::condition_variable changed;
  sqlite3* db = nullptr;    // guarded by mutex
  bool closing = false;     // guarded by mutex
  uint64_t generation = 0;  // guarded by mutex; grows on reset
  // Token digest -> user.
  std::map<std::string, uint64_t> tokens;  // guarded by mutex
  std::vector<message> queue;              // guarded by mutex, oldest first

  // With the lock held: what waits for the device of the token `digest`.
  json pending_for(const std::string& digest) {
    json st = json::array();
    for (const message& m : queue) {
      if (m.token == digest)
        st.push_back({{"t1", m.t1}, {"key", m.key}, {"content", m.content}});
    }
    return st;
  }
};

void answer_json(response& resp, const json& body) {
  resp.set_header("Content-Type", "application/json");
  resp.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string text_param(const request& req, std::string_view key) {
  const std::string* v = find_param(req.query_params, key);
  return v ? *v : std::string();
}

}  // namespace

void add_push_routes(router& routes, router& control, route_env& env) {
  auto hub = std::make_shared<push_hub>();
  hub->open(env.data_dir + "/cloud.db");
  env.on_reset.push_back([hub] {
    std::lock_guard lock(hub->mutex);
    hub->tokens.clear();
    if (hub->db)
      exec_sql(hub->db, "DELETE FROM push_tokens", nullptr);
    hub->queue.clear();
    ++hub->generation;
    hub->changed.notify_all();
  });
  env.on_stop.push_back([hub] {
    std::lock_guard lock(hub->mutex);
    hub->closing = true;
    hub->changed.notify_all();
  });

  routes.add("GET", "/allot.do", [hub](const request& req, response& resp) {
    const std::string app_id =
        platform::service_ini_value("push", "app_id", "");
    const std::string constant =
        platform::service_ini_value("push", "digest_constant", "");
    const std::string app = text_param(req, "appId");
    const std::string user_text = text_param(req, "userid");
    uint64_t user = 0;
    if (app_id.empty() || app != app_id || !push_decimal(user_text, user) ||
        user == 0 ||
        text_param(req, "digest") != md5_hex(app + user_text + constant)) {
      answer_json(resp, {{"code", "1"}, {"msg", "refused"}});
      return;
    }
    const std::string token = random_hex(16);
    {
      std::lock_guard lock(hub->mutex);
      const std::string digest = token_digest(token);
      hub->keep_token(digest, user);
      for (message& m : hub->queue) {
        if (m.user == user && m.token.empty())
          m.token = digest;
      }
    }
    answer_json(resp, {{"code", "0"},
                       {"host", "127.0.0.1:" + std::to_string(req.local_port)},
                       {"token", token}});
  });

  routes.add(
      "GET", "/buildconnection.do", [hub](const request& req, response& resp) {
        uint64_t user = 0;
        const std::string digest = token_digest(text_param(req, "token"));
        {
          std::lock_guard lock(hub->mutex);
          const auto it = hub->tokens.find(digest);
          if (it != hub->tokens.end())
            user = it->second;
        }
        if (user == 0 || text_param(req, "ctype") != "login") {
          answer_json(resp, {{"type", "3"}});
          return;
        }
        if (req.push_type != 0 && req.push_type != 7 && req.push_type != 2) {
          answer_json(resp, {{"type", std::to_string(req.push_type)}});
          return;
        }
        if (req.push_type == 7 && req.send_interim &&
            !req.send_interim(json{{"type", "7"}}.dump()))
          return;
        std::unique_lock lock(hub->mutex);
        const uint64_t generation = hub->generation;
        hub->changed.wait_for(lock, std::chrono::seconds(kHoldSeconds), [&] {
          return hub->closing || hub->generation != generation ||
                 !hub->pending_for(digest).empty();
        });
        answer_json(resp, {{"type", "2"}, {"st", hub->pending_for(digest)}});
      });

  routes.add("GET", "/ack.do", [hub](const request& req, response& resp) {
    const std::string key = text_param(req, "key");
    {
      std::lock_guard lock(hub->mutex);
      std::erase_if(hub->queue, [&](const message& m) { return m.key == key; });
    }
    answer_json(resp, {{"code", "0"}});
  });

  control.add("POST", "/ctl/push", [hub](const request& req, response& resp) {
    const json body = read_json_text(req.body);
    if (!body.is_object() || !body.contains("user_id") ||
        !body["user_id"].is_number_unsigned() ||
        body["user_id"].get<uint64_t>() == 0) {
      resp.status = 400;
      answer_json(resp, {{"error", "needs a user_id"}});
      return;
    }
    auto text = [&](const char* key) {
      return body.contains(key) && body[key].is_string()
                 ? body[key].get<std::string>()
                 : std::string();
    };
    const int64_t type = body.contains("type") && body["type"].is_number()
                             ? body["type"].get<int64_t>()
                             : 1;
    const json content = {{"TYPE", std::to_string(type)},
                          {"DATA",
                           {{"sid", text("sid")},
                            {"u_id", text("u_id")},
                            {"m_title", text("m_title")},
                            {"m_body", text("m_body")},
                            {"m_url", text("m_url")}}}};
    message m;  // the copy for the next device when the account has none
    m.key = random_hex(8);
    m.user = body["user_id"].get<uint64_t>();
    m.t1 =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    m.content = content.dump();
    json keys = json::array();
    {
      std::lock_guard lock(hub->mutex);
      for (const auto& [digest, user] : hub->tokens) {
        if (user != m.user)
          continue;
        message copy = m;
        copy.key = random_hex(8);
        copy.token = digest;
        keys.push_back(copy.key);
        hub->queue.push_back(std::move(copy));
      }
      if (keys.empty()) {
        keys.push_back(m.key);
        hub->queue.push_back(m);
      }
      hub->changed.notify_all();
    }
    answer_json(resp, {{"key", keys[0]}, {"keys", keys}});
  });
}

}  // namespace cloud
