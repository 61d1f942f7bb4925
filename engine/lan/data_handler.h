// data_handler: one accepted connection of the LAN block server, held by the
// data_handler_manager from its first request until the sweep finds it no
// longer alive. lan_upload_data_handler is the one kind.
//
// lan_serve_links: what the block server asks the rest of the engine for
// every request. Both members are pure: the engine's links
// (engine_lan_serve_links) let a request pass only when it carries the
// keyed hash of the account's LAN key (lan_request_key.h), its user id is
// the signed-in account's and its namespace is one of this machine's, and
// open a cache through the block cache manager. Without links nobody is
// served.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/lan/lan_block_request.h"

namespace engine {

class data_handler {
 public:
  virtual ~data_handler() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool is_alive() = 0;
};

class lan_serve_links {
 public:
  virtual ~lan_serve_links() = default;
  virtual bool requester_allowed(const lan_block_request& request) = 0;
  // 0 when a served cache is registered under `content_id` on return.
  virtual int open_cache(const std::string& content_id,
                         int64_t nsid,
                         int64_t user_id) = 0;
};

}  // namespace engine
