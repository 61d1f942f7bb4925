// engine_lan_serve_links: the block server's requester check in the running
// engine. A request names its user id and namespace itself and both travel
// in clear in every search datagram, so the request must also carry the
// keyed hash of itself under the account's LAN key (lan_request_key.h: the
// key the cloud gave at sign-in, which only the account's machines hold).
// Then both must fit: the user id is the signed-in account's (given at the
// start of LAN discovery, taken back at its stop) and the namespace is one
// this machine holds (the sync database's namespace map, or 0: the account's
// own root, which every machine of the account holds and no map lists).
// Before sign-in, or without a key, nobody passes.
// Served caches open through the block cache manager.
//
// Thread-safety: requester_allowed on the frame thread; set_user_id from any
// thread (the sync thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/lan/data_handler.h"

namespace engine {

class engine_lan_serve_links : public lan_serve_links {
 public:
  // Whether this machine holds a namespace; the default asks the sync
  // database.
  using namespace_check = std::function<bool(uint64_t nsid)>;

  engine_lan_serve_links();
  explicit engine_lan_serve_links(namespace_check holds);

  // The signed-in account's user id; 0 lets nobody in.
  void set_user_id(uint64_t user_id) { user_id_.store(user_id); }
  uint64_t user_id() const { return user_id_.load(); }

  // The account's LAN key; the default asks lan_account_key() at each check.
  using key_source = std::function<std::string()>;
  void set_key_source(key_source source) { key_ = std::move(source); }

  bool requester_allowed(const lan_block_request& request) override;
  // local_cache_manager::open_cache.
  int open_cache(const std::string& content_id,
                 int64_t nsid,
                 int64_t user_id) override;

  // The sync database's answer.
  static bool database_holds(uint64_t nsid);

 private:
  std::atomic<uint64_t> user_id_{0};
  const namespace_check holds_;
  key_source key_;
};

}  // namespace engine
