// lan_upload_data_handler: serves one accepted connection of the LAN block
// server. Requests are taken from the bytes read up to their blank line
// (CR LF CR LF), so that a read holding two requests, or part of one, loses
// none; a request is at most 4096 bytes. Each "GET /" request is
// checked (lan_block_request.h, the requester through lan_serve_links, the
// served cache through the cache_manager); a request that fails gets no
// reply and the next one is taken. A request that passes is answered with the
// reply header and then the bytes, read from the served cache into the 32 KiB
// send buffer and written piece by piece: as much as is readable, at most
// the buffer. A request that arrives while a reply is still going out closes
// the connection (no pipelining), and so does any failure: no error reply
// is ever sent.
//
// Progress runs through a state_manager: operator states RESPOND (0),
// SEND_DATA (1), IDLE (2); run states RUNNING (0), STOP (1), QUIT (2),
// ERROR (3), RETRY_SEND_DATA (4, again after 500 ms, timer 13101),
// WAIT_FOR_DATA_LOADED (5, the cache's read completion resumes; none within
// 60 s closes, timer 13102), WAIT_FOR_SEND_COMPLETE (6). A reply starts on
// the next turn of the frame (the manager's deferred commit).
//
// Alive: the handler holds its socket or a served cache, and its last
// completed send (or its making) lies less than 90 s back. The peer closing
// its end while no reply is going out ends the handler at once.
//
// Thread-safety: frame thread only; no lock.
#pragma once

#include <memory>
#include <string>

#include "engine/lan/data_handler.h"

namespace frame_client {
class asyn_socket_device;
}

namespace engine {

class lan_upload_data_handler_imp;

class lan_upload_data_handler : public data_handler {
 public:
  static constexpr uint32_t kIoBufferSize = 32768;
  static constexpr uint32_t kAliveMs = 90000;

  // Takes `socket` (not null); `links` is not owned and outlives it.
  lan_upload_data_handler(int number,
                          frame_client::asyn_socket_device* socket,
                          const std::string& first_request,
                          lan_serve_links* links);
  ~lan_upload_data_handler() override;

  void start() override;
  void stop() override;
  bool is_alive() override;

 private:
  std::unique_ptr<lan_upload_data_handler_imp> imp_;
};

}  // namespace engine
