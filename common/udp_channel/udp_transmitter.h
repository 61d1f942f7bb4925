// udp_transmitter: the engine's datagram channel for the LAN transfer. It owns
// a UDP socket (udp_socket.h) and a worker thread that alternately sends the
// queued datagrams and receives incoming ones; it does not use the frame.
//
//   class receiver : public udp_transmitter_handler { ... on_recv ... };
//   udp_transmitter channel(&my_receiver);
//   channel.start({.local_port = 17077, .peer_port = 17077,
//                  .peer_address = "237.0.0.7", .mode = 1});
//   channel.send_to_peer(data, length, 0);   // queued, never blocks
//   channel.stop();
//
// Incoming datagrams that carry a valid scrambling header
// (encryption_algorithm.h) are unscrambled in place; every datagram of at
// least two bytes then reaches the receiver's on_recv with its second byte as
// the type. Datagrams come from anyone on the network: the channel only
// unscrambles and measures them, and passes them on whole or not at all.
//
// Thread-safety: start(), stop() and destruction belong to the owner's
// thread. send_to(), send_to_address(), send_to_peer() and local_port() may
// be called from any thread. on_recv runs on the worker thread, which is the
// only user of the socket while the channel runs; the receiver hands work on
// to its own threads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/udp_channel/encryption_algorithm.h"
#include "common/udp_channel/udp_socket.h"
#include "common/utils/thread.h"
#include "platform/sync/event.h"

namespace frame_client {

class udp_transmitter_handler {
 public:
  virtual ~udp_transmitter_handler() = default;
  // One received datagram (after unscrambling): `type` is its second byte,
  // `data` and `length` the whole datagram, valid for the call only; the
  // sender as dotted text and its port in host order. The result is ignored,
  // and so is an exception.
  virtual int on_recv(uint32_t type,
                      const char* data,
                      uint32_t length,
                      const std::string& sender_address,
                      const uint16_t* sender_port) = 0;
};

// What start() opens.
struct udp_start_settings {
  uint16_t local_port = 0;
  uint16_t peer_port = 0;
  std::string peer_address;  // dotted IPv4: the group (mode 1), the peer (2)
  int32_t mode = udp_socket::mode_plain;
  // See udp_socket::set_multicast_scope; the defaults leave multicast as the
  // system routes it.
  uint32_t multicast_interface = 0;
  int multicast_ttl = -1;
};

class udp_transmitter : public thread {
 public:
  // The largest payload that can be sent scrambled: the scrambled datagram
  // is built in 1500 bytes and its header takes up to 10.
  static constexpr uint32_t kScrambleBufferSize = 1500;
  static constexpr uint32_t kMaxScrambledPayload =
      kScrambleBufferSize - scramble_constants::max_header_length;
  // The largest payload one IPv4 datagram carries.
  static constexpr uint32_t kMaxPayload = 65507;

  // `receiver` is not owned and must outlive the running channel.
  explicit udp_transmitter(udp_transmitter_handler* receiver);
  // Stops the channel when the owner has not.
  ~udp_transmitter() override;

  // Allocates the receive buffer, makes the send event, opens the socket and
  // starts the worker; true then. False, with nothing left behind, when any
  // of these fails or the channel already runs.
  bool start(const udp_start_settings& settings);
  // Stops the worker (which wakes a send or receive waiting on the socket),
  // waits for it, then closes the socket and frees the buffers. Nothing when
  // not started.
  void stop();

  // Queue a copy of the payload and answer its length, or -1 when nothing
  // was queued: an address that is not dotted IPv4 text, a payload longer
  // than kMaxPayload, or a scrambled one longer than kMaxScrambledPayload.
  // `algorithm` 1-3 scrambles with that algorithm; any other number sends
  // plain. send_to_peer() sends to the socket's peer (modes 1 and 2); on a
  // socket without a peer (mode 0) the datagram is dropped when its turn
  // comes.
  int send_to(const std::string& address,
              uint16_t port,
              const void* payload,
              uint32_t length,
              uint32_t algorithm);
  int send_to_address(uint32_t address,  // network order
                      uint16_t port,
                      const void* payload,
                      uint32_t length,
                      uint32_t algorithm);
  int send_to_peer(const void* payload, uint32_t length, uint32_t algorithm);

  // The socket's bound port; 0 when there is no socket.
  uint16_t local_port() const;

  bool started() const { return started_; }

 protected:
  void run() override;

 private:
  struct datagram {
    uint32_t address;  // network order
    uint16_t port;
    std::vector<uint8_t> payload;
    uint32_t algorithm;  // 0 plain, 1-3
    bool to_peer;
  };

  int queue(datagram item);
  bool send_pass();
  bool receive_pass();
  // Unscrambles a received datagram when it carries a valid header, then
  // hands it to the receiver.
  void deliver(uint8_t* data,
               uint32_t length,
               const std::string& sender_address,
               uint16_t sender_port);
  void release_resources();

  bool started_ = false;
  std::mutex queue_lock_;
  std::deque<datagram> queue_;  // guarded by queue_lock_
  std::unique_ptr<platform::event> send_event_;
  // Swapped only by start() and stop(); guarded for local_port().
  mutable std::mutex socket_lock_;
  std::unique_ptr<udp_socket> socket_;
  std::unique_ptr<uint8_t[]> receive_buffer_;
  uint32_t receive_buffer_size_ = 0;
  uint8_t scramble_buffer_[kScrambleBufferSize];  // worker thread only
  encryption_algorithm_1 algorithm_1_;
  encryption_algorithm_2 algorithm_2_;
  encryption_algorithm_3 algorithm_3_;
  udp_transmitter_handler* const receiver_;
};

}  // namespace frame_client
