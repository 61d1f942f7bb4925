// The routes of the services the test cloud plays and of its control API.
// Later protocols add their own add_*_routes functions beside these.

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

class account_store;
class fault_rules;
class login_answers;
class request_log;
class router;
class server_state;

// What handlers reach; outlives every listener.
struct route_env {
  server_state& state;
  fault_rules& rules;
  request_log& log;
  std::string data_dir;
  // Run by POST /ctl/reset after the shared state is forgotten: each
  // protocol's routes forget what they keep on their own.
  std::vector<std::function<void()>> on_reset = {};
  // Run before the listeners stop: handlers that hold a request open (the
  // push long poll) let it go.
  std::vector<std::function<void()>> on_stop = {};
  // The http listener's port, known once it listens (before it serves).
  uint16_t http_port = 0;
  // The cloud tree and the account service's state (set by
  // add_account_routes; the sync service reads and changes it too).
  std::shared_ptr<account_store> store = nullptr;
  // The storage service's id of a committed object with that content id
  // (raw bytes), or empty; set by add_storage_routes. The sync service puts
  // it into the tree it lists, as the id a client downloads the file by.
  std::function<std::string(std::string_view gcid)> storage_id_of = nullptr;
  // The same for many content ids at once, in their order (an update page's
  // thousands of files: one hold of the storage service's lock, not one
  // each).
  std::function<std::vector<std::string>(
      const std::vector<std::string_view>& gcids)>
      storage_ids_of = nullptr;
  // Whether the storage service issued `token` and it still lives; set by
  // add_storage_routes. The image endpoint takes the same tokens.
  std::function<bool(std::string_view token)> storage_token_live = nullptr;
  // The log-in answers tests ask for (POST /ctl/login_answer), read by the
  // sync service's log-in by token; made by whichever sync adder runs first.
  std::shared_ptr<login_answers> login_answer_store = nullptr;

  std::string content_dir() const { return data_dir + "/content"; }
};

// "/" (connectivity) and GET /dl/<name> (static files with byte ranges).
void add_service_routes(router& routes, route_env& env);

// POST "/?protocoltype=0&type=1": the binary sync service (sync_frame.h).
void add_sync_frame_routes(router& routes, route_env& env);

// POST /ctl/access_token {"user_id"} -> {"token"}: an access token as the
// account service would issue it, for tests that sign in without a password
// (sync_service.cpp). POST /ctl/login_answer {"user_id", "status" (10232 or
// 10233), "value", "accounts": [{"id", "kind", "texts": [a, b, c]}]}: the
// account's next log-in by token gets that status (sync_service.h).
void add_sync_control_routes(router& control, route_env& env);

// /ctl/...: reset, seed, state, rules, log, content.
void add_control_routes(router& routes, route_env& env);

// The account service, the web API, share links and SMS, captcha, phone
// codes, public links and thumbnails (account_routes.cpp), with their
// control routes.
void add_account_routes(router& routes, router& control, route_env& env);

// The storage service: tokens, instant upload, file ids, chunks, commits,
// batches and block lists (storage_routes.cpp), with control routes under
// /ctl/storage/.
void add_storage_routes(router& routes, router& control, route_env& env);

// The push channel: allot, the long-polling connect and acknowledgements
// (push_routes.cpp), with POST /ctl/push.
void add_push_routes(router& routes, router& control, route_env& env);
// The notices feed, banners and their pictures (notice_routes.cpp), with
// /ctl/notices and /ctl/banners.
void add_notice_routes(router& routes, router& control, route_env& env);
// The notification item fetch, GET /notifications/item.json on the TLS
// listener (notification_item_routes.cpp), with POST /ctl/items.
void add_notification_item_routes(router& routes,
                                  router& control,
                                  route_env& env);
// The cloud statistics service's upload server list and ping task list
// (cloudtally_routes.cpp), with /ctl/up_list and /ctl/ping_list.
void add_cloudtally_routes(router& routes, router& control, route_env& env);

// The update server's version list (update_routes.cpp), with /ctl/updates.
void add_update_routes(router& routes, router& control, route_env& env);

}  // namespace cloud
