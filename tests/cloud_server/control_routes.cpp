/*
 * Registers the control routes through which a test steers the running server: reset, state,
 * account seeding, fault rules, the request log and content files. The handlers keep no data of
 * their own; they work on the state, rules, log and content folder held by one shared route_env.
 * JSON request bodies are checked before anything is changed, and refusals go out as an object
 * with an "error" text. Reset also runs the callbacks in env.on_reset, which is how state kept by
 * other route sets returns to its defaults.
 */
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/fs/whole_file.h"
#include "tests/cloud_server/data_folder.h"
#include "tests/cloud_server/fault_rules.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/request_log.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"
#include "tests/cloud_server/server_state.h"

namespace cloud {
namespace {

using json = nlohmann::json;

// The replace handler turns bytes that are not valid UTF-8 into U+FFFD, where the default one
// would throw. Error texts can hold such bytes, as they repeat request input such as the "file"
// parameter.
void reply_json(response& resp, int status, const json& body) {
  resp.status = status;
  resp.set_header("Content-Type", "application/json");
  resp.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
}

void reply_error(response& resp, int status, const std::string& why) {
  reply_json(resp, status, json{{"error", why}});
}

// These are the fields GET /ctl/state shows for an account; a password is not among them.
json account_json(const account_info& a) {
  return {{"user_id", a.user_id}, {"name", a.name},
          {"email", a.email},     {"phone", a.phone},
          {"channel", a.channel}, {"total_space", a.total_space}};
}

// Reads one account of a seed; false with the reason on a bad field.
bool read_new_account(const json& j, new_account& account, std::string& why) {
  if (!j.is_object()) {
    why = "an account must be an object";
    return false;
  }
  // Unknown keys are refused, so a misspelt field gives a 400 instead of an account that silently
  // lacks it. On failure the account may be partly filled and has to be dropped.
  for (const auto& [key, value] : j.items()) {
    // Null means the key is not one of the text fields; "total_space" is then tried before the key
    // is called unknown.
    std::string* text = key == "name"       ? &account.name
                        : key == "email"    ? &account.email
                        : key == "phone"    ? &account.phone
                        : key == "password" ? &account.password
                        : key == "channel"  ? &account.channel
                                            : nullptr;
    if (text) {
      if (!value.is_string()) {
        why = "account \"" + key + "\" must be a string";
        return false;
      }
      *text = value.get<std::string>();
    } else if (key == "total_space") {
      // 1024 passes; -1, 1.5 and the text "1024" do not.
      if (!value.is_number_unsigned()) {
        why = "account \"total_space\" must be a count";
        return false;
      }
      account.total_space = value.get<uint64_t>();
    } else {
      why = "unknown account key: " + key;
      return false;
    }
  }
  // Checked after the loop, since keys may come in any order; an explicit "" is refused too.
  if (account.name.empty()) {
    why = "an account needs a name";
    return false;
  }
  return true;
}

}  // namespace

// The handlers hold env by reference, so it must outlive the router.
void add_control_routes(router& routes, route_env& env) {
  routes.add("POST", "/ctl/reset", [&env](const request&, response& resp) {
    env.rules.clear();
    env.state.reset();
    env.state.set_clock_offset(0);
    // The list is read when the request arrives, so callbacks added after this route was
    // registered run as well.
    for (const auto& forget : env.on_reset)
      forget();
    env.log.clear();
    // Uploaded files go with the whole folder; an empty "dl" is then made again.
    remove_tree(env.content_dir());
    make_folders(env.content_dir() + "/dl");
    reply_json(resp, 200, json::object());
  });

  routes.add("GET", "/ctl/state", [&env](const request&, response& resp) {
    json accounts = json::array();
    for (const auto& a : env.state.accounts())
      accounts.push_back(account_json(a));
    json credentials = json::object();
    for (const auto& [kind, count] : env.state.credential_counts())
      credentials[kind] = count;
    reply_json(resp, 200,
               json{{"accounts", std::move(accounts)},
                    {"credentials", std::move(credentials)}});
  });

  routes.add("POST", "/ctl/seed", [&env](const request& req, response& resp) {
    json j = read_json_text(req.body);
    if (j.is_discarded() || !j.is_object())
      return reply_error(resp, 400, "seed is not a JSON object");
    // The whole seed is read before the first account is added, so a 400 leaves the state as it
    // was.
    std::vector<new_account> new_accounts;
    for (const auto& [key, value] : j.items()) {
      // An empty object passes and creates nothing.
      if (key != "accounts" || !value.is_array())
        return reply_error(resp, 400, "unknown or malformed seed key: " + key);
      for (const auto& a : value) {
        new_account account;
        std::string why;
        if (!read_new_account(a, account, why))
          return reply_error(resp, 400, why);
        new_accounts.push_back(std::move(account));
      }
    }
    json created = json::array();
    for (const auto& account : new_accounts) {
      std::string why;
      uint64_t id = env.state.add_account(account, &why);
      // An id of 0 means the account was refused. Earlier ones stay: if the second of three fails,
      // the 409 lists the first under "accounts" and the third is not tried.
      if (!id) {
        return reply_json(resp, 409,
                          json{{"error", account.name + ": " + why},
                               {"accounts", std::move(created)}});
      }
      created.push_back({{"name", account.name}, {"user_id", id}});
    }
    reply_json(resp, 200, json{{"accounts", std::move(created)}});
  });

  routes.add("POST", "/ctl/rules", [&env](const request& req, response& resp) {
    std::string why;
    int id = env.rules.add(req.body, &why);
    // Rule ids follow the same convention: 0 is a failure, with the reason in why.
    if (!id)
      return reply_error(resp, 400, why);
    reply_json(resp, 200, json{{"id", id}});
  });
  routes.add("GET", "/ctl/rules", [&env](const request&, response& resp) {
    resp.set_header("Content-Type", "application/json");
    resp.body = env.rules.describe();
  });
  routes.add("DELETE", "/ctl/rules", [&env](const request&, response& resp) {
    env.rules.clear();
    reply_json(resp, 200, json::object());
  });

  routes.add("GET", "/ctl/log", [&env](const request& req, response& resp) {
    uint64_t since = 0;
    if (const std::string* s = find_param(req.query_params, "since")) {
      // Eighteen digits always fit in 64 bits, so stoull cannot throw for range. The digit test
      // also keeps out "-1", which stoull would accept and wrap to a huge count.
      if (s->empty() || s->size() > 18 ||
          s->find_first_not_of("0123456789") != std::string::npos)
        return reply_error(resp, 400, "\"since\" must be a count");
      since = std::stoull(*s);
    }
    resp.set_header("Content-Type", "application/json");
    resp.body = env.log.describe_since(since);
  });

  // POST /ctl/content?file=dl/name with the file's bytes as the body.
  routes.add(
      "POST", "/ctl/content",
      [&env](const request& req, response& resp) {
        const std::string* file = find_param(req.query_params, "file");
        // A missing parameter and a name path_inside refuses both end as nullopt, so past the next
        // check file is not null.
        std::optional<std::string> path =
            file ? path_inside(env.content_dir(), *file) : std::nullopt;
        if (!path)
          return reply_error(resp, 400,
                             "\"file\" must name a file under content");
        // For "dl/a.bin" this is the "dl" folder, which must exist before the file can be put
        // there.
        std::string folder = path->substr(0, path->rfind('/'));
        // A large body is already a file beside the data folder:
        // it is moved into place whole.
        const bool ok =
            make_folders(folder) &&
            (req.body_file.empty()
                 ? platform::write_file_atomic(*path, req.body)
                 : ::rename(req.body_file.c_str(), path->c_str()) == 0);
        // rename() cannot cross filesystems, so a body file on another one than the content folder
        // would end here as a 500.
        if (!ok)
          return reply_error(resp, 500, "cannot write " + *file);
        // A body held in a file is counted by body_file_size, one held in memory by its own
        // length.
        reply_json(resp, 200,
                   json{{"size", req.body_file.empty() ? req.body.size()
                                                       : req.body_file_size}});
      },
      body_use::file);
}

}  // namespace cloud
