// lan_sync_manager: the LAN transfer's discovery side. It announces this
// machine to the others of the same account by multicast keepalives over its
// UDP channel and answers their block searches.
//
// This part holds the channel, the identity and block-server port it
// announces, the two senders and the reading of the multicast settings; the
// channel is opened by the owner with read_multicast_settings(). Received
// datagrams are not looked at yet: the channel has no receiver.
//
//   lan_sync_manager manager;
//   manager.set_user_id(id);
//   manager.transmitter().start(lan_sync_manager::read_multicast_settings());
//   manager.send_keepalive();
//
// Thread-safety: the senders, set_user_id() and set_http_port() may be called
// from any thread (the channel queues under its own lock); the channel's
// start and stop belong to the owner's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/udp_channel/udp_transmitter.h"

namespace engine {

class lan_sync_manager {
 public:
  // Every LAN command is encoded into a buffer of this size; a command that
  // does not fit is not sent.
  static constexpr uint32_t kDatagramBufferSize = 1500;

  lan_sync_manager();
  // Stops the channel.
  ~lan_sync_manager();

  // The channel's multicast settings from section "plexa":
  // "multicast_bind_port" (17077) as the local port, "multicast_group_port"
  // (17077) and "multicast_host" ("237.0.0.7") as the peer, mode 1.
  static frame_client::udp_start_settings read_multicast_settings();

  // The identity the keepalive announces; it also becomes the user id of
  // every LAN command's header.
  void set_user_id(uint64_t user_id);
  // The LAN block server's listening port; 0 while it has none.
  void set_http_port(uint16_t port);

  // Queues a keepalive for the channel's peer: the channel's bound port (0
  // without a socket), the block server's port and the identity as decimal
  // text. A keepalive that cannot be built or encoded is not sent.
  void send_keepalive();
  // Queues an answer to a block search, carrying the block server's port and
  // `content_id`, for `address` (dotted IPv4) and `port`. An answer that
  // cannot be encoded into kDatagramBufferSize bytes, or an address that is
  // not dotted IPv4, is not sent.
  void send_search_resp(const std::string& content_id,
                        const std::string& address,
                        uint16_t port);

  frame_client::udp_transmitter& transmitter() { return transmitter_; }

 private:
  std::atomic<uint64_t> user_id_{0};
  std::atomic<uint16_t> http_port_{0};
  frame_client::udp_transmitter transmitter_;
};

}  // namespace engine
