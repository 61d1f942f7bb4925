// http_server: the LAN block server, one per process, through which the
// user's other machines on the local network fetch the bytes of files this
// machine holds (see lan_block_request.h for the exchange). start() asks for
// a listen from 5630 upward, run from the frame's message loop, and answers
// the port (0 until the listen has completed); release() ends the server and
// every connection, and the next GetInstance() makes a fresh, idle one.
//
// Serving is off unless the setting "plexa"/"lan_serve" is 1 (the LAN
// manager reads the same setting before it answers searches): the
// requests name their user and namespace themselves, so until the service
// issues a key per account any machine on the network that knows a content
// id could read the file. While it is off start() listens on nothing and
// answers 0.
//
// Thread-safety: frame thread only (GetInstance, start, release and every
// completion); no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "engine/lan/http_server_acceptor.h"

namespace engine {

class data_handler_manager;
class lan_serve_links;

class http_server : public frame_client::asyn_message_handler,
                    public http_server_acceptor_events {
 public:
  static constexpr uint16_t kFirstPort = 5630;

  static http_server* GetInstance();
  // Whether the server exists (tests and shutdown checks).
  static bool has_instance();

  // What every request is checked against (not owned; null: the default
  // links, which serve nobody). Kept across server objects.
  static void set_links(lan_serve_links* links);
  // Tests: where the listen starts (0: kFirstPort).
  static void set_first_port_for_testing(uint16_t port);

  uint16_t start();
  // Ends the server: clears the instance, stops the acceptor and deletes
  // this object.
  void release();

  uint16_t port() const { return port_; }
  bool starting() const { return starting_; }
  // The connections' registry (null once released).
  data_handler_manager* connections() const;

  void handle_message(uint32_t id, uintptr_t, uintptr_t) override;
  void discard_message(uint32_t, uintptr_t, uintptr_t) override {}
  void on_listen_done(uint16_t port) override;
  void on_accept_broken() override;

 private:
  http_server();
  ~http_server() override;

  std::unique_ptr<http_server_acceptor> acceptor_;
  uint16_t port_ = 0;
  bool starting_ = false;
  bool channel_closed_ = false;
};

}  // namespace engine
