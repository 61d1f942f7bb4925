// data_handler_manager: the LAN block server's registry of connections. An
// accepted socket waits for its first request (one read of at most 4096
// bytes); a request that begins with "GET /" gets a lan_upload_data_handler,
// anything else (or nothing) closes the socket without a reply. Every 5 s
// (timer 13001) the handlers that are no longer alive are stopped and
// deleted, and sockets that have waited 90 s for their first request are
// closed.
//
// At most kMaxConnections connections live at once (waiting or served); a
// socket accepted beyond that is closed at once, so a peer cannot make the
// server hold unbounded sockets and buffers.
//
// Thread-safety: frame thread only; no lock.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/lan/data_handler.h"

namespace frame_client {
class asyn_socket_device;
}

namespace engine {

class data_handler_manager_imp;

class data_handler_manager {
 public:
  static constexpr size_t kMaxConnections = 32;
  static constexpr uint32_t kSweepMs = 5000;

  // `links` is not owned and outlives the manager.
  explicit data_handler_manager(lan_serve_links* links);
  // Stops everything (see stop()).
  ~data_handler_manager();
  data_handler_manager(const data_handler_manager&) = delete;
  data_handler_manager& operator=(const data_handler_manager&) = delete;

  // Takes `device` (not null).
  void add_socket(frame_client::asyn_socket_device* device);
  // Cancels the sweep, stops and deletes every handler, closes every socket
  // still waiting for its first request.
  void stop();
  // The sweep, as the timer runs it.
  void sweep();

  size_t waiting_count() const;
  size_t handler_count() const;

 private:
  std::unique_ptr<data_handler_manager_imp> imp_;
};

}  // namespace engine
