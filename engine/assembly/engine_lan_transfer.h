// engine_lan_transfer: LAN transfer in the running engine. The dispatcher's
// LAN members, the network command object's LAN messages and the download
// tasks' LAN searches come here and reach the discovery manager
// (lan_sync_manager, sync thread), the block server (http_server), the
// search cache and the served caches (network thread).
//
//   sync thread                          network thread
//   start_discovery(user id, port)       107 start_server() → port
//   set_server_port(port)                108 stop_server()
//   stop_discovery()                     107/108 set_transfer(on)
//   set_ready()  (the first scan ended)  113 stop_network()
//   end_of_sync_thread()                 search(...) from a download task
//                                        lan_base_for_kind(kind), the same
//
// The block server reads its files through file_manager_served_file and
// finds them through search_cache_finder: only content this machine found
// for another machine's search can be served. Every request passes
// engine_lan_serve_links (this account's user id and a namespace held
// here). Serving is off unless the setting "plexa"/"lan_serve" is 1: the
// block server does not listen and the discovery manager answers no search.
//
// Thread-safety: each member on the thread shown above; the serve links'
// user id is atomic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class engine_lan_serve_links;
struct dl_account;
class lan_search_callback;

class engine_lan_transfer {
 public:
  // --- Sync thread (the dispatcher's links and end hook) ---

  // Starts discovery with the block server's port (0 until it listens);
  // requests naming `user_id` may pass the block server's check from now.
  static void start_discovery(int64_t user_id, uint16_t port);
  static void set_server_port(uint16_t port);
  // Ends every search and closes the channel; nobody passes the block
  // server's check any more.
  static void stop_discovery();
  // The first scan ended: searches may be answered.
  static void set_ready();
  // The sync thread's loop ends: the discovery manager's timers go with it.
  static void end_of_sync_thread();

  // --- Network thread (the network command object's links) ---

  // Message 107: the block server's port, 0 while it does not listen.
  static uint16_t start_server();
  // Message 108: the block server ends, the search cache empties.
  static void stop_server();
  // Messages 107/108 unless quitting: the download tasks search the LAN or
  // stop using it.
  static void set_transfer(bool on);
  // Message 113: as 108, and every served cache is closed.
  static void stop_network();
  // A download task's search for `content_id`; `callback` gets the results
  // on this thread, at once (status 2) when the sync thread does not run.
  static void search(const std::string& content_id,
                     int64_t nsid,
                     std::shared_ptr<lan_search_callback> callback,
                     uint32_t timeout_ms);
  // The LAN base address of a download item's kind: the sync database's
  // URL table entry at that index (the cloud names it with each file);
  // empty when there is none.
  static std::string lan_base_for_kind(int kind);
  // The signed-in account as the download side names it (the account
  // record the network thread reads): its user id goes into the download
  // and LAN addresses, and a peer's block server serves only requests that
  // name its own account. No user (0) before the sign-in.
  static dl_account download_account();

  static engine_lan_serve_links& serve_links();
};

}  // namespace engine
